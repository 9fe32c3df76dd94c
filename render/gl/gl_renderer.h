// The OpenGL renderer: the scaled VRAM image drawn on the GPU with OpenGL
// 3.3 core, kept coherent with the GPU core's CPU copy of VRAM, behind the
// renderer switch (gl_backend_get in render/backends.h). Emulation thread
// only; the context is current on it from start to shut-down.
#pragma once

#include <stdint.h>

struct SDL_Window;

#ifdef __cplusplus
extern "C" {
#endif

// ---- life -------------------------------------------------------------------

// Creates the context on `window` and builds the pipeline at the requested
// scale (gr_set_scale before the start); 1 on success, 0 on failure (the
// backend then draws with the software rasteriser).
int gl_renderer_init_context(struct SDL_Window* window);
// Stored, and applied when a context exists; a refused negative (adaptive)
// interval becomes 1.
void gl_renderer_set_swap_interval(int interval);
int gl_renderer_swap_interval(void);
// Fast native-wide drawing (on at start); 0 keeps the exact, slower path.
void gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast(void);
// Whether frame interpolation times the presents itself (no host pacing).
int gl_renderer_interpolation_owns_cadence(void);
// Reads VRAM back into the CPU copy, then drops the context. Harmless
// without one and when repeated.
void gl_renderer_shutdown(void);
// Links a program from two GLSL stages; with `dual_source` the fragment
// outputs `frag` and `blend_factor` become the two sources of colour 0.
// 0 on failure, with the info log on standard output.
unsigned build_program_ex(const char* vertex_source, const char* fragment_source, int dual_source);

// ---- coherence with the CPU copy of VRAM --------------------------------------

// Makes `vram` current (read-back when the GPU drew since the last one).
void gl_renderer_sync_cpu(void);
// Draws pending batches, then pushes queued CPU writes to the GPU images.
void gl_renderer_flush_cpu_uploads(void);
// After a state load wrote `vram`: the GPU images become that copy.
void gl_renderer_restage_vram_after_savestate(void);
// Dual raster: the software rasteriser also draws and stays authoritative.
void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual(void);
// Upload passes, rectangles, pixels, and ticks converting, uploading and
// blitting; all 0 unless PSX_RUNTIME_PERF_DIAG is set.
void gl_renderer_runtime_diag(uint64_t out[6]);
// The next presents may not be skipped; every VRAM cell counts as changed.
void gl_renderer_invalidate_present(void);

// ---- presentation ---------------------------------------------------------------

// The VRAM rectangle from the hi-res target, letterboxed; skipped (no draw,
// no swap) when nothing visible changed since the same present.
void gl_renderer_present_vram(int x, int y, int w, int h, int linear, int force_4_3);
// The window lost what it showed (uncovered, moved back on screen): the next
// present draws even an unchanged picture.
void gl_renderer_present_again(void);
// 1 when the window's size is not the one the last swap was drawn for: what
// it shows fills only part of it, and the next present (a blank one too)
// must draw again.
int gl_renderer_window_resized(void);
// A native-wide frame: 1 when presented or skipped, 0 when no wide surface
// serves `origin` (the caller then presents a CPU frame).
int gl_renderer_present_wide_fbo(int origin, int y, int h, int linear);
// A CPU frame of 0xAARRGGBB words; `filter` applies the FMV filter setting;
// a crop width 0 < c < w shows only the first c columns.
void gl_renderer_present(const uint32_t* argb, int w, int h, int filter, int force_4_3, int crop_w);
void gl_renderer_present_blank(void);
// Both > 0, else 4:3.
void gl_renderer_set_display_aspect(int num, int den);
void gl_renderer_display_aspect(int* num, int* den);
// 0 nearest, 1 bilinear, 2 sharp bilinear, 3 bicubic; others ignored.
void gl_renderer_set_fmv_filter(int filter);
// RGBA bytes drawn behind a letterboxed picture. 1 when set or cleared (no
// pixels), 0 without a started pipeline.
int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h);
int gl_renderer_has_bezel(void);

// ---- temporal blending and hold-last -------------------------------------------------

void gl_renderer_set_interpolation(int enabled, int blend_mode, double host_hz, double target_hz, double source_hz);
void gl_renderer_set_interpolation_suspended(int on);
void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* history, double* host_hz, double* target_hz,
                                    uint64_t* swaps);
// Presents the last presented frame again; 0 without a context or window.
int gl_renderer_present_hold_last(void);

// ---- native-wide debugging ------------------------------------------------------------

// 1 no replicas or wide clears, 2 replicas set up but not drawn, 3 replicas
// drawn into the hi-res target; others 0.
void gl_renderer_set_ws_ablate(int mode);
int gl_renderer_get_ws_ablate(void);

// Backdrop counters published at every present attempt.
extern uint64_t g_bdg_applied, g_bdg_prims;
extern int32_t g_bdg_clearx, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;

// ---- diagnostics --------------------------------------------------------------

typedef struct GlCoherenceEvent {
    uint32_t frame; // low 32 bits of the host frame counter
    uint8_t kind;   // GL_COH_*
    int16_t x1, y1, x2, y2;
} GlCoherenceEvent;

enum {
    GL_COH_FLUSH = 1,
    GL_COH_FILL = 2,
    GL_COH_COPY_SRC = 3,
    GL_COH_COPY = 4,
    GL_COH_DRAW = 5,
    GL_COH_PACK = 6,
    GL_COH_ENSURE = 7,
    GL_COH_PRESENT = 8,
    GL_COH_UPLOAD = 9,
    GL_COH_PEEK = 10,
    GL_COH_DIFF = 11,
};

uint64_t gl_renderer_coh_total(void);
// 1 and the record while `seq` is among the last 65,536 recorded, else 0.
int gl_renderer_coh_get(uint64_t seq, GlCoherenceEvent* out);
// Textured batch draws, then the new-batch reasons: 0 semi-transparent
// primitive, 1 semi state, 2 set-mask, 3 filter, 4 backdrop gate, 5 window,
// 6 batch full.
void gl_renderer_batch_diag(uint64_t out[8]);
// Primitives drawn since start; *textured_fraction (when given) textured/all.
uint64_t gl_renderer_perf_prim_split(double* textured_fraction);
// Any pointer may be null. uploads: count, x1, y1, x2, y2 (bounding box);
// pack: valid, x1, y1, x2, y2.
void gl_renderer_diag(int* gpu_dirty, int uploads[5], int pack[5]);

typedef struct GlPresentRecord {
    uint32_t frame;
    uint32_t ms;         // SDL_GetTicks, low 32 bits
    uint8_t path;        // 0 vram, 1 wide, 2 cpu, 3 blank, 4 interp
    uint8_t probe[3];    // window centre RGB (probe on)
    uint16_t error;      // GL error at recording (probe on)
    int16_t source[4];   // x, y, w, h
    int16_t viewport[4]; // window pixels, lower-left origin
    uint8_t hires[3];    // hi-res centre RGB
    uint8_t hires_probed;
} GlPresentRecord;

uint64_t gl_renderer_pres_total(void);
// 1 and the record while `seq` is among the last 4,096 presents, else 0.
int gl_renderer_pres_get(uint64_t seq, GlPresentRecord* out);
void gl_renderer_present_probe_reset(void);
// Copies and zeroes each counter asked for; `forced` is reported only.
void gl_renderer_present_probe_take(uint64_t* skipped, uint64_t* swaps, uint64_t* dirty_marks, int* forced);
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);
// No frame timing is gathered: 0, and 18 zeros.
int gl_renderer_perf_aggregate(int mode, double out[18]);
// The GPU's words of a rectangle inside VRAM (packed first); 0 when refused.
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out);
// Compares the GPU's VRAM with `vram`: 0 when it cannot, else 1 + samples.
// bbox: min x, min y, max x, max y (1024, 512, -1, -1 when equal); up to 8
// samples as x, y pairs and GPU, CPU value pairs.
int gl_renderer_vram_diff(uint32_t* count, int32_t bbox[4], int32_t sample_xy[16], uint16_t sample_values[16]);

#ifdef __cplusplus
}
#endif
