// Internal to the software rasteriser: spans eight pixels a step. The write
// rules work on eight 16-bit lanes with SSE2, always there on x86-64; texel
// addresses and interpolated values take eight 32-bit lanes, with AVX2,
// which runs where g_avx2_spans says the processor has it. Every helper gives the bits
// of the per-pixel rules in sw_internal.h (sw_store, sw_store_texel), the
// reference the tests hold them to.
//
// A step may read and write back pixels past the span's end when they lie
// on the surface: the rasteriser runs on one thread, so a pixel written back
// unchanged is no write at all. At a surface's right edge the step goes
// through a copy instead.
#pragma once

#include "gpu/software/sw_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>
#include <string.h>

// The kernels' loops keep their constants in registers only when nothing in
// them is a call: every helper here is inlined into them.
#define SW_INLINE inline __attribute__((always_inline))
#define SW_AVX2 __attribute__((target("avx2")))

// ---- the write rules, eight 16-bit lanes -------------------------------------

// 0xFFFF in the lanes from n on.
SW_INLINE __m128i sw_lanes_from(int32_t n) {
    return _mm_cmpgt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(int16_t(n - 1)));
}

// `when` lanes from a, the others from b.
SW_INLINE __m128i sw_select8(__m128i when, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(when, a), _mm_andnot_si128(when, b));
}

// sw_blend per lane.
SW_INLINE __m128i sw_blend8(__m128i back, __m128i front, int32_t mode) {
    const __m128i max = _mm_set1_epi16(31);
    __m128i out = _mm_setzero_si128();
    for (int shift = 0; shift < 15; shift += 5) {
        const __m128i b = _mm_and_si128(_mm_srli_epi16(back, shift), max);
        const __m128i f = _mm_and_si128(_mm_srli_epi16(front, shift), max);
        __m128i c;
        switch (mode) {
        case 0:
            c = _mm_srli_epi16(_mm_add_epi16(b, f), 1);
            break;
        case 1:
            c = _mm_min_epi16(_mm_add_epi16(b, f), max);
            break;
        case 2:
            c = _mm_subs_epu16(b, f);
            break;
        default:
            c = _mm_min_epi16(_mm_add_epi16(b, _mm_srli_epi16(f, 2)), max);
            break;
        }
        out = _mm_or_si128(out, _mm_slli_epi16(c, shift));
    }
    return out;
}

// Texels modulated by per-lane factors (5-bit scale, 16 neutral, at most 31);
// `max` holds 31 in every lane.
SW_INLINE __m128i sw_modulate8(__m128i texel, __m128i mr, __m128i mg, __m128i mb, __m128i max) {
    const __m128i r = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(texel, max), mr), 4), max);
    const __m128i g =
        _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(texel, 5), max), mg), 4), max);
    const __m128i b =
        _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(texel, 10), max), mb), 4), max);
    return _mm_or_si128(r, _mm_or_si128(_mm_slli_epi16(g, 5), _mm_slli_epi16(b, 10)));
}

// The write rule on eight pixels from p whose old values are at hand.
// `keep` marks lanes that must stay as they are; the result is stored whole.
// Plain: no mask bits and no blending.
template <bool Textured, bool Plain>
SW_INLINE bool sw_write8_whole(const SwPixelState& ps, uint16_t* p, __m128i keep, __m128i colour, __m128i texel) {
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (!Plain && ps.check)
        keep = _mm_or_si128(keep, _mm_srai_epi16(old, 15));
    if (!Plain && ps.semi) {
        const __m128i blended = sw_blend8(old, colour, ps.mode);
        // Textured, only texels with bit 15 set blend.
        colour = Textured ? sw_select8(_mm_srai_epi16(texel, 15), blended, colour) : blended;
    }
    if (!Plain && ps.set)
        colour = _mm_or_si128(colour, _mm_set1_epi16(int16_t(0x8000)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), sw_select8(keep, old, colour));
    return _mm_movemask_epi8(keep) != 0xFFFF;
}

// The write rule on the first n (1..8) of eight pixels from p: `colour` the
// 15-bit colours (modulated already), `texel` the texels of a textured
// primitive (0 transparent, bit 15 blends). `room`: eight pixels from p lie
// on the surface. True when a pixel was stored.
template <bool Textured, bool Plain>
SW_INLINE bool sw_write8(const SwPixelState& ps, uint16_t* p, int32_t n, bool room, __m128i colour, __m128i texel) {
    __m128i keep = Textured ? _mm_cmpeq_epi16(texel, _mm_setzero_si128()) : _mm_setzero_si128();
    // A plain step that covers all eight lanes never needs the old pixels.
    if (Plain && n == 8 && (!Textured || _mm_movemask_epi8(keep) == 0)) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), colour);
        return true;
    }
    if (n < 8)
        keep = _mm_or_si128(keep, sw_lanes_from(n));
    if (room)
        return sw_write8_whole<Textured, Plain>(ps, p, keep, colour, texel);
    uint16_t copy[8] = {};
    memcpy(copy, p, size_t(n) * sizeof *p);
    const bool any = sw_write8_whole<Textured, Plain>(ps, copy, keep, colour, texel);
    memcpy(p, copy, size_t(n) * sizeof *p);
    return any;
}

// One colour over columns [x0, x1) of a surface row `width` pixels wide:
// plainly a fill, else the write rule eight pixels a step.
inline void sw_flat_span8(uint16_t* row, int32_t x0, int32_t x1, int32_t width, uint16_t colour) {
    const SwPixelState ps = sw_pixel_state();
    if (sw_pixel_state_is_plain(ps)) {
        for (int32_t x = x0; x < x1; x++)
            row[x] = colour;
        return;
    }
    const __m128i lanes = _mm_set1_epi16(int16_t(colour));
    for (int32_t x = x0; x < x1; x += 8)
        sw_write8<false, false>(ps, row + x, x1 - x < 8 ? x1 - x : 8, x + 8 <= width, lanes, lanes);
}

// ---- eight 32-bit lanes (AVX2) ---------------------------------------------

// Eight 32-bit lanes of 0..65535 narrowed to 16 bits.
SW_AVX2 SW_INLINE __m128i sw_narrow8(__m256i v) {
    return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// base[index] for eight lanes. The lanes go out through memory and the
// words come back through general registers: extracting and inserting lane
// by lane would queue everything on the few vector shuffle ports.
SW_AVX2 SW_INLINE __m128i sw_gather8(const uint16_t* base, __m256i index) {
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), index);
    // Read back from memory, not rebuilt from the register.
    const int32_t* at = lanes;
    asm("" : "+r"(at));
    const uint64_t low = uint64_t(base[at[0]]) | uint64_t(base[at[1]]) << 16 | uint64_t(base[at[2]]) << 32 |
                         uint64_t(base[at[3]]) << 48;
    const uint64_t high = uint64_t(base[at[4]]) | uint64_t(base[at[5]]) << 16 | uint64_t(base[at[6]]) << 32 |
                          uint64_t(base[at[7]]) << 48;
    return _mm_set_epi64x(int64_t(high), int64_t(low));
}

// The window, page and (4-bit pages) CLUT of one primitive as vectors. The
// CLUT's 16 entries sit as low and high bytes in two registers, for byte
// shuffles to look up. Beside them the masks the lookups of the page's depth
// take, made once per primitive: made inside a span loop, the compiler makes
// them again for every span.
struct SwTexture8 {
    __m256i and_u, or_u, and_v, or_v, page_y, base_x;
    __m128i clut_low, clut_high;
    __m256i byte_mask, row_mask, column_mask; // 0xFF, 0x1FF, 0x3FF
    __m256i texel_mask;                       // one texel's bits
    __m256i word_within;                      // texels per VRAM word, less one
    __m256i lane_within;                      // texels per 32-bit lane, less one
    __m128i channel_max;                      // 31 in each 16-bit lane
};

template <int Depth> SW_AVX2 SW_INLINE SwTexture8 sw_texture8(const SwTexture& tex) {
    SwTexture8 t;
    t.byte_mask = _mm256_set1_epi32(0xFF);
    t.row_mask = _mm256_set1_epi32(0x1FF);
    t.column_mask = _mm256_set1_epi32(0x3FF);
    t.texel_mask = _mm256_set1_epi32(Depth == 0 ? 0xF : Depth == 1 ? 0xFF : 0xFFFF);
    t.word_within = _mm256_set1_epi32(Depth == 0 ? 3 : Depth == 1 ? 1 : 0);
    t.lane_within = _mm256_set1_epi32(Depth == 0 ? 7 : Depth == 1 ? 3 : 1);
    t.channel_max = _mm_set1_epi16(31);
    // Opaque from here on, so that the loops read them instead of making
    // them anew.
    asm(""
        : "+x"(t.byte_mask), "+x"(t.row_mask), "+x"(t.column_mask), "+x"(t.texel_mask), "+x"(t.word_within),
          "+x"(t.lane_within), "+x"(t.channel_max));
    // The window's and-masks also keep u and v in 0..255.
    t.and_u = _mm256_set1_epi32(tex.and_u & 0xFF);
    t.or_u = _mm256_set1_epi32(tex.or_u);
    t.and_v = _mm256_set1_epi32(tex.and_v & 0xFF);
    t.or_v = _mm256_set1_epi32(tex.or_v);
    t.page_y = _mm256_set1_epi32(tex.page_y);
    t.base_x = _mm256_set1_epi32(tex.base_x);
    t.clut_low = t.clut_high = _mm_setzero_si128();
    return t;
}

// Loads the 4-bit page's CLUT into t (needs tex.clut).
SW_AVX2 SW_INLINE void sw_texture8_clut(SwTexture8* t, const SwTexture& tex) {
    const __m256i entries = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tex.clut));
    // Per half: low bytes of its eight entries, then their high bytes.
    const __m256i split = _mm256_shuffle_epi8(
        entries, _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14, 1,
                                  3, 5, 7, 9, 11, 13, 15));
    const __m256i ordered = _mm256_permute4x64_epi64(split, 0xD8); // low 0-7, low 8-15, high 0-7, high 8-15
    t->clut_low = _mm256_castsi256_si128(ordered);
    t->clut_high = _mm256_extracti128_si256(ordered, 1);
}

// CLUT entries for eight lanes of indices (Depth 0: 0..15, 1: 0..255).
template <int Depth>
SW_AVX2 SW_INLINE __m128i sw_clut8(const SwTexture& tex, const SwTexture8& t, __m256i index) {
    if (Depth == 0 && tex.clut) {
        // The indices as bytes look the entries' two bytes up side by side.
        const __m128i bytes = _mm_packus_epi16(sw_narrow8(index), _mm_setzero_si128());
        return _mm_unpacklo_epi8(_mm_shuffle_epi8(t.clut_low, bytes), _mm_shuffle_epi8(t.clut_high, bytes));
    }
    if (tex.clut)
        return sw_gather8(tex.clut, index);
    return sw_gather8(tex.clut_row, _mm256_and_si256(_mm256_add_epi32(index, _mm256_set1_epi32(tex.clut_x)),
                                                     _mm256_set1_epi32(0x3FF)));
}

// sw_texel for eight lanes of u and v (any int32 values; only their low
// bytes count), as eight 16-bit texels.
template <int Depth>
SW_AVX2 SW_INLINE __m128i sw_texels8(const SwTexture& tex, const SwTexture8& t, __m256i u, __m256i v) {
    u = _mm256_or_si256(_mm256_and_si256(u, t.and_u), t.or_u);
    v = _mm256_or_si256(_mm256_and_si256(v, t.and_v), t.or_v);
    const __m256i row = _mm256_slli_epi32(_mm256_and_si256(_mm256_add_epi32(v, t.page_y), t.row_mask), 10);
    const __m256i column = Depth == 0 ? _mm256_srli_epi32(u, 2) : Depth == 1 ? _mm256_srli_epi32(u, 1) : u;
    const __m256i address = _mm256_add_epi32(row, _mm256_and_si256(_mm256_add_epi32(column, t.base_x), t.column_mask));
    const __m128i words = sw_gather8(g_vram, address);
    if (Depth == 2)
        return words;
    const __m256i shift = _mm256_slli_epi32(_mm256_and_si256(u, t.word_within), Depth == 0 ? 2 : 3);
    return sw_clut8<Depth>(tex, t,
                           _mm256_and_si256(_mm256_srlv_epi32(_mm256_cvtepu16_epi32(words), shift), t.texel_mask));
}

// ---- texel runs -------------------------------------------------------------
//
// Where a primitive's texels all lie within 16 VRAM words of a texture row
// and a span keeps to one row, the span loads those words once into a
// register and every step looks its texels up there instead of loading them
// one by one.

struct SwTexelRun {
    __m256i words; // 16 VRAM words of the texture row
    __m256i first; // the texel column of the first word's first texel
};

// The columns of the runs of a primitive whose u (before masking) lies
// between u_a and u_b: `column` the VRAM column of the run's first word.
// False when they do not fit one run, or a horizontal window makes u jump.
struct SwRunColumns {
    int32_t column;
    __m256i first;
};

template <int Depth>
SW_AVX2 SW_INLINE bool sw_run_columns(const SwTexture& tex, int32_t u_a, int32_t u_b, SwRunColumns* out) {
    constexpr int32_t shift = Depth == 0 ? 2 : Depth == 1 ? 1 : 0; // texels per word, as a shift
    if ((u_a >> 8) != (u_b >> 8) || (tex.and_u & 0xFF) != 0xFF)
        return false;
    const int32_t low = (u_a < u_b ? u_a : u_b) & 0xFF;
    const int32_t high = (u_a < u_b ? u_b : u_a) & 0xFF;
    const int32_t first_word = low >> shift;
    const int32_t column = (tex.base_x + first_word) & 0x3FF;
    if ((high >> shift) - first_word >= 16 || column > 1024 - 16)
        return false;
    out->column = column;
    out->first = _mm256_set1_epi32(first_word << shift);
    return true;
}

// The run of texture row v (before masking).
SW_AVX2 SW_INLINE SwTexelRun sw_texel_run(const SwTexture& tex, const SwRunColumns& columns, int32_t v) {
    const uint16_t* row = g_vram + ((tex.page_y + ((v & 0xFF & tex.and_v) | tex.or_v)) & 0x1FF) * 1024;
    return SwTexelRun{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + columns.column)), columns.first};
}

// The texels of eight lanes of u from a run. Lanes past the span's end may
// fall outside it: they look up some word of the run and are not drawn.
template <int Depth>
SW_AVX2 SW_INLINE __m128i sw_run_texels8(const SwTexture& tex, const SwTexture8& t, const SwTexelRun& run,
                                         __m256i u) {
    constexpr int32_t shift = Depth == 0 ? 3 : Depth == 1 ? 2 : 1; // texels per 32-bit lane, as a shift
    const __m256i at = _mm256_sub_epi32(_mm256_and_si256(u, t.byte_mask), run.first);
    const __m256i pair = _mm256_permutevar8x32_epi32(run.words, _mm256_srli_epi32(at, shift));
    constexpr int32_t bits = Depth == 0 ? 2 : Depth == 1 ? 3 : 4; // bits per texel, as a shift
    const __m256i within = _mm256_slli_epi32(_mm256_and_si256(at, t.lane_within), bits);
    const __m256i texel = _mm256_and_si256(_mm256_srlv_epi32(pair, within), t.texel_mask);
    if (Depth == 2)
        return sw_narrow8(texel);
    return sw_clut8<Depth>(tex, t, texel);
}

#endif
