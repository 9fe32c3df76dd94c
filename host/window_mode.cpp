// The game window's size, position and fullscreen kind after start-up.
//
// SDL forgets where a window was once it has been fullscreen, and a size
// asked for is taken as given even when it is larger than the screen, which
// would leave the title bar or the menu out of reach. So this module keeps
// the windowed rectangle itself while the window is fullscreen, and fits
// every size it sets, with the window manager's frame around it, to the
// usable bounds of the window's display. It does not decide the size a
// setting stands for; the callers do.
//
// The frame's size is known for sure only once the window manager tells
// it: for a window not shown yet when asked, else once the window shows,
// and it may change as the window leaves fullscreen. For a while after each
// of those, the window is fitted again to a frame the manager announces
// late.
//
// While the window changes size or state at this module's request, the X
// server exposes parts of it that it has not drawn yet; with no background
// it would leave there what the screen showed before (the desktop, other
// windows, the window's own old picture). So the window has a black
// background from such a change until it has drawn for the outcome, and
// none otherwise, so that a size change the user drags is not blacked out
// at each step.
#include "host/window_mode.h"

#include "host/config_layers.h"
#include "host/present_window.h"
#include "platform/sdl3.h"

static SDL_Rect s_windowed{SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 0, 0};
// The window was maximised as it went fullscreen: a window manager forgets
// that there, and the rectangle above is then the work area's.
static bool s_windowed_maximised = false;
static int s_start_width = 0;
// The frame of the window when it is neither fullscreen nor maximised, as
// the window manager last told it.
static SDL3FrameExtents s_frame;
static bool s_frame_known = false;
// Frames left in which a frame the manager announces late is fitted to.
static int s_refit_frames = 0;
// What the last change asked the window to become: plain or fullscreen at
// a size, or maximised at a size other than the one it had when asked (SDL
// takes either state as the window's as soon as it asks for it). Its
// background stays black until a frame has been presented for that, or for
// kBlackFramesAtMost frames when the window never becomes that.
enum class Asked { Plain, Maximised, Fullscreen };
static Asked s_asked = Asked::Plain;
static int s_asked_w = 0, s_asked_h = 0, s_asked_from_w = 0, s_asked_from_h = 0;
static int s_black_frames = 0;
// Frames left in which presents wait for the window to become what was
// asked and for SDL to have heard of its size: a frame laid out for the
// window as it was would show cut in the window as it becomes, and one
// laid out for the size SDL expects would show cut in the window as it
// still is. Not at the first show, whose window manager may wait for a
// first picture before it maximises.
static int s_hold_frames = 0;

// Long enough for a window manager's answer on a busy machine; a manager
// that never answers costs no more at start-up.
static const int kFrameRequestMs = 500;
static const int kRefitFrames = 120;
static const int kBlackFramesAtMost = 240;
static const int kHoldFramesAtMost = 60;

static bool is_fullscreen(void) {
    return (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) != 0;
}

static bool is_maximised(void) {
    return (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_MAXIMIZED) != 0;
}

static bool usable_bounds(SDL_Rect* bounds) {
    const int display = sdl_window ? SDL_GetDisplayForWindow(sdl_window) : 0;
    return SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, bounds) && bounds->w > 0 && bounds->h > 0;
}

static bool same_frame(const SDL3FrameExtents& a, const SDL3FrameExtents& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// The manager's frame of a shown window that is neither fullscreen nor
// maximised (those it frames otherwise, or not at all): true when it
// differs from the one known.
static bool learn_frame(void) {
    SDL3FrameExtents frame;
    if (!sdl_window || is_fullscreen() || is_maximised() || !sdl3_window_frame_extents(sdl_window, &frame))
        return false;
    const bool changed = !s_frame_known || !same_frame(frame, s_frame);
    s_frame = frame;
    s_frame_known = true;
    return changed;
}

bool host_window_frame(int* top, int* left, int* bottom, int* right) {
    *top = s_frame.top;
    *left = s_frame.left;
    *bottom = s_frame.bottom;
    *right = s_frame.right;
    return s_frame_known;
}

// Where a window and its frame lie, or the bounds they must lie in.
struct WindowPlace {
    int x, y, w, h;
};

// `frame` moved, as little as it takes, inside `bounds`; when it is larger,
// its top-left corner stays inside.
static WindowPlace place_in_bounds(WindowPlace frame, WindowPlace bounds) {
    if (frame.x + frame.w > bounds.x + bounds.w)
        frame.x = bounds.x + bounds.w - frame.w;
    if (frame.x < bounds.x)
        frame.x = bounds.x;
    if (frame.y + frame.h > bounds.y + bounds.h)
        frame.y = bounds.y + bounds.h - frame.h;
    if (frame.y < bounds.y)
        frame.y = bounds.y;
    return frame;
}

// SDL waits a while for a size or a place it asks for to change the
// window: one the window has already is not asked for.
static void resize_to(int width, int height) {
    int w = 0, h = 0;
    SDL_Rect now;
    SDL_GetWindowSize(sdl_window, &w, &h);
    if (w != width || h != height || !sdl3_window_place_now(sdl_window, &now) || now.w != width || now.h != height)
        SDL_SetWindowSize(sdl_window, width, height);
}

// Moves the window of `width` x `height` whose top-left corner is at
// (x, y), or centred on the usable bounds for SDL_WINDOWPOS_CENTERED, so
// that it and its frame lie inside the usable bounds; when larger, its
// title bar's top-left corner stays on screen.
static void place_on_screen(int x, int y, int width, int height) {
    SDL_Rect bounds;
    if (!usable_bounds(&bounds))
        return;
    const SDL3FrameExtents& f = s_frame;
    WindowPlace frame{x - f.left, y - f.top, width + f.left + f.right, height + f.top + f.bottom};
    if (x == SDL_WINDOWPOS_CENTERED || y == SDL_WINDOWPOS_CENTERED) {
        frame.x = bounds.x + (bounds.w - frame.w) / 2;
        frame.y = bounds.y + (bounds.h - frame.h) / 2;
    }
    const WindowPlace placed = place_in_bounds(frame, WindowPlace{bounds.x, bounds.y, bounds.w, bounds.h});
    int sdl_x = 0, sdl_y = 0;
    SDL_Rect now;
    SDL_GetWindowPosition(sdl_window, &sdl_x, &sdl_y);
    const int to_x = placed.x + f.left, to_y = placed.y + f.top;
    if (sdl_x != to_x || sdl_y != to_y || !sdl3_window_place_now(sdl_window, &now) || now.x != to_x ||
        now.y != to_y)
        sdl3_window_move_frame(sdl_window, placed.x, placed.y);
}

// The server fills what it exposes of the window with black from here until
// the window has become `what` (a plain window `width` x `height`) and
// drawn for it.
static void ask(Asked what, int width, int height, bool hold = true) {
    s_asked = what;
    s_asked_w = width;
    s_asked_h = height;
    SDL_Rect now{0, 0, 0, 0};
    sdl3_window_place_now(sdl_window, &now);
    s_asked_from_w = now.w;
    s_asked_from_h = now.h;
    if (s_black_frames == 0)
        sdl3_window_black_background(sdl_window, true);
    s_black_frames = kBlackFramesAtMost;
    s_hold_frames = hold ? kHoldFramesAtMost : 0;
    present_next_frame_whole();
}

void host_window_fit_before_show(int* width, int* height) {
    if (!sdl_window || is_fullscreen())
        return;
    SDL3FrameExtents frame;
    if (!sdl3_window_request_frame_extents(sdl_window, kFrameRequestMs, &frame))
        return;
    s_frame = frame;
    s_frame_known = true;
    int w = *width;
    const int h = clamp_window_aspect(&w, g_video_aspect_num, g_video_aspect_den);
    if (w == *width && h == *height)
        return;
    *width = w;
    *height = h;
    SDL_SetWindowSize(sdl_window, w, h);
}

void host_window_show(int width, int height) {
    if (!sdl_window)
        return;
    const bool fullscreen = is_fullscreen();
    if (!fullscreen)
        place_on_screen(SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height);
    ask(fullscreen ? Asked::Fullscreen : is_maximised() ? Asked::Maximised : Asked::Plain, width, height, false);
    SDL_ShowWindow(sdl_window);
    host_window_started(width, height);
}

// A plain window fitted again, and placed so, when the manager announces a
// frame other than the one it was fitted to.
static void refit_to_frame(void) {
    if (!learn_frame())
        return;
    SDL_Rect now;
    if (!sdl3_window_place_now(sdl_window, &now))
        return;
    int w = now.w;
    int h = clamp_window_aspect(&w, g_video_aspect_num, g_video_aspect_den);
    if (w < now.w || h < now.h) {
        ask(Asked::Plain, w, h);
        resize_to(w, h);
    } else {
        w = now.w;
        h = now.h;
    }
    place_on_screen(now.x, now.y, w, h);
}

void host_window_started(int width, int height) {
    s_start_width = width;
    s_windowed = SDL_Rect{SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height};
    if (sdl_window && !is_fullscreen()) {
        s_refit_frames = kRefitFrames;
        refit_to_frame();
    }
}

bool host_window_set_fullscreen(int mode) {
    if (!sdl_window)
        return false;
    const bool was_fullscreen = is_fullscreen();
    if (!was_fullscreen) {
        learn_frame();
        SDL_Rect now;
        if (sdl3_window_place_now(sdl_window, &now)) {
            s_windowed = now;
        } else {
            SDL_GetWindowPosition(sdl_window, &s_windowed.x, &s_windowed.y);
            SDL_GetWindowSize(sdl_window, &s_windowed.w, &s_windowed.h);
        }
        s_windowed_maximised = is_maximised();
    }
    if (mode == 0) {
        if (!was_fullscreen)
            return SDL_SetWindowFullscreen(sdl_window, 0) == 0;
        // SDL tells the manager whether the window is maximised as it
        // leaves fullscreen: said then, the window goes straight back to
        // what it was, not through the other. Maximised again rather than
        // given the work area's size as its own, which the window manager
        // would place with its frame partly off the screen.
        ask(s_windowed_maximised ? Asked::Maximised : Asked::Plain, s_windowed.w, s_windowed.h);
        if (s_windowed_maximised)
            SDL_MaximizeWindow(sdl_window);
        else
            SDL_RestoreWindow(sdl_window);
        if (SDL_SetWindowFullscreen(sdl_window, 0) != 0)
            return false;
        if (!s_windowed_maximised && s_windowed.w > 0 && s_windowed.h > 0) {
            resize_to(s_windowed.w, s_windowed.h);
            place_on_screen(s_windowed.x, s_windowed.y, s_windowed.w, s_windowed.h);
        }
        s_refit_frames = kRefitFrames;
        return true;
    }
    const int display = SDL_GetWindowDisplayIndex(sdl_window);
    SDL_Rect screen{0, 0, 0, 0};
    if (display < 0 || SDL_GetDisplayBounds(display, &screen) != 0)
        screen.w = screen.h = 0;
    if (mode == 2) {
        // Without a mode at least as large as the window, SDL's own choice
        // (the desktop's) is the closest there is.
        SDL_DisplayMode wanted{}, closest{};
        wanted.w = s_windowed.w;
        wanted.h = s_windowed.h;
        const bool found = display >= 0 && SDL_GetClosestDisplayMode(display, &wanted, &closest) != nullptr;
        SDL_SetWindowDisplayMode(sdl_window, found ? &closest : nullptr);
        if (found) {
            screen.w = closest.w;
            screen.h = closest.h;
        }
    }
    ask(Asked::Fullscreen, screen.w, screen.h);
    return SDL_SetWindowFullscreen(sdl_window, mode == 2 ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
}

void host_window_resize(int width) {
    // The setting keeps the width asked, as a start too large for the
    // screen keeps it: the window is what is fitted.
    g_video_win_w = width < 640 ? 640 : width;
    learn_frame();
    const int height = clamp_window_aspect(&width, g_video_aspect_num, g_video_aspect_den);
    if (!sdl_window)
        return;
    if (is_fullscreen()) {
        // The size chosen is what the window comes back to, maximised
        // before or not: the latest choice. Where it was maximised, it is
        // centred.
        if (s_windowed_maximised)
            s_windowed.x = s_windowed.y = SDL_WINDOWPOS_CENTERED;
        s_windowed.w = width;
        s_windowed.h = height;
        s_windowed_maximised = false;
        return;
    }
    // A window manager keeps a maximised window at its size, and SDL would
    // then take the size asked for as the window's: the picture would be
    // laid out for a size the window does not have. Where it was maximised,
    // it is centred.
    ask(Asked::Plain, width, height);
    SDL_Rect now{SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 0, 0};
    if (is_maximised())
        SDL_RestoreWindow(sdl_window);
    else if (!sdl3_window_place_now(sdl_window, &now))
        SDL_GetWindowPosition(sdl_window, &now.x, &now.y);
    resize_to(width, height);
    place_on_screen(now.x, now.y, width, height);
}

// Whether the window, as the server has it now (`now`), is what was asked.
static bool as_asked(const SDL_Rect& now) {
    const Uint32 flags = SDL_GetWindowFlags(sdl_window);
    const bool fullscreen = (flags & SDL_WINDOW_FULLSCREEN) != 0, maximised = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    if (s_asked == Asked::Fullscreen)
        return fullscreen && (s_asked_w <= 0 || (now.w == s_asked_w && now.h == s_asked_h));
    if (s_asked == Asked::Maximised)
        return maximised && !fullscreen && (now.w != s_asked_from_w || now.h != s_asked_from_h);
    return !fullscreen && !maximised && now.w == s_asked_w && now.h == s_asked_h;
}

static void end_black(void) {
    s_black_frames = 0;
    s_hold_frames = 0;
    sdl3_window_black_background(sdl_window, false);
}

void host_window_tick(void) {
    if (!sdl_window)
        return;
    if (s_refit_frames > 0) {
        s_refit_frames--;
        refit_to_frame();
    }
    if (s_black_frames > 0 && --s_black_frames == 0)
        end_black();
}

bool host_window_present_held(void) {
    if (!sdl_window || s_black_frames == 0)
        return false;
    int w = 0, h = 0;
    SDL_Rect now;
    SDL_GetWindowSize(sdl_window, &w, &h);
    if (!sdl3_window_place_now(sdl_window, &now))
        return false;
    const bool asked = as_asked(now), there = asked && now.w == w && now.h == h;
    if (!there && s_hold_frames > 0) {
        s_hold_frames--;
        return true;
    }
    s_hold_frames = 0;
    // The present that follows is laid out for the window's size on the
    // server, whatever SDL has heard of it: it draws the outcome. What the
    // window does after (a drag the user starts at once) is not this
    // change's to black out.
    if (asked)
        end_black();
    return false;
}

int host_window_start_width(void) {
    return s_start_width;
}

void host_window_mode_reset_for_test(void) {
    s_windowed = SDL_Rect{SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 0, 0};
    s_windowed_maximised = false;
    s_start_width = 0;
    s_frame = SDL3FrameExtents{};
    s_frame_known = false;
    s_refit_frames = 0;
    s_asked = Asked::Plain;
    s_black_frames = 0;
    s_hold_frames = 0;
}
