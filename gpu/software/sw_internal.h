// Internal to the software rasteriser (gpu/software/*.cpp): the module
// state that every rasteriser file reads, the draw-target record, and the
// two pixel write rules, inlined because every covered pixel goes through
// one of them. Other modules use gpu/software/sw_renderer.h.
#pragma once

#include "gpu/vram_dirty.h"

#include <stdint.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---- module state (owned by sw_state.cpp) -----------------------------------

extern uint16_t* g_vram;
extern int32_t g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2; // draw area, inclusive
extern int32_t g_semi_trans_enabled, g_semi_trans_mode;
extern int32_t g_mask_set_bit, g_mask_check_bit;
extern uint8_t g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;
extern uint8_t g_mod_r, g_mod_g, g_mod_b; // 5-bit scale, 16 neutral
extern int32_t g_raw_texture;
extern int32_t g_texture_filter;
extern int32_t g_scale;
extern uint16_t* g_hr; // hi-res surface, null at scale 1
extern int32_t g_hr_w, g_hr_h;
extern int32_t g_precise_valid, g_precise_x16[3], g_precise_y16[3];
extern int32_t g_perspective_valid;
extern float g_perspective_q[3];
extern int32_t g_uv_lim[4]; // u min, v min, u max, v max
extern int32_t g_reference_paths;
// The processor has AVX2 and the test hook leaves the eight-lane kernels on.
extern int32_t g_avx2_spans;
// Wide surfaces (wide.cpp): the buffers and their framebuffer keys (-1 none),
// the current target and its key, the wide width and the left margin.
extern uint16_t* g_wide_surf[4];
extern int32_t g_wide_base[4];
extern uint16_t* g_wide_cur;
extern int32_t g_wide_w, g_wide_off, g_wide_cur_base;

// Test hook: on, every primitive is drawn pixel by pixel through the general
// fetch and write rules, the reference the specialised loops must match.
void sw_set_reference_paths(int32_t on);
// Test hook: off forces the four-lane SSE2 loops; on takes effect only where
// the processor has AVX2. Returns whether the AVX2 kernels now run.
int32_t sw_set_avx2_spans(int32_t on);

// A surface to draw into, built on the stack for each pass.
struct RasterTarget {
    uint16_t* pixels;
    int32_t width, height;
    int32_t scale; // target pixels per VRAM pixel
    int32_t clip_x1, clip_y1, clip_x2, clip_y2;
};

// The VRAM pass target and, when a hi-res surface exists, the hi-res one.
RasterTarget sw_vram_target(void);
// False at scale 1.
bool sw_hires_target(RasterTarget* out);
// Nearest integer to scale * v / 65536, halves away from zero.
int32_t sw_scaled_round(int32_t scale, int32_t v16);

// ---- the wide pass (wide.cpp) ------------------------------------------------

// The current wide surface as a target, without the horizontal draw-area
// clip; false when there is none.
bool sw_wide_target(RasterTarget* out);
// Frees every wide surface and forgets the keys and the target; the width
// and the margin stay (a scale change).
void sw_wide_drop_surfaces(void);

// The backdrop stretch of the current primitive's wide pass.
struct WideStretch {
    float factor, centre;
};
// True, with the stretch, when the current primitive is a backdrop and the
// stretch is on; consults the widescreen classification, so ask once per
// primitive.
bool sw_wide_stretch(WideStretch* out);
// A stretched x, halves away from zero.
inline int32_t sw_wide_stretch_x(const WideStretch& st, int32_t x) {
    const float t = (float(x) - st.centre) * st.factor + st.centre;
    return int32_t(t + (t < 0 ? -0.5f : 0.5f));
}
// The s x s block of a line point on the current wide surface.
void wide_put_block_opaque(int32_t x, int32_t y, uint16_t colour);

// ---- pixel write rules ------------------------------------------------------

inline uint16_t sw_blend(uint16_t back, uint16_t front, int32_t mode) {
    int32_t out = 0;
    for (int shift = 0; shift < 15; shift += 5) {
        int32_t b = (back >> shift) & 31, f = (front >> shift) & 31, c;
        switch (mode) {
        case 0:
            c = (b + f) >> 1;
            break;
        case 1:
            c = b + f > 31 ? 31 : b + f;
            break;
        case 2:
            c = b - f < 0 ? 0 : b - f;
            break;
        default:
            c = b + (f >> 2) > 31 ? 31 : b + (f >> 2);
            break;
        }
        out |= c << shift;
    }
    return uint16_t(out);
}

inline bool sw_inside(const RasterTarget& t, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < t.width && y < t.height && x >= t.clip_x1 && x <= t.clip_x2 && y >= t.clip_y1 &&
           y <= t.clip_y2;
}

inline void sw_mark_row(const RasterTarget& t, int32_t y) {
    if (t.pixels == g_vram && g_psx_vram_dirty_tracking)
        gpu_vram_dirty_mark_row_impl(uint32_t(y));
}

// Untextured write, without the bounds test (callers clip their spans).
inline void sw_store(uint16_t* p, uint16_t colour) {
    uint16_t back = *p;
    if (g_mask_check_bit && (back & 0x8000))
        return;
    if (g_semi_trans_enabled)
        colour = sw_blend(back, colour, g_semi_trans_mode);
    *p = g_mask_set_bit ? uint16_t(colour | 0x8000) : colour;
}

// The whole untextured write rule for one pixel.
inline void sw_put_pixel(const RasterTarget& t, int32_t x, int32_t y, uint16_t colour) {
    if (!sw_inside(t, x, y))
        return;
    sw_store(t.pixels + int64_t(y) * t.width + x, colour);
    sw_mark_row(t, y);
}

// ---- texels (texel.cpp) -----------------------------------------------------

// The state a textured span reads for every pixel, copied into locals once
// per span: stores through a pixel pointer would otherwise make the
// compiler reload these byte-sized globals after every pixel.
struct SwPixelState {
    int32_t mask_x, mask_y, off_x, off_y; // texture window
    int32_t check, set, semi, mode;       // mask bits and blending
};

inline SwPixelState sw_pixel_state(void) {
    return SwPixelState{g_tw_mask_x,      g_tw_mask_y,    g_tw_off_x,           g_tw_off_y,
                        g_mask_check_bit, g_mask_set_bit, g_semi_trans_enabled, g_semi_trans_mode};
}

inline uint16_t sw_texel_fetch_in(const SwPixelState& ps, int32_t u, int32_t v, int32_t texpage, int32_t clut_x,
                                  int32_t clut_y) {
    if (ps.mask_x | ps.mask_y) {
        u = (u & ~(ps.mask_x * 8)) | ((ps.off_x & ps.mask_x) * 8);
        v = (v & ~(ps.mask_y * 8)) | ((ps.off_y & ps.mask_y) * 8);
    }
    const uint16_t* row = g_vram + (((texpage & 0x10) * 16 + v) & 0x1FF) * 1024;
    int32_t base = (texpage & 0xF) * 64;
    int32_t index;
    switch ((texpage >> 7) & 3) {
    case 0:
        index = (row[(base + u / 4) & 0x3FF] >> ((u & 3) * 4)) & 0xF;
        break;
    case 1:
        index = (row[(base + u / 2) & 0x3FF] >> ((u & 1) * 8)) & 0xFF;
        break;
    default:
        return row[(base + u) & 0x3FF];
    }
    return g_vram[(clut_y & 0x1FF) * 1024 + ((clut_x + index) & 0x3FF)];
}

inline uint16_t sw_texel_fetch(int32_t u, int32_t v, int32_t texpage, int32_t clut_x, int32_t clut_y) {
    return sw_texel_fetch_in(sw_pixel_state(), u, v, texpage, clut_x, clut_y);
}

// Textured write without the bounds test; 0x0000 is transparent.
inline bool sw_store_textured_in(const SwPixelState& ps, uint16_t* p, uint16_t texel, int32_t mod_r, int32_t mod_g,
                                 int32_t mod_b, int32_t raw) {
    if (texel == 0)
        return false;
    uint16_t back = *p;
    if (ps.check && (back & 0x8000))
        return false;
    uint16_t colour;
    if (raw) {
        colour = texel & 0x7FFF;
    } else {
        int32_t r = ((texel & 31) * mod_r) >> 4, g = (((texel >> 5) & 31) * mod_g) >> 4;
        int32_t b = (((texel >> 10) & 31) * mod_b) >> 4;
        colour = uint16_t((r > 31 ? 31 : r) | (g > 31 ? 31 : g) << 5 | (b > 31 ? 31 : b) << 10);
    }
    if ((texel & 0x8000) && ps.semi)
        colour = sw_blend(back, colour, ps.mode);
    *p = ps.set ? uint16_t(colour | 0x8000) : colour;
    return true;
}

inline bool sw_store_textured(uint16_t* p, uint16_t texel, int32_t mod_r, int32_t mod_g, int32_t mod_b, int32_t raw) {
    return sw_store_textured_in(sw_pixel_state(), p, texel, mod_r, mod_g, mod_b, raw);
}

inline void sw_put_textured(const RasterTarget& t, int32_t x, int32_t y, uint16_t texel, int32_t mod_r, int32_t mod_g,
                            int32_t mod_b, int32_t raw) {
    if (!sw_inside(t, x, y))
        return;
    if (sw_store_textured(t.pixels + int64_t(y) * t.width + x, texel, mod_r, mod_g, mod_b, raw))
        sw_mark_row(t, y);
}

// ---- texturing specialised per primitive ----------------------------------
//
// The span loops of the unfiltered paths decide the colour depth and the
// modulation once per primitive (template arguments) instead of per texel;
// the results are those of sw_texel_fetch_in and sw_store_textured_in.

// Texture page, CLUT row and window of one primitive, resolved once.
struct SwTexture {
    const uint16_t* clut_row;
    int32_t clut_x;
    int32_t page_y, base_x;           // first row and column of the page
    int32_t and_u, or_u, and_v, or_v; // the window; identity without one
    // The CLUT's first entry when none of the page depth's entries wraps
    // past column 1023, so that an index needs no wrap of its own; else null.
    const uint16_t* clut;
};

inline SwTexture sw_texture(const SwPixelState& ps, int32_t texpage, int32_t clut_x, int32_t clut_y) {
    const uint16_t* clut_row = g_vram + (clut_y & 0x1FF) * 1024;
    const int32_t entries = ((texpage >> 7) & 3) == 0 ? 16 : 256;
    // Without a mask the window expressions leave u and v as they are, so
    // they need no test of their own.
    return SwTexture{clut_row,
                     clut_x,
                     (texpage & 0x10) * 16,
                     (texpage & 0xF) * 64,
                     ~(ps.mask_x * 8),
                     (ps.off_x & ps.mask_x) * 8,
                     ~(ps.mask_y * 8),
                     (ps.off_y & ps.mask_y) * 8,
                     (clut_x & 0x3FF) + entries <= 1024 ? clut_row + (clut_x & 0x3FF) : nullptr};
}

// Depth 0 4-bit CLUT, 1 8-bit CLUT, 2 direct (page depths 2 and 3).
inline int32_t sw_texture_depth(int32_t texpage) {
    const int32_t depth = (texpage >> 7) & 3;
    return depth > 2 ? 2 : depth;
}

// u and v in 0..255.
template <int Depth> inline uint16_t sw_texel(const SwTexture& tex, int32_t u, int32_t v) {
    u = (u & tex.and_u) | tex.or_u;
    v = (v & tex.and_v) | tex.or_v;
    const uint16_t* row = g_vram + ((tex.page_y + v) & 0x1FF) * 1024;
    if (Depth == 2)
        return row[(tex.base_x + u) & 0x3FF];
    int32_t index;
    if (Depth == 0)
        index = (row[(tex.base_x + (u >> 2)) & 0x3FF] >> ((u & 3) * 4)) & 0xF;
    else
        index = (row[(tex.base_x + (u >> 1)) & 0x3FF] >> ((u & 1) * 8)) & 0xFF;
    return tex.clut_row[(tex.clut_x + index) & 0x3FF];
}

inline int32_t sw_modulate(int32_t channel, int32_t factor) {
    const int32_t c = (channel * factor) >> 4;
    return c > 31 ? 31 : c;
}

// The textured write rule with the raw flag fixed. Modulation by 16, 16, 16
// reproduces every texel, so callers take the unmodulated form for it too.
// Plain: no mask bits and no blending, so the old pixel is never read.
template <bool Modulate, bool Plain = false>
inline bool sw_store_texel(const SwPixelState& ps, uint16_t* p, uint16_t texel, int32_t mod_r, int32_t mod_g,
                           int32_t mod_b) {
    if (texel == 0)
        return false;
    uint16_t colour = texel & 0x7FFF;
    if (Modulate)
        colour = uint16_t(sw_modulate(texel & 31, mod_r) | sw_modulate((texel >> 5) & 31, mod_g) << 5 |
                          sw_modulate((texel >> 10) & 31, mod_b) << 10);
    if (Plain) {
        *p = colour;
        return true;
    }
    const uint16_t back = *p;
    if (ps.check && (back & 0x8000))
        return false;
    if ((texel & 0x8000) && ps.semi)
        colour = sw_blend(back, colour, ps.mode);
    *p = ps.set ? uint16_t(colour | 0x8000) : colour;
    return true;
}

inline bool sw_pixel_state_is_plain(const SwPixelState& ps) {
    return !ps.check && !ps.set && !ps.semi;
}

// The global modulation is the identity (or switched off).
inline bool sw_modulation_is_identity(int32_t raw) {
    return raw || (g_mod_r == 16 && g_mod_g == 16 && g_mod_b == 16);
}

// ---- four texels at a time ------------------------------------------------

// Whether [a, a + la) and [b, b + lb) meet on the 1024-column ring.
inline bool sw_columns_meet(int32_t a, int32_t la, int32_t b, int32_t lb) {
    return ((b - a) & 0x3FF) < la || ((a - b) & 0x3FF) < lb;
}

// Whether VRAM columns [x0, x1) meet the texture page's or the CLUT's in
// any row: when not, no span within them reads what it writes.
template <int Depth> inline bool sw_columns_meet_texture(int32_t x0, int32_t x1, const SwTexture& tex) {
    const int32_t page_width = Depth == 0 ? 64 : Depth == 1 ? 128 : 256;
    return sw_columns_meet(x0, x1 - x0, tex.base_x, page_width) ||
           (Depth != 2 && sw_columns_meet(x0, x1 - x0, tex.clut_x & 0x3FF, Depth == 0 ? 16 : 256));
}

// A VRAM span that may read a texel or CLUT entry it has itself just written
// must fetch and store pixel by pixel, in order.
template <int Depth>
inline bool sw_span_reads_itself(const RasterTarget& t, int32_t y, int32_t x0, int32_t x1, const SwTexture& tex) {
    if (t.pixels != g_vram)
        return false;
    const int32_t page_width = Depth == 0 ? 64 : Depth == 1 ? 128 : 256;
    if (((y - tex.page_y) & 0x1FF) < 256 && sw_columns_meet(x0, x1 - x0, tex.base_x, page_width))
        return true;
    return Depth != 2 && tex.clut_row == g_vram + y * 1024 &&
           sw_columns_meet(x0, x1 - x0, tex.clut_x & 0x3FF, Depth == 0 ? 16 : 256);
}

struct SwLanes {
    int32_t k[4];
};

#if defined(__SSE2__)
inline SwLanes sw_lanes(__m128i v) {
    SwLanes out;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.k), v);
    return out;
}

// The window and page of one primitive as vector constants.
struct SwTextureLanes {
    __m128i and_u, or_u, and_v, or_v, page_y, base_x;
};

inline SwTextureLanes sw_texture_lanes(const SwTexture& tex) {
    return SwTextureLanes{_mm_set1_epi32(tex.and_u), _mm_set1_epi32(tex.or_u),   _mm_set1_epi32(tex.and_v),
                          _mm_set1_epi32(tex.or_v),  _mm_set1_epi32(tex.page_y), _mm_set1_epi32(tex.base_x)};
}

// sw_texel for four lanes, packed into the 16-bit lanes of the low half:
// the addresses are worked out side by side, only the loads stay scalar.
template <int Depth> inline __m128i sw_texels4(const SwTexture& tex, const SwTextureLanes& tl, __m128i u, __m128i v) {
    const __m128i byte = _mm_set1_epi32(0xFF);
    u = _mm_or_si128(_mm_and_si128(_mm_and_si128(u, byte), tl.and_u), tl.or_u);
    v = _mm_or_si128(_mm_and_si128(_mm_and_si128(v, byte), tl.and_v), tl.or_v);
    const __m128i row = _mm_slli_epi32(_mm_and_si128(_mm_add_epi32(v, tl.page_y), _mm_set1_epi32(0x1FF)), 10);
    const __m128i column = Depth == 0 ? _mm_srli_epi32(u, 2) : Depth == 1 ? _mm_srli_epi32(u, 1) : u;
    SwLanes address =
        sw_lanes(_mm_add_epi32(row, _mm_and_si128(_mm_add_epi32(column, tl.base_x), _mm_set1_epi32(0x3FF))));
    uint64_t packed = 0;
    if (Depth == 2) {
        for (int k = 0; k < 4; k++)
            packed |= uint64_t(g_vram[address.k[k]]) << (16 * k);
    } else {
        const SwLanes shift = sw_lanes(Depth == 0 ? _mm_slli_epi32(_mm_and_si128(u, _mm_set1_epi32(3)), 2)
                                                  : _mm_slli_epi32(_mm_and_si128(u, _mm_set1_epi32(1)), 3));
        const int32_t mask = Depth == 0 ? 0xF : 0xFF;
        if (tex.clut) {
            for (int k = 0; k < 4; k++)
                packed |= uint64_t(tex.clut[(g_vram[address.k[k]] >> shift.k[k]) & mask]) << (16 * k);
        } else {
            for (int k = 0; k < 4; k++) {
                const int32_t index = (g_vram[address.k[k]] >> shift.k[k]) & mask;
                packed |= uint64_t(tex.clut_row[(tex.clut_x + index) & 0x3FF]) << (16 * k);
            }
        }
    }
    return _mm_set_epi64x(0, int64_t(packed));
}

// The first n (1..4) of four texels stored with no mask bits and no
// blending: the textured write rule per 16-bit lane, transparent texels
// keeping the old pixel. The modulation factors are 16-bit lanes. True when
// a texel was stored.
template <bool Modulate>
inline bool sw_store_texels4(uint16_t* p, int32_t n, __m128i t, __m128i mr, __m128i mg, __m128i mb) {
    const __m128i channel_max = _mm_set1_epi16(31);
    __m128i colour = _mm_and_si128(t, _mm_set1_epi16(0x7FFF));
    if (Modulate) {
        const __m128i r =
            _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(t, channel_max), mr), 4), channel_max);
        const __m128i g = _mm_min_epi16(
            _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 5), channel_max), mg), 4), channel_max);
        const __m128i b = _mm_min_epi16(
            _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 10), channel_max), mb), 4), channel_max);
        colour = _mm_or_si128(r, _mm_or_si128(_mm_slli_epi16(g, 5), _mm_slli_epi16(b, 10)));
    }
    const __m128i transparent = _mm_cmpeq_epi16(t, _mm_setzero_si128());
    if (n == 4) {
        const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p),
                         _mm_or_si128(_mm_and_si128(transparent, old), _mm_andnot_si128(transparent, colour)));
        return (_mm_movemask_epi8(transparent) & 0xFF) != 0xFF;
    }
    // A short tail: the pixels past it may lie beyond the surface.
    const int32_t skip = _mm_movemask_epi8(transparent);
    uint64_t c;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&c), colour);
    bool any = false;
    for (int32_t k = 0; k < n; k++, c >>= 16)
        if (!(skip & (1 << (2 * k)))) {
            p[k] = uint16_t(c);
            any = true;
        }
    return any;
}
#endif

// Filtered fetch at (u, v) in texel units, texel centres at +0.5; 0 when the
// base texel is transparent.
uint16_t sw_texel_fetch_bilinear(int32_t texpage, int32_t clut_x, int32_t clut_y, float u, float v);
// The sample offset the filtered paths add to both coordinates.
inline float sw_filter_offset(int32_t scale) {
    return scale <= 0 ? 0.484375f : 0.5f / float(scale) - 0.015625f;
}
// Clamp limits of one axis from its extent, stored into g_uv_lim[axis] and
// g_uv_lim[axis + 2].
void sw_store_uv_limits(int axis, int32_t lo, int32_t hi);
void sw_tri_uv_limits(const int32_t x[3], const int32_t y[3], const int32_t u[3], const int32_t v[3]);
