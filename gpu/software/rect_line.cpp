// Non-triangle drawing: flat and textured rectangles (re-rasterised on every
// surface), lines (drawn at 1x and stamped as s x s blocks into the hi-res
// surface, so they stay one VRAM pixel thick), the VRAM fill and the
// VRAM-to-VRAM copy. None of them touches the one-shot triangle inputs.
#include "gpu/software/line_walk.h"
#include "gpu/software/span8.h"
#include "gpu/software/sw_internal.h"
#include "gpu/software/sw_renderer.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Inclusive column range of a row segment [x, x + w) inside the target's
// clip and bounds; false when empty.
inline bool clip_columns(const RasterTarget& t, int64_t x, int64_t w, int32_t* first, int32_t* last) {
    // The ends are 64-bit so x + w - 1 cannot overflow. The range is cut to the clip and then to
    // the surface: x = -10 and w = 20 with clip 0..319 give first 0 and last 9.
    int64_t lo = x, hi = x + w - 1;
    if (lo < t.clip_x1)
        lo = t.clip_x1;
    if (lo < 0)
        lo = 0;
    if (hi > t.clip_x2)
        hi = t.clip_x2;
    if (hi > t.width - 1)
        hi = t.width - 1;
    *first = int32_t(lo);
    *last = int32_t(hi);
    return lo <= hi;
}

// A row must be on the surface and inside the clip rows; callers pass a 64-bit y so that y + i
// cannot wrap.
inline bool row_inside(const RasterTarget& t, int64_t y) {
    return y >= 0 && y < t.height && y >= t.clip_y1 && y <= t.clip_y2;
}

// Columns are clipped once because every row shares them. Rows are tested one by one, so a
// rectangle that starts above the clip still draws its lower rows.
void raster_flat_rect(const RasterTarget& t, int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
    int32_t first, last;
    if (w <= 0 || h <= 0 || !clip_columns(t, x, w, &first, &last))
        return;
    for (int32_t i = 0; i < h; i++) {
        if (!row_inside(t, int64_t(y) + i))
            continue;
        uint16_t* row = t.pixels + int64_t(y + i) * t.width;
#if defined(__x86_64__)
        // The eight-wide span takes an exclusive end, hence last + 1; g_reference_paths forces the
        // per-pixel sw_store loop instead.
        if (!g_reference_paths)
            sw_flat_span8(row, first, last + 1, t.width, colour);
        else
#endif
            for (int32_t x2 = first; x2 <= last; x2++)
                sw_store(row + x2, colour);
        // Every row inside the clip is marked, whatever sw_store did with its pixels.
        sw_mark_row(t, y + i);
    }
}

// One unfiltered row of a textured rectangle: texel column u + j / s for
// rectangle column j, stepped instead of divided per pixel. True when a
// pixel was stored.
template <int Depth, bool Modulate>
bool textured_rect_row(const SwPixelState& ps, const SwTexture& tex, uint16_t* row, int32_t first, int32_t last,
                       int32_t j, int32_t u, int32_t s, int32_t tv) {
    const int32_t mr = g_mod_r, mg = g_mod_g, mb = g_mod_b;
    // tu and phase start where division would put column j, then step. For s = 2 and j = 3, tu = u
    // + 1 and phase = 1. After one pixel phase reaches 2, so tu becomes u + 2, which is 4 / 2.
    int32_t tu = u + j / s, phase = j % s;
    bool any = false;
    for (int32_t col = first; col <= last; col++) {
        // tu wraps at 256 through & 0xFF, and tv arrives already wrapped. any records whether
        // sw_store_texel stored at least one pixel.
        any |= sw_store_texel<Modulate>(ps, row + col, sw_texel<Depth>(tex, tu & 0xFF, tv), mr, mg, mb);
        if (++phase == s) {
            phase = 0;
            tu++;
        }
    }
    return any;
}

#if defined(__SSE2__)
// The same row with no mask bits and no blending, four pixels at a time,
// for rows that do not read their own pixels. j + (last - first) stays
// below 32768, where the 16-bit reciprocal of s divides exactly.
template <int Depth, bool Modulate>
bool plain_rect_row(const SwPixelState&, const SwTexture& tex, uint16_t* row, int32_t first, int32_t last, int32_t j,
                    int32_t u, int32_t s, int32_t tv) {
    const SwTextureLanes tl = sw_texture_lanes(tex);
    const __m128i mr = _mm_set1_epi16(g_mod_r), mg = _mm_set1_epi16(g_mod_g), mb = _mm_set1_epi16(g_mod_b);
    // The reciprocal is rounded up so that the high half of column * reciprocal equals column / s.
    // For s = 3 it is 21846, and column 5 gives 109230 >> 16 = 1.
    const __m128i reciprocal = _mm_set1_epi16(int16_t(65536 / s + (65536 % s != 0)));
    const __m128i v = _mm_set1_epi32(tv);
    __m128i column = _mm_add_epi32(_mm_set1_epi32(j), _mm_setr_epi32(0, 1, 2, 3));
    bool any = false;
    for (int32_t col = first; col <= last; col += 4) {
        __m128i step = column;
        // With s = 1 the reciprocal 65536 does not fit in 16 bits, so the columns are used as they
        // are.
        if (s > 1)
            step =
                _mm_unpacklo_epi16(_mm_mulhi_epu16(_mm_packs_epi32(column, column), reciprocal), _mm_setzero_si128());
        const __m128i texel = sw_texels4<Depth>(tex, tl, _mm_add_epi32(_mm_set1_epi32(u), step), v);
        // The last step stores only the pixels left: first 0 and last 5 store 4 pixels, then 2.
        any |= sw_store_texels4<Modulate>(row + col, last - col < 3 ? last - col + 1 : 4, texel, mr, mg, mb);
        column = _mm_add_epi32(column, _mm_set1_epi32(4));
    }
    return any;
}
#endif

using TexturedRectRow = bool (*)(const SwPixelState&, const SwTexture&, uint16_t*, int32_t, int32_t, int32_t, int32_t,
                                 int32_t, int32_t);

// Indexed by [plain][depth][modulated].
#if defined(__SSE2__)
#define PLAIN_RECT_ROW plain_rect_row
#else
#define PLAIN_RECT_ROW textured_rect_row
#endif
// The plain index is 1 only for rows that may be drawn four at a time. Index 0 keeps pixel order
// for rows that read their own output.
const TexturedRectRow kTexturedRectRows[2][3][2] = {
    {{textured_rect_row<0, false>, textured_rect_row<0, true>},
     {textured_rect_row<1, false>, textured_rect_row<1, true>},
     {textured_rect_row<2, false>, textured_rect_row<2, true>}},
    {{PLAIN_RECT_ROW<0, false>, PLAIN_RECT_ROW<0, true>},
     {PLAIN_RECT_ROW<1, false>, PLAIN_RECT_ROW<1, true>},
     {PLAIN_RECT_ROW<2, false>, PLAIN_RECT_ROW<2, true>}},
};
#undef PLAIN_RECT_ROW

// Whether a row of the VRAM pass may read what it writes; indexed by depth.
using RowReadsItself = bool (*)(const RasterTarget&, int32_t, int32_t, int32_t, const SwTexture&);
const RowReadsItself kRowReadsItself[3] = {sw_span_reads_itself<0>, sw_span_reads_itself<1>, sw_span_reads_itself<2>};

#if defined(__x86_64__)
// The steps of one unfiltered textured rectangle row, eight pixels each:
// texel column u + j / s for rectangle column j, the division a multiply and
// a shift, exact while j stays below 65,536. True when a pixel was stored.
template <int Depth, bool Modulate, bool Plain, bool Run>
SW_AVX2 SW_INLINE bool textured_rect_steps8(const RasterTarget& t, const SwPixelState& ps, const SwTexture& tex,
                                            const SwTexture8& t8, const SwTexelRun& run, uint16_t* row,
                                            int32_t first, int32_t last, int32_t j, int32_t u, int32_t s,
                                            int32_t tv) {
    const __m128i mr = _mm_set1_epi16(g_mod_r), mg = _mm_set1_epi16(g_mod_g), mb = _mm_set1_epi16(g_mod_b);
    // Division by s for the cases handled: s = 1 and s = 2 shift by s - 1, s = 4 shifts by 2, and
    // s = 3 multiplies by 43691 and shifts by 17.
    const __m128i shift = _mm_cvtsi32_si128(s == 3 ? 17 : s == 4 ? 2 : s - 1);
    const __m256i v = _mm256_set1_epi32(tv);
    __m256i column = _mm256_add_epi32(_mm256_set1_epi32(j), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    bool any = false;
    for (int32_t col = first; col <= last; col += 8) {
        // For s = 3, column 7 gives 7 * 43691 = 305837, and 305837 >> 17 = 2, which is 7 / 3. The
        // logical shift keeps products above 2^31 correct.
        const __m256i scaled = s == 3 ? _mm256_mullo_epi32(column, _mm256_set1_epi32(43691)) : column;
        const __m256i tu = _mm256_add_epi32(_mm256_set1_epi32(u), _mm256_srl_epi32(scaled, shift));
        const __m128i texel = Run ? sw_run_texels8<Depth>(tex, t8, run, tu) : sw_texels8<Depth>(tex, t8, tu, v);
        // Without modulation, bit 15 is cleared from the colour, while sw_write8 also gets the
        // texel with bit 15 intact.
        const __m128i colour =
            Modulate ? sw_modulate8(texel, mr, mg, mb, t8.channel_max) : _mm_and_si128(texel, _mm_set1_epi16(0x7FFF));
        // The count is at most 8 on the last step. The flag tells sw_write8 whether all eight
        // pixels from col lie within the row's width.
        any |= sw_write8<true, Plain>(ps, row + col, last - col < 7 ? last - col + 1 : 8, col + 8 <= t.width, colour,
                               texel);
        column = _mm256_add_epi32(column, _mm256_set1_epi32(8));
    }
    return any;
}

// The rows of an unfiltered textured rectangle eight pixels a step; a row
// that may read what it writes goes pixel by pixel, in order.
template <int Depth, bool Modulate, bool Plain>
SW_AVX2 void textured_rect_rows8(const RasterTarget& t, const SwPixelState& ps, const SwTexture& tex, int32_t x,
                                 int32_t y, int32_t h, int32_t first, int32_t last, int32_t u, int32_t v,
                                 int32_t s) {
    SwTexture8 t8 = sw_texture8<Depth>(tex);
    bool clut_loaded = false;
    // j, u_first and u_last are the same for every row, since all rows share first and last.
    const int32_t j = first - x;
    const int32_t u_first = u + j / s, u_last = u + (last - x) / s;
    // A row can read its own output only when drawing into g_vram and its columns meet the
    // texture's; the per-row test below narrows this further.
    const bool may_read_itself = t.pixels == g_vram && sw_columns_meet_texture<Depth>(first, last + 1, tex);
    SwRunColumns columns{};
    // sw_run_columns decides once, for the whole rectangle, whether rows use the run path.
    const bool runs = sw_run_columns<Depth>(tex, u_first, u_last, &columns);
    for (int32_t i = 0; i < h; i++) {
        if (!row_inside(t, int64_t(y) + i))
            continue;
        uint16_t* row = t.pixels + int64_t(y + i) * t.width;
        // Each texel row covers s surface rows. For s = 2, rows 0-1 use v and rows 2-3 use v + 1,
        // wrapped at 256.
        const int32_t tv = (v + i / s) & 0xFF;
        bool any;
        // Such a row goes through the scalar row in order, so each pixel reads what earlier pixels
        // wrote.
        if (may_read_itself && sw_span_reads_itself<Depth>(t, y + i, first, last + 1, tex)) {
            any = textured_rect_row<Depth, Modulate>(ps, tex, row, first, last, j, u, s, tv);
            // It may have drawn over the CLUT.
            clut_loaded = false;
        } else {
            // For depth 0 with a CLUT, the CLUT is copied into t8 lazily, once, and again only
            // after an in-order row that may have changed it.
            if (Depth == 0 && tex.clut && !clut_loaded) {
                sw_texture8_clut(&t8, tex);
                clut_loaded = true;
            }
            if (runs)
                any = textured_rect_steps8<Depth, Modulate, Plain, true>(
                    t, ps, tex, t8, sw_texel_run(tex, columns, tv), row, first, last, j, u, s, tv);
            else
                any = textured_rect_steps8<Depth, Modulate, Plain, false>(t, ps, tex, t8, SwTexelRun{}, row, first,
                                                                          last, j, u, s, tv);
        }
        if (any)
            sw_mark_row(t, y + i);
    }
}

using TexturedRectRows8 = void (*)(const RasterTarget&, const SwPixelState&, const SwTexture&, int32_t, int32_t,
                                   int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);

// Indexed by [plain][depth][modulated].
const TexturedRectRows8 kTexturedRectRows8[2][3][2] = {
    {{textured_rect_rows8<0, false, false>, textured_rect_rows8<0, true, false>},
     {textured_rect_rows8<1, false, false>, textured_rect_rows8<1, true, false>},
     {textured_rect_rows8<2, false, false>, textured_rect_rows8<2, true, false>}},
    {{textured_rect_rows8<0, false, true>, textured_rect_rows8<0, true, true>},
     {textured_rect_rows8<1, false, true>, textured_rect_rows8<1, true, true>},
     {textured_rect_rows8<2, false, true>, textured_rect_rows8<2, true, true>}},
};
#endif

// Rows of a textured rectangle decided pixel by pixel: texel(j, i) gives the
// texel at column j and row i of the rectangle.
template <typename Texel>
void per_pixel_rows(const RasterTarget& t, int32_t x, int32_t y, int32_t h, int32_t first, int32_t last, Texel texel) {
    // Pixel state and modulation are read once before the loop, so the whole rectangle uses the
    // same values.
    const SwPixelState ps = sw_pixel_state();
    const int32_t mr = g_mod_r, mg = g_mod_g, mb = g_mod_b, raw = g_raw_texture;
    for (int32_t i = 0; i < h; i++) {
        if (!row_inside(t, int64_t(y) + i))
            continue;
        uint16_t* row = t.pixels + int64_t(y + i) * t.width;
        bool any = false;
        for (int32_t col = first; col <= last; col++)
            any |= sw_store_textured_in(ps, row + col, texel(col - x, i), mr, mg, mb, raw);
        if (any)
            sw_mark_row(t, y + i);
    }
}

void raster_textured_rect(const RasterTarget& t, int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                          int32_t clut_x, int32_t clut_y, int32_t page) {
    int32_t first, last;
    if (w <= 0 || h <= 0 || !clip_columns(t, x, w, &first, &last))
        return;
    // A scale below 1 counts as 1, so the divisions never see 0.
    int32_t s = t.scale > 0 ? t.scale : 1;
    // Path order: filtering takes the per-pixel bilinear path, then g_reference_paths takes the
    // per-pixel exact path, and only after both come the table-driven rows.
    if (g_texture_filter) {
        const float offset = sw_filter_offset(t.scale);
        per_pixel_rows(t, x, y, h, first, last, [=](int32_t j, int32_t i) {
            // Surface pixel j samples texel u + j / s plus sw_filter_offset(scale) in floating
            // point, so hi-res pixels fall between texels.
            return sw_texel_fetch_bilinear(page, clut_x, clut_y, float(j) / float(s) + float(u) + offset,
                                           float(i) / float(s) + float(v) + offset);
        });
        return;
    }
    if (g_reference_paths) {
        per_pixel_rows(t, x, y, h, first, last, [=](int32_t j, int32_t i) {
            // Each pixel gets its exact texel by integer division, with both coordinates wrapped
            // at 256.
            return sw_texel_fetch((u + j / s) & 0xFF, (v + i / s) & 0xFF, page, clut_x, clut_y);
        });
        return;
    }
    const SwPixelState ps = sw_pixel_state();
    const SwTexture tex = sw_texture(ps, page, clut_x, clut_y);
    const int32_t depth = sw_texture_depth(page);
    const bool modulated = !sw_modulation_is_identity(g_raw_texture);
#if defined(__x86_64__)
    // last - x is the largest rectangle column, so this test keeps every column inside the range
    // textured_rect_steps8 handles; wider rectangles fall through to the rows below.
    if (g_avx2_spans && last - x < 65536) {
        kTexturedRectRows8[sw_pixel_state_is_plain(ps)][depth][modulated](t, ps, tex, x, y, h, first, last, u, v, s);
        return;
    }
#endif
    // The four-wide rows also need the largest column below 32768, for their 16-bit reciprocal.
    const bool plain = sw_pixel_state_is_plain(ps) && last - x < 32768;
    for (int32_t i = 0; i < h; i++) {
        if (!row_inside(t, int64_t(y) + i))
            continue;
        uint16_t* row = t.pixels + int64_t(y + i) * t.width;
        // A plain row that reads itself is drawn in order; !in_order picks the four-wide half of
        // the table.
        const bool in_order = !plain || kRowReadsItself[depth](t, y + i, first, last + 1, tex);
        // first - x is the rectangle column of the first drawn pixel, so a clipped left edge still
        // starts at the right texel.
        if (kTexturedRectRows[!in_order][depth][modulated](ps, tex, row, first, last, first - x, u, s,
                                                           (v + i / s) & 0xFF))
            sw_mark_row(t, y + i);
    }
}

void raster_textured_rect_scaled(const RasterTarget& t, int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0,
                                 int32_t v0, int32_t u1, int32_t v1, int32_t clut_x, int32_t clut_y, int32_t page) {
    int32_t first, last;
    if (w <= 0 || h <= 0 || !clip_columns(t, x, w, &first, &last))
        return;
    float offset = sw_filter_offset(t.scale);
    for (int32_t i = 0; i < h; i++) {
        if (!row_inside(t, int64_t(y) + i))
            continue;
        uint16_t* row = t.pixels + int64_t(y + i) * t.width;
        // The texel row grows linearly from v0 to v1 across h rows, computed in 64 bits. For h =
        // 4, v0 = 0 and v1 = 8, row 3 gives 6, so v1 itself is never reached.
        int32_t v = v0 + int32_t(int64_t(i) * (v1 - v0) / h);
        bool any = false;
        for (int32_t col = first; col <= last; col++) {
            int64_t j = col - x;
            uint16_t texel;
            if (g_texture_filter) {
                texel =
                    sw_texel_fetch_bilinear(page, clut_x, clut_y, float(j * (u1 - u0)) / float(w) + float(u0) + offset,
                                            float(int64_t(i) * (v1 - v0)) / float(h) + float(v0) + offset);
            } else {
                // Columns work the same way: w = 4, u0 = 0 and u1 = 8 give u = 6 at j = 3.
                int32_t u = u0 + int32_t(j * (u1 - u0) / w);
                texel = sw_texel_fetch(u & 0xFF, v & 0xFF, page, clut_x, clut_y);
            }
            // Unlike the other textured rows, this stores through sw_store_textured with the
            // modulation globals read per pixel, not through a captured pixel state.
            any |= sw_store_textured(row + col, texel, g_mod_r, g_mod_g, g_mod_b, g_raw_texture);
        }
        if (any)
            sw_mark_row(t, y + i);
    }
}

// Rectangle clamp limits: the far end of a growing extent is exclusive.
void rect_uv_limits(int32_t u0, int32_t u1, int32_t v0, int32_t v1) {
    // A growing range u0 = 10, u1 = 20 gives 10..19; a shrinking one, u0 = 20, u1 = 10, gives
    // 11..20; equal ends give a single texel.
    const int32_t from[2] = {u0, v0}, to[2] = {u1, v1};
    for (int axis = 0; axis < 2; axis++) {
        int32_t lo = from[axis] < to[axis] ? from[axis] : to[axis];
        int32_t hi = from[axis] < to[axis] ? to[axis] : from[axis];
        if (hi > lo && to[axis] > from[axis])
            hi--;
        if (hi > lo && to[axis] < from[axis])
            lo++;
        sw_store_uv_limits(axis, lo, hi);
    }
}

// One line point: the VRAM pixel when inside VRAM and the draw area, and
// the s x s blocks on the hi-res and wide surfaces whatever that test gave.
void plot(int32_t x, int32_t y, uint16_t colour) {
    // Points outside 1024 x 512 skip VRAM but still reach the wide and hi-res surfaces.
    if (x >= 0 && x <= 1023 && y >= 0 && y <= 511)
        sw_put_pixel(sw_vram_target(), x, y, colour);
    if (g_wide_cur)
        wide_put_block_opaque(x, y, colour);
    RasterTarget hr;
    if (!sw_hires_target(&hr))
        return;
    // Each point becomes an s x s block, with every subpixel clipped on its own. For s = 2, point
    // (3, 5) fills x 6-7 and y 10-11.
    int64_t s = hr.scale;
    for (int64_t i = 0; i < s; i++)
        for (int64_t j = 0; j < s; j++) {
            int64_t px = s * x + j, py = s * y + i;
            if (px >= hr.clip_x1 && px <= hr.clip_x2 && py >= hr.clip_y1 && py <= hr.clip_y2)
                sw_put_pixel(hr, int32_t(px), int32_t(py), colour);
        }
}

} // namespace

extern "C" {

void sw_fill_rect(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t colour) {
    // The origin wraps into VRAM and rows wrap at 512. Columns wrap at 1024 only when the row
    // crosses the right edge: x = 1020 with width 8 writes 1020-1023, then 0-3. The draw area and
    // mask bits are not consulted.
    int32_t x0 = x & 0x3FF, y0 = y & 0x1FF;
    if (g_vram && width > 0 && height > 0) {
        for (int32_t i = 0; i < height; i++) {
            uint16_t* row = g_vram + ((y0 + i) & 0x1FF) * 1024;
            if (x0 + width <= 1024) {
                for (int32_t j = 0; j < width; j++)
                    row[x0 + j] = colour;
            } else {
                for (int32_t j = 0; j < width; j++)
                    row[(x0 + j) & 0x3FF] = colour;
            }
        }
    }
    gpu_vram_dirty_mark_rect(x0, y0, width, height);
    if (!g_hr || width <= 0 || height <= 0)
        return;
    // The hi-res copy uses the global scale and wraps modulo the hi-res surface size.
    int64_t s = g_scale;
    for (int64_t i = 0; i < height * s; i++) {
        uint16_t* row = g_hr + ((y0 * s + i) % g_hr_h) * g_hr_w;
        for (int64_t j = 0; j < width * s; j++)
            row[(x0 * s + j) % g_hr_w] = colour;
    }
}

void sw_copy_rect(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t width, int32_t height) {
    if (!g_vram || width <= 0 || height <= 0)
        return;
    // Capped at 1024 so that one row fits the line buffer.
    if (width > 1024)
        width = 1024;
    // The hi-res scratch holds one source row's s x s blocks, laid out at (k * width + j) * s + m
    // for subrow k, column j and subcolumn m.
    int64_t s = g_scale;
    // One source row's hi-res block; without it the copy updates VRAM only.
    uint16_t* scratch = g_hr ? static_cast<uint16_t*>(malloc(size_t(s * width * s) * sizeof(uint16_t))) : nullptr;
    // The whole source row is read before any destination pixel is written, so a copy within one
    // overlapping row reads the original pixels.
    uint16_t line[1024];
    // Copied pixels get bit 15 when the mask-set bit is on, in VRAM and hi-res alike.
    uint16_t set = g_mask_set_bit ? 0x8000 : 0;
    for (int32_t i = 0; i < height; i++) {
        int32_t sy = (src_y + i) & 0x1FF, dy = (dst_y + i) & 0x1FF;
        for (int32_t j = 0; j < width; j++)
            line[j] = g_vram[sy * 1024 + ((src_x + j) & 0x3FF)];
        if (scratch)
            for (int64_t j = 0; j < width; j++)
                for (int64_t k = 0; k < s; k++)
                    for (int64_t m = 0; m < s; m++)
                        scratch[(k * width + j) * s + m] =
                            g_hr[((s * sy + k) % g_hr_h) * g_hr_w + (s * ((src_x + j) & 0x3FF) + m) % g_hr_w];
        for (int32_t j = 0; j < width; j++) {
            int32_t dx = (dst_x + j) & 0x3FF;
            uint16_t* p = g_vram + dy * 1024 + dx;
            // With mask checking on, a destination pixel with bit 15 set keeps its value, and so
            // does its hi-res block.
            if (g_mask_check_bit && (*p & 0x8000))
                continue;
            *p = line[j] | set;
            if (scratch)
                for (int64_t k = 0; k < s; k++)
                    for (int64_t m = 0; m < s; m++)
                        g_hr[((s * dy + k) % g_hr_h) * g_hr_w + (s * dx + m) % g_hr_w] =
                            scratch[(k * width + j) * s + m] | set;
        }
        // Destination rows are marked one by one, wrapped rows included.
        if (g_psx_vram_dirty_tracking)
            gpu_vram_dirty_mark_row_impl(uint32_t(dy));
    }
    free(scratch);
}

// The rectangle goes to VRAM, then scaled to the hi-res surface, then to the wide surface.
void sw_draw_flat_rect(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t colour) {
    if (!g_vram)
        return;
    raster_flat_rect(sw_vram_target(), x, y, width, height, colour);
    RasterTarget hr;
    if (sw_hires_target(&hr))
        raster_flat_rect(hr, hr.scale * x, hr.scale * y, hr.scale * width, hr.scale * height, colour);
    RasterTarget wt;
    if (!g_wide_cur || !sw_wide_target(&wt))
        return;
    // d moves a VRAM x into wide-surface columns; m is g_wide_w less twice g_wide_off. With
    // g_wide_off 56, g_wide_w 432 and base 0, m = 320, so x = 0 with width 320 passes the test
    // below.
    const int32_t s = wt.scale, d = g_wide_off - g_wide_cur_base, m = g_wide_w - 2 * g_wide_off;
    // A rectangle over the whole 4:3 view (a screen clear or a fade) covers
    // the whole wide picture.
    if (m > 0 && x <= g_wide_cur_base && x + width - g_wide_cur_base >= m) {
        raster_flat_rect(wt, 0, s * y, wt.width, s * height, colour);
        return;
    }
    WideStretch st;
    // Under a stretch both edges are mapped and the width is their difference, so rectangles that
    // share an edge in VRAM still share it after mapping.
    if (sw_wide_stretch(&st)) {
        const int32_t a = sw_wide_stretch_x(st, x), b = sw_wide_stretch_x(st, x + width);
        raster_flat_rect(wt, s * (d + a), s * y, s * (b - a), s * height, colour);
        return;
    }
    raster_flat_rect(wt, s * (x + d), s * y, s * width, s * height, colour);
}

void sw_draw_textured_rect(int32_t x, int32_t y, int32_t width, int32_t height, int32_t u, int32_t v, int32_t clut_x,
                           int32_t clut_y, int32_t page) {
    if (!g_vram)
        return;
    // Filtered fetches get the rectangle's texel limits first; u + width is a growing far end, so
    // it is excluded.
    if (g_texture_filter)
        rect_uv_limits(u, u + width, v, v + height);
    raster_textured_rect(sw_vram_target(), x, y, width, height, u, v, clut_x, clut_y, page);
    RasterTarget hr;
    if (sw_hires_target(&hr)) {
        int32_t s = hr.scale;
        // Positions scale but u and v do not, because raster_textured_rect steps one texel every s
        // pixels.
        raster_textured_rect(hr, s * x, s * y, s * width, s * height, u, v, clut_x, clut_y, page);
    }
    RasterTarget wt;
    if (!g_wide_cur || !sw_wide_target(&wt))
        return;
    const int32_t s = wt.scale, d = g_wide_off - g_wide_cur_base;
    WideStretch st;
    if (sw_wide_stretch(&st)) {
        const int32_t a = sw_wide_stretch_x(st, x), b = sw_wide_stretch_x(st, x + width);
        // Once stretched, the rectangle's width no longer matches its texels, so the scaled
        // rasteriser spreads u..u + width across it.
        raster_textured_rect_scaled(wt, s * (d + a), s * y, s * (b - a), s * height, u, v, u + width, v + height,
                                    clut_x, clut_y, page);
        return;
    }
    raster_textured_rect(wt, s * (x + d), s * y, s * width, s * height, u, v, clut_x, clut_y, page);
}

void sw_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t width, int32_t height, int32_t u0, int32_t v0,
                                  int32_t u1, int32_t v1, int32_t clut_x, int32_t clut_y, int32_t page) {
    if (!g_vram || width < 1 || height < 1)
        return;
    if (g_texture_filter)
        rect_uv_limits(u0, u1, v0, v1);
    raster_textured_rect_scaled(sw_vram_target(), x, y, width, height, u0, v0, u1, v1, clut_x, clut_y, page);
    RasterTarget hr;
    if (sw_hires_target(&hr)) {
        int32_t s = hr.scale;
        raster_textured_rect_scaled(hr, s * x, s * y, s * width, s * height, u0, v0, u1, v1, clut_x, clut_y, page);
    }
    RasterTarget wt;
    if (!g_wide_cur || !sw_wide_target(&wt))
        return;
    const int32_t s = wt.scale, d = g_wide_off - g_wide_cur_base;
    int32_t a = x, b = x + width;
    WideStretch st;
    if (sw_wide_stretch(&st)) {
        a = sw_wide_stretch_x(st, x);
        b = sw_wide_stretch_x(st, x + width);
    }
    raster_textured_rect_scaled(wt, s * (d + a), s * y, s * (b - a), s * height, u0, v0, u1, v1, clut_x, clut_y, page);
}

void sw_wide_emit_tile(int32_t top, int32_t x, int32_t y, int32_t u, int32_t v, int32_t clut_x, int32_t clut_y,
                       int32_t page, uint32_t colour, int32_t semi_enable, int32_t semi_mode, int32_t raw) {
    RasterTarget wt;
    if (!g_vram || !sw_wide_target(&wt))
        return;
    // Modulation comes from a packed 24-bit colour cut to 5 bits per channel: 0x808080 gives 16
    // for each. These globals, and the semi-transparency ones, stay set after the tile is drawn.
    g_mod_r = uint8_t((colour & 0xFF) >> 3);
    g_mod_g = uint8_t((colour >> 11) & 31);
    g_mod_b = uint8_t((colour >> 19) & 31);
    g_raw_texture = raw != 0;
    g_semi_trans_enabled = semi_enable != 0;
    g_semi_trans_mode = semi_mode & 3;
    const int32_t s = wt.scale;
    // The clip spans the full wide width but only 240 rows from top, scaled.
    wt.clip_x1 = 0;
    wt.clip_x2 = wt.width - 1;
    wt.clip_y1 = s * top;
    wt.clip_y2 = s * (top + 240) - 1;
    // A 16 x 16 tile, scaled, placed with the same wide offset as the rectangles.
    raster_textured_rect(wt, s * (x + g_wide_off - g_wide_cur_base), s * y, 16 * s, 16 * s, u, v, clut_x, clut_y, page);
}

void sw_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour) {
    if (!g_vram)
        return;
    sw_walk_line(x0, y0, x1, y1, [colour](int32_t x, int32_t y, int32_t) { plot(x, y, colour); });
}

void sw_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1) {
    if (!g_vram)
        return;
    // Point k takes the colour k / span of the way along. For the low 5-bit channel going from 31
    // to 0 over span 4, k = 2 gives 31 + 2 * (-31) / 4 = 16.
    const int32_t span = sw_line_span(x0, y0, x1, y1);
    sw_walk_line(x0, y0, x1, y1, [=](int32_t x, int32_t y, int32_t k) { plot(x, y, sw_line_colour(c0, c1, k, span)); });
}

} // extern "C"
