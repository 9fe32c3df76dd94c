// The present ring and the load-transition ring (what the host did each
// frame, read by the debug server), and the host-side fixes of 24-bit
// (full-motion video) scan-out for the CPU presenters.
#pragma once

#include "gpu/gpu.h"

#include <stdint.h>

// One present decision, 24 bytes.
struct PresentRingEntry {
    uint32_t frame; // host frame count, low 32 bits
    uint16_t display_width;
    uint16_t present_height;  // frame height for 24-bit displays
    uint16_t presented_width; // display width plus the native-wide extra for wide frames
    uint16_t native_wide_extra;
    uint8_t kind;          // 0 display disabled, 1 native 4:3, 2 wide, 3 plain
    uint8_t wide_fallback; // 1 (with kind 3) when the software wide render failed
    uint8_t gameplay;
    uint8_t forced_43;
    int32_t frames_since_tag; // 0x7FFFFFFF when the distance does not fit
    uint16_t gte_vertices;
    uint16_t overhangs;
};
static_assert(sizeof(PresentRingEntry) == 24, "the debug server's record");

// One change of the CD read, loading or turbo state, 16 bytes.
struct LoadTransitionEntry {
    uint32_t frame;
    uint32_t host_ms;
    uint16_t loading_run; // consecutive loading frames, capped at 65535
    uint8_t read_active;
    uint8_t loading;
    uint8_t turbo;
    uint8_t reserved[3];
};
static_assert(sizeof(LoadTransitionEntry) == 16, "the debug server's record");

// Records one frame; the caller may patch kind, fallback and presented width.
PresentRingEntry* present_ring_commit(uint8_t kind, uint16_t display_width, uint16_t present_height,
                                      uint16_t presented_width);
uint64_t present_ring_total(void);
// False when `seq` is not written yet or already overwritten.
bool present_ring_get(uint64_t seq, PresentRingEntry* out);

// Appends an entry when (read active, loading, turbo) differs from the
// previous frame's.
void present_ring_note_load_transition(int read_active, bool loading, bool turbo, int run);
uint64_t load_transition_total(void);
bool load_transition_get(uint64_t seq, LoadTransitionEntry* out);

// Once per present: a movie starting after an idle MDEC arms two black
// presents, so the previous movie's last picture is not shown again.
void depth24_cutover_tick(bool display_is_24bit);
// Blacks out what of a 24-bit picture is not uploaded yet (at least the last
// 8 columns), or the whole picture while a cut-over is pending; returns the
// first blacked column.
uint32_t depth24_fix_trailing_margin(uint32_t* pixels, uint32_t width, uint32_t rows, uint32_t vram_x);
// Stages a 24-bit frame (frame height rows of `width`) for a CPU presenter.
void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* pixels, uint32_t width);
// Moves the picture down (shift > 0) or up, filling with opaque black.
extern "C" void psx_display_shift_rows_argb(uint32_t* pixels, uint32_t width, uint32_t height, int32_t shift);
// After a state load: no cut-over pending, the MDEC history restarted.
void depth24_on_savestate_loaded(bool display_is_24bit);
// Cancels a pending cut-over blackout only.
void depth24_clear_cutover_blank(void);

void present_ring_reset_for_test(void);
