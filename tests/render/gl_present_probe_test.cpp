// PSX_GL_PRESENT_PROBE=1 (read once, so its own binary): a VRAM present
// records the window's centre colour and the hi-res probe.
#include "gl_fixture.h"
#include "tests/support/scoped_env.h"

using namespace gl_test;

namespace {

// Registered as a global gtest environment during static initialisation, so the probe variable is
// set before the renderer first looks at it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    test_support::binary_environment({{"PSX_GL_PRESENT_PROBE", "1"}});

// Scale 2 in a 640x480 window gives the hi-res probe a surface to read. The VRAM present is
// recorded as path 0, and its 4:3 box fills the whole 4:3 window. The blank present that follows
// is recorded as path 3, with a black centre and no hi-res probe.
TEST(GlPresentProbe, VramPresentRecordsBothProbes) {
    SDL_Window* window = open_window();
    ASSERT_NE(window, nullptr);
    SDL_SetWindowSize(window, 640, 480);
    gl_renderer_set_swap_interval(0);
    gr_set_backend(1);
    gr_set_scale(2);
    ASSERT_TRUE(gl_renderer_init_context(window));
    gpu_init();
    reset_drawing();
    // Fill command 0x02. Its low 24 bits are B, G, R, so 0x0000FF is red, and it covers the
    // 320x240 display at the origin.
    gp0({0x020000FF, xy(0, 0), xy(320, 240)}); // red fill
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    GlPresentRecord r;
    ASSERT_TRUE(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r));
    EXPECT_EQ(r.path, 0);
    EXPECT_EQ(std::vector<int>(r.source, r.source + 4), (std::vector<int>{0, 0, 320, 240}));
    EXPECT_EQ(std::vector<int>(r.viewport, r.viewport + 4), (std::vector<int>{0, 0, 640, 480}));
    // A fill holds full red as 31 x 8.
    EXPECT_EQ(std::vector<int>(r.probe, r.probe + 3), (std::vector<int>{248, 0, 0}));
    EXPECT_EQ(r.hires_probed, 1);
    EXPECT_EQ(std::vector<int>(r.hires, r.hires + 3), (std::vector<int>{248, 0, 0}));
    EXPECT_EQ(r.error, 0);

    gl_renderer_present_blank();
    ASSERT_TRUE(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r));
    EXPECT_EQ(r.path, 3);
    EXPECT_EQ(r.hires_probed, 0);
    EXPECT_EQ(std::vector<int>(r.probe, r.probe + 3), (std::vector<int>{0, 0, 0}));
    gl_renderer_shutdown();
    gr_set_backend(0);
    SDL_DestroyWindow(window);
}

} // namespace
