// The windowed frame body's event pump and hotkeys, with SDL's dummy video
// driver and events pushed into SDL's queue: volume keys repeat, the
// fullscreen key does not, and Turbo needs the window's input focus.
#include "gpu/gpu.h"
#include "host/config_layers.h"
#include "host/frame.h"
#include "host/host_services.h"
#include "host/host_shell.h"
#include "host/mod_setters.h"
#include "host/osd.h"
#include "host/pacing.h"
#include "host/present_window.h"
#include "host/runtime_diag.h"
#include "input/host_input.h"
#include "platform/sdl3.h"
#include "snapshot/savestate.h"
#include "tests/host/key_press.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

namespace {

// The Turbo case needs a window without input focus: the dummy driver's
// never has it, while a window on a display gets it once shown.
[[maybe_unused]] ::testing::Environment* const g_environment =
    test_support::binary_environment({{"SDL_VIDEODRIVER", "dummy"}});

// Drives sdl_vblank_present_body, which runs one windowed frame, after pushing key or window
// events into SDL's queue, then checks the OSD image, window flags and title, host globals and
// rendered pixels. SetUp starts SDL video, the keymap, the OSD, frame state and the GPU, clears
// g_headless and zeroes g_frame_period_ms so no frame waits, then creates a 320x240 window.
// TearDown drops the keyboard override, tears down the window, restores the frame period and shuts
// SDL video down. osd_message and rendered let a test compare the shown message pixel for pixel
// with the text it should hold.
struct FrameEventsTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
        host_keymap_load(nullptr);
        host_osd_reset_for_test();
        frame_reset_for_test();
        gpu_init();
        g_headless = false;
        // Kept so TearDown can restore the period the rest of the binary expects.
        saved_period = g_frame_period_ms;
        g_frame_period_ms = 0; // nothing paces in the test
        sdl_window = SDL_CreateWindow("frame events", 320, 240, 0);
        ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        // Drops the Turbo test's key array so later tests read the real keyboard state again.
        sdl3_keyboard_state_override() = nullptr;
        host_window_tear_down();
        g_frame_period_ms = saved_period;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    static void key(SDL_Keycode code, SDL_Scancode scancode, Uint16 mods, bool repeat) {
        host_test::push_key_down(code, scancode, mods, repeat);
    }
    // The OSD message image, empty when none is shown.
    static std::vector<uint32_t> osd_message() {
        const uint32_t* pixels = nullptr;
        int w = 0, h = 0;
        if (!host_osd_image(&pixels, &w, &h))
            return {};
        // Copies the w*h pixels into a vector so two images compare with ==.
        return std::vector<uint32_t>(pixels, pixels + w * h);
    }
    static std::vector<uint32_t> rendered(const char* text) {
        std::vector<uint32_t> image(1032 * 24);
        const int w = osd_rasterize_text(text, image.data());
        // The rasterizer returns the width it drew; trimming to that width times 24 rows gives the
        // same layout osd_message returns.
        image.resize((size_t)w * 24);
        return image;
    }
    double saved_period = 0;
};

TEST_F(FrameEventsTest, VolumeKeysRepeatUpToTheLimit) {
    host_volume_set(90);
    // From 90, one press and three repeats are four steps, which pass 100 and are held at 100; the
    // single repeated minus below then gives 95, a step of 5.
    key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0, false);
    for (int i = 0; i < 3; i++)
        key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0, true);
    sdl_vblank_present_body();
    EXPECT_EQ(host_volume_get(), 100);
    key(SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0, true);
    sdl_vblank_present_body();
    EXPECT_EQ(host_volume_get(), 95) << "a held VolumeDown repeats too";
}

TEST_F(FrameEventsTest, TheFullscreenKeyActsOnlyOnItsPress) {
    // Sent as a repeat first, so there is nothing to act on.
    key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, true);
    sdl_vblank_present_body();
    EXPECT_FALSE(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) << "a repeat does nothing";
    EXPECT_TRUE(osd_message().empty());
    key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, false);
    sdl_vblank_present_body();
    // The expected text follows the window's flag after the press, so the check holds whether or
    // not the dummy driver goes fullscreen.
    EXPECT_EQ(osd_message(),
              rendered(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN ? "Fullscreen" : "Windowed"));
}

TEST_F(FrameEventsTest, DisplayPerfTogglesTheReadout) {
    // Without PSX_FPS_TELEMETRY the first press turns the readout on.
    unsetenv("PSX_FPS_TELEMETRY");
    frame_reset_for_test();
    key(SDLK_f, SDL_SCANCODE_F, 0, false);
    sdl_vblank_present_body();
    EXPECT_EQ(osd_message(), rendered("FPS readout on"));
    EXPECT_TRUE(fps_telemetry_enabled());
    // A second after its first sample the readout joins the window title.
    sdl_vblank_present_body();
    // The wait is over one second, so the next frame is past the first sample's second and updates
    // the title.
    SDL_Delay(1100);
    sdl_vblank_present_body();
    const std::string title = SDL_GetWindowTitle(sdl_window);
    // A prefix check; the rate itself varies from run to run.
    EXPECT_EQ(title.rfind("frame events  [Guest ", 0), 0u) << title;
    EXPECT_NE(title.find(" fps]"), std::string::npos) << title;
    key(SDLK_f, SDL_SCANCODE_F, 0, false);
    sdl_vblank_present_body();
    EXPECT_EQ(osd_message(), rendered("FPS readout off"));
    EXPECT_FALSE(fps_telemetry_enabled());
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "frame events") << "switching off restores the title";
}

TEST_F(FrameEventsTest, TurboCountsOnlyWithInputFocus) {
    // Static storage starts at zero, so only Tab reads as held; the override makes the frame read
    // this array instead of the real keyboard.
    static Uint8 keys[SDL_NUM_SCANCODES];
    keys[SDL_SCANCODE_TAB] = 1;
    sdl3_keyboard_state_override() = keys;
    ASSERT_FALSE(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS) << "the dummy window has no focus";
    const FrameResult r = sdl_vblank_present_body();
    EXPECT_FALSE(r.paced) << "without focus the frame is presented as usual";
    EXPECT_TRUE(osd_message().empty()) << "no fast-forward message";
}

std::vector<int> g_hook_calls;

TEST_F(FrameEventsTest, FrameHooksRunOnceEachInRegistrationOrder) {
    g_hook_calls.clear();
    auto& hooks = mod_frame_hooks().hooks;
    hooks.clear();
    // A named pointer lets the same hook be registered twice.
    void (*one)(void) = [] { g_hook_calls.push_back(1); };
    mod_register_frame_hook(one);
    mod_register_frame_hook([] { g_hook_calls.push_back(2); });
    mod_register_frame_hook(nullptr);
    mod_register_frame_hook(one);
    ASSERT_EQ(hooks.size(), 3u) << "null is ignored";
    sdl_vblank_present_body();
    sdl_vblank_present_body();
    // Cleared before the check, so these hooks don't run in later tests even if it fails.
    hooks.clear();
    EXPECT_EQ(g_hook_calls, (std::vector<int>{1, 2, 1, 1, 2, 1})) << "a hook registered twice runs twice per frame";
}

uint32_t g_now = 0;

TEST_F(FrameEventsTest, SavestateResultsShowForTwoSecondsAndGuardTheKeys) {
    // The OSD reads g_now as its clock, so expiry is tested without waiting.
    host_osd_set_clock_for_test([] { return g_now; });
    struct Case {
        int is_load, ok;
        std::string text;
    } cases[] = {
        {0, 1, "Saved slot 4"},
        {1, 1, "Loaded slot 4"},
        {1, 0, "Load failed slot 4: " + std::string(savestate_last_status_detail())},
        {0, 0, "Save failed slot 4: " + std::string(savestate_last_status_detail())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        g_now = 5000;
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        const uint32_t before = uint32_t(SDL_GetTicks());
        // Slot index 3 is shown to the user as slot 4.
        psx_frontend_on_savestate_notify(c.is_load, 3, c.ok);
        const uint32_t after = uint32_t(SDL_GetTicks());
        EXPECT_EQ(osd_message(), rendered(c.text.c_str()));
        if (c.is_load && c.ok) {
            // The guard uses SDL's real clock, not g_now, so its start is bounded by the ticks
            // read before and after the call: 90 ms after, with the upper bound 610 ms later
            // still.
            EXPECT_GE(g_savestate_input_guard_min_until, before + 90);
            EXPECT_LE(g_savestate_input_guard_min_until, after + 90);
            EXPECT_EQ(g_savestate_input_guard_max_until, g_savestate_input_guard_min_until + 610);
        } else {
            EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
        }
        // Shown at 5000, the message is still there at 6999 and gone at 7000, after 2,000 ms.
        g_now = 6999;
        EXPECT_FALSE(osd_message().empty());
        g_now = 7000;
        EXPECT_TRUE(osd_message().empty()) << "shown for 2,000 ms";
    }
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    host_osd_set_clock_for_test(nullptr);
}

TEST_F(FrameEventsTest, AfterALoadTheNextFrameIsPresentedAndAudioResyncs) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    ASSERT_TRUE(info.disabled) << "the display is off after reset";
    sdl_vblank_present_body();
    // Zeroed so the check below sees the value the load handler sets.
    g_audio_cycle_resync = 0;
    psx_frontend_on_savestate_loaded();
    EXPECT_EQ(g_audio_cycle_resync, 1);
    EXPECT_TRUE(s_force_present_after_load) << "a disabled display is presented once more";
    sdl_vblank_present_body();
    EXPECT_FALSE(s_force_present_after_load) << "that frame was the one";

    g_audio_cycle_resync = 0;
    psx_frontend_on_rb_snap_loaded();
    EXPECT_EQ(g_audio_cycle_resync, 1);
    g_audio_cycle_resync = 0;
}

// A window uncovered, moved, shown or restored may have lost what it showed:
// the black of a disabled display, presented once, is drawn again after
// such an event and only then. Red stands for what the window lost.
TEST_F(FrameEventsTest, AnUncoveredWindowShowsTheDisabledDisplayAgain) {
    const struct {
        Uint8 event;
        bool drawn;
    } cases[] = {{SDL_WINDOWEVENT_EXPOSED, true},
                 {SDL_WINDOWEVENT_MOVED, true},
                 {SDL_WINDOWEVENT_SHOWN, true},
                 {SDL_WINDOWEVENT_RESTORED, true},
                 {SDL_WINDOWEVENT_FOCUS_GAINED, false}};
    // Presents the first black frame of the disabled display; after that it is not drawn again by
    // itself.
    sdl_vblank_present_body();
    ASSERT_NE(sdl_renderer, nullptr) << "the display is off after reset: one black frame";
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.event));
        // Paints the window red and presents a frame: since the black was already shown once, the
        // red stays until an event makes the frame draw again.
        SDL_SetRenderDrawColor(sdl_renderer, 255, 0, 0, 255);
        SDL_RenderClear(sdl_renderer);
        sdl_vblank_present_body();
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.windowID = SDL_GetWindowID(sdl_window);
        event.window.event = c.event;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
        sdl_vblank_present_body();
        // The centre pixel of the 320x240 window.
        const SDL_Rect centre{160, 120, 1, 1};
        SDL_Surface* read = SDL_RenderReadPixels(sdl_renderer, &centre);
        ASSERT_NE(read, nullptr) << SDL_GetError();
        // Black means the frame drew the display again after the event; red means it left the
        // window as it was.
        EXPECT_EQ(*static_cast<const uint32_t*>(read->pixels), c.drawn ? 0xFF000000u : 0xFFFF0000u);
        SDL_DestroySurface(read);
    }
}

} // namespace
