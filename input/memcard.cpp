// Memory-card image files. A card file is the user's save data, so this
// module never loses one: every write goes to a temporary of its own beside
// the card and is renamed over it (a crash or a full disk leaves the old card
// or the new one, never a torn mix), and a file it cannot read or that is no
// card image (another size, a directory, a FIFO) is left alone and the slot
// stays empty. Only a card that does not exist at all is created. A card
// behind a symbolic link is written where the link points, once resolved at
// bind; a card without write permission is inserted read-only.
#include "input/memcard.h"

#include "host/host_services.h"
#include "platform/file_replace.h"
#include "platform/regular_file.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

struct MemcardSlot {
    uint8_t image[MEMCARD_SIZE];
    char path[MEMCARD_PATH_MAX];
    // Where writes go: the path, or the file its link pointed to at bind.
    char target[PATH_MAX];
    uint32_t bound;
    uint32_t dirty;
    // A failed write was reported and no write has succeeded since.
    uint32_t failure_reported;
    // Sector writes the file does not hold yet, and how many of them the
    // last "were not saved" report counted.
    uint32_t unsaved_writes;
    uint32_t unsaved_reported;
    // Inserted, but the file may not be written: guest writes are refused.
    uint32_t read_only;
    uint32_t read_only_reported;
};

MemcardSlot cards[2];

FILE* open_card_file(const char* path) {
    return regular_file_open(path, nullptr);
}

FILE* (*s_open_card)(const char* path) = open_card_file;

// Card writes: the target is already resolved, so a link that appears there
// later is refused instead of followed; the card keeps its mode and owner.
constexpr unsigned kCardWrite = FILE_REPLACE_KEEP_MODE | FILE_REPLACE_RESPECT_ACCESS;

void print_path_too_long(const char* path) {
    printf("tarnis: card path too long (%zu characters, limit 511): %s\n", strlen(path), path);
    fflush(stdout);
}

// Writes the image through a temporary of its own beside `path`: 0, or the
// error (file_replace_error_text) with `path` untouched and no temporary left.
int write_image_atomically(const char* path, const uint8_t* image, bool sync, unsigned flags = kCardWrite) {
    return file_replace_write(path, image, MEMCARD_SIZE, flags, sync);
}

void set_target(MemcardSlot& c, const char* path) {
    const size_t n = strnlen(path, sizeof c.target - 1);
    memmove(c.target, path, n);
    c.target[n] = '\0';
    c.read_only = 0;
    c.read_only_reported = 0;
}

// The file a card at `path` is written to: a link is resolved once, here,
// so that the saves reach the card the link names and the link stays.
void resolve_target(MemcardSlot& c, const char* path) {
    struct stat st;
    char resolved[PATH_MAX];
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && realpath(path, resolved))
        set_target(c, resolved);
    else
        set_target(c, path);
}

void print_refusal(const char* path, const char* reason) {
    printf("memcard: %s: %s; card not inserted\n", path, reason);
    fflush(stdout);
}

enum class Load { Loaded, Missing, WrongSize, Unreadable };

// Loads the card file at `path` into the slot. Missing: the file does not
// exist (only then may a new card be made). WrongSize and Unreadable: a
// regular file of another size (`*bytes` its size), or anything else that
// cannot be read as one, with the reason printed; the file is never touched.
Load load_card(MemcardSlot& c, const char* path, size_t* bytes) {
    *bytes = 0;
    errno = 0;
    FILE* f = s_open_card(path);
    if (!f) {
        const int error = errno ? errno : EIO;
        if (error == ENOENT)
            return Load::Missing;
        print_refusal(path, error == EINVAL ? "not a regular file" : strerror(error));
        return Load::Unreadable;
    }
    struct stat st;
    if (fstat(fileno(f), &st) != 0) {
        print_refusal(path, strerror(errno));
        fclose(f);
        return Load::Unreadable;
    }
    *bytes = size_t(st.st_size);
    if (st.st_size != MEMCARD_SIZE) {
        // Read shifted or cut, another size would be rewritten at 128 KiB by
        // the first save: such a file is not taken for a card at all.
        char reason[96];
        snprintf(reason, sizeof reason, "not a 131072-byte card image (%lld bytes)", (long long)st.st_size);
        print_refusal(path, reason);
        fclose(f);
        return Load::WrongSize;
    }
    const size_t got = fread(c.image, 1, MEMCARD_SIZE, f);
    const int error = ferror(f) ? errno : EIO;
    fclose(f);
    if (got != MEMCARD_SIZE) {
        print_refusal(path, strerror(error ? error : EIO));
        return Load::Unreadable;
    }
    resolve_target(c, path);
    // Root may write anything; a card the user took every write bit from is
    // still read-only to this program.
    c.read_only = access(c.target, W_OK) != 0 || (st.st_mode & 0222) == 0;
    c.bound = 1;
    c.dirty = 0;
    return Load::Loaded;
}

void report_read_only(MemcardSlot& c) {
    if (c.read_only_reported)
        return;
    c.read_only_reported = 1;
    printf("memcard: %s: read-only; saves to this card are refused\n", c.path);
    fflush(stdout);
}

// Writes a dirty slot; reports the first failure after a success once.
// 0 when the file now holds the image (or nothing was to be written), else
// the error (file_replace_error_text).
int flush_slot(int slot, bool sync) {
    MemcardSlot& c = cards[slot];
    if (!c.dirty || c.path[0] == '\0')
        return 0;
    const int error = write_image_atomically(c.target[0] ? c.target : c.path, c.image, sync);
    if (error == 0) {
        c.dirty = 0;
        c.failure_reported = 0;
        c.unsaved_writes = c.unsaved_reported = 0;
        return 0;
    }
    if (c.failure_reported)
        return error;
    c.failure_reported = 1;
    printf("tarnis: card slot=%d path=\"%s\" write failed: %s; kept in memory, will retry\n", slot + 1, c.path,
           file_replace_error_text(error));
    fflush(stdout);
    char text[64];
    snprintf(text, sizeof text, "Memory card %d could not be saved", slot + 1);
    host_osd_push(text, 0);
    return error;
}

// Says once, at the end of a session, how many of the guest's sector writes
// the card file never received: they go with the process.
void report_unsaved(int slot, int error) {
    MemcardSlot& c = cards[slot];
    if (c.unsaved_writes == 0 || c.unsaved_writes == c.unsaved_reported)
        return;
    c.unsaved_reported = c.unsaved_writes;
    fprintf(stderr, "memory card %d: %u sector writes were not saved (%s)\n", slot + 1, c.unsaved_writes,
            file_replace_error_text(error));
    fflush(stderr);
    // The display holds 63 characters: the reason stays on standard error.
    char text[64];
    snprintf(text, sizeof text, "memory card %d: %u sector writes were not saved", slot + 1, c.unsaved_writes);
    host_osd_push(text, MEMCARD_UNSAVED_MESSAGE_MS);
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
    FILE* log = regular_file_append(log_path);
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

    size_t bytes = 0;
    switch (load_card(c, path, &bytes)) {
    case Load::Loaded:
        memcard_startup_diag(dir, slot, path, bytes, c.read_only ? "loaded_read_only" : "loaded_existing");
        return;
    case Load::WrongSize:
        memcard_startup_diag(dir, slot, path, bytes, "rejected_invalid_size");
        return;
    case Load::Unreadable:
        memcard_startup_diag(dir, slot, path, 0, "rejected_unreadable");
        return;
    case Load::Missing:
        break;
    }
    // A dangling link makes its target, where the user's card belongs.
    memcard_format(c.image);
    if (write_image_atomically(path, c.image, false, kCardWrite | FILE_REPLACE_FOLLOW_LINK) == 0) {
        resolve_target(c, path);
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
    return write_image_atomically(path, image, false, kCardWrite | FILE_REPLACE_FOLLOW_LINK) == 0 ? 0 : -1;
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
    if (cards[slot].read_only) {
        report_read_only(cards[slot]);
        return -1;
    }
    memcpy(cards[slot].image + sector * MEMCARD_FRAME, in, MEMCARD_FRAME);
    cards[slot].dirty = 1;
    cards[slot].unsaved_writes++;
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
            // The last try: what fails now is lost with the process.
            const int error = flush_slot(slot, true);
            if (error != 0)
                report_unsaved(slot, error);
        } else if (c.bound && c.target[0] && !c.read_only) {
            // Clean, but the last rename may still sit in the page cache.
            if (FILE* f = regular_file_open(c.target, nullptr)) {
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
    // A FIFO or a device named as a card must not hold up the launcher.
    FILE* f = s_open_card(path);
    if (!f)
        return 0;
    out->exists = 1;
    struct stat st;
    const bool sized = fstat(fileno(f), &st) == 0;
    static thread_local uint8_t image[MEMCARD_SIZE];
    const size_t got = fread(image, 1, MEMCARD_SIZE, f);
    fclose(f);
    out->bytes_read = int64_t(got);
    if (sized)
        out->mtime = int64_t(st.st_mtime);
    // The same test as the bind: a longer file is no card either.
    if (got == MEMCARD_SIZE && sized && st.st_size == MEMCARD_SIZE && image[0] == 'M' && image[1] == 'C') {
        out->valid = 1;
        for (int block = 1; block <= 15; block++) {
            out->used[block - 1] = (image[block * MEMCARD_FRAME] & 0xF0) == 0x50;
            out->used_blocks += out->used[block - 1];
        }
    }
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
    if (c.read_only) {
        report_read_only(c);
        return -1;
    }
    if (!c.target[0])
        set_target(c, c.path);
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
        set_target(c, c.path);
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
        if (paths[slot] && *paths[slot]) {
            snprintf(cards[slot].path, sizeof cards[slot].path, "%s", paths[slot]);
            set_target(cards[slot], cards[slot].path);
        }
    return 0;
}

int memcard_reload_bound(void) {
    for (MemcardSlot& c : cards) {
        c.bound = 0;
        c.dirty = 0;
        c.unsaved_writes = c.unsaved_reported = 0;
        size_t bytes = 0;
        if (c.path[0])
            load_card(c, c.path, &bytes);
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

uint32_t memcard_unsaved_writes(int slot) {
    return (slot == 0 || slot == 1) ? cards[slot].unsaved_writes : 0;
}

void memcard_set_open_seam(FILE* (*open)(const char* path)) {
    s_open_card = open ? open : open_card_file;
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
