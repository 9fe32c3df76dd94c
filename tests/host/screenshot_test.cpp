// Screenshots: the request hand-over and the capture of a rendered frame,
// decoded again with stb_image.
#include "host/host_services.h"
#include "host/present_window.h"
#include "host/screenshot.h"
#include "host/startup.h"
#include "platform/sdl3.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <filesystem>
#include <stdlib.h>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "tarnis-shot-XXXXXX").string();
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

TEST(Screenshot, ALaterRequestReplacesTheFirstAndIsTakenOnce) {
    g_headless = false;
    char path[512];
    EXPECT_FALSE(present_shot_request(""));
    EXPECT_FALSE(present_shot_take(path, sizeof path));
    ASSERT_TRUE(present_shot_request("/tmp/a.png"));
    ASSERT_TRUE(present_shot_request("/tmp/b.png"));
    ASSERT_TRUE(present_shot_take(path, sizeof path));
    EXPECT_STREQ(path, "/tmp/b.png");
    EXPECT_FALSE(present_shot_take(path, sizeof path));

    const uint32_t seq = present_shot_seq();
    present_shot_done(true);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_TRUE(present_shot_ok());

    g_vk_active = true;
    EXPECT_FALSE(present_shot_request("/tmp/c.png")) << "Vulkan takes its own shots";
    g_vk_active = false;
    g_headless = true;
    EXPECT_FALSE(present_shot_request("/tmp/c.png")) << "no picture without a window";
    g_headless = false;
}

TEST(Screenshot, CapturesTheRenderedFrameAndLeavesNoFileOnFailure) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 64, 48, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    SDL_RenderSetLogicalSize(renderer, 32, 24); // the capture ignores the logical view
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_SetRenderDrawColor(renderer, 248, 0, 0, 255);
    const SDL_Rect red{0, 0, 16, 12};
    SDL_RenderFillRect(renderer, &red);
    SDL_SetRenderDrawColor(renderer, 0, 0, 248, 255);
    const SDL_Rect blue{16, 12, 16, 12};
    SDL_RenderFillRect(renderer, &blue);

    const std::string dir = temp_dir();
    const std::string path = dir + "/shot.png";
    ASSERT_TRUE(present_shot_capture(renderer, path.c_str()));
    int w = 0, h = 0, n = 0;
    stbi_uc* rgb = stbi_load(path.c_str(), &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    auto at = [&](int x, int y) {
        const stbi_uc* p = rgb + (y * w + x) * 3;
        return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    };
    EXPECT_EQ(at(8, 8), 0xF80000u);
    EXPECT_EQ(at(48, 36), 0x0000F8u);
    EXPECT_EQ(at(48, 8), 0u);
    stbi_image_free(rgb);

    const std::string missing = dir + "/none/shot.png";
    EXPECT_FALSE(present_shot_capture(renderer, missing.c_str()));
    EXPECT_FALSE(fs::exists(missing));

    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
    fs::remove_all(dir);
}

} // namespace
