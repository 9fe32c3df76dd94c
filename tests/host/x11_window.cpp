#include "tests/host/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11_window {

namespace {

// A window that goes away between two calls makes a request fail: that is
// an answer here, not a reason to end the test process.
int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

// One connection for the test's life: each call is a few round trips.
Display* display() {
    static Display* d = [] {
        XSetErrorHandler(ignore_error);
        return XOpenDisplay(nullptr);
    }();
    return d;
}

bool pid_of(Display* d, Window w, Atom pid_atom, long* pid) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool ok = XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                       &data) == Success &&
                    type == XA_CARDINAL && format == 32 && items == 1 && data;
    if (ok)
        *pid = *reinterpret_cast<long*>(data);
    if (data)
        XFree(data);
    return ok;
}

} // namespace

unsigned long find(int pid) {
    Display* d = display();
    if (!d)
        return 0;
    const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
    if (pid_atom == None)
        return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
        return 0;
    unsigned long found = 0;
    for (unsigned int i = 0; i < count && !found; i++) {
        long owner = 0;
        XWindowAttributes attributes;
        if (pid_of(d, children[i], pid_atom, &owner) && owner == pid &&
            XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable)
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

bool resize(unsigned long window, int w, int h) {
    Display* d = display();
    if (!d || !window)
        return false;
    XResizeWindow(d, window, unsigned(w), unsigned(h));
    XSync(d, False);
    return true;
}

bool move(unsigned long window, int x, int y) {
    Display* d = display();
    if (!d || !window)
        return false;
    XMoveWindow(d, window, x, y);
    XSync(d, False);
    return true;
}

bool position(unsigned long window, int* x, int* y) {
    Display* d = display();
    Window child = 0;
    return d && window && XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, x, y, &child);
}

bool close(unsigned long window) {
    Display* d = display();
    if (!d || !window)
        return false;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &event);
    XSync(d, False);
    return true;
}

bool size(unsigned long window, int* w, int* h) {
    Display* d = display();
    XWindowAttributes attributes;
    if (!d || !window || !XGetWindowAttributes(d, window, &attributes))
        return false;
    *w = attributes.width;
    *h = attributes.height;
    return true;
}

std::vector<uint32_t> read(unsigned long window, int* w, int* h) {
    Display* d = display();
    if (!d || !size(window, w, h))
        return {};
    XImage* image = XGetImage(d, window, 0, 0, unsigned(*w), unsigned(*h), AllPlanes, ZPixmap);
    if (!image)
        return {};
    std::vector<uint32_t> pixels(size_t(*w) * size_t(*h));
    for (int y = 0; y < *h; y++)
        for (int x = 0; x < *w; x++)
            pixels[size_t(y) * size_t(*w) + size_t(x)] = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFFu;
    XDestroyImage(image);
    return pixels;
}

} // namespace x11_window
