// Vulkan wide surfaces on Mesa's software device through the renderer
// switch: a native-wide scene drawn into VRAM and the surface of framebuffer
// X 0 matches the software rasteriser's wide surface (the 4:3 view at the
// offset, geometry beyond both edges in the margins, the full-width
// rectangle over all columns); the surfaces' lifetime, slots, clears and
// read-back sizes; and the wide present's box in a shown window.
#include "gpu/renderer.h"
#include "gpu/software/sw_renderer.h"
#include "platform/sdl3.h"
#include "render/vk/vk_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vk_render;

// The window's pixels as 0xRRGGBB (vk_x11_read.cpp keeps X11's macros away).
std::vector<uint32_t> read_window(SDL_Window* window, int* w, int* h);

namespace {

constexpr int32_t kWidth = 426, kOffset = 53;
constexpr int32_t kPage4 = 10, kPage8 = 12 | (1 << 7);

std::vector<uint16_t> pattern() {
    std::vector<uint16_t> v(1024 * 512);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) {
            uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
            h ^= h >> 13;
            v[size_t(y) * 1024 + x] = uint16_t(h & 0x7FFF) | ((x / 8 + y / 8) % 3 == 0 ? 0x8000 : 0);
        }
    return v;
}

// The native-wide scene: the 4:3 view is VRAM x 0-319, the surface shows
// x -53 to 372.
void scene() {
    gr_set_draw_area(0, 0, 319, 239);
    gr_wide_configure(kWidth, kOffset);
    gr_wide_set_target(0);
    gr_draw_flat_triangle(-53, 10, 100, 20, -20, 120, 0x001F);
    gr_set_color_modulation(128, 128, 128, 0);
    gr_draw_textured_triangle(250, 30, 0, 0, 320, 40, 60, 0, 260, 150, 0, 60, 0, 481, kPage8);
    gr_draw_textured_rect(290, 160, 64, 32, 0, 0, 0, 480, kPage4);
    gr_draw_line(-40, 200, 360, 200, 0x7FFF);
    // Vertices on both surface edges.
    gr_draw_flat_triangle(-53, 50, -33, 50, -53, 70, 0x7C00);
    gr_draw_flat_triangle(320, 80, 330, 80, 320, 90, 0x03FF);
    // Batched just before the full-width rectangle: it keeps its mirror.
    gr_draw_flat_triangle(-50, 212, -10, 212, -50, 219, 0x7FE0);
    gr_draw_flat_rect(-53, 220, kWidth, 10, 0x03E0);
}

struct Picture {
    int32_t written = 0;
    std::vector<uint32_t> argb;
};

// Differences beyond item rules (5-bit channels within one step, outline
// pixels at most 2 % of those drawn, a texel may meet a neighbour's) as text.
std::string compare(const Picture& sw, const Picture& vk, int w, int h) {
    auto five = [](uint32_t p, int c) { return int((p >> (16 - 8 * c)) & 0xFF) >> 3; };
    auto near = [&](uint32_t a, uint32_t b) {
        for (int c = 0; c < 3; c++)
            if (five(a, c) - five(b, c) > 1 || five(b, c) - five(a, c) > 1)
                return false;
        return true;
    };
    auto drawn = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < w && y < h && (sw.argb[size_t(y) * w + x] & 0xFFFFFF) != 0;
    };
    size_t n_drawn = 0, outline = 0, bad = 0;
    std::string first;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint32_t a = sw.argb[size_t(y) * w + x], b = vk.argb[size_t(y) * w + x];
            n_drawn += drawn(x, y);
            bool ok = near(a, b);
            bool in = false, out = false;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    if (dx == 0 && dy == 0)
                        continue;
                    (drawn(x + dx, y + dy) ? in : out) = true;
                    const int nx = x + dx, ny = y + dy;
                    if (!ok && nx >= 0 && ny >= 0 && nx < w && ny < h && drawn(x, y))
                        ok = near(sw.argb[size_t(ny) * w + nx], b);
                }
            if (ok)
                continue;
            if (in && out) {
                outline++;
                continue;
            }
            if (bad++ == 0)
                first = "(" + std::to_string(x) + "," + std::to_string(y) + ") sw " + std::to_string(a & 0xFFFFFF) +
                        " vk " + std::to_string(b & 0xFFFFFF);
        }
    std::string out;
    if (bad)
        out += std::to_string(bad) + " pixels differ, first " + first + "; ";
    if (outline * 50 > n_drawn)
        out += std::to_string(outline) + " outline misses of " + std::to_string(n_drawn) + " drawn";
    return out;
}

class VkWide : public testing::Test {
  protected:
    SDL_Window* window = nullptr;
    std::vector<uint16_t> vram;

    void start(int scale, Uint32 flags = SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN) {
        ASSERT_TRUE(SDL_WasInit(SDL_INIT_VIDEO) || SDL_Init(SDL_INIT_VIDEO));
        window = SDL_CreateWindow("tarnis vulkan wide", 640, 480, flags);
        ASSERT_NE(window, nullptr);
        vram = pattern();
        testing::internal::CaptureStdout();
        gr_set_backend(2);
        gr_init(vram.data());
        gr_set_scale(scale);
        vk_renderer_set_present_mode(0);
        const int ok = vk_renderer_init_context(window);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, 1) << out;
        ASSERT_EQ(gr_backend(), 2);
    }
    void stop() {
        vk_renderer_shutdown();
        gr_set_backend(0);
        if (window)
            SDL_DestroyWindow(window);
        window = nullptr;
    }
    void TearDown() override { stop(); }

    static Picture wide_display(int scale, int32_t x, int32_t y, int32_t rows) {
        Picture p;
        p.argb.assign(size_t(kWidth * scale) * size_t(240 * scale), 0);
        p.written = gr_render_wide_display(p.argb.data(), kWidth * scale * 4, x, y, rows);
        return p;
    }
};

TEST_F(VkWide, TheSceneMatchesTheSoftwareWideSurface) {
    // The Vulkan surfaces know no backdrop stretch: the software one is off.
    const int32_t stretch = g_ws_bd_stretch_on;
    g_ws_bd_stretch_on = 0;
    for (int s : {1, 2}) {
        std::vector<uint16_t> sw_vram = pattern();
        testing::internal::CaptureStdout();
        gr_set_backend(0);
        testing::internal::GetCapturedStdout();
        gr_init(sw_vram.data());
        gr_set_scale(s);
        scene();
        const Picture sw = wide_display(s, 0, 0, 240);
        gr_wide_configure(0, 0);
        gr_set_scale(1);

        start(s);
        scene();
        const Picture vk = wide_display(s, 0, 0, 240);
        ASSERT_EQ(sw.written, kWidth * s * 240 * s);
        ASSERT_EQ(vk.written, sw.written);
        EXPECT_EQ(compare(sw, vk, kWidth * s, 240 * s), "") << "scale " << s;
        const int w = kWidth * s;
        auto at = [&](const Picture& p, int x, int y) { return p.argb[size_t(y * s) * w + size_t(x * s)] & 0xF8F8F8; };
        for (const Picture* p : {&sw, &vk}) {
            EXPECT_EQ(at(*p, 0, 50), 0x0000F8u) << "x -53 lands in column 0, scale " << s;
            EXPECT_EQ(at(*p, 373, 80), 0xF8F800u) << "x 320 lands in column 373, scale " << s;
            EXPECT_EQ(at(*p, 372, 80), 0u) << "scale " << s;
            EXPECT_EQ(at(*p, 5, 214), 0x00F8F8u) << "the margin triangle keeps its mirror, scale " << s;
            EXPECT_EQ(at(*p, 0, 225), 0x00F800u) << "the full-width rectangle, scale " << s;
            EXPECT_EQ(at(*p, kWidth - 1, 225), 0x00F800u) << "scale " << s;
        }
        // VRAM keeps only the drawing area.
        vk_renderer_sync_cpu();
        EXPECT_EQ(vram[225 * 1024 + 0], 0x03E0);
        EXPECT_EQ(vram[225 * 1024 + 319], 0x03E0);
        EXPECT_EQ(vram[225 * 1024 + 320], pattern()[225 * 1024 + 320]);
        stop();
    }
    g_ws_bd_stretch_on = stretch;
}

TEST_F(VkWide, SurfacesLiveBySlotWidthAndOffset) {
    start(1);
    // Same width, new offset: the surfaces stay; a new width frees them;
    // width 0 frees them and forgets the offset.
    vkb_wide_configure(kWidth, kOffset);
    vkb_wide_set_target(0);
    EXPECT_EQ(wide_current_slot(), 0);
    EXPECT_EQ(wide_slot_key(0), 0);
    vkb_wide_configure(kWidth, 60);
    EXPECT_EQ(wide_slot_key(0), 0);
    EXPECT_EQ(wide_offset(), 60);
    vkb_wide_configure(480, 60);
    EXPECT_EQ(wide_slot_key(0), -1);
    EXPECT_EQ(wide_current_slot(), -1);
    vkb_wide_set_target(0);
    vkb_wide_configure(0, 60);
    EXPECT_EQ(wide_slot_key(0), -1);
    EXPECT_EQ(wide_width(), 0);
    EXPECT_EQ(wide_offset(), 0);

    // Four framebuffers take the four slots; a fifth gets none.
    vkb_wide_configure(kWidth, kOffset);
    const int32_t xs[4] = {0, 320, 640, 960};
    for (int i = 0; i < 4; i++) {
        vkb_wide_set_target(xs[i]);
        EXPECT_EQ(wide_current_slot(), i);
        EXPECT_EQ(wide_slot_key(i), xs[i]);
    }
    perf_reset();
    vkb_wide_set_target(100);
    EXPECT_EQ(wide_current_slot(), -1);
    vkb_wide_clear(100, 0, 240, 0x7FFF);
    vkb_wide_clear_margins(100, 0, 240, 0x7FFF, 3);
    EXPECT_EQ(s_perf_cur.wclr, 0u) << "no surface, no clear";
    std::vector<uint32_t> out(size_t(kWidth) * 240, 0x12345678);
    EXPECT_EQ(vkb_render_wide_display(out.data(), kWidth * 4, 100, 0, 240), 0);
    EXPECT_EQ(out[0], 0x12345678u);
    gr_set_draw_area(0, 0, 1023, 511);
    vkb_draw_flat_triangle(100, 300, 140, 300, 100, 340, 0x1234);
    vk_renderer_sync_cpu();
    EXPECT_EQ(vram[305 * 1024 + 105], 0x1234) << "VRAM is still drawn";

    // Margin clears: sides 3 both margins, 0 neither.
    vkb_wide_clear(0, 0, 240, 0x0000);
    vkb_wide_clear_margins(0, 0, 240, 0x001F, 0);
    ASSERT_EQ(vkb_render_wide_display(out.data(), kWidth * 4, 0, 0, 240), kWidth * 240);
    EXPECT_EQ(out[0] & 0xFFFFFF, 0u);
    vkb_wide_clear_margins(0, 0, 240, 0x001F, 3);
    ASSERT_EQ(vkb_render_wide_display(out.data(), kWidth * 4, 0, 0, 240), kWidth * 240);
    for (int x : {0, kOffset - 1, kWidth - kOffset, kWidth - 1})
        EXPECT_EQ(out[size_t(10) * kWidth + size_t(x)], 0xFFF80000u) << "column " << x;
    for (int x : {kOffset, kWidth - kOffset - 1})
        EXPECT_EQ(out[size_t(10) * kWidth + size_t(x)], 0xFF000000u) << "column " << x;
}

TEST_F(VkWide, ReadBackStopsAtTheSurfaceEnd) {
    start(2);
    vkb_wide_configure(kWidth, kOffset);
    vkb_wide_set_target(0);
    std::vector<uint32_t> out(size_t(2 * kWidth) * 480);
    EXPECT_EQ(vkb_render_wide_display(out.data(), 2 * kWidth * 4, 0, 200, 240), 2 * kWidth * 480);
    EXPECT_EQ(vkb_render_wide_display(out.data(), 2 * kWidth * 4, 0, 400, 240), 2 * kWidth * 224);
}

TEST_F(VkWide, PresentShowsTheSurfaceInItsBox) {
    start(1, SDL_WINDOW_VULKAN);
    SDL_ShowWindow(window);
    SDL_PumpEvents();
    vkb_wide_configure(kWidth, kOffset);
    vkb_wide_set_target(0);
    vkb_wide_clear(0, 0, 512, 0x7C00);
    EXPECT_EQ(vk_renderer_present_wide(64, 0, 240, 0), 0) << "no surface for X 64";
    // The first frames may land before the window is mapped.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 1);
        p_vkDeviceWaitIdle(device());
    }
    int w = 0, h = 0;
    const std::vector<uint32_t> px = read_window(window, &w, &h);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    // 426 x 240 with a 320-column view at 4:3: 640 x 360 at (0, 60).
    EXPECT_EQ(px[59 * 640 + 320], 0u);
    EXPECT_EQ(px[60 * 640 + 0], 0x0000F8u);
    EXPECT_EQ(px[419 * 640 + 639], 0x0000F8u);
    EXPECT_EQ(px[420 * 640 + 320], 0u);
}

} // namespace
