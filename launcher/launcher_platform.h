// The launcher's platform layer: its OpenGL window, images and textures,
// the gamepads it lists, the native file pickers, the automation script that
// drives a launcher run unattended, and the UDP port probes of the netplay
// lobby pages. Everything but the UDP probes runs on the launcher's thread
// (the process's main thread); texture calls need the window's context
// current, which open makes it and nothing here changes.
#pragma once

#include "launcher/launcher_model.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SDL_Window;

// ---- window ---------------------------------------------------------------------------

typedef struct LauncherPlatform {
    struct SDL_Window* window; // null when not open
    void* gl_context;          // the window's OpenGL context; null when not open
    int32_t width, height;     // logical size
    int32_t pixel_width, pixel_height;
    float display_scale;        // 1.0 whenever SDL reports 0 or less
    uint8_t quit_requested;     // set by the interface on quit or close; open clears it
    float double_click_seconds; // the desktop's double-click time, read as the window opens
} LauncherPlatform;

typedef struct LauncherTexture {
    uint32_t id; // OpenGL texture name, 0 when none
    int32_t width, height;
} LauncherTexture;

// 1 (the default): close and open's failures shut SDL down; 0 leaves it
// running for a host that opens its own window afterwards.
void launcher_platform_set_quit_sdl(int quit);
// Starts SDL, opens a window of the requested size fitted to the usable
// screen (LNG_FORCE_USABLE_BOUNDS "WxH" stands in for it) with an OpenGL 3.3
// core context, and reads the metrics. 1 on success; 0 with the reason on
// standard error and both handles null.
int launcher_platform_open(LauncherPlatform* platform, const char* title, int width, int height);
void launcher_platform_refresh_metrics(LauncherPlatform* platform);
void launcher_platform_set_icon(LauncherPlatform* platform, const char* path);
void launcher_platform_present(LauncherPlatform* platform);
// Harmless on a closed record.
void launcher_platform_close(LauncherPlatform* platform);
// The size open gives a window asked for as width x height on a usable area
// of usable_w x usable_h (0 or less: no usable area known).
void launcher_platform_fit_size(int usable_w, int usable_h, int* width, int* height);

// RGBA rows top to bottom, or null; released with launcher_image_free.
uint8_t* launcher_image_load_rgba(const char* path, int* width, int* height);
void launcher_image_free(uint8_t* pixels);
LauncherTexture launcher_texture_load(const char* path);
// Pixels within `tolerance` (per channel) of the top-left pixel's colour
// become transparent; a negative tolerance keys the exact colour only.
LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance);
void launcher_texture_free(LauncherTexture* texture);

// ---- gamepads ---------------------------------------------------------------------------

typedef struct LauncherGamepadInfo {
    uint32_t id;   // SDL joystick instance id
    char name[64]; // SDL's name, "Gamepad" when it has none
    char guid[40]; // SDL's GUID text
    int32_t gyro_valid;
    float gyro_z;
} LauncherGamepadInfo;

// Lists up to min(capacity, 8) connected pads, keeping them open between
// polls and closing those no longer listed; returns the count filled.
int launcher_input_poll(LauncherGamepadInfo* pads, int capacity, int want_gyro);
// 1 when nothing is held (or the pad is not open): buttons up, axes within ±7999.
int launcher_input_gamepad_at_rest(uint32_t id);
// Bit n: SDL gamepad button n held; 0 for a pad that is not open.
uint32_t launcher_input_gamepad_button_mask(uint32_t id);
void launcher_input_shutdown(void);

// ---- file pickers -----------------------------------------------------------------------
// Dialogs come from zenity, else kdialog, run as a child with an argument
// list. A cancelled dialog, or a path that does not fit the buffer, answers
// 0 with the buffer empty.

// 1 when zenity or kdialog is on the search path.
int launcher_native_file_picker_available(void);
// What an action that has only the native dialog tells the player when
// there is none.
#define LAUNCHER_NO_FILE_DIALOG_TEXT "No file dialog available: install zenity or kdialog"
int launcher_pick_rom(char* out, int size);
int launcher_pick_folder(const char* title, char* out, int size);
// 1 accepted, 0 cancelled or refused (a file whose type no pattern allows,
// after a warning), -1 for a missing buffer.
int launcher_try_pick_file(const char* title, const char* const* patterns, int pattern_count, const char* description,
                           char* out, int size);
int launcher_pick_file(const char* title, const char* const* patterns, int pattern_count, const char* description,
                       char* out, int size);
int launcher_pick_save_file(const char* title, const char* const* patterns, int pattern_count, const char* description,
                            char* out, int size);

// ---- automation (LNG_SCRIPT) --------------------------------------------------------------

// Reads the script once per run of the event loop.
void launcher_debug_init(void);
int launcher_debug_active(void);
// Runs at most one command; call once per frame, after drawing and before present.
void launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
// Saves the frame just drawn (the current read buffer) as a PNG; 1 when written.
int launcher_capture_png(const char* path, int width, int height);
// The pointer moved onto (x, y) of the window, which takes keyboard focus as
// under a real pointer; a click is that move and a press and release there.
void synth_hover(LauncherPlatform* platform, float x, float y);
void synth_click(LauncherPlatform* platform, float x, float y);
void synth_key(int keycode);
// Where the last synthetic move left the pointer in this window; 0 when none
// did. The display's one pointer and its focus are shared by every window on
// it, so a frame loop gives ImGui this position after the platform backend's
// own, which follows the shared pointer only while the window has focus.
int synth_pointer(LauncherPlatform* platform, float* x, float* y);
// Hands the pointer back to the user: a motion or button event in the window
// of the synthetic move, anywhere but its position, ends synth_pointer's
// answer until the next synthetic move. The frame loop passes every event.
void synth_pointer_note_event(const union SDL_Event* event);

// ---- UDP ports and endpoint texts ---------------------------------------------------------
// IPv4 only; no state; any thread.

int launcher_udp_port_available(int port);
int launcher_udp_find_free_port(int first_port, int tries);
// "0.0.0.0:<port>" with the first bindable port of 7778..7809; 0, else -1.
int launcher_udp_prepare_guest_bind(char* out, int size);
// The port after the last ":" when it reads as 1..65535, else 7777.
int launcher_endpoint_port(const char* endpoint);
// Rewrites "host:port" with the new port (an empty host is 0.0.0.0); 0 when
// the whole text fitted, else -1.
int launcher_endpoint_set_port(char* endpoint, int size, int port);

#ifdef __cplusplus
}
#endif
