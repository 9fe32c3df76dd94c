// Memory-card image files. A card file is the user's save data: every write
// goes to "<path>.tmp" beside it and is renamed over the path, so a crash or
// a full disk leaves the old card or the new one, never a torn mix.
#include "input/memcard.h"

#include "host/host_services.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

struct MemcardSlot {
    uint8_t image[MEMCARD_SIZE];
    char path[MEMCARD_PATH_MAX];
    uint32_t bound;
    uint32_t dirty;
    // A failed write was reported and no write has succeeded since.
    uint32_t failure_reported;
};

MemcardSlot cards[2];

void print_path_too_long(const char* path) {
    printf("tarnis: card path too long (%zu characters, limit 511): %s\n", strlen(path), path);
    fflush(stdout);
}

// Writes the image through a temporary file beside `path`. On failure the
// temporary file is gone, `path` is untouched and errno tells why.
bool write_image_atomically(const char* path, const uint8_t* image, bool sync) {
    char tmp[MEMCARD_PATH_MAX + 8];
    if (snprintf(tmp, sizeof tmp, "%s.tmp", path) >= int(sizeof tmp)) {
        errno = ENAMETOOLONG;
        return false;
    }
    FILE* f = fopen(tmp, "wb");
    if (!f)
        return false;
    bool ok = fwrite(image, 1, MEMCARD_SIZE, f) == MEMCARD_SIZE;
    ok = fflush(f) == 0 && ok;
    if (ok && sync)
        ok = fsync(fileno(f)) == 0;
    int saved = errno;
    ok = fclose(f) == 0 && ok;
    if (ok && rename(tmp, path) == 0)
        return true;
    if (errno == 0)
        errno = saved ? saved : EIO;
    saved = errno;
    unlink(tmp);
    errno = saved;
    return false;
}

// Writes a dirty slot; reports the first failure after a success once.
void flush_slot(int slot, bool sync) {
    MemcardSlot& c = cards[slot];
    if (!c.dirty || c.path[0] == '\0')
        return;
    errno = 0;
    if (write_image_atomically(c.path, c.image, sync)) {
        c.dirty = 0;
        c.failure_reported = 0;
        return;
    }
    if (c.failure_reported)
        return;
    c.failure_reported = 1;
    printf("tarnis: card slot=%d path=\"%s\" write failed: %s; kept in memory, will retry\n", slot + 1, c.path,
           strerror(errno ? errno : EIO));
    fflush(stdout);
    char text[64];
    snprintf(text, sizeof text, "Memory card %d could not be saved", slot + 1);
    host_osd_push(text, 0);
}

int occupied_blocks(const uint8_t* image) {
    int used = 0;
    for (int block = 1; block <= 15; block++)
        if ((image[block * MEMCARD_FRAME] & 0xF0) == 0x50)
            used++;
    return used;
}

void memcard_startup_diag(const char* dir, int slot, const char* path, size_t bytes, const char* outcome) {
    const MemcardSlot& c = cards[slot];
    const int blocks = (c.bound && c.image[0] == 'M' && c.image[1] == 'C') ? occupied_blocks(c.image) : 0;
    printf("tarnis: card slot=%d path=\"%s\" bytes=%zu outcome=%s magic=%02X%02X occupied_blocks=%d\n", slot + 1, path,
           bytes, outcome, c.image[0], c.image[1], blocks);
    fflush(stdout);
    if (!dir || !*dir)
        return;
    const size_t n = strlen(dir);
    const char* sep = (dir[n - 1] == '/' || dir[n - 1] == '\\') ? "" : "/";
    char log_path[MEMCARD_PATH_MAX + 32];
    if (snprintf(log_path, sizeof log_path, "%s%swritable-state.log", dir, sep) >= int(sizeof log_path))
        return;
    FILE* log = fopen(log_path, "a");
    if (!log)
        return;
    fprintf(
        log,
        "epoch=%lld event=card_startup slot=%d path=\"%s\" bytes=%zu outcome=%s magic=%02X%02X occupied_blocks=%d\n",
        (long long)time(nullptr), slot, path, bytes, outcome, c.image[0], c.image[1], blocks);
    fclose(log);
}

void bind_slot(const char* dir, const MemcardConfig* cfg, int slot) {
    MemcardSlot& c = cards[slot];
    if (cfg && !cfg->slot[slot].enabled) {
        memcard_startup_diag(dir, slot, "", 0, "disabled");
        return;
    }
    const char* configured = cfg ? cfg->slot[slot].path : nullptr;
    char path[1024];
    if (configured && *configured) {
        if (strlen(configured) >= sizeof path) {
            print_path_too_long(configured);
            memcard_startup_diag(dir, slot, "", 0, "rejected_path_too_long");
            return;
        }
        snprintf(path, sizeof path, "%s", configured);
    } else if (dir && *dir) {
        if (snprintf(path, sizeof path, "%s/card%d.mcd", dir, slot + 1) >= int(sizeof path)) {
            print_path_too_long(dir);
            memcard_startup_diag(dir, slot, "", 0, "rejected_path_too_long");
            return;
        }
    } else {
        return;
    }
    if (strlen(path) >= MEMCARD_PATH_MAX) {
        print_path_too_long(path);
        memcard_startup_diag(dir, slot, path, 0, "rejected_path_too_long");
        return;
    }
    snprintf(c.path, sizeof c.path, "%s", path);

    if (FILE* f = fopen(path, "rb")) {
        const size_t got = fread(c.image, 1, MEMCARD_SIZE, f);
        fclose(f);
        if (got == MEMCARD_SIZE) {
            c.bound = 1;
            memcard_startup_diag(dir, slot, path, got, "loaded_existing");
        } else {
            memcard_startup_diag(dir, slot, path, got, "rejected_invalid_size");
        }
        return;
    }
    memcard_format(c.image);
    if (write_image_atomically(path, c.image, false)) {
        c.bound = 1;
        memcard_startup_diag(dir, slot, path, MEMCARD_SIZE, "created_blank");
    } else {
        memcard_startup_diag(dir, slot, path, 0, "create_failed");
    }
}

} // namespace

extern "C" {

void memcard_format(uint8_t* image) {
    memset(image, 0, 0x2000);
    memset(image + 0x2000, 0xFF, MEMCARD_SIZE - 0x2000);
    image[0] = 'M';
    image[1] = 'C';
    for (int frame = 1; frame <= 15; frame++) {
        uint8_t* f = image + frame * MEMCARD_FRAME;
        f[0] = 0xA0;
        f[8] = 0xFF;
        f[9] = 0xFF;
    }
    for (int frame = 16; frame <= 35; frame++) {
        uint8_t* f = image + frame * MEMCARD_FRAME;
        memset(f, 0xFF, 4);
        f[8] = 0xFF;
        f[9] = 0xFF;
    }
    for (int frame = 0; frame <= 35; frame++) {
        uint8_t* f = image + frame * MEMCARD_FRAME;
        uint8_t x = 0;
        for (int i = 0; i < 127; i++)
            x ^= f[i];
        f[127] = x;
    }
    memcpy(image + 63 * MEMCARD_FRAME, image, MEMCARD_FRAME);
}

int memcard_format_file(const char* path) {
    if (!path || !*path)
        return -1;
    static uint8_t image[MEMCARD_SIZE];
    memcard_format(image);
    return write_image_atomically(path, image, false) ? 0 : -1;
}

void memcard_init_slots(const char* dir, const MemcardConfig* cfg) {
    memset(cards, 0, sizeof cards);
    if (dir && *dir) {
        if (strlen(dir) >= MEMCARD_PATH_MAX)
            print_path_too_long(dir);
        else
            ensure_dir(dir);
    }
    for (int slot = 0; slot < 2; slot++)
        bind_slot(dir, cfg, slot);
}

void memcard_init(const char* dir) {
    memcard_init_slots(dir, nullptr);
}

int memcard_is_present(int slot) {
    return (slot == 0 || slot == 1) ? int(cards[slot].bound) : 0;
}

int memcard_read_sector(int slot, int sector, uint8_t* out) {
    if (slot < 0 || slot > 1 || sector < 0 || sector >= MEMCARD_FRAMES || !cards[slot].bound || !out)
        return -1;
    memcpy(out, cards[slot].image + sector * MEMCARD_FRAME, MEMCARD_FRAME);
    return 0;
}

int memcard_write_sector(int slot, int sector, const uint8_t* in) {
    if (slot < 0 || slot > 1 || sector < 0 || sector >= MEMCARD_FRAMES || !cards[slot].bound || !in)
        return -1;
    memcpy(cards[slot].image + sector * MEMCARD_FRAME, in, MEMCARD_FRAME);
    cards[slot].dirty = 1;
    return 0;
}

void memcard_flush(int slot) {
    if (slot == 0 || slot == 1)
        flush_slot(slot, false);
}

void memcard_flush_all(void) {
    for (int slot = 0; slot < 2; slot++) {
        MemcardSlot& c = cards[slot];
        if (c.dirty) {
            flush_slot(slot, true);
        } else if (c.bound && c.path[0]) {
            // Clean, but the last rename may still sit in the page cache.
            if (FILE* f = fopen(c.path, "rb")) {
                fsync(fileno(f));
                fclose(f);
            }
        }
    }
}

void ensure_dir(const char* path) {
    if (!path || !*path)
        return;
    if (strlen(path) >= MEMCARD_PATH_MAX) {
        print_path_too_long(path);
        return;
    }
    char p[MEMCARD_PATH_MAX];
    snprintf(p, sizeof p, "%s", path);
    size_t n = strlen(p);
    while (n > 1 && (p[n - 1] == '/' || p[n - 1] == '\\'))
        p[--n] = '\0';
    if (n < 2) {
        mkdir(p, 0755);
        return;
    }
    for (size_t i = 1; i < n; i++) {
        if (p[i] == '/' || p[i] == '\\') {
            p[i] = '\0';
            mkdir(p, 0755);
            p[i] = '/';
        }
    }
    mkdir(p, 0755);
}

int memcard_summary_path(const char* path, MemcardSummary* out) {
    if (!out)
        return -1;
    memset(out, 0, sizeof *out);
    out->total_blocks = 15;
    if (!path || !*path)
        return 0;
    FILE* f = fopen(path, "rb");
    if (!f)
        return 0;
    out->exists = 1;
    static thread_local uint8_t image[MEMCARD_SIZE];
    const size_t got = fread(image, 1, MEMCARD_SIZE, f);
    fclose(f);
    out->bytes_read = int64_t(got);
    if (got == MEMCARD_SIZE && image[0] == 'M' && image[1] == 'C') {
        out->valid = 1;
        for (int block = 1; block <= 15; block++) {
            out->used[block - 1] = (image[block * MEMCARD_FRAME] & 0xF0) == 0x50;
            out->used_blocks += out->used[block - 1];
        }
    }
    struct stat st;
    if (stat(path, &st) == 0)
        out->mtime = int64_t(st.st_mtime);
    return 0;
}

int memcard_export_raw(int slot, uint8_t* out) {
    if (slot < 0 || slot > 1 || !out || !cards[slot].bound)
        return -1;
    memcpy(out, cards[slot].image, MEMCARD_SIZE);
    return 0;
}

int memcard_import_raw(int slot, const uint8_t* in) {
    if (slot < 0 || slot > 1 || !in || cards[slot].path[0] == '\0')
        return -1;
    MemcardSlot& c = cards[slot];
    memcpy(c.image, in, MEMCARD_SIZE);
    c.bound = 1;
    c.dirty = 1;
    flush_slot(slot, false);
    return c.dirty ? -1 : 0;
}

int memcard_rebind_dir(const char* dir) {
    if (!dir || !*dir)
        return -1;
    char paths[2][MEMCARD_PATH_MAX];
    for (int slot = 0; slot < 2; slot++) {
        const int n = snprintf(paths[slot], sizeof paths[slot], "%s/card%d.mcd", dir, slot + 1);
        if (n < 0 || n >= MEMCARD_PATH_MAX) {
            printf("tarnis: card path too long (%zu characters, limit 511): %s/card%d.mcd\n", strlen(dir) + 10, dir,
                   slot + 1);
            fflush(stdout);
            return -1;
        }
    }
    ensure_dir(dir);
    for (int slot = 0; slot < 2; slot++) {
        MemcardSlot& c = cards[slot];
        if (!c.bound && c.path[0] == '\0')
            continue;
        memcpy(c.path, paths[slot], sizeof c.path);
        if (c.bound) {
            c.dirty = 1;
            flush_slot(slot, false);
        }
    }
    return 0;
}

int memcard_rebind_paths(const char* path0, const char* path1) {
    const char* paths[2] = {path0, path1};
    for (const char* p : paths) {
        if (p && strlen(p) >= MEMCARD_PATH_MAX) {
            print_path_too_long(p);
            return -1;
        }
    }
    for (int slot = 0; slot < 2; slot++)
        if (paths[slot] && *paths[slot])
            snprintf(cards[slot].path, sizeof cards[slot].path, "%s", paths[slot]);
    return 0;
}

int memcard_reload_bound(void) {
    for (MemcardSlot& c : cards) {
        FILE* f = c.path[0] ? fopen(c.path, "rb") : nullptr;
        if (!f) {
            c.bound = 0;
            c.dirty = 0;
            continue;
        }
        c.bound = fread(c.image, 1, MEMCARD_SIZE, f) == MEMCARD_SIZE;
        c.dirty = 0;
        fclose(f);
    }
    return 0;
}

uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t size, uint8_t* out) {
    if (slot < 0 || slot > 1 || !cards[slot].bound || offset > 0x1FFFF || size == 0 || !out)
        return 0;
    const uint32_t n = size < MEMCARD_SIZE - offset ? size : MEMCARD_SIZE - offset;
    memcpy(out, cards[slot].image + offset, n);
    return n;
}

int memcard_debug_info(int slot, const char** path, uint8_t magic[2], int* bound, int* dirty) {
    if (slot < 0 || slot > 1)
        return -1;
    const MemcardSlot& c = cards[slot];
    if (path)
        *path = c.path;
    if (magic) {
        magic[0] = c.image[0];
        magic[1] = c.image[1];
    }
    if (bound)
        *bound = int(c.bound);
    if (dirty)
        *dirty = int(c.dirty);
    return 0;
}

} // extern "C"
