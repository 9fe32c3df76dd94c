// Frame pacing: the sleep rule, the panel-rate decision with its messages,
// the cadence log, driver trust, the interpolation schedule and the pacer on
// an injected and on the real clock.
#include "host/config_layers.h"
#include "host/host_services.h"
#include "host/pacing.h"
#include "host/present.h"
#include "platform/sdl3.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdlib.h>
#include <string>
#include <thread>

// The GPU's video standard, as the test sets it.
static int s_pal = 0;
// The pacing code reads the guest's video standard through this C symbol, so setting s_pal
// switches the rate it compares panels against: 59.94 Hz when zero, 50.00 Hz (a 20 ms period) when
// one, as the adoption test shows.
extern "C" int32_t gpu_video_standard_is_pal(void) {
    return s_pal;
}

namespace {

// The fake counter's value in ticks; with fake_frequency at 1,000,000 a tick is one microsecond,
// so a 10 ms period is 10,000 ticks.
uint64_t s_fake_now = 0;
Uint64 fake_counter() {
    return s_fake_now;
}
Uint64 fake_frequency() {
    return 1000000;
}

// SetUp restores NTSC 59.94 Hz pacing with vsync on and interpolation off, clears the WSL
// variables and trusts driver vsync. It then calls pacing_reset_for_test so answers cached for the
// run, such as the vsync trust check, are read again.
struct PacingTest : ::testing::Test {
    void SetUp() override {
        s_pal = 0;
        g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;
        g_mod_native_vblank_rate = false;
        g_netplay_vsync_forced_off = false;
        g_host_refresh_hz = 0;
        g_host_refresh_display_idx = -2;
        g_video_vsync = 1;
        g_frame_interpolation = 0;
        g_present_vsync_disabled = 0;
        unsetenv("WSL_INTEROP");
        unsetenv("WSL_DISTRO_NAME");
        setenv("PSX_TRUST_DRIVER_VSYNC", "1", 1);
        pacing_reset_for_test();
    }
    // Unhooks the fake counter and frequency so later tests pace on SDL's real clock.
    void TearDown() override {
        sdl3_test_performance_counter = nullptr;
        sdl3_test_performance_frequency = nullptr;
        unsetenv("PSX_TRUST_DRIVER_VSYNC");
        pacing_reset_for_test();
    }
    // Runs an adoption for display 0 with the force flag set and returns what it printed, so tests
    // can compare the exact log line.
    static std::string adopt(double rate) {
        ::testing::internal::CaptureStdout();
        host_display_cadence_adopt(0, rate, 1);
        return ::testing::internal::GetCapturedStdout();
    }
};

// Trace of the last case: at 1,000,000 ticks per second, 16683 ticks is 16.683 ms, floored to 16
// and one taken off, giving 15. The cap limits the remaining time before that one is taken off, so
// 1000 ms left with a cap of 20 gives 19. A zero frequency, or a deadline that is reached or
// passed, gives no sleep.
TEST_F(PacingTest, SleepsWholeMillisecondsOneShortOfTheDeadline) {
    struct Case {
        uint64_t now, deadline, frequency, cap;
        uint32_t ms;
    } cases[] = {
        {0, 10, 1000, 100, 9},  {9, 10, 1000, 100, 0}, {10, 10, 1000, 100, 0},
        {11, 10, 1000, 100, 0}, {0, 10, 0, 100, 0},    {0, 1000, 1000, 20, 19},
        {0, 2, 1000, 100, 1},   {0, 1, 1000, 100, 0},  {0, 16683, 1000000, 16683, 15},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_pacing_sleep_ms(c.now, c.deadline, c.frequency, c.cap), c.ms)
            << c.now << " -> " << c.deadline << " at " << c.frequency << " cap " << c.cap;
}

// A 60 Hz panel is close enough to 59.94 to adopt. The period becomes 1000/60 and driver vsync
// paces with swap interval 1; on a mismatch the guest period stays and the swap interval is 0.
TEST_F(PacingTest, AdoptsAMatchingPanelAndHandsItVsync) {
    EXPECT_EQ(adopt(60.0), "tarnis: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)\n");
    EXPECT_NEAR(g_frame_period_ms, 1000.0 / 60.0, 1e-9);
    EXPECT_TRUE(psx_present_vsync_owns_cadence());
    EXPECT_EQ(present_effective_swap_interval(), 1);

    EXPECT_EQ(adopt(75.0), "tarnis: host panel 75.0 Hz does not match guest cadence; keeping 59.94 Hz pacing\n");
    EXPECT_NEAR(g_frame_period_ms, 1000.0 / 59.94, 1e-9);
    EXPECT_EQ(present_effective_swap_interval(), 0);

    s_pal = 1;
    EXPECT_EQ(adopt(60.0), "tarnis: host panel 60.0 Hz does not match guest cadence; keeping 50.00 Hz pacing\n");
    EXPECT_DOUBLE_EQ(present_effective_period_ms(), 20.0);
    EXPECT_EQ(present_effective_swap_interval(), 0);

    s_pal = 0;
    // A zero rate is treated as an unknown refresh, and vsync does not own the cadence.
    EXPECT_EQ(adopt(0), "tarnis: host refresh unknown; keeping 59.94 Hz pacing\n");
    EXPECT_FALSE(psx_present_vsync_owns_cadence());
}

// Unforced calls at 60.04 and 60.0 Hz print nothing, so a rate this close to the adopted 60 Hz
// counts as the same panel.
TEST_F(PacingTest, AnUnchangedPanelIsNotReadoptedUnlessForced) {
    adopt(60.0);
    ::testing::internal::CaptureStdout();
    host_display_cadence_adopt(0, 60.04, 0);
    host_display_cadence_adopt(0, 60.0, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// A zero period logs as uncapped. Vsync only drives presents when it is on, trusted and the panel
// matches. Otherwise the log gives the wall-clock period and why vsync is off.
TEST_F(PacingTest, TheCadenceLogNamesWhatDrivesPresents) {
    struct Case {
        const char* what;
        double period, refresh;
        int vsync;
        const char* trust; // PSX_TRUST_DRIVER_VSYNC, or null with WSL set
        const char* line;
    } cases[] = {
        {"vsync", 1000.0 / 60.0, 60.0, 1, "1",
         "tarnis: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n"},
        {"uncapped", 0, 60.0, 1, "1", "tarnis: present cadence: uncapped (no pacer, no vsync)\n"},
        {"vsync off", 1000.0 / 59.94, 60.0, 0, "1", "tarnis: present cadence: wall-clock pacer (16.6834 ms/frame)\n"},
        {"wsl", 1000.0 / 59.94, 60.0, 1, nullptr,
         "tarnis: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off under WSL\n"},
        {"other panel", 1000.0 / 59.94, 75.0, 1, "1",
         "tarnis: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 75 Hz panel\n"},
        {"unknown", 1000.0 / 59.94, 0, 1, "1",
         "tarnis: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh unknown)\n"},
    };
    for (const Case& c : cases) {
        g_frame_period_ms = c.period;
        g_host_refresh_hz = c.refresh;
        g_video_vsync = c.vsync;
        if (c.trust) {
            setenv("PSX_TRUST_DRIVER_VSYNC", c.trust, 1);
            unsetenv("WSL_DISTRO_NAME");
        } else {
            unsetenv("PSX_TRUST_DRIVER_VSYNC");
            setenv("WSL_DISTRO_NAME", "Debian", 1);
        }
        // Needed because the trust answer is cached; without it each case would keep the first
        // case's WSL decision.
        pacing_reset_for_test();
        ::testing::internal::CaptureStdout();
        log_present_cadence();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line) << c.what;
    }
    unsetenv("WSL_DISTRO_NAME");
}

TEST_F(PacingTest, WslMarksVsyncUntrustedUnlessTheSwitchOverrides) {
    setenv("WSL_DISTRO_NAME", "Debian", 1);
    unsetenv("PSX_TRUST_DRIVER_VSYNC");
    pacing_reset_for_test();
    EXPECT_TRUE(host_driver_vsync_unreliable());
    adopt(60.0);
    EXPECT_FALSE(psx_present_vsync_owns_cadence());
    setenv("PSX_TRUST_DRIVER_VSYNC", "1", 1);
    // Changing the switch without a reset has no effect, because the first answer is kept.
    EXPECT_TRUE(host_driver_vsync_unreliable()) << "the answer is cached for the run";
    pacing_reset_for_test();
    EXPECT_FALSE(host_driver_vsync_unreliable());
    EXPECT_TRUE(psx_present_vsync_owns_cadence());
    setenv("PSX_TRUST_DRIVER_VSYNC", "0", 1);
    pacing_reset_for_test();
    // Only a value starting with 0 turns the switch off. Any other set value trusts the driver.
    EXPECT_TRUE(host_driver_vsync_unreliable()) << "a switch starting with 0 is off";
    unsetenv("WSL_DISTRO_NAME");
}

// The arguments are the schedule, now, ticks per second, source rate and panel rate. A panel
// slower than the source, a zero frequency, a source below 1 Hz and a 1001 Hz panel are all
// refused, and every field is zeroed.
TEST_F(PacingTest, InterpolationScheduleRefusesAndZeroesBadRates) {
    FrameInterpolationSchedule s{1, 2, 3, 4, 5};
    EXPECT_FALSE(frame_interpolation_schedule_begin(&s, 100, 1000000, 60, 50));
    EXPECT_EQ(s.previous_end + s.next_present + s.start + s.end + s.step, 0);
    EXPECT_FALSE(frame_interpolation_schedule_begin(&s, 100, 0, 60, 120));
    EXPECT_FALSE(frame_interpolation_schedule_begin(&s, 100, 1000000, 0.5, 120));
    EXPECT_FALSE(frame_interpolation_schedule_begin(&s, 100, 1000000, 60, 1001));

    // 60 Hz source on a 120 Hz panel: two presents per source frame, the
    // second at the end of the interval with blend 1.
    ASSERT_TRUE(frame_interpolation_schedule_begin(&s, 1000, 1200, 60, 120));
    uint64_t at = 0;
    float blend = 0;
    // Trace: 1200 ticks per second at a 60 Hz source gives 20 ticks per source frame. A 120 Hz
    // panel steps 10 ticks, so the presents fall at 1010 with blend 0.5 and at 1020 with blend 1.
    ASSERT_TRUE(frame_interpolation_schedule_next(&s, 1000, &at, &blend));
    EXPECT_EQ(at, 1010u);
    EXPECT_FLOAT_EQ(blend, 0.5f);
    ASSERT_TRUE(frame_interpolation_schedule_next(&s, 1000, &at, &blend));
    EXPECT_EQ(at, 1020u);
    EXPECT_FLOAT_EQ(blend, 1.0f);
    // Once the present at the interval's end has been handed out, the schedule reports nothing
    // more for this source frame.
    EXPECT_FALSE(frame_interpolation_schedule_next(&s, 1000, &at, &blend));
    EXPECT_EQ(frame_interpolation_schedule_end(&s), 1020u);
    // The next source frame continues where this one ended.
    ASSERT_TRUE(frame_interpolation_schedule_begin(&s, 1021, 1200, 60, 120));
    // The start is the previous end, 1020, not the current time of 1021, so a late begin does not
    // shift the schedule.
    EXPECT_DOUBLE_EQ(s.start, 1020);
    EXPECT_DOUBLE_EQ(s.end, 1040);
}

TEST_F(PacingTest, PacerKeepsItsScheduleWhenLateAndRestartsWhenFarBehind) {
    // Routes the pacer's SDL counter reads to s_fake_now. The fake clock never advances, so these
    // waits are checked only by the deadlines they leave behind.
    sdl3_test_performance_counter = fake_counter;
    sdl3_test_performance_frequency = fake_frequency;
    FramePacer pacer{0};
    s_fake_now = 5000;
    // From a zero deadline, the first wait schedules one period past now: 5000 + 10,000 = 15000.
    frame_pacer_wait(&pacer, 10.0); // 10,000 ticks
    EXPECT_EQ(pacer.deadline, 15000u);
    s_fake_now = 15000 + 5 * 10000; // five periods late: no wait, schedule kept
    frame_pacer_wait(&pacer, 10.0);
    // Five periods late, the deadline only advances by one period, so the pacer catches up over
    // the following frames.
    EXPECT_EQ(pacer.deadline, 25000u);
    s_fake_now = 25000 + 12 * 10000; // twelve periods late: restart
    frame_pacer_wait(&pacer, 10.0);
    EXPECT_EQ(pacer.deadline, s_fake_now + 10000);
}

// 300 frames at 16.6834 ms is 5.005 s. The bounds allow 3% early and 10% late for scheduler noise.
TEST_F(PacingTest, PacerHoldsTheRealClockToThePeriod) {
    FramePacer pacer{0};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 300; i++)
        frame_pacer_wait(&pacer, 1000.0 / 59.94);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Never fast; late by a little at most, since deadlines are absolute and
    // a wait that oversleeps on a loaded machine is made up by the next.
    EXPECT_GE(seconds, 5.005 * 0.97);
    EXPECT_LE(seconds, 5.005 * 1.10);

    // A one-second stall leaves the pacer about 60 periods behind, far enough to restart rather
    // than wait.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto before = std::chrono::steady_clock::now();
    frame_pacer_wait(&pacer, 1000.0 / 59.94);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count(), 0.010)
        << "a pacer far behind restarts instead of waiting";
}

// The default 59.94 Hz period is wall-paced. A zero period means uncapped, matching the "uncapped"
// cadence log.
TEST_F(PacingTest, UncappedPeriodDoesNotWallPace) {
    EXPECT_TRUE(present_should_wall_pace());
    g_frame_period_ms = 0;
    EXPECT_FALSE(present_should_wall_pace());
}

} // namespace
