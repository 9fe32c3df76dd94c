// Texturing: CLUT lookup, page addressing, texture window, modulation, the
// bilinear filter and its clamp limits.
#include "gpu/software/sw_internal.h"
#include "sw_fixture.h"

namespace {

TEST_F(SoftwareGpu, FourBitSpriteTakesItsColoursFromTheClut) {
    // CLUT at (0, 480): 0 transparent, 1 only the semi-transparency bit,
    // then distinct colours without bit 15.
    uint16_t clut[16];
    for (int i = 0; i < 16; i++)
        clut[i] = uint16_t(i * 0x0421);
    clut[0] = 0x0000;
    clut[1] = 0x8000;
    upload(0, 480, 16, 1, clut);
    // Texture at x 512: one row of indices 0..15, four per halfword.
    uint16_t texels[4] = {0x3210, 0x7654, 0xBA98, 0xFEDC};
    upload(512, 0, 4, 1, texels);
    put(0, 10, 0x1234);
    put(1, 10, 20);
    // Page x 8, 4-bit, mode 0; semi-transparent sprite, neutral modulation.
    gp0({0xE1000008, 0x66808080, xy(0, 10), 480u << 22, xy(16, 1)});
    EXPECT_EQ(at(0, 10), 0x1234) << "texel 0x0000 is transparent";
    EXPECT_EQ(at(1, 10), 10) << "texel 0x8000 blends (20 + 0) / 2";
    for (int x = 2; x < 16; x++)
        EXPECT_EQ(at(x, 10), clut[x]) << "column " << x;
}

TEST_F(SoftwareGpu, TexelAddressing) {
    // 4-bit page at x base 64: u 5 is the second nibble of column 65.
    put(65, 0, 0x00A0);
    put(10, 256, 0x1234);
    EXPECT_EQ(sw_texel_fetch(5, 0, 1, 0, 256), 0x1234);
    // A CLUT at x 1016 wraps: index 15 is column 7.
    put(64, 0, 0x000F);
    put(7, 300, 0x4321);
    EXPECT_EQ(sw_texel_fetch(0, 0, 1, 1016, 300), 0x4321);
    // Window mask x 0x1F, offset x 3: u 0xE5 reads column 0x1D of the page.
    put(0x1D, 0, 0x0555);
    sw_set_texture_window(0x1F | 3 << 10);
    EXPECT_EQ(sw_texel_fetch(0xE5, 0, 2 << 7, 0, 0), 0x0555);
    sw_set_texture_window(3 << 10);
    EXPECT_EQ(sw_texel_fetch(0xE5, 0, 2 << 7, 0, 0), at(0xE5, 0)) << "offsets alone change nothing";
    sw_set_texture_window(0);
}

TEST_F(SoftwareGpu, ModulationSaturates) {
    put(512, 0, 31);
    // Page x 8, 15-bit; red modulation 31 (byte 0xF8).
    gp0({0xE1000108, 0x640000F8, xy(0, 10), 0, xy(1, 1)});
    EXPECT_EQ(at(0, 10), 31);
}

TEST_F(SoftwareGpu, BilinearFilter) {
    const int page = 8 | 2 << 7;
    for (int v = 0; v < 3; v++)
        for (int u = 0; u < 3; u++)
            put(512 + 4 + u, 2 + v, uint16_t(1 + u + 3 * v));
    g_uv_lim[0] = g_uv_lim[1] = 0;
    g_uv_lim[2] = g_uv_lim[3] = 255;
    EXPECT_EQ(sw_texel_fetch_bilinear(page, 0, 0, 5.5f, 3.5f), at(517, 3)) << "exact centre";
    put(517, 3, 0);
    EXPECT_EQ(sw_texel_fetch_bilinear(page, 0, 0, 5.3f, 3.4f), 0) << "transparent base texel";
}

TEST_F(SoftwareGpu, ClampLimits) {
    struct Case {
        const char* what;
        int32_t x[3], y[3], u[3];
        int32_t lo, hi;
    };
    const Case cases[] = {
        {"u along screen x", {0, 64, 0}, {0, 0, 64}, {0, 64, 0}, 0, 63},
        {"u along screen x, other winding", {0, 0, 64}, {0, 64, 0}, {0, 0, 64}, 0, 63},
        {"rotated 45 degrees", {0, 45, -45}, {0, 45, 45}, {0, 64, 0}, 0, 64},
    };
    for (const Case& c : cases) {
        const int32_t v[3] = {0, 0, 0};
        sw_tri_uv_limits(c.x, c.y, c.u, v);
        EXPECT_EQ(g_uv_lim[0], c.lo) << c.what;
        EXPECT_EQ(g_uv_lim[2], c.hi) << c.what;
    }
    sw_set_texture_filter(1);
    sw_draw_textured_rect(0, 0, 100, 1, 200, 0, 0, 0, 2 << 7);
    sw_set_texture_filter(0);
    EXPECT_EQ(g_uv_lim[0], 0) << "u 200 width 100 crosses 255";
    EXPECT_EQ(g_uv_lim[2], 255);
}

// Texels are read from VRAM pixel by pixel as the span is drawn, so a
// triangle whose texture lies under its own span reads what it has just
// written: here each pixel samples one left of itself and the colour left of
// the span runs along the whole row, for the page and for the CLUT alike.
TEST_F(SoftwareGpu, ASpanReadsTheTexelsItHasJustWritten) {
    struct Case {
        const char* what;
        int32_t page, clut_y;
    };
    const Case cases[] = {{"15-bit page under the span", 2 << 7, 0}, {"8-bit CLUT row under the span", 1 << 7, 0}};
    for (const Case& c : cases) {
        gpu_init();
        gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u});
        for (int x = 0; x < 64; x++)
            put(x, 0, uint16_t(0x0100 + x));
        put(9, 0, 0x1234);
        if (c.page == (1 << 7)) {
            // 8-bit texels on row 300 whose index is their own column: the
            // CLUT at (0, 0) is the row being drawn.
            for (int x = 0; x < 32; x++)
                put(64 * 4 + x, 300, uint16_t((2 * x) | (2 * x + 1) << 8));
            sw_draw_textured_triangle(10, 0, 9, 44, 50, 0, 49, 44, 10, 40, 9, 44, 0, c.clut_y, c.page | 4 | 0x10);
        } else {
            sw_draw_textured_triangle(10, 0, 9, 0, 50, 0, 49, 0, 10, 40, 9, 0, 0, c.clut_y, c.page);
        }
        for (int x = 10; x < 50; x++)
            ASSERT_EQ(at(x, 0), 0x1234) << c.what << ": column " << x;
    }
}

} // namespace
