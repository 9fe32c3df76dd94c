// Window and presentation objects of the host shell, and the present step.
//
// Start-up creates the window and tries the chosen hardware presenter
// (OpenGL or Vulkan); a context that cannot be created never ends the run:
// the backend falls back to software and the SDL 2D renderer shows the
// frames instead. Per frame, the present step decides which presenter runs
// and with which geometry, stages ARGB pixels in the CPU buffer when a CPU
// present is needed, and records the decision in the present ring.
//
// The staging buffer and the software texture hold 640·s × 576·s pixels for
// the scale s they were made at; nothing is ever staged past that, so a wide
// frame that would not fit is shown as its 4:3 picture instead.
#include "host/present_window.h"

#include "debug/latency_ring.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_state.h"
#include "host/config_layers.h"
#include "host/frame.h"
#include "host/host_services.h"
#include "host/host_shell.h"
#include "host/host_state.h"
#include "host/osd.h"
#include "host/pacing.h"
#include "host/present.h"
#include "host/present_ring.h"
#include "host/screenshot.h"
#include "host/smooth.h"
#include "host/window_mode.h"
#include "media/mdec.h"
#include "platform/sdl3.h"
#include "render/backends.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"

#include <stb_image.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

void host_select_backend(int renderer) {
    gr_set_backend(renderer == 1 ? 1 : renderer == 2 ? 2 : 0);
}

SDL_Window* sdl_window = nullptr;
SDL_Renderer* sdl_renderer = nullptr;
SDL_Texture* sdl_texture = nullptr;
uint32_t* sdl_pixel_buf = nullptr;
bool g_gl_active = false, g_vk_active = false;
int32_t g_logical_w = 640;
bool g_ws_engaged = false;
bool s_netplay_sim_native_scale = false, s_netplay_gl_present = false, s_netplay_sw_gpu_locked = false;
bool s_force_present_after_load = false;

static bool s_disabled_frame_presented = false;
static int s_sw_scale_nearest = -1;
static int s_staging_scale = 0; // the scale the buffer and the texture were made for
static uint32_t s_black_pad[2560];
static SDL_Rect s_sw_hold_src, s_sw_hold_dst;
static bool s_sw_hold_valid = false;
// The window's size as the SDL renderer was made, which its window buffer
// keeps until its first present, and whether that has come (every frame
// begun is presented).
static int s_sw_made_w = 0, s_sw_made_h = 0;
static bool s_sw_presented = false;

static bool netplay_flag_set(void) {
    return s_netplay_sim_native_scale || s_netplay_gl_present || s_netplay_sw_gpu_locked;
}

// ---- SDL helpers -----------------------------------------------------------------------------

SDL_Renderer* psx_sdl_create_renderer(SDL_Window* window, int flags) {
    SDL_Renderer* renderer = SDL_CreateRenderer(window, nullptr);
    if (renderer && (flags & 2))
        SDL_SetRenderVSync(renderer, 1);
    return renderer;
}

void psx_sdl_render_copy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src, const SDL_Rect* dst) {
    SDL_FRect fsrc, fdst;
    if (src)
        fsrc = SDL_FRect{(float)src->x, (float)src->y, (float)src->w, (float)src->h};
    if (dst)
        fdst = SDL_FRect{(float)dst->x, (float)dst->y, (float)dst->w, (float)dst->h};
    SDL_RenderTexture(renderer, texture, src ? &fsrc : nullptr, dst ? &fdst : nullptr);
}

void configure_core_gl_context_attributes(void) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

int clamp_window_aspect(int* width, int num, int den) {
    int w = *width <= 0 ? 1280 : (*width < 640 ? 640 : *width);
    SDL_Rect bounds{0, 0, 0, 0};
    const int display = sdl_window ? SDL_GetDisplayForWindow(sdl_window) : 0;
    if ((sdl3_test_usable_bounds || SDL_WasInit(SDL_INIT_VIDEO)) &&
        !SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, &bounds))
        bounds.w = bounds.h = 0;
    // A window's frame needs room on screen too, or its title bar ends up
    // out of reach.
    int top = 0, left = 0, bottom = 0, right = 0;
    host_window_frame(&top, &left, &bottom, &right);
    bounds.w -= left + right;
    bounds.h -= top + bottom;
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    if (bounds.w > 0 && bounds.h > 0) {
        if (*width <= 0)
            w = bounds.w;
        if (w > bounds.w)
            w = bounds.w;
        if ((int64_t)w * den / num > bounds.h)
            w = (int)((int64_t)bounds.h * num / den);
    }
    *width = w;
    return (int)((int64_t)w * den / num);
}

static void window_size_now(int* w, int* h) {
    *w = *h = 0;
    SDL_GetWindowSizeInPixels(sdl_window, w, h);
}

// The SDL renderer just made: its window buffer has the window's size.
static void sw_renderer_made(void) {
    sdl3_window_server_size(sdl_window, &s_sw_made_w, &s_sw_made_h);
    s_sw_presented = false;
}

// Starts an SDL frame on black, laid out for the window's size as the
// server has it now. A renderer drawing through OpenGL has its window
// buffer take the window's size as it first draws after a present, but it
// lays the frame out for SDL's size, which lags the server's by the resizes
// of a moving edge whose events SDL has not handled yet: they are handled
// here first. Until its first present the buffer keeps the size it had as
// the renderer was made, however the window manager has sized the window
// since: a first frame for another size is preceded by a black present,
// which is right at any size.
static void sw_begin_frame(void) {
    int w = 0, h = 0, server_w = 0, server_h = 0;
    window_size_now(&w, &h);
    sdl3_window_server_size(sdl_window, &server_w, &server_h);
    if (server_w != w || server_h != h) {
        SDL_PumpEvents();
        window_size_now(&w, &h);
    }
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    if (!s_sw_presented && (w != s_sw_made_w || h != s_sw_made_h)) {
        SDL_RenderPresent(sdl_renderer);
        SDL_RenderClear(sdl_renderer);
    }
    s_sw_presented = true;
}

static void set_logical_presentation(int height) {
    g_logical_w =
        g_video_aspect_num > 0 && g_video_aspect_den > 0 ? g_video_aspect_num * height / g_video_aspect_den : 640;
    SDL_SetRenderLogicalPresentation(sdl_renderer, g_logical_w, height, SDL_LOGICAL_PRESENTATION_LETTERBOX);
}

static int present_scale(void) {
    if (netplay_flag_set())
        return 1;
    return g_video_scale < 1 ? 1 : g_video_scale;
}

static uint32_t* allocate_staging(int s) {
    uint32_t* buffer = (uint32_t*)malloc((size_t)s * s * 1474560u);
    if (buffer)
        s_staging_scale = s;
    return buffer;
}

int ensure_sw_sdl_present(void) {
    if (!sdl_window)
        return -1;
    const int s = present_scale();
    if (!sdl_renderer) {
        sdl_renderer = SDL_CreateRenderer(sdl_window, nullptr);
        if (!sdl_renderer)
            sdl_renderer = SDL_CreateRenderer(sdl_window, nullptr);
        if (!sdl_renderer) {
            printf("tarnis: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return -1;
        }
        if (present_effective_swap_interval())
            SDL_SetRenderVSync(sdl_renderer, 1);
        set_logical_presentation(480 * s);
        sw_renderer_made();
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
        sdl_pixel_buf = allocate_staging(s);
        if (!sdl_pixel_buf) {
            printf("tarnis: netplay SW present: staging alloc failed\n");
            return -1;
        }
    }
    return 0;
}

// ---- bring-up and tear-down ---------------------------------------------------------------

// Artwork comes from mods: refuse what no bezel needs before decoding it.
static const long kBezelMaxBytes = 16l << 20;
static const int kBezelMaxSide = 8192;

static void load_bezel_artwork(const std::string& path) {
    std::string bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        long size = -1;
        if (fseek(f, 0, SEEK_END) == 0 && (size = ftell(f)) > 0 && size <= kBezelMaxBytes &&
            fseek(f, 0, SEEK_SET) == 0) {
            bytes.resize((size_t)size);
            if (fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
                bytes.clear();
        }
        fclose(f);
    }
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = nullptr;
    if (!bytes.empty() && stbi_info_from_memory((const stbi_uc*)bytes.data(), (int)bytes.size(), &w, &h, &channels) &&
        w > 0 && h > 0 && w <= kBezelMaxSide && h <= kBezelMaxSide)
        pixels = stbi_load_from_memory((const stbi_uc*)bytes.data(), (int)bytes.size(), &w, &h, &channels, 4);
    if (!pixels) {
        printf("tarnis: bezel artwork not loaded: %s\n", path.c_str());
        return;
    }
    gl_renderer_set_bezel(pixels, w, h);
    stbi_image_free(pixels);
    printf("tarnis: bezel artwork %dx%d from %s\n", w, h, path.c_str());
}

// A hardware renderer that did not start hands over to the software
// rasteriser at the internal scale the user chose (a renderer without its
// context may not have taken it).
static void fall_back_to_software(void) {
    gr_set_backend(0);
    gr_set_scale(g_video_scale);
}

static void bring_up_opengl(void) {
    gl_renderer_set_swap_interval(present_effective_swap_interval());
    // The switch took OpenGL only when its presentation exists.
    g_gl_active = gr_backend() == 1 && gl_renderer_init_context(sdl_window) != 0;
    if (g_gl_active && !g_bezel_path.empty())
        load_bezel_artwork(g_bezel_path);
    if (g_gl_active && (s_netplay_gl_present || gl_renderer_cpu_auth_dual())) {
        gl_renderer_set_cpu_auth_dual(1);
        g_gl_fbo_present = false;
        s_netplay_gl_present = true;
        s_netplay_sim_native_scale = true;
    } else if (!g_gl_active) {
        fall_back_to_software();
        gl_renderer_set_cpu_auth_dual(0);
        g_gl_fbo_present = true;
        if (s_netplay_gl_present) {
            gr_set_scale(1);
            s_netplay_sim_native_scale = true;
        }
        s_netplay_gl_present = false;
    }
    if (!netplay_flag_set())
        g_video_scale = gr_scale();
    gl_renderer_set_interpolation(g_frame_interpolation, g_frame_interpolation_blend, g_host_refresh_hz,
                                  g_frame_interpolation_fps,
                                  g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 59.94);
}

static void bring_up_vulkan(void) {
    vk_renderer_set_present_mode(present_effective_swap_interval());
    // Vulkan presents from the VRAM its own backend draws: without that
    // backend in the switch it has nothing to show.
    g_vk_active = gr_backend() == 2 && vk_renderer_init_context(sdl_window) != 0;
    if (!g_vk_active)
        fall_back_to_software();
    if (!netplay_flag_set())
        g_video_scale = gr_scale();
}

bool host_window_bring_up(const char* title, const char* argv0) {
    // A context is tried only for a backend the switch took: a window made
    // for a context that will not come fails outright on some drivers.
    // The window shows once its presentation stands: SDL makes it again for
    // a renderer of another kind (the software presentation's), and a
    // window manager's close request sent to the first one would be lost
    // with it.
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN;
    if (g_video_renderer == 1 && gr_backend() == 1) {
        configure_core_gl_context_attributes();
        flags |= SDL_WINDOW_OPENGL;
    } else if (g_video_renderer == 2 && gr_backend() == 2) {
        flags |= SDL_WINDOW_VULKAN;
    }
    // SDL gives a window made exclusive the display mode closest to its size.
    if (g_fullscreen == 1)
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    else if (g_fullscreen == 2)
        flags |= SDL_WINDOW_FULLSCREEN;
    int width = g_video_win_w;
    int height = clamp_window_aspect(&width, g_video_aspect_num, g_video_aspect_den);
    sdl_window = SDL_CreateWindow(title, width, height, flags);
    if (!sdl_window && (flags & (SDL_WINDOW_OPENGL | SDL_WINDOW_VULKAN))) {
        // No window for that API (no driver, no surface extension): the
        // software presentation still needs one.
        fprintf(stderr, "SDL_CreateWindow failed: %s; trying without a hardware renderer\n", SDL_GetError());
        fall_back_to_software();
        flags &= ~Uint32(SDL_WINDOW_OPENGL | SDL_WINDOW_VULKAN);
        sdl_window = SDL_CreateWindow(title, width, height, flags);
    }
    if (!sdl_window) {
        fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }
    psx_apply_window_icon(sdl_window, argv0);
    host_window_fit_before_show(&width, &height);
    if (!g_fullscreen && !g_video_win_w_explicit)
        SDL_MaximizeWindow(sdl_window);
    refresh_host_display_cadence(1, 1);

    if (g_video_renderer == 1)
        bring_up_opengl();
    else if (g_video_renderer == 2)
        bring_up_vulkan();
    const int s = present_scale();
    if (!g_gl_active && !g_vk_active) {
        sdl_renderer = psx_sdl_create_renderer(sdl_window, present_effective_swap_interval() ? 3 : 1);
        if (!sdl_renderer)
            sdl_renderer = SDL_CreateRenderer(sdl_window, nullptr);
        if (!sdl_renderer) {
            fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return false;
        }
        set_logical_presentation(netplay_flag_set() ? 480 : 480 * g_video_scale);
        sw_renderer_made();
    }
    sdl_pixel_buf = allocate_staging(s);
    if (!sdl_pixel_buf) {
        fprintf(stderr, "failed to allocate %dx staging buffer\n", s);
        return false;
    }
    if (!g_gl_active && !g_vk_active) {
        sdl_texture =
            SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 640 * s, 576 * s);
        if (!sdl_texture) {
            fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
            return false;
        }
        SDL_SetTextureScaleMode(sdl_texture, g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    }
    // Last: SDL's renderer may have made the window again where it began.
    host_window_show(width, height);
    return true;
}

void host_window_tear_down(void) {
    if (g_gl_active)
        gl_renderer_shutdown();
    if (g_vk_active)
        vk_renderer_shutdown();
    g_gl_active = g_vk_active = false;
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
    s_staging_scale = 0;
    s_sw_scale_nearest = -1;
    s_sw_hold_valid = false;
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

static void sdl_present_timed(void) {
    latency_ring_mark(2);
    const uint64_t before = SDL_GetPerformanceCounter();
    SDL_RenderPresent(sdl_renderer);
    latency_ring_mark(3);
    const uint64_t took = SDL_GetPerformanceCounter() - before;
    if (took * 4 > SDL_GetPerformanceFrequency() && !g_present_vsync_disabled) {
        // Three presents slower than 250 ms: the driver's vsync is stalling
        // us, so the pacer takes over for the rest of the run.
        if (++g_present_slow_count == 3 && SDL_SetRenderVSync(sdl_renderer, 0))
            g_present_vsync_disabled = 1;
    }
    host_osd_present_done();
}

// A staged screenshot is the finished picture, overlays included, taken
// just before it is shown.
static void sdl_take_staged_shot(void) {
    if (FILE* shot = present_shot_take())
        present_shot_done(present_shot_capture(sdl_renderer, shot));
}

static void present_blank(void) {
    if (g_gl_active) {
        gl_renderer_present_blank();
    } else if (g_vk_active) {
        vk_renderer_present_blank();
    } else if (ensure_sw_sdl_present() == 0) {
        sw_begin_frame();
        host_osd_draw_sdl(sdl_renderer);
        sdl_take_staged_shot();
        sdl_present_timed();
    }
}

bool present_sw_hold_valid(void) {
    return s_sw_hold_valid && sdl_renderer && sdl_texture;
}

void present_sw_hold_redraw(void) {
    if (!sdl_renderer)
        return;
    sw_begin_frame();
    if (s_sw_hold_valid && sdl_texture)
        psx_sdl_render_copy(sdl_renderer, sdl_texture, &s_sw_hold_src, &s_sw_hold_dst);
    host_osd_draw_sdl(sdl_renderer);
    sdl_take_staged_shot();
    SDL_RenderPresent(sdl_renderer);
    host_osd_present_done();
}

void present_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, int width, int height) {
    if (info->is24) {
        // The staging blacks what is not uploaded yet, once per present.
        depth24_stage_scanout(info, out, (uint32_t)width);
        return;
    }
    for (int y = 0; y < height; y++)
        gpu_display_row_argb(info, (uint32_t)y, out + (size_t)y * width, (uint32_t)width);
}

// Stages the 4:3 picture of the display at `scale`.
static void stage_display(const GpuDisplayInfo& info, int scale, int width, int height) {
    if (scale == 1)
        present_stage_scanout(&info, sdl_pixel_buf, width, height);
    else
        gr_render_display_hires(sdl_pixel_buf, width * scale * 4, info.x, info.y, width, height);
}

static void present_sdl(int out_w, int out_h, int height, bool as_43, bool is24) {
    if (ensure_sw_sdl_present() != 0)
        return;
    const SDL_Rect src{0, 0, out_w, out_h};
    SDL_UpdateTexture(sdl_texture, &src, sdl_pixel_buf, out_w * 4);
    int s = netplay_flag_set() ? 1 : g_video_scale < 1 ? 1 : g_video_scale;
    if (s > s_staging_scale)
        s = s_staging_scale;
    if (out_w > 0 && out_h > 0 && out_h < s * 576) {
        // Linear filtering samples one row past the picture: keep it black.
        const SDL_Rect pad{0, out_h, out_w < 2560 ? out_w : 2560, 1};
        if (s_black_pad[0] != 0xFF000000u)
            for (uint32_t& p : s_black_pad)
                p = 0xFF000000u;
        SDL_UpdateTexture(sdl_texture, &pad, s_black_pad, (int)sizeof s_black_pad);
    }
    const PresentRect d = present_destination(height, s, as_43);
    const SDL_Rect dst{d.x, d.y, d.w, d.h};
    const int nearest = !g_video_aa || is24;
    if (nearest != s_sw_scale_nearest) {
        SDL_SetTextureScaleMode(sdl_texture, nearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
        s_sw_scale_nearest = nearest;
    }
    sw_begin_frame();
    psx_sdl_render_copy(sdl_renderer, sdl_texture, &src, &dst);
    host_osd_draw_sdl(sdl_renderer);
    sdl_take_staged_shot();
    s_sw_hold_src = src;
    s_sw_hold_dst = dst;
    s_sw_hold_valid = true;
    sdl_present_timed();
    netplay_note_present();
}

void present_next_frame_whole(void) {
    s_disabled_frame_presented = false;
    if (g_gl_active)
        gl_renderer_present_again();
}

void present_frame(void) {
    if (s_force_present_after_load && g_gl_active)
        gl_renderer_flush_cpu_uploads();
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    depth24_cutover_tick(info.is24 != 0);

    if (info.disabled || info.width <= 0 || info.height <= 0) {
        smooth_60_present(nullptr, 0, 0, false);
        present_ring_commit(0, (uint16_t)info.width, (uint16_t)info.height, 0);
        // A disabled display is presented once, and again for a screenshot
        // or when the window has changed size since.
        if (!s_disabled_frame_presented || s_force_present_after_load || present_shot_pending() ||
            (g_gl_active && gl_renderer_window_resized())) {
            s_disabled_frame_presented = true;
            s_force_present_after_load = false;
            present_blank();
        }
        return;
    }
    s_disabled_frame_presented = false;
    s_force_present_after_load = false;

    const int width = info.width > 640 ? 640 : info.width;
    int height = info.is24 && info.frame_height ? info.frame_height : info.height;
    if (height > 576)
        height = 576;
    const bool native_43 = info.is24 || g_ws_engaged || gpu_ws_present_native_43();
    if (g_gl_active)
        gl_renderer_set_interpolation_suspended(native_43 || mdec_recently_active(2));
    bool wide = !info.is24 && !native_43 && !g_ws_engaged && ws_native_wide_active() && gr_wide_supported();
    int presented_width = wide ? info.width + ws_nw_extra() : info.width;
    PresentRingEntry* entry = present_ring_commit(wide        ? 2
                                                  : native_43 ? 1
                                                              : 3,
                                                  (uint16_t)info.width, (uint16_t)height, (uint16_t)presented_width);
    const bool native_wide_configured = g_ws_native_wide && !g_ws_engaged;
    bool as_43 = native_43 || info.is24 || (native_wide_configured && !wide);
    // A netplay peer that sees only its half of a split screen needs the
    // picture on the CPU to cut it.
    const bool local_half = netplay_local_viewport_slot() >= 0;

    if (g_gl_active && !g_gl_fbo_present && !info.is24 && !local_half) {
        if (wide && gl_renderer_present_wide_fbo(info.x, info.y, info.height, g_video_aa)) {
            netplay_note_present();
            return;
        }
        if (!wide) {
            gl_renderer_present_vram(info.x, info.y, info.width, info.height, g_video_aa, as_43);
            netplay_note_present();
            return;
        }
    } else if (g_gl_active && !info.is24) {
        gl_renderer_sync_cpu();
    }
    if (g_vk_active) {
        if (info.is24) {
            uint32_t* buffer = sdl_pixel_buf;
            for (int y = 0; y < info.height && y < 576; y++)
                gpu_depth24_present_row(&info, (uint32_t)y, buffer + (size_t)y * width, (uint32_t)width);
            const int rows = info.height < 576 ? info.height : 576;
            depth24_fix_trailing_margin(buffer, (uint32_t)width, (uint32_t)rows, (uint32_t)info.x);
            psx_display_shift_rows_argb(buffer, (uint32_t)width, (uint32_t)rows, info.v_center);
            vk_renderer_present_cpu(buffer, width, rows, 0, native_43);
        } else if (!(wide && vk_renderer_present_wide(info.x, info.y, info.height, g_video_aa))) {
            vk_renderer_present_vram(info.x, info.y, info.width, info.height, g_video_aa, as_43);
        }
        netplay_note_present();
        return;
    }

    int scale = netplay_flag_set() || info.is24 || g_video_scale < 2 ? 1 : g_video_scale;
    if (scale > s_staging_scale)
        scale = s_staging_scale < 1 ? 1 : s_staging_scale;
    if (!sdl_pixel_buf)
        return;
    int out_w = width * scale;
    if (wide) {
        // The wide picture must fit the staging buffer (and the texture of
        // the same size): at most 640 columns of the scale it was made for.
        const int s = gr_scale() < 1 ? 1 : gr_scale();
        const bool fits =
            presented_width <= 640 && s <= s_staging_scale &&
            (int64_t)presented_width * s * info.height * s <= (int64_t)640 * 576 * s_staging_scale * s_staging_scale;
        if (fits && gr_render_wide_display(sdl_pixel_buf, presented_width * s * 4, info.x, info.y, info.height) > 0) {
            scale = s;
            out_w = presented_width * s;
        } else {
            wide = false;
            entry->kind = 3;
            entry->wide_fallback = 1;
            entry->presented_width = (uint16_t)info.width;
            presented_width = info.width;
            as_43 = native_43 || info.is24 || native_wide_configured;
        }
    }
    if (!wide)
        stage_display(info, scale, width, height);
    const int out_h = height * scale;
    if (!wide && crop_present_to_netplay_local_viewport(sdl_pixel_buf, &out_w, out_h)) {
        as_43 = false;
        entry->presented_width = (uint16_t)(presented_width / 2);
    }

    smooth_60_present(sdl_pixel_buf, (uint32_t)out_w, (uint32_t)out_h, !g_gl_active && !info.is24 && !native_43);
    if (!g_gl_active && frame_blend_enabled() && !info.is24 && scale == 1 && !wide && !g_smooth_60fps)
        frame_blend_present(sdl_pixel_buf, (uint32_t)(out_w * out_h));
    if (g_gl_active) {
        gl_renderer_set_fmv_filter(g_video_fmv_filter);
        gl_renderer_present(sdl_pixel_buf, out_w, out_h, g_video_aa, as_43, 0);
        netplay_note_present();
        return;
    }
    present_sdl(out_w, out_h, height, as_43, info.is24 != 0);
}
