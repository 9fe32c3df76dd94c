#include "tests/host/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <atomic>
#include <thread>

namespace x11_window {

namespace {

// A window that goes away between two calls makes a request fail: that is
// an answer here, not a reason to end the test process. The handler is
// Xlib's one for the whole process, so it is ours only while a call runs
// (the program under test links this too, beside SDL's own handler); each
// call ends with its replies read.
int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

struct Quiet {
    int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(ignore_error);
    ~Quiet() { XSetErrorHandler(previous); }
};

// One connection for the test's life: each call is a few round trips.
Display* display() {
    static Display* d = XOpenDisplay(nullptr);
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

// WM_DELETE_WINDOW in WM_PROTOCOLS, as a window manager's close button sends
// it; a manager asks so only a window that lists the protocol (the others it
// would end), so false for those, as for a window that has gone. The request
// is with the server for the window's owner when this returns.
bool send_close(Display* d, Window window) {
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Atom* listed = nullptr;
    int count = 0;
    bool lists = false;
    if (XGetWMProtocols(d, window, &listed, &count)) {
        for (int i = 0; i < count; i++)
            lists = lists || listed[i] == delete_window;
        XFree(listed);
    }
    if (!lists)
        return false;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(delete_window);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &event);
    XSync(d, False);
    return true;
}

} // namespace

unsigned long find(int pid) {
    const Quiet quiet;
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
    const Quiet quiet;
    Display* d = display();
    if (!d || !window)
        return false;
    XResizeWindow(d, window, unsigned(w), unsigned(h));
    XSync(d, False);
    return true;
}

bool move(unsigned long window, int x, int y) {
    const Quiet quiet;
    Display* d = display();
    if (!d || !window)
        return false;
    XMoveWindow(d, window, x, y);
    XSync(d, False);
    return true;
}

bool position(unsigned long window, int* x, int* y) {
    const Quiet quiet;
    Display* d = display();
    Window child = 0;
    return d && window && XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, x, y, &child);
}

bool close(unsigned long window) {
    const Quiet quiet;
    Display* d = display();
    return d && window && send_close(d, window);
}

bool size(unsigned long window, int* w, int* h) {
    const Quiet quiet;
    Display* d = display();
    XWindowAttributes attributes;
    if (!d || !window || !XGetWindowAttributes(d, window, &attributes))
        return false;
    *w = attributes.width;
    *h = attributes.height;
    return true;
}

std::vector<uint32_t> read(unsigned long window, int* w, int* h) {
    const Quiet quiet;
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

// ---- the window manager --------------------------------------------------------

namespace {

// Set when the request to manage the display is refused.
std::atomic<bool> s_refused{false};

int note_refusal(Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess)
        s_refused = true;
    return 0;
}

} // namespace

struct Manager::State {
    Display* display = nullptr;
    bool managing = false;
    std::atomic<bool> stop{false};
    std::function<void(Manager&, unsigned long)> showing;
    std::thread thread;
};

Manager::Manager(const std::string& name, std::function<void(Manager&, unsigned long window)> showing)
    : state_(new State) {
    State& s = *state_;
    s.showing = std::move(showing);
    s.display = XOpenDisplay(name.c_str());
    if (!s.display)
        return;
    // Redirected maps and configures of the root's children: what makes a
    // window manager; the server refuses it to a second one.
    s_refused = false;
    auto* previous = XSetErrorHandler(note_refusal);
    XSelectInput(s.display, DefaultRootWindow(s.display), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(s.display, False);
    XSetErrorHandler(previous);
    s.managing = !s_refused;
    if (!s.managing)
        return;
    s.thread = std::thread([this] {
        State& s = *state_;
        const int fd = ConnectionNumber(s.display);
        while (!s.stop) {
            while (!s.stop && XPending(s.display)) {
                XEvent event;
                XNextEvent(s.display, &event);
                const Quiet quiet;
                if (event.type == MapRequest) {
                    const Window window = event.xmaprequest.window;
                    if (s.showing)
                        s.showing(*this, window);
                    XMapWindow(s.display, window);
                } else if (event.type == ConfigureRequest) {
                    const XConfigureRequestEvent& r = event.xconfigurerequest;
                    XWindowChanges changes = {};
                    changes.x = r.x;
                    changes.y = r.y;
                    changes.width = r.width;
                    changes.height = r.height;
                    changes.border_width = r.border_width;
                    changes.sibling = r.above;
                    changes.stack_mode = r.detail;
                    XConfigureWindow(s.display, r.window, unsigned(r.value_mask), &changes);
                } else if (event.type == CirculateRequest) {
                    if (event.xcirculaterequest.place == PlaceOnTop)
                        XRaiseWindow(s.display, event.xcirculaterequest.window);
                    else
                        XLowerWindow(s.display, event.xcirculaterequest.window);
                }
                XSync(s.display, False);
            }
            pollfd p = {fd, POLLIN, 0};
            poll(&p, 1, 20);
        }
    });
}

Manager::~Manager() {
    state_->stop = true;
    if (state_->thread.joinable())
        state_->thread.join();
    if (state_->display)
        XCloseDisplay(state_->display);
}

bool Manager::managing() const {
    return state_->managing;
}

bool Manager::close(unsigned long window) {
    const Quiet quiet;
    return state_->display && window && send_close(state_->display, window);
}

} // namespace x11_window
