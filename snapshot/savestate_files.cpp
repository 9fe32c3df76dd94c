// Savestate slot files: where the twelve slots of a game live (a root with
// one folder per BIOS kind), their names, the one-time move of older slot
// files into the BIOS folders, the thumbnail beside each slot, the
// `writable-state.log` diagnostic log and the status record that the
// requests update. Slot files are user files: every write goes through a
// temporary file and a rename, so a failed write never costs the old slot.
#include "snapshot/savestate_internal.h"

#include "gpu/gpu.h"
#include "input/memcard.h"
#include "platform/regular_file.h"
#include "snapshot/boot_state.h"

#include <dirent.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

namespace {

// Set by savestate_configure even when no root is given, and never cleared here; the path
// functions refuse to build a name until it is set.
bool s_configured;
// Stays empty unless savestate_configure gets both a root and a BIOS token. An empty root also
// turns off the legacy migration and the on-disk diagnostic log.
char s_root[512];
char s_bios_token[32];
// The folder the slots really live in: root/token, the bare root when no token is given or the
// joined path does not fit, or empty, in which case the names are relative to the working
// directory.
char s_dir[512];
// Either "_discN" for a positive disc number or empty. It sits between the entry pc and "_slot" in
// both slot and thumbnail names, so changing it switches the visible set of slots.
char s_disc_token[16];
uint32_t s_bios_checksum;
uint32_t s_entry_pc;
// Zero turns off the recognition of the second BIOS kind in legacy_kind, so every legacy file then
// goes to the default folder.
uint32_t s_openbios_wordsum;
// Holds only the latest message, cut to 159 characters by vsnprintf.
char s_status_detail[160];

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "state_" + 1..8 hex digits + "_slot" + 2 digits + ".pst".
bool is_legacy_slot_name(const char* name) {
    if (strncmp(name, "state_", 6) != 0)
        return false;
    const char* p = name + 6;
    int digits = 0;
    // Counting stops at the first non-hex character; nine or more digits are rejected by the range
    // check that follows.
    while (is_hex(p[digits]))
        digits++;
    if (digits < 1 || digits > 8)
        return false;
    p += digits;
    // Short-circuit evaluation stops at the first failed test, so a name that ends early never
    // reads past its terminator.
    return strncmp(p, "_slot", 5) == 0 && p[5] >= '0' && p[5] <= '9' && p[6] >= '0' && p[6] <= '9' &&
           strcmp(p + 7, ".pst") == 0;
}

bool is_regular_file(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool file_exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// Reads the first 12 bytes as three little-endian words. The file goes to the second folder only
// if all three match the boot-state magic, the version and the configured wordsum. An unreadable
// or short file falls back to the default folder.
const char* legacy_kind(const char* path) {
    uint8_t head[12];
    FILE* f = regular_file_open(path, nullptr);
    if (!f)
        return "scph1001";
    const size_t got = fread(head, 1, sizeof head, f);
    fclose(f);
    auto word = [&](int i) {
        return uint32_t(head[4 * i]) | uint32_t(head[4 * i + 1]) << 8 | uint32_t(head[4 * i + 2]) << 16 |
               uint32_t(head[4 * i + 3]) << 24;
    };
    if (got == sizeof head && word(0) == BOOT_STATE_MAGIC && word(1) == BOOT_STATE_VERSION && s_openbios_wordsum &&
        word(2) == s_openbios_wordsum)
        return "openbios";
    return "scph1001";
}

// Runs once per root, because the marker file written at the end makes later calls return early.
// Names are collected before any rename so the directory does not change while readdir walks it. A
// target that already exists counts as skipped and is never overwritten, so that legacy file stays
// in the root.
void migrate_legacy_slots() {
    char marker[600];
    snprintf(marker, sizeof marker, "%s/.pst_bios_isolated", s_root);
    if (file_exists(marker))
        return;
    ensure_dir(s_root);
    int moved = 0, skipped = 0;
    if (DIR* dir = opendir(s_root)) {
        std::vector<std::string> names;
        while (const dirent* e = readdir(dir))
            if (is_legacy_slot_name(e->d_name))
                names.emplace_back(e->d_name);
        closedir(dir);
        for (const std::string& name : names) {
            char from[1200], folder[600], to[1200];
            snprintf(from, sizeof from, "%s/%s", s_root, name.c_str());
            if (!is_regular_file(from))
                continue;
            snprintf(folder, sizeof folder, "%s/%s", s_root, legacy_kind(from));
            ensure_dir(folder);
            snprintf(to, sizeof to, "%s/%s", folder, name.c_str());
            if (file_exists(to) || rename(from, to) != 0)
                skipped++;
            else
                moved++;
        }
    }
    char text[96];
    // The marker is written even when nothing moved, so later starts skip the directory scan.
    const int n = snprintf(text, sizeof text, "tarnis-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    boot_state_write_file_atomic(marker, text, size_t(n), nullptr, 0);
    if (moved || skipped) {
        printf("tarnis: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n", moved, skipped,
               s_root);
        fflush(stdout);
    }
}

// Only prints, and only when a disc scope is active. It counts .pst files in the slot folder that
// lack "_disc"; the disc-scoped names never refer to them. The disc scope must be set before
// savestate_configure for this check to run.
void warn_undiscified_slots() {
    if (!s_disc_token[0])
        return;
    DIR* dir = opendir(s_dir[0] ? s_dir : ".");
    if (!dir)
        return;
    int count = 0;
    while (const dirent* e = readdir(dir)) {
        const size_t n = strlen(e->d_name);
        if (n >= 5 && strncmp(e->d_name, "state_", 6) == 0 && strcmp(e->d_name + n - 4, ".pst") == 0 &&
            !strstr(e->d_name, "_disc"))
            count++;
    }
    closedir(dir);
    if (count) {
        printf("tarnis: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says "
               "which disc they were taken on, so rename with the disc token to use one.\n",
               count, s_dir);
        fflush(stdout);
    }
}

// Same name as the slot file, with ".thumb" in place of ".pst". For example, s_dir "st/b", entry
// 0x80010000, disc 2 and slot 3 give "st/b/state_80010000_disc2_slot03.thumb".
bool thumb_path(uint32_t slot, char* buffer, size_t size) {
    if (slot >= SAVESTATE_SLOTS || !s_configured || !buffer || !size)
        return false;
    snprintf(buffer, size, "%s%sstate_%08X%s_slot%02u.thumb", s_dir, s_dir[0] ? "/" : "", s_entry_pc, s_disc_token,
             slot);
    return true;
}

// Gives -1 for a bad slot, an unconfigured module, a missing file or a non-regular file. An empty
// file gives 0, which savestate_slot_exists treats as absent.
long slot_size(uint32_t slot) {
    char path[600];
    if (!savestate_slot_path(slot, path, sizeof path))
        return -1;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return long(st.st_size);
}

} // namespace

// ---- shared with the requests ----

bool savestate_is_configured() {
    return s_configured;
}
uint32_t savestate_configured_bios() {
    return s_bios_checksum;
}
uint32_t savestate_configured_entry() {
    return s_entry_pc;
}

void savestate_set_status_detail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(s_status_detail, sizeof s_status_detail, format, args);
    va_end(args);
}

// Always writes to standard error. The log file is only appended when a root is set, so a setup
// configured without a BIOS token logs only to the console.
void savestate_diag(const char* event, int slot, const char* format, ...) {
    char message[512];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    fprintf(stderr, "writable-state: event=%s slot=%d %s\n", event ? event : "unknown", slot, message);
    if (!s_root[0])
        return;
    char path[600];
    const size_t n = strlen(s_root);
    // s_root is non-empty here, so n is at least 1. The check keeps a root of "/" (left untrimmed
    // by configure) from gaining a second slash.
    const bool slash = s_root[n - 1] == '/' || s_root[n - 1] == '\\';
    snprintf(path, sizeof path, "%s%swritable-state.log", s_root, slash ? "" : "/");
    if (FILE* f = regular_file_append(path)) {
        fprintf(f, "epoch=%lld event=%s slot=%d %s\n", (long long)time(nullptr), event ? event : "unknown", slot,
                message);
        fclose(f);
    }
}

// last_slot starts at -1 so the status shows no slot before the first request.
SavestateStatus g_savestate_status = {0, 0, 0, 0, -1};

extern "C" {

// Takes effect on the next path built, so slot lists taken under the old scope are stale once this
// changes.
void savestate_set_disc_scope(int disc) {
    if (disc > 0)
        snprintf(s_disc_token, sizeof s_disc_token, "_disc%d", disc);
    else
        s_disc_token[0] = 0;
}

// The integrity values and the configured flag are set before any path checks, so even without a
// root the slots resolve to names relative to the working directory. With a root but no token, the
// slots sit directly in the root, with no migration, no log and no status detail.
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum) {
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    s_configured = true;
    // Reset so that reconfiguring never keeps folders from an earlier call.
    s_root[0] = 0;
    s_dir[0] = 0;
    if (!root || !root[0])
        return;
    if (!bios_token || !bios_token[0]) {
        snprintf(s_dir, sizeof s_dir, "%s", root);
        ensure_dir(s_dir);
        return;
    }
    snprintf(s_root, sizeof s_root, "%s", root);
    // Trailing slashes and backslashes are trimmed but one character is always kept: "saves//"
    // becomes "saves" and "/" stays "/".
    for (size_t n = strlen(s_root); n > 1 && (s_root[n - 1] == '/' || s_root[n - 1] == '\\'); n--)
        s_root[n - 1] = 0;
    snprintf(s_bios_token, sizeof s_bios_token, "%s", bios_token);
    s_openbios_wordsum = openbios_wordsum;
    // Must come after s_openbios_wordsum is stored, because legacy_kind compares against it, and
    // before s_dir is set.
    migrate_legacy_slots();
    // When root/token does not fit in 512 bytes, the slots fall back to the root itself.
    if (snprintf(s_dir, sizeof s_dir, "%s/%s", s_root, s_bios_token) >= int(sizeof s_dir))
        snprintf(s_dir, sizeof s_dir, "%s", s_root);
    ensure_dir(s_dir);
    savestate_set_status_detail("ready: %s", s_dir);
    savestate_diag("startup", -1, "root=\"%s\" bios_dir=\"%s\" bios_token=%s entry=0x%08X", s_root, s_dir,
                   s_bios_token, s_entry_pc);
    warn_undiscified_slots();
}

// With an empty s_dir, entry 0x80010000 and no disc, slot 0 gives "state_80010000_slot00.pst". It
// returns 1 even if snprintf had to cut the name short.
int savestate_slot_path(uint32_t slot, char* buffer, size_t size) {
    if (slot >= SAVESTATE_SLOTS || !buffer || !size || !s_configured)
        return 0;
    snprintf(buffer, size, "%s%sstate_%08X%s_slot%02u.pst", s_dir, s_dir[0] ? "/" : "", s_entry_pc, s_disc_token,
             slot);
    return 1;
}

int savestate_slot_exists(uint32_t slot) {
    return slot_size(slot) > 0 ? 1 : 0;
}

// The output is zeroed first, so it reads 0 on any failure. An empty file counts as absent here
// too, matching savestate_slot_exists.
int savestate_slot_mtime(uint32_t slot, int64_t* out_mtime) {
    if (out_mtime)
        *out_mtime = 0;
    char path[600];
    struct stat st;
    if (!savestate_slot_path(slot, path, sizeof path) || stat(path, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size <= 0)
        return 0;
    if (out_mtime)
        *out_mtime = int64_t(st.st_mtime);
    return 1;
}

// The file is a 12-byte header of three little-endian words followed by 128×96 ARGB words: 12 +
// 49152 = 49164 bytes. The atomic write means a failed capture leaves the previous thumbnail in
// place.
int savestate_capture_thumb(uint32_t slot) {
    char path[600];
    if (!thumb_path(slot, path, sizeof path))
        return 0;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // A zero display size falls back to 320×240 so the sampling below never scales by zero.
    const int32_t w = info.width ? info.width : 320;
    const int32_t h = info.height ? info.height : 240;
    std::vector<uint8_t> file(SAVESTATE_THUMB_BYTES);
    auto put = [&](size_t at, uint32_t v) {
        file[at] = uint8_t(v);
        file[at + 1] = uint8_t(v >> 8);
        file[at + 2] = uint8_t(v >> 16);
        file[at + 3] = uint8_t(v >> 24);
    };
    put(0, SAVESTATE_THUMB_MAGIC);
    put(4, SAVESTATE_THUMB_WIDTH);
    put(8, SAVESTATE_THUMB_HEIGHT);
    for (int y = 0; y < SAVESTATE_THUMB_HEIGHT; y++)
        for (int x = 0; x < SAVESTATE_THUMB_WIDTH; x++) {
            // Nearest-sample scaling: with w=320, x=127 reads source column 127*320/128 = 317.
            // Alpha is forced opaque, and a disabled display gives opaque black.
            const uint32_t pixel =
                info.disabled ? 0xFF000000u
                              : gpu_display_pixel_argb(&info, x * w / SAVESTATE_THUMB_WIDTH,
                                                       uint32_t(y * h / SAVESTATE_THUMB_HEIGHT)) | 0xFF000000u;
            put(12 + 4 * size_t(y * SAVESTATE_THUMB_WIDTH + x), pixel);
        }
    return boot_state_write_file_atomic(path, file.data(), file.size(), nullptr, 0);
}

// The caller must ask for exactly 128×96 and provide 12288 words.
int savestate_read_thumb(uint32_t slot, uint32_t* pixels, int width, int height) {
    char path[600];
    if (width != SAVESTATE_THUMB_WIDTH || height != SAVESTATE_THUMB_HEIGHT || !pixels ||
        !thumb_path(slot, path, sizeof path))
        return 0;
    // A FIFO or a device in the slot's place must not hold up the menu.
    FILE* f = regular_file_open(path, nullptr);
    if (!f)
        return 0;
    // One byte beyond the expected size is requested, so a larger file gives a different count and
    // is rejected.
    std::vector<uint8_t> file(SAVESTATE_THUMB_BYTES + 1);
    const size_t got = fread(file.data(), 1, file.size(), f);
    fclose(f);
    auto word = [&](size_t at) {
        return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
               uint32_t(file[at + 3]) << 24;
    };
    if (got != SAVESTATE_THUMB_BYTES || word(0) != SAVESTATE_THUMB_MAGIC || word(4) != SAVESTATE_THUMB_WIDTH ||
        word(8) != SAVESTATE_THUMB_HEIGHT)
        return 0;
    for (size_t i = 0; i < size_t(SAVESTATE_THUMB_WIDTH * SAVESTATE_THUMB_HEIGHT); i++)
        pixels[i] = word(12 + 4 * i);
    return 1;
}

// The outputs are cleared first, so they are null and 0 on every failure. On success the caller
// owns a malloc'd buffer and must free it.
int savestate_read_slot(uint32_t slot, uint8_t** out_data, size_t* out_len) {
    if (!out_data || !out_len)
        return 0;
    *out_data = nullptr;
    *out_len = 0;
    char path[600];
    if (!savestate_slot_path(slot, path, sizeof path))
        return 0;
    FILE* f = regular_file_open(path, nullptr);
    if (!f)
        return 0;
    struct stat st;
    // The size comes from the opened handle, so the length checked is the length of the file
    // actually being read.
    const long long size = fstat(fileno(f), &st) == 0 ? (long long)st.st_size : -1;
    // Empty files and files over 8388608 bytes are refused before any allocation.
    if (size < 1 || size > (long long)SAVESTATE_MAX_SLOT_BYTES) {
        fclose(f);
        return 0;
    }
    uint8_t* data = static_cast<uint8_t*>(malloc(size_t(size)));
    if (!data || !file_read_at(fileno(f), 0, data, size_t(size))) {
        free(data);
        fclose(f);
        return 0;
    }
    fclose(f);
    *out_data = data;
    *out_len = size_t(size);
    return 1;
}

// Empty data is refused. Configuration is checked here because the path call's result is not
// checked below.
int savestate_write_slot(uint32_t slot, const uint8_t* data, size_t len) {
    if (!data || len == 0)
        return 0;
    if (slot >= SAVESTATE_SLOTS || !s_configured) {
        fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n",
                int(slot), s_dir, s_configured ? 1 : 0);
        return 0;
    }
    char path[600];
    savestate_slot_path(slot, path, sizeof path);
    // The folder is created again in case it was removed after configuration.
    if (s_dir[0])
        ensure_dir(s_dir);
    char error[160];
    if (!boot_state_write_file_atomic(path, data, len, error, sizeof error)) {
        fprintf(stderr, "savestate: write_slot('%s') %zu bytes failed: %s\n", path, len, error);
        return 0;
    }
    return 1;
}

// Reports "not_configured" or "missing". Missing also covers empty, oversized or unreadable files.
// Otherwise the reason comes from boot_state_check_buffer, checked against the configured BIOS
// checksum and entry pc.
int savestate_slot_compatible(uint32_t slot, char* reason, size_t reason_size) {
    if (reason && reason_size)
        reason[0] = 0;
    if (!s_configured) {
        if (reason && reason_size)
            snprintf(reason, reason_size, "not_configured");
        return 0;
    }
    uint8_t* data = nullptr;
    size_t len = 0;
    if (!savestate_read_slot(slot, &data, &len)) {
        if (reason && reason_size)
            snprintf(reason, reason_size, "missing");
        return 0;
    }
    const int ok = boot_state_check_buffer(data, len, s_bios_checksum, s_entry_pc, reason, reason_size);
    free(data);
    return ok;
}

const char* savestate_dir(void) {
    return s_dir;
}
const char* savestate_root_dir(void) {
    return s_root;
}
const char* savestate_bios_token(void) {
    return s_bios_token;
}
uint32_t savestate_openbios_wordsum(void) {
    return s_openbios_wordsum;
}
void savestate_get_integrity(uint32_t* out_bios_checksum, uint32_t* out_entry_pc) {
    if (out_bios_checksum)
        *out_bios_checksum = s_bios_checksum;
    if (out_entry_pc)
        *out_entry_pc = s_entry_pc;
}
const char* savestate_last_status_detail(void) {
    return s_status_detail;
}

// Writes JSON members without the outer braces, so the caller must wrap them. last_op reads "save"
// whenever last_load is zero, including before any request.
void savestate_status_json(char* buffer, size_t size) {
    if (!buffer || !size)
        return;
    const SavestateStatus& s = g_savestate_status;
    snprintf(buffer, size, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
             s.generation, s.pending ? 1 : 0, s.last_ok, s.last_load ? "load" : "save", s.last_slot);
}

} // extern "C"
