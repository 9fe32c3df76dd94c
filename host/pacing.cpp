// Frame pacing. Two mechanisms can hold presents to the guest's rate: the
// driver's vsync, trusted only when the panel refreshes within 2 % of the
// guest rate, and the wall-clock pacer, which sleeps whole milliseconds up to
// one short of the deadline and spins the rest on the performance counter.
// The pacer runs whenever a period is set, also under vsync, then at the
// panel's own period: a swap that blocks longer simply finds the deadline
// passed. Emulation thread only, except the clock and sleep helpers.
#include "host/pacing.h"

#include "debug/latency_ring.h"
#include "gpu/gpu.h"
#include "host/config_layers.h"
#include "host/host_services.h"
#include "host/present_window.h"
#include "platform/sdl3.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "snapshot/netplay.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// NTSC field rate, 59.94 Hz.
double g_guest_frame_period_ms = 1000.0 / 59.94;
// Starts at the guest period; host_display_cadence_adopt resets it to g_guest_frame_period_ms and
// then replaces it with the panel's own period when the panel rate matches.
double g_frame_period_ms = 1000.0 / 59.94;
bool g_mod_native_vblank_rate = false;
bool g_netplay_vsync_forced_off = false;
double g_host_refresh_hz = 0;
int32_t g_host_refresh_display_idx = -2;
// 0 means the panel was never probed; refresh_host_display_cadence stores 1 for a tick count of 0
// to keep that meaning.
uint64_t g_host_refresh_last_probe_ms = 0;
// A deadline of 0 makes the first frame_pacer_wait start the schedule instead of waiting.
FramePacer s_frame_pacer = {0};

// -1 until host_driver_vsync_unreliable has decided; then 0 or 1, reused for the rest of the run.
static int s_driver_unreliable_cached = -1;
// -1 so the first present_track_video_standard always applies the swap interval and logs,
// whichever standard is current.
static int s_last_pal = -1;

extern "C" {
// Set by the SDL present path after three presents slower than 250 ms; it removes driver vsync
// from the cadence for good.
int g_present_vsync_disabled = 0;
uint32_t g_present_slow_count = 0;
}

void pacing_reset_for_test(void) {
    s_driver_unreliable_cached = -1;
    s_last_pal = -1;
}

// ---- clock and sleep --------------------------------------------------------------

extern "C" uint64_t psx_host_mono_ms(void) {
    timespec now;
    // Without a monotonic clock the result falls back to whole seconds of wall time.
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return (uint64_t)time(nullptr) * 1000u;
    // Example: tv_sec 5 and tv_nsec 250000000 give 5250 ms.
    return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}

extern "C" void psx_host_sleep_micros(uint32_t us) {
    // Splits microseconds into seconds and nanoseconds: 1500000 us becomes {1, 500000000}.
    timespec left{time_t(us / 1000000u), long(us % 1000000u) * 1000L};
    // nanosleep writes the time still left into `left`, so a sleep cut short by a signal resumes
    // with only the remainder; any other error ends the wait.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// ---- the cadence rule ---------------------------------------------------------------

double present_effective_period_ms(void) {
    // A PAL guest is held to 50 Hz even though the configured period is NTSC's; an uncapped period
    // of 0 stays 0.
    if (g_frame_period_ms > 0 && !g_mod_native_vblank_rate && gpu_video_standard_is_pal())
        return 20.0;
    return g_frame_period_ms;
}

bool present_rate_matches(double panel_hz, double period_ms) {
    // Written as !(x > 0) so NaN is rejected along with zero and negatives.
    if (!(panel_hz > 0) || !(period_ms > 0))
        return false;
    const double guest_hz = 1000.0 / period_ms;
    // Example: 16.683 ms is 59.94 Hz with a tolerance of 1.199 Hz, so a 60 Hz panel matches and a
    // 75 Hz one does not; PAL's 20 ms allows 49 to 51 Hz.
    return fabs(panel_hz - guest_hz) <= 0.02 * guest_hz;
}

static bool pacing_env_on(const char* name) {
    const char* v = getenv(name);
    return v && v[0] && v[0] != '0';
}

bool host_driver_vsync_unreliable(void) {
    if (s_driver_unreliable_cached >= 0)
        return s_driver_unreliable_cached != 0;
    int unreliable = 0;
    // The environment override wins over every detection below.
    if (pacing_env_on("PSX_TRUST_DRIVER_VSYNC")) {
        unreliable = 0;
    } else if (getenv("WSL_INTEROP") || getenv("WSL_DISTRO_NAME")) {
        unreliable = 1;
    } else if (FILE* f = fopen("/proc/version", "rb")) {
        char text[512];
        const size_t n = fread(text, 1, sizeof text - 1, f);
        fclose(f);
        text[n] = 0;
        // If /proc/version cannot be opened, driver vsync stays trusted.
        unreliable =
            strstr(text, "Microsoft") || strstr(text, "microsoft") || strstr(text, "WSL") || strstr(text, "wsl");
    }
    s_driver_unreliable_cached = unreliable;
    return unreliable != 0;
}

static bool vsync_owns_cadence_at(double period_ms) {
    // Vsync owns the cadence only when every one of these holds; any netplay, interpolation,
    // disabled vsync or unmatched panel leaves it to the wall-clock pacer.
    return !g_netplay_vsync_forced_off && !psx_netplay_active() && !g_frame_interpolation && g_frame_period_ms > 0 &&
           g_video_vsync != 0 && !g_present_vsync_disabled && !host_driver_vsync_unreliable() &&
           present_rate_matches(g_host_refresh_hz, period_ms);
}

extern "C" bool psx_present_vsync_owns_cadence(void) {
    return vsync_owns_cadence_at(present_effective_period_ms());
}

extern "C" int present_effective_swap_interval(void) {
    // Swap interval 0 whenever vsync does not own the cadence, so the driver never adds its own
    // wait on top of the pacer's.
    return psx_present_vsync_owns_cadence() ? g_video_vsync : 0;
}

bool present_should_wall_pace(void) {
    // An interpolating OpenGL renderer schedules its own presents, so the wall-clock pacer stands
    // aside.
    if (g_frame_interpolation && g_gl_active && gl_renderer_interpolation_owns_cadence())
        return false;
    return g_frame_period_ms > 0;
}

// ---- the pacer ----------------------------------------------------------------------

extern "C" uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap) {
    // Already at or past the deadline, or without a counter frequency, nothing is slept.
    if (now >= deadline || frequency == 0)
        return 0;
    uint64_t left = deadline - now;
    if (left > cap)
        left = cap;
    const uint64_t ms = left * 1000u / frequency;
    // Example: at 1000000 ticks per second, 16683 ticks left give 16 ms and a 15 ms sleep; 1500
    // ticks give 1 ms, so 0 and the rest is spun.
    return ms < 2 ? 0 : (uint32_t)(ms - 1);
}

void frame_pacer_wait(FramePacer* pacer, double period_ms) {
    const uint64_t frequency = SDL_GetPerformanceFrequency();
    // The period in counter ticks: 16.683 ms at 1000000 ticks per second is 16683.
    const uint64_t step = (uint64_t)(period_ms / 1000.0 * (double)frequency);
    uint64_t now = SDL_GetPerformanceCounter();
    // Restarts the schedule one period from now, without waiting, on the first call or when more
    // than twelve periods late.
    if (pacer->deadline == 0 || now >= pacer->deadline + 12 * step) {
        pacer->deadline = now + step;
        return;
    }
    // Less than twelve periods late, no wait happens and the deadline still advances by one step,
    // so the next frames come back to back until the schedule is caught up.
    if (now < pacer->deadline && frequency != 0) {
        for (;;) {
            const uint32_t ms = frame_pacing_sleep_ms(now, pacer->deadline, frequency, step);
            if (ms == 0)
                break;
            psx_host_sleep_ms(ms);
            now = SDL_GetPerformanceCounter();
        }
        while (SDL_GetPerformanceCounter() < pacer->deadline) {
        }
    }
    // Advancing from the old deadline rather than from now keeps the pace from drifting with each
    // frame's lateness.
    pacer->deadline += step;
}

// ---- panel probe and swap interval ------------------------------------------------------

void present_apply_swap_interval(void) {
    const int interval = present_effective_swap_interval();
    if (g_gl_active)
        gl_renderer_set_swap_interval(interval);
    if (g_vk_active)
        vk_renderer_set_present_mode(interval);
    if (sdl_renderer)
        SDL_SetRenderVSync(sdl_renderer, interval != 0);
    latency_ring_set_present_mode(interval);
}

void host_display_cadence_adopt(int32_t display, double rate, int force) {
    // Unless forced, the same display with a rate within 0.05 Hz changes nothing.
    if (!force && display == g_host_refresh_display_idx && fabs(rate - g_host_refresh_hz) <= 0.05)
        return;
    g_host_refresh_display_idx = display;
    g_host_refresh_hz = rate;
    // Resetting to the guest period first makes the match test the guest cadence, not the panel
    // period adopted before; e.g. NTSC on a 60.0 Hz panel then paces at 16.6667 ms.
    g_frame_period_ms = g_guest_frame_period_ms;
    const double period = present_effective_period_ms();
    if (present_rate_matches(rate, period)) {
        g_frame_period_ms = 1000.0 / rate;
        printf("tarnis: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", rate, g_frame_period_ms);
    } else if (rate > 0) {
        printf("tarnis: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", rate,
               period > 0 ? 1000.0 / period : 0.0);
    } else {
        printf("tarnis: host refresh unknown; keeping %.2f Hz pacing\n", period > 0 ? 1000.0 / period : 0.0);
    }
    // A new rate can change whether vsync owns the cadence, so the presenters get the interval
    // again.
    present_apply_swap_interval();
}

void refresh_host_display_cadence(int force, int probe_now) {
    if (!sdl_window)
        return;
    const int32_t display = SDL_GetDisplayForWindow(sdl_window);
    const uint64_t ticks = SDL_GetTicks();
    // Without probe_now, the same display is re-probed at most once a second.
    if (!probe_now && display == g_host_refresh_display_idx && g_host_refresh_last_probe_ms != 0 &&
        ticks - g_host_refresh_last_probe_ms < 1000)
        return;
    g_host_refresh_last_probe_ms = ticks ? ticks : 1;
    double rate = 0;
    SDL_DisplayModeF mode;
    // A failed query or a zero refresh rate leaves rate 0, which is treated as unknown.
    if (display >= 0 && sdl3_GetCurrentDisplayMode(display, &mode) && mode.refresh_rate > 0)
        rate = mode.refresh_rate;
    host_display_cadence_adopt(display, rate, force);
}

void present_track_video_standard(void) {
    const int pal = gpu_video_standard_is_pal() ? 1 : 0;
    // Acts only when the standard changes, PAL to NTSC or back.
    if (pal == s_last_pal)
        return;
    present_apply_swap_interval();
    const double period = present_effective_period_ms();
    printf("tarnis: video standard %s%s; present cadence %s (%.4f ms/frame)\n", s_last_pal < 0 ? "" : "now ",
           pal ? "PAL (50 Hz)" : "NTSC (59.94 Hz)", vsync_owns_cadence_at(period) ? "driver vsync" : "wall-clock pacer",
           period);
    s_last_pal = pal;
}

void log_present_cadence(void) {
    const double p = g_frame_period_ms;
    if (psx_present_vsync_owns_cadence())
        printf("tarnis: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
               g_host_refresh_hz, p);
    else if (p <= 0)
        printf("tarnis: present cadence: uncapped (no pacer, no vsync)\n");
    else if (!g_video_vsync || g_frame_interpolation || g_netplay_vsync_forced_off)
        printf("tarnis: present cadence: wall-clock pacer (%.4f ms/frame)\n", p);
    else if (host_driver_vsync_unreliable())
        printf("tarnis: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off under WSL\n", p);
    else if (g_host_refresh_hz > 0)
        printf("tarnis: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n", p,
               g_host_refresh_hz);
    else
        printf("tarnis: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
               "unknown)\n",
               p);
}

// ---- frame interpolation schedule -------------------------------------------------------------
// The renderer shows several blended presents per source frame; times are
// performance-counter ticks kept as doubles so fractional steps do not drift.

extern "C" {

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s) {
    if (s)
        *s = FrameInterpolationSchedule{};
}

bool frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now_ticks, uint64_t frequency,
                                        double guest_hz, double host_hz) {
    if (!s)
        return false;
    const double f = (double)frequency;
    // Rejected inputs clear the schedule: fewer host presents than guest frames, rates above 1000
    // Hz, or a step shorter than one counter tick.
    if (frequency == 0 || !isfinite(guest_hz) || !isfinite(host_hz) || guest_hz < 1 || host_hz > 1000 ||
        guest_hz > 1000 || guest_hz > host_hz || f / guest_hz < 1 || f / host_hz < 1) {
        *s = FrameInterpolationSchedule{};
        return false;
    }
    const double now = (double)now_ticks;
    const double source = f / guest_hz;
    const double step = f / host_hz;
    const double e = s->previous_end;
    double start, next;
    // A new source frame continues from the previous end when that end lies at most one source
    // period ahead of now and at most four behind, so back-to-back frames stay contiguous.
    if (e > 0 && e <= now + source && now <= e + 4 * source) {
        start = e;
        next = s->next_present;
    } else {
        start = now;
        next = now + step;
    }
    s->start = start;
    s->end = s->previous_end = start + source;
    s->step = step;
    // Skips present slots already passed: next 100, step 10 and now 135 give floor(3.5) = 3 and
    // next 130.
    if (now >= next + step)
        next += floor((now - next) / step) * step;
    s->next_present = next;
    return true;
}

bool frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now_ticks, uint64_t* present_at,
                                       float* blend) {
    // Stops once the next slot lies past the end; the 0.5 tick allows for rounding.
    if (!s || s->step <= 0 || s->next_present > s->end + 0.5)
        return false;
    const double t = s->next_present;
    s->next_present += s->step;
    // The present time is clamped into [now, end], and the blend is its share of the source
    // interval: start 0, end 1000, time 250 give 0.25.
    double clamped = t < (double)now_ticks ? (double)now_ticks : t;
    if (clamped > s->end)
        clamped = s->end;
    double b = s->end > s->start ? (clamped - s->start) / (s->end - s->start) : 1.0;
    b = b < 0 ? 0 : b > 1 ? 1 : b;
    *present_at = (uint64_t)floor(clamped + 0.5);
    *blend = (float)b;
    return true;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s) {
    // 0 when no schedule has begun.
    if (!s || s->end <= 0)
        return 0;
    return (uint64_t)floor(s->end + 0.5);
}

} // extern "C"
