// The overlay drawing primitives, probed pixel by pixel.
#include "snapshot/overlay_draw.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

namespace {

// Background and ink differ from each other and from every button and hole colour, so counting a
// colour counts only what was drawn in it.
constexpr uint32_t kBg = 0x11223344u;
constexpr uint32_t kInk = 0xFFABCDEFu;

// A kOverlayWidth-wide pixel buffer filled with kBg and wrapped in an OverlayImage with the given
// height, row and hole colour.
struct Canvas {
    std::vector<uint32_t> px;
    OverlayImage image;
    explicit Canvas(int32_t height = 176, int32_t row = 163, uint32_t hole = 0xE0101218u)
        : px(size_t(kOverlayWidth) * size_t(height), kBg), image{px.data(), height, row, hole} {}
    // Row-major read at index y * kOverlayWidth + x.
    uint32_t at(int32_t x, int32_t y) const { return px[size_t(y) * kOverlayWidth + size_t(x)]; }
    // Counts every pixel of exactly colour c across the whole buffer.
    int count(uint32_t c) const {
        int n = 0;
        for (uint32_t p : px)
            n += p == c;
        return n;
    }
    // The glyph rows read back from an 8x8 cell at (x, y).
    std::vector<uint8_t> rows(int32_t x, int32_t y, int32_t scale = 1) const {
        std::vector<uint8_t> out(8, 0);
        // Bit b of row r is set when the pixel b * scale to the right and r * scale down is ink,
        // so the leftmost column is the low bit.
        for (int r = 0; r < 8; r++)
            for (int b = 0; b < 8; b++)
                if (at(x + b * scale, y + r * scale) == kInk)
                    out[size_t(r)] |= uint8_t(1 << b);
        return out;
    }
};

const std::vector<uint8_t> kA = {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00};
const std::vector<uint8_t> kQuestion = {0x1E, 0x33, 0x30, 0x18, 0x0C, 0x00, 0x0C, 0x00};

TEST(OverlayDraw, GlyphsAndCharacterMapping) {
    Canvas c;
    draw_text(c.image, 10, 10, "A", kInk, 1);
    EXPECT_EQ(c.rows(10, 10), kA);
    Canvas lower;
    draw_text(lower.image, 10, 10, "a", kInk, 1);
    // Lower case draws the same glyph as upper case.
    EXPECT_EQ(lower.rows(10, 10), kA);
    // Each of these characters, '?' included, draws the question-mark glyph.
    for (int ch : {int('?'), int('['), int('`'), int('{'), 0x7F, 0x80, 0xFF, 0x01, 0x1F}) {
        Canvas q;
        const char text[2] = {char(ch), 0};
        draw_text(q.image, 10, 10, text, kInk, 1);
        EXPECT_EQ(q.rows(10, 10), kQuestion) << ch;
    }
    Canvas pen;
    // At scale 1 each character, a space included, moves the pen 8 pixels, so the second 'A'
    // starts at x 16.
    draw_text(pen.image, 0, 0, "A A", kInk, 1);
    EXPECT_EQ(pen.rows(16, 0), kA) << "a space advances the pen too";
    // FONT8 is indexed from the space character, so 'Z' is entry 'Z' - 32.
    EXPECT_EQ(FONT8['Z' - 32][0], 0x7F);
}

TEST(OverlayDraw, TextClipsAndScales) {
    Canvas edge;
    // Drawn at x 636, only the four columns from 636 to 639 land inside the canvas.
    draw_text(edge.image, 636, 0, "A", kInk, 1);
    int lit = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 636; x < 640; x++)
            lit += edge.at(x, y) == kInk;
    EXPECT_EQ(edge.count(kInk), lit);
    EXPECT_EQ(lit, 17) << "columns 0..3 of 'A'";
    Canvas left;
    draw_text(left.image, -4, 0, "A", kInk, 1);
    // 'A' has 28 lit pixels. At x -4 the 17 in columns 0..3 fall off the left edge, leaving 11.
    EXPECT_EQ(left.count(kInk), 28 - 17) << "only columns 4..7 show";

    Canvas big;
    // At scale 2 each lit bit becomes a 2x2 block and the pen moves 16 pixels, so the second glyph
    // starts at x 116.
    draw_text(big.image, 100, 50, "AA", kInk, 2);
    EXPECT_EQ(big.rows(100, 50, 2), kA);
    EXPECT_EQ(big.rows(116, 50, 2), kA) << "the pen advances 16";
    EXPECT_EQ(big.count(kInk), 2 * 4 * 28) << "two glyphs of 28 pixels, each a 2x2 block";
    EXPECT_EQ(big.at(100 + 2 * 2, 50), kInk);
    EXPECT_EQ(big.at(100 + 2 * 2 + 1, 50 + 1), kInk) << "a 2x2 block";

    Canvas none;
    // Null or empty text and a scale of 0 or below draw nothing.
    draw_text(none.image, 0, 0, nullptr, kInk, 1);
    draw_text(none.image, 0, 0, "", kInk, 1);
    draw_text(none.image, 0, 0, "A", kInk, 0);
    draw_text(none.image, 0, 0, "A", kInk, -1);
    EXPECT_EQ(none.count(kInk), 0);
}

TEST(OverlayDraw, Rectangles) {
    Canvas c;
    // A 1x1 stroke lights 1 pixel and a 2x2 stroke lights 4. A 5x4 stroke lights its perimeter,
    // 2*5 + 2*(4-2) = 14, and leaves the inside untouched.
    stroke_rect(c.image, 5, 5, 1, 1, kInk);
    EXPECT_EQ(c.count(kInk), 1);
    Canvas d;
    stroke_rect(d.image, 5, 5, 2, 2, kInk);
    EXPECT_EQ(d.count(kInk), 4);
    Canvas e;
    stroke_rect(e.image, 10, 10, 5, 4, kInk);
    EXPECT_EQ(e.count(kInk), 14);
    EXPECT_EQ(e.at(12, 11), kBg);
    Canvas f;
    // Clipped to the canvas: from (-10, -10) with size 15x12, only x 0..4 and y 0..1 remain, 10
    // pixels. At (630, 170) on a 176-row canvas, 10 columns by 6 rows remain.
    fill_rect(f.image, -10, -10, 15, 12, kInk);
    EXPECT_EQ(f.count(kInk), 5 * 2);
    fill_rect(f.image, 630, 170, 100, 100, 0xFF000000u);
    EXPECT_EQ(f.count(0xFF000000u), 10 * 6);
    // Zero or negative sizes draw nothing, and so does a start near INT32_MAX with a huge width,
    // where x plus width would overflow.
    fill_rect(f.image, 0, 0, 0, 5, 0xFF000001u);
    fill_rect(f.image, 0, 0, 5, -1, 0xFF000001u);
    fill_rect(f.image, 0x7FFFFFF0, 0, 0x7FFFFFFF, 5, 0xFF000001u);
    EXPECT_EQ(f.count(0xFF000001u), 0);
}

TEST(OverlayDraw, ButtonsAtTheLeftEdge) {
    // Each button kind, drawn at x 0 on a 480-row canvas at row 433, lights the given number of
    // pixels in its own colour.
    for (auto [kind, ink, count] : std::vector<std::tuple<char, uint32_t, int>>{
             {'o', 0xFFFF6B6Bu, 116}, {'x', 0xFF5FA8FFu, 64}, {'s', 0xFFFF7EB6u, 88}, {'d', 0xFFD7DCE6u, 125}}) {
        Canvas c(480, 433, 0xFF171B25u);
        draw_psx_button(c.image, 0, kind);
        EXPECT_EQ(c.count(ink), count) << kind;
        if (kind == 'o') {
            // For 'o', the hole colour fills 81 pixels centred on column 9. The ring reaches
            // column 1 but leaves column 0 as background.
            EXPECT_EQ(c.count(0xFF171B25u), 81);
            EXPECT_EQ(c.at(9, 433), 0xFF171B25u) << "hole centred on (9, row)";
            EXPECT_EQ(c.at(1, 433), ink) << "the ring reaches column 1";
            EXPECT_EQ(c.at(0, 433), kBg);
        }
    }
    Canvas clipped(176, 170);
    // Drawn at x -9, part of the ring is clipped away: some pixels still show, but fewer than the
    // 116 of the full button.
    draw_psx_button(clipped.image, -9, 'o');
    EXPECT_GT(clipped.count(0xFFFF6B6Bu), 0);
    EXPECT_LT(clipped.count(0xFFFF6B6Bu), 116);
}

} // namespace
