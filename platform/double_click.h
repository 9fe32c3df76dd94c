// The desktop's double-click time: how far apart two presses of a button may
// come and still make one double click. A view that opens a folder on the
// first click of a double click must know when the second click is part of
// it; a time shorter than the desktop's turns a person's ordinary double
// click into two clicks. On X11 the desktop publishes the time through its
// settings manager (XSETTINGS) and, traditionally, the X resources; SDL
// offers nothing for it.
#pragma once

#include "platform/sdl3.h"

#include <stddef.h>

// The time used where the desktop publishes none, in seconds.
constexpr double kDoubleClickFallbackSeconds = 0.5;

// The double-click time of the desktop `window` is shown on, in seconds: on
// X11 the settings manager's Net/DoubleClickTime, else the multiClickTime
// resource, else kDoubleClickFallbackSeconds (also on other video drivers
// and for a null window). Asks the display server: read it once per window.
double double_click_seconds(SDL_Window* window);

// The same for an Xlib connection (a Display*, null for none).
double double_click_seconds_x11(void* display);

// Net/DoubleClickTime from a settings manager's _XSETTINGS_SETTINGS bytes,
// in milliseconds. False for a block that breaks the format anywhere (the
// bytes come from another program), and for one without that setting as an
// integer of 1 to 5,000 ms.
bool double_click_from_xsettings(const unsigned char* bytes, size_t size, int* milliseconds);

// The multiClickTime resource (as "*multiClickTime: 400" sets it) from the
// text of the X resource database, in milliseconds; false without one that
// is a whole number of 1 to 5,000 ms.
bool double_click_from_resources(const char* text, int* milliseconds);
