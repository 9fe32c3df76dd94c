// The window bring-up when neither hardware renderer can start.
#include "gpu/renderer.h"
#include "host/config_layers.h"
#include "host/host_shell.h"
#include "host/present_window.h"
#include "platform/sdl3.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <stdlib.h>

// Mesa is asked for OpenGL 2.1 (below the renderer's 3.3 core context) and
// the Vulkan loader pointed at no driver, from before the first case.
[[maybe_unused]] ::testing::Environment* const g_environment = test_support::binary_environment(
    {{"MESA_GL_VERSION_OVERRIDE", "2.1"}, {"VK_ICD_FILENAMES", "/nonexistent"}, {"VK_DRIVER_FILES", "/nonexistent"}});

// A hardware renderer that cannot start never ends the run: the backend is
// software and the SDL presentation objects exist.
TEST(PresentBringUp, UnavailableHardwareRenderersFallBackToTheSoftwareWindow) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    for (int renderer : {1, 2}) {
        g_video_renderer = renderer;
        g_video_scale = 2;
        g_video_win_w = 640;
        g_video_win_w_explicit = true;
        g_gl_fbo_present = false;
        host_select_backend(renderer);
        gr_set_scale(2);
        ASSERT_TRUE(host_window_bring_up("bring-up", nullptr)) << "renderer " << renderer;
        EXPECT_FALSE(g_gl_active);
        EXPECT_FALSE(g_vk_active);
        EXPECT_EQ(gr_backend(), 0) << "renderer " << renderer;
        EXPECT_NE(sdl_renderer, nullptr);
        EXPECT_NE(sdl_texture, nullptr);
        EXPECT_NE(sdl_pixel_buf, nullptr);
        EXPECT_EQ(g_logical_w, 1280) << "4:3 at scale 2";
        if (renderer == 1)
            EXPECT_TRUE(g_gl_fbo_present) << "a failed OpenGL start leaves only the CPU present";
        host_window_tear_down();
    }
    g_video_renderer = 0;
    g_video_scale = 1;
    gr_set_backend(0);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
