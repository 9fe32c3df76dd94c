// VRAM dirty-row tracking. While the mask is not authoritative (tracking
// off, or no baseline since everything became dirty) every row counts as
// dirty, so an incremental save can never miss a write.
#include "gpu/vram_dirty.h"

#include <stdlib.h>
#include <string.h>

namespace {

// One bit per VRAM row, 512 rows in eight words: row r lives in word r >> 6 at bit r & 63.
uint64_t s_mask[8];
// While false, the mask is not authoritative, and the queries report every row dirty whatever the
// bits hold. Only a clear or turning tracking off sets it back to true.
bool s_all = true;
// Cached environment check: -1 until first read, then 0 or 1.
int s_verify = -1;

// Sets every bit and also drops authority, so the counts stay at 512 until the next clear.
void mark_everything() {
    memset(s_mask, 0xFF, sizeof s_mask);
    s_all = false;
}

} // namespace

extern "C" {

int32_t g_psx_vram_dirty_tracking = 0;

// Turning on starts with no baseline, so the first save after it is whole.
bool gpu_vram_dirty_set_tracking(int32_t on) {
    g_psx_vram_dirty_tracking = on ? 1 : 0;
    if (on) {
        mark_everything();
    } else {
        memset(s_mask, 0, sizeof s_mask);
        s_all = true;
    }
    return g_psx_vram_dirty_tracking != 0;
}

bool gpu_vram_dirty_tracking(void) {
    return g_psx_vram_dirty_tracking != 0;
}

void gpu_vram_dirty_mark_row_impl(uint32_t row) {
    // Rows wrap: marking 4 rows from y = 510 sets 510, 511, 0 and 1.
    row &= 511;
    s_mask[row >> 6] |= uint64_t(1) << (row & 63);
}

void gpu_vram_dirty_mark_rows(uint32_t y, uint32_t count) {
    if (count == 0 || !g_psx_vram_dirty_tracking)
        return;
    if (count > 511) {
        mark_everything();
        return;
    }
    for (uint32_t i = 0; i < count; i++)
        gpu_vram_dirty_mark_row_impl(y + i);
}

// The x coordinate is ignored because a row is marked whole. A negative y wraps through the mask,
// so y = -1 marks row 511.
void gpu_vram_dirty_mark_rect(int32_t, int32_t y, int32_t width, int32_t height) {
    if (height <= 0 || width <= 0 || !g_psx_vram_dirty_tracking)
        return;
    if (height > 511) {
        mark_everything();
        return;
    }
    for (int32_t i = 0; i < height; i++)
        gpu_vram_dirty_mark_row_impl(uint32_t(y + i));
}

void gpu_vram_dirty_mark_all(void) {
    if (g_psx_vram_dirty_tracking)
        mark_everything();
}

void gpu_vram_dirty_clear(void) {
    if (!g_psx_vram_dirty_tracking)
        return;
    memset(s_mask, 0, sizeof s_mask);
    s_all = true;
}

bool gpu_vram_dirty_any(void) {
    if (!g_psx_vram_dirty_tracking || !s_all)
        return true;
    for (uint64_t word : s_mask)
        if (word)
            return true;
    return false;
}

int32_t gpu_vram_dirty_row_count(void) {
    if (!g_psx_vram_dirty_tracking || !s_all)
        return 512;
    int32_t rows = 0;
    for (uint64_t word : s_mask)
        rows += __builtin_popcountll(word);
    return rows;
}

const uint64_t* gpu_vram_dirty_mask(void) {
    return s_mask;
}

// Enabled when the variable is set and its first character is neither empty nor '0'. It is read
// only once.
bool gpu_vram_dirty_verify_enabled(void) {
    if (s_verify < 0) {
        const char* v = getenv("PSX_NET_VRAM_DIRTY_VERIFY");
        s_verify = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return s_verify == 1;
}

} // extern "C"
