// The launcher's binding operations and the binding files behind them.
//
// The dispatcher (launcher_binds_) connects the launcher model with the
// binding files of the console the model's profile names: it loads them when
// a run starts, turns stored bindings into the labels the controller pages
// show, stores captured keys and pad inputs, keeps the hotkey labels, and,
// for "psx", gives connected gamepads to players with a profile per pad.
//
// The file modules keep their tables in process-wide state, load lazily from
// the path their caller gives, and rewrite their file after every change
// through a temporary file and a rename: a file that cannot be written
// leaves the change in memory, and one that cannot be read yields the
// defaults. Nothing here reports an error. Launcher (UI) thread only.
#pragma once

#include "launcher/launcher_model.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct LauncherGamepadInfo; // launcher/launcher_platform.h

// ---- dispatcher -------------------------------------------------------------------------
// Players are 1..8 unless said otherwise; a missing model, a model without a
// profile id or a player out of range makes an operation do nothing.

// Start of a run: keeps both paths (borrowed: they must outlive the run;
// none or "" means the console's default file in the working directory),
// loads the console's files, rebuilds every label and reads the hotkeys.
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path);
void launcher_binds_refresh(LauncherModel* model);
void launcher_binds_set_button(LauncherModel* model, int player, int button, int code);
void launcher_binds_set_button_slot(LauncherModel* model, int player, int button, int slot, int code);
// kind 1: SDL gamepad button `code`; 2: axis `code`, the half `direction` signs.
void launcher_binds_set_pad_button(LauncherModel* model, int player, int button, int kind, int code, int direction);
// Index 0..15; `modifiers` are SDL modifier bits.
void launcher_binds_set_hotkey(LauncherModel* model, int index, int keycode, int modifiers);
void launcher_binds_reset_player(LauncherModel* model, int player);
// Per frame: gives gamepad players without a pad one and follows the pads'
// ids and names ("psx" only).
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const struct LauncherGamepadInfo* pads, int count);
// Before the game starts: every gamepad player's pad gets a profile in input.ini.
void launcher_binds_prepare_psx_launch(LauncherModel* model, const struct LauncherGamepadInfo* pads, int count);
// Index 0..7 (clamped).
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int index);
void launcher_binds_save_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player);
int launcher_binds_psx_known_count(void);
int launcher_binds_psx_known_at(int index, char* guid_out, int guid_capacity, char* name_out, int name_capacity);
int launcher_binds_psx_name_is_custom(const char* guid);
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);
int launcher_binds_wants_pad_capture(const LauncherModel* model, int player);
void launcher_binds_set_field(LauncherModel* model, int player, int field, int a, int b, int c);
void launcher_binds_set_zapper(int mouse, int crosshair);
void launcher_binds_set_camera(LauncherModel* model, int control, int code);
void launcher_binds_reset_camera(LauncherModel* model);
void launcher_binds_refresh_camera(LauncherModel* model);

// ---- PS1 keyboard file (keybinds.ini) ---------------------------------------------------
// Five players of 24 inputs, a primary and an alternate code each: 0
// unbound, SDL scancodes, 513..517 mouse buttons 1..5. Player 0..4, input
// 0..23; slot 1 is the alternate, any other slot the primary.

// Always reloads; a missing file (or one with no recognised line, kept as
// "<path>.bak") is replaced by the defaults.
void sui_psx_binds_init(const char* path);
uint32_t sui_psx_binds_get(const char* path, int player, int input);
uint32_t sui_psx_binds_get_slot(const char* path, int player, int input, int slot);
void sui_psx_binds_set(const char* path, int player, int input, uint32_t code);
void sui_psx_binds_set_slot(const char* path, int player, int input, int slot, uint32_t code);
void sui_psx_binds_reset(const char* path, int player);
// 1 when the whole table reached the file.
int psx_kb_write_ini(const char* path);

// ---- PS1 gamepad profiles (input.ini) ---------------------------------------------------
// The global [mapping] and up to 16 per-pad profiles keyed by GUID text.
// Every operation loads from `path` first (none: "input.ini") unless the
// tables came from that path already; every change rewrites the file,
// keeping the lines of the sections it does not own.

void sui_psx_pad_binds_init(const char* path);
// A negative deadzone leaves it as it is.
void sui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
// A negative deadzone stores 10.
void sui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int name_custom,
                                    int deadzone);
void sui_psx_pad_binds_rename(const char* path, const char* guid, const char* name);
void sui_psx_pad_binds_delete(const char* path, const char* guid);
void sui_psx_pad_binds_set(const char* path, const char* guid, int input, int kind, int code, int direction);
void sui_psx_pad_binds_reset(const char* path, const char* guid);
void sui_psx_pad_binds_label(const char* path, const char* guid, int input, char* out, int capacity);
int sui_psx_pad_binds_known_count(const char* path);
int sui_psx_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_capacity, char* name_out,
                               int name_capacity);
void sui_psx_pad_binds_name(const char* path, const char* guid, char* out, int capacity);
int sui_psx_pad_binds_name_is_custom(const char* path, const char* guid);
int sui_psx_pad_binds_deadzone(const char* path, const char* guid);

// ---- INI key writer and hotkeys (config.ini) --------------------------------------------

// Sets `key = value` in `section` of the file and keeps every other line:
// replaces the section's first line for the key (a "#"-commented one too),
// else inserts after the section's last non-blank line, else appends the
// section. Line ends come back as plain line feeds.
void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);

// ---- SNES gamepad order (config.ini [GamepadMap]) ---------------------------------------
// Player index 1 is player 2 ("ControlsP2"); any other index player 1.

void snes_gamepad_read_config_order(int player_index, char tokens[12][48]);
void snes_gamepad_write_config_order(int player_index, const char tokens[12][48]);
void snes_gamepad_reset_player(int player_index);
// The twelve tokens in launcher button order.
void snes_gamepad_read_controls(int player_index, char controls[12][48]);
void snes_gamepad_label(const char* token, char out[32]);

// ---- other consoles' files ----------------------------------------------------------------

// N64 (input.cfg): device 0 keyboard, 1 gamepads; 18 inputs; slots 0..1;
// kinds 0 none, 1 key, 2 button, 3 axis+, 4 axis-, 5 joybtn, 6 joyaxis+, 7 joyaxis-.
void sui_n64_binds_init(const char* path);
void sui_n64_binds_get(const char* path, int device, int input, int slot, int* kind, int* code);
void sui_n64_binds_set(const char* path, int device, int input, int slot, int kind, int code);
void sui_n64_binds_reset_device(const char* path, int device);
void sui_n64_binds_label(int kind, int code, char* out, int size);

// NES (keybinds.ini): two players of eight keys, twelve camera keys, the
// Zapper's two options.
void sui_nes_binds_init(const char* path);
int sui_nes_binds_get(const char* path, int player, int key);
void sui_nes_binds_set(const char* path, int player, int key, int scancode);
void sui_nes_binds_reset(const char* path, int player);
void sui_nes_zapper_get(const char* path, int* mouse, int* crosshair);
void sui_nes_zapper_set(const char* path, int mouse, int crosshair);
int sui_nes_camera_bind_get(const char* path, int index);
void sui_nes_camera_bind_set(const char* path, int index, int scancode);
void sui_nes_camera_bind_reset(const char* path);

// Genesis (settings.ini [input.p1], [input.p2]): twelve buttons, a key and a
// pad binding each (kind 0 none, 1 button, 2 axis with direction -1 or +1).
void sui_genesis_binds_init(const char* path);
int sui_genesis_binds_get_key(const char* path, int player, int button);
void sui_genesis_binds_get_pad(const char* path, int player, int button, int* kind, int* code, int* direction);
void sui_genesis_binds_set_key(const char* path, int player, int button, int scancode);
void sui_genesis_binds_set_pad(const char* path, int player, int button, int kind, int code, int direction);
void sui_genesis_binds_reset(const char* path, int player);

// Game Boy (runtime_prefs.ini): eight keys; a null path keeps everything in memory.
void sui_gb_binds_init(const char* path);
int sui_gb_binds_get(const char* path, int index);
void sui_gb_binds_set(const char* path, int index, int scancode);
void sui_gb_binds_reset(const char* path);

// ---- generic two-player keyboard file (keybinds.ini) ------------------------------------
// Sixteen keys per player: a, b, x, y, l, r, start, select, up, down, left,
// right, l2, r2, l3, r3. Player 2 is `player` == 2, any other value player 1.

// `path`'s folder holds the file (none: the working directory).
void selkaui_keybinds_init(const char* path);
const int32_t (*selkaui_keybinds_get(void))[16];
int selkaui_keybinds_button_count(void);
const char* selkaui_keybinds_button_name(int index);
int32_t selkaui_keybinds_get_button(int player, int index);
void selkaui_keybinds_set_button(int player, int index, int32_t scancode);
void selkaui_keybinds_reset_player(int player);
// 0 when the file could not be written.
int selkaui_keybinds_save(void);
// The SNES serial order shifted right by four: bit 0 r, 1 l, 2 x, 3 a,
// 4 right, 5 left, 6 down, 7 up, 8 start, 9 select, 10 y, 11 b.
uint16_t selkaui_keybinds_read_player(const uint8_t* keyboard, int player);

#ifdef __cplusplus
}
#endif
