// The game window on a real X display, brought up as the run does (software
// presentation) and changed through the runtime menu's callbacks: the two
// fullscreen kinds, the way back to the windowed size and position, and
// window scales fitted to the display's usable bounds.
#include "config/user_settings.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "host/config_layers.h"
#include "host/frame.h"
#include "host/host_shell.h"
#include "host/host_state.h"
#include "host/menus.h"
#include "host/pacing.h"
#include "host/present_window.h"
#include "host/window_mode.h"
#include "input/host_input.h"
#include "platform/sdl3.h"
#include "tests/host/key_press.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace {

SDL_Rect s_usable{0, 0, 0, 0};
bool usable_bounds(SDL_DisplayID, SDL_Rect* out) {
    *out = s_usable;
    return s_usable.w > 0;
}

const SelkaRuntimeUiItem* item(const char* key) {
    static SelkaRuntimeUiItem one;
    one = SelkaRuntimeUiItem{};
    one.key = key;
    return &one;
}

struct WindowMode : ::testing::Test {
    // One video start for the whole binary: a video quit unloads the GL
    // driver SDL's renderer loaded, and the leak checker then reports what
    // the driver kept as lost.
    static void SetUpTestSuite() { SDL_InitSubSystem(SDL_INIT_VIDEO); }
    void SetUp() override {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
        host_window_mode_reset_for_test();
        g_video_renderer = 0;
        host_select_backend(0);
        g_video_scale = 1;
        gr_set_scale(1);
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
        g_video_win_w_explicit = true;
        g_fullscreen = 0;
    }
    void TearDown() override {
        host_window_tear_down();
        host_window_mode_reset_for_test();
        sdl3_test_usable_bounds = nullptr;
        g_fullscreen = 0;
        g_video_win_w = 1280;
        g_video_win_w_explicit = false;
        g_video_renderer = 1;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    static void bring_up(int width) {
        g_video_win_w = width;
        ASSERT_TRUE(host_window_bring_up("window mode", nullptr)) << SDL_GetError();
    }
    static SDL_Rect rect() {
        SDL_Rect r{};
        SDL_GetWindowPosition(sdl_window, &r.x, &r.y);
        SDL_GetWindowSize(sdl_window, &r.w, &r.h);
        return r;
    }
    static Uint32 fullscreen_flags() { return SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN_DESKTOP; }
    static void set(const char* key, int value) {
        ASSERT_EQ(runtime_ui_set_value(nullptr, item(key), value), 1) << key << " " << value;
    }
};

TEST_F(WindowMode, BorderlessAndExclusiveAreDifferentAndWindowedComesBack) {
    bring_up(800);
    SDL_SetWindowPosition(sdl_window, 100, 80);
    const SDL_Rect before = rect();
    ASSERT_EQ(before.w, 800);
    ASSERT_EQ(before.h, 600);

    set("display.fullscreen", 2);
    EXPECT_EQ(fullscreen_flags(), Uint32(SDL_WINDOW_FULLSCREEN)) << "exclusive, not the desktop's fullscreen";
    SDL_DisplayMode mode{};
    ASSERT_EQ(SDL_GetWindowDisplayMode(sdl_window, &mode), 0) << SDL_GetError();
    EXPECT_GE(mode.w, 800);
    EXPECT_GE(mode.h, 600);
    SDL_DisplayMode wanted{}, closest{};
    wanted.w = 800;
    wanted.h = 600;
    ASSERT_NE(SDL_GetClosestDisplayMode(SDL_GetWindowDisplayIndex(sdl_window), &wanted, &closest), nullptr);
    EXPECT_EQ(mode.w, closest.w) << "the display mode closest to the window";
    EXPECT_EQ(mode.h, closest.h);

    set("display.fullscreen", 1);
    EXPECT_EQ(fullscreen_flags(), Uint32(SDL_WINDOW_FULLSCREEN_DESKTOP)) << "borderless";

    set("display.fullscreen", 0);
    EXPECT_EQ(fullscreen_flags(), 0u);
    const SDL_Rect after = rect();
    EXPECT_EQ(after.w, before.w);
    EXPECT_EQ(after.h, before.h);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
}

// The fullscreen key leaves for the windowed size and comes back to the kind
// the settings name, not to the desktop's fullscreen.
TEST_F(WindowMode, TheFullscreenKeyKeepsTheChosenKind) {
    host_keymap_load(nullptr);
    frame_reset_for_test();
    gpu_init();
    const bool headless = g_headless;
    g_headless = false;
    const double period = g_frame_period_ms;
    g_frame_period_ms = 0; // nothing paces in the test
    g_fullscreen = 2;
    bring_up(800);
    auto press_fullscreen_key = [] {
        host_test::push_key_down(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, false);
        sdl_vblank_present_body();
    };
    press_fullscreen_key();
    EXPECT_EQ(fullscreen_flags(), 0u);
    EXPECT_EQ(rect().w, 800);
    EXPECT_EQ(rect().h, 600);
    press_fullscreen_key();
    EXPECT_EQ(fullscreen_flags(), Uint32(SDL_WINDOW_FULLSCREEN));
    g_frame_period_ms = period;
    g_headless = headless;
}

// A run started in exclusive fullscreen leaves it for the size it was made at.
TEST_F(WindowMode, AnExclusiveStartReturnsToItsWindowedSize) {
    s_usable = SDL_Rect{0, 0, 1600, 1000};
    sdl3_test_usable_bounds = usable_bounds;
    g_fullscreen = 2;
    bring_up(800);
    EXPECT_EQ(fullscreen_flags(), Uint32(SDL_WINDOW_FULLSCREEN));
    set("display.window_scale", 2); // kept for the windowed window
    set("display.fullscreen", 0);
    EXPECT_EQ(fullscreen_flags(), 0u);
    const SDL_Rect after = rect();
    EXPECT_EQ(after.w, 1280);
    EXPECT_EQ(after.h, 960);
}

// On a 1600 × 1000 usable area a 960 × 720 window asked for scale 3 or 4
// gets the largest 4:3 size that fits, moved fully on screen; the setting
// keeps the width asked (640 × the scale), so the menu reads the scale
// chosen and the settings file holds it, as a start with a width too large
// for the screen keeps its width. Scale 2 gives the starting size back.
TEST_F(WindowMode, ScalesFitTheUsableBoundsAndTheSettingKeepsTheScaleAsked) {
    s_usable = SDL_Rect{0, 0, 1600, 1000};
    sdl3_test_usable_bounds = usable_bounds;
    const test_support::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string settings_path = g_runtime_settings_path;
    g_runtime_settings_path = dir.path + "/settings.toml";
    bring_up(960);
    ASSERT_EQ(rect().w, 960);
    SDL_SetWindowPosition(sdl_window, 600, 250);
    const struct {
        int scale, width, height, setting;
    } steps[] = {
        {3, 1333, 999, 1920},
        {4, 1333, 999, 2560},
        {1, 640, 480, 640},
        {2, 960, 720, 960},
    };
    for (const auto& step : steps) {
        set("display.window_scale", step.scale);
        const SDL_Rect r = rect();
        EXPECT_EQ(r.w, step.width) << "scale " << step.scale;
        EXPECT_EQ(r.h, step.height) << "scale " << step.scale;
        EXPECT_GE(r.x, 0) << "scale " << step.scale;
        EXPECT_GE(r.y, 0) << "scale " << step.scale;
        EXPECT_LE(r.x + r.w, 1600) << "scale " << step.scale;
        EXPECT_LE(r.y + r.h, 1000) << "scale " << step.scale;
        EXPECT_EQ(g_video_win_w, step.setting) << "scale " << step.scale;
        int reads = 0;
        ASSERT_EQ(runtime_ui_get_value(nullptr, item("display.window_scale"), &reads), 1);
        EXPECT_EQ(reads, step.scale);
        runtime_ui_save(nullptr);
        const TarnisV4::UserSettings saved = TarnisV4::load_user_settings(g_runtime_settings_path);
        EXPECT_TRUE(saved.has_window_width) << "scale " << step.scale;
        EXPECT_EQ(saved.window_width, step.setting) << "scale " << step.scale;
    }
    g_runtime_settings_path = settings_path;
}

// A window that would start past the usable area starts inside it.
TEST_F(WindowMode, AStartLargerThanTheDisplayFitsIt) {
    s_usable = SDL_Rect{0, 0, 1000, 700};
    sdl3_test_usable_bounds = usable_bounds;
    bring_up(2560);
    const SDL_Rect r = rect();
    EXPECT_EQ(r.w, 933);
    EXPECT_EQ(r.h, 699);
    EXPECT_GE(r.x, 0);
    EXPECT_GE(r.y, 0);
    EXPECT_LE(r.x + r.w, 1000);
    EXPECT_LE(r.y + r.h, 700);
}

} // namespace
