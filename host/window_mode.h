// The game window's place on the desktop: the fullscreen kind the user chose
// and a windowed size that always fits the display it is on.
#pragma once

// Records the windowed size a new window was made with (what leaving a
// fullscreen start returns to) and moves a windowed one fully onto its
// display's usable bounds.
void host_window_started(int width, int height);
// 0 windowed, back at the size and position it had before fullscreen, or
// maximised again when it was;
// 1 borderless fullscreen on the desktop; 2 exclusive fullscreen in the
// display mode closest to the windowed size. False without a window or when
// SDL refuses.
bool host_window_set_fullscreen(int mode);
// Resizes the window to `width` (at least 640) at the display aspect, both
// clamped to the usable bounds, and moves it fully on screen; a fullscreen
// window keeps the size for when it leaves fullscreen. Sets g_video_win_w to
// the width asked (at least 640), however much of it the screen has room for.
void host_window_resize(int width);
// The windowed width the window was made with; 0 before one was.
int host_window_start_width(void);
// Forgets the recorded sizes (between tests).
void host_window_mode_reset_for_test(void);
