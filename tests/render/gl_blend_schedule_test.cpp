// Temporal blending paced by the host's own present schedule: 30 guest
// frames a second shown at 60 presents a second.
#include "gl_fixture.h"

#include <chrono>

using namespace gl_test;

namespace {

TEST(GlBlendSchedule, A30HzFrameMakesTwoBlendedSwapsOverItsInterval) {
    SDL_Window* window = open_window();
    ASSERT_NE(window, nullptr);
    gl_renderer_set_swap_interval(0);
    gr_set_backend(1);
    gr_set_scale(1);
    ASSERT_TRUE(gl_renderer_init_context(window));
    gpu_init();
    reset_drawing();
    gl_renderer_set_interpolation(1, 0, 60, 60, 30);
    gp0({0x020000FF, xy(0, 0), xy(320, 240)});
    uint64_t after = 0;
    const auto t0 = std::chrono::steady_clock::now();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1); // a fresh interval starts now
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &after);
    EXPECT_EQ(after, 2u);
    EXPECT_GE(ms, 33.0);
    // Suspension resets the history: the next frame is a single capture.
    gl_renderer_set_interpolation_suspended(1);
    gl_renderer_set_interpolation_suspended(0);
    int history = -1;
    gl_renderer_interpolation_diag(nullptr, nullptr, &history, nullptr, nullptr, nullptr);
    EXPECT_EQ(history, 0);
    gp0({0x0200FF00, xy(0, 0), xy(320, 240)});
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_interpolation_diag(nullptr, nullptr, &history, nullptr, nullptr, nullptr);
    EXPECT_EQ(history, 1);

    gl_renderer_set_interpolation(0, 0, 60, 0, 60);
    gl_renderer_shutdown();
    gr_set_backend(0);
    SDL_DestroyWindow(window);
}

} // namespace
