// Window and presentation objects of the host shell. Created once at
// start-up by the window bring-up and destroyed at the end of the run.
#include "host/present_window.h"

SDL_Window* sdl_window = nullptr;
SDL_Renderer* sdl_renderer = nullptr;
SDL_Texture* sdl_texture = nullptr;
uint32_t* sdl_pixel_buf = nullptr;
bool g_gl_active = false, g_vk_active = false;
int32_t g_logical_w = 640;
