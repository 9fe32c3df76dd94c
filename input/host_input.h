// Host input services main calls at start-up: the input and hotkey
// configuration files and the connected devices.
#pragma once

// Reads input.ini and keybinds.ini beside the executable.
void load_input_config(const char* argv0);
// Opens the gamepads player records name.
void refresh_player_devices(void);
// Any host input device (keyboard or gamepad) enabled for player 1.
int dev_any_input_enabled(void);
// The hotkey map from a config.ini; null installs the default bindings.
void host_keymap_load(const char* path);
