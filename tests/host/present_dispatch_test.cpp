// The present step on a real window of the test display, with GP1 words fed
// to the GPU: the blank of a disabled display, and a wide frame that cannot
// fit the staging buffer falling back to its 4:3 picture. The native-wide
// state is a double, so the wide path runs without a widescreen game.
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "host/config_layers.h"
#include "host/frame.h"
#include "host/host_services.h"
#include "host/host_shell.h"
#include "host/osd.h"
#include "host/present_ring.h"
#include "host/present_window.h"
#include "platform/sdl3.h"
#include "render/gl/gl_renderer.h"
#include "tests/host/x11_window.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {
int s_presents = 0;
int32_t s_native_wide = 0, s_wide_supported = 0, s_extra = 0;
int s_wide_renders = 0;
uint32_t s_now = 0;
uint32_t fake_now() {
    return s_now;
}
} // namespace

// Counts every present of the SDL path, then presents for real.
extern "C" void SDL_RenderPresent(SDL_Renderer* renderer) {
    s_presents++;
    static auto real = reinterpret_cast<void (*)(SDL_Renderer*)>(dlsym(RTLD_NEXT, "SDL_RenderPresent"));
    real(renderer);
}

extern "C" {
int32_t ws_native_wide_active(void) {
    return s_native_wide;
}
int32_t ws_nw_extra(void) {
    return s_extra;
}
}
bool gr_wide_supported(void) {
    return s_wide_supported != 0;
}
int32_t gr_render_wide_display(uint32_t*, int32_t, int32_t, int32_t, int32_t) {
    s_wide_renders++;
    return 1;
}

namespace {

struct PresentDispatchTest : ::testing::Test {
    void SetUp() override {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
        g_video_renderer = 0;
        g_video_scale = 1;
        g_video_win_w = 640;
        g_video_win_w_explicit = true;
        gr_set_backend(0);
        gpu_init();
        ASSERT_TRUE(host_window_bring_up("present dispatch", nullptr));
        present_ring_reset_for_test();
        s_presents = 0;
    }
    void TearDown() override {
        host_window_tear_down();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        s_native_wide = s_wide_supported = s_extra = 0;
    }
    static std::vector<PresentRingEntry> ring() {
        std::vector<PresentRingEntry> out;
        for (uint64_t i = 0; i < present_ring_total(); i++) {
            PresentRingEntry e;
            if (present_ring_get(i, &e))
                out.push_back(e);
        }
        return out;
    }
};

TEST_F(PresentDispatchTest, ADisabledDisplayIsBlankedOnceAndRecordedEveryFrame) {
    gpu_write_gp1(0x03000001u); // display off
    for (int i = 0; i < 5; i++)
        present_frame();
    EXPECT_EQ(s_presents, 1) << "one black frame, then nothing until the display returns";
    const std::vector<PresentRingEntry> entries = ring();
    ASSERT_EQ(entries.size(), 5u);
    for (const PresentRingEntry& e : entries) {
        EXPECT_EQ(e.kind, 0);
        EXPECT_EQ(e.presented_width, 0);
    }
    gpu_write_gp1(0x03000000u);
    present_frame();
    EXPECT_EQ(s_presents, 2) << "the enabled display presents";
}

// A message drawn on the blank of a disabled display goes when its time is
// over, though that display is otherwise presented only once.
TEST_F(PresentDispatchTest, AMessageOnADisabledDisplayGoesWhenItsTimeIsOver) {
    s_now = 1000;
    host_osd_set_clock_for_test(fake_now);
    gpu_write_gp1(0x03000001u); // display off
    host_osd_push("display off", 100);
    auto frames = [](int n) {
        for (int i = 0; i < n; i++) {
            host_osd_step();
            present_frame();
        }
    };
    frames(3);
    const int shown = s_presents;
    s_now = 1100;
    frames(3);
    const int after = s_presents;
    host_osd_reset_for_test();
    host_osd_set_clock_for_test(nullptr);
    EXPECT_EQ(shown, 1) << "the blank with the message";
    EXPECT_EQ(after, 2) << "one more blank, without it";
}

TEST_F(PresentDispatchTest, AWideFrameTooWideForTheStagingFallsBackToFourThree) {
    gpu_write_gp1(0x08000003u); // 640 wide, NTSC, 15-bit
    gpu_write_gp1(0x03000000u);
    g_ws_engaged = false;
    s_native_wide = s_wide_supported = 1;
    s_extra = 214; // 854 presented columns at scale 1
    present_frame();
    std::vector<PresentRingEntry> entries = ring();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, 3);
    EXPECT_EQ(entries[0].wide_fallback, 1);
    EXPECT_EQ(entries[0].presented_width, entries[0].display_width);
    EXPECT_EQ(s_wide_renders, 0) << "the wide render must not write past the buffer";
    EXPECT_EQ(s_presents, 1) << "the 4:3 picture is shown";

    s_extra = 0;                // a wide picture that fits is rendered wide
    gpu_write_gp1(0x08000001u); // 320 wide
    present_frame();
    entries = ring();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].kind, 2);
    EXPECT_EQ(s_wide_renders, 1);
}

// A window manager's resizes reach the server before SDL handles the events
// that tell them, and the SDL renderer lays a frame out for the size SDL
// has. Until its first present its window buffer has the size it was made
// at, so a first frame for another size is preceded by a black present;
// from then on each frame is one present, laid out for the window's size
// at the server, which SDL is told of first.
TEST_F(PresentDispatchTest, ASoftwareFrameIsLaidOutForTheWindowsSizeAtTheServer) {
    gpu_write_gp1(0x08000001u); // 320 wide
    gpu_write_gp1(0x03000000u); // display on
    void* display = nullptr;
    unsigned long xwindow = 0;
    ASSERT_TRUE(sdl3_x11_window(sdl_window, &display, &xwindow));
    auto sdl_size = [] {
        int w = 0, h = 0;
        SDL_GetWindowSize(sdl_window, &w, &h);
        return std::vector<int>{w, h};
    };
    ASSERT_TRUE(x11_window::resize(xwindow, 900, 500));
    present_frame();
    EXPECT_EQ(s_presents, 2) << "black first: the buffer had the size the renderer was made at";
    EXPECT_EQ(sdl_size(), (std::vector<int>{900, 500}));
    ASSERT_TRUE(x11_window::resize(xwindow, 1000, 600));
    present_frame();
    EXPECT_EQ(s_presents, 3);
    EXPECT_EQ(sdl_size(), (std::vector<int>{1000, 600}));
}

// On the test display (Mesa's llvmpipe) OpenGL comes up: the backend is the
// OpenGL renderer and the window presents through it, not the SDL texture.
TEST(PresentBringUp, OpenGLComesUpOnTheTestDisplay) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    g_video_renderer = 1;
    g_video_scale = 2;
    g_video_win_w = 640;
    g_video_win_w_explicit = true;
    host_select_backend(1);
    gr_set_scale(2);
    ASSERT_TRUE(host_window_bring_up("bring-up", nullptr));
    EXPECT_TRUE(g_gl_active);
    EXPECT_FALSE(g_vk_active);
    EXPECT_EQ(gr_backend(), 1);
    host_window_tear_down();
    g_video_renderer = 0;
    g_video_scale = 1;
    gr_set_backend(0);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Under OpenGL the blank of a disabled display is drawn again for a window
// resized, once, into a buffer of the new size. Then nothing until the next
// change.
TEST(PresentBringUp, OnOpenGLTheBlankIsDrawnAgainForAResizedWindow) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    g_video_renderer = 1;
    g_video_scale = 1;
    g_video_win_w = 640;
    g_video_win_w_explicit = true;
    host_select_backend(1);
    gpu_init();
    ASSERT_TRUE(host_window_bring_up("blank", nullptr));
    ASSERT_TRUE(g_gl_active);
    auto swaps_over = [](int frames) {
        gl_renderer_present_probe_reset();
        for (int i = 0; i < frames; i++)
            present_frame();
        uint64_t swaps = 0;
        gl_renderer_present_probe_take(nullptr, &swaps, nullptr, nullptr);
        return swaps;
    };
    gpu_write_gp1(0x03000001u); // display off
    EXPECT_EQ(swaps_over(4), 1u) << "the window kept the size its context was made at";
    SDL_SetWindowSize(sdl_window, 800, 600);
    EXPECT_EQ(swaps_over(4), 1u);
    host_window_tear_down();
    g_video_renderer = 0;
    gr_set_backend(0);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
