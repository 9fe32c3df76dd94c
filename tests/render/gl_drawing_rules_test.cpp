// Batching and the drawing rules that the differential tests cannot see:
// what shares a batch, what breaks one and why, how many passes a textured
// batch takes, clipped copies and mask-bit protection by STP texels.
#include "gl_fixture.h"

namespace {

using namespace gl_test;
using gl_render::g_state;

class GlDrawingRules : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(start_gl(&window_, 1)) << SDL_GetError();
        reset_drawing();
        gl_renderer_flush_cpu_uploads();
    }
    void TearDown() override {
        gl_renderer_shutdown();
        if (window_)
            SDL_DestroyWindow(window_);
    }
    static std::vector<uint64_t> batch_diag() {
        std::vector<uint64_t> out(8);
        gl_renderer_batch_diag(out.data());
        return out;
    }
    SDL_Window* window_ = nullptr;
};

constexpr uint32_t kPage8 = 8;           // 4-bit page at x 512
constexpr uint32_t kPage15 = 8 | 2 << 7; // 15-bit page at x 512

// The page word carries the semi-transparency mode of a textured primitive.
std::vector<uint32_t> textured_triangle(int x, uint32_t clut, uint32_t page, bool semi = false, uint32_t mode = 0) {
    return {semi ? 0x27000000u : 0x25000000u,
            xy(x, 10),
            clut << 16 | xy(0, 0),
            xy(x + 30, 10),
            (page | mode << 5) << 16 | xy(30, 0),
            xy(x, 40),
            xy(0, 30)};
}

TEST_F(GlDrawingRules, ClutsShareABatchAndAFilterChangeStartsOne) {
    const std::vector<uint64_t> before = batch_diag();
    gp0(textured_triangle(10, 480 << 6, kPage8));
    gp0(textured_triangle(50, 481 << 6 | 3, kPage8));
    gp0(textured_triangle(90, 482 << 6, kPage15));
    gl_renderer_flush_cpu_uploads();
    std::vector<uint64_t> after = batch_diag();
    EXPECT_EQ(after[0] - before[0], 1u) << "CLUT, page and depth travel per vertex";

    gp0(textured_triangle(10, 480 << 6, kPage8));
    gr_set_texture_filter(1);
    gp0(textured_triangle(50, 480 << 6, kPage8));
    gl_renderer_flush_cpu_uploads();
    const std::vector<uint64_t> last = batch_diag();
    EXPECT_EQ(last[0] - after[0], 2u);
    EXPECT_EQ(last[1 + 3] - after[1 + 3], 1u) << "reason 3: filter";
}

TEST_F(GlDrawingRules, FlatBatchHoldsTwoThousandSevenHundredThirtyTriangles) {
    const uint64_t before = g_state.draws.flat_batches;
    for (int i = 0; i < 2730; i++)
        gp0({0x20336699, xy(i % 100, 0), xy(i % 100 + 5, 0), xy(i % 100, 5)});
    EXPECT_EQ(g_state.draws.flat_batches, before);
    gp0({0x20336699, xy(0, 0), xy(5, 0), xy(0, 5)});
    EXPECT_EQ(g_state.draws.flat_batches, before + 1) << "the 2,731st triangle starts a new batch";
}

TEST_F(GlDrawingRules, PassesPerTexturedBatch) {
    struct Case {
        const char* name;
        uint32_t mode, e6;
        bool semi;
        uint64_t draws;
    } cases[] = {
        {"opaque", 0, 0xE6000000, false, 1},
        {"mode 0 without check-mask: dual-source", 0, 0xE6000000, true, 1},
        {"mode 1 without check-mask: dual-source", 1, 0xE6000000, true, 1},
        {"mode 3 without check-mask: dual-source", 3, 0xE6000000, true, 1},
        {"mode 2: two passes", 2, 0xE6000000, true, 2},
        {"mode 0 under check-mask: two passes", 0, 0xE6000002, true, 2},
        {"opaque under check-mask: stencil pass", 0, 0xE6000002, false, 2},
    };
    for (const Case& c : cases) {
        gp0({c.e6});
        gl_renderer_flush_cpu_uploads();
        const uint64_t before = g_state.draws.textured_draws;
        gp0(textured_triangle(10, 480 << 6, kPage8, c.semi, c.mode));
        gl_renderer_flush_cpu_uploads();
        EXPECT_EQ(g_state.draws.textured_draws - before, c.draws) << c.name;
    }
}

TEST_F(GlDrawingRules, SemiTransparentPrimitivesEachStartABatch) {
    const std::vector<uint64_t> before = batch_diag();
    gp0(textured_triangle(10, 480 << 6, kPage8));
    gp0(textured_triangle(50, 480 << 6, kPage8, true));
    gp0(textured_triangle(90, 480 << 6, kPage8, true));
    gl_renderer_flush_cpu_uploads();
    const std::vector<uint64_t> after = batch_diag();
    EXPECT_EQ(after[0] - before[0], 3u);
    EXPECT_EQ(after[1] - before[1], 1u) << "reason 0, once: only the opaque batch was broken";
}

TEST_F(GlDrawingRules, CopiesAreClippedAtTheVramEdge) {
    std::vector<uint16_t> start(1024 * 512);
    for (size_t i = 0; i < start.size(); i++)
        start[i] = uint16_t(i * 7 + 1) & 0x7FFF;
    vram_set(start);
    gl_renderer_restage_vram_after_savestate();
    gp0({0x80000000, xy(1000, 0), xy(100, 100), xy(64, 4)});
    gl_renderer_sync_cpu();
    const uint16_t* v = gpu_get_vram();
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 24; x++)
            ASSERT_EQ(v[(100 + y) * 1024 + 100 + x], start[size_t(y) * 1024 + 1000 + size_t(x)]) << x << "," << y;
        for (int x = 24; x < 64; x++)
            ASSERT_EQ(v[(100 + y) * 1024 + 100 + x], start[size_t(100 + y) * 1024 + 100 + size_t(x)])
                << "column " << 100 + x << " is left alone";
    }
}

TEST_F(GlDrawingRules, StpTexelsProtectTheirPixelsUnderCheckMask) {
    // A 15-bit texture: left half STP texels, right half plain ones.
    std::vector<uint16_t> texture(32 * 8);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 32; x++)
            texture[size_t(y) * 32 + size_t(x)] = x < 16 ? 0x801F : 0x001F;
    gr_vram_transfer_in(512, 0, 32, 8, texture.data());
    // Drawn without set-mask: the STP texels still carry the mask bit, but
    // the stencil is not written for them until it is rebuilt.
    gp0({0xE1000000 | kPage15, 0x65000000, xy(100, 200), xy(0, 0), xy(32, 8)});
    const uint64_t rebuilds = g_state.draws.stencil_rebuilds;
    gp0({0xE6000002, 0x6000F800, xy(96, 196), xy(40, 16)});
    EXPECT_EQ(g_state.draws.stencil_rebuilds, rebuilds + 1);
    gl_renderer_sync_cpu();
    const uint16_t* v = gpu_get_vram();
    EXPECT_EQ(v[202 * 1024 + 104], 0x801F) << "an STP pixel keeps its texel";
    EXPECT_EQ(v[202 * 1024 + 124], 0x03E0) << "a plain pixel is drawn over";
    EXPECT_EQ(v[198 * 1024 + 98], 0x03E0);
}

TEST_F(GlDrawingRules, BatchesAreDrawnUnderTheCheckMaskTheyWereMadeUnder) {
    // Flat and textured triangles batched before check-mask turns on (and
    // before it turns off) are drawn under the rule in force when they came.
    uint16_t masked[64];
    for (uint16_t& w : masked)
        w = 0x8001;
    gr_vram_transfer_in(0, 100, 64, 1, masked);
    gp0({0x20336699, xy(0, 90), xy(60, 90), xy(0, 120)});
    gp0({0xE6000002});
    gp0({0xE6000000});
    gl_renderer_sync_cpu();
    EXPECT_EQ(gpu_get_vram()[100 * 1024 + 5], 0x1993) << "drawn before check-mask came on";

    gr_vram_transfer_in(0, 200, 64, 1, masked);
    gp0({0xE6000002, 0x20336699, xy(0, 190), xy(60, 190), xy(0, 220), 0xE6000000});
    gl_renderer_sync_cpu();
    EXPECT_EQ(gpu_get_vram()[200 * 1024 + 5], 0x8001) << "drawn while check-mask was on";
}

} // namespace

namespace {

using namespace gl_test;

class GlSpecialisedPrograms : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(start_gl(&window_, 1)) << SDL_GetError();
        reset_drawing();
        uint16_t* vram = gpu_get_vram();
        // 15-bit page at x 512: red and blue bands four texels wide.
        for (int v = 0; v < 256; v++)
            for (int u = 0; u < 256; u++)
                vram[v * 1024 + 512 + u] = (u / 4) & 1 ? 0x7C00 : 0x001F;
        // 4-bit page at x 768: indices 3, 10, 9, 15 repeated; two CLUTs on
        // row 480.
        for (int v = 0; v < 64; v++)
            for (int w = 0; w < 16; w++)
                vram[v * 1024 + 768 + w] = 0xF9A3;
        for (int i = 0; i < 16; i++) {
            vram[480 * 1024 + i] = uint16_t(0x0400 + i);
            vram[480 * 1024 + 16 + i] = uint16_t(0x0020 * (i + 1));
        }
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_flush_cpu_uploads();
    }
    void TearDown() override {
        gl_renderer_shutdown();
        if (window_)
            SDL_DestroyWindow(window_);
    }
    // The 64x64 area at (x, 300) as the GPU drew it.
    static std::vector<uint16_t> area(int x) {
        gl_renderer_sync_cpu();
        std::vector<uint16_t> out;
        for (int y = 300; y < 364; y++)
            for (int i = 0; i < 64; i++)
                out.push_back(gpu_get_vram()[y * 1024 + x + i]);
        return out;
    }
    static void triangle(int x, bool perspective) {
        if (perspective)
            gr_set_perspective_triangle(1, 1.0f, 1.0f, 0.2f);
        gr_draw_textured_triangle(x, 300, 0, 0, x + 63, 300, 63, 0, x, 363, 0, 63, 0, 480, 8 | 2 << 7);
    }
    SDL_Window* window_ = nullptr;
};

// A batch takes the perspective-correct coordinate as soon as one of its
// triangles has weights, whatever came before it in the batch.
TEST_F(GlSpecialisedPrograms, PerspectiveReachesTheBatchThatNeedsIt) {
    triangle(0, true);
    const std::vector<uint16_t> alone = area(0);
    triangle(100, false);
    triangle(200, true);
    const std::vector<uint16_t> after_affine = area(200);
    EXPECT_EQ(after_affine, alone);
    const std::vector<uint16_t> affine = area(100);
    int differing = 0;
    for (size_t i = 0; i < affine.size(); i++)
        differing += affine[i] != alone[i];
    EXPECT_GT(differing, 200) << "the weights change which texels are drawn";
}

// A batch of 4-bit textures takes each triangle's CLUT from its vertices;
// mixed with a 15-bit texture it reads them per fragment, to the same result.
TEST_F(GlSpecialisedPrograms, EachTriangleOfA4BitBatchKeepsItsClut) {
    const auto four_bit = [](int x, int clut_x) {
        gr_draw_textured_triangle(x, 300, 0, 0, x + 63, 300, 63, 0, x, 363, 0, 63, clut_x, 480, 12);
    };
    four_bit(0, 0);
    four_bit(100, 16);
    const std::vector<uint16_t> first = area(0), second = area(100);
    four_bit(400, 0);
    triangle(500, false);
    four_bit(600, 16);
    EXPECT_EQ(area(400), first);
    EXPECT_EQ(area(600), second);
    const uint16_t* vram = gpu_get_vram();
    for (int u = 0; u < 16; u++) {
        const int index = (0xF9A3 >> ((u & 3) * 4)) & 15;
        EXPECT_EQ(vram[300 * 1024 + u], 0x0400 + index) << u;
        EXPECT_EQ(vram[300 * 1024 + 100 + u], 0x0020 * (index + 1)) << u;
    }
}

} // namespace
