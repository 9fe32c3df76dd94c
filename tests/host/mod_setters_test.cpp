// The host's mod setters, each with its exact line and the variables it
// writes (a refusal writes none), and the widescreen projection refresh,
// recording what it hands the GTE and the widescreen module.
#include "gpu/gte/gte_precision.h"
#include "gpu/widescreen/widescreen.h"
#include "host/config_layers.h"
#include "host/frame.h"
#include "host/host_shell.h"
#include "host/host_state.h"
#include "host/mod_setters.h"
#include "host/pacing.h"
#include "host/present_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {
// Checks each psx_mod_set_* entry point against a table of cases. For each case the test resets
// the host globals to a snapshot, captures stdout and stderr, makes the call, and compares the
// printed lines, the return value and every global that HostValues lists against the snapshot as
// the case's edit changes it. A second test calls refresh_widescreen_projection over a sequence of
// aspect and native-wide settings. It compares what that call passed to gte_set_display_aspect and
// gpu_ws_configure, which append one line each to g_calls in call order. The order of that
// sequence matters, because a repeated setting is expected to produce no calls at all.
std::vector<std::string> g_calls;
} // namespace

extern "C" {
// Records the aspect handed to the GTE as "gte w:h", so the second test can compare the whole call
// list in order.
void gte_set_display_aspect(int w, int h) {
    g_calls.push_back("gte " + std::to_string(w) + ":" + std::to_string(h));
}
// Records only the ratio and the mode. The unnamed unsigned and int arguments are not checked by
// any case.
void gpu_ws_configure(int32_t num, int32_t den, uint32_t, int32_t, int32_t mode) {
    g_calls.push_back("ws " + std::to_string(num) + ":" + std::to_string(den) + " mode " + std::to_string(mode));
}
}

namespace {

// Every variable a setter may write.
struct HostValues {
    // The field order must match the brace list in now(), which fills the fields by position. A
    // field added here without its global there would shift every later value.
    int32_t aspect_num, aspect_den;
    bool adaptive;
    uint32_t adaptive_num, adaptive_den;
    bool native_rate;
    double guest_period, period;
    int32_t vsync, renderer, interpolation, interpolation_fps, blend, skip_fmv;
    std::string bezel;
    // These stay signed because the disc case (4, 0) expects the instant rate to become -1.
    int32_t load, release, divisor, instant, mode_override;

    // Takes a snapshot of the globals by aggregate initialization. The first test's comparison
    // only sees variables listed here, so a setter writing any other global goes unnoticed.
    static HostValues now() {
        return {g_video_aspect_num,
                g_video_aspect_den,
                g_ws_adaptive_view,
                g_ws_adaptive_max_num,
                g_ws_adaptive_max_den,
                g_mod_native_vblank_rate,
                g_guest_frame_period_ms,
                g_frame_period_ms,
                g_video_vsync,
                g_video_renderer,
                g_frame_interpolation,
                g_frame_interpolation_fps,
                g_frame_interpolation_blend,
                g_auto_skip_fmv,
                g_bezel_path,
                g_mod_load_wall_multiplier,
                g_mod_load_release_frames,
                g_mod_disc_speed_divisor,
                g_mod_disc_instant_rate,
                g_mod_controller_mode_override};
    }
    // Uses the comma operator so that one statement assigns several globals. It runs before each
    // case and at the end of each test, so one case's writes do not carry into the next case or
    // into other tests.
    void restore() const {
        g_video_aspect_num = aspect_num, g_video_aspect_den = aspect_den;
        g_ws_adaptive_view = adaptive, g_ws_adaptive_max_num = adaptive_num, g_ws_adaptive_max_den = adaptive_den;
        g_mod_native_vblank_rate = native_rate, g_guest_frame_period_ms = guest_period, g_frame_period_ms = period;
        g_video_vsync = vsync, g_video_renderer = renderer;
        g_frame_interpolation = interpolation, g_frame_interpolation_fps = interpolation_fps;
        g_frame_interpolation_blend = blend, g_auto_skip_fmv = skip_fmv, g_bezel_path = bezel;
        g_mod_load_wall_multiplier = load, g_mod_load_release_frames = release;
        g_mod_disc_speed_divisor = divisor, g_mod_disc_instant_rate = instant;
        g_mod_controller_mode_override = mode_override;
    }
    // A defaulted memberwise comparison. The double periods are compared exactly, so an expected
    // value such as 1000.0 / 60 matches only if the setter stored that same double.
    bool operator==(const HostValues&) const = default;
};

// A case without a wrote function is a refusal: it must return 0, print only its stderr line and
// leave every value unchanged. Accepted cases may print nothing at all, as load (1024, 60) and
// disc (4, 0) do.
TEST(ModSetters, AcceptOrRefuseWithTheirLines) {
    const HostValues start = HostValues::now();
    struct Case {
        const char* name;
        std::function<int()> call;
        std::string out, err;                   // the exact lines; a refusal has only err
        std::function<void(HostValues&)> wrote; // what an accepted call changes
    };
    // The cases probe the edges. Aspects 16:9, 21:9 and 32:9 pass, but 33:9, 5:4 and 100:56 fail.
    // Rates 60, 120 and 0 pass and 59 fails. The disc case (4, 0) turns the budget 0 into -1,
    // while (0, 0) is refused.
    const Case cases[] = {
        {"aspect 16:9", [] { return psx_mod_set_fixed_display_aspect(16, 9); },
         "tarnis: mod selected fixed display aspect 16:9\n", "",
         [](HostValues& v) { v.aspect_num = 16, v.aspect_den = 9, v.adaptive = false; }},
        {"aspect 21:9", [] { return psx_mod_set_fixed_display_aspect(21, 9); },
         "tarnis: mod selected fixed display aspect 21:9\n", "",
         [](HostValues& v) { v.aspect_num = 21, v.aspect_den = 9, v.adaptive = false; }},
        {"aspect 32:9", [] { return psx_mod_set_fixed_display_aspect(32, 9); },
         "tarnis: mod selected fixed display aspect 32:9\n", "",
         [](HostValues& v) { v.aspect_num = 32, v.aspect_den = 9, v.adaptive = false; }},
        {"aspect 33:9", [] { return psx_mod_set_fixed_display_aspect(33, 9); }, "",
         "tarnis: mod rejected invalid display aspect 33:9\n"},
        {"aspect 5:4", [] { return psx_mod_set_fixed_display_aspect(5, 4); }, "",
         "tarnis: mod rejected invalid display aspect 5:4\n"},
        {"aspect 100:56", [] { return psx_mod_set_fixed_display_aspect(100, 56); }, "",
         "tarnis: mod rejected invalid display aspect 100:56\n"},
        {"adaptive 21:9", [] { return psx_mod_set_adaptive_display_aspect(21, 9); },
         "tarnis: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n", "",
         [](HostValues& v) { v.adaptive = true, v.adaptive_num = 21, v.adaptive_den = 9; }},
        {"adaptive 1:1", [] { return psx_mod_set_adaptive_display_aspect(1, 1); }, "",
         "tarnis: mod rejected invalid adaptive display aspect 1:1\n"},
        {"vblank 60", [] { return psx_mod_set_native_vblank_rate(60); },
         "tarnis: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n", "",
         [](HostValues& v) { v.native_rate = true, v.guest_period = v.period = 1000.0 / 60; }},
        {"vblank 120", [] { return psx_mod_set_native_vblank_rate(120); },
         "tarnis: mod selected native guest VBlank pacing at 120 FPS (8.3333 ms/frame)\n", "",
         [](HostValues& v) { v.native_rate = true, v.guest_period = v.period = 1000.0 / 120, v.vsync = 0; }},
        {"vblank 0", [] { return psx_mod_set_native_vblank_rate(0); },
         "tarnis: mod selected uncapped native guest VBlank pacing\n", "",
         [](HostValues& v) { v.native_rate = true, v.guest_period = v.period = 0, v.vsync = 0; }},
        {"vblank 59", [] { return psx_mod_set_native_vblank_rate(59); }, "",
         "tarnis: mod rejected invalid native VBlank rate 59 FPS\n"},
        {"interpolation 0", [] { return psx_mod_set_frame_interpolation(0); },
         "tarnis: mod selected display-refresh presentation-only temporal blending; guest timing remains stock (no "
         "motion vectors)\n",
         "", [](HostValues& v) { v.renderer = 1, v.vsync = 0, v.interpolation = 1, v.interpolation_fps = 0; }},
        {"interpolation 144", [] { return psx_mod_set_frame_interpolation(144); },
         "tarnis: mod selected presentation-only temporal blending at 144 presents/s; guest timing remains stock (no "
         "motion vectors)\n",
         "", [](HostValues& v) { v.renderer = 1, v.vsync = 0, v.interpolation = 1, v.interpolation_fps = 144; }},
        {"interpolation 1001", [] { return psx_mod_set_frame_interpolation(1001); }, "",
         "tarnis: mod rejected invalid interpolated frame rate 1001 FPS\n"},
        {"blend 1", [] { return psx_mod_set_frame_interpolation_blend(1); },
         "tarnis: frame-interpolation blend = motion-adaptive clarity\n", "", [](HostValues& v) { v.blend = 1; }},
        {"blend 2", [] { return psx_mod_set_frame_interpolation_blend(2); }, "",
         "tarnis: mod rejected invalid frame-interpolation blend 2\n"},
        {"skip 1", [] { return psx_mod_set_auto_skip_fmv(1); }, "tarnis: mod enabled automatic FMV skipping\n", "",
         [](HostValues& v) { v.skip_fmv = 1; }},
        {"skip 2", [] { return psx_mod_set_auto_skip_fmv(2); }, "",
         "tarnis: mod rejected invalid auto-skip-FMV value 2\n"},
        {"bezel", [] { return psx_mod_set_bezel_artwork("/art/frame.png"); },
         "tarnis: mod selected bezel artwork /art/frame.png\n", "",
         [](HostValues& v) { v.bezel = "/art/frame.png", v.renderer = 1; }},
        {"empty bezel", [] { return psx_mod_set_bezel_artwork(""); }, "",
         "tarnis: mod rejected empty bezel artwork path\n"},
        {"null bezel", [] { return psx_mod_set_bezel_artwork(nullptr); }, "",
         "tarnis: mod rejected empty bezel artwork path\n"},
        {"load (1024, 60)", [] { return psx_mod_set_load_acceleration(1024, 60); }, "", "",
         [](HostValues& v) { v.load = 1024, v.release = 60; }},
        {"load (1025, 0)", [] { return psx_mod_set_load_acceleration(1025, 0); }, "",
         "tarnis: mod rejected load acceleration (multiplier 1025, release frames 0)\n"},
        {"load (0, 61)", [] { return psx_mod_set_load_acceleration(0, 61); }, "",
         "tarnis: mod rejected load acceleration (multiplier 0, release frames 61)\n"},
        {"disc (0, 256)", [] { return psx_mod_set_disc_speed(0, 256); }, "", "",
         [](HostValues& v) { v.divisor = 0, v.instant = 256; }},
        {"disc (4, 0)", [] { return psx_mod_set_disc_speed(4, 0); }, "", "",
         [](HostValues& v) { v.divisor = 4, v.instant = -1; }},
        {"disc (0, 0)", [] { return psx_mod_set_disc_speed(0, 0); }, "",
         "tarnis: mod rejected disc speed (divisor 0, instant budget 0)\n"},
        {"disc (1025, 5)", [] { return psx_mod_set_disc_speed(1025, 5); }, "",
         "tarnis: mod rejected disc speed (divisor 1025, instant budget 5)\n"},
        {"controller (0, 2)", [] { return psx_mod_set_controller_mode_override(0, 2); }, "", "",
         [](HostValues& v) { v.mode_override = 2; }},
        {"controller (1, 1)", [] { return psx_mod_set_controller_mode_override(1, 1); }, "",
         "tarnis: mod rejected controller-mode override (player 1, mode 1)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the snapshot first, so every case starts from the same values whatever the
        // previous case wrote.
        start.restore();
        // Setting vsync to 1 makes a cleared vsync visible. The 120, 0 and both interpolation
        // cases expect 0, while the 60 case expects the 1 to stay.
        g_video_vsync = 1;
        g_mod_disc_instant_rate = 7; // so that the paced disc speed visibly clears it
        // expected starts as the state before the call, and only the case's wrote edit changes it.
        // Any other variable the setter touches therefore fails the comparison.
        HostValues expected = HostValues::now();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int result = c.call();
        // Flushes C stdio so that printed lines reach the capture before GetCapturedStdout reads
        // it.
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        // A case counts as accepted exactly when it has a wrote function, and accepted calls must
        // return 1.
        EXPECT_EQ(result, c.wrote ? 1 : 0);
        if (c.wrote)
            c.wrote(expected);
        EXPECT_TRUE(HostValues::now() == expected) << "the variables after the call";
    }
    // Leaves the globals as they were found for the tests that follow.
    start.restore();
}

// Worked through the cases: 4:3 sends gte 4:3 and mode 0. With native-wide 1, 16:9 keeps the GTE
// at 4:3 and sends mode 2. With native-wide 0, the GTE gets 16:9 and the mode is 1. Repeating the
// previous setting sends nothing.
TEST(ModSetters, ProjectionFollowsTheAspectOnce) {
    const HostValues start = HostValues::now();
    // Saved because the cases overwrite g_ws_native_wide; it is written back at the end.
    const int32_t native_wide = g_ws_native_wide;
    // These clear engagement and the local viewport. A projection mode of -1 matches none of the
    // modes the cases expect, so the first refresh is not skipped.
    g_ws_engaged = false;
    g_netplay_local_viewport = 0;
    g_ws_projection_mode = -1;
    // Each case depends on the one before it: the third and fifth repeat their predecessor and
    // expect an empty list.
    struct Case {
        int32_t num, den, native_wide;
        std::vector<std::string> calls;
    } cases[] = {
        {4, 3, 1, {"gte 4:3", "ws 4:3 mode 0"}},
        {16, 9, 1, {"gte 4:3", "ws 16:9 mode 2"}},
        {16, 9, 1, {}},
        {16, 9, 0, {"gte 16:9", "ws 16:9 mode 1"}},
        {16, 9, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.num) + ":" + std::to_string(c.den) + " native-wide " +
                     std::to_string(c.native_wide));
        // Cleared before every refresh, so each case sees only its own calls.
        g_calls.clear();
        g_video_aspect_num = c.num, g_video_aspect_den = c.den, g_ws_native_wide = c.native_wide;
        refresh_widescreen_projection();
        EXPECT_EQ(g_calls, c.calls);
    }
    g_calls.clear();
    // Even with the aspect changed to 21, an engaged widescreen makes the refresh send nothing.
    g_ws_engaged = true;
    g_video_aspect_num = 21;
    refresh_widescreen_projection();
    EXPECT_TRUE(g_calls.empty()) << "nothing during the boot hold";
    // Undoes the engagement and the native-wide change before restoring the rest of the snapshot.
    g_ws_engaged = false;
    g_ws_native_wide = native_wide;
    start.restore();
}

} // namespace
