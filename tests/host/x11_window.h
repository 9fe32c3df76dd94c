// Another process's top-level window on the test display, as a window
// manager sees it: found by the process id SDL records on it (_NET_WM_PID),
// resized, moved and asked to close from outside, and its pixels read back;
// a connection of the test's own to another display, which also reads what
// a desktop's window manager says of the window and presses keys there; and
// a window manager of the test's own. Xlib stays in the .cpp so that its
// macros stay out of the tests.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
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
// Asks the window to close, as a window manager's close button does (the
// request is with the server when this returns); false without a display,
// or when the window does not take the request (a manager would end its
// program instead).
bool close(unsigned long window);
// The window's current size; false when it is gone.
bool size(unsigned long window, int* w, int* h);
// Its pixels as 0xRRGGBB, row by row; empty when it cannot be read.
std::vector<uint32_t> read(unsigned long window, int* w, int* h);

// A connection to the X display `name`, used from one thread at a time. A
// desktop's window manager puts each window into a frame of its own: the
// windows are found among the clients it lists (_NET_CLIENT_LIST), else
// among the root's children.
class Connection {
  public:
    explicit Connection(const std::string& name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // False when the display could not be opened.
    bool open() const;
    // As the functions above, on this display. `wanted`, when given, picks
    // among the process's windows by title.
    unsigned long find(int pid, const std::function<bool(const std::string& title)>& wanted = nullptr);
    bool size(unsigned long window, int* w, int* h);
    bool position(unsigned long window, int* x, int* y);
    std::vector<uint32_t> read(unsigned long window, int* w, int* h);
    bool close(unsigned long window);
    // The window's title; empty when it has none or is gone.
    std::string title(unsigned long window);
    // The pixels of the rectangle of the window at (x, y), w by h, as
    // 0xRRGGBB row by row; empty when it cannot be read.
    std::vector<uint32_t> read_area(unsigned long window, int x, int y, int w, int h);
    // Whether a window manager says it manages the display
    // (_NET_SUPPORTING_WM_CHECK on the root).
    bool managed();
    // The work area the window manager announces (_NET_WORKAREA); false
    // when it announces none.
    bool work_area(int* x, int* y, int* w, int* h);
    // Whether the window's _NET_WM_STATE says it is maximised both ways.
    bool maximised(unsigned long window);
    // The frame the window manager announces around the window
    // (_NET_FRAME_EXTENTS), in pixels on each side; false when it
    // announces none.
    bool frame_extents(unsigned long window, int* left, int* right, int* top, int* bottom);
    // The desktop's background (the root window's) turns `rgb` (0xRRGGBB
    // on a 24-bit screen), shown at once wherever no window covers it.
    bool paint_desktop(uint32_t rgb);
    // A window of colour `rgb` at (x, y), w by h, that no window manager
    // frames, below every other window: another program's window behind
    // the one a test looks at. 0 when it could not be made.
    unsigned long backdrop(int x, int y, int w, int h, uint32_t rgb);
    // Presses the keys (X keysym names, "Alt_L", "Return") in order and lets
    // them go in reverse, through the XTEST extension, to the window that
    // has the focus; false without the extension or a key of the name.
    bool press(const std::vector<std::string>& keys);
    // From now on, every change to the window's pixels is noted (the DAMAGE
    // extension), one window at a time; false without the extension.
    bool note_changes(unsigned long window);
    // Waits up to `ms` milliseconds for a change noted since the last call:
    // true when one came (a look after this sees it, or a later one).
    bool wait_for_change(int ms);
    // Asks the server for a new size of the window, as a program asks a
    // window manager (which then decides); false when the window is gone.
    bool resize(unsigned long window, int w, int h);
    // Where the window's frame lies on the screen, its border included: the
    // rectangle of the root's child that holds the window (the window
    // itself without a manager that frames it); false when it is gone.
    bool frame(unsigned long window, int* x, int* y, int* w, int* h);
    // The pointer moved to (x, y) of the screen, and its first button
    // pressed or let go there, through the XTEST extension; false without it.
    bool move_pointer(int x, int y);
    bool press_button(bool down);

  private:
    void* display_;
    unsigned long damage_ = 0;
    int damage_event_ = -1;
};

// How a Manager maximises, as a desktop's manager does: the root announces
// the work area (_NET_WORKAREA), and a window that asks to be maximised
// (the _NET_WM_STATE it holds as it asks to show, or its request to the
// root once shown) is made to fill it. With `on_cue` the window shows at
// its own size first and fills the work area only once
// Manager::maximise_held() is called. An empty area maximises nothing.
struct Maximising {
    int x = 0, y = 0, w = 0, h = 0;
    bool on_cue = false;
};

// The window manager of the X display `name` (one of the test's own: a
// display has at most one), run from a thread of its own: windows show only
// once it maps them, and it passes their sizes and places on as asked.
// `showing` is called on that thread with each window that asks to show,
// just before it shows, to act as a manager acts then (close() below).
class Manager {
  public:
    Manager(const std::string& name, std::function<void(Manager&, unsigned long window)> showing,
            Maximising maximising = {});
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // False when there was no display or it has a manager already.
    bool managing() const;
    // As x11_window::close, from the manager (for `showing`) or from the
    // test's thread.
    bool close(unsigned long window);
    // The windows held back so far fill the work area now, and any that
    // asks later does so at once.
    void maximise_held();
    // As x11_window::find, size and read, on this manager's display; from
    // the test's thread.
    unsigned long find(int pid);
    bool size(unsigned long window, int* w, int* h);
    std::vector<uint32_t> read(unsigned long window, int* w, int* h);
    // The test thread's connection to the manager's display.
    Connection& queries();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace x11_window
