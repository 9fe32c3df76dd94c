// The SDL3 names and call shapes the runtime is written against, over the
// SDL2 library this machine has. Everything in the runtime includes this
// header instead of SDL directly, so SDL2's differences stay here: SDL3
// reports success as `true` where SDL2 returns 0, creates windows without a
// position, and renames several calls and event codes.
#pragma once

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <stdint.h>

// ---- initialisation and errors -------------------------------------------

inline bool sdl3_Init(Uint32 flags) {
    return SDL_Init(flags) == 0;
}
inline bool sdl3_InitSubSystem(Uint32 flags) {
    return SDL_InitSubSystem(flags) == 0;
}
#define SDL_Init sdl3_Init
#define SDL_InitSubSystem sdl3_InitSubSystem
#define SDL_INIT_GAMEPAD SDL_INIT_GAMECONTROLLER

// ---- timing -----------------------------------------------------------------

inline Uint64 sdl3_GetTicks() {
    return SDL_GetTicks64();
}
inline Uint64 sdl3_GetTicksNS() {
    return SDL_GetPerformanceCounter() * 1000000000ull / SDL_GetPerformanceFrequency();
}
#define SDL_GetTicks sdl3_GetTicks
#define SDL_GetTicksNS sdl3_GetTicksNS

// ---- windows ----------------------------------------------------------------

inline SDL_Window* sdl3_CreateWindow(const char* title, int w, int h, Uint32 flags) {
    return SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
}
inline bool sdl3_GetWindowSizeInPixels(SDL_Window* window, int* w, int* h) {
    SDL_GL_GetDrawableSize(window, w, h);
    return true;
}
#define SDL_CreateWindow sdl3_CreateWindow
#define SDL_GetWindowSizeInPixels sdl3_GetWindowSizeInPixels

// ---- OpenGL -----------------------------------------------------------------

inline bool sdl3_GL_SetAttribute(SDL_GLattr attr, int value) {
    return SDL_GL_SetAttribute(attr, value) == 0;
}
inline bool sdl3_GL_MakeCurrent(SDL_Window* window, SDL_GLContext context) {
    return SDL_GL_MakeCurrent(window, context) == 0;
}
inline bool sdl3_GL_SetSwapInterval(int interval) {
    return SDL_GL_SetSwapInterval(interval) == 0;
}
inline bool sdl3_GL_DestroyContext(SDL_GLContext context) {
    SDL_GL_DeleteContext(context);
    return true;
}
#define SDL_GL_SetAttribute sdl3_GL_SetAttribute
#define SDL_GL_MakeCurrent sdl3_GL_MakeCurrent
#define SDL_GL_SetSwapInterval sdl3_GL_SetSwapInterval
#define SDL_GL_DestroyContext sdl3_GL_DestroyContext

// ---- Vulkan -----------------------------------------------------------------

inline bool sdl3_Vulkan_LoadLibrary(const char* path) {
    return SDL_Vulkan_LoadLibrary(path) == 0;
}
// SDL3 returns the names without a window. SDL2 asks for one but only
// checks it when given: call it only after a good load, since the query
// crashes in SDL2 when the driver lacks Vulkan.
inline const char* const* sdl3_Vulkan_GetInstanceExtensions(unsigned* count) {
    static const char* names[64];
    unsigned n = 0;
    if (!SDL_Vulkan_GetInstanceExtensions(nullptr, &n, nullptr))
        return nullptr;
    if (n > 64)
        n = 64;
    if (!SDL_Vulkan_GetInstanceExtensions(nullptr, &n, names))
        return nullptr;
    *count = n;
    return names;
}
inline bool sdl3_Vulkan_CreateSurface(SDL_Window* window, VkInstance instance, const void* /*allocator*/,
                                      VkSurfaceKHR* surface) {
    return SDL_Vulkan_CreateSurface(window, instance, surface) == SDL_TRUE;
}
#define SDL_Vulkan_LoadLibrary sdl3_Vulkan_LoadLibrary
#define SDL_Vulkan_GetInstanceExtensions sdl3_Vulkan_GetInstanceExtensions
#define SDL_Vulkan_CreateSurface sdl3_Vulkan_CreateSurface

// The X11 display and window behind an SDL window (tests read pixels back
// with Xlib); false on other video drivers. Kept out of line so that X11's
// macros stay out of every includer.
bool sdl3_x11_window(SDL_Window* window, void** display, unsigned long* xwindow);

// ---- events -----------------------------------------------------------------

#define SDL_EVENT_QUIT SDL_QUIT
#define SDL_EVENT_KEY_DOWN SDL_KEYDOWN
#define SDL_EVENT_KEY_UP SDL_KEYUP
#define SDL_EVENT_MOUSE_MOTION SDL_MOUSEMOTION
#define SDL_EVENT_MOUSE_BUTTON_DOWN SDL_MOUSEBUTTONDOWN
#define SDL_EVENT_MOUSE_BUTTON_UP SDL_MOUSEBUTTONUP
#define SDL_EVENT_MOUSE_WHEEL SDL_MOUSEWHEEL
#define SDL_EVENT_TEXT_INPUT SDL_TEXTINPUT
#define SDL_EVENT_GAMEPAD_ADDED SDL_CONTROLLERDEVICEADDED
#define SDL_EVENT_GAMEPAD_REMOVED SDL_CONTROLLERDEVICEREMOVED
#define SDL_EVENT_GAMEPAD_BUTTON_DOWN SDL_CONTROLLERBUTTONDOWN
#define SDL_EVENT_GAMEPAD_BUTTON_UP SDL_CONTROLLERBUTTONUP
#define SDL_EVENT_GAMEPAD_AXIS_MOTION SDL_CONTROLLERAXISMOTION
#define SDL_EVENT_DROP_FILE SDL_DROPFILE

// SDL2 folds window events into one code with a sub-code; SDL3 gives each
// its own. These return the SDL3 reading of one event.
inline bool sdl3_is_window_close_requested(const SDL_Event& e) {
    return e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE;
}
inline bool sdl3_is_window_resized(const SDL_Event& e) {
    return e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED;
}

// ---- gamepads ---------------------------------------------------------------

typedef SDL_GameController SDL_Gamepad;
#define SDL_OpenGamepad SDL_GameControllerOpen
#define SDL_CloseGamepad SDL_GameControllerClose
#define SDL_IsGamepad SDL_IsGameController
