// The POSIX layer of the generated-code loader: directory listing of the
// cache and dynamic loading. Everything that touches the file system or the
// dynamic linker for the loader goes through here.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OVERLAY_PATH_MAX 768

typedef struct CacheFileInfo {
    char name[40];
    char path[OVERLAY_PATH_MAX];
    uint32_t region;
    uint32_t key;
    int64_t mtime; // seconds
} CacheFileInfo;

typedef int (*OverlayCacheFileFn)(const CacheFileInfo* info, void* user);

// 1 and the region and key words for a valid library name
// ("%8x_%8x.so" or "%8x_%8x_%8x.so", hex digits of either case).
int psx_overlay_cache_name_parse(const char* name, uint32_t* out_region, uint32_t* out_key);

// Calls `callback` for every regular file with a valid library name in `dir`
// (a non-zero result stops); returns the number seen, 0 when dir cannot be read.
int psx_overlay_posix_scan_cache_dir(const char* dir, OverlayCacheFileFn callback, void* user);
// 1 and the name of the first subdirectory of arch_dir other than `tag`
// that begins with "cg" and holds a library.
int psx_overlay_posix_find_other_cache_tag(const char* arch_dir, const char* tag, char* out, uint32_t out_size);

// 1 when `path` may be handed to the dynamic loader: it resolves inside
// `root` (when root is given), and neither the file nor any folder from its
// own up to the root is writable by others or owned by another user (root
// excepted). Loading runs the library's constructors, so a file someone else
// could have placed is never opened.
int psx_overlay_posix_library_trusted(const char* path, const char* root);

void* psx_overlay_posix_library_open(const char* path, char* err, uint32_t err_size);
void* psx_overlay_posix_library_symbol(void* lib, const char* name);
void* psx_overlay_posix_library_entry(void* lib, uint32_t address);
int psx_overlay_posix_library_close(void* lib);
int overlay_path_canonicalize(const char* path, char* out, uint32_t out_size);

#ifdef __cplusplus
}
#endif
