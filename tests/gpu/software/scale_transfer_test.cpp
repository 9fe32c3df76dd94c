// Internal scale, the hi-res surface, transfers and the display read-outs.
#include "sw_fixture.h"

#include <vector>

namespace {

// Thin alias for sw_hires_surface. At scale 1 it gives null but still reports 1024 × 512, as the
// first case below expects.
const uint16_t* hires(int32_t* w, int32_t* h) {
    return sw_hires_surface(w, h);
}

// Requests below 1 become 1 and requests above 4 become 4. The surface is the VRAM size times the
// scale.
TEST_F(SoftwareGpu, ScaleIsClampedAndSizesTheSurface) {
    const struct {
        int32_t requested, scale, width, height;
        bool surface;
    } cases[] = {
        {0, 1, 1024, 512, false}, {-3, 1, 1024, 512, false}, {2, 2, 2048, 1024, true}, {9, 4, 4096, 2048, true}};
    for (const auto& c : cases) {
        sw_renderer_set_scale(c.requested);
        // w and h start unset, so the checks rely on the call writing them even when no surface
        // exists.
        int32_t w, h;
        const uint16_t* surface = hires(&w, &h);
        EXPECT_EQ(sw_renderer_scale(), c.scale) << "requested " << c.requested;
        EXPECT_EQ(surface != nullptr, c.surface) << "requested " << c.requested;
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

TEST_F(SoftwareGpu, TexturedRectangleRepeatsEachTexelAtScale3) {
    sw_renderer_set_scale(3);
    uint16_t texels[2] = {0x001F, 0x03E0};
    upload(512, 0, 2, 1, texels);
    // Page x 512, 15-bit; a 2 × 1 sprite at (10, 20). Scale 3 puts it at surface (30, 60) as two 3
    // × 3 blocks.
    gp0({0xE1000108, 0x65000000, xy(10, 20), 0, xy(2, 1)});
    int32_t w, h;
    const uint16_t* s = hires(&w, &h);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 6; x++)
            EXPECT_EQ(s[(60 + y) * w + 30 + x], texels[x / 3]) << "hi-res (" << x << ", " << y << ")";
    EXPECT_EQ(s[63 * w + 30], 0) << "one texel row is three surface rows";
}

TEST_F(SoftwareGpu, CheckMaskProtectsTheHiresSurfaceToo) {
    sw_renderer_set_scale(2);
    sw_vram_write(4, 4, 0x8003);
    // GP0(E6) value 2 turns on the mask check. The 1 × 1 rectangle must skip the pixel whose bit
    // 15 is set, and sw_vram_write has filled its 2 × 2 hi-res block as well.
    gp0({0xE6000002, 0x680000F8, xy(4, 4)});
    int32_t w, h;
    const uint16_t* s = hires(&w, &h);
    EXPECT_EQ(at(4, 4), 0x8003);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(s[(8 + i / 2) * w + 8 + i % 2], 0x8003);
}

TEST_F(SoftwareGpu, WholeVramTransferRebuildsTheHiresSurface) {
    sw_renderer_set_scale(2);
    gp0({0x600000F8, xy(0, 0), xy(64, 64)}); // drawn at the higher resolution
    std::vector<uint16_t> image(1024 * 512);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = uint16_t(i * 2654435761u >> 16);
    gr_vram_transfer_in(0, 0, 1024, 512, image.data());
    int32_t w, h;
    const uint16_t* s = hires(&w, &h);
    size_t mismatches = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            mismatches += s[y * w + x] != image[(y / 2) * 1024 + x / 2];
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(SoftwareGpu, TransferInWrapsAndReadWraps) {
    uint16_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    sw_vram_transfer_in(1020, 3, 8, 1, px);
    // Eight pixels from x 1020: values 1..4 land on 1020..1023, and 5..8 wrap to columns 0..3.
    EXPECT_EQ(at(1023, 3), 4);
    EXPECT_EQ(at(0, 3), 5);
    EXPECT_EQ(at(3, 3), 8);
    put(5, 7, 0x1357);
    // 1029 & 1023 is 5 and 519 & 511 is 7.
    EXPECT_EQ(sw_vram_read(1029, 519), 0x1357);
}

TEST_F(SoftwareGpu, DisplayReadOut) {
    const struct {
        uint16_t pixel;
        uint32_t argb;
    } conversions[] = {{0x7FFF, 0xFFFFFFFF}, {0x801F, 0xFFFF0000}, {0x03E0, 0xFF00FF00}, {0x0001, 0xFF080000}};
    // Channels widen as (c << 3) | (c >> 2), so 31 gives 255 and 1 gives 8. Bit 15 is ignored, and
    // alpha is 0xFF in every case.
    for (int i = 0; i < 4; i++)
        put(i, 0, conversions[i].pixel);
    uint32_t out[4];
    // The stride is in bytes and the return is the pixel count; a zero width returns 0.
    EXPECT_EQ(sw_render_display(out, sizeof out, 0, 0, 4, 1), 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(out[i], conversions[i].argb) << std::hex << conversions[i].pixel;
    EXPECT_EQ(sw_render_display(out, sizeof out, 0, 0, 0, 1), 0);

    std::vector<uint32_t> picture(960 * 720, 0);
    // At scale 1 the hi-res read-out still yields the 320 × 240 picture.
    EXPECT_EQ(sw_render_display_hires(picture.data(), 320 * 4, 0, 0, 320, 240), 320 * 240) << "scale 1";
    sw_renderer_set_scale(3);
    sw_vram_write(319, 239, 0x001F);
    EXPECT_EQ(sw_render_display_hires(picture.data(), 960 * 4, 0, 0, 320, 240), 960 * 720);
    // Pixel (319, 239) becomes the 3 × 3 block ending at (959, 719). (956, 716) belongs to (318,
    // 238) and stays black.
    EXPECT_EQ(picture[719 * 960 + 959], 0xFFFF0000u);
    EXPECT_EQ(picture[716 * 960 + 956], 0xFF000000u);
}

} // namespace
