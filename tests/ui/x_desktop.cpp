/*
 * Every function here shares one lazily opened Xlib connection and returns false when it could not
 * be opened. Pointer motion and button events go through XTest and are flushed with XSync before
 * returning. The settings publisher puts an XSETTINGS block on a 1x1 window of that connection and
 * makes it the selection owner.
 */
#include "tests/ui/x_desktop.h"

#include "tests/support/xsettings_block.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace x_desktop {

namespace {

// One connection for the process's life: it owns the settings selection.
Display* display() {
    // Opened once: a failed open stays null, and every later call sees it without retrying.
    static Display* d = XOpenDisplay(nullptr);
    return d;
}

} // namespace

bool usable(std::string* why) {
    Display* d = display();
    int event = 0, error = 0, major = 0, minor = 0;
    if (!d)
        *why = "no X display";
    else if (!XTestQueryExtension(d, &event, &error, &major, &minor))
        *why = "the X server has no XTEST";
    // True only with a display and an empty `why`, so the caller must pass it in empty.
    return d && why->empty();
}

bool move_pointer(unsigned long window, int x, int y) {
    Display* d = display();
    if (!d)
        return false;
    int root_x = 0, root_y = 0;
    Window child = 0;
    // XTest motion takes root-window coordinates, so the window pixel is translated first.
    if (!XTranslateCoordinates(d, window, DefaultRootWindow(d), x, y, &root_x, &root_y, &child))
        return false;
    XTestFakeMotionEvent(d, DefaultScreen(d), root_x, root_y, CurrentTime);
    XSync(d, False);
    return true;
}

bool press(bool down) {
    Display* d = display();
    if (!d)
        return false;
    XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
    XSync(d, False);
    return true;
}

bool publish_double_click_time(int milliseconds) {
    Display* d = display();
    if (!d)
        return false;
    const Atom settings = XInternAtom(d, "_XSETTINGS_SETTINGS", False);
    const Atom selection = XInternAtom(d, "_XSETTINGS_S0", False);
    // This window lives as long as the connection, and the selection ownership with it.
    const Window manager = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const std::vector<uint8_t> bytes =
        xsettings_block::block({xsettings_block::integer("Net/DoubleClickTime", milliseconds)});
    XChangeProperty(d, manager, settings, settings, 8, PropModeReplace, bytes.data(), int(bytes.size()));
    XSetSelectionOwner(d, selection, manager, CurrentTime);
    XSync(d, False);
    // Ownership is read back from the server, since XSetSelectionOwner itself reports nothing.
    return XGetSelectionOwner(d, selection) == manager;
}

} // namespace x_desktop
