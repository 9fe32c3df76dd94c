// Window and presentation objects of the host shell, and the software
// present path. The window is created once at start-up; the SDL renderer,
// its streaming texture and the CPU staging buffer are created on first need
// and kept to the end of the run. Hardware presenters replace the SDL path
// when their context exists; this build has none active, so every frame
// goes through the staging buffer.
#include "host/present_window.h"

#include "debug/latency_ring.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "host/config_layers.h"
#include "host/frame.h"
#include "host/host_services.h"
#include "host/host_shell.h"
#include "host/osd.h"
#include "host/pacing.h"
#include "host/present.h"
#include "host/screenshot.h"
#include "host/smooth.h"
#include "platform/sdl3.h"

#include <stdio.h>
#include <stdlib.h>

SDL_Window* sdl_window = nullptr;
SDL_Renderer* sdl_renderer = nullptr;
SDL_Texture* sdl_texture = nullptr;
uint32_t* sdl_pixel_buf = nullptr;
bool g_gl_active = false, g_vk_active = false;
int32_t g_logical_w = 640;
bool g_ws_engaged = false;

static int s_usable_w = 0, s_usable_h = 0; // injected for tests
static bool s_disabled_frame_presented = false;
static int s_sw_scale_nearest = -1;
static int s_staging_scale = 0;
static uint32_t s_black_pad[2560];

void present_set_usable_bounds_for_test(int w, int h) {
    s_usable_w = w;
    s_usable_h = h;
}

int clamp_window_aspect(int* width, int num, int den) {
    int w = *width <= 0 ? 1280 : (*width < 640 ? 640 : *width);
    int uw = s_usable_w, uh = s_usable_h;
    if (uw <= 0 || uh <= 0) {
        SDL_Rect bounds;
        if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDisplayUsableBounds(0, &bounds) == 0) {
            uw = bounds.w;
            uh = bounds.h;
        }
    }
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    if (uw > 0 && uh > 0) {
        if (*width <= 0)
            w = uw;
        if (w > uw)
            w = uw;
        if ((int64_t)w * den / num > uh)
            w = (int)((int64_t)uh * num / den);
    }
    *width = w;
    return (int)((int64_t)w * den / num);
}

static void set_logical_presentation(int scale) {
    const int height = 480 * scale;
    g_logical_w =
        g_video_aspect_num > 0 && g_video_aspect_den > 0 ? g_video_aspect_num * height / g_video_aspect_den : 640;
    SDL_RenderSetLogicalSize(sdl_renderer, g_logical_w, height);
}

int ensure_sw_sdl_present(void) {
    if (!sdl_window)
        return -1;
    const int s = g_video_scale < 1 ? 1 : g_video_scale;
    if (!sdl_renderer) {
        const Uint32 flags = present_effective_swap_interval() ? SDL_RENDERER_PRESENTVSYNC : 0;
        sdl_renderer = SDL_CreateRenderer(sdl_window, -1, flags);
        if (!sdl_renderer)
            sdl_renderer = SDL_CreateRenderer(sdl_window, -1, flags);
        if (!sdl_renderer) {
            printf("tarnis: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return -1;
        }
        set_logical_presentation(s);
    }
    if (!sdl_texture) {
        sdl_texture =
            SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 640 * s, 576 * s);
        if (!sdl_texture) {
            printf("tarnis: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
            return -1;
        }
        SDL_SetTextureScaleMode(sdl_texture, g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    }
    if (!sdl_pixel_buf) {
        sdl_pixel_buf = (uint32_t*)malloc((size_t)s * s * 1474560u);
        if (!sdl_pixel_buf) {
            printf("tarnis: netplay SW present: staging alloc failed\n");
            return -1;
        }
        s_staging_scale = s;
    }
    return 0;
}

// ---- bring-up and tear-down ---------------------------------------------------------------

bool host_window_bring_up(const char* title, const char* argv0) {
    SDL_SetHint("SDL_RENDER_SCALE_QUALITY", g_video_aa ? "1" : "0");
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI", "1");
    SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "0");
    SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_XBOX", "1");

    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (g_video_renderer == 2)
        flags |= SDL_WINDOW_VULKAN;
    if (g_fullscreen == 1 || g_fullscreen == 2)
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    int width = g_video_win_w;
    const int height = clamp_window_aspect(&width, g_video_aspect_num, g_video_aspect_den);
    sdl_window = SDL_CreateWindow(title, width, height, flags);
    if (!sdl_window) {
        fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }
    psx_apply_window_icon(sdl_window, argv0);
    if (!g_fullscreen && !g_video_win_w_explicit)
        SDL_MaximizeWindow(sdl_window);
    refresh_host_display_cadence(1, 1);

    // The hardware presenters are not wired to the window yet: a requested
    // OpenGL or Vulkan renderer falls back to the software backend, as a
    // failed context would, and the software presentation shows every frame.
    if (g_video_renderer == 1 || g_video_renderer == 2) {
        gr_set_backend(0);
        if (g_video_renderer == 1)
            g_gl_fbo_present = true;
    }
    g_video_scale = gr_scale();
    const int s = g_video_scale < 1 ? 1 : g_video_scale;
    Uint32 renderer_flags = present_effective_swap_interval() ? SDL_RENDERER_PRESENTVSYNC : 0;
    sdl_renderer = SDL_CreateRenderer(sdl_window, -1, renderer_flags);
    if (!sdl_renderer)
        sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
    if (!sdl_renderer) {
        fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
        return false;
    }
    set_logical_presentation(s);
    sdl_pixel_buf = (uint32_t*)malloc((size_t)s * s * 1474560u);
    if (!sdl_pixel_buf) {
        fprintf(stderr, "failed to allocate %dx staging buffer\n", s);
        return false;
    }
    s_staging_scale = s;
    sdl_texture =
        SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 640 * s, 576 * s);
    if (!sdl_texture) {
        fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
        return false;
    }
    SDL_SetTextureScaleMode(sdl_texture, g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    return true;
}

void host_window_tear_down(void) {
    if (sdl_texture)
        SDL_DestroyTexture(sdl_texture);
    if (sdl_renderer)
        SDL_DestroyRenderer(sdl_renderer);
    if (sdl_window)
        SDL_DestroyWindow(sdl_window);
    free(sdl_pixel_buf);
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    sdl_window = nullptr;
    sdl_pixel_buf = nullptr;
}

// ---- the present step ----------------------------------------------------------------------

PresentRect present_destination(int height, int s, bool as_43) {
    const int logical_h = 480 * s;
    PresentRect r;
    r.w = as_43 ? 640 * s : g_logical_w;
    r.x = (g_logical_w - r.w) / 2;
    r.y = 0;
    r.h = logical_h;
    if (as_43 && height > 0 && height < 240) {
        r.h = height * logical_h / 240;
        if (r.h < 1)
            r.h = 1;
        r.y = (logical_h - r.h) / 2;
    }
    return r;
}

static void present_sdl_blank(void) {
    if (ensure_sw_sdl_present() != 0)
        return;
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    host_osd_draw_sdl(sdl_renderer);
    SDL_RenderPresent(sdl_renderer);
}

void present_frame(void) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) {
        smooth_60_present(nullptr, 0, 0, false);
        present_ring_note_frame(0, info.width, info.height, 0);
        if (!s_disabled_frame_presented) {
            s_disabled_frame_presented = true;
            present_sdl_blank();
        }
        return;
    }
    s_disabled_frame_presented = false;
    if (ensure_sw_sdl_present() != 0)
        return;
    const int height = info.is24 && info.frame_height ? info.frame_height : info.height;
    const bool native_43 = info.is24 || g_ws_engaged;
    present_ring_note_frame(native_43 ? 1 : 3, info.width, height, info.width);
    const bool as_43 = native_43;

    // Staging never leaves the buffer: the display is at most 640 × 576 and
    // the buffer holds 640·s × 576·s.
    int scale = info.is24 || g_video_scale < 2 ? 1 : g_video_scale;
    if (scale > s_staging_scale)
        scale = 1;
    const int w = info.width > 640 ? 640 : info.width, h = height > 576 ? 576 : height;
    uint32_t* buffer = sdl_pixel_buf;
    if (scale == 1) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                buffer[y * w + x] = gpu_display_pixel_argb(&info, x, (uint32_t)y);
    } else {
        gr_render_display_hires(buffer, w * scale * 4, info.x, info.y, w, h);
    }
    const int out_w = w * scale, out_h = h * scale;
    smooth_60_present(buffer, (uint32_t)out_w, (uint32_t)out_h, !info.is24 && !native_43);
    if (frame_blend_enabled() && !info.is24 && scale == 1 && !g_smooth_60fps)
        frame_blend_present(buffer, (uint32_t)(out_w * out_h));

    const SDL_Rect src{0, 0, out_w, out_h};
    SDL_UpdateTexture(sdl_texture, &src, buffer, out_w * 4);
    const int s = s_staging_scale;
    if (out_h < s * 576) {
        const SDL_Rect pad{0, out_h, out_w < 2560 ? out_w : 2560, 1};
        for (uint32_t& p : s_black_pad)
            p = 0xFF000000u;
        SDL_UpdateTexture(sdl_texture, &pad, s_black_pad, (int)sizeof s_black_pad);
    }
    const PresentRect d = present_destination(h, s, as_43);
    const SDL_Rect dst{d.x, d.y, d.w, d.h};
    const int nearest = !g_video_aa || info.is24;
    if (nearest != s_sw_scale_nearest) {
        SDL_SetTextureScaleMode(sdl_texture, nearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
        s_sw_scale_nearest = nearest;
    }
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    SDL_RenderCopy(sdl_renderer, sdl_texture, &src, &dst);
    host_osd_draw_sdl(sdl_renderer);
    char shot_path[512];
    if (present_shot_take(shot_path, sizeof shot_path))
        present_shot_done(present_shot_capture(sdl_renderer, shot_path));
    latency_ring_mark(2);
    const uint64_t before = SDL_GetPerformanceCounter();
    SDL_RenderPresent(sdl_renderer);
    latency_ring_mark(3);
    const uint64_t took = SDL_GetPerformanceCounter() - before;
    if (took * 4 > SDL_GetPerformanceFrequency() && !g_present_vsync_disabled) {
        // Three presents slower than 250 ms: the driver's vsync is stalling
        // us, so the pacer takes over for the rest of the run.
        if (++g_present_slow_count == 3 && SDL_RenderSetVSync(sdl_renderer, 0) == 0)
            g_present_vsync_disabled = 1;
    }
    host_osd_present_done();
}
