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

// Test hooks: when set, they replace SDL's performance counter and its
// frequency, so pacing can be driven by a clock the test owns.
extern Uint64 (*sdl3_test_performance_counter)(void);
extern Uint64 (*sdl3_test_performance_frequency)(void);
inline Uint64 sdl3_GetPerformanceCounter() {
    return sdl3_test_performance_counter ? sdl3_test_performance_counter() : SDL_GetPerformanceCounter();
}
inline Uint64 sdl3_GetPerformanceFrequency() {
    return sdl3_test_performance_frequency ? sdl3_test_performance_frequency() : SDL_GetPerformanceFrequency();
}
#define SDL_GetPerformanceCounter sdl3_GetPerformanceCounter
#define SDL_GetPerformanceFrequency sdl3_GetPerformanceFrequency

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
// The window's size in pixels as the X server has it now, one round trip;
// on other video drivers SDL's. SDL's size comes from the events handled so
// far, and lags the server's while the window is being resized; the events
// that told the server's size are in SDL's reach once this returns, and
// SDL_PumpEvents takes them in.
void sdl3_window_server_size(SDL_Window* window, int* w, int* h);

// The frame (title bar and borders) a window manager puts around a window,
// in pixels on each side.
struct SDL3FrameExtents {
    int top = 0, left = 0, bottom = 0, right = 0;
};
// The window's frame as its window manager announces it now
// (_NET_FRAME_EXTENTS on X11); false while it announces none.
bool sdl3_window_frame_extents(SDL_Window* window, SDL3FrameExtents* out);
// For a window not shown yet: asks the window manager which frame it will
// give it (_NET_REQUEST_FRAME_EXTENTS) and waits up to `ms` milliseconds for
// the answer. False when the manager takes no such request (or there is
// none) or has not answered by then.
bool sdl3_window_request_frame_extents(SDL_Window* window, int ms, SDL3FrameExtents* out);
// Where the window is on the screen and its size, as the display server
// has them now: SDL's own answers lag a change until SDL has heard of it.
bool sdl3_window_place_now(SDL_Window* window, SDL_Rect* out);
// Moves the window so that its frame's top-left corner is at (x, y) of the
// screen, whichever frame SDL has heard of (none before the window shows,
// a stale one right after fullscreen).
bool sdl3_window_move_frame(SDL_Window* window, int x, int y);
// With `black`, the X server fills what it exposes of the window (as it
// maps, grows or changes state) with black until the window draws there;
// without, it leaves what the screen showed there, which spares a black
// flash when the window's own next frame follows at once.
void sdl3_window_black_background(SDL_Window* window, bool black);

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
// SDL3's EXPOSED, MOVED, SHOWN and RESTORED: what the window showed may be
// gone and must be drawn again.
inline bool sdl3_is_window_uncovered(const SDL_Event& e) {
    if (e.type != SDL_WINDOWEVENT)
        return false;
    const Uint8 what = e.window.event;
    return what == SDL_WINDOWEVENT_EXPOSED || what == SDL_WINDOWEVENT_MOVED || what == SDL_WINDOWEVENT_SHOWN ||
           what == SDL_WINDOWEVENT_RESTORED;
}

// ---- gamepads ---------------------------------------------------------------

typedef SDL_GameController SDL_Gamepad;
#define SDL_OpenGamepad SDL_GameControllerOpen
#define SDL_CloseGamepad SDL_GameControllerClose
#define SDL_IsGamepad SDL_IsGameController

// SDL3 names joysticks by instance id everywhere; SDL2 by device index until
// opened. The index of an id, -1 when the device is gone.
inline int sdl3_joystick_index_for_id(SDL_JoystickID id) {
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == id)
            return i;
    return -1;
}
// The connected joysticks' ids, to be released with SDL_free; null when none.
inline SDL_JoystickID* sdl3_GetJoysticks(int* count) {
    const int n = SDL_NumJoysticks();
    if (count)
        *count = n > 0 ? n : 0;
    if (n <= 0)
        return nullptr;
    auto* ids = static_cast<SDL_JoystickID*>(SDL_malloc(sizeof(SDL_JoystickID) * (size_t(n) + 1)));
    if (!ids)
        return nullptr;
    for (int i = 0; i < n; ++i)
        ids[i] = SDL_JoystickGetDeviceInstanceID(i);
    ids[n] = 0;
    return ids;
}
inline bool sdl3_IsGamepad(SDL_JoystickID id) {
    const int index = sdl3_joystick_index_for_id(id);
    return index >= 0 && SDL_IsGameController(index);
}
inline SDL_Gamepad* sdl3_OpenGamepad(SDL_JoystickID id) {
    const int index = sdl3_joystick_index_for_id(id);
    return index >= 0 ? SDL_GameControllerOpen(index) : nullptr;
}
inline SDL_JoystickGUID sdl3_GetJoystickGUIDForID(SDL_JoystickID id) {
    const int index = sdl3_joystick_index_for_id(id);
    if (index < 0)
        return SDL_JoystickGUID{};
    return SDL_JoystickGetDeviceGUID(index);
}
inline SDL_JoystickID sdl3_GetJoystickID(SDL_Joystick* joystick) {
    return joystick ? SDL_JoystickInstanceID(joystick) : 0;
}
// SDL3 has 26 gamepad buttons; SDL2's 21 number alike and the last five
// never read as held.
inline bool sdl3_GetGamepadButton(SDL_Gamepad* gamepad, int button) {
    if (!gamepad || button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX)
        return false;
    return SDL_GameControllerGetButton(gamepad, SDL_GameControllerButton(button)) != 0;
}
inline Sint16 sdl3_GetGamepadAxis(SDL_Gamepad* gamepad, int axis) {
    if (!gamepad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX)
        return 0;
    return SDL_GameControllerGetAxis(gamepad, SDL_GameControllerAxis(axis));
}
inline bool sdl3_RumbleGamepad(SDL_Gamepad* gamepad, Uint16 low, Uint16 high, Uint32 ms) {
    return SDL_GameControllerRumble(gamepad, low, high, ms) == 0;
}
inline void sdl3_GUIDToString(SDL_JoystickGUID guid, char* text, int size) {
    SDL_JoystickGetGUIDString(guid, text, size);
}
#undef SDL_IsGamepad
#define SDL_GetJoysticks sdl3_GetJoysticks
#define SDL_IsGamepad sdl3_IsGamepad
#undef SDL_OpenGamepad
#define SDL_OpenGamepad sdl3_OpenGamepad
#define SDL_GetJoystickGUIDForID sdl3_GetJoystickGUIDForID
#define SDL_GUIDToString sdl3_GUIDToString
#define SDL_GetGamepadFromID SDL_GameControllerFromInstanceID
#define SDL_GetGamepadJoystick SDL_GameControllerGetJoystick
#define SDL_GetJoystickID sdl3_GetJoystickID
#define SDL_GetGamepadName SDL_GameControllerName
#define SDL_GetGamepadButton sdl3_GetGamepadButton
#define SDL_GetGamepadAxis sdl3_GetGamepadAxis
#define SDL_RumbleGamepad sdl3_RumbleGamepad
#define SDL_GetGamepadButtonFromString SDL_GameControllerGetButtonFromString
#define SDL_GetGamepadAxisFromString SDL_GameControllerGetAxisFromString
#define SDL_UpdateGamepads SDL_GameControllerUpdate
#define SDL_GAMEPAD_BUTTON_INVALID SDL_CONTROLLER_BUTTON_INVALID
#define SDL_GAMEPAD_AXIS_INVALID SDL_CONTROLLER_AXIS_INVALID

// The connected gamepads' ids (joysticks SDL knows a mapping for), to be
// released with SDL_free; null when none.
inline SDL_JoystickID* sdl3_GetGamepads(int* count) {
    int n = 0;
    SDL_JoystickID* ids = sdl3_GetJoysticks(&n);
    int kept = 0;
    for (int i = 0; i < n; ++i)
        if (sdl3_IsGamepad(ids[i]))
            ids[kept++] = ids[i];
    if (ids)
        ids[kept] = 0;
    if (count)
        *count = kept;
    if (kept == 0) {
        SDL_free(ids);
        return nullptr;
    }
    return ids;
}
inline const char* sdl3_GetGamepadNameForID(SDL_JoystickID id) {
    const int index = sdl3_joystick_index_for_id(id);
    return index >= 0 ? SDL_GameControllerNameForIndex(index) : nullptr;
}
// SDL2 numbers buttons 0..20 as SDL3 does; SDL3's misc2..misc6 (21..25)
// have no string here.
inline const char* sdl3_GetGamepadStringForButton(int button) {
    if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX)
        return nullptr;
    return SDL_GameControllerGetStringForButton(SDL_GameControllerButton(button));
}
inline const char* sdl3_GetGamepadStringForAxis(int axis) {
    if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX)
        return nullptr;
    return SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(axis));
}
inline bool sdl3_GamepadHasSensor(SDL_Gamepad* gamepad, SDL_SensorType type) {
    return gamepad && SDL_GameControllerHasSensor(gamepad, type) == SDL_TRUE;
}
inline bool sdl3_SetGamepadSensorEnabled(SDL_Gamepad* gamepad, SDL_SensorType type, bool enabled) {
    return gamepad && SDL_GameControllerSetSensorEnabled(gamepad, type, enabled ? SDL_TRUE : SDL_FALSE) == 0;
}
inline bool sdl3_GetGamepadSensorData(SDL_Gamepad* gamepad, SDL_SensorType type, float* data, int count) {
    return gamepad && SDL_GameControllerGetSensorData(gamepad, type, data, count) == 0;
}
#define SDL_GetGamepads sdl3_GetGamepads
#define SDL_GetGamepadNameForID sdl3_GetGamepadNameForID
#define SDL_GetGamepadGUIDForID sdl3_GetJoystickGUIDForID
#define SDL_GetGamepadStringForButton sdl3_GetGamepadStringForButton
#define SDL_GetGamepadStringForAxis sdl3_GetGamepadStringForAxis
#define SDL_GamepadHasSensor sdl3_GamepadHasSensor
#define SDL_SetGamepadSensorEnabled sdl3_SetGamepadSensorEnabled
#define SDL_GetGamepadSensorData sdl3_GetGamepadSensorData

// ---- keyboard and mouse -----------------------------------------------------------

// Pushed events do not move SDL's key and button state, and the dummy video
// driver has neither device: tests set these to stand in for the hardware.
inline const Uint8*& sdl3_keyboard_state_override() {
    static const Uint8* state = nullptr;
    return state;
}
inline bool& sdl3_mouse_override_active() {
    static bool active = false;
    return active;
}
inline Uint32& sdl3_mouse_override_buttons() {
    static Uint32 buttons = 0;
    return buttons;
}
inline const Uint8* sdl3_GetKeyboardState(int* numkeys) {
    if (const Uint8* state = sdl3_keyboard_state_override()) {
        if (numkeys)
            *numkeys = SDL_NUM_SCANCODES;
        return state;
    }
    return SDL_GetKeyboardState(numkeys);
}
inline Uint32 sdl3_GetMouseState(float* x, float* y) {
    if (sdl3_mouse_override_active()) {
        if (x)
            *x = 0;
        if (y)
            *y = 0;
        return sdl3_mouse_override_buttons();
    }
    int ix = 0, iy = 0;
    const Uint32 buttons = SDL_GetMouseState(&ix, &iy);
    if (x)
        *x = float(ix);
    if (y)
        *y = float(iy);
    return buttons;
}
#define SDL_GetKeyboardState sdl3_GetKeyboardState
#define SDL_GetMouseState sdl3_GetMouseState
#define SDL_KMOD_SHIFT KMOD_SHIFT
#define SDL_KMOD_CTRL KMOD_CTRL
#define SDL_KMOD_ALT KMOD_ALT
// SDL3 also reports the modifiers the key needs; SDL2's keymap has none.
inline SDL_Scancode sdl3_GetScancodeFromKey(SDL_Keycode key, Uint16* modstate) {
    if (modstate)
        *modstate = 0;
    return SDL_GetScancodeFromKey(key);
}
#define SDL_GetScancodeFromKey sdl3_GetScancodeFromKey
// SDL2 warps to whole pixels.
inline void sdl3_WarpMouseInWindow(SDL_Window* window, float x, float y) {
    SDL_WarpMouseInWindow(window, int(x), int(y));
}
#define SDL_WarpMouseInWindow sdl3_WarpMouseInWindow

// Synthetic input as SDL3 would describe it (float positions, a `down`
// flag); SDL2's events carry whole pixels and a pressed state. Each returns
// true when the event was queued.
inline bool sdl3_push_mouse_motion(Uint32 window_id, float x, float y) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = window_id;
    e.motion.x = int(x);
    e.motion.y = int(y);
    return SDL_PushEvent(&e) == 1;
}
inline bool sdl3_push_mouse_button(Uint32 window_id, float x, float y, Uint8 button, bool down, Uint8 clicks) {
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = window_id;
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = clicks;
    e.button.x = int(x);
    e.button.y = int(y);
    return SDL_PushEvent(&e) == 1;
}
// Wheel notches over the window, positive away from the user.
inline bool sdl3_push_mouse_wheel(Uint32 window_id, float notches) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = window_id;
    e.wheel.y = int(notches);
    e.wheel.preciseY = notches;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    return SDL_PushEvent(&e) == 1;
}
inline bool sdl3_push_key(SDL_Keycode key, SDL_Scancode scancode, bool down) {
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = scancode;
    return SDL_PushEvent(&e) == 1;
}
// The SDL3 reading of a key event: its keycode and scancode, whether down.
inline SDL_Keycode sdl3_event_key(const SDL_Event& e) {
    return e.key.keysym.sym;
}
inline SDL_Scancode sdl3_event_scancode(const SDL_Event& e) {
    return e.key.keysym.scancode;
}
// SDL_GetScancodeName, SDL_GetScancodeFromName, SDL_GetKeyName,
// SDL_GetKeyFromName and SDL_GetModState keep their names and shapes.

// ---- audio streams ----------------------------------------------------------

// SDL3 plays through one audio stream bound to a device: pulled through a
// stream callback that puts bytes into the stream, or pushed with
// SDL_PutAudioStreamData. Over SDL2 the record below stands for that stream:
// SDL2's device callback runs the stream callback into a byte FIFO and
// copies the bytes out; push mode uses SDL2's queue. (SDL2 has an
// `SDL_AudioStream` of its own, hence the record's name.)
struct Sdl3AudioDeviceStream;
typedef void (*Sdl3AudioStreamCallback)(void* userdata, Sdl3AudioDeviceStream* stream, int additional_amount,
                                        int total_amount);
#define SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK 0u

Sdl3AudioDeviceStream* sdl3_OpenAudioDeviceStream(uint32_t device, const SDL_AudioSpec* spec,
                                                  Sdl3AudioStreamCallback callback, void* userdata);
uint32_t sdl3_GetAudioStreamDevice(Sdl3AudioDeviceStream* stream);
// The format, rate and channel count the device was opened with.
bool sdl3_GetAudioStreamFormat(Sdl3AudioDeviceStream* stream, SDL_AudioSpec* spec);
bool sdl3_ResumeAudioStreamDevice(Sdl3AudioDeviceStream* stream);
void sdl3_DestroyAudioStream(Sdl3AudioDeviceStream* stream);
bool sdl3_ClearAudioStream(Sdl3AudioDeviceStream* stream);
int sdl3_GetAudioStreamQueued(Sdl3AudioDeviceStream* stream);
bool sdl3_PutAudioStreamData(Sdl3AudioDeviceStream* stream, const void* data, int bytes);
bool sdl3_LockAudioStream(Sdl3AudioDeviceStream* stream);
bool sdl3_UnlockAudioStream(Sdl3AudioDeviceStream* stream);
#define SDL_OpenAudioDeviceStream sdl3_OpenAudioDeviceStream
#define SDL_GetAudioStreamDevice sdl3_GetAudioStreamDevice
#define SDL_GetAudioStreamFormat sdl3_GetAudioStreamFormat
#define SDL_ResumeAudioStreamDevice sdl3_ResumeAudioStreamDevice
#define SDL_DestroyAudioStream sdl3_DestroyAudioStream
#define SDL_ClearAudioStream sdl3_ClearAudioStream
#define SDL_GetAudioStreamQueued sdl3_GetAudioStreamQueued
#define SDL_PutAudioStreamData sdl3_PutAudioStreamData
#define SDL_LockAudioStream sdl3_LockAudioStream
#define SDL_UnlockAudioStream sdl3_UnlockAudioStream

// ---- displays and rendering -------------------------------------------------

typedef int SDL_DisplayID;
typedef struct SDL_DisplayModeF {
    int w, h;
    float refresh_rate; // 0 when unknown
} SDL_DisplayModeF;

// SDL2's display index of the window: -1 on failure, 0 the primary display.
inline SDL_DisplayID sdl3_GetDisplayForWindow(SDL_Window* window) {
    return SDL_GetWindowDisplayIndex(window);
}
inline bool sdl3_GetCurrentDisplayMode(SDL_DisplayID display, SDL_DisplayModeF* out) {
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(display, &mode) != 0)
        return false;
    out->w = mode.w;
    out->h = mode.h;
    out->refresh_rate = (float)mode.refresh_rate;
    return true;
}
inline bool sdl3_SetRenderVSync(SDL_Renderer* renderer, int vsync) {
    return SDL_RenderSetVSync(renderer, vsync) == 0;
}
#define SDL_GetDisplayForWindow sdl3_GetDisplayForWindow
#define SDL_SetRenderVSync sdl3_SetRenderVSync

// The primary display, -1 when SDL has none.
inline SDL_DisplayID sdl3_GetPrimaryDisplay() {
    return SDL_GetNumVideoDisplays() > 0 ? 0 : -1;
}
// SDL2 has no content scale of its own: the window's pixels per logical
// unit across, 0 when the window reports no width.
inline float sdl3_GetWindowDisplayScale(SDL_Window* window) {
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GL_GetDrawableSize(window, &pw, &ph);
    return w > 0 ? float(pw) / float(w) : 0.0f;
}
#define SDL_GetPrimaryDisplay sdl3_GetPrimaryDisplay
#define SDL_GetWindowDisplayScale sdl3_GetWindowDisplayScale

// Test hook: when set, it answers the usable-bounds query instead of SDL, so
// window sizing can be checked against a display the test describes.
extern bool (*sdl3_test_usable_bounds)(SDL_DisplayID display, SDL_Rect* out);
inline bool sdl3_GetDisplayUsableBounds(SDL_DisplayID display, SDL_Rect* out) {
    if (sdl3_test_usable_bounds)
        return sdl3_test_usable_bounds(display, out);
    return SDL_GetDisplayUsableBounds(display, out) == 0;
}
#define SDL_GetDisplayUsableBounds sdl3_GetDisplayUsableBounds

// SDL3 creates renderers by driver name (null: SDL's choice) without flags;
// vsync is asked for afterwards with SDL_SetRenderVSync.
inline SDL_Renderer* sdl3_CreateRenderer(SDL_Window* window, const char* name) {
    if (name) {
        const int n = SDL_GetNumRenderDrivers();
        for (int i = 0; i < n; i++) {
            SDL_RendererInfo info;
            if (SDL_GetRenderDriverInfo(i, &info) == 0 && SDL_strcmp(info.name, name) == 0)
                return SDL_CreateRenderer(window, i, 0);
        }
        return nullptr;
    }
    return SDL_CreateRenderer(window, -1, 0);
}
#define SDL_CreateRenderer sdl3_CreateRenderer

// SDL2 letterboxes every logical size; SDL3 names the mode.
typedef enum SDL_RendererLogicalPresentation {
    SDL_LOGICAL_PRESENTATION_DISABLED = 0,
    SDL_LOGICAL_PRESENTATION_LETTERBOX = 2,
} SDL_RendererLogicalPresentation;
inline bool sdl3_SetRenderLogicalPresentation(SDL_Renderer* renderer, int w, int h,
                                              SDL_RendererLogicalPresentation mode) {
    if (mode == SDL_LOGICAL_PRESENTATION_DISABLED)
        w = h = 0;
    return SDL_RenderSetLogicalSize(renderer, w, h) == 0;
}
inline bool sdl3_GetRenderLogicalPresentation(SDL_Renderer* renderer, int* w, int* h,
                                              SDL_RendererLogicalPresentation* mode) {
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(renderer, &lw, &lh);
    if (w)
        *w = lw;
    if (h)
        *h = lh;
    if (mode)
        *mode = lw > 0 && lh > 0 ? SDL_LOGICAL_PRESENTATION_LETTERBOX : SDL_LOGICAL_PRESENTATION_DISABLED;
    return true;
}
#define SDL_SetRenderLogicalPresentation sdl3_SetRenderLogicalPresentation
#define SDL_GetRenderLogicalPresentation sdl3_GetRenderLogicalPresentation

// Float rectangles; SDL2 takes the source in whole pixels.
inline bool sdl3_RenderTexture(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_FRect* src,
                               const SDL_FRect* dst) {
    SDL_Rect isrc;
    if (src)
        isrc = SDL_Rect{int(src->x), int(src->y), int(src->w), int(src->h)};
    return SDL_RenderCopyF(renderer, texture, src ? &isrc : nullptr, dst) == 0;
}
#define SDL_RenderTexture sdl3_RenderTexture

// ---- surfaces -----------------------------------------------------------------

// Wraps caller-owned pixels without copying.
inline SDL_Surface* sdl3_CreateSurfaceFrom(int w, int h, Uint32 format, void* pixels, int pitch) {
    return SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, SDL_BITSPERPIXEL(format), pitch, format);
}
inline void sdl3_DestroySurface(SDL_Surface* surface) {
    SDL_FreeSurface(surface);
}
inline SDL_Surface* sdl3_ConvertSurface(SDL_Surface* surface, Uint32 format) {
    return SDL_ConvertSurfaceFormat(surface, format, 0);
}
// The pixels of `rect` of the current target (null: all of it, ignoring the
// logical presentation) as a new surface; null on failure.
inline SDL_Surface* sdl3_RenderReadPixels(SDL_Renderer* renderer, const SDL_Rect* rect) {
    SDL_Rect area;
    if (rect) {
        area = *rect;
    } else {
        area.x = area.y = 0;
        if (SDL_GetRendererOutputSize(renderer, &area.w, &area.h) != 0)
            return nullptr;
    }
    if (area.w <= 0 || area.h <= 0)
        return nullptr;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, area.w, area.h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface)
        return nullptr;
    // SDL2 reads in logical coordinates while a logical size is set: drop it
    // for the read so the whole output, bars included, comes back.
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(renderer, &lw, &lh);
    SDL_Rect viewport;
    SDL_RenderGetViewport(renderer, &viewport);
    if (lw > 0 && lh > 0)
        SDL_RenderSetLogicalSize(renderer, 0, 0);
    SDL_RenderSetViewport(renderer, nullptr);
    const int read = SDL_RenderReadPixels(renderer, &area, SDL_PIXELFORMAT_ARGB8888, surface->pixels, surface->pitch);
    if (lw > 0 && lh > 0)
        SDL_RenderSetLogicalSize(renderer, lw, lh);
    else
        SDL_RenderSetViewport(renderer, &viewport);
    if (read != 0) {
        SDL_FreeSurface(surface);
        return nullptr;
    }
    return surface;
}
#define SDL_CreateSurfaceFrom sdl3_CreateSurfaceFrom
#define SDL_DestroySurface sdl3_DestroySurface
#define SDL_ConvertSurface sdl3_ConvertSurface
#define SDL_RenderReadPixels sdl3_RenderReadPixels
