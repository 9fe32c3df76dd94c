// What mods may change in the host: display aspect, native vblank rate,
// frame interpolation, bezel artwork, FMV skipping, load acceleration, disc
// speed and controller mode, each through a checked setter; the per-frame
// hook list; the widescreen projection refresh; and the host's reactions to
// savestate results and restores.
//
// Every psx_mod_set_ function returns 1 when it accepted the value (with its
// line on standard output where it has one) and 0 when it refused it (with
// its line on standard error), and a refusal changes nothing. main resets the
// mod-owned values before the plugins activate and applies them afterwards.
// The controller presentation policy setter lives with the policy in
// host/host_services.h.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 ≤ num, den ≤ 99 and 4:3 ≤ num:den ≤ 32:9: the display aspect, adaptive off.
int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den);
// The same ranges: adaptive on, widening up to num:den.
int psx_mod_set_adaptive_display_aspect(uint32_t max_num, uint32_t max_den);
// 0 (uncapped) or 60..1000: the guest paces at that rate; vsync is turned off
// for 0 and above 60.
int psx_mod_set_native_vblank_rate(uint32_t fps);
// 0 (the display's refresh) or 60..1000 presents per second: OpenGL, vsync
// off, interpolation on.
int psx_mod_set_frame_interpolation(uint32_t presents_per_second);
// 0 linear crossfade, 1 motion-adaptive clarity.
int psx_mod_set_frame_interpolation_blend(uint32_t blend);
int psx_mod_set_auto_skip_fmv(uint32_t on); // 0 or 1
// A non-empty path: stored, and the OpenGL renderer chosen to show it.
int psx_mod_set_bezel_artwork(const char* path);
// multiplier ≤ 1024 (0: accelerate without pacing), release frames ≤ 60.
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
// divisor 1..1024, or divisor 0 with an instant budget of 1..256 sectors per
// frame.
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
// Player 0 only; mode 1 analog, 2 digital.
int psx_mod_set_controller_mode_override(int32_t player, uint32_t mode);

// Appends a hook run once per presented frame, in registration order; null
// is ignored, duplicates run twice. Hooks are never removed.
void mod_register_frame_hook(void (*hook)(void));

// After a savestate load or a rewind restore: the mods' executable writes
// again, then the presentation, pacing and audio state that the restore made
// stale.
void psx_frontend_on_savestate_loaded(void);
// After a rollback snapshot load (self-check replays, netplay).
void psx_frontend_on_rb_snap_loaded(void);
// The on-screen result of a finished save (is_load 0) or load of slot index
// `slot`, shown as slot + 1.
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);

#ifdef __cplusplus
}
#endif
