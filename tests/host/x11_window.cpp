#include "tests/host/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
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

// Counted: the manager's thread and the test's own call at the same time,
// and the handler before the first of them is the one put back after the last.
struct Quiet {
    Quiet() {
        const std::lock_guard<std::mutex> lock(mutex());
        if (depth()++ == 0)
            previous() = XSetErrorHandler(ignore_error);
    }
    ~Quiet() {
        const std::lock_guard<std::mutex> lock(mutex());
        if (--depth() == 0)
            XSetErrorHandler(previous());
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static int& depth() {
        static int n = 0;
        return n;
    }
    static XErrorHandler& previous() {
        static XErrorHandler h = nullptr;
        return h;
    }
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

// A property of `type` (AnyPropertyType for any) in 32-bit items, or in
// bytes for an 8-bit one; empty when the window has none.
std::vector<long> long_property(Display* d, Window w, const char* name, Atom type) {
    const Atom atom = XInternAtom(d, name, True);
    std::vector<long> items;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (atom != None &&
        XGetWindowProperty(d, w, atom, 0, 4096, False, type, &actual, &format, &count, &after, &data) == Success &&
        data && format == 32)
        items.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    if (data)
        XFree(data);
    return items;
}

std::string text_property(Display* d, Window w, const char* name) {
    const Atom atom = XInternAtom(d, name, True);
    std::string text;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (atom != None &&
        XGetWindowProperty(d, w, atom, 0, 1024, False, AnyPropertyType, &actual, &format, &count, &after, &data) ==
            Success &&
        data && format == 8)
        text.assign(reinterpret_cast<char*>(data), count);
    if (data)
        XFree(data);
    return text;
}

std::string title_on(Display* d, Window w) {
    const std::string title = text_property(d, w, "_NET_WM_NAME");
    return title.empty() ? text_property(d, w, "WM_NAME") : title;
}

// The top-level windows: the clients a desktop's manager lists, which it
// has put into frames of its own, else the root's children.
std::vector<Window> top_level(Display* d) {
    std::vector<Window> windows;
    for (long w : long_property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW))
        windows.push_back(Window(w));
    if (!windows.empty())
        return windows;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) && children)
        windows.assign(children, children + count);
    if (children)
        XFree(children);
    return windows;
}

unsigned long find_on(Display* d, int pid, const std::function<bool(const std::string&)>& wanted = nullptr) {
    if (!d)
        return 0;
    const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
    if (pid_atom == None)
        return 0;
    for (Window w : top_level(d)) {
        long owner = 0;
        XWindowAttributes attributes;
        if (!pid_of(d, w, pid_atom, &owner) || owner != pid || !XGetWindowAttributes(d, w, &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        if (!wanted || wanted(title_on(d, w)))
            return w;
    }
    return 0;
}

bool size_on(Display* d, unsigned long window, int* w, int* h) {
    XWindowAttributes attributes;
    if (!d || !window || !XGetWindowAttributes(d, window, &attributes))
        return false;
    *w = attributes.width;
    *h = attributes.height;
    return true;
}

// The rectangle at (x, y), w by h, of the window.
std::vector<uint32_t> read_rect_on(Display* d, unsigned long window, int x, int y, int w, int h) {
    if (!d || !window || w <= 0 || h <= 0)
        return {};
    XImage* image = XGetImage(d, window, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!image)
        return {};
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    // The usual layout of a 24-bit screen is read a word at a time; any
    // other through Xlib, a pixel at a time.
    const uint32_t one = 1;
    const bool little_endian = *reinterpret_cast<const uint8_t*>(&one) == 1;
    const bool words = image->bits_per_pixel == 32 && image->byte_order == (little_endian ? LSBFirst : MSBFirst) &&
                       image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
    for (int row_y = 0; row_y < h; row_y++) {
        uint32_t* row = &pixels[size_t(row_y) * size_t(w)];
        if (words) {
            memcpy(row, image->data + size_t(row_y) * size_t(image->bytes_per_line), size_t(w) * 4);
            for (int column = 0; column < w; column++)
                row[column] &= 0xFFFFFFu;
        } else {
            for (int column = 0; column < w; column++)
                row[column] = uint32_t(XGetPixel(image, column, row_y)) & 0xFFFFFFu;
        }
    }
    XDestroyImage(image);
    return pixels;
}

std::vector<uint32_t> read_on(Display* d, unsigned long window, int* w, int* h) {
    if (!d || !size_on(d, window, w, h))
        return {};
    return read_rect_on(d, window, 0, 0, *w, *h);
}

bool position_on(Display* d, unsigned long window, int* x, int* y) {
    Window child = 0;
    return d && window && XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, x, y, &child);
}

} // namespace

unsigned long find(int pid) {
    const Quiet quiet;
    return find_on(display(), pid);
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
    return position_on(display(), window, x, y);
}

bool close(unsigned long window) {
    const Quiet quiet;
    Display* d = display();
    return d && window && send_close(d, window);
}

bool size(unsigned long window, int* w, int* h) {
    const Quiet quiet;
    return size_on(display(), window, w, h);
}

std::vector<uint32_t> read(unsigned long window, int* w, int* h) {
    const Quiet quiet;
    return read_on(display(), window, w, h);
}

// ---- a connection of the test's own ------------------------------------------------

namespace {

Display* as_display(void* d) {
    return static_cast<Display*>(d);
}

} // namespace

Connection::Connection(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}

Connection::~Connection() {
    // The window's end ends the damage with it: the request may fail.
    if (display_ && damage_) {
        const Quiet quiet;
        XDamageDestroy(as_display(display_), damage_);
        XSync(as_display(display_), False);
    }
    if (display_)
        XCloseDisplay(as_display(display_));
}

bool Connection::open() const {
    return display_ != nullptr;
}

unsigned long Connection::find(int pid, const std::function<bool(const std::string& title)>& wanted) {
    const Quiet quiet;
    return find_on(as_display(display_), pid, wanted);
}

bool Connection::size(unsigned long window, int* w, int* h) {
    const Quiet quiet;
    return size_on(as_display(display_), window, w, h);
}

bool Connection::position(unsigned long window, int* x, int* y) {
    const Quiet quiet;
    return position_on(as_display(display_), window, x, y);
}

std::vector<uint32_t> Connection::read(unsigned long window, int* w, int* h) {
    const Quiet quiet;
    return read_on(as_display(display_), window, w, h);
}

bool Connection::close(unsigned long window) {
    const Quiet quiet;
    return display_ && window && send_close(as_display(display_), window);
}

std::string Connection::title(unsigned long window) {
    const Quiet quiet;
    return display_ && window ? title_on(as_display(display_), window) : std::string();
}

std::vector<uint32_t> Connection::read_area(unsigned long window, int x, int y, int w, int h) {
    const Quiet quiet;
    return read_rect_on(as_display(display_), window, x, y, w, h);
}

bool Connection::managed() {
    const Quiet quiet;
    Display* d = as_display(display_);
    return d && !long_property(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
}

bool Connection::work_area(int* x, int* y, int* w, int* h) {
    const Quiet quiet;
    Display* d = as_display(display_);
    const std::vector<long> area = d ? long_property(d, DefaultRootWindow(d), "_NET_WORKAREA", XA_CARDINAL)
                                     : std::vector<long>();
    if (area.size() < 4)
        return false;
    *x = int(area[0]);
    *y = int(area[1]);
    *w = int(area[2]);
    *h = int(area[3]);
    return true;
}

bool Connection::maximised(unsigned long window) {
    const Quiet quiet;
    Display* d = as_display(display_);
    if (!d || !window)
        return false;
    const Atom vertical = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    const Atom horizontal = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    bool v = false, h = false;
    for (long a : long_property(d, window, "_NET_WM_STATE", XA_ATOM)) {
        v = v || Atom(a) == vertical;
        h = h || Atom(a) == horizontal;
    }
    return v && h;
}

bool Connection::frame_extents(unsigned long window, int* left, int* right, int* top, int* bottom) {
    const Quiet quiet;
    Display* d = as_display(display_);
    const std::vector<long> e =
        d && window ? long_property(d, window, "_NET_FRAME_EXTENTS", XA_CARDINAL) : std::vector<long>();
    if (e.size() != 4)
        return false;
    *left = int(e[0]);
    *right = int(e[1]);
    *top = int(e[2]);
    *bottom = int(e[3]);
    return true;
}

bool Connection::paint_desktop(uint32_t rgb) {
    const Quiet quiet;
    Display* d = as_display(display_);
    if (!d)
        return false;
    XSetWindowBackground(d, DefaultRootWindow(d), rgb);
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, False);
    return true;
}

unsigned long Connection::backdrop(int x, int y, int w, int h, uint32_t rgb) {
    const Quiet quiet;
    Display* d = as_display(display_);
    if (!d || w <= 0 || h <= 0)
        return 0;
    XSetWindowAttributes attributes = {};
    attributes.background_pixel = rgb;
    attributes.override_redirect = True;
    const Window window =
        XCreateWindow(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    if (!window)
        return 0;
    XMapWindow(d, window);
    XLowerWindow(d, window);
    XSync(d, False);
    return window;
}

bool Connection::press(const std::vector<std::string>& keys) {
    Display* d = as_display(display_);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!d || !XTestQueryExtension(d, &event, &error, &major, &minor))
        return false;
    std::vector<KeyCode> codes;
    for (const std::string& name : keys) {
        const KeySym symbol = XStringToKeysym(name.c_str());
        const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(d, symbol);
        if (!code)
            return false;
        codes.push_back(code);
    }
    for (KeyCode code : codes)
        XTestFakeKeyEvent(d, code, True, CurrentTime);
    for (size_t i = codes.size(); i-- > 0;)
        XTestFakeKeyEvent(d, codes[i], False, CurrentTime);
    XSync(d, False);
    return true;
}

bool Connection::note_changes(unsigned long window) {
    const Quiet quiet;
    Display* d = as_display(display_);
    int event = 0, error = 0;
    if (!d || !window || !XDamageQueryExtension(d, &event, &error))
        return false;
    if (damage_)
        XDamageDestroy(d, damage_);
    // One event each time the noted area turns from empty to not: the
    // waiter empties it again as it takes the event.
    damage_ = XDamageCreate(d, window, XDamageReportNonEmpty);
    damage_event_ = event + XDamageNotify;
    XSync(d, False);
    return damage_ != 0;
}

bool Connection::wait_for_change(int ms) {
    Display* d = as_display(display_);
    if (!d || !damage_)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        bool changed = false;
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            changed = changed || event.type == damage_event_;
        }
        if (changed) {
            const Quiet quiet;
            XDamageSubtract(d, damage_, None, None);
            XSync(d, False);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p = {ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, int(left));
    }
}

bool Connection::resize(unsigned long window, int w, int h) {
    const Quiet quiet;
    Display* d = as_display(display_);
    int width = 0, height = 0;
    if (!d || !size_on(d, window, &width, &height))
        return false;
    XResizeWindow(d, window, unsigned(w), unsigned(h));
    XSync(d, False);
    return true;
}

bool Connection::frame(unsigned long window, int* x, int* y, int* w, int* h) {
    const Quiet quiet;
    Display* d = as_display(display_);
    if (!d || !window)
        return false;
    // Up the tree to the root's child.
    Window at = window;
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, at, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            break;
        at = parent;
    }
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, at, &a))
        return false;
    *x = a.x;
    *y = a.y;
    *w = a.width + 2 * a.border_width;
    *h = a.height + 2 * a.border_width;
    return true;
}

bool Connection::move_pointer(int x, int y) {
    Display* d = as_display(display_);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!d || !XTestQueryExtension(d, &event, &error, &major, &minor))
        return false;
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
    XSync(d, False);
    return true;
}

bool Connection::press_button(bool down) {
    Display* d = as_display(display_);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!d || !XTestQueryExtension(d, &event, &error, &major, &minor))
        return false;
    XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
    XSync(d, False);
    return true;
}

// ---- the window manager --------------------------------------------------------

namespace {

// Set when the request to manage the display is refused.
std::atomic<bool> s_refused{false};

// True on a manager's own thread.
thread_local bool t_managing = false;

int note_refusal(Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess)
        s_refused = true;
    return 0;
}

} // namespace

struct Manager::State {
    Display* display = nullptr;
    std::unique_ptr<Connection> queries; // the test's own calls, from its thread
    bool managing = false;
    std::atomic<bool> stop{false};
    std::function<void(Manager&, unsigned long)> showing;
    Maximising maximising;
    std::atomic<bool> cued{false};
    std::vector<Window> held; // asked to be maximised, waiting for the cue
    struct Restore {
        Window window;
        int x, y;
        unsigned w, h; // where it was before, given back when it no longer asks to be maximised
    };
    std::vector<Restore> maximised;
    Atom state = None, vertical = None, horizontal = None;
    std::thread thread;

    // Whether the window's _NET_WM_STATE, as it asks to show, says maximised.
    bool asks_maximised(Window window) const {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        bool maximised = false;
        if (XGetWindowProperty(display, window, state, 0, 32, False, XA_ATOM, &type, &format, &items, &after, &data) ==
                Success &&
            type == XA_ATOM && format == 32 && data)
            for (unsigned long i = 0; i < items; i++) {
                const Atom a = Atom(reinterpret_cast<long*>(data)[i]);
                maximised = maximised || a == vertical || a == horizontal;
            }
        if (data)
            XFree(data);
        return maximised;
    }
    std::vector<Restore>::iterator maximised_entry(Window window) {
        return std::find_if(maximised.begin(), maximised.end(),
                            [window](const Restore& r) { return r.window == window; });
    }
    // The window fills the work area and says so in its _NET_WM_STATE.
    void maximise(Window window) {
        if (maximised_entry(window) == maximised.end()) {
            Window root = 0;
            Restore r = {window, 0, 0, 0, 0};
            unsigned border = 0, depth = 0;
            if (!XGetGeometry(display, window, &root, &r.x, &r.y, &r.w, &r.h, &border, &depth))
                return;
            maximised.push_back(r);
        }
        XMoveResizeWindow(display, window, maximising.x, maximising.y, unsigned(maximising.w), unsigned(maximising.h));
        const long states[] = {long(vertical), long(horizontal)};
        XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states), 2);
    }
    // Back where it was before it was maximised.
    void restore(Window window) {
        held.erase(std::remove(held.begin(), held.end(), window), held.end());
        const auto entry = maximised_entry(window);
        if (entry == maximised.end())
            return;
        XMoveResizeWindow(display, window, entry->x, entry->y, entry->w, entry->h);
        XDeleteProperty(display, window, state);
        maximised.erase(entry);
    }
    // A maximised window stays where it is, whatever place or size it asks
    // for: it is told so, as if it had been moved there (only its
    // stacking changes as asked).
    void keep_maximised(const XConfigureRequestEvent& r) {
        if (r.value_mask & (CWSibling | CWStackMode)) {
            XWindowChanges changes = {};
            changes.sibling = r.above;
            changes.stack_mode = r.detail;
            XConfigureWindow(display, r.window, unsigned(r.value_mask & (CWSibling | CWStackMode)), &changes);
        }
        XEvent notify = {};
        notify.xconfigure.type = ConfigureNotify;
        notify.xconfigure.event = r.window;
        notify.xconfigure.window = r.window;
        notify.xconfigure.x = maximising.x;
        notify.xconfigure.y = maximising.y;
        notify.xconfigure.width = maximising.w;
        notify.xconfigure.height = maximising.h;
        notify.xconfigure.above = None;
        XSendEvent(display, r.window, False, StructureNotifyMask, &notify);
    }
    void maximise_when_cued(Window window) {
        if (maximising.w <= 0 || maximising.h <= 0)
            return;
        if (!maximising.on_cue || cued)
            maximise(window);
        else if (std::find(held.begin(), held.end(), window) == held.end())
            held.push_back(window);
    }
    // The root tells clients the work area and the states understood, as
    // a desktop's manager does.
    void announce() {
        const Window root = DefaultRootWindow(display);
        const long area[] = {maximising.x, maximising.y, maximising.w, maximising.h};
        XChangeProperty(display, root, XInternAtom(display, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(area), 4);
        const long supported[] = {long(state), long(vertical), long(horizontal),
                                  long(XInternAtom(display, "_NET_WORKAREA", False))};
        XChangeProperty(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(supported), 4);
    }
    void handle(XEvent& event, Manager& manager) {
        if (event.type == MapRequest) {
            const Window window = event.xmaprequest.window;
            if (asks_maximised(window))
                maximise_when_cued(window);
            if (showing)
                showing(manager, window);
            XMapWindow(display, window);
        } else if (event.type == ClientMessage && event.xclient.message_type == state) {
            // A shown window's request: remove (0), add (1) or toggle (2)
            // the one or two states named; only the maximised ones are
            // understood here.
            const Window window = event.xclient.window;
            const long* data = event.xclient.data.l;
            const bool maximised_named = Atom(data[1]) == vertical || Atom(data[1]) == horizontal ||
                                         Atom(data[2]) == vertical || Atom(data[2]) == horizontal;
            const bool is_maximised =
                maximised_entry(window) != maximised.end() || std::find(held.begin(), held.end(), window) != held.end();
            if (maximised_named && (data[0] == 1 || (data[0] == 2 && !is_maximised)))
                maximise_when_cued(window);
            else if (maximised_named && (data[0] == 0 || data[0] == 2))
                restore(window);
        } else if (event.type == ConfigureRequest) {
            const XConfigureRequestEvent& r = event.xconfigurerequest;
            if (maximised_entry(r.window) != maximised.end()) {
                keep_maximised(r);
                return;
            }
            XWindowChanges changes = {};
            changes.x = r.x;
            changes.y = r.y;
            changes.width = r.width;
            changes.height = r.height;
            changes.border_width = r.border_width;
            changes.sibling = r.above;
            changes.stack_mode = r.detail;
            XConfigureWindow(display, r.window, unsigned(r.value_mask), &changes);
        } else if (event.type == CirculateRequest) {
            if (event.xcirculaterequest.place == PlaceOnTop)
                XRaiseWindow(display, event.xcirculaterequest.window);
            else
                XLowerWindow(display, event.xcirculaterequest.window);
        } else if (event.type == DestroyNotify) {
            const Window window = event.xdestroywindow.window;
            held.erase(std::remove(held.begin(), held.end(), window), held.end());
            const auto entry = maximised_entry(window);
            if (entry != maximised.end())
                maximised.erase(entry);
        }
    }
};

Manager::Manager(const std::string& name, std::function<void(Manager&, unsigned long window)> showing,
                 Maximising maximising)
    : state_(new State) {
    State& s = *state_;
    s.showing = std::move(showing);
    s.maximising = maximising;
    s.queries = std::make_unique<Connection>(name);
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
    s.state = XInternAtom(s.display, "_NET_WM_STATE", False);
    s.vertical = XInternAtom(s.display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    s.horizontal = XInternAtom(s.display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    if (s.maximising.w > 0 && s.maximising.h > 0)
        s.announce();
    XSync(s.display, False);
    s.thread = std::thread([this] {
        t_managing = true;
        State& s = *state_;
        const int fd = ConnectionNumber(s.display);
        while (!s.stop) {
            while (!s.stop && XPending(s.display)) {
                XEvent event;
                XNextEvent(s.display, &event);
                const Quiet quiet;
                s.handle(event, *this);
                XSync(s.display, False);
            }
            if (s.cued && !s.held.empty()) {
                const Quiet quiet;
                for (Window window : s.held)
                    s.maximise(window);
                s.held.clear();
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
    // Each thread on its own connection: Xlib's are not shared.
    if (!t_managing)
        return state_->queries && state_->queries->close(window);
    const Quiet quiet;
    return state_->display && window && send_close(state_->display, window);
}

void Manager::maximise_held() {
    state_->cued = true;
}

unsigned long Manager::find(int pid) {
    return state_->queries ? state_->queries->find(pid) : 0;
}

bool Manager::size(unsigned long window, int* w, int* h) {
    return state_->queries && state_->queries->size(window, w, h);
}

std::vector<uint32_t> Manager::read(unsigned long window, int* w, int* h) {
    return state_->queries ? state_->queries->read(window, w, h) : std::vector<uint32_t>();
}

Connection& Manager::queries() {
    return *state_->queries;
}

} // namespace x11_window
