// A hidden window with an OpenGL 3.3 core context request, as the host
// opens it, and helpers that drive the GPU core through GP0 on either
// renderer. Tests using it carry the "display" label.
#pragma once

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "platform/sdl3.h"
#include "render/gl/gl_internal.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace gl_test {

inline SDL_Window* open_window(Uint32 flags = SDL_WINDOW_OPENGL) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_Init(SDL_INIT_VIDEO))
        return nullptr;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    return SDL_CreateWindow("tarnis gl test", 64, 64, flags | SDL_WINDOW_HIDDEN);
}

// Starts the OpenGL backend at `scale` on a fresh window; false when it fails.
inline bool start_gl(SDL_Window** window, int scale) {
    gl_renderer_shutdown();
    if (*window)
        SDL_DestroyWindow(*window);
    *window = open_window();
    if (!*window)
        return false;
    gl_renderer_set_swap_interval(0);
    gr_set_backend(1);
    gr_set_scale(scale);
    if (!gl_renderer_init_context(*window))
        return false;
    gpu_init();
    return true;
}

inline void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words)
        gpu_write_gp0(w);
}

inline void gp0(const std::vector<uint32_t>& words) {
    for (uint32_t w : words)
        gpu_write_gp0(w);
}

inline uint32_t xy(int x, int y) {
    return uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF);
}

// Full draw area, no offset, no mask bits, no window, page 0.
inline void reset_drawing() {
    gp0({0xE1000000, 0xE2000000, 0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000, 0xE6000000});
}

inline std::vector<uint16_t> vram_copy() {
    const uint16_t* v = gpu_get_vram();
    return std::vector<uint16_t>(v, v + 1024 * 512);
}

inline void vram_set(const std::vector<uint16_t>& words) {
    std::copy(words.begin(), words.end(), gpu_get_vram());
}

} // namespace gl_test
