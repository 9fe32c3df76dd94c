// What a person's X desktop does to a program's window, done by the test
// from an X connection of its own to $DISPLAY: the pointer moved and its
// first button pressed and released by the server itself (XTest), as a hand
// on the mouse does, and a settings manager that publishes the desktop's
// double-click time. Xlib stays in the .cpp so that its macros stay out of
// the tests.
#pragma once

#include <string>

namespace x_desktop {

// False, with the reason, without a display or without XTest on it.
bool usable(std::string* why);
// Moves the pointer onto pixel (x, y) of the X window `window`; the motion
// is with the server when this returns.
bool move_pointer(unsigned long window, int x, int y);
// Presses (or releases) the first button where the pointer is; the event is
// with the server when this returns.
bool press(bool down);
// Becomes the display's settings manager for screen 0, publishing
// Net/DoubleClickTime as `milliseconds`; it stays so while the process
// keeps its connection.
bool publish_double_click_time(int milliseconds);

} // namespace x_desktop
