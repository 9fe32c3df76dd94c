// Screenshots: the hand-over of a file begun in the debug folder and the
// capture of a rendered frame, decoded again with stb_image.
#include "debug/debug_commands.h"
#include "debug/debug_paths.h"
#include "host/host_services.h"
#include "host/present_window.h"
#include "host/screenshot.h"
#include "host/startup.h"
#include "platform/sdl3.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "tarnis-shot-XXXXXX").string();
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// A file begun in the debug folder for the next present.
DebugOutput begin(const char* name) {
    DebugOutput out;
    char error[64] = {};
    EXPECT_EQ(debug_output_open(name, &out, error, sizeof error), 1) << error;
    return out;
}

size_t entries(const std::string& dir) {
    return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Each shot request hands its file to a single slot that the next present takes once;
// present_shot_done then closes it under its final name or removes it, and the checks count
// directory entries to show that no temporary survives any path.
TEST(Screenshot, ALaterRequestReplacesTheFirstAndIsTakenOnce) {
    // Requests are refused while headless (checked near the end), so a window is assumed until
    // that case.
    g_headless = false;
    const std::string dir = temp_dir();
    // Pointing the debug folder at the fresh directory makes every begin() file, and any
    // temporary, land where entries() can count it.
    debug_server_set_debug_dir(dir.c_str());
    // With nothing staged, a null request is refused and take yields null.
    EXPECT_FALSE(present_shot_request(nullptr));
    EXPECT_EQ(present_shot_take(), nullptr);
    DebugOutput a = begin("a.png"), b = begin("b.png");
    ASSERT_TRUE(present_shot_request(&a));
    // The second request replaces the first; a's file must not survive as a.png, which is checked
    // after done.
    ASSERT_TRUE(present_shot_request(&b));
    EXPECT_EQ(a.file, nullptr) << "the request took the file over";
    FILE* shot = present_shot_take();
    ASSERT_NE(shot, nullptr);
    // A taken shot is handed out once; a second take finds the slot empty.
    EXPECT_EQ(present_shot_take(), nullptr);
    // One byte written through the taken handle makes b.png exactly one byte long, proving it was
    // b's file that was taken.
    fputs("b", shot);

    const uint32_t seq = present_shot_seq();
    // A successful finish bumps the sequence by exactly one and sets the ok flag.
    present_shot_done(true);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_TRUE(present_shot_ok());
    EXPECT_EQ(fs::file_size(dir + "/b.png"), 1u);
    EXPECT_FALSE(fs::exists(dir + "/a.png")) << "the replaced request leaves no file";
    // Only b.png remains, so neither a's replaced file nor b's temporary is left behind.
    EXPECT_EQ(entries(dir), 1u) << "no temporary is left";

    // A shot whose writing failed leaves nothing either.
    DebugOutput c = begin("c.png");
    ASSERT_TRUE(present_shot_request(&c));
    ASSERT_NE(present_shot_take(), nullptr);
    // Reporting failure clears ok, and the count stays at 1 because c's file is removed.
    present_shot_done(false);
    EXPECT_FALSE(present_shot_ok());
    EXPECT_EQ(entries(dir), 1u);

    // A shot staged when no present follows (the run ends) leaves nothing.
    DebugOutput e = begin("e.png"), f = begin("f.png");
    EXPECT_FALSE(present_shot_pending());
    ASSERT_TRUE(present_shot_request(&e));
    // Pending turns on at a request and off at a take, which tells the present loop whether a swap
    // must happen.
    EXPECT_TRUE(present_shot_pending()) << "the next present must swap";
    ASSERT_NE(present_shot_take(), nullptr);
    EXPECT_FALSE(present_shot_pending());
    ASSERT_TRUE(present_shot_request(&f));
    // Discard drops the staged f and the taken-but-unfinished e, clearing pending and leaving the
    // slot empty.
    present_shot_discard();
    EXPECT_FALSE(present_shot_pending());
    EXPECT_EQ(present_shot_take(), nullptr);
    EXPECT_EQ(entries(dir), 1u) << "neither the taken nor the staged shot's temporary is left";

    DebugOutput d = begin("d.png");
    g_vk_active = true;
    // Both refusals leave d owning its file, so the test must finish it itself.
    EXPECT_FALSE(present_shot_request(&d)) << "Vulkan takes its own shots";
    g_vk_active = false;
    g_headless = true;
    EXPECT_FALSE(present_shot_request(&d)) << "no picture without a window";
    g_headless = false;
    // Finishing with 0 leaves no file, as the unchanged count of 1 shows.
    debug_output_finish(&d, 0);
    EXPECT_EQ(entries(dir), 1u);
    // The folder setting is cleared before the directory it names is removed.
    debug_server_set_debug_dir(nullptr);
    fs::remove_all(dir);
}

TEST(Screenshot, CapturesTheRenderedFrameAndLeavesNoFileOnFailure) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 64, 48, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    // The logical size is half the 64x48 surface, so each logical unit covers 2x2 output pixels:
    // red {0,0,16,12} fills output x 0..31, y 0..23 and blue {16,12,16,12} fills x 32..63, y
    // 24..47.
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
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // The capture writes the whole output at 64x48, not the 32x24 logical view, as the decoded
    // size below checks.
    ASSERT_TRUE(present_shot_capture(renderer, file));
    ASSERT_EQ(fclose(file), 0);
    int w = 0, h = 0, n = 0;
    // Asking for 3 channels makes stb_image return packed RGB whatever the PNG holds.
    stbi_uc* rgb = stbi_load(path.c_str(), &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    // Packs the RGB at (x, y) as 0xRRGGBB; 248 becomes 0xF8.
    auto at = [&](int x, int y) {
        const stbi_uc* p = rgb + (y * w + x) * 3;
        return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    };
    EXPECT_EQ(at(8, 8), 0xF80000u);
    EXPECT_EQ(at(48, 36), 0x0000F8u);
    // (48, 8) lies in blue's column range but above its rows, so it stays black.
    EXPECT_EQ(at(48, 8), 0u);
    stbi_image_free(rgb);

    // A file that cannot take the picture (a full disk) is a failure.
    FILE* full = fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(present_shot_capture(renderer, full));
    fclose(full);

    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
    fs::remove_all(dir);
}

} // namespace
