// The game window's place on the desktop: the fullscreen kind the user chose
// and a windowed size that always fits the display it is on.
#pragma once

// The window manager's frame around the window when it is neither
// fullscreen nor maximised, as last heard of: false (all 0) before it said.
bool host_window_frame(int* top, int* left, int* bottom, int* right);

// For a new window not shown yet and not fullscreen: asks the window
// manager for its frame and, when it answers, narrows the size made
// (`*width` x `*height`) to fit the usable bounds with the frame around it.
void host_window_fit_before_show(int* width, int* height);
// Shows the new window, centred with its frame in the usable bounds unless
// fullscreen, black until its first picture; then as host_window_started.
void host_window_show(int width, int height);
// Once a frame, after the events: fits the window again when its manager
// announces its frame late, and ends the black background of a change that
// has not come about in 240 frames.
void host_window_tick(void);
// Whether the present waits this frame: a change of the window's size or
// state this module asked for has not reached the window on the server yet,
// or SDL has not heard of the size it reached, and a frame presented now
// would show cut. At most 60 frames for a change. A present that follows
// once the window has become what was asked draws the outcome: the black
// background of the change ends here.
bool host_window_present_held(void);
// Records the windowed size a new window was made with (what leaving a
// fullscreen start returns to) and, for a windowed one, from now on and for
// a while, fits it with its frame to its display's usable bounds as its
// window manager tells the frame.
void host_window_started(int width, int height);
// 0 windowed, back at the size and position it had before fullscreen, or
// maximised again when it was (a window scale chosen in fullscreen is a
// plain window at that size);
// 1 borderless fullscreen on the desktop; 2 exclusive fullscreen in the
// display mode closest to the windowed size. False without a window or when
// SDL refuses.
bool host_window_set_fullscreen(int mode);
// Resizes the window to `width` (at least 640) at the display aspect, both
// clamped to the usable bounds less the window's frame, and moves it with
// its frame fully on screen; a fullscreen window keeps the size for when it
// leaves fullscreen. Sets g_video_win_w to
// the width asked (at least 640), however much of it the screen has room for.
void host_window_resize(int width);
// The windowed width the window was made with; 0 before one was.
int host_window_start_width(void);
// Forgets the recorded sizes (between tests).
void host_window_mode_reset_for_test(void);
