// Small helpers shared by the launcher model's files; not part of its
// interface.
#pragma once

#include "launcher/launcher_model.h"

#include <string.h>

namespace lm {

// Copies at most N - 1 characters of `src` (none as empty), and at most
// `limit` (a record's field need not end inside itself), into a fixed text.
// The source may overlap the destination.
template <size_t N> void copy_bounded(char (&dst)[N], const char* src, size_t limit) {
    size_t n = 0;
    while (src && n < N - 1 && n < limit && src[n])
        n++;
    if (n)
        memmove(dst, src, n);
    dst[n] = '\0';
}

// The same for a zero-terminated source.
template <size_t N> void copy(char (&dst)[N], const char* src) {
    copy_bounded(dst, src, N - 1);
}

inline int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

inline bool empty(const char* text) {
    return !text || !text[0];
}

// The part after the last '/' or '\'.
inline const char* file_name_part(const char* path) {
    if (!path)
        return "";
    const char* name = path;
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

// True when `path` names a regular file that opens for reading.
bool readable(const char* path);

// Whether the sidecar writer skipped the host's persist callbacks while a
// job ran and has not made up for it yet.
bool host_persist_owed();

// The number of buttons a player can bind (12 without a profile).
int bindable_buttons(const LauncherModel* model, int player);

// Asks the host for the Transfer Pak cartridge information of a slot.
void read_tpak_info(LauncherModel* model, int slot);

// Rewind depth and interval back to the values the pages offer at start.
void repair_rewind(SelkaLauncherCSettings* settings);

} // namespace lm
