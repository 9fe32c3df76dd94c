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

#ifdef __cplusplus
}
#endif
