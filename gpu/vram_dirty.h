// VRAM dirty rows: one bit per 2048-byte VRAM row, set by every VRAM writer
// while tracking is on, read and cleared by the snapshot container so that
// it can save only the rows written since its last baseline.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writers test this before marking.
extern int32_t g_psx_vram_dirty_tracking;

bool gpu_vram_dirty_set_tracking(int32_t on);
bool gpu_vram_dirty_tracking(void);
// Sets the bit of row & 511 without testing the switch.
void gpu_vram_dirty_mark_row_impl(uint32_t row);
void gpu_vram_dirty_mark_rows(uint32_t y, uint32_t count);
void gpu_vram_dirty_mark_rect(int32_t x, int32_t y, int32_t width, int32_t height);
void gpu_vram_dirty_mark_all(void);
// A clean baseline was just taken.
void gpu_vram_dirty_clear(void);
bool gpu_vram_dirty_any(void);
// 512 when the mask is not authoritative.
int32_t gpu_vram_dirty_row_count(void);
const uint64_t* gpu_vram_dirty_mask(void);
bool gpu_vram_dirty_verify_enabled(void);

#ifdef __cplusplus
}
#endif
