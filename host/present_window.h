// The window and the presentation objects the frame path draws through:
// the SDL window, the software renderer with its streaming texture and CPU
// staging buffer, and which hardware presenter (if any) took over.
#pragma once

#include <stdint.h>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

extern SDL_Window* sdl_window;
extern SDL_Renderer* sdl_renderer;
extern SDL_Texture* sdl_texture;
extern uint32_t* sdl_pixel_buf; // 640·s × 576·s ARGB pixels
extern bool g_gl_active, g_vk_active;
extern int32_t g_logical_w;
