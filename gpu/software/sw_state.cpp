// Software rasteriser state: the drawing state the renderer switch hands
// over, the internal scale with its hi-res surface, and the draw targets of
// the passes. The rasterisers themselves live in triangle.cpp,
// rect_line.cpp, texel.cpp and transfer.cpp.
#include "gpu/software/sw_internal.h"
#include "gpu/software/sw_renderer.h"

#include <stdlib.h>

// Holds the software rasteriser's module state with its defaults, and the setters that turn
// hand-over values into the forms the inline write rules read: 5-bit modulation factors, the four
// 5-bit texture-window fields, and a draw area clamped to VRAM. sw_renderer_set_scale owns the
// hi-res surface and drops the wide surfaces each time it runs. sw_hires_target derives the hi-res
// clip from the VRAM draw area, so it follows any later sw_set_draw_area.
uint16_t* g_vram = nullptr;
int32_t g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 1023, g_clip_y2 = 511;
int32_t g_semi_trans_enabled = 0, g_semi_trans_mode = 0;
int32_t g_mask_set_bit = 0, g_mask_check_bit = 0;
uint8_t g_tw_mask_x = 0, g_tw_mask_y = 0, g_tw_off_x = 0, g_tw_off_y = 0;
uint8_t g_mod_r = 16, g_mod_g = 16, g_mod_b = 16;
int32_t g_raw_texture = 0;
int32_t g_texture_filter = 0;
int32_t g_scale = 1;
uint16_t* g_hr = nullptr;
int32_t g_hr_w = 1024, g_hr_h = 512;
int32_t g_precise_valid = 0, g_precise_x16[3], g_precise_y16[3];
int32_t g_perspective_valid = 0;
float g_perspective_q[3];
int32_t g_uv_lim[4] = {0, 0, 255, 255};
int32_t g_reference_paths = 0;

namespace {
int32_t g_perspective_triangles = 0;

bool cpu_has_avx2() {
#if defined(__x86_64__)
    // __builtin_cpu_init runs first because g_avx2_spans calls this during static initialisation,
    // which may come before the feature data is set up; the static keeps the answer for later
    // calls.
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has;
#else
    return false;
#endif
}

inline int32_t clamp(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}
} // namespace

// The VRAM pass is always 1024 x 512 at scale 1, clipped by the draw area exactly as stored.
RasterTarget sw_vram_target(void) {
    return RasterTarget{g_vram, 1024, 512, 1, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2};
}

bool sw_hires_target(RasterTarget* out) {
    if (!g_hr)
        return false;
    int32_t s = g_scale;
    *out = RasterTarget{
        g_hr, g_hr_w, g_hr_h, s, s * g_clip_x1, s * g_clip_y1, s * g_clip_x2 + s - 1, s * g_clip_y2 + s - 1};
    return true;
}

void sw_set_reference_paths(int32_t on) {
    g_reference_paths = on != 0;
}

int32_t g_avx2_spans = cpu_has_avx2();

int32_t sw_set_avx2_spans(int32_t on) {
    // Asking for on still leaves the eight-lane kernels off on a processor without AVX2.
    g_avx2_spans = on && cpu_has_avx2();
    return g_avx2_spans;
}

int32_t sw_scaled_round(int32_t scale, int32_t v16) {
    int64_t p = int64_t(scale) * v16;
    // Negative products round their magnitude, so halves go away from zero: scale 1 with v16 =
    // -0x8000 (-0.5) gives (0x8000 + 0x8000) >> 16 = 1, returned as -1.
    return p >= 0 ? int32_t((p + 0x8000) >> 16) : -int32_t((0x8000 - p) >> 16);
}

extern "C" {

void sw_renderer_init(uint16_t* vram) {
    g_vram = vram;
    g_clip_x1 = g_clip_y1 = 0;
    g_clip_x2 = 1023;
    g_clip_y2 = 511;
    g_semi_trans_enabled = g_semi_trans_mode = 0;
    g_mask_set_bit = g_mask_check_bit = 0;
    g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
    g_mod_r = g_mod_g = g_mod_b = 16;
    g_raw_texture = 0;
    g_texture_filter = 0;
}

// The new surface starts black rather than copied from VRAM: a whole-VRAM
// transfer in (what a state restore sends) rebuilds it.
void sw_renderer_set_scale(int32_t scale) {
    int32_t s = clamp(scale, 1, 4);
    // The old surface is freed before the new one is allocated, so the two never exist at once.
    free(g_hr);
    g_hr = nullptr;
    // Wide surfaces are sized by the scale: the next target selection
    // allocates them afresh.
    sw_wide_drop_surfaces();
    g_scale = s;
    if (s >= 2) {
        // At scale 4 this is 4096 x 2048 pixels of 16 bits; calloc supplies the black start.
        g_hr = static_cast<uint16_t*>(calloc(size_t(s) * 1024 * size_t(s) * 512, sizeof(uint16_t)));
        if (g_hr) {
            g_hr_w = s * 1024;
            g_hr_h = s * 512;
            return;
        }
        // After a failed allocation g_hr is null, and the size below goes back to VRAM's, matching
        // scale 1.
        g_scale = 1;
    }
    g_hr_w = 1024;
    g_hr_h = 512;
}

int32_t sw_renderer_scale(void) {
    return g_scale;
}

void sw_set_texture_filter(int32_t on) {
    g_texture_filter = on != 0;
}

int32_t sw_texture_filter(void) {
    return g_texture_filter;
}

void sw_set_semi_transparency(int32_t enable, int32_t mode) {
    g_semi_trans_enabled = enable;
    // Only two bits are kept, so any mode lands in 0..3, and sw_blend's default case takes 3.
    g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int32_t set, int32_t check) {
    g_mask_set_bit = set;
    g_mask_check_bit = check;
}

// Worked: 0x8421 gives a mask of 1 on both axes and an offset of 1 on both axes.
void sw_set_texture_window(int32_t value) {
    g_tw_mask_x = uint8_t(value & 0x1F);
    g_tw_mask_y = uint8_t((value >> 5) & 0x1F);
    g_tw_off_x = uint8_t((value >> 10) & 0x1F);
    g_tw_off_y = uint8_t((value >> 15) & 0x1F);
}

void sw_set_color_modulation(uint8_t r, uint8_t g, uint8_t b, int32_t raw) {
    // 8-bit channels become 5-bit factors: 128 gives 16, the neutral value, after the >> 4 in
    // modulation; 255 gives 31.
    g_mod_r = r >> 3;
    g_mod_g = g >> 3;
    g_mod_b = b >> 3;
    g_raw_texture = raw;
}

void sw_set_precise_triangle(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    g_precise_valid = valid != 0;
    g_precise_x16[0] = x0;
    g_precise_y16[0] = y0;
    g_precise_x16[1] = x1;
    g_precise_y16[1] = y1;
    g_precise_x16[2] = x2;
    g_precise_y16[2] = y2;
}

// A weight that is not positive (or NaN, which fails every comparison) is
// stored but leaves the triangle affine.
void sw_set_perspective_triangle(int32_t valid, float q0, float q1, float q2) {
    // The counter advances only on a valid hand-over.
    g_perspective_valid = valid != 0 && q0 > 0 && q1 > 0 && q2 > 0;
    g_perspective_q[0] = q0;
    g_perspective_q[1] = q1;
    g_perspective_q[2] = q2;
    if (g_perspective_valid)
        g_perspective_triangles++;
}

int32_t sw_perspective_triangle_count(void) {
    return g_perspective_triangles;
}

void sw_set_draw_area(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // Each corner is clamped on its own; when x1 > x2, sw_inside passes no pixel.
    g_clip_x1 = clamp(x1, 0, 1023);
    g_clip_y1 = clamp(y1, 0, 511);
    g_clip_x2 = clamp(x2, 0, 1023);
    g_clip_y2 = clamp(y2, 0, 511);
}

void sw_get_draw_area(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) {
    *x1 = g_clip_x1;
    *y1 = g_clip_y1;
    *x2 = g_clip_x2;
    *y2 = g_clip_y2;
}

// Nothing is stored, because vertices arrive with the offset already added.
void sw_set_draw_offset(int32_t, int32_t) {}

const uint16_t* sw_hires_surface(int32_t* width, int32_t* height) {
    if (width)
        *width = g_hr_w;
    if (height)
        *height = g_hr_h;
    return g_hr;
}

} // extern "C"
