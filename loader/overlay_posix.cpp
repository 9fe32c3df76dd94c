// POSIX layer of the generated-code loader. The cache directory is outside
// input: names are checked before they are used, paths are bounded, and no
// library is opened before its file and folders have passed the ownership
// test, because opening a library runs its code.
#include "loader/overlay_posix.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Reads exactly eight hex digits of either case, most significant first; any other character,
// including a terminator inside the eight, fails and leaves *out unchanged. "0000001F" yields
// 0x1F, while a seven-digit string fails on its terminator.
bool parse_hex8(const char* s, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < 8; i++) {
        const char c = s[i];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = (uint32_t)(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = (uint32_t)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = (uint32_t)(c - 'A' + 10);
        else
            return false;
        v = v << 4 | d;
    }
    *out = v;
    return true;
}

// stat follows symbolic links, so a link to a regular file passes; mtime is written only on
// success and only when asked for.
bool regular_file(const char* path, int64_t* mtime) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (mtime)
        *mtime = (int64_t)st.st_mtime;
    return true;
}

// Accepts a file or folder only when others cannot write it and it belongs to the effective user
// or to uid 0.
bool owner_and_mode_safe(const struct stat& st) {
    if (st.st_mode & S_IWOTH)
        return false;
    return st.st_uid == geteuid() || st.st_uid == 0;
}

} // namespace

extern "C" {

// Length 20 is eight digits, an underscore, eight digits and ".so"; 29 adds a second underscore
// and eight more characters. Only the first two words are parsed and returned, and the outputs are
// written only when the whole name passes.
int psx_overlay_cache_name_parse(const char* name, uint32_t* out_region, uint32_t* out_key) {
    if (!name)
        return 0;
    const size_t n = strlen(name);
    if (n != 20 && n != 29)
        return 0;
    if (name[8] != '_' || (n == 29 && name[17] != '_') || strcmp(name + n - 3, ".so") != 0)
        return 0;
    uint32_t region, key;
    if (!parse_hex8(name, &region) || !parse_hex8(name + 9, &key))
        return 0;
    if (out_region)
        *out_region = region;
    if (out_key)
        *out_key = key;
    return 1;
}

// Entries are skipped without counting when the name fails the parse, the joined path would not
// fit CacheFileInfo::path, or the entry is not a regular file. seen is raised before the callback,
// so a file that stops the scan is counted. A null callback just counts.
int psx_overlay_posix_scan_cache_dir(const char* dir, OverlayCacheFileFn callback, void* user) {
    if (!dir)
        return 0;
    DIR* d = opendir(dir);
    if (!d)
        return 0;
    int seen = 0;
    CacheFileInfo info;
    while (struct dirent* e = readdir(d)) {
        uint32_t region, key;
        if (!psx_overlay_cache_name_parse(e->d_name, &region, &key))
            continue;
        const int length = snprintf(info.path, sizeof info.path, "%s/%s", dir, e->d_name);
        if (length < 0 || (size_t)length >= sizeof info.path)
            continue;
        if (!regular_file(info.path, &info.mtime))
            continue;
        memcpy(info.name, e->d_name, strlen(e->d_name) + 1); // a valid name has 20 or 29 characters
        info.region = region;
        info.key = key;
        seen++;
        if (callback && callback(&info, user))
            break;
    }
    closedir(d);
    return seen;
}

// Picks the first qualifying entry in readdir order, which the file system decides; a null tag
// excludes nothing. "Holds a library" means the scan above counts at least one valid file. The
// name is copied, truncated to out_size.
int psx_overlay_posix_find_other_cache_tag(const char* arch_dir, const char* tag, char* out, uint32_t out_size) {
    DIR* d = arch_dir ? opendir(arch_dir) : nullptr;
    if (!d)
        return 0;
    int found = 0;
    while (struct dirent* e = readdir(d)) {
        if (strncmp(e->d_name, "cg", 2) != 0 || (tag && strcmp(e->d_name, tag) == 0))
            continue;
        char sub[OVERLAY_PATH_MAX];
        const int length = snprintf(sub, sizeof sub, "%s/%s", arch_dir, e->d_name);
        if (length < 0 || (size_t)length >= sizeof sub)
            continue;
        struct stat st;
        if (stat(sub, &st) != 0 || !S_ISDIR(st.st_mode) || psx_overlay_posix_scan_cache_dir(sub, nullptr, nullptr) == 0)
            continue;
        if (out && out_size)
            snprintf(out, out_size, "%s", e->d_name);
        found = 1;
        break;
    }
    closedir(d);
    return found;
}

// The file is resolved through realpath before any test, so a symbolic link is judged by the file
// it reaches.
int psx_overlay_posix_library_trusted(const char* path, const char* root) {
    char real[PATH_MAX];
    if (!path || !realpath(path, real))
        return 0;
    struct stat st;
    if (stat(real, &st) != 0 || !S_ISREG(st.st_mode) || !owner_and_mode_safe(st))
        return 0;
    // The root is the same for every library of a scan: resolve it once.
    static std::string s_root_text, s_root_real;
    char real_root[PATH_MAX] = "";
    if (root && *root) {
        // The cache holds the last root text and its resolution. It is replaced only when a
        // different root string arrives and resolves, so a failing root returns 0 and leaves the
        // cache as it was.
        if (s_root_text != root) {
            if (!realpath(root, real_root))
                return 0;
            s_root_text = root;
            s_root_real = real_root;
        }
        snprintf(real_root, sizeof real_root, "%s", s_root_real.c_str());
        // The root prefix must end at a path separator in the resolved file path, so a root /a/b
        // does not admit /a/bc/x.so.
        const size_t n = strlen(real_root);
        // "/" as root: every absolute path is inside.
        if (!(n == 1 || (strncmp(real, real_root, n) == 0 && real[n] == '/')))
            return 0;
    }
    // Walk the folders from the file's own up to the root (or just the
    // file's own folder without a root).
    char folder[PATH_MAX];
    snprintf(folder, sizeof folder, "%s", real);
    // Each pass cuts the last component; when only the leading slash is left, the folder becomes
    // "/" itself. The walk ends after the root folder, after "/", or, with no root, after the
    // file's own folder. Any folder that fails the ownership test rejects the file.
    for (;;) {
        char* slash = strrchr(folder, '/');
        if (!slash)
            return 0;
        if (slash == folder)
            slash[1] = 0;
        else
            *slash = 0;
        if (stat(folder, &st) != 0 || !owner_and_mode_safe(st))
            return 0;
        if (!real_root[0] || strcmp(folder, real_root) == 0 || strcmp(folder, "/") == 0)
            return 1;
    }
}

// dlerror is called first to clear any earlier message, so the text read after a failure belongs
// to this dlopen. RTLD_NOW makes unresolved symbols fail here rather than on first call. This
// function makes no trust test of its own.
void* psx_overlay_posix_library_open(const char* path, char* err, uint32_t err_size) {
    dlerror();
    void* lib = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!lib && err && err_size) {
        const char* why = dlerror();
        snprintf(err, err_size, "%s", why ? why : "unknown dlopen error");
    }
    return lib;
}

void* psx_overlay_posix_library_symbol(void* lib, const char* name) {
    return lib && name ? dlsym(lib, name) : nullptr;
}

// The symbol is "func_" plus the address as eight uppercase hex digits: 0x80010000 gives
// "func_80010000", thirteen characters in a sixteen-byte buffer.
void* psx_overlay_posix_library_entry(void* lib, uint32_t address) {
    char name[16];
    snprintf(name, sizeof name, "func_%08X", address);
    return psx_overlay_posix_library_symbol(lib, name);
}

int psx_overlay_posix_library_close(void* lib) {
    return lib ? dlclose(lib) : 0;
}

// Needs room for at least one character and its terminator. It fails, leaving out untouched, when
// the resolved path and its terminator exceed out_size.
int overlay_path_canonicalize(const char* path, char* out, uint32_t out_size) {
    if (!path || !*path || !out || out_size <= 1)
        return 0;
    char real[PATH_MAX];
    if (!realpath(path, real) || strlen(real) + 1 > out_size)
        return 0;
    memcpy(out, real, strlen(real) + 1);
    return 1;
}

} // extern "C"
