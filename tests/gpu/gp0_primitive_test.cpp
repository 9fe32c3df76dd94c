// GP0 primitive decoding against the recording backend: which backend
// operation each command reaches, with which arguments.
#include "gpu_fixture.h"

#include <vector>

namespace {

// Backend operation indices that RecordedCall::slot is compared against for the calls these tests
// inspect.
enum {
    SLOT_PRECISE = 10,
    SLOT_FLAT_TRIANGLE = 14,
    SLOT_GOURAUD_TRIANGLE = 15,
    SLOT_SHADED_TEXTURED_TRIANGLE = 17,
    SLOT_FLAT_RECT = 18,
    SLOT_TEXTURED_RECT = 19,
    SLOT_TEXTURED_RECT_SCALED = 20,
};

// Packs a vertex word with y in the high half and x in the low half. Each is cut to 16 bits, so
// negatives keep two's complement: xy(-5, 40) is 0x0028FFFB.
uint32_t xy(int x, int y) {
    return uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF);
}

// Leaves bits 16-31 free, so a CLUT or page field can be ORed in, as in clut | uv(0, 0).
uint32_t uv(int u, int v) {
    return uint32_t(v) << 8 | uint32_t(u);
}

// Opens the draw area to all of VRAM, (0, 0) to (1023, 511), so nothing is clipped unless a test
// narrows it. The clear then drops the area calls this setup itself produced.
class Gp0Primitive : public GpuTest {
  protected:
    void SetUp() override {
        GpuTest::SetUp();
        gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u});
        recording::clear();
    }
    // Slot indices of every recorded call, in the order the backend received them.
    static std::vector<int> slots() {
        std::vector<int> out;
        for (const RecordedCall& c : recording::calls())
            out.push_back(c.slot);
        return out;
    }
};

// When 16 x 8 pixels map onto exactly 16 x 8 texels, the quad becomes one plain textured
// rectangle. With u reaching only 15, it becomes the scaled form, which carries the 15 x 8 texel
// extent as well.
TEST_F(Gp0Primitive, TexturedQuadBecomesASpriteScaledUnlessTexelsMatchPixels) {
    // The CLUT x field counts 16-pixel units, so 64 is stored as 4 and arrives at the backend as
    // 64 again.
    const uint32_t clut = (64u / 16) << 16 | 480u << 22, page = (8u | 2u << 7) << 16;
    gp0({0x2C808080, xy(0, 0), clut | uv(0, 0), xy(16, 0), page | uv(16, 0), xy(0, 8), uv(0, 8), xy(16, 8), uv(16, 8)});
    std::vector<RecordedCall> rects = recording::calls_of(SLOT_TEXTURED_RECT);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].args, (std::vector<int64_t>{0, 0, 16, 8, 0, 0, 64, 480, 8 | 2 << 7}));
    recording::clear();
    gp0({0x2C808080, xy(0, 0), clut | uv(0, 0), xy(16, 0), page | uv(15, 0), xy(0, 8), uv(0, 8), xy(16, 8), uv(15, 8)});
    std::vector<RecordedCall> scaled = recording::calls_of(SLOT_TEXTURED_RECT_SCALED);
    ASSERT_EQ(scaled.size(), 1u);
    EXPECT_EQ(scaled[0].args, (std::vector<int64_t>{0, 0, 16, 8, 0, 0, 15, 8, 64, 480, 8 | 2 << 7}));
}

// Opcode 0x28 splits into two flat triangles. The same quad as 0x2A, with the semi-transparent bit
// set, becomes one rectangle, 16 x 8 at (4, 4), with colour 0xF8 >> 3 = 0x1F.
TEST_F(Gp0Primitive, OnlyASemiTransparentAxisAlignedFlatQuadBecomesARectangle) {
    gp0({0x280000F8, xy(4, 4), xy(20, 4), xy(4, 12), xy(20, 12)});
    EXPECT_EQ(recording::calls_of(SLOT_FLAT_TRIANGLE).size(), 2u);
    EXPECT_TRUE(recording::calls_of(SLOT_FLAT_RECT).empty());
    recording::clear();
    gp0({0x2A0000F8, xy(4, 4), xy(20, 4), xy(4, 12), xy(20, 12)});
    std::vector<RecordedCall> rects = recording::calls_of(SLOT_FLAT_RECT);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].args, (std::vector<int64_t>{4, 4, 16, 8, 0x1F}));
    EXPECT_TRUE(recording::calls_of(SLOT_FLAT_TRIANGLE).empty());
}

// Size word 0x00010800 gives width 0x800 = 2048 and height 1. The flat form clamps the width to
// 1023. The textured form masks it instead, so neither textured rectangle slot is recorded.
TEST_F(Gp0Primitive, VariableRectangleWidthIsClampedButTheTexturedFieldMasked) {
    gp0({0x600000F8, xy(0, 0), 0x00010800});
    std::vector<RecordedCall> rects = recording::calls_of(SLOT_FLAT_RECT);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].args[2], 1023);
    recording::clear();
    gp0({0x640000F8, xy(0, 0), 0, 0x00010800});
    EXPECT_TRUE(recording::calls_of(SLOT_TEXTURED_RECT).empty());
    EXPECT_TRUE(recording::calls_of(SLOT_TEXTURED_RECT_SCALED).empty());
}

// The draw area is narrowed to (0, 0)-(100, 100). A textured dot at (500, 300) is still recorded
// with x 500, but a flat dot at the same point is not.
TEST_F(Gp0Primitive, ATexturedDotOutsideTheDrawAreaStillReachesTheBackend) {
    gp0({0xE3000000, 0xE4000000 | 100u << 10 | 100u});
    recording::clear();
    gp0({0x6C808080, xy(500, 300), 0});
    std::vector<RecordedCall> rects = recording::calls_of(SLOT_TEXTURED_RECT);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].args[0], 500);
    gp0({0x680000F8, xy(500, 300)});
    EXPECT_TRUE(recording::calls_of(SLOT_FLAT_RECT).empty()) << "the flat dot is tested";
}

// The Gouraud quad splits into two triangles. Filtering keeps only the precise and triangle slots,
// so other calls do not change the expected order. Each precise call carries seven zeros.
TEST_F(Gp0Primitive, EveryTriangleIsPrecededByTheSubPixelHandOver) {
    gp0({0x380000F8, xy(0, 0), 0x00F800, xy(8, 0), 0xF80000, xy(0, 8), 0x0000F8, xy(8, 8)});
    std::vector<int> order = slots();
    std::vector<int> triangles_and_precise;
    for (int s : order)
        if (s == SLOT_PRECISE || s == SLOT_GOURAUD_TRIANGLE)
            triangles_and_precise.push_back(s);
    EXPECT_EQ(triangles_and_precise,
              (std::vector<int>{SLOT_PRECISE, SLOT_GOURAUD_TRIANGLE, SLOT_PRECISE, SLOT_GOURAUD_TRIANGLE}));
    for (const RecordedCall& c : recording::calls_of(SLOT_PRECISE))
        EXPECT_EQ(c.args, (std::vector<int64_t>(7, 0)));
}

// A Gouraud triangle gets BGR555 colours: 0x123456 packs as 0x56 >> 3 in red, 0x34 >> 3 in green
// and 0x12 >> 3 in blue. The shaded textured triangle instead keeps the raw 24-bit colours at
// arguments 4, 9 and 14. The 2u << 7 field of its page word appears as 1 in argument 18.
TEST_F(Gp0Primitive, GouraudTexturedPassesTrueColourAndGouraudBgr555) {
    gp0({0x30123456, xy(0, 0), 0x00ABCDEF, xy(8, 0), 0x00F80000, xy(0, 8)});
    std::vector<RecordedCall> g = recording::calls_of(SLOT_GOURAUD_TRIANGLE);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].args[2], 0x56 >> 3 | (0x34 >> 3) << 5 | (0x12 >> 3) << 10);
    EXPECT_EQ(g[0].args[5], 0xEF >> 3 | (0xCD >> 3) << 5 | (0xAB >> 3) << 10);
    gp0({0x35123456, xy(0, 0), 0, 0x00ABCDEF, xy(8, 0), (2u << 7) << 16, 0x00F80000, xy(0, 8), 0});
    std::vector<RecordedCall> st = recording::calls_of(SLOT_SHADED_TEXTURED_TRIANGLE);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].args[4], 0x123456);
    EXPECT_EQ(st[0].args[9], 0xABCDEF);
    EXPECT_EQ(st[0].args[14], 0xF80000);
    EXPECT_EQ(st[0].args[18], 1) << "raw bit as an argument";
}

// An offset of x 10, y 5 moves (0,0), (8,0), (0,8) to (10,5), (18,5), (10,13). The second triangle
// spans x -90..-40 after the offset, wholly left of the area, so it is not recorded.
TEST_F(Gp0Primitive, DrawOffsetIsAddedAndWhollyOutsidePrimitivesDropped) {
    gp0({0xE5000000 | 5u << 11 | 10u});
    gp0({0x200000F8, xy(0, 0), xy(8, 0), xy(0, 8)});
    std::vector<RecordedCall> t = recording::calls_of(SLOT_FLAT_TRIANGLE);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].args, (std::vector<int64_t>{10, 5, 18, 5, 10, 13, 0x1F}));
    recording::clear();
    gp0({0x200000F8, xy(-100, 0), xy(-50, 0), xy(-100, 8)});
    EXPECT_TRUE(recording::calls_of(SLOT_FLAT_TRIANGLE).empty());
}

} // namespace
