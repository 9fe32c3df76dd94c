// Host input: gamepad maps (input.ini), pad sampling with the mod controller
// policy and the input guard, rumble, hotkeys (the KeyMap section of
// config.ini), pad hotkey codes and the controller port routes.
#pragma once

#include "input/player_input.h"

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

using ControllerMap = std::array<PsxButtonMap, kPsxButtonSlots>;
struct _SDL_GameController;

// ---- gamepad maps --------------------------------------------------------------

// Resets the maps and reads input.ini beside the executable (writing the
// default file when it is missing), then keybinds.ini from the same directory.
void load_input_config(const char* argv0);
std::vector<ControllerSource> parse_source_list(const std::string& text);
void apply_sources_to_map(const std::string& slot, const std::string& text);
// The per-device map of the player's GUID, else the default map.
const ControllerMap& controller_map_for(const PlayerInput& player);
// Active-low pad word of a map on a gamepad; 0xFFFF without one. Stick axes
// count only in digital mode, where stick slots fold into the d-pad.
uint16_t controller_pad_buttons(const ControllerMap& map, _SDL_GameController* gamepad, bool analog, int deadzone);
// Opens or closes player 1's gamepad and sets console port 1's connection and mode.
void refresh_player_devices(void);
// A gamepad-removed event: when it is player 1's pad, stops its motors,
// closes it and looks for another.
void player_gamepad_removed(int32_t joystick_id);
// PSX_DEV_INPUT, read once: every connected gamepad drives console port 1.
int dev_any_input_enabled(void);

// ---- pad sampling, policy and rumble ---------------------------------------------

struct ControllerPolicyQuery {
    uint32_t size; // 48
    uint32_t player;
    uint32_t port;
    uint32_t current_mode;
    uint32_t requested_mode;
    uint32_t stick_moved;
    uint32_t dpad_pressed;
    uint32_t buttons;
    uint32_t sticks[4];
};
static_assert(sizeof(ControllerPolicyQuery) == 48, "the mod interface's record");

struct PadSources {
    uint8_t own_device; // the player's source is not none
    uint8_t keyboard;   // always 1
    uint8_t any_gamepad;
};

void sample_pad_into_sio(void);
void apply_input_override_to_sio(uint16_t word);
void pad_sticks_for(const PlayerInput& player, int number, uint8_t out[4]);
// The radial deadzone: one stick's axes to two bytes, 0x80 at rest.
void psx_stick_to_dualshock(int32_t x, int32_t y, int32_t deadzone, int32_t anti, uint8_t* out_x, uint8_t* out_y);
int controller_policy_resolve_mode(int port, int number, int mode, const PadSources& sources, const PlayerInput& player,
                                   uint16_t word, const uint8_t sticks[4]);
extern "C" {
int controller_policy_effective_mode(int mode, int allowed, uint32_t policy_mode);
void controller_pad_compose_physical(int mode, const uint8_t in[4], uint8_t out[4]);
void controller_pad_compose_injected(int mode, int keep, uint16_t word, uint8_t sticks[4]);
bool controller_pad_sample_has_dpad_fold(const uint8_t sample[2], const uint8_t reference[2]);
}
void update_controller_rumble(void);

// ---- hotkeys --------------------------------------------------------------------

enum HostKeymapActionId {
    HOTKEY_FULLSCREEN,
    HOTKEY_TURBO,
    HOTKEY_VOLUME_UP,
    HOTKEY_VOLUME_DOWN,
    HOTKEY_DISPLAY_PERF,
    HOTKEY_REWIND,
    HOTKEY_SAVESTATE_MENU,
    HOTKEY_RUNTIME_MENU,
    HOTKEY_SWAP_CONTROLLER_PORTS,
};
// Reads [KeyMap] of config.ini (null: no file), then gives every action
// without bindings its defaults.
void host_keymap_load(const char* path);
bool host_keymap_match_event(int action, int32_t keycode, int32_t scancode, uint32_t mods);
bool host_keymap_match(int action, int32_t keycode, uint32_t mods);
bool host_keymap_down(int action, const uint8_t* keyboard, uint32_t mods);
const char* host_keymap_label(int action, char* buffer, int size);
// 1..26 Back with a button, 100..111 Back with a stick half, above 1000 a
// mask of buttons held together; on player 1's open gamepad.
bool hotkey_pad_binding_down(int code);
bool ieq(const char* a, const char* b);

// ---- controller port routes ---------------------------------------------------------

extern uint8_t g_controller_ports_swapped;
int controller_port_route_host_for_sio(int port, int swapped);
int controller_port_route_sio_for_host(int host, int swapped);
void refresh_sio_port_routes(void);
void controller_port_route_toggle(void);
bool controller_port_swap_available(void);
