// Internal to the OpenGL renderer (render/gl/*.cpp), its tests and its
// benchmark: the renderer's state, the upload queue and pack box, the
// counters, and the steps the three files call in one another. The queue,
// the texture-coordinate limits and the 24-bit transfer test make no GL
// call, so they can be checked without a context.
#pragma once

#include "render/gl/gl_renderer.h"

#include <stdint.h>

namespace gl_render {

// An inclusive VRAM rectangle.
struct Rect {
    int32_t x1, y1, x2, y2;
};

// A 5-bit channel as the scaled targets hold it: step x 8 on the 8-bit
// scale, the form uploads write and the pack pass reads back exactly, so
// fixed-function blending adds, halves and quarters whole steps.
inline float step_unorm(uint32_t step) {
    return float(step << 3) / 255.0f;
}

constexpr int kUploadQueueMax = 16;
constexpr int kBatchVertices = 8190;
constexpr int kCohRing = 65536;
constexpr int kForcedPresents = 8;

// Draw calls and passes by kind since start, for tests and the benchmark.
struct DrawCounts {
    uint64_t flat_batches;   // flat-batch draws
    uint64_t textured_draws; // textured draw calls (one per pass)
    uint64_t lines;
    uint64_t fill_segments;
    uint64_t copies;
    uint64_t upload_passes;
    uint64_t pack_passes;
    uint64_t readbacks;
    uint64_t stencil_rebuilds;
};

// What decides where and how a present put its picture: the window's size,
// the display aspect (or forced 4:3) that places the box in it, and the
// filter. A present that finds the same source unchanged may be skipped
// only while all of this is the same too.
struct PresentView {
    int32_t win_w, win_h;
    int32_t aspect_num, aspect_den, force_4_3;
    int32_t linear;
};

struct State {
    // Life.
    struct SDL_Window* window;
    void* context;
    int32_t raster_ok; // 1 only after a complete start
    int32_t scale_request, scale;
    int32_t swap_interval;

    // Coherence.
    int32_t cpu_auth_dual;
    int32_t gpu_dirty;
    Rect queue[kUploadQueueMax];
    int32_t queue_count;
    Rect pack;
    int32_t pack_valid;
    uint64_t present_dirty[32]; // word r: lines 16r..16r+15, bit c: columns 16c..16c+15
    int32_t depth24;            // display was 24-bit at the last CPU write
    Rect band;
    int32_t band_valid;
    int32_t stencil_stale;

    // Presentation state this renderer resets.
    int32_t last_present_path; // -1 none
    int32_t last_x, last_y, last_w, last_h;
    PresentView last_view;
    int32_t forced_presents;
    int32_t swap_w, swap_h; // the size the last swap was drawn for, or the window's as the context was made current
    int32_t swapped;        // a swap since the context was made current
    int32_t pass_w, pass_h; // the window's size the current window pass is laid out for
    uint64_t probe_dirty_marks, probe_skipped, probe_swaps;
    int32_t aspect_num, aspect_den;
    int32_t fmv_filter;
    int32_t cpu_frame_w, cpu_frame_h; // last CPU frame in the present texture
    int32_t osd_w, osd_h;             // last image in the OSD texture

    // Drawing state.
    int32_t filter;
    int32_t semi_enable, semi_mode;
    int32_t mask_set, mask_check;
    int32_t twin_mask_x, twin_mask_y, twin_off_x, twin_off_y;
    int32_t mod_r, mod_g, mod_b, mod_raw;
    int32_t precise_valid;
    float precise_x[3], precise_y[3];
    int32_t perspective_valid;
    float perspective_q[3];
    int32_t area_x1, area_y1, area_x2, area_y2;
    uint16_t* vram;

    // Counters.
    uint64_t prims, textured_prims;
    uint64_t tex_batch_draws;
    uint64_t batch_reasons[7];
    uint64_t runtime[6]; // passes, rectangles, pixels, ticks: convert, upload, blit
    DrawCounts draws;
};

extern State g_state;

// ---- queue and limits (no GL) ----------------------------------------------

// Queues an inclusive rectangle, merging with a queued one where it can.
void up_add(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Queues a transfer's area, wrapped at the VRAM edges into up to four parts.
void up_add_transfer(int32_t x, int32_t y, int32_t w, int32_t h);
// Unions a clamped rectangle into the pack box.
void pack_add(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Sets the present-dirty cells a rectangle touches (clamped; nothing when empty).
void present_dirty_mark(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void coh_record(uint8_t kind, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
bool runtime_diag_enabled(void);

// Texture-coordinate limits of one axis of a triangle: *lo..*hi and whether
// every vertex's coordinate moves up by one (mirrored axis).
void tri_axis_limits(const int32_t x[3], const int32_t y[3], const int32_t a[3], int32_t* lo, int32_t* hi,
                     int32_t* offset);
// The same for a rectangle axis from start to end.
void rect_axis_limits(int32_t start, int32_t end, int32_t* lo, int32_t* hi);
// A transfer that streams a 24-bit frame into the scan-out band (bw x bh
// words at bx, by) and need not reach the GPU.
bool depth24_is_scanout_transfer(int32_t x, int32_t y, int32_t w, int32_t h, const Rect& band);

// ---- coherence steps (gl_coherence.cpp) --------------------------------------

void ensure_cpu(void);
void flush_cpu_upload(void);
void pack_flush(void);
void mark_prim_dirty(const float* xs, const float* ys, int n);
void depth24_upload_policy(void);
void depth24_mark_scanout_band(void);
// Start state: no pack box, the whole VRAM queued, flags clear, map dirty.
void coherence_reset(void);
// Ends every pass: blending, stencil and scissor off, nothing bound.
void restore_gl_state(void);

// ---- drawing steps (gl_draw.cpp) ---------------------------------------------

void flush_flat_batch(void);
void flush_tex_batch(void);
// Both batches, then the queued uploads.
void flush_all(void);
void draw_reset(void);
// Texture window back to none (drawing state reset).
void draw_reset_window(void);

// ---- GL objects (gl_context.cpp) ---------------------------------------------

// What a point-sampling textured program can leave out when no primitive of
// its batch needs it.
constexpr int kTexClut4 = 1;    // every texture is 4-bit: the CLUT comes from the vertex stage
constexpr int kTexNoWindow = 2; // no texture window
constexpr int kTexAffine = 4;   // no perspective-correct coordinate
constexpr int kTexOpaque = 8;   // one opaque pass without check-mask
constexpr int kTexVariants = 16;

// Uniform locations of one textured program.
struct TexLocations {
    int xscale, xcenter, xoff, xhalf, shift, vram, twin, maskset, filter, semipass, semimode;
};

struct Objects {
    unsigned hires_tex, hires_fbo, depth_stencil_rb;
    unsigned scratch_tex, scratch_fbo;
    unsigned upload_tex;
    unsigned raw_tex, raw_fbo;
    unsigned present_tex, blend_tex[3];
    unsigned prog_present, prog_blend, prog_geometry, prog_textured, prog_blit, prog_pack, prog_stencil;
    // Point-sampling textured programs by the features they leave out
    // (kTex* bits), each 0 until built; a failed one is not tried again.
    unsigned prog_tex_point[kTexVariants];
    uint32_t tex_point_failed;
    unsigned vao_fullscreen, vao_present;
    unsigned vao_geometry, vbo_geometry, vao_textured, vbo_textured, vao_blit, vbo_blit;
    // Uniform locations.
    int geo_xscale, geo_xcenter, geo_xoff, geo_xhalf, geo_shift;
    int tex_xscale, tex_xcenter, tex_xoff, tex_xhalf, tex_shift;
    int tex_vram, tex_twin, tex_maskset, tex_filter, tex_semipass, tex_semimode;
    TexLocations tex_full_locs, tex_point_locs[kTexVariants]; // the tex_* above hold the program in use
    int blit_shift, blit_src, blit_src_div, blit_src_off, blit_maskset, blit_stp_pass;
    int pack_hr, pack_scale;
    int stencil_src;
    int present_tex_u, present_uv_rect, present_sharp, present_tex_size, present_sharp_scale;
    int blend_prev, blend_curr, blend_alpha, blend_mode, blend_uv_rect;
};
extern Objects g_obj;
// Binds the textured program for a batch (the point-sampling one without
// `features`, built when first asked for) and points the tex_* locations
// at it.
void use_textured_program(bool point_only, int features);
extern uint8_t* g_convert; // 1024 x 512 RGBA staging for uploads

// The stencil rule of a pass: test, reference and operation for the given
// set-mask flag under the check-mask in force.
void apply_stencil(int32_t set_mask, int32_t check_mask);
void apply_blend(int32_t semi);

// Backend slots kept in gl_coherence.cpp.
void glb_init(uint16_t* vram);
void glb_vram_write(int32_t x, int32_t y, uint16_t value);
uint16_t glb_vram_read(int32_t x, int32_t y);
void glb_vram_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* words);
void glb_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out);
int32_t glb_render_display(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h);
int32_t glb_render_display_hires(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h);

// ---- wide surfaces (gl_wide.cpp) ----------------------------------------------

constexpr int kWideSlots = 4;

struct WideSlot {
    unsigned fbo, tex, rb;
    int32_t origin; // -1 free
};

struct Wide {
    int32_t width, margin; // native pixels; width 0 = off
    WideSlot slot[kWideSlots];
    unsigned cur_fbo; // current target, 0 none
    int32_t cur_origin;
    int32_t suppress; // the two triangles of a full-width rectangle
    int32_t ablate;
    int32_t fast;
    uint64_t bd_applied, bd_prims; // since the last present attempt
    uint64_t replica_draws;        // replica passes drawn (tests)
};
extern Wide g_wide;

// Start: every slot forgotten (names 0, origins -1), no width, no target.
void wide_reset(void);
// The slot serving `origin`, created when needed; -1 when none can be.
int wide_slot_for(int32_t origin);
int wide_slot_find(int32_t origin);
void wide_free_all(void);
// Uniform locations of the program a replica draws with.
struct XformUniforms {
    int xscale, xcenter, xoff, xhalf;
};
// Draws the replica of what was just drawn into the hi-res target: `draw`
// repeats the draw calls with the same state. min/max x are the vertices'
// extent; `lines` selects the flat rules (flat batch and lines).
void wide_replicate(bool flat_rules, float min_x, float max_x, int32_t gate, const XformUniforms& u,
                    void (*draw)(void));
// The backdrop gate of a line (two vertices) or textured triangle (three).
int32_t wide_gate(bool line, const float* xs, int n);
// Full-width flat rectangles: true when drawn here (both parts).
bool wide_full_rect(int32_t x, int32_t y, int32_t w, int32_t h, float r, float g, float b, float a, int32_t semi);
// Copies the hi-res target's canonical columns into a surface (wide-fast).
void wide_refresh_canonical(int slot);
// The surface-wide rectangle of a full-width flat rectangle.
void wide_surface_rect(int32_t y, int32_t h, const float rgba[4], int32_t set_mask);
void glb_wide_configure(int32_t width, int32_t margin);
void glb_wide_set_target(int32_t origin);
void glb_wide_disable_target(void);
void glb_wide_clear(int32_t origin, int32_t y, int32_t h, uint16_t colour);
void glb_wide_clear_margins(int32_t origin, int32_t y, int32_t h, uint16_t colour, int32_t sides);
int32_t glb_render_wide_display(uint32_t* argb, int32_t stride, int32_t origin, int32_t y, int32_t h);
int32_t glb_wide_dump_full(uint32_t* argb, int32_t capacity, int32_t* out_w, int32_t* out_h, int32_t origin);

// ---- presentation (gl_present.cpp) ----------------------------------------------

// The letterbox box of a W x H window at num:den (4:3 when forced):
// out = x, y, w, h.
void present_box(int32_t win_w, int32_t win_h, int32_t num, int32_t den, int32_t force_4_3, int32_t out[4]);
// Whether the present-dirty map has a set cell inside the clamped rectangle.
bool present_dirty_test(int32_t x, int32_t y, int32_t w, int32_t h);
void present_dirty_clear(int32_t x, int32_t y, int32_t w, int32_t h);
// Blending history and the hold image dropped (invalidate, 24-bit exit).
void present_forget_history(void);
// Shut-down: the OSD, bezel and hold textures and the CPU frame size forgotten.
void present_shutdown(void);
// Publishes the backdrop counters of the frame (every present attempt).
void perf_present_enter(void);

// ---- GPU image reads (tests, benchmark) --------------------------------------

// The hi-res colour (RGBA8, GL rows = VRAM rows), 1024S x 512S x 4 bytes.
void read_hires(uint8_t* out);
// Stencil of the hi-res target, 1024S x 512S bytes.
void read_hires_stencil(uint8_t* out);
// The raw mirror, 1024 x 512 words.
void read_raw_mirror(uint16_t* out);

} // namespace gl_render
