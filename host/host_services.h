// What the devices and the renderers use of the host shell: the output
// volume, the on-screen display, screenshots, present cadence, frame
// interpolation timing, the input guard, the mod controller policy and the
// audio hand-over flags, plus two small helpers.
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
#include <string>

// The directory of the running executable (APPIMAGE's when set), "." when
// neither gives one.
std::string exe_dir_from_argv(const char* argv0);
// The running executable itself, symbolic links resolved: APPIMAGE when it
// names a regular file, else the target of /proc/self/exe; "" when neither
// gives one. Sidecar files live beside it, wherever the start came from.
std::string host_self_exe_path();
// Without leading and trailing white space.
std::string trim_copy(const std::string& text);

extern "C" {
#endif

int host_volume_get(void); // percent, 0..100
void host_volume_set(int percent);

// The netplay split-screen view may widen the display aspect (netplay start).
void apply_netplay_local_viewport_aspect(int netplay_enabled);

// ---- on-screen display ----------------------------------------------------------

void host_osd_push(const char* text, int duration_ms);
// 1 with the message (or status line) image, 32-bit ARGB, 24 rows high.
int host_osd_image(const uint32_t** pixels, int* width, int* height);
int host_osd_volume_image(const uint32_t** pixels, int* width, int* height);
bool host_osd_needs_present(void);
void host_osd_present_done(void);

// ---- screenshots and present cadence ----------------------------------------------

// Takes the stream of a pending screenshot (null when none is pending);
// present_shot_done then ends it, putting the file in place when `ok` and
// discarding it otherwise.
FILE* present_shot_take(void);
void present_shot_done(bool ok);
// A screenshot waits for the next swap: a present must not be skipped.
bool present_shot_pending(void);
bool psx_present_vsync_owns_cadence(void);
int present_effective_swap_interval(void);
extern int g_video_aa;

// ---- frame interpolation timing -----------------------------------------------------

// Times in performance-counter ticks, fractional so that steps do not drift.
typedef struct FrameInterpolationSchedule {
    double previous_end, next_present, start, end, step;
} FrameInterpolationSchedule;

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s);
bool frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t frequency,
                                        double source_hz, double target_hz);
bool frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* present_at,
                                       float* blend);
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s);

void psx_host_sleep_ms(uint32_t ms); // capped at 1,000,000

// ---- controller policy of mods, input guard, menus, audio hand-over --------------------

struct ControllerPolicyQuery;
typedef struct ModControllerPolicy {
    uint32_t (*callback)(const struct ControllerPolicyQuery* query);
    uint32_t initial_mode;   // 1 analog, 2 digital
    uint32_t config_capable; // 0 or 1
} ModControllerPolicy;
extern ModControllerPolicy g_mod_controller_policy;
// 0, with a line on standard error, for a missing callback, a player other
// than 0 or a mode other than 1 and 2.
int psx_mod_set_controller_presentation_policy(uint32_t player,
                                               uint32_t (*callback)(const struct ControllerPolicyQuery*),
                                               uint32_t initial_mode, uint32_t config_capable);

extern uint32_t g_savestate_input_guard_min_until, g_savestate_input_guard_max_until;
// The runtime settings menu: shown (also when its object could not be made),
// and its object, made on first use and kept for the run.
extern bool runtime_settings_menu_open;
extern struct SelkaRuntimeUi* g_runtime_settings_ui;

extern int s_audio_gate; // 0 normal, 1 muted by the host, 2 fast-forward sink
extern int sdl_audio_fadein_left;
extern int g_audio_unmute_resync, g_audio_cycle_resync;

#ifdef __cplusplus
}
#endif
