// Which pixels a primitive covers, fed through the GP0 port and compared
// over the whole VRAM.
#include "gpu/software/sw_internal.h"
#include "sw_fixture.h"

namespace {

// GP0 word for an opaque flat triangle: the high byte selects the command, and three vertex words
// follow it. The red byte 0xF8 gives a non-zero pixel, so drawn() sees every covered pixel.
constexpr uint32_t kFlatRed = 0x200000F8;

TEST_F(SoftwareGpu, FlatTrianglesCoverExactlyTheirPixels) {
    struct Case {
        const char* what;
        Pixel v[3];
        std::set<Pixel> expected;
    };
    // The expected sets leave out the right edge and the bottom row. In the first case row 0 spans
    // x 0..3, not 0..4, and there is no row 4. A zero-area triangle covers nothing.
    const Case cases[] = {
        {"right angle at the top left", {{0, 0}, {4, 0}, {0, 4}}, spans({{0, 0, 3}, {1, 0, 2}, {2, 0, 1}, {3, 0, 0}})},
        {"right angle at the bottom left", {{0, 0}, {4, 4}, {0, 4}}, spans({{1, 0, 0}, {2, 0, 1}, {3, 0, 2}})},
        {"slanted", {{0, 0}, {3, 1}, {1, 3}}, spans({{1, 1, 2}, {2, 1, 1}})},
        {"three vertices on one row", {{0, 5}, {9, 5}, {4, 5}}, {}},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh GPU, because drawn() reads the whole of VRAM and pixels
        // from an earlier case would count.
        gpu_init();
        gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u});
        gp0({kFlatRed, xy(c.v[0].first, c.v[0].second), xy(c.v[1].first, c.v[1].second),
             xy(c.v[2].first, c.v[2].second)});
        EXPECT_EQ(drawn(), c.expected) << c.what;
    }
}

TEST_F(SoftwareGpu, RejectedTrianglesStillConsumeTheOneShotInputs) {
    // Flat, on one row.
    sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    // A zero-height triangle is rejected, yet both valid flags must still drop, so the inputs
    // cannot carry over to the next triangle.
    sw_draw_flat_triangle(0, 5, 9, 5, 4, 5, 0x1F);
    EXPECT_EQ(g_precise_valid, 0);
    EXPECT_EQ(g_perspective_valid, 0);

    // Textured and collinear: rejected before the clamp limits are taken.
    sw_set_texture_filter(1);
    // Sentinel: if the clamp limits were computed, this entry would be overwritten.
    g_uv_lim[0] = 7;
    sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    sw_draw_textured_triangle(0, 0, 0, 0, 4, 4, 64, 0, 8, 8, 0, 64, 0, 0, 0x108);
    EXPECT_EQ(g_precise_valid, 0);
    EXPECT_EQ(g_perspective_valid, 0);
    EXPECT_EQ(g_uv_lim[0], 7) << "no pass and no limits for a zero-area textured triangle";
    // The fixture does not reset the filter, so it is turned off here for the tests that follow.
    sw_set_texture_filter(0);
    EXPECT_TRUE(drawn().empty());
}

TEST_F(SoftwareGpu, SizeTestKeepsAnXExtentOf1023AndDrops1024) {
    // x from -1 to 1022 is an extent of 1023 and is drawn; -1 to 1023 is 1024, and the whole
    // triangle is dropped.
    gp0({kFlatRed, xy(-1, 0), xy(1022, 0), xy(-1, 8)});
    EXPECT_FALSE(drawn().empty()) << "x extent 1023";
    gpu_init();
    gp0({kFlatRed, xy(-1, 0), xy(1023, 0), xy(-1, 8)});
    EXPECT_TRUE(drawn().empty()) << "x extent 1024";
}

TEST_F(SoftwareGpu, AQuadWhoseFirstHalfIsTooWideStillDrawsItsSecond) {
    // The first half (v0, v1, v2) is 1030 wide and is dropped. The second half (v1, v2, v3) must
    // match that triangle drawn on its own.
    gp0({0x280000F8, xy(-1020, 0), xy(10, 0), xy(0, 10), xy(10, 10)});
    std::set<Pixel> quad = drawn();
    gpu_init();
    gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u});
    gp0({kFlatRed, xy(0, 10), xy(10, 0), xy(10, 10)});
    EXPECT_FALSE(quad.empty());
    EXPECT_EQ(quad, drawn());
}

TEST_F(SoftwareGpu, ADroppedTexturedPolygonStillSetsTheTexturePage) {
    // Page attribute: x 5, y 1, mode 3, 15-bit.
    uint32_t page = 5 | 1 << 4 | 3 << 5 | 2 << 7;
    // Vertex 2 at x 1100 makes the polygon too wide. The page rides in the upper half of the
    // second texcoord word, and GPUSTAT's low 9 bits must still show it: 5 + 16 + 96 + 256 =
    // 0x175.
    gp0({0x24808080, xy(0, 0), 0, xy(1100, 0), page << 16, xy(0, 8), 0});
    EXPECT_TRUE(drawn().empty());
    EXPECT_EQ(gpu_read_gpustat() & 0x1FF, page);
}

TEST_F(SoftwareGpu, ClippingKeepsTheDrawAreaAndShiftsNothing) {
    // Draw area x 2..5, y 1..2; the offset moves the rectangle by (1, 1).
    gp0({0xE3000000 | 1u << 10 | 2u, 0xE4000000 | 2u << 10 | 5u, 0xE5000000 | 1u << 11 | 1u});
    // The offset moves the 10 × 10 rectangle to (0, 0)..(9, 9). Clipping then keeps x 2..5 on rows
    // 1 and 2, at their own positions.
    gp0({0x600000F8, xy(-1, -1), xy(10, 10)});
    EXPECT_EQ(drawn(), spans({{1, 2, 5}, {2, 2, 5}}));
}

} // namespace
