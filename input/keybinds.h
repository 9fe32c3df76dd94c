// Keyboard and mouse bindings of the five players (keybinds.ini): 24 inputs
// each, a primary and an optional alternate code. Codes 1..511 are SDL
// scancodes, 513..517 mouse buttons 1..5, 0 unbound.
#pragma once

#include <stdint.h>

#include <string>

constexpr int kKeybindPlayers = 5;
constexpr int kKeybindInputs = 24;

// Path hint: "" the working directory, "dir/" or "dir" a directory, a
// file name replaces its last component with "keybinds.ini". Reads the file,
// or writes the current tables when it cannot be read.
void psx_keybinds_init(const char* hint);
void psx_keybinds_save(void);
const int32_t (*psx_keybinds_get(void))[kKeybindInputs];
// Active-low pad word of the player's 16 buttons; 0xFFFF for no state or a bad player.
uint16_t psx_keybinds_pad_word(const uint8_t* keyboard, int player);
// Held stick keys push a byte to 0 or 255; other bytes keep their values.
void psx_keybinds_sticks(const uint8_t* keyboard, int player, uint8_t sticks[4]);
bool psx_keybinds_dpad_active(const uint8_t* keyboard, int player);
int psx_keybinds_button_count(void);
const char* psx_keybinds_button_name(int index);
const char* psx_keybinds_button_label(int index);
int32_t psx_keybinds_get_button(int player, int index);
void psx_keybinds_set_button(int player, int index, int32_t code);
int32_t psx_keybinds_get_button_alt(int player, int index);
void psx_keybinds_set_button_alt(int player, int index, int32_t code);
void psx_keybinds_reset_player(int player);
// A binding's name in the file: an SDL scancode name, "Mouse1".."Mouse5",
// or "None" for 0 and codes SDL has no name for.
std::string psx_keybinds_code_name(int32_t code);
// A name read from the file: SDL's scancode names first, then the aliases
// ("esc", "rmb", "mouse left", ...); 0 for anything else.
int32_t name_to_scancode(const char* name);
// The file's current path ("" before init).
const char* psx_keybinds_path(void);
