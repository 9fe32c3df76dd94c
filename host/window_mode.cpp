// The game window's size, position and fullscreen kind after start-up.
//
// SDL forgets where a window was once it has been fullscreen, and a size
// asked for is taken as given even when it is larger than the screen, which
// would leave the title bar or the menu out of reach. So this module keeps
// the windowed rectangle itself while the window is fullscreen, and fits
// every size it sets to the usable bounds of the window's display. It does
// not decide the size a setting stands for; the callers do.
#include "host/window_mode.h"

#include "host/config_layers.h"
#include "host/present_window.h"
#include "platform/sdl3.h"

static SDL_Rect s_windowed{SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 0, 0};
// The window was maximised as it went fullscreen: a window manager forgets
// that there, and the rectangle above is then the work area's.
static bool s_windowed_maximised = false;
static int s_start_width = 0;

static bool is_fullscreen(void) {
    return (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) != 0;
}

// Moves the window so that it and its title bar lie inside the usable
// bounds; when it is larger, its top-left corner stays on screen.
static void place_on_screen(int width, int height) {
    const int display = SDL_GetDisplayForWindow(sdl_window);
    SDL_Rect bounds;
    if (!SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, &bounds) || bounds.w <= 0 || bounds.h <= 0)
        return;
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(sdl_window, &top, &left, &bottom, &right) != 0)
        top = left = bottom = right = 0;
    int x = 0, y = 0;
    SDL_GetWindowPosition(sdl_window, &x, &y);
    int nx = x, ny = y;
    if (nx + width + right > bounds.x + bounds.w)
        nx = bounds.x + bounds.w - width - right;
    if (nx - left < bounds.x)
        nx = bounds.x + left;
    if (ny + height + bottom > bounds.y + bounds.h)
        ny = bounds.y + bounds.h - height - bottom;
    if (ny - top < bounds.y)
        ny = bounds.y + top;
    if (nx != x || ny != y)
        SDL_SetWindowPosition(sdl_window, nx, ny);
}

void host_window_started(int width, int height) {
    s_start_width = width;
    s_windowed = SDL_Rect{SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height};
    if (sdl_window && !is_fullscreen())
        place_on_screen(width, height);
}

bool host_window_set_fullscreen(int mode) {
    if (!sdl_window)
        return false;
    const bool was_fullscreen = is_fullscreen();
    if (!was_fullscreen) {
        SDL_GetWindowPosition(sdl_window, &s_windowed.x, &s_windowed.y);
        SDL_GetWindowSize(sdl_window, &s_windowed.w, &s_windowed.h);
        s_windowed_maximised = (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_MAXIMIZED) != 0;
    }
    if (mode == 0) {
        if (SDL_SetWindowFullscreen(sdl_window, 0) != 0)
            return false;
        if (!was_fullscreen)
            return true;
        // Maximised again rather than given the work area's size as its
        // own, which the window manager would place with its frame partly
        // off the screen.
        if (s_windowed_maximised) {
            SDL_MaximizeWindow(sdl_window);
        } else if (s_windowed.w > 0 && s_windowed.h > 0) {
            SDL_SetWindowSize(sdl_window, s_windowed.w, s_windowed.h);
            SDL_SetWindowPosition(sdl_window, s_windowed.x, s_windowed.y);
            place_on_screen(s_windowed.w, s_windowed.h);
        }
        return true;
    }
    if (mode == 2) {
        // Without a mode at least as large as the window, SDL's own choice
        // (the desktop's) is the closest there is.
        SDL_DisplayMode wanted{}, closest{};
        wanted.w = s_windowed.w;
        wanted.h = s_windowed.h;
        const int display = SDL_GetWindowDisplayIndex(sdl_window);
        const bool found = display >= 0 && SDL_GetClosestDisplayMode(display, &wanted, &closest) != nullptr;
        SDL_SetWindowDisplayMode(sdl_window, found ? &closest : nullptr);
    }
    return SDL_SetWindowFullscreen(sdl_window, mode == 2 ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
}

void host_window_resize(int width) {
    // The setting keeps the width asked, as a start too large for the
    // screen keeps it: the window is what is fitted.
    g_video_win_w = width < 640 ? 640 : width;
    const int height = clamp_window_aspect(&width, g_video_aspect_num, g_video_aspect_den);
    if (!sdl_window)
        return;
    if (is_fullscreen()) {
        s_windowed.w = width;
        s_windowed.h = height;
        return;
    }
    // A window manager keeps a maximised window at its size, and SDL would
    // then take the size asked for as the window's: the picture would be
    // laid out for a size the window does not have.
    if (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_MAXIMIZED)
        SDL_RestoreWindow(sdl_window);
    SDL_SetWindowSize(sdl_window, width, height);
    place_on_screen(width, height);
}

int host_window_start_width(void) {
    return s_start_width;
}

void host_window_mode_reset_for_test(void) {
    s_windowed = SDL_Rect{SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 0, 0};
    s_windowed_maximised = false;
    s_start_width = 0;
}
