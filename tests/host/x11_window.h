// Another process's top-level window on the test display, as a window
// manager sees it: found by the process id SDL records on it (_NET_WM_PID),
// resized and moved from outside, and its pixels read back. Xlib stays in
// the .cpp so that its macros stay out of the tests.
#pragma once

#include <stdint.h>

#include <vector>

namespace x11_window {

// The window's id, 0 while the process has none mapped.
unsigned long find(int pid);
// Asks the server for a new size, as a window manager would; false
// without a display.
bool resize(unsigned long window, int w, int h);
// Moves the window to (x, y) of the screen, as a window manager would;
// false without a display.
bool move(unsigned long window, int x, int y);
// Where the window's top-left corner is on the screen; false when it is gone.
bool position(unsigned long window, int* x, int* y);
// Asks the window to close, as a window manager's close button does;
// false without a display.
bool close(unsigned long window);
// The window's current size; false when it is gone.
bool size(unsigned long window, int* w, int* h);
// Its pixels as 0xRRGGBB, row by row; empty when it cannot be read.
std::vector<uint32_t> read(unsigned long window, int* w, int* h);

} // namespace x11_window
