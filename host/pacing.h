// Frame pacing and the vsync cadence: which of driver vsync and the
// wall-clock pacer holds presents to the guest's rate, the pacer itself, the
// probe of the panel's refresh rate and the cadence log lines.
#pragma once

#include <stdint.h>

// The guest frame period (1001/60 ms by default, 0 uncapped) and the period
// actually paced to (the guest's, or the panel's when presents follow it).
extern double g_guest_frame_period_ms, g_frame_period_ms;
extern bool g_mod_native_vblank_rate; // a mod chose the rate: no PAL override
extern bool g_netplay_vsync_forced_off;
extern double g_host_refresh_hz; // 0 when unknown
extern int32_t g_host_refresh_display_idx;
extern uint64_t g_host_refresh_last_probe_ms;

// The next deadline in performance-counter ticks, 0 before the first wait.
struct FramePacer {
    uint64_t deadline;
};
extern FramePacer s_frame_pacer;

// Waits until the deadline, then moves it one period on. More than twelve
// periods late, the schedule restarts instead of racing to catch up.
void frame_pacer_wait(FramePacer* pacer, double period_ms);
// Whole milliseconds that may be slept before `deadline`: one short of the
// distance (capped at `cap` ticks), 0 under two.
extern "C" uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap);

// The period the pacer holds: 20 ms for a PAL guest unless a mod chose the
// rate, else g_frame_period_ms.
double present_effective_period_ms(void);
// Whether a panel rate lies within 2 % of the rate of `period_ms`.
bool present_rate_matches(double panel_hz, double period_ms);
bool host_driver_vsync_unreliable(void);
// Probes the window's display (at most once a second unless `probe_now`)
// and adopts its rate when it matches the guest's.
void refresh_host_display_cadence(int force, int probe_now);
// The decision half of the probe: takes the display and its rate as found.
void host_display_cadence_adopt(int32_t display, double rate_hz, int force);
void present_track_video_standard(void);
bool present_should_wall_pace(void);
// Hands the effective swap interval to the active presenters (OpenGL,
// Vulkan, the SDL renderer) and the latency ring.
void present_apply_swap_interval(void);
void log_present_cadence(void);

extern "C" uint64_t psx_host_mono_ms(void);
extern "C" void psx_host_sleep_micros(uint32_t us);

// Forgets the cached answers (driver trust, last video standard) so a test
// can ask again under another environment.
void pacing_reset_for_test(void);
