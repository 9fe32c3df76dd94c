// MDEC: commands, decoding, output words, status and the snapshot section,
// driven through the data and control ports and the DMA entry points.
#include "core/clock.h"
#include "media/mdec.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <array>

#include <vector>

namespace {

constexpr uint32_t kData = 0x1F801820;
constexpr uint32_t kControl = 0x1F801824;
constexpr uint16_t kEnd = 0xFE00;

struct Ac {
    uint32_t run;
    int32_t value;
};

// One block as the game's encoder writes it: DC word (quantiser scale in the
// top 6 bits), run/level words, end code.
std::vector<uint16_t> rle_block(int32_t dc, uint32_t qscale = 1, std::vector<Ac> ac = {}) {
    std::vector<uint16_t> h{uint16_t(qscale << 10 | (uint32_t(dc) & 0x3FF))};
    for (const Ac& a : ac)
        h.push_back(uint16_t(a.run << 10 | (uint32_t(a.value) & 0x3FF)));
    h.push_back(kEnd);
    return h;
}

std::vector<uint32_t> to_words(std::vector<uint16_t> h) {
    if (h.size() & 1)
        h.push_back(kEnd);
    std::vector<uint32_t> w;
    for (size_t i = 0; i < h.size(); i += 2)
        w.push_back(uint32_t(h[i]) | uint32_t(h[i + 1]) << 16);
    return w;
}

// Cr, Cb, Y1..Y4, each a DC-only block.
std::vector<uint16_t> flat_macroblock(int32_t cr, int32_t cb, int32_t y) {
    std::vector<uint16_t> h;
    for (int32_t dc : {cr, cb, y, y, y, y}) {
        auto b = rle_block(dc);
        h.insert(h.end(), b.begin(), b.end());
    }
    return h;
}

MdecDebugState debug_state() {
    MdecDebugState s;
    mdec_debug_get_state(&s);
    return s;
}

std::vector<uint8_t> section() {
    std::vector<uint8_t> s(mdec_snapshot_bytes());
    mdec_snapshot_write(s.data());
    return s;
}

uint32_t get32(const std::vector<uint8_t>& s, size_t at) {
    return uint32_t(s[at]) | uint32_t(s[at + 1]) << 8 | uint32_t(s[at + 2]) << 16 | uint32_t(s[at + 3]) << 24;
}

void put32(std::vector<uint8_t>& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        s[at + i] = uint8_t(v >> (8 * i));
}

class MdecTest : public ::testing::Test {
  protected:
    void SetUp() override {
        psx_cycle_count = 100000;
        mdec_init();
        mdec_write(kControl, 0x80000000);
    }

    void send(const std::vector<uint32_t>& words) {
        for (uint32_t w : words)
            mdec_write(kData, w);
    }

    // Zero quantisation tables and a scale table whose first column is
    // 0x5A82 / 8: a DC-only block of x decodes to a flat x / 4 (about).
    void load_flat_tables() {
        std::vector<uint32_t> cmd{0x40000001};
        cmd.resize(1 + 32, 0);
        send(cmd);
        std::vector<uint32_t> scale{0x60000000};
        for (int k = 0; k < 32; k++)
            scale.push_back(k < 4 ? 0x5A825A82u : 0);
        send(scale);
    }

    void decode(uint32_t command, const std::vector<uint16_t>& halfwords) {
        auto words = to_words(halfwords);
        std::vector<uint32_t> all{command | uint32_t(words.size())};
        all.insert(all.end(), words.begin(), words.end());
        ASSERT_EQ(mdec_dma_write_words(all.data(), uint32_t(all.size())), all.size());
    }

    std::vector<uint32_t> drain() {
        std::vector<uint32_t> out;
        while (mdec_dma_read_ready())
            out.push_back(mdec_dma_read_word());
        return out;
    }
};

TEST_F(MdecTest, ResetStatusAndDmaEnables) {
    EXPECT_EQ(mdec_read(kControl), 0x8604FFFFu);
    // A reset drops a half-collected command and pending output.
    mdec_write(kData, 0x28000000); // empty: nothing pending
    mdec_write(kData, 0x30000010);
    mdec_write(kData, 0x12345678);
    EXPECT_NE(mdec_read(kControl), 0x8604FFFFu);
    mdec_write(kControl, 0x80000000);
    EXPECT_EQ(mdec_read(kControl), 0x8604FFFFu);
    EXPECT_EQ(debug_state().input_count, 0u);
    mdec_write(kControl, 0x60000000);
    EXPECT_EQ(mdec_read(kControl), 0x8604FFFFu | 1u << 28) << "input accepted with DMA-in enabled";
    EXPECT_EQ(debug_state().last_status, 0x8604FFFFu | 1u << 28);
}

TEST_F(MdecTest, OutputWordsPerUnitAtEachDepth) {
    load_flat_tables();
    struct Case {
        uint32_t command;
        std::vector<uint16_t> input;
        size_t words;
    } cases[] = {
        {0x30000000, flat_macroblock(0, 0, 256), 192}, // 24-bit
        {0x38000000, flat_macroblock(0, 0, 256), 128}, // 15-bit
        {0x28000000, rle_block(256), 16},              // 8-bit
        {0x20000000, rle_block(256), 8},               // 4-bit: two pixels a byte
    };
    for (const Case& c : cases) {
        decode(c.command, c.input);
        auto out = drain();
        EXPECT_EQ(out.size(), c.words) << std::hex << c.command;
        EXPECT_EQ(mdec_read(kControl) >> 31, 1u) << "drained";
    }
    // A flat 64 reads as 64 ^ 0x80 unsigned in every monochrome byte.
    decode(0x28000000, rle_block(256));
    for (uint32_t w : drain())
        EXPECT_EQ(w, 0xC0C0C0C0u);
    // At 4 bits each nibble is that byte's top half.
    decode(0x20000000, rle_block(256));
    for (uint32_t w : drain())
        EXPECT_EQ(w, 0xCCCCCCCCu);
    // And as (24, 24, 24) in 5-bit channels at depth 3 without colour.
    decode(0x38000000, flat_macroblock(0, 0, 256));
    EXPECT_EQ(drain()[0], 0x63186318u);
}

TEST_F(MdecTest, NineBitWrapBeforeLimit) {
    load_flat_tables();
    // DC 508 decodes to a flat 127; 127 + (359 x 127 + 128) >> 8 wraps to -207.
    decode(0x30000000, flat_macroblock(508, 0, 508));
    auto out = drain();
    ASSERT_EQ(out.size(), 192u);
    int32_t y = 127, cr = 127, cb = 0;
    auto sx9 = [](int32_t v) { return int32_t(uint32_t(v) << 23) >> 23; };
    auto limit = [](int32_t v) { return v < -128 ? -128 : v > 127 ? 127 : v; };
    uint8_t r = uint8_t(limit(sx9(y + ((359 * cr + 128) >> 8)))) ^ 0x80;
    uint8_t g = uint8_t(limit(sx9(y + ((((-88 * cb) & ~31) - 183 * cr + 128) >> 8)))) ^ 0x80;
    uint8_t b = uint8_t(limit(sx9(y + ((454 * cb + 128) >> 8)))) ^ 0x80;
    EXPECT_EQ(r, 0x00);
    EXPECT_EQ(out[0] & 0xFFFFFF, uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16);

    // The same pixel at 15 bits, signed output (0x4210 flipped) with bit 15.
    decode(0x3E000000, flat_macroblock(508, 0, 508));
    out = drain();
    ASSERT_EQ(out.size(), 128u);
    auto c5 = [](uint8_t u) { return std::min(31, ((u & 0xFC) + 4) >> 3); };
    uint32_t pixel = uint32_t(c5(r) | c5(g) << 5 | c5(b) << 10) ^ 0x4210 ^ 0x8000;
    EXPECT_EQ(out[0], pixel | pixel << 16);
}

// The decode chain written out from the formulas, independently of the
// decoder: coefficients, zig-zag placement (raster placement for a block
// whose quantiser scale is 0), both IDCT passes.
std::vector<int8_t> model_block(const std::vector<uint16_t>& h, const uint8_t* q, const int16_t* scale) {
    static const int zigzag[64] = {0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40,
                                   33, 26, 19, 12, 5,  6,  13, 20, 27, 34, 41, 48, 56, 49, 42, 35,
                                   28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,
                                   23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};
    auto sx10 = [](uint32_t v) { return int32_t(v & 0x3FF) - ((v & 0x200) ? 0x400 : 0); };
    auto limit = [](int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; };
    auto r = [](int32_t x) { return x == 0 ? 0 : x < 0 ? 8 : -8; };
    int64_t b[64] = {};
    int32_t x = sx10(h[0]), s = h[0] >> 10;
    // Raster index k is row k / 8, column k % 8; blocks are held transposed.
    auto place = [s](int k) { return s ? zigzag[k] : (k % 8) * 8 + k / 8; };
    b[0] = limit(q[0] == 0 ? x * 32 : x * q[0] * 16 + r(x), -16384, 16383);
    int k = 0;
    for (size_t i = 1; i < h.size() && h[i] != kEnd; i++) {
        k += (h[i] >> 10) + 1;
        x = sx10(h[i]);
        int32_t e = q[k] * s;
        b[place(k)] = limit(e == 0 ? x * 32 : ((x * e) & ~7) * 2 + r(x), -16384, 16383);
    }
    int64_t p[64];
    for (int row = 0; row < 8; row++)
        for (int kk = 0; kk < 8; kk++) {
            int64_t sum = 0x4000;
            for (int c = 0; c < 8; c++)
                sum += b[8 * row + c] * scale[8 * kk + c];
            p[8 * kk + row] = int16_t(sum >> 15);
        }
    std::vector<int8_t> out(64);
    for (int j = 0; j < 8; j++)
        for (int kk = 0; kk < 8; kk++) {
            int64_t sum = 0x4000;
            for (int m = 0; m < 8; m++)
                sum += p[8 * j + m] * scale[8 * kk + m];
            out[8 * j + kk] = int8_t(limit(sum >> 15, -128, 127));
        }
    return out;
}

TEST_F(MdecTest, AcCoefficientsMatchTheFormulas) {
    uint8_t q[64];
    std::vector<uint32_t> quant{0x40000000};
    for (int i = 0; i < 64; i++)
        q[i] = uint8_t(i == 5 ? 0 : 1 + i % 13);
    for (int i = 0; i < 64; i += 4)
        quant.push_back(uint32_t(q[i]) | uint32_t(q[i + 1]) << 8 | uint32_t(q[i + 2]) << 16 | uint32_t(q[i + 3]) << 24);
    send(quant);
    // A scale table with distinct entries in every row and column.
    int16_t halfwords[64], stored[64];
    for (int k = 0; k < 64; k++) {
        halfwords[k] = int16_t(((k * 37) % 61 - 30) * 300);
        stored[(k >> 3) | ((k & 7) << 3)] = int16_t(halfwords[k] >> 3);
    }
    std::vector<uint32_t> scale{0x60000000};
    for (int k = 0; k < 64; k += 2)
        scale.push_back(uint16_t(halfwords[k]) | uint32_t(uint16_t(halfwords[k + 1])) << 16);
    send(scale);
    const std::vector<std::vector<uint16_t>> blocks = {
        rle_block(40, 3, {{0, 5}, {2, -7}, {10, 3}}),      // k 1, 4, 15
        rle_block(-12, 2, {{4, 9}, {0, -1}, {20, 200}}),   // k 5 has q 0: x x 32
        rle_block(0, 63, {{62, 100}}),                     // k 63 ends without an end code read
        rle_block(511, 1, {{0, -512}, {1, 511}, {3, 64}}), // limits
        rle_block(7, 0, {{0, 100}, {1, -60}, {5, 33}}),    // scale 0: x x 32, raster k 1, 3, 9
    };
    for (size_t i = 0; i < blocks.size(); i++) {
        decode(0x2C000000, blocks[i]); // 8-bit, signed: the IDCT output as is
        // A trailing end code (padding, or one not read after k 63) decodes
        // as a block of its own; the first 16 words are the block's.
        auto out = drain();
        ASSERT_GE(out.size(), 16u) << i;
        auto expected = model_block(blocks[i], q, stored);
        for (int j = 0; j < 64; j++)
            ASSERT_EQ(int8_t(out[j / 4] >> (8 * (j % 4))), expected[j]) << "block " << i << " pixel " << j;
    }
}

// Quantisers of 16 and a scale table whose rows are the first three basis
// patterns (row 0 flat, row 1 alternating, row 2 four up and four down):
// one coefficient of about 2,048 then decodes to +-8 in its pattern.
void load_pattern_tables() {
    std::vector<uint32_t> quant{0x40000000};
    quant.resize(1 + 16, 0x10101010u);
    for (uint32_t w : quant)
        mdec_write(kData, w);
    uint16_t h[64] = {};
    for (int i = 0; i < 8; i++) {
        h[i] = 0x4000;
        h[8 + i] = i % 2 ? 0xC000 : 0x4000;
        h[16 + i] = i < 4 ? 0x4000 : 0xC000;
    }
    mdec_write(kData, 0x60000000);
    for (int k = 0; k < 64; k += 2)
        mdec_write(kData, h[k] | uint32_t(h[k + 1]) << 16);
}

TEST_F(MdecTest, ScaleZeroBlocksListCoefficientsInRasterOrder) {
    load_pattern_tables();
    using Row = std::array<uint8_t, 8>;
    constexpr uint8_t kUp = 0x88, kDown = 0x78;
    const Row alternating = {kUp, kDown, kUp, kDown, kUp, kDown, kUp, kDown};
    const Row halves = {kUp, kUp, kUp, kUp, kDown, kDown, kDown, kDown};
    const Row up = {kUp, kUp, kUp, kUp, kUp, kUp, kUp, kUp};
    const Row down = {kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown};
    struct Case {
        const char* what;
        uint16_t dc, ac;
        Row even_rows, odd_rows;
    };
    const Case cases[] = {
        {"scale 0, k 1: row 0 column 1", 0x0000, 0x0040, alternating, alternating},
        {"scale 0, k 2: row 0 column 2", 0x0000, 0x0440, halves, halves},
        {"scale 0, k 8: row 1 column 0", 0x0000, 0x1C40, up, down},
        {"scale 1, k 2: zig-zag row 1 column 0", 0x0400, 0x0440, up, down},
    };
    for (const Case& c : cases) {
        decode(0x28000000, {c.dc, c.ac, 0x0000, kEnd}); // 8-bit, unsigned
        const std::vector<uint32_t> out = drain();
        ASSERT_EQ(out.size(), 16u) << c.what;
        for (size_t i = 0; i < 64; i++) {
            const Row& row = (i / 8) % 2 ? c.odd_rows : c.even_rows;
            const uint32_t got = (out[i / 4] >> (8 * (i % 4))) & 0xFF;
            ASSERT_EQ(got, row[i % 8]) << c.what << ": pixel " << i;
        }
    }
}

TEST_F(MdecTest, FourBitOutputPacksTwoPixelsAByteFirstLow) {
    load_pattern_tables();
    mdec_write(kControl, 0x20000000); // DMA-out requests on
    const struct {
        uint16_t ac;
        uint32_t word; // 8-bit pixels 0xA0, 0x60 and 0x88, 0x78 alternate along each row
    } cases[] = {{0x0100, 0x6A6A6A6Au}, {0x0040, 0x78787878u}};
    for (const auto& c : cases) {
        decode(0x20000000, {0x0000, c.ac, 0x0000, kEnd});
        EXPECT_EQ(mdec_read(kControl) >> 27 & 0x11, 0x01u) << "output pending, DMA-out requested";
        uint32_t out[16] = {};
        ASSERT_EQ(mdec_dma_read_words(out, 16), 8u) << "one block is 8 words at 4 bits";
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(out[i], c.word) << std::hex << c.ac << " word " << i;
        EXPECT_EQ(mdec_dma_read_ready(), 0);
        EXPECT_EQ(mdec_read(kControl) >> 31, 1u) << "nothing pending after 8 words";
    }
}

TEST_F(MdecTest, QuantisationTables) {
    std::vector<uint32_t> cmd{0x40000000};
    for (uint32_t i = 0; i < 16; i++)
        cmd.push_back(0x03020100u + 0x04040404u * i);
    send(cmd);
    auto s = section();
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(s[68 + i], i) << "luminance " << i;
        EXPECT_EQ(s[132 + i], i) << "colour follows luminance " << i;
    }
    cmd[0] = 0x40000001;
    for (uint32_t i = 0; i < 16; i++)
        cmd.push_back(0x83828180u + 0x04040404u * i);
    send(cmd);
    s = section();
    EXPECT_EQ(s[68 + 5], 5);
    EXPECT_EQ(s[132 + 5], 0x85);
    EXPECT_EQ(debug_state().busy, 0u);
}

TEST_F(MdecTest, EmptyDecodeCompletesAtOnce) {
    EXPECT_EQ(mdec_color_age_cycles(), -1);
    EXPECT_EQ(mdec_recently_active(30), 0) << "never decoded is not recent";
    uint32_t count = mdec_get_decode_count();
    mdec_write(kData, 0x28000000);
    EXPECT_EQ(mdec_color_age_cycles(), -1) << "monochrome leaves the colour time";
    for (uint32_t depth : {2u, 3u}) {
        psx_cycle_count = 200000 * depth;
        mdec_write(kData, 0x20000000 | depth << 27);
        EXPECT_EQ(debug_state().busy, 0u);
        EXPECT_EQ(mdec_dma_read_ready(), 0);
        EXPECT_EQ(mdec_color_age_cycles(), 0);
        psx_cycle_count += 1000;
        EXPECT_EQ(mdec_color_age_cycles(), 1000);
        EXPECT_EQ(mdec_recently_active(0), 1);
    }
    EXPECT_EQ(mdec_get_decode_count(), count + 3);
    psx_cycle_count += 338688 + 169344;
    EXPECT_EQ(mdec_recently_active(1), 0);
}

TEST_F(MdecTest, PendingOutputBlocksInput) {
    load_flat_tables();
    mdec_write(kControl, 0x60000000);
    auto words = to_words(rle_block(256));
    std::vector<uint32_t> all{0x28000000 | uint32_t(words.size())};
    all.insert(all.end(), words.begin(), words.end());
    all.push_back(0x28000001); // the next command must wait
    EXPECT_EQ(mdec_dma_write_words(all.data(), uint32_t(all.size())), all.size() - 1);
    EXPECT_EQ(mdec_dma_write_words(all.data(), 1), 0u);
    EXPECT_EQ(mdec_dma_write_ready(), 0);
    uint32_t status = mdec_read(kControl);
    EXPECT_EQ(status >> 30, 1u) << "bit 30 set, bit 31 clear";
    EXPECT_TRUE(status & 1u << 27) << "DMA-out request";
    EXPECT_FALSE(status & 1u << 28);
    uint32_t out[32];
    EXPECT_EQ(mdec_dma_read_words(out, 32), 16u);
    EXPECT_EQ(mdec_dma_write_ready(), 1);
    EXPECT_EQ(mdec_dma_write_words(&all.back(), 1), 1u);
    // Collecting: missing halfwords 2 give ((2 + 1) >> 1) - 1 = 0.
    EXPECT_EQ(mdec_read(kControl) & 0xFFFF, 0u);
    EXPECT_TRUE(mdec_read(kControl) & 1u << 29);
}

TEST_F(MdecTest, SkipsEndCodesBeforeDc) {
    load_flat_tables();
    decode(0x28000000, rle_block(256));
    auto plain = drain();
    std::vector<uint16_t> padded{kEnd, kEnd}; // even: a lone trailing end code would start a block
    auto b = rle_block(256);
    padded.insert(padded.end(), b.begin(), b.end());
    decode(0x28000000, padded);
    EXPECT_EQ(drain(), plain);
    EXPECT_EQ(debug_state().decode_macroblocks, 1u);
}

TEST_F(MdecTest, IncompleteMacroblockStopsWithReason) {
    load_flat_tables();
    auto h = flat_macroblock(0, 0, 256);
    auto two = flat_macroblock(0, 0, 256);
    h.insert(h.end(), two.begin(), two.begin() + 8); // Cr, Cb, Y1, Y2 of the second
    decode(0x30000000, h);
    auto s = debug_state();
    EXPECT_EQ(s.decode_macroblocks, 1u);
    EXPECT_EQ(s.decode_stop_reason, 6u) << "no input for Y3";
    EXPECT_EQ(drain().size(), 192u);
}

TEST_F(MdecTest, PartialLastWordAndUnderflow) {
    load_flat_tables();
    decode(0x28000000, rle_block(256));
    auto s = section();
    // The same output cut to 6 bytes, one word already read.
    s.resize(340 + 6);
    put32(s, 328, 6);
    put32(s, 48, 4);
    s[340 + 4] = 0x11;
    s[340 + 5] = 0x22;
    ASSERT_EQ(mdec_snapshot_read(s.data(), uint32_t(s.size())), 1);
    EXPECT_EQ(mdec_read(kData), 0x2211u);
    EXPECT_EQ(mdec_read(kControl) >> 31, 1u);
    EXPECT_EQ(mdec_read(kData), 0u);
    EXPECT_EQ(debug_state().dma_read_underflows, 1u);
}

TEST_F(MdecTest, SectionSizeAndAgeBeforeAnyDecode) {
    auto s = section();
    ASSERT_EQ(s.size(), 340u);
    // Never decoded has its own age, and stays never across a round trip.
    EXPECT_EQ(get32(s, 332), 0xFFFFFFFFu);
    EXPECT_EQ(get32(s, 336), 0xFFFFFFFFu);
    ASSERT_EQ(mdec_snapshot_read(s.data(), uint32_t(s.size())), 1);
    EXPECT_EQ(mdec_color_age_cycles(), -1);
    EXPECT_FALSE(mdec_recently_active(30));
    mdec_write(kData, 0x30000004); // 8 halfwords expected
    mdec_write(kData, 0x12345678);
    mdec_write(kData, 0x9ABCDEF0);
    EXPECT_EQ(mdec_snapshot_bytes(), 340u + 2 * 4);
}

// Runs a two-macroblock decode; `interrupt` is called after `after` words
// went in or, with after beyond the input, after `drained` words came out.
std::vector<uint32_t> run_decode(MdecTest* t, size_t after, size_t drained, void (*interrupt)()) {
    (void)t;
    auto h = flat_macroblock(40, -30, 300);
    auto h2 = flat_macroblock(-20, 50, 100);
    h.insert(h.end(), h2.begin(), h2.end());
    auto words = to_words(h);
    std::vector<uint32_t> all{0x30000000 | uint32_t(words.size())};
    all.insert(all.end(), words.begin(), words.end());
    for (size_t i = 0; i < all.size(); i++) {
        if (i == after)
            interrupt();
        mdec_dma_write_word(all[i]);
    }
    std::vector<uint32_t> out;
    while (mdec_dma_read_ready()) {
        if (out.size() == drained)
            interrupt();
        out.push_back(mdec_dma_read_word());
    }
    return out;
}

void save_and_restore() {
    static std::vector<uint8_t> saved;
    saved = section();
    psx_cycle_count += 5000;
    mdec_init(); // a fresh start in between
    ASSERT_EQ(mdec_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
    auto again = section();
    // Only the colour age moved with the clock.
    EXPECT_EQ(again, saved);
}

TEST_F(MdecTest, SectionRestoresMidCommandAndMidOutput) {
    load_flat_tables();
    auto reference = run_decode(this, SIZE_MAX, SIZE_MAX, [] {});
    ASSERT_EQ(reference.size(), 384u);
    auto words_in = to_words(flat_macroblock(0, 0, 0)).size() * 2 + 1;
    auto mid_command = run_decode(this, words_in / 2, SIZE_MAX, save_and_restore);
    EXPECT_EQ(mid_command, reference);
    auto mid_output = run_decode(this, SIZE_MAX, 100, save_and_restore);
    EXPECT_EQ(mid_output, reference);
}

TEST_F(MdecTest, RefusedSectionsChangeNothing) {
    load_flat_tables();
    decode(0x30000000, flat_macroblock(10, 20, 30));
    mdec_dma_read_word();
    mdec_read(kControl);
    const auto good = section();
    const auto state = debug_state();

    auto with32 = [&](size_t at, uint32_t v) {
        auto s = good;
        put32(s, at, v);
        return s;
    };
    auto with8 = [&](size_t at, uint8_t v) {
        auto s = good;
        s[at] = v;
        return s;
    };
    auto busy_with = [&](uint32_t expected, uint32_t count) {
        // An idle decoder's section turned into a collecting one of `count`
        // queued halfwords (zeros), output dropped.
        std::vector<uint8_t> s(good.begin(), good.begin() + 340);
        put32(s, 8, expected);
        put32(s, 48, 0);
        s[64] = 1;
        put32(s, 324, count);
        put32(s, 328, 0);
        s.resize(340 + 2 * size_t(count));
        return s;
    };
    auto grown = good;
    grown.push_back(0);
    auto shrunk = good;
    shrunk.pop_back();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"version 2", with32(0, 2)},
        {"one byte too many", grown},
        {"one byte short", shrunk},
        {"fixed part only", std::vector<uint8_t>(good.begin(), good.begin() + 339)},
        {"input count above 0x400000", with32(324, 0x400001)},
        {"output size above 0x800000", with32(328, 0x800001)},
        {"output position past the size", with32(48, get32(good, 328) + 4)},
        {"expected halfwords above 131070", with32(8, 131072)},
        {"busy with every parameter in", busy_with(4, 4)},
        {"busy with nothing expected", busy_with(0, 0)},
        {"busy overrunning the queue", busy_with(100, 200)},
        {"busy expecting what its command does not ask", busy_with(8, 3)},
        {"bit15 flag 2", with8(60, 2)},
        {"signed flag 2", with8(61, 2)},
        {"depth 4", with8(62, 4)},
        {"current block 8", with8(63, 8)},
        {"busy flag 2", with8(64, 2)},
        {"input_full 2", with8(65, 2)},
        {"dma enables 2", with8(66, 2)},
        {"dma out enable 2", with8(67, 2)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mdec_snapshot_read(c.bytes.data(), uint32_t(c.bytes.size())), 0) << c.what;
        auto now = debug_state();
        EXPECT_EQ(memcmp(&now, &state, sizeof now), 0) << c.what;
        EXPECT_EQ(section(), good) << c.what;
    }
    EXPECT_EQ(mdec_snapshot_read(nullptr, 340), 0);
    // A queue restored while collecting takes the remaining parameters.
    auto ok = busy_with(12, 3); // the decode of 6 words saved
    ASSERT_EQ(mdec_snapshot_read(ok.data(), uint32_t(ok.size())), 1);
    EXPECT_EQ(mdec_read(kControl) & 0xFFFF, 4u);
}

} // namespace
