// The host's overlay images on the Vulkan present paths, and the read-back
// during a netplay session, with those services substituted.
#include "platform/sdl3.h"
#include "render/vk/vk_internal.h"

#include <gtest/gtest.h>

#include <vector>

// Returns the window's pixels as 0xRRGGBB with alpha dropped, so the red message reads back as
// 0xFF0000.
std::vector<uint32_t> read_window(SDL_Window* window, int* w, int* h);

namespace {
// Solid 100x24 red message and 32x240 green volume images, both opaque.
std::vector<uint32_t> g_message(100 * 24, 0xFFFF0000u);
std::vector<uint32_t> g_volume(32 * 240, 0xFF00FF00u);
std::vector<uint32_t> g_rewind;
int g_netplay;
} // namespace

extern "C" {
// These C functions replace the host services the renderer queries for overlay images, the rewind
// slide and the netplay state. Each image function hands out a fixed image and returns 1.
int host_osd_image(const uint32_t** pixels, int* width, int* height) {
    *pixels = g_message.data();
    *width = 100;
    *height = 24;
    return 1;
}
int host_osd_volume_image(const uint32_t** pixels, int* width, int* height) {
    *pixels = g_volume.data();
    *width = 32;
    *height = 240;
    return 1;
}
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
    *pixels = g_rewind.data();
    *width = 640;
    *height = 176;
    return 1;
}
float psx_rewind_slide(void) {
    // A slide of 0.5 shows half the rewind strip, 88 of its 176 rows.
    return 0.5f;
}
int psx_netplay_active(void) {
    return g_netplay;
}
}

using namespace vk_render;

TEST(VkOverlays, ReplaceThePixelsAtTheirPlaces) {
    // Rewind strip rows coloured by row: the top 88 rows must show.
    g_rewind.resize(640 * 176);
    for (int y = 0; y < 176; y++)
        for (int x = 0; x < 640; x++)
            g_rewind[size_t(y) * 640 + x] = 0xFF000000u | uint32_t(y);
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO));
    SDL_Window* window = SDL_CreateWindow("tarnis vulkan overlays", 800, 600, SDL_WINDOW_VULKAN);
    ASSERT_NE(window, nullptr);
    std::vector<uint16_t> vram(1024 * 512, 0x7FFF);
    vkb_init(vram.data());
    ASSERT_EQ(vk_renderer_init_context(window), 1);
    for (int i = 0; i < 2; i++)
        vk_renderer_present_blank();
    p_vkDeviceWaitIdle(vk_render::device());
    int w = 0, h = 0;
    std::vector<uint32_t> px = read_window(window, &w, &h);
    ASSERT_EQ(px.size(), size_t(800 * 600));
    auto at = [&](int x, int y) { return px[size_t(y) * 800 + x]; };
    // The message covers (8,8) to (107,31), so column 108 is black. The volume bar runs from
    // (760,180) to (791,419). Strip row y has blue value y, so (80,599) reads 87, the last of the
    // 88 rows shown, and column 79 lies outside the strip.
    EXPECT_EQ(at(8, 8), 0xFF0000u);
    EXPECT_EQ(at(107, 31), 0xFF0000u);
    EXPECT_EQ(at(108, 8), 0u);
    EXPECT_EQ(at(760, 180), 0x00FF00u);
    EXPECT_EQ(at(791, 419), 0x00FF00u);
    EXPECT_EQ(at(80, 512), 0u);   // strip row 0
    EXPECT_EQ(at(80, 599), 87u);  // strip row 87
    EXPECT_EQ(at(79, 599), 0u);

    // Netplay: no read-back, and the dirty state clears.
    ASSERT_TRUE(gpu_dirty());
    // The CPU VRAM is zeroed, so any read-back would show up as 0x7FFF in vram[0].
    std::fill(vram.begin(), vram.end(), 0);
    // While netplay is active, sync_cpu must not read back, yet the dirty state still clears.
    g_netplay = 1;
    vk_renderer_sync_cpu();
    g_netplay = 0;
    EXPECT_FALSE(gpu_dirty());
    EXPECT_EQ(vram[0], 0u);
    vk_renderer_shutdown();
    SDL_DestroyWindow(window);
}
