// Runs with VK_ICD_FILENAMES naming a missing file: no driver at all.
#include "platform/sdl3.h"
#include "render/vk/vk_renderer.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <string>

// Holds the environment that names a missing ICD file for this whole binary, so the Vulkan loader
// finds no driver.
[[maybe_unused]] ::testing::Environment* const g_environment =
    test_support::binary_environment({{"VK_ICD_FILENAMES", "/nonexistent.json"}});

TEST(VkNoDriver, StartFailsWithOneLine) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO));
    SDL_Window* window = SDL_CreateWindow("tarnis vulkan test", 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr);
    // Stdout is captured because start-up must fail with exactly the single line below and nothing
    // more.
    testing::internal::CaptureStdout();
    int ok = vk_renderer_init_context(window);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(out, "tarnis: vulkan: SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)\n");
    // Shutdown after a failed start must be tolerated.
    vk_renderer_shutdown();
    SDL_DestroyWindow(window);
}
