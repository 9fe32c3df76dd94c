#include "platform/sdl3.h"

#include <SDL2/SDL_syswm.h>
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

void sdl3_window_server_size(SDL_Window* window, int* w, int* h) {
    *w = *h = 0;
    void* display = nullptr;
    unsigned long xwindow = 0;
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    // On SDL's own connection: the reply comes after every event the
    // server sent it before, the window's ConfigureNotify among them.
    if (window && sdl3_x11_window(window, &display, &xwindow) &&
        XGetGeometry(static_cast<Display*>(display), xwindow, &root, &x, &y, &width, &height, &border, &depth)) {
        *w = int(width);
        *h = int(height);
    } else if (window) {
        SDL_GetWindowSizeInPixels(window, w, h);
    }
}
