#include "platform/sdl3.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

bool sdl3_x11_window(SDL_Window* window, void** display, unsigned long* xwindow) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    *display = info.info.x11.display;
    *xwindow = info.info.x11.window;
    return true;
}

namespace {

bool x11_of(SDL_Window* window, Display** display, Window* xwindow) {
    void* d = nullptr;
    unsigned long w = 0;
    if (!window || !sdl3_x11_window(window, &d, &w) || !d || !w)
        return false;
    *display = static_cast<Display*>(d);
    *xwindow = Window(w);
    return true;
}

// The window's size on the server, and where its top-left corner is on
// the root when `x` is given: one round trip, two with the place. On SDL's
// own connection, so the reply comes after every event the server sent SDL
// before it, the window's ConfigureNotify among them.
bool server_geometry(Display* d, Window w, int* x, int* y, int* width, int* height) {
    Window root = 0, child = 0;
    int gx = 0, gy = 0;
    unsigned gw = 0, gh = 0, border = 0, depth = 0;
    if (!XGetGeometry(d, w, &root, &gx, &gy, &gw, &gh, &border, &depth))
        return false;
    if (x && !XTranslateCoordinates(d, w, root, 0, 0, x, y, &child))
        return false;
    *width = int(gw);
    *height = int(gh);
    return true;
}

// The window's _NET_FRAME_EXTENTS (left, right, top, bottom); false while it
// has none.
bool read_extents(Display* d, Window w, SDL3FrameExtents* out) {
    const Atom atom = XInternAtom(d, "_NET_FRAME_EXTENTS", True);
    if (atom == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool ok = XGetWindowProperty(d, w, atom, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                        Success &&
                    type == XA_CARDINAL && format == 32 && count == 4 && data;
    if (ok) {
        const long* e = reinterpret_cast<const long*>(data);
        *out = SDL3FrameExtents{int(e[2]), int(e[0]), int(e[3]), int(e[1])};
    }
    if (data)
        XFree(data);
    return ok && out->top >= 0 && out->left >= 0 && out->bottom >= 0 && out->right >= 0;
}

// Whether the window manager lists `name` among the hints it supports.
bool manager_supports(Display* d, const char* name) {
    const Atom supported = XInternAtom(d, "_NET_SUPPORTED", True), wanted = XInternAtom(d, name, True);
    if (supported == None || wanted == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, DefaultRootWindow(d), supported, 0, 4096, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        type == XA_ATOM && format == 32 && data)
        for (unsigned long i = 0; i < count && !found; i++)
            found = Atom(reinterpret_cast<const long*>(data)[i]) == wanted;
    if (data)
        XFree(data);
    return found;
}

} // namespace

bool sdl3_window_frame_extents(SDL_Window* window, SDL3FrameExtents* out) {
    Display* d = nullptr;
    Window w = 0;
    if (x11_of(window, &d, &w))
        return read_extents(d, w, out);
    int top = 0, left = 0, bottom = 0, right = 0;
    if (!window || SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0)
        return false;
    *out = SDL3FrameExtents{top, left, bottom, right};
    return true;
}

bool sdl3_window_request_frame_extents(SDL_Window* window, int ms, SDL3FrameExtents* out) {
    Display* d = nullptr;
    Window w = 0;
    if (!x11_of(window, &d, &w))
        return false;
    if (read_extents(d, w, out))
        return true;
    if (!manager_supports(d, "_NET_REQUEST_FRAME_EXTENTS"))
        return false;
    XEvent request = {};
    request.xclient.type = ClientMessage;
    request.xclient.window = w;
    request.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureNotifyMask | SubstructureRedirectMask, &request);
    XFlush(d);
    // The answer is a property of the window; SDL's own events stay in its
    // queue, so this looks again as the manager has had time to act.
    const Uint64 until = SDL_GetTicks64() + Uint64(ms < 0 ? 0 : ms);
    for (;;) {
        if (read_extents(d, w, out))
            return true;
        if (SDL_GetTicks64() >= until)
            return false;
        SDL_Delay(2);
    }
}

bool sdl3_window_place_now(SDL_Window* window, SDL_Rect* out) {
    Display* d = nullptr;
    Window w = 0;
    if (x11_of(window, &d, &w)) {
        SDL_Rect r{0, 0, 0, 0};
        if (!server_geometry(d, w, &r.x, &r.y, &r.w, &r.h))
            return false;
        *out = r;
        return true;
    }
    if (!window)
        return false;
    SDL_GetWindowPosition(window, &out->x, &out->y);
    SDL_GetWindowSize(window, &out->w, &out->h);
    return true;
}

void sdl3_window_server_size(SDL_Window* window, int* w, int* h) {
    *w = *h = 0;
    Display* d = nullptr;
    Window xw = 0;
    if (x11_of(window, &d, &xw) && server_geometry(d, xw, nullptr, nullptr, w, h))
        return;
    if (window)
        SDL_GetWindowSizeInPixels(window, w, h);
}

bool sdl3_window_move_frame(SDL_Window* window, int x, int y) {
    if (!window)
        return false;
    // SDL asks for its window at the place given less the frame it knows
    // of, which a window manager takes as where the frame goes (north-west
    // gravity): the frame lands at (x, y) whatever SDL knows.
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0)
        top = left = 0;
    SDL_SetWindowPosition(window, x + left, y + top);
    return true;
}

void sdl3_window_black_background(SDL_Window* window, bool black) {
    Display* d = nullptr;
    Window w = 0;
    if (!x11_of(window, &d, &w))
        return;
    if (black)
        XSetWindowBackground(d, w, BlackPixel(d, DefaultScreen(d)));
    else
        XSetWindowBackgroundPixmap(d, w, None);
    XFlush(d);
}
