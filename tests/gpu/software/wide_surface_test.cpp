// Wide surfaces and the wide pass of the software rasteriser, through the
// backend operations: the slot policy and lifetime of the surfaces, clears,
// read-outs, and that every primitive lands whole in the wide surface where
// VRAM clips it. The backdrop classification is a test double.
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/software/sw_renderer.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

namespace {
// Answer given by the backdrop classification double. Tests set it to 1 only around backdrop
// draws, and SetUp and TearDown reset it to 0.
int32_t s_backdrop = 0; // what the classification answers
}

// C linkage, so the rasteriser's classification call resolves to this double.
extern "C" int32_t psx_ws_prim_in_backdrop(void) {
    return s_backdrop;
}

namespace {

constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00;
// Page index 8 puts the texture at x 8 × 64 = 512, where start() uploads it; depth 2 reads texels
// directly.
constexpr int32_t kPage15 = 8 | 2 << 7; // x 512, 15-bit direct

// Each 5-bit channel widens as (c << 3) | (c >> 2), so 31 becomes 255. Bit 15 is dropped and alpha
// is set to 0xFF, so VRAM pixels can be compared with dumped ARGB.
uint32_t argb(uint16_t p) {
    const uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
    return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 | ((b << 3) | (b >> 2));
}

// A whole surface as ARGB, row after row.
struct Surface {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> px;
    // Row-major with no bounds check, so callers must test px.empty() first.
    uint32_t at(int32_t x, int32_t y) const { return px[size_t(y) * size_t(width) + size_t(x)]; }
};

// The buffer holds the whole wide surface at the scale, e.g. 2 × 424 × 2 × 512 = 868,352 at scale
// 2. Any return other than that count, as for a framebuffer without a surface, leaves px empty.
Surface wide_surface(int32_t framebuffer_x) {
    Surface s;
    const int32_t scale = sw_renderer_scale();
    const int32_t capacity = scale * sw_wide_width() * scale * 512;
    s.px.assign(size_t(capacity), 0);
    if (sw_wide_dump_full(s.px.data(), capacity, &s.width, &s.height, framebuffer_x) != capacity)
        s.px.clear();
    return s;
}

// The VRAM pass's surface at the scale: VRAM at 1, else the hi-res one.
Surface drawn_surface() {
    Surface s;
    int32_t w = 1024, h = 512;
    const uint16_t* px = sw_hires_surface(&w, &h);
    // Scale 1 has no hi-res surface, but w and h stay 1024 × 512, which matches VRAM.
    if (!px)
        px = gpu_get_vram();
    s.width = w;
    s.height = h;
    s.px.resize(size_t(w) * size_t(h));
    for (size_t i = 0; i < s.px.size(); i++)
        s.px[i] = argb(px[i]);
    return s;
}

// Each test starts with no wide surfaces, scale 1, a draw area over all of VRAM, and the
// classification answering 0.
class WideSurfaces : public ::testing::Test {
  protected:
    void SetUp() override {
        gr_set_backend(0);
        sw_renderer_set_scale(1);
        gpu_init();
        sw_wide_configure(0, 0);
        sw_set_draw_area(0, 0, 1023, 511);
        s_backdrop = 0;
    }
    void TearDown() override {
        // Unconfiguring frees the surfaces, so none carries into the next test.
        sw_wide_configure(0, 0);
        sw_renderer_set_scale(1);
        s_backdrop = 0;
    }
    // A fresh machine at the scale: black VRAM and surfaces, and a 64 x 64
    // direct-colour texture at VRAM x 512 whose texels all differ.
    static void start(int32_t scale) {
        // Configuring to 0 first drops any surface before the scale and VRAM are reset.
        sw_wide_configure(0, 0);
        sw_renderer_set_scale(scale);
        gpu_init();
        std::vector<uint16_t> texture(64 * 64);
        for (int v = 0; v < 64; v++)
            for (int u = 0; u < 64; u++)
                texture[size_t(v * 64 + u)] = uint16_t(1 + u + 64 * v);
        sw_vram_transfer_in(512, 0, 64, 64, texture.data());
    }
};

TEST_F(WideSurfaces, ConfigureKeepsSurfacesForTheSameWidthAndFreesThemForAnother) {
    // The same width twice, then a different second argument: the surface and its red row must
    // survive both.
    sw_wide_configure(424, 52);
    sw_wide_set_target(0);
    sw_wide_clear(0, 10, 1, kRed);
    sw_wide_configure(424, 52);
    sw_wide_configure(424, 60);
    Surface kept = wide_surface(0);
    ASSERT_FALSE(kept.px.empty()) << "the same width keeps the surface";
    EXPECT_EQ(kept.at(200, 10), argb(kRed)) << "and its content";

    // A new width frees every surface; the new target then gets a surface 428 wide and black.
    sw_wide_configure(428, 60);
    EXPECT_TRUE(wide_surface(0).px.empty()) << "another width frees every surface";
    sw_wide_set_target(0);
    Surface fresh = wide_surface(0);
    ASSERT_FALSE(fresh.px.empty());
    EXPECT_EQ(fresh.width, 428);
    EXPECT_EQ(fresh.at(200, 10), argb(0)) << "a new surface starts black";
}

TEST_F(WideSurfaces, FourFramebuffersGetSurfacesAndAFifthNone) {
    sw_wide_configure(424, 52);
    // Four framebuffer x positions take the four slots.
    for (int32_t x : {0, 320, 640, 704})
        sw_wide_set_target(x);
    for (int32_t x : {0, 320, 640, 704})
        EXPECT_FALSE(wide_surface(x).px.empty()) << "framebuffer " << x;

    // 900 is now the target but gets no surface. The rectangle below is drawn only into VRAM, and
    // none of the four existing surfaces receives it.
    sw_wide_set_target(900);
    EXPECT_TRUE(wide_surface(900).px.empty()) << "no slot is evicted for a fifth framebuffer";
    sw_draw_flat_rect(0, 0, 100, 100, kGreen);
    sw_wide_clear(900, 0, 512, kRed);
    EXPECT_TRUE(wide_surface(900).px.empty()) << "a clear of the fifth framebuffer allocates nothing";
    for (int32_t x : {0, 320, 640, 704}) {
        const Surface s = wide_surface(x);
        EXPECT_EQ(s.at(60, 50), argb(0)) << "the wide pass was skipped; framebuffer " << x;
    }
    EXPECT_EQ(gpu_get_vram()[50 * 1024 + 50], kGreen) << "VRAM is drawn as ever";
}

TEST_F(WideSurfaces, ClearsFillTheScaledRowsAndTheMargins) {
    // At scale 2 the surface is 848 × 1024. VRAM rows from 500 on become surface rows 1000..1023,
    // clamped at the bottom, and row 999 stays black.
    start(2);
    sw_wide_configure(424, 52);
    sw_wide_clear(0, 500, 20, kBlue);
    Surface s = wide_surface(0);
    ASSERT_EQ(s.height, 1024);
    for (int32_t y : {999, 1000, 1023})
        for (int32_t x : {0, 847})
            EXPECT_EQ(s.at(x, y), argb(y >= 1000 ? kBlue : 0)) << "row " << y << " column " << x;

    start(1);
    // A margin of 0 leaves nothing to clear, so column 0 stays black.
    sw_wide_configure(424, 0);
    sw_wide_clear_margins(0, 0, 512, kRed, 3);
    s = wide_surface(0);
    EXPECT_EQ(s.at(0, 0), argb(0)) << "margin 0: nothing to clear";

    sw_wide_clear(0, 0, 512, kGreen);
    // With margins of 52, clearing them to 0 blackens columns 0..51 and 372..423 (424 − 52) and
    // keeps green on columns 52..371.
    sw_wide_configure(424, 52);
    sw_wide_clear_margins(0, 0, 512, 0, 3);
    s = wide_surface(0);
    for (int32_t y : {0, 300, 511}) {
        EXPECT_EQ(s.at(0, y), argb(0));
        EXPECT_EQ(s.at(51, y), argb(0));
        EXPECT_EQ(s.at(52, y), argb(kGreen));
        EXPECT_EQ(s.at(424 - 53, y), argb(kGreen));
        EXPECT_EQ(s.at(424 - 52, y), argb(0));
        EXPECT_EQ(s.at(423, y), argb(0));
    }
}

TEST_F(WideSurfaces, RenderClampsRowsAndDumpRefusesAShortBuffer) {
    sw_wide_configure(424, 52);
    sw_wide_clear(0, 0, 1, kRed);
    sw_wide_clear(0, 1, 1, kGreen);
    std::vector<uint32_t> out(424 * 8, 0);
    // Output starts at y −4. Output rows 0..4 clamp to surface row 0 and row 5 shows surface row
    // 1; the return is 424 × 8 pixels.
    ASSERT_EQ(sw_render_wide_display(out.data(), 424 * 4, 0, -4, 8), 424 * 8);
    for (int k = 0; k < 5; k++)
        EXPECT_EQ(out[size_t(k) * 424 + 100], argb(kRed)) << "output row " << k << " shows surface row 0";
    EXPECT_EQ(out[5 * 424 + 100], argb(kGreen));
    EXPECT_EQ(sw_render_wide_display(out.data(), 424 * 4, 320, 0, 8), 0) << "no surface for x 320";

    const int32_t full = 424 * 512;
    std::vector<uint32_t> dump(size_t(full), 0x12345678u);
    int32_t w = -7, h = -9;
    // A capacity one short of 424 × 512 returns 0 and leaves w, h and the buffer untouched.
    EXPECT_EQ(sw_wide_dump_full(dump.data(), full - 1, &w, &h, 0), 0);
    EXPECT_EQ(w, -7);
    EXPECT_EQ(h, -9);
    EXPECT_EQ(dump[0], 0x12345678u) << "nothing written";
    EXPECT_EQ(sw_wide_dump_full(dump.data(), full, &w, &h, 0), full);
    EXPECT_EQ(w, 424);
    EXPECT_EQ(h, 512);
}

TEST_F(WideSurfaces, AScaleChangeLeavesANewTargetBlackAtTheNewSize) {
    sw_wide_configure(424, 52);
    sw_wide_set_target(0);
    // Drawn before the scale change; the new surface must not show it.
    sw_draw_flat_rect(0, 0, 320, 240, kRed);
    sw_renderer_set_scale(2);
    EXPECT_TRUE(wide_surface(0).px.empty()) << "the scale change freed the surface";
    sw_wide_set_target(0);
    const Surface s = wide_surface(0);
    ASSERT_EQ(s.width, 848);
    ASSERT_EQ(s.height, 1024);
    for (uint32_t p : s.px)
        ASSERT_EQ(p, argb(0));
}

// ---- the wide pass ----

using Draw = void (*)(int32_t dx);

// Each helper draws from dx − 40 to dx + 360, so a 0..319 draw area clips both sides; dx shifts
// the copy drawn for the reference.
void draw_triangle(int32_t dx) {
    sw_draw_gouraud_triangle(dx - 40, 10, kRed, dx + 360, 30, kGreen, dx + 100, 90, kBlue);
}
void draw_textured_rect(int32_t dx) {
    sw_draw_textured_rect(dx - 40, 100, 400, 40, 0, 0, 0, 0, kPage15);
}
void draw_scaled_rect(int32_t dx) {
    // The 64 × 64 texture stretched over 400 × 50 pixels.
    sw_draw_textured_rect_scaled(dx - 40, 200, 400, 50, 0, 0, 64, 64, 0, 0, kPage15);
}

TEST_F(WideSurfaces, PrimitivesLandWholeInTheWideSurfaceWhereVramClipsThem) {
    const struct {
        const char* name;
        Draw draw;
    } cases[] = {{"triangle", draw_triangle},
                 {"textured rectangle", draw_textured_rect},
                 {"scaled rectangle", draw_scaled_rect}};
    for (int32_t scale : {1, 2, 4}) {
        for (const auto& c : cases) {
            start(scale);
            sw_wide_configure(424, 52);
            // VRAM drawing stops at x 319, while the wide pass covers the view plus its margins.
            sw_set_draw_area(0, 0, 319, 511);
            sw_wide_set_target(0);
            c.draw(0);
            const Surface wide = wide_surface(0);
            ASSERT_FALSE(wide.px.empty());
            const Surface clipped = drawn_surface();
            bool inside = true;
            // Columns 320..511 of the first 256 rows, scaled, must stay black in the VRAM pass.
            for (int32_t y = 0; y < 256 * scale && inside; y++)
                for (int32_t x = 320 * scale; x < 512 * scale && inside; x++)
                    inside = clipped.at(x, y) == argb(0);
            EXPECT_TRUE(inside) << c.name << " at scale " << scale << " is clipped in VRAM";

            // The reference: 52 columns to the right with nothing clipped.
            start(scale);
            sw_set_draw_area(0, 0, 1023, 511);
            c.draw(52);
            const Surface reference = drawn_surface();
            int32_t differing = 0, lit = 0;
            for (int32_t y = 0; y < 256 * scale; y++)
                for (int32_t x = 0; x < 424 * scale; x++) {
                    // The wide surface must match the unclipped reference pixel for pixel over 424
                    // × 256 at the scale. The lit count rules out two black images matching.
                    differing += wide.at(x, y) != reference.at(x, y);
                    lit += wide.at(x, y) != argb(0);
                }
            EXPECT_EQ(differing, 0) << c.name << " at scale " << scale;
            EXPECT_GT(lit, 0) << c.name << " at scale " << scale;
        }
    }
}

// Columns [first, end) that row y of the wide surface covers.
std::pair<int32_t, int32_t> covered(const Surface& s, int32_t y) {
    // Returns (-1, -1) for an all-black row; gaps between lit pixels are not detected.
    int32_t first = -1, end = -1;
    for (int32_t x = 0; x < s.width; x++)
        if (s.at(x, y) != argb(0)) {
            if (first < 0)
                first = x;
            end = x + 1;
        }
    return {first, end};
}

TEST_F(WideSurfaces, BackdropsStretchToTheWideEdges) {
    for (int32_t scale : {1, 2}) {
        start(scale);
        sw_wide_configure(424, 52);
        sw_set_draw_area(0, 0, 319, 511);
        sw_wide_set_target(0);
        // With the classification answering 1, these quads count as backdrops.
        s_backdrop = 1;
        // A quad from x 0 to 320 and one from 0 to the centre.
        sw_draw_flat_triangle(0, 0, 320, 0, 0, 10, kRed);
        sw_draw_flat_triangle(320, 0, 0, 10, 320, 10, kRed);
        sw_draw_flat_triangle(0, 20, 160, 20, 0, 30, kRed);
        sw_draw_flat_triangle(160, 20, 0, 30, 160, 30, kRed);
        s_backdrop = 0;
        const Surface s = wide_surface(0);
        // The full-width quad fills 0..424 at the scale. The half quad ends at 160 × 424 / 320 =
        // 212, so backdrops are stretched rather than shifted.
        EXPECT_EQ(covered(s, scale * 5), std::make_pair(0, scale * 424)) << "scale " << scale;
        EXPECT_EQ(covered(s, scale * 25), std::make_pair(0, scale * 212)) << "scale " << scale;
    }
}

TEST_F(WideSurfaces, ARectangleOverTheWholeViewCoversTheWideRow) {
    sw_wide_configure(424, 52);
    sw_set_draw_area(0, 0, 319, 511);
    sw_wide_set_target(0);
    // −10..329 spans the whole 320-column view, so the row covers 0..424.
    sw_draw_flat_rect(-10, 0, 340, 10, kRed);
    sw_draw_flat_rect(-10, 20, 319, 10, kRed);
    const Surface s = wide_surface(0);
    EXPECT_EQ(covered(s, 5), std::make_pair(0, 424));
    // −10 + 52 = 42 and −10 + 319 + 52 = 361.
    EXPECT_EQ(covered(s, 25), std::make_pair(42, 361)) << "one column short of the view: shifted only";
}

TEST_F(WideSurfaces, LinesStampBlocksAlsoOutsideVram) {
    for (int32_t scale : {1, 2, 4}) {
        start(scale);
        sw_wide_configure(424, 52);
        sw_set_draw_area(0, 0, 319, 511);
        sw_wide_set_target(0);
        // After the 52-column shift, the line from x −30 to 10 lands on columns 22..62, end point
        // included. Each point is stamped as a scale × scale block.
        sw_draw_line(-30, 100, 10, 100, kGreen);
        const Surface s = wide_surface(0);
        for (int32_t i = 0; i < scale; i++)
            EXPECT_EQ(covered(s, scale * 100 + i), std::make_pair(scale * 22, scale * 63)) << "scale " << scale;
        // Only the line's own scaled rows are lit.
        EXPECT_EQ(covered(s, scale * 101).first, -1);
        EXPECT_EQ(gpu_get_vram()[100 * 1024 + 0], kGreen);
        EXPECT_EQ(gpu_get_vram()[100 * 1024 + 1023], 0) << "points left of VRAM do not wrap";
    }
}

} // namespace

namespace {

TEST_F(WideSurfaces, ATileGoesIntoTheWideSurfaceOnlyWithinItsRows) {
    start(1);
    sw_wide_configure(424, 52);
    sw_set_draw_area(0, 0, 319, 511);
    sw_wide_set_target(0);
    // The checks below show a tile of 16 × 16 texels placed at x + 52, so x −40 lands at column
    // 12.
    sw_wide_emit_tile(10, -40, 20, 0, 0, 0, 0, kPage15, 0x808080, 0, 0, 1);
    // A tile starting at row 245 shows rows 245..249 and is cut from row 250.
    sw_wide_emit_tile(10, 100, 245, 0, 0, 0, 0, kPage15, 0x808080, 0, 0, 1);
    const Surface s = wide_surface(0);
    EXPECT_EQ(s.at(12, 20), argb(1)) << "texel (0, 0) at the margin-adjusted x";
    EXPECT_EQ(s.at(27, 35), argb(uint16_t(1 + 15 + 64 * 15))) << "texel (15, 15)";
    EXPECT_EQ(s.at(11, 20), argb(0));
    EXPECT_EQ(s.at(28, 20), argb(0));
    EXPECT_EQ(covered(s, 249), std::make_pair(152, 168)) << "the last of the 240 rows from the top";
    EXPECT_EQ(covered(s, 250).first, -1) << "clipped below them";
    // Tiles go to the wide surface alone, so VRAM row 20 stays black.
    for (int32_t x = 0; x < 320; x++)
        ASSERT_EQ(gpu_get_vram()[20 * 1024 + x], 0) << "VRAM is not drawn";
}

} // namespace
