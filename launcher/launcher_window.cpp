// The launcher's window: SDL started with video, gamepads and sensors, one
// window with an OpenGL 3.3 core context sized to fit the user's screen, its
// metrics, icon and buffer swaps, and the images and textures the launcher's
// pages draw. One record per launcher run, on the launcher's thread; the
// host, which opens the game's window after the launcher, keeps SDL running
// across close with launcher_platform_set_quit_sdl(0).
#include "launcher/launcher_platform.h"

#include "platform/close_request.h"
#include "platform/double_click.h"
#include "platform/sdl3.h"
#include "ui/launcher_ui.h"

#include <GL/gl.h>
#include <stb_image.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

uint8_t s_quit_sdl = 1;

constexpr int kMargin = 64; // across both sides of each axis
constexpr int kMinWidth = 820, kMinHeight = 600;

void quit_sdl_if_owned() {
    if (s_quit_sdl)
        SDL_Quit();
}

// The usable screen: LNG_FORCE_USABLE_BOUNDS when it reads "WxH" with both
// positive, else the primary display's; false when neither gives one.
bool usable_bounds(int* w, int* h) {
    const char* forced = getenv("LNG_FORCE_USABLE_BOUNDS");
    if (forced && forced[0] && sscanf(forced, "%dx%d", w, h) == 2 && *w > 0 && *h > 0)
        return true;
    const SDL_DisplayID display = SDL_GetPrimaryDisplay();
    SDL_Rect bounds;
    if (display < 0 || !SDL_GetDisplayUsableBounds(display, &bounds) || bounds.w <= 0 || bounds.h <= 0)
        return false;
    *w = bounds.w;
    *h = bounds.h;
    return true;
}

LauncherTexture load_texture(const char* path, int tolerance) {
    LauncherTexture texture = {0, 0, 0};
    int w = 0, h = 0;
    uint8_t* pixels = launcher_image_load_rgba(path, &w, &h);
    if (!pixels)
        return texture;
    if (tolerance >= 0) {
        const uint8_t key[3] = {pixels[0], pixels[1], pixels[2]};
        const size_t count = size_t(w) * size_t(h);
        for (size_t i = 0; i < count; i++) {
            uint8_t* px = pixels + i * 4;
            if (abs(px[0] - key[0]) <= tolerance && abs(px[1] - key[1]) <= tolerance &&
                abs(px[2] - key[2]) <= tolerance)
                px[3] = 0;
        }
    }
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    launcher_image_free(pixels);
    texture.id = id;
    texture.width = w;
    texture.height = h;
    return texture;
}

} // namespace

extern "C" {

void launcher_platform_set_quit_sdl(int quit) {
    s_quit_sdl = uint8_t(quit);
}

void launcher_platform_fit_size(int usable_w, int usable_h, int* width, int* height) {
    const int req_w = *width, req_h = *height;
    if (usable_w <= 0 || usable_h <= 0 || usable_w < kMargin + 1 || usable_h < kMargin + 1)
        return;
    const int avail_w = usable_w - kMargin, avail_h = usable_h - kMargin;
    if (req_w <= avail_w && req_h <= avail_h)
        return;
    const float sx = float(avail_w) / float(req_w), sy = float(avail_h) / float(req_h);
    const float s = sx < sy ? sx : sy;
    if (!(s > 0.0f && s < 1.0f))
        return;
    int w = int(float(req_w) * s), h = int(float(req_h) * s);
    if (w < kMinWidth && usable_w >= kMinWidth + kMargin)
        w = kMinWidth;
    if (h < kMinHeight && usable_h >= kMinHeight + kMargin)
        h = kMinHeight;
    if (w > avail_w)
        w = avail_w;
    if (h > avail_h)
        h = avail_h;
    if (w > 0)
        *width = w;
    if (h > 0)
        *height = h;
}

int launcher_platform_open(LauncherPlatform* platform, const char* title, int width, int height) {
    if (!platform)
        return 0;
    memset(platform, 0, sizeof *platform);
    launcher_boot_timing_mark("sui:platform_open:begin");
    SDL_SetMainReady();
    // DualSense pads report their motion sensors only through HIDAPI.
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS5, "1");
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) {
        fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
        return 0;
    }
    close_request_watch();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    if (width > 0 && height > 0) {
        int usable_w = 0, usable_h = 0;
        if (usable_bounds(&usable_w, &usable_h))
            launcher_platform_fit_size(usable_w, usable_h, &width, &height);
    }
    SDL_Window* window = SDL_CreateWindow(title ? title : "Launcher", width, height,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window) {
        fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
        quit_sdl_if_owned();
        return 0;
    }
    platform->window = window;
    platform->gl_context = SDL_GL_CreateContext(window);
    if (!platform->gl_context) {
        fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        SDL_DestroyWindow(window);
        platform->window = nullptr;
        quit_sdl_if_owned();
        return 0;
    }
    SDL_GL_MakeCurrent(window, platform->gl_context);
    SDL_GL_SetSwapInterval(1);
    launcher_platform_refresh_metrics(platform);
    platform->double_click_seconds = float(double_click_seconds(window));
    launcher_boot_timing_mark("sui:platform_open:window+gl_ready");
    return 1;
}

void launcher_platform_refresh_metrics(LauncherPlatform* platform) {
    if (!platform || !platform->window)
        return;
    int w = 0, h = 0;
    SDL_GetWindowSize(platform->window, &w, &h);
    platform->width = w;
    platform->height = h;
    SDL_GetWindowSizeInPixels(platform->window, &w, &h);
    platform->pixel_width = w;
    platform->pixel_height = h;
    const float scale = SDL_GetWindowDisplayScale(platform->window);
    platform->display_scale = scale > 0.0f ? scale : 1.0f;
}

void launcher_platform_set_icon(LauncherPlatform* platform, const char* path) {
    if (!platform || !platform->window || !path || !path[0])
        return;
    int w = 0, h = 0;
    uint8_t* pixels = launcher_image_load_rgba(path, &w, &h);
    if (!pixels)
        return;
    if (SDL_Surface* surface = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_RGBA32, pixels, w * 4)) {
        SDL_SetWindowIcon(platform->window, surface);
        SDL_DestroySurface(surface);
    }
    launcher_image_free(pixels);
}

void launcher_platform_present(LauncherPlatform* platform) {
    if (platform && platform->window)
        SDL_GL_SwapWindow(platform->window);
}

void launcher_platform_close(LauncherPlatform* platform) {
    if (!platform)
        return;
    if (platform->gl_context) {
        SDL_GL_DestroyContext(platform->gl_context);
        platform->gl_context = nullptr;
    }
    if (platform->window) {
        // A close request sent to the window since the frame loop last looked
        // is still unread: once the window is gone SDL drops it as addressed
        // to no window of its own. Taken off the screen first (nobody closes
        // a window they cannot see), the window's events are read up to
        // then, and the request stays pending for whoever runs next.
        SDL_HideWindow(platform->window);
        SDL_PumpEvents();
        SDL_DestroyWindow(platform->window);
        platform->window = nullptr;
    }
    quit_sdl_if_owned();
}

uint8_t* launcher_image_load_rgba(const char* path, int* width, int* height) {
    if (!path || !path[0])
        return nullptr;
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load(path, &w, &h, &channels, 4);
    if (!pixels)
        return nullptr;
    if (w <= 0 || h <= 0) {
        stbi_image_free(pixels);
        return nullptr;
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    return pixels;
}

void launcher_image_free(uint8_t* pixels) {
    if (pixels)
        stbi_image_free(pixels);
}

LauncherTexture launcher_texture_load(const char* path) {
    return load_texture(path, -1);
}

LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance) {
    return load_texture(path, tolerance < 0 ? 0 : tolerance);
}

void launcher_texture_free(LauncherTexture* texture) {
    if (!texture || !texture->id)
        return;
    const GLuint id = texture->id;
    glDeleteTextures(1, &id);
    texture->id = 0;
}

} // extern "C"
