// Reads a window's pixels back through Xlib, apart from the tests so that
// X11's macros stay out of them.
#include "platform/sdl3.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

std::vector<uint32_t> read_window(SDL_Window* window, int* w, int* h) {
    void* dpy = nullptr;
    unsigned long xw = 0;
    if (!sdl3_x11_window(window, &dpy, &xw))
        return {};
    Display* d = static_cast<Display*>(dpy);
    XSync(d, 0);
    XWindowAttributes attrs;
    XGetWindowAttributes(d, xw, &attrs);
    *w = attrs.width;
    *h = attrs.height;
    XImage* img = XGetImage(d, xw, 0, 0, unsigned(attrs.width), unsigned(attrs.height), AllPlanes, ZPixmap);
    if (!img)
        return {};
    std::vector<uint32_t> px(size_t(*w) * size_t(*h));
    for (int y = 0; y < *h; y++)
        for (int x = 0; x < *w; x++)
            px[size_t(y) * size_t(*w) + size_t(x)] = uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF;
    XDestroyImage(img);
    return px;
}
