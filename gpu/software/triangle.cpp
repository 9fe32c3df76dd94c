// Triangle rasterisation: flat, Gouraud, textured and Gouraud-shaded
// textured. One exact fixed-point edge walk decides coverage for all four
// kinds (top-left rule: the right edge and the bottom row are exclusive);
// colours and texture coordinates are interpolated in single-precision
// floats from the integer rows and columns, truncating, so that results do
// not depend on the build (this file is compiled without FP contraction).
// Each operation runs the VRAM pass, at internal scale 2-4 the hi-res pass
// and, in native-wide mode, the wide pass, then consumes the one-shot
// precise and perspective inputs.
#include "gpu/software/span8.h"
#include "gpu/software/sw_internal.h"
#include "gpu/software/sw_renderer.h"

#include <assert.h>
#include <string.h>

#include <algorithm>

namespace {

enum Kind { FLAT, GOURAUD, TEXTURED, SHADED_TEXTURED };

// Texture depth argument of the span templates for the general textured
// path (filter or perspective), which decides per pixel.
constexpr int kAnyDepth = -1;

struct Vertex {
    int32_t x, y;
    float r, g, b; // 5-bit channels
    float u, v, q;
};

// What a triangle draws with besides its vertices.
struct Paint {
    uint16_t colour;              // flat
    int32_t page, clut_x, clut_y; // textured kinds
    int32_t raw;                  // textured kinds: unmodulated
    int32_t perspective;          // q of the vertices is valid
    int32_t filter;
    // Unfiltered affine textured kinds: resolved once per triangle, with
    // bounds on every pixel's u.
    SwPixelState pixel_state;
    SwTexture texture;
    int32_t u_low, u_high;
};

// Edge x in 32.32 fixed point: a vertex at x starts at x + 1 - 2^-21, and
// the step rounds away from zero, so both edges cover the same pixels
// whichever way round the triangle is listed.
inline int64_t edge_start(int32_t x) {
    return int64_t(x) * 4294967296LL + 0xFFFFF800LL;
}

inline int64_t edge_step(int32_t dx, int32_t dy) {
    int64_t bias = dx > 0 ? dy - 1 : dx < 0 ? -(dy - 1) : 0;
    return (int64_t(dx) * 4294967296LL + bias) / dy;
}

inline float lerp(float a, float b, float f) {
    return a + f * (b - a);
}

inline int32_t clamp31(int32_t c) {
    return c < 0 ? 0 : c > 31 ? 31 : c;
}

// ---- span interpolation, four pixels at a time -------------------------------
//
// A span value at pixel x is a + float(x - left) / width * (b - a), each
// operation rounded to single precision. The four lanes compute exactly that
// expression, in the same order, so the vector and scalar forms give the same
// bits; only the per-pixel division stops being serial.

#if defined(__SSE2__)
using SpanF = __m128;
inline SpanF span_f(int32_t from_left, float width) {
    const __m128i i = _mm_add_epi32(_mm_set1_epi32(from_left), _mm_setr_epi32(0, 1, 2, 3));
    return _mm_div_ps(_mm_cvtepi32_ps(i), _mm_set1_ps(width));
}
// trunc(a + f * d) per lane.
inline __m128i lerp_trunc(float a, float d, SpanF f) {
    return _mm_cvttps_epi32(_mm_add_ps(_mm_set1_ps(a), _mm_mul_ps(f, _mm_set1_ps(d))));
}
// a + trunc(f * d) per lane (the Gouraud form).
inline __m128i add_trunc(int32_t a, float d, SpanF f) {
    return _mm_add_epi32(_mm_set1_epi32(a), _mm_cvttps_epi32(_mm_mul_ps(f, _mm_set1_ps(d))));
}
#else
struct SpanF {
    float f[4];
};
inline SpanF span_f(int32_t from_left, float width) {
    SpanF out;
    for (int k = 0; k < 4; k++)
        out.f[k] = float(from_left + k) / width;
    return out;
}
inline SwLanes lerp_trunc(float a, float d, const SpanF& f) {
    SwLanes out;
    for (int k = 0; k < 4; k++)
        out.k[k] = int32_t(a + f.f[k] * d);
    return out;
}
inline SwLanes add_trunc(int32_t a, float d, const SpanF& f) {
    SwLanes out;
    for (int k = 0; k < 4; k++)
        out.k[k] = a + int32_t(f.f[k] * d);
    return out;
}
inline SwLanes sw_lanes(const SwLanes& v) {
    return v;
}
#endif

// Interpolated values at one end of a span.
struct EdgeValues {
    float r, g, b, u, v, q, uq, vq;
};

template <Kind K> inline EdgeValues edge_values(const Vertex& a, const Vertex& b, float f, const Paint& paint) {
    EdgeValues e{};
    if (K == GOURAUD) {
        // Gouraud edges are whole channel values, truncated.
        e.r = a.r + float(int32_t(f * (b.r - a.r)));
        e.g = a.g + float(int32_t(f * (b.g - a.g)));
        e.b = a.b + float(int32_t(f * (b.b - a.b)));
    }
    if (K == SHADED_TEXTURED) {
        e.r = lerp(a.r, b.r, f);
        e.g = lerp(a.g, b.g, f);
        e.b = lerp(a.b, b.b, f);
    }
    if (K == TEXTURED || K == SHADED_TEXTURED) {
        e.u = lerp(a.u, b.u, f);
        e.v = lerp(a.v, b.v, f);
        if (paint.perspective) {
            e.uq = lerp(a.u * a.q, b.u * b.q, f);
            e.vq = lerp(a.v * a.q, b.v * b.q, f);
            e.q = lerp(a.q, b.q, f);
        }
    }
    return e;
}

// An edge's values in EdgeValues order as a start and a difference, so that
// a row's values come out lane by lane as start + f * delta: the operations
// of lerp (and, Gouraud, of edge_values' truncation), four lanes at a time.
// The specialised loops take edges so; the general path keeps edge_values.
#if defined(__SSE2__)
struct EdgeLine {
    __m128 start_low, start_high, delta_low, delta_high; // r g b u, v q uq vq
};

inline void edge_lanes(const Vertex& a, bool perspective, __m128* low, __m128* high) {
    *low = _mm_setr_ps(a.r, a.g, a.b, a.u);
    *high = perspective ? _mm_setr_ps(a.v, a.q, a.u * a.q, a.v * a.q) : _mm_set_ss(a.v);
}

inline EdgeLine edge_line(const Vertex& a, const Vertex& b, bool perspective) {
    EdgeLine e;
    __m128 end_low, end_high;
    edge_lanes(a, perspective, &e.start_low, &e.start_high);
    edge_lanes(b, perspective, &end_low, &end_high);
    e.delta_low = _mm_sub_ps(end_low, e.start_low);
    e.delta_high = _mm_sub_ps(end_high, e.start_high);
    return e;
}

template <Kind K> inline void edge_at(const EdgeLine& e, float f, EdgeValues* out) {
    const __m128 ff = _mm_set1_ps(f);
    __m128 low = _mm_mul_ps(ff, e.delta_low), high = _mm_mul_ps(ff, e.delta_high);
    if (K == GOURAUD) {
        low = _mm_cvtepi32_ps(_mm_cvttps_epi32(low));
        high = _mm_cvtepi32_ps(_mm_cvttps_epi32(high));
    }
    float lanes[8];
    _mm_storeu_ps(lanes, _mm_add_ps(e.start_low, low));
    _mm_storeu_ps(lanes + 4, _mm_add_ps(e.start_high, high));
    static_assert(sizeof *out == sizeof lanes, "EdgeValues is eight floats");
    memcpy(out, lanes, sizeof lanes);
}
#else
struct EdgeLine {
    float start[8], delta[8];
};

inline EdgeLine edge_line(const Vertex& a, const Vertex& b, bool perspective) {
    const float from[8] = {a.r, a.g, a.b, a.u, a.v, perspective ? a.q : 0, perspective ? a.u * a.q : 0,
                           perspective ? a.v * a.q : 0};
    const float to[8] = {b.r, b.g, b.b, b.u, b.v, perspective ? b.q : 0, perspective ? b.u * b.q : 0,
                         perspective ? b.v * b.q : 0};
    EdgeLine e;
    for (int k = 0; k < 8; k++) {
        e.start[k] = from[k];
        e.delta[k] = to[k] - from[k];
    }
    return e;
}

template <Kind K> inline void edge_at(const EdgeLine& e, float f, EdgeValues* out) {
    float lanes[8];
    for (int k = 0; k < 8; k++)
        lanes[k] = K == GOURAUD ? e.start[k] + float(int32_t(f * e.delta[k])) : e.start[k] + f * e.delta[k];
    static_assert(sizeof *out == sizeof lanes, "EdgeValues is eight floats");
    memcpy(out, lanes, sizeof lanes);
}
#endif

// Gouraud span [x0, x1) of a row whose unclipped edges are left_x and
// right_x. Edge channels lie in 0..31 and t in [0, 1), so every pixel's
// channel stays between the two edge values and needs no clamp.
// Outside the reference, eight pixels a step through the vector write rule
// (`surface_width` tells how far a step may reach).
inline void gouraud_span(uint16_t* row, int32_t x0, int32_t x1, int32_t left_x, int32_t right_x, const EdgeValues& l,
                         const EdgeValues& r, int32_t surface_width) {
    const float width = float(right_x - left_x);
    const int32_t lr = int32_t(l.r), lg = int32_t(l.g), lb = int32_t(l.b);
    const float dr = float(int32_t(r.r) - lr), dg = float(int32_t(r.g) - lg), db = float(int32_t(r.b) - lb);
#if defined(__x86_64__)
    if (!g_reference_paths) {
        const SwPixelState ps = sw_pixel_state();
        const bool plain = sw_pixel_state_is_plain(ps);
        auto colours = [&](int32_t x) {
            const SpanF f = span_f(x - left_x, width);
            return _mm_or_si128(add_trunc(lr, dr, f), _mm_or_si128(_mm_slli_epi32(add_trunc(lg, dg, f), 5),
                                                                   _mm_slli_epi32(add_trunc(lb, db, f), 10)));
        };
        for (int32_t x = x0; x < x1; x += 8) {
            // Colours are 15-bit, so the signed pack keeps them unchanged.
            const __m128i colour = _mm_packs_epi32(colours(x), colours(x + 4));
            const int32_t n = x1 - x < 8 ? x1 - x : 8;
            if (plain)
                sw_write8<false, true>(ps, row + x, n, x + 8 <= surface_width, colour, colour);
            else
                sw_write8<false, false>(ps, row + x, n, x + 8 <= surface_width, colour, colour);
        }
        return;
    }
#endif
    (void)surface_width;
    // Plain stores (no mask bits, no blending) go out four at a time.
    const bool plain = !g_mask_check_bit && !g_semi_trans_enabled && !g_mask_set_bit;
    for (int32_t x = x0; x < x1; x += 4) {
        const SpanF f = span_f(x - left_x, width);
#if defined(__SSE2__)
        const __m128i colour =
            _mm_or_si128(add_trunc(lr, dr, f), _mm_or_si128(_mm_slli_epi32(add_trunc(lg, dg, f), 5),
                                                            _mm_slli_epi32(add_trunc(lb, db, f), 10)));
        if (plain && x1 - x >= 4) {
            // Colours are 15-bit, so the signed pack keeps them unchanged.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + x), _mm_packs_epi32(colour, colour));
            continue;
        }
        const SwLanes c = sw_lanes(colour);
#else
        const SwLanes cr = add_trunc(lr, dr, f), cg = add_trunc(lg, dg, f), cb = add_trunc(lb, db, f);
        SwLanes c;
        for (int k = 0; k < 4; k++)
            c.k[k] = cr.k[k] | cg.k[k] << 5 | cb.k[k] << 10;
        (void)plain;
#endif
        const int32_t n = x1 - x < 4 ? x1 - x : 4;
        for (int32_t k = 0; k < n; k++) {
            assert(uint32_t(c.k[k]) <= 0x7FFF);
            sw_store(row + x + k, uint16_t(c.k[k]));
        }
    }
}

#if defined(__SSE2__)
inline __m128i pack16(__m128i v) {
    return _mm_packs_epi32(v, v);
}

// The plain span of a primitive that does not read its own pixels, four
// pixels at a time; the lanes past the end of the span are worked out and
// dropped.
template <Kind K, int Depth, bool Modulate>
void plain_span4(uint16_t* row, int32_t x0, int32_t x1, int32_t left_x, float width, const EdgeValues& l,
                 const EdgeValues& r, const Paint& paint) {
    const SwTexture& tex = paint.texture;
    const SwTextureLanes tl = sw_texture_lanes(tex);
    const float du = r.u - l.u, dv = r.v - l.v;
    const float dr = r.r - l.r, dg = r.g - l.g, db = r.b - l.b;
    __m128i mr = _mm_set1_epi16(g_mod_r), mg = _mm_set1_epi16(g_mod_g), mb = _mm_set1_epi16(g_mod_b);
    for (int32_t x = x0; x < x1; x += 4) {
        const SpanF f = span_f(x - left_x, width);
        const __m128i texel = sw_texels4<Depth>(tex, tl, lerp_trunc(l.u, du, f), lerp_trunc(l.v, dv, f));
        if (K == SHADED_TEXTURED && Modulate) {
            mr = pack16(lerp_trunc(l.r, dr, f));
            mg = pack16(lerp_trunc(l.g, dg, f));
            mb = pack16(lerp_trunc(l.b, db, f));
        }
        sw_store_texels4<Modulate>(row + x, x1 - x < 4 ? x1 - x : 4, texel, mr, mg, mb);
    }
}
#endif

// Unfiltered affine textured span with the depth and modulation fixed. The
// shaded kind's per-pixel modulation stays within its edge values (0..31).
template <Kind K, int Depth, bool Modulate, bool Plain>
void textured_span(uint16_t* row, int32_t x0, int32_t x1, int32_t left_x, float width, const EdgeValues& l,
                   const EdgeValues& r, const Paint& paint, bool in_order) {
#if defined(__SSE2__)
    if (Plain && !in_order) {
        plain_span4<K, Depth, Modulate>(row, x0, x1, left_x, width, l, r, paint);
        return;
    }
#endif
    const SwPixelState& ps = paint.pixel_state;
    const SwTexture& tex = paint.texture;
    const float du = r.u - l.u, dv = r.v - l.v;
    const float dr = r.r - l.r, dg = r.g - l.g, db = r.b - l.b;
    SwLanes mr = {{g_mod_r, g_mod_r, g_mod_r, g_mod_r}};
    SwLanes mg = {{g_mod_g, g_mod_g, g_mod_g, g_mod_g}};
    SwLanes mb = {{g_mod_b, g_mod_b, g_mod_b, g_mod_b}};
    for (int32_t x = x0; x < x1; x += 4) {
        const SpanF f = span_f(x - left_x, width);
        const SwLanes u = sw_lanes(lerp_trunc(l.u, du, f)), v = sw_lanes(lerp_trunc(l.v, dv, f));
        if (K == SHADED_TEXTURED && Modulate) {
            mr = sw_lanes(lerp_trunc(l.r, dr, f));
            mg = sw_lanes(lerp_trunc(l.g, dg, f));
            mb = sw_lanes(lerp_trunc(l.b, db, f));
        }
        const int32_t n = x1 - x < 4 ? x1 - x : 4;
        for (int32_t k = 0; k < n; k++) {
            assert(uint32_t(mr.k[k]) <= 31 && uint32_t(mg.k[k]) <= 31 && uint32_t(mb.k[k]) <= 31);
            sw_store_texel<Modulate, Plain>(ps, row + x + k, sw_texel<Depth>(tex, u.k[k] & 0xFF, v.k[k] & 0xFF),
                                            mr.k[k], mg.k[k], mb.k[k]);
        }
    }
    (void)in_order;
}

// One row of a triangle: the columns drawn, [x0, x1), clipped and never
// empty, between the unclipped edges left_x and right_x, and the values at
// those edges.
struct Span {
    int32_t y, x0, x1, left_x, right_x;
    EdgeValues l, r;
};

// The edge walk hands its rows over in batches, so that a fill loop sets up
// what a primitive keeps the same once a batch rather than once a row.
constexpr int32_t kSpanBatch = 32;

template <Kind K, int Depth, bool Modulate> void draw_span(const RasterTarget& t, const Span& s, const Paint& paint) {
    const int32_t x0 = s.x0, x1 = s.x1, left_x = s.left_x, right_x = s.right_x;
    const EdgeValues &l = s.l, &r = s.r;
    uint16_t* row = t.pixels + int64_t(s.y) * t.width;
    if (K == FLAT) {
#if defined(__x86_64__)
        if (!g_reference_paths) {
            sw_flat_span8(row, x0, x1, t.width, paint.colour);
            return;
        }
#endif
        for (int32_t x = x0; x < x1; x++)
            sw_store(row + x, paint.colour);
        return;
    }
    float width = float(right_x - left_x);
    if (K == GOURAUD) {
        if (right_x - left_x >= 1)
            gouraud_span(row, x0, x1, left_x, right_x, l, r, t.width);
        return;
    }
    // Textured kinds.
    if (right_x == left_x)
        width = 1.0f;
    if (Depth != kAnyDepth) {
        if (sw_pixel_state_is_plain(paint.pixel_state))
            textured_span<K, Depth, Modulate, true>(row, x0, x1, left_x, width, l, r, paint,
                                                    sw_span_reads_itself<Depth>(t, s.y, x0, x1, paint.texture));
        else
            textured_span<K, Depth, Modulate, false>(row, x0, x1, left_x, width, l, r, paint, true);
        return;
    }
    // Filtered or perspective-correct: decided per pixel.
    float offset = sw_filter_offset(t.scale);
    const SwPixelState ps = sw_pixel_state();
    int32_t mr = g_mod_r, mg = g_mod_g, mb = g_mod_b;
    for (int32_t x = x0; x < x1; x++) {
        float f = float(x - left_x) / width;
        float u = lerp(l.u, r.u, f), v = lerp(l.v, r.v, f);
        if (paint.perspective) {
            float q = lerp(l.q, r.q, f);
            if (q > 1e-12f) {
                u = lerp(l.uq, r.uq, f) / q;
                v = lerp(l.vq, r.vq, f) / q;
            }
        }
        if (K == SHADED_TEXTURED) {
            mr = clamp31(int32_t(lerp(l.r, r.r, f)));
            mg = clamp31(int32_t(lerp(l.g, r.g, f)));
            mb = clamp31(int32_t(lerp(l.b, r.b, f)));
        }
        uint16_t texel =
            paint.filter
                ? sw_texel_fetch_bilinear(paint.page, paint.clut_x, paint.clut_y, u + offset, v + offset)
                : sw_texel_fetch_in(ps, int32_t(u) & 0xFF, int32_t(v) & 0xFF, paint.page, paint.clut_x, paint.clut_y);
        sw_store_textured_in(ps, row + x, texel, mr, mg, mb, paint.raw);
    }
}

#if defined(__x86_64__)
SW_AVX2 inline __m256i lerp_trunc8(float a, float d, __m256 f) {
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_set1_ps(a), _mm256_mul_ps(f, _mm256_set1_ps(d))));
}

// The steps of one textured span, eight pixels each, with its texels from a
// run (Run) or fetched one by one.
template <Kind K, int Depth, bool Modulate, bool Run, bool Plain>
SW_AVX2 SW_INLINE void textured_steps8(const RasterTarget& t, const Span& s, float width, const Paint& paint,
                                       const SwTexture8& t8, const SwTexelRun& run) {
    const SwTexture& tex = paint.texture;
    uint16_t* row = t.pixels + int64_t(s.y) * t.width;
    const EdgeValues &l = s.l, &r = s.r;
    const float du = r.u - l.u, dv = r.v - l.v;
    const float dr = r.r - l.r, dg = r.g - l.g, db = r.b - l.b;
    const __m256 w = _mm256_set1_ps(width);
    __m128i mr = _mm_set1_epi16(g_mod_r), mg = _mm_set1_epi16(g_mod_g), mb = _mm_set1_epi16(g_mod_b);
    for (int32_t x = s.x0; x < s.x1; x += 8) {
        const __m256i from_left =
            _mm256_add_epi32(_mm256_set1_epi32(x - s.left_x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256 f = _mm256_div_ps(_mm256_cvtepi32_ps(from_left), w);
        const __m256i u = lerp_trunc8(l.u, du, f);
        const __m128i texel =
            Run ? sw_run_texels8<Depth>(tex, t8, run, u) : sw_texels8<Depth>(tex, t8, u, lerp_trunc8(l.v, dv, f));
        if (K == SHADED_TEXTURED && Modulate) {
            mr = sw_narrow8(lerp_trunc8(l.r, dr, f));
            mg = sw_narrow8(lerp_trunc8(l.g, dg, f));
            mb = sw_narrow8(lerp_trunc8(l.b, db, f));
        }
        const __m128i colour =
            Modulate ? sw_modulate8(texel, mr, mg, mb, t8.channel_max) : _mm_and_si128(texel, _mm_set1_epi16(0x7FFF));
        sw_write8<true, Plain>(paint.pixel_state, row + x, s.x1 - x < 8 ? s.x1 - x : 8, x + 8 <= t.width, colour,
                        texel);
    }
}

// Unfiltered affine textured spans eight pixels a step, in any pixel state,
// none of which reads what it writes (the walk draws those itself).
template <Kind K, int Depth, bool Modulate, bool Plain>
SW_AVX2 void textured_spans8(const RasterTarget& t, const Span* spans, int32_t n, const Paint& paint) {
    const SwTexture& tex = paint.texture;
    SwTexture8 t8 = sw_texture8<Depth>(tex);
    if (Depth == 0 && tex.clut)
        sw_texture8_clut(&t8, tex);
    // One run's columns for the whole triangle when its texels fit, else
    // each span's own.
    SwRunColumns triangle_columns{};
    const bool triangle_runs = sw_run_columns<Depth>(tex, paint.u_low, paint.u_high, &triangle_columns);
    for (const Span* s = spans; s < spans + n; s++) {
        const float width = s->right_x == s->left_x ? 1.0f : float(s->right_x - s->left_x);
        // Every pixel's f lies in [0, 1), so its u and v lie between the
        // edge's value and the other end's as the lanes round them.
        const EdgeValues &l = s->l, &r = s->r;
        const int32_t v = int32_t(l.v);
        SwRunColumns columns = triangle_columns;
        if (v == int32_t(l.v + (r.v - l.v)) &&
            (triangle_runs || sw_run_columns<Depth>(tex, int32_t(l.u), int32_t(l.u + (r.u - l.u)), &columns)))
            textured_steps8<K, Depth, Modulate, true, Plain>(t, *s, width, paint, t8, sw_texel_run(tex, columns, v));
        else
            textured_steps8<K, Depth, Modulate, false, Plain>(t, *s, width, paint, t8, SwTexelRun{});
    }
}
#endif

template <Kind K, int Depth, bool Modulate>
void draw_spans(const RasterTarget& t, const Span* spans, int32_t n, const Paint& paint) {
#if defined(__x86_64__)
    if (Depth != kAnyDepth && g_avx2_spans && n > 0) {
        if (sw_pixel_state_is_plain(paint.pixel_state))
            textured_spans8<K, Depth, Modulate, true>(t, spans, n, paint);
        else
            textured_spans8<K, Depth, Modulate, false>(t, spans, n, paint);
        return;
    }
#endif
    for (int32_t i = 0; i < n; i++)
        draw_span<K, Depth, Modulate>(t, spans[i], paint);
}

// The edge walk shared by all kinds.
template <Kind K, int Depth, bool Modulate>
void raster_triangle(const RasterTarget& t, const Vertex in[3], const Paint& paint) {
    const Vertex* top = &in[0];
    const Vertex* mid = &in[1];
    const Vertex* bot = &in[2];
    if (mid->y < top->y) {
        const Vertex* s = top;
        top = mid;
        mid = s;
    }
    if (bot->y < mid->y) {
        const Vertex* s = mid;
        mid = bot;
        bot = s;
    }
    if (mid->y < top->y) {
        const Vertex* s = top;
        top = mid;
        mid = s;
    }
    if (bot->y <= top->y)
        return;

    int64_t long_start = edge_start(top->x), long_step = edge_step(bot->x - top->x, bot->y - top->y);
    int64_t upper_start = edge_start(top->x), upper_step = 0;
    int64_t lower_start = edge_start(mid->x), lower_step = 0;
    if (mid->y > top->y)
        upper_step = edge_step(mid->x - top->x, mid->y - top->y);
    if (bot->y > mid->y)
        lower_step = edge_step(bot->x - mid->x, bot->y - mid->y);

    int32_t y_first = top->y, y_last = bot->y - 1;
    if (y_first < t.clip_y1)
        y_first = t.clip_y1;
    if (y_first < 0)
        y_first = 0;
    if (y_last > t.clip_y2)
        y_last = t.clip_y2;
    if (y_last > t.height - 1)
        y_last = t.height - 1;

    float long_height = float(bot->y - top->y);
    float upper_height = float(mid->y - top->y > 0 ? mid->y - top->y : 1);
    float lower_height = float(bot->y - mid->y > 0 ? bot->y - mid->y : 1);
    // Whether a span may read what it writes, asked row by row only where
    // the triangle's columns (and a column either side, for the edges'
    // rounding) meet the texture's.
    bool may_read_itself = false;
    if constexpr (Depth != kAnyDepth) {
        const int32_t x_min = top->x < mid->x ? (top->x < bot->x ? top->x : bot->x) : (mid->x < bot->x ? mid->x : bot->x);
        const int32_t x_max = top->x > mid->x ? (top->x > bot->x ? top->x : bot->x) : (mid->x > bot->x ? mid->x : bot->x);
        may_read_itself = t.pixels == g_vram && sw_columns_meet_texture<Depth>(x_min - 1, x_max + 2, paint.texture);
    }
    const EdgeLine long_line = edge_line(*top, *bot, paint.perspective);
    const EdgeLine upper_line = edge_line(*top, *mid, paint.perspective);
    const EdgeLine lower_line = edge_line(*mid, *bot, paint.perspective);
    // The surface's bounds and the rows of the vertices in locals: the span
    // stores could alias the target and the vertices, which would be read
    // again for every row.
    const int32_t clip_left = std::max(t.clip_x1, 0), clip_right = std::min(t.clip_x2 + 1, t.width);
    const int32_t top_y = top->y, mid_y = mid->y;
    Span spans[kSpanBatch];
    int32_t n = 0;
    for (int32_t y = y_first; y <= y_last; y++) {
        bool upper = y < mid_y;
        int32_t long_x = int32_t((long_start + long_step * (y - top_y)) >> 32);
        int32_t short_x = upper ? int32_t((upper_start + upper_step * (y - top_y)) >> 32)
                                : int32_t((lower_start + lower_step * (y - mid_y)) >> 32);
        // On a tie the long edge is the left one, and the span is empty.
        const bool long_left = long_x <= short_x;
        const int32_t left_x = long_left ? long_x : short_x, right_x = long_left ? short_x : long_x;
        const int32_t x0 = std::max(left_x, clip_left), x1 = std::min(right_x, clip_right);
        if (x0 >= x1)
            continue;
        Span& s = spans[n];
        s.left_x = left_x;
        s.right_x = right_x;
        s.x0 = x0;
        s.x1 = x1;
        s.y = y;
        if (K != FLAT) {
            float f_long = float(y - top_y) / long_height;
            float f_half = upper ? float(y - top_y) / upper_height : float(y - mid_y) / lower_height;
            if (Depth == kAnyDepth) {
                const EdgeValues long_v = edge_values<K>(*top, *bot, f_long, paint);
                const EdgeValues short_v =
                    upper ? edge_values<K>(*top, *mid, f_half, paint) : edge_values<K>(*mid, *bot, f_half, paint);
                s.l = long_left ? long_v : short_v;
                s.r = long_left ? short_v : long_v;
            } else {
                edge_at<K>(long_line, f_long, long_left ? &s.l : &s.r);
                edge_at<K>(upper ? upper_line : lower_line, f_half, long_left ? &s.r : &s.l);
            }
        }
        sw_mark_row(t, y);
        // A span that may read what it writes is drawn on its own, after
        // the rows before it, pixel by pixel; the batches never hold one.
        if (may_read_itself && sw_span_reads_itself<Depth>(t, y, s.x0, s.x1, paint.texture)) {
            draw_spans<K, Depth, Modulate>(t, spans, n, paint);
            draw_span<K, Depth, Modulate>(t, s, paint);
            n = 0;
            continue;
        }
        if (++n == kSpanBatch) {
            draw_spans<K, Depth, Modulate>(t, spans, n, paint);
            n = 0;
        }
    }
    if (n)
        draw_spans<K, Depth, Modulate>(t, spans, n, paint);
}

// The wide pass: the vertices moved by the margin (and stretched when the
// primitive is a backdrop drawn from integer vertices), at the scale.
template <Kind K, int Depth, bool Modulate> void run_wide_pass(const Vertex v[3], const Paint& paint) {
    RasterTarget wt;
    if (!sw_wide_target(&wt))
        return;
    const int32_t s = wt.scale, d = g_wide_off - g_wide_cur_base;
    WideStretch st;
    const bool stretch = !g_precise_valid && sw_wide_stretch(&st);
    Vertex wide[3] = {v[0], v[1], v[2]};
    for (int k = 0; k < 3; k++) {
        if (g_precise_valid) {
            wide[k].x = sw_scaled_round(s, g_precise_x16[k]) + s * d;
            wide[k].y = sw_scaled_round(s, g_precise_y16[k]);
        } else {
            wide[k].x = s * ((stretch ? sw_wide_stretch_x(st, v[k].x) : v[k].x) + d);
            wide[k].y = s * v[k].y;
        }
    }
    raster_triangle<K, Depth, Modulate>(wt, wide, paint);
}

// Runs the VRAM pass with the integer vertices, then the hi-res pass with
// them scaled, or with the sub-pixel vertices rounded at the scale, then the
// wide pass.
template <Kind K, int Depth = kAnyDepth, bool Modulate = true> void run_passes(Vertex v[3], const Paint& paint) {
    if (g_vram)
        raster_triangle<K, Depth, Modulate>(sw_vram_target(), v, paint);
    RasterTarget hr;
    if (g_vram && sw_hires_target(&hr)) {
        Vertex scaled[3] = {v[0], v[1], v[2]};
        for (int k = 0; k < 3; k++) {
            scaled[k].x = g_precise_valid ? sw_scaled_round(hr.scale, g_precise_x16[k]) : v[k].x * hr.scale;
            scaled[k].y = g_precise_valid ? sw_scaled_round(hr.scale, g_precise_y16[k]) : v[k].y * hr.scale;
        }
        raster_triangle<K, Depth, Modulate>(hr, scaled, paint);
    }
    if (g_vram && g_wide_cur)
        run_wide_pass<K, Depth, Modulate>(v, paint);
    g_precise_valid = 0;
    g_perspective_valid = 0;
}

inline void set_colour(Vertex* v, uint32_t c15) {
    v->r = float(c15 & 31);
    v->g = float((c15 >> 5) & 31);
    v->b = float((c15 >> 10) & 31);
}

inline bool collinear(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return int64_t(x1 - x0) * (y2 - y0) == int64_t(x2 - x0) * (y1 - y0);
}

// The textured kinds' shared set-up: rejection of a zero-area triangle
// (`flat`, which callers work out from their arguments: read back from the
// vertices just written, the coordinates would wait for those stores),
// clamp limits for the filter and perspective weights.
bool textured_setup(Vertex v[3], const int32_t uv[6], bool flat, Paint* paint) {
    if (flat) {
        g_precise_valid = 0;
        g_perspective_valid = 0;
        return false;
    }
    paint->filter = g_texture_filter;
    if (g_texture_filter) {
        int32_t x[3] = {v[0].x, v[1].x, v[2].x}, y[3] = {v[0].y, v[1].y, v[2].y};
        int32_t u[3] = {uv[0], uv[2], uv[4]}, vv[3] = {uv[1], uv[3], uv[5]};
        sw_tri_uv_limits(x, y, u, vv);
    }
    paint->perspective = g_perspective_valid;
    for (int k = 0; k < 3; k++) {
        v[k].u = float(uv[2 * k]);
        v[k].v = float(uv[2 * k + 1]);
        v[k].q = g_perspective_q[k];
    }
    return true;
}

// Picks the span loop of a textured triangle once: the general one when the
// filter or perspective decide per pixel, or for the reference, else one
// specialised for the page's depth and for whether texels are modulated.
template <Kind K> void run_textured_passes(Vertex v[3], Paint& paint) {
    if (paint.filter || paint.perspective || g_reference_paths) {
        run_passes<K>(v, paint);
        return;
    }
    paint.pixel_state = sw_pixel_state();
    paint.texture = sw_texture(paint.pixel_state, paint.page, paint.clut_x, paint.clut_y);
    // The vertices' u are whole numbers; an edge's or a pixel's is a blend
    // of them, off by a rounding at most, which truncation (towards zero)
    // can turn into one less above zero or one more below it.
    const int32_t u_min = int32_t(std::min({v[0].u, v[1].u, v[2].u}));
    const int32_t u_max = int32_t(std::max({v[0].u, v[1].u, v[2].u}));
    paint.u_low = u_min > 0 ? u_min - 1 : u_min;
    paint.u_high = u_max < 0 ? u_max + 1 : u_max;
    const bool modulate = K == SHADED_TEXTURED ? !paint.raw : !sw_modulation_is_identity(paint.raw);
    using Passes = void (*)(Vertex*, const Paint&);
    static const Passes passes[3][2] = {
        {run_passes<K, 0, false>, run_passes<K, 0, true>},
        {run_passes<K, 1, false>, run_passes<K, 1, true>},
        {run_passes<K, 2, false>, run_passes<K, 2, true>},
    };
    passes[sw_texture_depth(paint.page)][modulate](v, paint);
}

} // namespace

extern "C" {

void sw_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t colour) {
    Vertex v[3] = {};
    v[0].x = x0, v[0].y = y0, v[1].x = x1, v[1].y = y1, v[2].x = x2, v[2].y = y2;
    Paint paint{};
    paint.colour = colour;
    run_passes<FLAT>(v, paint);
}

void sw_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1, int32_t x2,
                              int32_t y2, uint16_t c2) {
    Vertex v[3] = {};
    v[0].x = x0, v[0].y = y0, v[1].x = x1, v[1].y = y1, v[2].x = x2, v[2].y = y2;
    set_colour(&v[0], c0);
    set_colour(&v[1], c1);
    set_colour(&v[2], c2);
    run_passes<GOURAUD>(v, Paint{});
}

void sw_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                               int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t clut_x,
                               int32_t clut_y, int32_t page) {
    Vertex v[3] = {};
    v[0].x = x0, v[0].y = y0, v[1].x = x1, v[1].y = y1, v[2].x = x2, v[2].y = y2;
    const int32_t uv[6] = {u0, v0, u1, v1, u2, v2};
    Paint paint{};
    paint.page = page & 0xFFFF;
    paint.clut_x = clut_x & 0xFFFF;
    paint.clut_y = clut_y & 0xFFFF;
    paint.raw = g_raw_texture;
    if (textured_setup(v, uv, collinear(x0, y0, x1, y1, x2, y2), &paint))
        run_textured_passes<TEXTURED>(v, paint);
}

void sw_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                      int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                      int32_t u2, int32_t v2, uint32_t c2, int32_t clut_x, int32_t clut_y, int32_t page,
                                      int32_t raw) {
    Vertex v[3] = {};
    v[0].x = x0, v[0].y = y0, v[1].x = x1, v[1].y = y1, v[2].x = x2, v[2].y = y2;
    const uint32_t c[3] = {c0, c1, c2};
    for (int k = 0; k < 3; k++) {
        v[k].r = float((c[k] >> 3) & 31);
        v[k].g = float((c[k] >> 11) & 31);
        v[k].b = float((c[k] >> 19) & 31);
    }
    const int32_t uv[6] = {u0, v0, u1, v1, u2, v2};
    Paint paint{};
    paint.page = page & 0xFFFF;
    paint.clut_x = clut_x & 0xFFFF;
    paint.clut_y = clut_y & 0xFFFF;
    paint.raw = raw;
    if (textured_setup(v, uv, collinear(x0, y0, x1, y1, x2, y2), &paint))
        run_textured_passes<SHADED_TEXTURED>(v, paint);
}

} // extern "C"
