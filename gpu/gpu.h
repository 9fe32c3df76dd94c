// The emulated GPU: GP0/GP1 command ports, GPUSTAT and GPUREAD, the 1024x512
// VRAM, display state, the vblank tick and the GPU's snapshot section.
// Everything here runs on the emulation thread.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { GPU_VRAM_WIDTH = 1024, GPU_VRAM_HEIGHT = 512 };

// The displayed area, as presentation, renderers, widescreen and snapshots
// read it.
typedef struct GpuDisplayInfo {
    int32_t x, y;          // VRAM origin
    int32_t width, height; // picture size in VRAM pixels
    int32_t frame_height;  // full frame height of the video standard
    int32_t top_offset;    // lines between the frame top and the picture (24-bit)
    int32_t top_cut;       // lines cut above the visible frame (24-bit)
    int32_t v_center;      // vertical centring offset
    int32_t is24;          // 24-bit colour depth
    int32_t disabled;      // display blanked
} GpuDisplayInfo;

// ---- state, reset and read ports ------------------------------------------

void gpu_init(void);
// With clear_vram, VRAM is zeroed and marked dirty; the backend's init runs
// either way and every register takes its reset value.
void gpu_reset_state(int32_t clear_vram);
uint32_t gpu_read_gpustat(void);
uint32_t gpu_read_gpuread(void);
uint16_t* gpu_get_vram(void);
uint16_t* gpu_get_vram_ptr(void);
uint32_t gpu_get_vram_bytes(void);
void gpu_get_display_info(GpuDisplayInfo* out);
int32_t gpu_display_is_depth24(void);
int32_t gpu_video_standard_is_pal(void);
// Null pointers are skipped.
void gpu_get_crtc_debug(int32_t* x1, int32_t* x2, int32_t* y1, int32_t* y2, int32_t* hres1, int32_t* hres2);
// 0 raw, 1 crt, 2 composite, 3 trinitron; other values mean raw. Returns the
// kind in effect.
uint32_t gpu_set_screen_kind(uint32_t kind);
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r, uint8_t* g, uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int32_t x, uint32_t y);
// Row y of the display, `count` pixels from its left edge, as
// gpu_display_pixel_argb gives them (15-bit rows wrap at VRAM column 1024).
void gpu_display_row_argb(const GpuDisplayInfo* info, uint32_t y, uint32_t* out, uint32_t count);

// 24-bit (full-motion video) scan-out.
void gpu_depth24_present_row(const GpuDisplayInfo* info, uint32_t row, uint32_t* out, uint32_t count);
// How many of n 24-bit pixels from VRAM x on this display mode has uploaded.
uint32_t gpu_depth24_rgb_limit(uint32_t x, uint32_t n);
void gpu_depth24_upload_span_reset(void);
bool gpu_depth24_present_hold_tick(void);
void gpu_depth24_on_savestate_loaded(void);

// GPUSTAT poll-loop escapes fired under PSX_POLLHACK_VBLANK.
extern uint64_t g_pollhack_vblank_count;

// ---- GP0 ------------------------------------------------------------------

void gpu_write_gp0(uint32_t word);
// Guest address of the next GP0 word (attribution only), -1 for none.
void gpu_set_gp0_source(uint32_t addr);
// Words of a command including the command word; -1 polyline, 0 unknown.
int32_t gp0_command_word_count(uint32_t opcode);
void gp0_execute_command(void);
void gp0_commit_cpu_to_vram(void);
void gp0_exec_fill_rect(void);
void gp0_exec_draw_mode(void);
void gp0_exec_draw_area_tl(void);
void gp0_exec_draw_area_br(void);
void gp0_exec_draw_offset(void);

// Command counters.
uint32_t gpu_get_opcode_count(uint32_t opcode);
uint64_t gpu_get_gp0_count(void);
// Null pointers are skipped.
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);

// ---- primitive drawing (gp0_prim.cpp) ---------------------------------------

// Perspective-correct texturing: stores the switch and re-derives whether
// precise geometry runs.
void gpu_texture_correction_set(int32_t on);
int32_t gpu_texture_correction_enabled(void);
// Triangles the backend drew perspective-correct.
int32_t gpu_texture_correction_hits(void);
// Textured triangles prepared, perspective sent, correction off, no source
// address, a vertex without depth. Null pointers are skipped.
void gpu_texture_correction_stats(uint64_t* prepared, uint64_t* sent, uint64_t* off, uint64_t* no_source,
                                  uint64_t* no_depth);

// One Gouraud quad as drawn: positions with the offset, 24-bit colours.
typedef struct GpuShadedQuad {
    int32_t x[4], y[4];
    uint32_t c[4];
} GpuShadedQuad;
enum { GPU_SHADED_QUAD_CAPTURE_MAX = 32 };
// Records the next Gouraud quads (up to 32) until read.
void gpu_arm_shaded_quad_capture(void);
// Disarms; points *out at the buffer and returns how many it holds.
int32_t gpu_get_shaded_quad_capture(const GpuShadedQuad** out);

// ---- GP1 ------------------------------------------------------------------

void gpu_write_gp1(uint32_t word);

// ---- vblank -----------------------------------------------------------------

void gpu_set_vblank_callback(void (*callback)(void));
void gpu_vblank_tick(void);
// Runs a deferred present at a safe interrupt check point (netplay only).
void gpu_vblank_flush_present(void);
void gpu_vblank_clear_deferred_present(void);
// A savestate load may leave a present by a long jump; it then drops the guard.
void gpu_vblank_release_present_flush_guard(void);
void gpu_vblank_arm_deferred_present(void);
bool gpu_vblank_present_pending(void);
// GP0(E3)/GP0(E4) report the new draw area to the split-screen detector.
void split_trace_note_draw_area(void);

// Draw-offset Y statistics: this frame and the last frame with any GP0(E5).
extern int32_t g_doff_min_this, g_doff_max_this, g_doff_cnt_this;
extern int32_t g_doff_min_last, g_doff_max_last, g_doff_cnt_last;

// ---- snapshot section -------------------------------------------------------

uint32_t gpu_snapshot_bytes(void);
void gpu_snapshot_write(uint8_t* out);
// False, with nothing changed, unless `in` holds a whole section whose every
// field GP0 and GP1 writes could have produced.
bool gpu_snapshot_read(const uint8_t* in, uint32_t len);
// Why the last gpu_snapshot_read refused its section, for the caller's
// message; "" after a success.
const char* gpu_snapshot_refusal(void);
uint32_t gpu_cosim_snapshot_bytes(void);
void gpu_cosim_snapshot_write(uint8_t* out);
void gpu_cosim_dump(char* buf, uint32_t size);

#ifdef __cplusplus
}
#endif
