// The host shell's presentation and audio handles and the per-frame entry
// points main registers: the vblank present callback, the audio pump, the
// netplay session start and the window bring-up.
#pragma once

#include "host/netplay_session.h"

#include <stdint.h>

// The SDL audio device the game plays through, 0 when none is open.
extern uint32_t sdl_audio_device;

// The GPU's vblank callback: one host frame.
void sdl_vblank_present(void);
// Produces the frame's audio; `sink` throws it away (fast-forward).
void sdl_audio_pump(bool sink);
// Installed as the mid-frame pump of the event schedule.
void sdl_audio_pump_midframe(void);

// Recomputes the widescreen projection for the current aspect (nothing while
// the boot hold is on); the mode and aspect it last applied (mode -1 forces
// the next refresh): 0 for 4:3, 1 GTE X squash, 2 native-wide rendering.
extern int32_t g_ws_projection_mode, g_ws_projection_num, g_ws_projection_den;
void refresh_widescreen_projection(void);

// Creates the game window and its presentation for the chosen renderer;
// false, after its message, when the run cannot go on.
bool host_window_bring_up(const char* title, const char* argv0);
void log_present_cadence(void);
// The window, its renderer and texture, destroyed at the end of the run.
void host_window_tear_down(void);

// The window icon file beside the executable, "" when there is none; found
// on the first call, the same answer afterwards.
const char* psx_window_icon_path(const char* argv0);
struct SDL_Window;
void psx_apply_window_icon(SDL_Window* window, const char* argv0);
