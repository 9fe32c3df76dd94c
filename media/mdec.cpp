// MDEC: the motion decoder. Modelled at the level of whole commands:
// parameter words are collected until a command has all of them, and then it
// runs at once, so a decode command turns its whole input into output in one
// step and the guest (or DMA 1) reads the pixels out afterwards.
//
// Decoding is on the video path, so it works on whole macroblocks with an
// IDCT of vector dot products that skips zero rows (and a DC-only shortcut)
// and a colour converter that handles 8 pixels at a time. Both must give exactly what the
// reference formulas below give; mdec_init checks that on every start-up.
// The input queue and the output buffer only grow, so steady playback
// allocates nothing.
//
// Not its job: pacing. The DMA controller decides when words move and asks
// mdec_dma_write_ready / mdec_dma_read_ready.
#include "media/mdec.h"

#include "core/clock.h"

#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t kSectionFixedBytes = 340;
constexpr uint32_t kSectionVersion = 1;
constexpr uint32_t kMaxSavedInputHalfwords = 0x400000;
constexpr uint32_t kMaxSavedOutputBytes = 0x800000;
// A decode command's count is 16 bits of words.
constexpr uint32_t kMaxExpectedHalfwords = 0xFFFF * 2;
constexpr uint32_t kMacroblockBytes24 = 16 * 16 * 3;
constexpr uint32_t kMacroblockBytes15 = 16 * 16 * 2;
constexpr uint32_t kBlockBytes8 = 64;
constexpr uint32_t kBlockBytes4 = 32; // two pixels a byte
// "Never decoded" sits far above any reachable cycle count, so every
// "at or before now" test fails for it.
constexpr uint64_t kNeverDecoded = uint64_t(0) - 1000;
constexpr uint64_t kMaxRestoredAge = uint64_t(1) << 40;
constexpr uint64_t kNeverAge = ~uint64_t(0); // section age of a machine that never decoded colour
constexpr uint64_t kCyclesPerFrame = 338688;

// Zig-zag order with rows and columns exchanged: blocks are held transposed.
constexpr uint8_t zigzag_to_linear[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

// A block whose quantiser scale is 0 lists its coefficients in raster order
// instead: k is row k >> 3 (vertical frequency), column k & 7, which the
// transposed layout holds at ((k & 7) << 3) | (k >> 3).
struct RasterTable {
    uint8_t v[64];
    constexpr RasterTable() : v() {
        for (int k = 0; k < 64; k++)
            v[k] = uint8_t(((k & 7) << 3) | (k >> 3));
    }
};
constexpr RasterTable raster_to_linear;

struct Mdec {
    uint32_t command;
    uint32_t expected_halfwords;
    uint32_t input_count;
    uint16_t* input;
    uint32_t input_capacity;
    uint8_t* output;
    uint32_t output_capacity;
    uint32_t output_size;
    uint32_t output_pos;
    uint8_t luma_quant[64];
    uint8_t color_quant[64];
    int16_t scale[64]; // transposed, pre-divided by 8
    uint8_t output_bit15;
    uint8_t output_signed;
    uint8_t output_depth;
    uint8_t current_block;
    uint8_t busy;
    uint8_t input_full;
    uint8_t enable_dma_in;
    uint8_t enable_dma_out;
    uint32_t last_status;
    uint32_t decode_macroblocks;
    uint32_t decode_blocks;
    uint32_t decode_stop_reason;
    uint32_t decode_input_pos;
    uint32_t decode_input_end;
    uint32_t dma_in_words;
    uint32_t dma_out_words;
    uint32_t dma_read_underflows;
};

Mdec mdec;
uint32_t g_mdec_decode_count;
uint64_t mdec_last_color_decode_cycle = kNeverDecoded;

// ---------------------------------------------------------------------------
// Buffers

bool grow_buffer(void** data, uint32_t* capacity, uint32_t minimum, uint64_t needed, size_t unit) {
    if (needed <= *capacity)
        return true;
    uint64_t cap = *capacity ? *capacity : minimum;
    while (cap < needed)
        cap *= 2;
    if (cap > 0xFFFFFFFFull)
        return false;
    void* grown = realloc(*data, size_t(cap) * unit);
    if (!grown)
        return false;
    *data = grown;
    *capacity = uint32_t(cap);
    return true;
}

bool ensure_input_capacity(uint64_t halfwords) {
    void* data = mdec.input;
    bool ok = grow_buffer(&data, &mdec.input_capacity, 256, halfwords, sizeof(uint16_t));
    mdec.input = static_cast<uint16_t*>(data);
    return ok;
}

bool ensure_output_capacity(uint64_t bytes) {
    void* data = mdec.output;
    bool ok = grow_buffer(&data, &mdec.output_capacity, 4096, bytes, 1);
    mdec.output = static_cast<uint8_t*>(data);
    return ok;
}

// Clears the record but keeps the buffers' storage.
void clear_record_keep_buffers() {
    uint16_t* input = mdec.input;
    uint32_t input_capacity = mdec.input_capacity;
    uint8_t* output = mdec.output;
    uint32_t output_capacity = mdec.output_capacity;
    mdec = Mdec{};
    mdec.input = input;
    mdec.input_capacity = input_capacity;
    mdec.output = output;
    mdec.output_capacity = output_capacity;
}

// ---------------------------------------------------------------------------
// IDCT. B is the block (index 8 x row + column), T the scale table. Sums wrap
// at 32 bits like the hardware's multiply-accumulate; a restored scale table
// can hold values that no command could set.

inline int16_t pass1_result(uint32_t sum) {
    return int16_t(uint16_t(uint32_t(int32_t(sum + 0x4000) >> 15)));
}

inline int8_t pass2_result(uint32_t sum) {
    int32_t v = int32_t((sum + 0x4000) << 8) >> 23; // low 24 bits, signed, >> 15
    return int8_t(v < -128 ? -128 : v > 127 ? 127 : v);
}

void idct_block_reference(const int16_t* block, const int16_t* scale, int8_t* out) {
    int16_t p[64];
    for (int r = 0; r < 8; r++)
        for (int k = 0; k < 8; k++) {
            uint32_t sum = 0;
            for (int c = 0; c < 8; c++)
                sum += uint32_t(int32_t(block[8 * r + c])) * uint32_t(int32_t(scale[8 * k + c]));
            p[8 * k + r] = pass1_result(sum);
        }
    for (int j = 0; j < 8; j++)
        for (int k = 0; k < 8; k++) {
            uint32_t sum = 0;
            for (int m = 0; m < 8; m++)
                sum += uint32_t(int32_t(p[8 * j + m])) * uint32_t(int32_t(scale[8 * k + m]));
            out[8 * j + k] = pass2_result(sum);
        }
}

// The scale table, aligned for vector loads: row k of T is the k-th basis.
struct IdctTable {
    alignas(16) int16_t t[64];
};

#if defined(__SSE2__)
// Eight dot products of one row x: lane k of the two results (k = 0..3,
// then 4..7) is the sum over m of x[m] x T[8k + m]. The pairwise
// multiply-add wraps at 32 bits as the sums do.
inline void row_dots(__m128i x, const IdctTable& table, __m128i* lo, __m128i* hi) {
    const __m128i* t = reinterpret_cast<const __m128i*>(table.t);
    // Four lanes of partial sums per output, added across in a 4 x 4
    // transpose; written out so that the products stay in registers.
    auto sums4 = [&x](const __m128i* rows) {
        const __m128i a = _mm_madd_epi16(x, rows[0]), b = _mm_madd_epi16(x, rows[1]);
        const __m128i c = _mm_madd_epi16(x, rows[2]), d = _mm_madd_epi16(x, rows[3]);
        const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
        const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
        return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
    };
    *lo = sums4(t);
    *hi = sums4(t + 4);
}

// 8 x 8 halfwords transposed in registers.
inline void transpose8x8(__m128i r[8]) {
    __m128i a[8], b[8];
    for (int i = 0; i < 4; i++) {
        a[2 * i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
        a[2 * i + 1] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
    }
    for (int i = 0; i < 2; i++)
        for (int h = 0; h < 2; h++) {
            b[4 * i + 2 * h] = _mm_unpacklo_epi32(a[4 * i + h], a[4 * i + 2 + h]);
            b[4 * i + 2 * h + 1] = _mm_unpackhi_epi32(a[4 * i + h], a[4 * i + 2 + h]);
        }
    for (int i = 0; i < 4; i++) {
        r[2 * i] = _mm_unpacklo_epi64(b[i], b[4 + i]);
        r[2 * i + 1] = _mm_unpackhi_epi64(b[i], b[4 + i]);
    }
}

// The full transform: both passes are dot products of a row with the rows
// of T. Pass 1 leaves row r of its result as the column r of P, so one
// transpose in registers gives the rows that pass 2 reads.
void idct_block_sse2(const int16_t* block, const IdctTable& table, int8_t* out) {
    const __m128i round = _mm_set1_epi32(0x4000), zero = _mm_setzero_si128();
    auto is_zero = [&zero](__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi16(v, zero)) == 0xFFFF; };
    __m128i q[8];
    for (int r = 0; r < 8; r++) {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
        if (is_zero(row)) {
            q[r] = zero;
            continue;
        }
        __m128i lo, hi;
        row_dots(row, table, &lo, &hi);
        // (sum + 0x4000) >> 15, its low 16 bits: sign-extended first so that
        // the saturating pack keeps them as they are.
        auto finish = [&round](__m128i v) {
            return _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(_mm_add_epi32(v, round), 15), 16), 16);
        };
        q[r] = _mm_packs_epi32(finish(lo), finish(hi));
    }
    transpose8x8(q);
    for (int j = 0; j < 8; j++) {
        if (is_zero(q[j])) {
            memset(out + 8 * j, 0, 8);
            continue;
        }
        __m128i lo, hi;
        row_dots(q[j], table, &lo, &hi);
        // The low 24 bits of sum + 0x4000, signed, shifted right by 15: that
        // is -256..255, which packs to 16 bits unchanged; the byte pack
        // limits it to -128..127.
        auto finish = [&round](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(v, round), 8), 23); };
        const __m128i words = _mm_packs_epi32(finish(lo), finish(hi));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * j), _mm_packs_epi16(words, words));
    }
}
#else
void idct_block_sse2(const int16_t* block, const IdctTable& table, int8_t* out) {
    idct_block_reference(block, table.t, out);
}
#endif

// Only B[0] set: pass 1 leaves one non-zero value per row of P.
void idct_block_dc_only(int16_t dc, const IdctTable& table, int8_t* out) {
    for (int j = 0; j < 8; j++) {
        uint32_t pj = uint32_t(int32_t(pass1_result(uint32_t(int32_t(dc)) * uint32_t(int32_t(table.t[8 * j])))));
        for (int k = 0; k < 8; k++)
            out[8 * j + k] = pass2_result(pj * uint32_t(int32_t(table.t[8 * k])));
    }
}

bool only_dc(const int16_t* block) {
    for (int i = 1; i < 64; i++)
        if (block[i])
            return false;
    return true;
}

void idct_block(const int16_t* block, const IdctTable& table, int8_t* out) {
    if (only_dc(block))
        idct_block_dc_only(block[0], table, out);
    else
        idct_block_sse2(block, table, out);
}

// ---------------------------------------------------------------------------
// Colour conversion. Y, Cr and Cb are the IDCT outputs (-128..127).

inline int32_t limit8(int32_t v) {
    return v < -128 ? -128 : v > 127 ? 127 : v;
}

// The sum wraps at 9 bits before it is limited, as the hardware's adder does.
inline int32_t sx9(int32_t v) {
    return int32_t(uint32_t(v) << 23) >> 23;
}

void color_reference(int32_t y, int32_t cr, int32_t cb, int32_t rgb[3]) {
    rgb[0] = limit8(sx9(y + ((359 * cr + 128) >> 8)));
    rgb[1] = limit8(sx9(y + ((((-88 * cb) & ~31) - 183 * cr + 128) >> 8)));
    rgb[2] = limit8(sx9(y + ((454 * cb + 128) >> 8)));
}

// Eight pixels of one row, pixel i taking chroma i / 2, to signed R, G and B
// (16-byte arrays; the first 8 bytes hold the pixels).
inline void color_row(const int8_t* y, const int8_t* cr, const int8_t* cb, int8_t* r, int8_t* g, int8_t* b) {
#if defined(__SSE2__)
    // 32-bit lanes; 16-bit factors go through madd with a zero high half.
    __m128i ylo = _mm_setr_epi32(y[0], y[1], y[2], y[3]);
    __m128i yhi = _mm_setr_epi32(y[4], y[5], y[6], y[7]);
    __m128i crlo = _mm_setr_epi32(cr[0], cr[0], cr[1], cr[1]);
    __m128i crhi = _mm_setr_epi32(cr[2], cr[2], cr[3], cr[3]);
    __m128i cblo = _mm_setr_epi32(cb[0], cb[0], cb[1], cb[1]);
    __m128i cbhi = _mm_setr_epi32(cb[2], cb[2], cb[3], cb[3]);
    const __m128i round = _mm_set1_epi32(128);
    const __m128i mask31 = _mm_set1_epi32(~31);
    // The factor sits in the low half of each lane and the high half is 0, so
    // madd yields the lane's value (its low 16 bits, signed) times the factor.
    auto mul = [](__m128i v, int16_t f) { return _mm_madd_epi16(v, _mm_set1_epi32(uint16_t(f))); };
    auto channel = [&](__m128i yv, __m128i d) {
        __m128i v = _mm_add_epi32(yv, _mm_srai_epi32(_mm_add_epi32(d, round), 8));
        return _mm_srai_epi32(_mm_slli_epi32(v, 23), 23);
    };
    auto factors = [&](__m128i crv, __m128i cbv, __m128i yv, __m128i* rv, __m128i* gv, __m128i* bv) {
        __m128i gcb = _mm_and_si128(mul(cbv, -88), mask31);
        *rv = channel(yv, mul(crv, 359));
        *gv = channel(yv, _mm_sub_epi32(gcb, mul(crv, 183)));
        *bv = channel(yv, mul(cbv, 454));
    };
    __m128i rlo, glo, blo, rhi, ghi, bhi;
    factors(crlo, cblo, ylo, &rlo, &glo, &blo);
    factors(crhi, cbhi, yhi, &rhi, &ghi, &bhi);
    // Saturating packs limit to -128..127.
    auto pack = [](__m128i lo, __m128i hi, int8_t* dst) {
        __m128i w = _mm_packs_epi32(lo, hi);
        _mm_store_si128(reinterpret_cast<__m128i*>(dst), _mm_packs_epi16(w, w));
    };
    pack(rlo, rhi, r);
    pack(glo, ghi, g);
    pack(blo, bhi, b);
#else
    for (int i = 0; i < 8; i++) {
        int32_t rgb[3];
        color_reference(y[i], cr[i / 2], cb[i / 2], rgb);
        r[i] = int8_t(rgb[0]);
        g[i] = int8_t(rgb[1]);
        b[i] = int8_t(rgb[2]);
    }
#endif
}

// Eight pixels of one row to 24 bytes R, G, B.
void mdec_encode_row24_sse2(const int8_t* y, const int8_t* cr, const int8_t* cb, bool signed_out, uint8_t* out) {
    alignas(16) int8_t r[16], g[16], b[16];
    color_row(y, cr, cb, r, g, b);
    uint8_t flip = signed_out ? 0 : 0x80;
    for (int i = 0; i < 8; i++) {
        out[3 * i] = uint8_t(r[i]) ^ flip;
        out[3 * i + 1] = uint8_t(g[i]) ^ flip;
        out[3 * i + 2] = uint8_t(b[i]) ^ flip;
    }
}

// A signed component to its 5-bit channel: min(31, ((u & 0xFC) + 4) >> 3)
// with u the component as an unsigned byte.
struct FiveBitTable {
    uint16_t v[256];
    constexpr FiveBitTable() : v() {
        for (int i = 0; i < 256; i++) {
            uint32_t u = uint32_t(i) ^ 0x80;
            uint32_t c = ((u & 0xFC) + 4) >> 3;
            v[i] = uint16_t(c > 31 ? 31 : c);
        }
    }
};
constexpr FiveBitTable to_5bit;

void encode_row15(const int8_t* y, const int8_t* cr, const int8_t* cb, bool signed_out, bool bit15, uint8_t* out) {
    alignas(16) int8_t r[16], g[16], b[16];
    color_row(y, cr, cb, r, g, b);
    const uint16_t flip = uint16_t((signed_out ? 0x4210 : 0) ^ (bit15 ? 0x8000 : 0));
    for (int i = 0; i < 8; i++) {
        uint16_t pixel =
            uint16_t(to_5bit.v[uint8_t(r[i])] | to_5bit.v[uint8_t(g[i])] << 5 | to_5bit.v[uint8_t(b[i])] << 10);
        pixel ^= flip;
        out[2 * i] = uint8_t(pixel);
        out[2 * i + 1] = uint8_t(pixel >> 8);
    }
}

// ---------------------------------------------------------------------------
// Start-up self-check

uint32_t lcg_next(uint32_t* x) {
    *x = *x * 1664525u + 1013904223u;
    return *x;
}

void self_check() {
    int16_t scale[64];
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++)
            scale[8 * r + c] = int16_t(256 * ((((c - r) % 9 + 9) % 9) - 4));
    IdctTable table;
    memcpy(table.t, scale, sizeof table.t);
    uint32_t x = 0xC0FFEE;
    for (int index = 0; index < 512; index++) {
        int16_t block[64] = {};
        for (int i = 0; i < 64; i++) {
            uint32_t v = lcg_next(&x);
            if (index >= 8)
                block[i] = int16_t(uint16_t((v >> 16) ^ 0x8000));
        }
        if (index < 8)
            block[0] = int16_t(100 * index);
        int8_t fast[64], reference[64];
        idct_block(block, table, fast);
        idct_block_reference(block, scale, reference);
        if (memcmp(fast, reference, sizeof fast) != 0)
            abort();
    }
    x = 0xBADC0DEE;
    auto sample = [&x] { return int8_t(int32_t(lcg_next(&x) % 255) - 128); };
    for (int row = 0; row < 320; row++) {
        int8_t y[8], cr[4], cb[4];
        for (int i = 0; i < 8; i++)
            y[i] = sample();
        for (int i = 0; i < 4; i++) {
            cb[i] = sample();
            cr[i] = sample();
        }
        bool signed_out = row >= 256;
        uint8_t fast[24], reference[24];
        mdec_encode_row24_sse2(y, cr, cb, signed_out, fast);
        for (int i = 0; i < 8; i++) {
            int32_t rgb[3];
            color_reference(y[i], cr[i / 2], cb[i / 2], rgb);
            for (int c = 0; c < 3; c++)
                reference[3 * i + c] = uint8_t(rgb[c]) ^ (signed_out ? 0 : 0x80);
        }
        if (memcmp(fast, reference, sizeof fast) != 0)
            abort();
    }
}

// ---------------------------------------------------------------------------
// Decoding

inline int32_t sx10(uint32_t halfword) {
    return int32_t(halfword << 22) >> 22;
}

inline int16_t limit_coefficient(int32_t v) {
    return int16_t(v < -16384 ? -16384 : v > 16383 ? 16383 : v);
}

inline int32_t rounding(int32_t x) {
    return x == 0 ? 0 : x < 0 ? 8 : -8;
}

struct Decoder {
    const uint16_t* input;
    uint32_t pos;
    uint32_t end;
    IdctTable table;
};

// One block from the queue; false when no input was left to start it.
bool decode_rle_block(Decoder* d, const uint8_t* quant, int8_t* out) {
    if (d->pos >= d->end)
        return false;
    mdec.decode_blocks++;
    alignas(16) int16_t block[64] = {};
    while (d->pos + 1 < d->end && d->input[d->pos] == 0xFE00)
        d->pos++;
    uint32_t dc_word = d->input[d->pos++];
    int32_t x = sx10(dc_word);
    int32_t s = int32_t(dc_word >> 10);
    const uint8_t* order = s ? zigzag_to_linear : raster_to_linear.v;
    block[0] = limit_coefficient(quant[0] == 0 ? x * 32 : x * quant[0] * 16 + rounding(x));
    uint32_t k = 0;
    int32_t ac_bits = 0; // any non-zero AC coefficient: the DC-only shortcut does not apply
    while (d->pos < d->end) {
        uint32_t h = d->input[d->pos++];
        if (h == 0xFE00)
            break;
        k += (h >> 10) + 1;
        if (k > 63)
            break;
        x = sx10(h);
        int32_t e = quant[k] * s;
        int32_t v = e == 0 ? x * 32 : ((x * e) & ~7) * 2 + rounding(x);
        block[order[k]] = limit_coefficient(v);
        ac_bits |= block[order[k]];
        if (k == 63)
            break;
    }
    if (ac_bits)
        idct_block_sse2(block, d->table, out);
    else
        idct_block_dc_only(block[0], d->table, out);
    return true;
}

// Depth 1 writes a block's 64 bytes as they are; depth 0 packs each byte's
// top nibble, two pixels a byte with the first in the low nibble.
void decode_monochrome(Decoder* d) {
    int8_t pixels[64];
    const uint8_t flip = mdec.output_signed ? 0 : 0x80;
    const bool packed = mdec.output_depth == 0;
    const uint32_t unit = packed ? kBlockBytes4 : kBlockBytes8;
    while (decode_rle_block(d, mdec.luma_quant, pixels)) {
        mdec.decode_macroblocks++;
        if (!ensure_output_capacity(uint64_t(mdec.output_size) + unit))
            continue;
        uint8_t* out = mdec.output + mdec.output_size;
        if (packed) {
            for (int i = 0; i < 32; i++) {
                const uint8_t first = uint8_t(pixels[2 * i]) ^ flip, second = uint8_t(pixels[2 * i + 1]) ^ flip;
                out[i] = uint8_t(first >> 4 | (second & 0xF0));
            }
        } else {
            for (int i = 0; i < 64; i++)
                out[i] = uint8_t(pixels[i]) ^ flip;
        }
        mdec.output_size += unit;
    }
    mdec.decode_stop_reason = d->pos < d->end ? 4 : 1;
}

void decode_color(Decoder* d) {
    const bool depth24 = mdec.output_depth == 2;
    const uint32_t unit = depth24 ? kMacroblockBytes24 : kMacroblockBytes15;
    const bool signed_out = mdec.output_signed;
    const bool bit15 = mdec.output_bit15;
    for (;;) {
        if (d->pos >= d->end) {
            mdec.decode_stop_reason = 1;
            break;
        }
        // Cr, Cb, then Y top left, top right, bottom left, bottom right.
        alignas(16) int8_t blocks[6][64];
        int decoded = 0;
        for (; decoded < 6; decoded++)
            if (!decode_rle_block(d, decoded < 2 ? mdec.color_quant : mdec.luma_quant, blocks[decoded]))
                break;
        if (decoded < 6) {
            mdec.decode_stop_reason = uint32_t(2 + decoded);
            break;
        }
        mdec.decode_macroblocks++;
        if (!ensure_output_capacity(uint64_t(mdec.output_size) + unit))
            continue;
        uint8_t* out = mdec.output + mdec.output_size;
        for (int y = 0; y < 16; y++)
            for (int half = 0; half < 2; half++) {
                const int8_t* luma = blocks[2 + (y / 8) * 2 + half] + 8 * (y % 8);
                const int8_t* cr = blocks[0] + 8 * (y / 2) + 4 * half;
                const int8_t* cb = blocks[1] + 8 * (y / 2) + 4 * half;
                uint32_t first_pixel = uint32_t(y * 16 + half * 8);
                if (depth24)
                    mdec_encode_row24_sse2(luma, cr, cb, signed_out, out + 3 * first_pixel);
                else
                    encode_row15(luma, cr, cb, signed_out, bit15, out + 2 * first_pixel);
            }
        mdec.output_size += unit;
    }
    mdec_last_color_decode_cycle = psx_cycle_count;
}

void execute_decode() {
    g_mdec_decode_count++;
    mdec.output_size = mdec.output_pos = 0;
    mdec.decode_macroblocks = mdec.decode_blocks = mdec.decode_stop_reason = 0;
    mdec.decode_input_pos = mdec.dma_out_words = mdec.dma_read_underflows = 0;
    mdec.decode_input_end = mdec.input_count;
    Decoder d;
    d.input = mdec.input;
    d.pos = 0;
    d.end = mdec.input_count;
    memcpy(d.table.t, mdec.scale, sizeof d.table.t);
    if (mdec.output_depth >= 2)
        decode_color(&d);
    else
        decode_monochrome(&d);
    mdec.decode_input_pos = d.pos;
}

void execute_set_quant() {
    uint8_t table[128];
    // Halfwords low byte first, whatever the host's byte order.
    const uint32_t halfwords = (mdec.command & 1) ? 64 : 32;
    for (uint32_t i = 0; i < halfwords; i++) {
        table[2 * i] = uint8_t(mdec.input[i]);
        table[2 * i + 1] = uint8_t(mdec.input[i] >> 8);
    }
    memcpy(mdec.luma_quant, table, 64);
    memcpy(mdec.color_quant, (mdec.command & 1) ? table + 64 : table, 64);
}

void execute_set_scale() {
    for (int k = 0; k < 64; k++)
        mdec.scale[(k >> 3) | ((k & 7) << 3)] = int16_t(int16_t(mdec.input[k]) >> 3);
}

void end_command() {
    mdec.expected_halfwords = 0;
    mdec.input_count = 0;
    mdec.busy = 0;
}

void execute_command() {
    switch (mdec.command >> 29) {
    case 1:
        execute_decode();
        break;
    case 2:
        execute_set_quant();
        break;
    case 3:
        execute_set_scale();
        break;
    default:
        break;
    }
    end_command();
}

// Parameter halfwords that a command word asks for; 0 for no parameters.
uint32_t parameter_halfwords(uint32_t word) {
    switch (word >> 29) {
    case 1:
        return (word & 0xFFFF) * 2;
    case 2:
        return (word & 1) ? 64 : 32;
    case 3:
        return 64;
    default:
        return 0;
    }
}

void start_command(uint32_t word) {
    mdec.command = word;
    mdec.output_bit15 = (word >> 25) & 1;
    mdec.output_signed = (word >> 26) & 1;
    mdec.output_depth = (word >> 27) & 3;
    mdec.current_block = 4;
    mdec.input_count = 0;
    mdec.busy = 1;
    mdec.expected_halfwords = parameter_halfwords(word);
    const uint32_t op = word >> 29;
    if (op < 1 || op > 3) {
        end_command();
        return;
    }
    if (!ensure_input_capacity(mdec.expected_halfwords)) {
        end_command();
        return;
    }
    if (mdec.expected_halfwords == 0)
        execute_command();
}

inline bool collecting() {
    return mdec.busy && mdec.input_count < mdec.expected_halfwords;
}

inline bool output_pending() {
    return mdec.output_pos < mdec.output_size;
}

inline bool input_accepted() {
    return !output_pending() && (!mdec.busy || mdec.input_count < mdec.expected_halfwords);
}

// Appends parameter words; runs the command once the last one arrives.
void append_parameters(const uint32_t* words, uint32_t n) {
    uint16_t* queue = mdec.input;
    uint32_t count = mdec.input_count;
    const uint32_t expected = mdec.expected_halfwords;
    for (uint32_t i = 0; i < n; i++) {
        queue[count++] = uint16_t(words[i]);
        if (count < expected)
            queue[count++] = uint16_t(words[i] >> 16);
    }
    mdec.input_count = count;
    if (count >= expected)
        execute_command();
}

void write_data(uint32_t word) {
    if (collecting())
        append_parameters(&word, 1);
    else
        start_command(word);
}

uint32_t status_word() {
    const bool pending = output_pending();
    const bool accepted = input_accepted();
    uint32_t status = collecting() ? ((mdec.expected_halfwords - mdec.input_count + 1) >> 1) - 1 : 0xFFFF;
    status |= uint32_t(mdec.current_block & 7) << 16;
    status |= uint32_t(mdec.output_bit15) << 23;
    status |= uint32_t(mdec.output_signed) << 24;
    status |= uint32_t(mdec.output_depth & 3) << 25;
    if (pending && mdec.enable_dma_out)
        status |= 1u << 27;
    if (accepted && mdec.enable_dma_in)
        status |= 1u << 28;
    if (pending || mdec.busy)
        status |= 1u << 29;
    if (!accepted)
        status |= 1u << 30;
    if (!pending)
        status |= 1u << 31;
    return status;
}

uint32_t read_output_word() {
    mdec.dma_out_words++;
    if (!output_pending()) {
        mdec.dma_read_underflows++;
        return 0;
    }
    uint32_t left = mdec.output_size - mdec.output_pos;
    uint32_t take = left < 4 ? left : 4;
    uint32_t word = 0;
    for (uint32_t i = 0; i < take; i++)
        word |= uint32_t(mdec.output[mdec.output_pos + i]) << (8 * i);
    mdec.output_pos += take;
    if (mdec.output_pos == mdec.output_size)
        mdec.output_pos = mdec.output_size = 0;
    return word;
}

void write_control(uint32_t value) {
    if (value & 0x80000000u) {
        Mdec kept = mdec;
        clear_record_keep_buffers();
        memcpy(mdec.luma_quant, kept.luma_quant, sizeof mdec.luma_quant);
        memcpy(mdec.color_quant, kept.color_quant, sizeof mdec.color_quant);
        memcpy(mdec.scale, kept.scale, sizeof mdec.scale);
        mdec.output_depth = 3;
        mdec.current_block = 4;
    }
    mdec.enable_dma_in = (value >> 30) & 1;
    mdec.enable_dma_out = (value >> 29) & 1;
}

// ---------------------------------------------------------------------------
// Snapshot fields

inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t section_bytes(uint32_t input_count, uint32_t output_size) {
    return uint64_t(kSectionFixedBytes) + 2ull * input_count + output_size;
}

} // namespace

extern "C" {

void mdec_init(void) {
    clear_record_keep_buffers();
    memset(mdec.luma_quant, 1, sizeof mdec.luma_quant);
    memset(mdec.color_quant, 1, sizeof mdec.color_quant);
    mdec.output_depth = 3;
    mdec.current_block = 4;
    mdec_last_color_decode_cycle = kNeverDecoded;
    self_check();
    memset(mdec.scale, 0, sizeof mdec.scale);
    mdec.output_signed = 0;
    mdec.output_depth = 3;
}

uint32_t mdec_read(uint32_t address) {
    if ((address & 7) == 0)
        return read_output_word();
    mdec.last_status = status_word();
    return mdec.last_status;
}

void mdec_write(uint32_t address, uint32_t value) {
    if ((address & 7) == 0)
        write_data(value);
    else
        write_control(value);
}

void mdec_dma_write_word(uint32_t word) {
    write_data(word);
}

uint32_t mdec_dma_write_words(const uint32_t* src, uint32_t n) {
    uint32_t taken = 0;
    while (taken < n && !output_pending()) {
        if (collecting()) {
            uint32_t missing_words = (mdec.expected_halfwords - mdec.input_count + 1) / 2;
            uint32_t run = n - taken < missing_words ? n - taken : missing_words;
            append_parameters(src + taken, run);
            taken += run;
        } else {
            start_command(src[taken++]);
        }
    }
    return taken;
}

uint32_t mdec_dma_read_word(void) {
    return read_output_word();
}

uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t n) {
    uint32_t copied = 0;
    // Whole words straight from the buffer; the last partial one the slow way.
    uint32_t whole = (mdec.output_size - mdec.output_pos) / 4;
    if (whole > n)
        whole = n;
    if (whole) {
        const uint8_t* src = mdec.output + mdec.output_pos;
        for (uint32_t i = 0; i < whole; i++)
            dst[i] = uint32_t(src[4 * i]) | uint32_t(src[4 * i + 1]) << 8 | uint32_t(src[4 * i + 2]) << 16 |
                     uint32_t(src[4 * i + 3]) << 24;
        mdec.output_pos += 4 * whole;
        mdec.dma_out_words += whole;
        copied = whole;
        if (mdec.output_pos == mdec.output_size)
            mdec.output_pos = mdec.output_size = 0;
    }
    while (copied < n && output_pending())
        dst[copied++] = read_output_word();
    return copied;
}

int mdec_dma_write_ready(void) {
    return input_accepted();
}

int mdec_dma_read_ready(void) {
    return output_pending();
}

uint32_t mdec_get_decode_count(void) {
    return g_mdec_decode_count;
}

int mdec_recently_active(uint32_t n) {
    const uint64_t now = psx_cycle_count;
    if (mdec_last_color_decode_cycle > now)
        return 0;
    return now - mdec_last_color_decode_cycle <= uint64_t(n) * kCyclesPerFrame + kCyclesPerFrame / 2;
}

int64_t mdec_color_age_cycles(void) {
    const uint64_t now = psx_cycle_count;
    if (mdec_last_color_decode_cycle > now)
        return -1;
    return int64_t(now - mdec_last_color_decode_cycle);
}

void mdec_debug_get_state(MdecDebugState* out) {
    if (!out)
        return;
    out->command = mdec.command;
    out->expected_halfwords = mdec.expected_halfwords;
    out->input_count = mdec.input_count;
    out->output_size = mdec.output_size;
    out->output_pos = mdec.output_pos;
    out->output_depth = mdec.output_depth;
    out->output_signed = mdec.output_signed;
    out->output_bit15 = mdec.output_bit15;
    out->busy = mdec.busy;
    out->input_full = mdec.input_full;
    out->enable_dma_in = mdec.enable_dma_in;
    out->enable_dma_out = mdec.enable_dma_out;
    out->last_status = mdec.last_status;
    out->decode_macroblocks = mdec.decode_macroblocks;
    out->decode_blocks = mdec.decode_blocks;
    out->decode_stop_reason = mdec.decode_stop_reason;
    out->decode_input_pos = mdec.decode_input_pos;
    out->decode_input_end = mdec.decode_input_end;
    out->dma_in_words = mdec.dma_in_words;
    out->dma_out_words = mdec.dma_out_words;
    out->dma_read_underflows = mdec.dma_read_underflows;
}

uint64_t mdec_debug_get_event_total(void) {
    return 0;
}

uint32_t mdec_debug_copy_events(uint64_t, uint64_t, void*, uint32_t) {
    return 0;
}

void mdec_debug_clear(void) {}
void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}

void mdec_debug_dma_in_end(uint32_t, uint32_t words) {
    mdec.dma_in_words += words;
}

uint32_t mdec_snapshot_bytes(void) {
    uint64_t bytes = section_bytes(mdec.input_count, mdec.output_size);
    return bytes > 0xFFFFFFFFull ? 0 : uint32_t(bytes);
}

void mdec_snapshot_write(uint8_t* buffer) {
    if (!buffer || mdec_snapshot_bytes() == 0)
        return;
    put32(buffer + 0, kSectionVersion);
    put32(buffer + 4, mdec.command);
    put32(buffer + 8, mdec.expected_halfwords);
    put32(buffer + 12, mdec.last_status);
    const uint32_t stats[8] = {mdec.decode_macroblocks, mdec.decode_blocks,      mdec.decode_stop_reason,
                               mdec.decode_input_pos,   mdec.decode_input_end,   mdec.dma_in_words,
                               mdec.dma_out_words,      mdec.dma_read_underflows};
    for (int i = 0; i < 8; i++)
        put32(buffer + 16 + 4 * i, stats[i]);
    put32(buffer + 48, mdec.output_pos);
    put32(buffer + 52, 0);
    put32(buffer + 56, 0);
    const uint8_t flags[8] = {mdec.output_bit15, mdec.output_signed, mdec.output_depth,  mdec.current_block,
                              mdec.busy,         mdec.input_full,    mdec.enable_dma_in, mdec.enable_dma_out};
    memcpy(buffer + 60, flags, 8);
    memcpy(buffer + 68, mdec.luma_quant, 64);
    memcpy(buffer + 132, mdec.color_quant, 64);
    for (int i = 0; i < 64; i++) {
        buffer[196 + 2 * i] = uint8_t(uint16_t(mdec.scale[i]));
        buffer[197 + 2 * i] = uint8_t(uint16_t(mdec.scale[i]) >> 8);
    }
    put32(buffer + 324, mdec.input_count);
    put32(buffer + 328, mdec.output_size);
    const uint64_t now = psx_cycle_count;
    // "Never" has its own value: read back as an age it would become a decode
    // that just happened, and a loaded state would look like video playback.
    const uint64_t age = mdec_last_color_decode_cycle == kNeverDecoded ? kNeverAge
                         : now < mdec_last_color_decode_cycle        ? 1000
                                                                      : now - mdec_last_color_decode_cycle;
    put32(buffer + 332, uint32_t(age));
    put32(buffer + 336, uint32_t(age >> 32));
    uint8_t* p = buffer + kSectionFixedBytes;
    for (uint32_t i = 0; i < mdec.input_count; i++) {
        p[2 * i] = uint8_t(mdec.input[i]);
        p[2 * i + 1] = uint8_t(mdec.input[i] >> 8);
    }
    p += 2 * size_t(mdec.input_count);
    if (mdec.output_size)
        memcpy(p, mdec.output, mdec.output_size);
}

// Every field is checked before anything changes: a refused section leaves
// the decoder as it was, and no restored count can point past its buffer.
int mdec_snapshot_read(const uint8_t* buffer, uint32_t length) {
    if (!buffer || length < kSectionFixedBytes || get32(buffer) != kSectionVersion)
        return 0;
    Mdec loaded = mdec;
    loaded.command = get32(buffer + 4);
    loaded.expected_halfwords = get32(buffer + 8);
    loaded.last_status = get32(buffer + 12);
    uint32_t* stats[8] = {&loaded.decode_macroblocks, &loaded.decode_blocks,      &loaded.decode_stop_reason,
                          &loaded.decode_input_pos,   &loaded.decode_input_end,   &loaded.dma_in_words,
                          &loaded.dma_out_words,      &loaded.dma_read_underflows};
    for (int i = 0; i < 8; i++)
        *stats[i] = get32(buffer + 16 + 4 * i);
    loaded.output_pos = get32(buffer + 48);
    const uint8_t* flags = buffer + 60;
    static const int kOneBitFlags[] = {0, 1, 4, 5, 6, 7};
    for (int i : kOneBitFlags)
        if (flags[i] > 1)
            return 0;
    if (flags[2] > 3 || flags[3] > 7)
        return 0;
    loaded.output_bit15 = flags[0];
    loaded.output_signed = flags[1];
    loaded.output_depth = flags[2];
    loaded.current_block = flags[3];
    loaded.busy = flags[4];
    loaded.input_full = flags[5];
    loaded.enable_dma_in = flags[6];
    loaded.enable_dma_out = flags[7];
    memcpy(loaded.luma_quant, buffer + 68, 64);
    memcpy(loaded.color_quant, buffer + 132, 64);
    for (int i = 0; i < 64; i++)
        loaded.scale[i] = int16_t(uint16_t(buffer[196 + 2 * i] | buffer[197 + 2 * i] << 8));
    loaded.input_count = get32(buffer + 324);
    loaded.output_size = get32(buffer + 328);
    const uint64_t age = uint64_t(get32(buffer + 332)) | uint64_t(get32(buffer + 336)) << 32;

    if (loaded.input_count > kMaxSavedInputHalfwords || loaded.output_size > kMaxSavedOutputBytes ||
        loaded.output_pos > loaded.output_size)
        return 0;
    if (section_bytes(loaded.input_count, loaded.output_size) != length)
        return 0;
    if (loaded.expected_halfwords > kMaxExpectedHalfwords)
        return 0;
    // A collecting command must be one that a command word could have started,
    // or the parameters would run past what it reads.
    if (loaded.busy && (loaded.input_count >= loaded.expected_halfwords ||
                        loaded.expected_halfwords != parameter_halfwords(loaded.command)))
        return 0;
    // Growth keeps the current contents, so a failure still changes nothing.
    uint64_t queue = loaded.input_count > loaded.expected_halfwords ? loaded.input_count : loaded.expected_halfwords;
    if (!ensure_input_capacity(queue) || !ensure_output_capacity(loaded.output_size))
        return 0;

    loaded.input = mdec.input;
    loaded.input_capacity = mdec.input_capacity;
    loaded.output = mdec.output;
    loaded.output_capacity = mdec.output_capacity;
    mdec = loaded;
    const uint8_t* p = buffer + kSectionFixedBytes;
    for (uint32_t i = 0; i < mdec.input_count; i++)
        mdec.input[i] = uint16_t(p[2 * i] | p[2 * i + 1] << 8);
    p += 2 * size_t(mdec.input_count);
    if (mdec.output_size)
        memcpy(mdec.output, p, mdec.output_size);
    const uint64_t now = psx_cycle_count;
    const uint64_t back = age < kMaxRestoredAge ? age : kMaxRestoredAge;
    mdec_last_color_decode_cycle = age == kNeverAge ? kNeverDecoded : now < back ? 0 : now - back;
    return 1;
}

} // extern "C"
