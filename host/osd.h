// The on-screen display: a timed message, a status line and the volume bar,
// rasterised here with the 8 × 8 font into small ARGB images that every
// presenter can show. Also the owner of the host output volume.
#pragma once

#include <stdint.h>

struct SDL_Renderer;

void host_osd_set_status(const char* text); // null or "" hides it
// Shows the bar at `percent` for `duration_ms` (2000 when ≤ 0); the expiry.
extern "C" uint32_t host_osd_show_volume(int percent, int duration_ms);
// Volume + delta, clamped to 0..100, shown on the bar; the new volume.
extern "C" int host_volume_adjust(int delta);
// Draws message, status, volume bar and the menu overlays for the software
// present path; host_osd_present_done follows the present.
void host_osd_draw_sdl(SDL_Renderer* renderer);
// Once a frame, before its present: hides the items whose time is over, and
// while the picture still shows one that has gone, has the next frame
// presented whole (presenters skip a still picture, a disabled display is
// presented once).
void host_osd_step(void);

// `text` (UTF-8) in the font's characters into `out` (`size` bytes, always
// terminated): dashes, the ellipsis, the multiplication sign and curly quotes
// become their ASCII look-alikes, any other character one '?'; its length.
int osd_text_to_ascii(const char* text, char* out, int size);
// The text image of `text` (64 characters at most, after the mapping above)
// into `out` (1032 × 24); its width.
int osd_rasterize_text(const char* text, uint32_t* out);
// The 32 × 240 volume bar at `percent` into `out`.
void osd_rasterize_volume(int percent, uint32_t* out);
// Replaces the tick source (SDL_GetTicks) for tests; null restores it.
void host_osd_set_clock_for_test(uint32_t (*now)(void));
// Hides everything and restores volume 100.
void host_osd_reset_for_test(void);
