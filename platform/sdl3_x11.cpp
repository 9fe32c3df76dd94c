#include "platform/sdl3.h"

#include <SDL2/SDL_syswm.h>

bool sdl3_x11_window(SDL_Window* window, void** display, unsigned long* xwindow) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    *display = info.info.x11.display;
    *xwindow = info.info.x11.window;
    return true;
}
