// The window and the presentation objects the frame path draws through:
// the SDL window, the software renderer with its streaming texture and CPU
// staging buffer, and which hardware presenter (if any) took over.
#pragma once

#include <stdint.h>

struct GpuDisplayInfo;
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

extern SDL_Window* sdl_window;
extern SDL_Renderer* sdl_renderer;
extern SDL_Texture* sdl_texture;
extern uint32_t* sdl_pixel_buf; // 640·s × 576·s ARGB pixels
extern bool g_gl_active, g_vk_active;
extern int32_t g_logical_w;
// Widescreen boot hold: the picture stays 4:3 until the game has started.
extern bool g_ws_engaged;
// Netplay presentation: the emulated picture stays at 1x; OpenGL presents
// the CPU raster in dual-raster mode; the netplay GPU switch locked software.
extern bool s_netplay_sim_native_scale, s_netplay_gl_present, s_netplay_sw_gpu_locked;
// Set by a state load: present even a disabled display once.
extern bool s_force_present_after_load;

// The next frame is presented whole on every presenter, even when nothing
// in the picture changed: after the window was uncovered, shown or moved
// (the server may have dropped what it showed), and after an overlay drawn
// over the picture has gone.
void present_next_frame_whole(void);

// The window height for `*width` (0 or less: the usable width, else at least
// 640 and at most the usable width) at the display aspect, `*width` narrowed
// so the height fits the usable bounds of the window's display (the first
// display before the window exists), less the window's frame.
int clamp_window_aspect(int* width, int num, int den);
// The renderer switch's backend for renderer 0, 1 or 2; OpenGL counts as
// available only when its presentation is linked in.
void host_select_backend(int renderer);
// SDL's renderer for the window; flags bit 1 asks for vsync.
SDL_Renderer* psx_sdl_create_renderer(SDL_Window* window, int flags);
void psx_sdl_render_copy(SDL_Renderer* renderer, SDL_Texture* texture, const struct SDL_Rect* src,
                         const struct SDL_Rect* dst);
// OpenGL 3.3 core, double-buffered, 8-bit stencil; before the window exists.
void configure_core_gl_context_attributes(void);
// Creates the software renderer, texture and staging buffer that are
// missing; 0 on success, -1 on failure.
int ensure_sw_sdl_present(void);
// Presents the last software frame again with the on-screen display and the
// menu overlays over it (black without one): how the modal menus show the
// held game. Nothing without the SDL renderer.
void present_sw_hold_redraw(void);
// A software frame has been presented and can be shown again.
bool present_sw_hold_valid(void);
// Where the software path draws a picture of `height` lines in logical
// coordinates (scale `s`, letterboxed to 4:3 or at the logical width).
struct PresentRect {
    int x, y, w, h;
};
PresentRect present_destination(int height, int s, bool as_43);
// The display's picture at scale 1 for a CPU presenter: `height` rows of
// `width` ARGB pixels; a 24-bit display stages its frame height with the
// scan-out fixes (the caller passes that height).
void present_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, int width, int height);
