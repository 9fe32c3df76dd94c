// The launcher's binding dispatcher: picks the binding files of the console
// the model's profile names, loads them when a run starts, turns stored
// bindings into the labels the controller pages show, stores what the user
// captures, and, for "psx", decides which connected gamepad belongs to which
// player and keeps a profile per pad in input.ini. This program's console is
// always "psx"; the branches of the other consoles are the launcher's own
// and are kept to a line each.
#include "launcher/binds_internal.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_platform.h"

#include "platform/sdl3.h"

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

// Set by launcher_binds_load and kept as the caller's own pointers, so those strings must stay
// valid. A null or empty value means the defaults used by config_path and keybinds_path.
const char* g_launcher_config_path;
const char* g_launcher_keybinds_path;
// Shared result buffer for psx_input_ini; every call rewrites it.
char psx_input_ini_path[1024];

constexpr int kPsxInputs = 24;
// Maps the launcher's button index to a selkaui keybind index. Example: button 0 uses index 8, and
// button 4 uses index 0.
constexpr int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// The same mapping for ten buttons. Keybind indices 2 and 3 are never reached from it.
constexpr int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

// Null when the model or its profile is missing. Every entry point treats that as nothing to do.
const char* console(const LauncherModel* m) {
    return m && m->profile ? m->profile->id : nullptr;
}

bool is(const char* id, const char* name) {
    return id && strcmp(id, name) == 0;
}

bool player_ok(int player) {
    return player >= 1 && player <= LAUNCHER_MAX_PLAYERS;
}

const char* psx_keybinds_file() {
    return binds::keybinds_path("keybinds.ini");
}

// input.ini beside keybinds.ini; a folder too long for the buffer is no
// folder (a cut path would name another file), and input.ini is then read
// in the working directory.
const char* psx_input_ini() {
    // Example: "cfg/keybinds.ini" has its last '/' at index 3, so folder is 4 and the result is
    // "cfg/input.ini". The >= test leaves room for the terminator.
    const char* keybinds = psx_keybinds_file();
    const char* slash = strrchr(keybinds, '/');
    if (!slash) {
        snprintf(psx_input_ini_path, sizeof psx_input_ini_path, "input.ini");
    } else {
        const size_t folder = size_t(slash - keybinds) + 1;
        if (folder + strlen("input.ini") >= sizeof psx_input_ini_path) {
            snprintf(psx_input_ini_path, sizeof psx_input_ini_path, "input.ini");
        } else {
            memcpy(psx_input_ini_path, keybinds, folder);
            snprintf(psx_input_ini_path + folder, sizeof psx_input_ini_path - folder, "input.ini");
        }
    }
    return psx_input_ini_path;
}

// Once a keybinds path is set, keybinds_path ignores the default name, so every console reads and
// writes that one file.
const char* own_file(const char* id) {
    if (is(id, "n64"))
        return binds::keybinds_path("input.cfg");
    if (is(id, "nes"))
        return binds::keybinds_path("keybinds.ini");
    if (is(id, "genesis"))
        return binds::keybinds_path("settings.ini");
    return binds::keybinds_path("runtime_prefs.ini");
}

// Players on source 2 share device 1's table and all others share device 0's. A change to one
// player's table therefore applies to every player on the same device.
int n64_device(const LauncherModel* m, int p) {
    return m->settings.source[p] == 2 ? 1 : 0;
}

void set_label(char (&label)[32], const std::string& text) {
    binds::copy_text(label, text);
}

// Kind 2 is an axis, shown with '-' for a negative direction and '+' otherwise, zero included.
// Kind 1 is a button. Any other kind, or a button SDL has no string for, shows "(unbound)".
std::string genesis_pad_label(int kind, int code, int direction) {
    if (kind == 2) {
        const char* axis = SDL_GetGamepadStringForAxis(code);
        return std::string(axis ? axis : "axis") + (direction < 0 ? "-" : "+");
    }
    if (kind == 1) {
        const char* button = SDL_GetGamepadStringForButton(code);
        if (button)
            return button;
    }
    return "(unbound)";
}

// Rebuilds one player's labels from the stored tables. Consoles that handle fewer players leave
// the other players' labels as they were.
void reload_player_display(LauncherModel* m, int player) {
    const char* id = console(m);
    const int p = player - 1;
    char text[64];
    if (is(id, "psx")) {
        const char* kb = psx_keybinds_file();
        const char* ini = psx_input_ini();
        for (int i = 0; i < kPsxInputs; i++) {
            // Slot 0 fills the main label and slot 1 the alternate label, for each of the 24
            // inputs.
            set_label(m->key_labels[p][i], binds::scancode_label(int(sui_psx_binds_get_slot(kb, p, i, 0))));
            set_label(m->key_alt_labels[p][i], binds::scancode_label(int(sui_psx_binds_get_slot(kb, p, i, 1))));
            // Pad labels come from input.ini under the player's GUID, so they follow the pad
            // rather than the player number.
            sui_psx_pad_binds_label(ini, m->settings.pad_guid[p], i, m->pad_labels[p][i], 32);
        }
    } else if (is(id, "n64")) {
        const int device = n64_device(m, p);
        for (int field = 0; field < 18; field++) {
            int kind = 0, code = 0;
            sui_n64_binds_get(own_file(id), device, field, 0, &kind, &code);
            // text holds 64 bytes, but the label call is given 32, the size of the label arrays.
            sui_n64_binds_label(kind, code, text, 32);
            set_label(m->key_labels[p][field], text);
            sui_n64_binds_get(own_file(id), device, field, 1, &kind, &code);
            sui_n64_binds_label(kind, code, text, 32);
            set_label(m->key_alt_labels[p][field], text);
        }
    } else if (is(id, "nes")) {
        for (int k = 0; k < 8; k++)
            set_label(m->key_labels[p][k], binds::scancode_label(sui_nes_binds_get(own_file(id), p, k)));
    } else if (is(id, "genesis")) {
        for (int b = 0; b < 12; b++) {
            set_label(m->key_labels[p][b], binds::scancode_label(sui_genesis_binds_get_key(own_file(id), p, b)));
            int kind = 0, code = 0, direction = 0;
            sui_genesis_binds_get_pad(own_file(id), p, b, &kind, &code, &direction);
            set_label(m->pad_labels[p][b], genesis_pad_label(kind, code, direction));
        }
    } else if (is(id, "gb") || is(id, "gbc")) {
        // gb and gbc keep one player's bindings; players 2 and up keep their old labels.
        if (player == 1)
            for (int k = 0; k < 8; k++)
                set_label(m->key_labels[p][k], binds::scancode_label(sui_gb_binds_get(own_file(id), k)));
    } else if (player <= 2) {
        // Every remaining console uses the selkaui keybinds, for players 1 and 2 only.
        const bool gba = is(id, "gba");
        const int count = gba ? 10 : 12;
        for (int k = 0; k < count; k++)
            set_label(m->key_labels[p][k], binds::scancode_label(selkaui_keybinds_get_button(
                                               player, gba ? kGbaKbIndex[k] : kKbIndexSnes[k])));
        if (is(id, "snes")) {
            char controls[12][48];
            // Reads the 12 pad controls once, then formats each one into its label.
            snes_gamepad_read_controls(p, controls);
            for (int k = 0; k < 12; k++)
                snes_gamepad_label(controls[k], m->pad_labels[p][k]);
        }
    }
}

// Used after changes that can affect more than one player, such as shared n64 device tables or a
// deleted pad profile.
void refresh_all(LauncherModel* m) {
    for (int player = 1; player <= LAUNCHER_MAX_PLAYERS; player++)
        reload_player_display(m, player);
}

bool gamepad_player(const LauncherModel* m, int p) {
    return m->settings.source[p] == 2;
}

bool has_guid(const LauncherModel* m, int p) {
    return m->settings.pad_guid[p][0] != '\0';
}

// Only gamepad players count, so a GUID left in a keyboard player's settings does not block anyone
// from that pad.
bool psx_guid_claimed_by_other(const LauncherModel* m, int self, const char* guid) {
    for (int p = 0; p < LAUNCHER_MAX_PLAYERS; p++)
        if (p != self && gamepad_player(m, p) && strcmp(m->settings.pad_guid[p], guid) == 0)
            return true;
    return false;
}

// Returns the first connected pad with this GUID, or null. With count 0 the pads pointer is never
// read.
const LauncherGamepadInfo* connected(const LauncherGamepadInfo* pads, int count, const char* guid) {
    for (int i = 0; i < count; i++)
        if (strcmp(pads[i].guid, guid) == 0)
            return &pads[i];
    return nullptr;
}

void give_pad(LauncherModel* m, int p, const LauncherGamepadInfo& pad) {
    launcher_model_set_source(m, p, 2, int(pad.id), pad.name, pad.guid);
}

// Returns the name stored for this GUID in input.ini, read into a 64-byte buffer.
std::string stored_name(const char* guid) {
    char name[64];
    sui_psx_pad_binds_name(psx_input_ini(), guid, name, sizeof name);
    return name;
}

} // namespace

namespace binds {

const char* config_path() {
    return g_launcher_config_path && g_launcher_config_path[0] ? g_launcher_config_path : "config.ini";
}

const char* keybinds_path(const char* default_name) {
    return g_launcher_keybinds_path && g_launcher_keybinds_path[0] ? g_launcher_keybinds_path : default_name;
}

} // namespace binds

extern "C" {

// Paths are stored before any console branch because own_file and psx_input_ini read them. Labels
// are refreshed only after the files are loaded, so they show the stored bindings. A model with no
// profile returns before the paths change.
void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path) {
    const char* id = console(m);
    if (!id)
        return;
    g_launcher_config_path = config_path;
    g_launcher_keybinds_path = keybinds_path;
    if (is(id, "psx")) {
        sui_psx_binds_init(psx_keybinds_file());
        sui_psx_pad_binds_init(psx_input_ini());
        // Fills missing pad names from input.ini before refresh_all builds the labels.
        launcher_binds_hydrate_psx_pad_names(m);
    } else if (is(id, "n64")) {
        sui_n64_binds_init(own_file(id));
    } else if (is(id, "nes")) {
        sui_nes_binds_init(own_file(id));
        int mouse = 1, crosshair = 1;
        sui_nes_zapper_get(own_file(id), &mouse, &crosshair);
        m->zapper_mouse = mouse != 0;
        m->zapper_crosshair = crosshair != 0;
    } else if (is(id, "genesis")) {
        sui_genesis_binds_init(own_file(id));
    } else if (is(id, "gb") || is(id, "gbc")) {
        sui_gb_binds_init(own_file(id));
    } else {
        selkaui_keybinds_init(nullptr);
    }
    refresh_all(m);
    // Camera labels exist only for nes.
    if (is(id, "nes"))
        launcher_binds_refresh_camera(m);
    binds::read_hotkeys(m);
}

void launcher_binds_refresh(LauncherModel* m) {
    if (console(m))
        refresh_all(m);
}

// n64 and psx are forwarded to their own setters. For the other consoles, the label is set from
// `code` itself rather than read back.
void launcher_binds_set_button(LauncherModel* m, int player, int button, int code) {
    const char* id = console(m);
    if (!id || !player_ok(player))
        return;
    const int p = player - 1;
    if (is(id, "n64")) {
        launcher_binds_set_field(m, player, button, 0, 1, code);
        return;
    }
    if (is(id, "psx")) {
        launcher_binds_set_button_slot(m, player, button, 0, code);
        return;
    }
    if (is(id, "nes")) {
        // Each console checks its own player and button limits; out-of-range requests store
        // nothing and change no label.
        if (player > 2 || button < 0 || button >= 8)
            return;
        sui_nes_binds_set(own_file(id), p, button, code);
    } else if (is(id, "genesis")) {
        if (player > 2 || button < 0 || button >= 12)
            return;
        sui_genesis_binds_set_key(own_file(id), p, button, code);
    } else if (is(id, "gb") || is(id, "gbc")) {
        if (player != 1 || button < 0 || button >= 8)
            return;
        sui_gb_binds_set(own_file(id), button, code);
    } else {
        const int count = is(id, "gba") ? 10 : 12;
        if (player > 2 || button < 0 || button >= count)
            return;
        selkaui_keybinds_set_button(player, is(id, "gba") ? kGbaKbIndex[button] : kKbIndexSnes[button], code);
        selkaui_keybinds_save();
    }
    set_label(m->key_labels[p][button], binds::scancode_label(code));
}

void launcher_binds_set_button_slot(LauncherModel* m, int player, int button, int slot, int code) {
    // Slot 1 is the alternate binding; any other slot updates the main label.
    if (!is(console(m), "psx") || !player_ok(player) || button < 0 || button >= kPsxInputs)
        return;
    const int p = player - 1;
    const char* kb = psx_keybinds_file();
    sui_psx_binds_set_slot(kb, p, button, slot, uint32_t(code));
    // The label shows what the table holds: players 6 to 8 have no keyboard
    // bindings, so their capture stores nothing and shows nothing.
    set_label(slot == 1 ? m->key_alt_labels[p][button] : m->key_labels[p][button],
              binds::scancode_label(int(sui_psx_binds_get_slot(kb, p, button, slot))));
}

// psx pad bindings are keyed by the pad's GUID, so a player with no GUID stores nothing. Consoles
// other than psx, snes and genesis ignore the call.
void launcher_binds_set_pad_button(LauncherModel* m, int player, int button, int kind, int code, int direction) {
    const char* id = console(m);
    if (!id || !player_ok(player))
        return;
    const int p = player - 1;
    if (is(id, "psx")) {
        if (button < 0 || button >= kPsxInputs || !has_guid(m, p))
            return;
        const char* ini = psx_input_ini();
        const char* guid = m->settings.pad_guid[p];
        sui_psx_pad_binds_set(ini, guid, button, kind, code, direction);
        // Keeps the player's current pad name in the profile next to the new binding.
        sui_psx_pad_binds_remember(ini, guid, m->pad_name[p], -1);
        sui_psx_pad_binds_label(ini, guid, button, m->pad_labels[p][button], 32);
    } else if (is(id, "snes")) {
        if (player <= 2 && button >= 0 && button < 12)
            binds::snes_capture(p, button, kind, code, direction, m->pad_labels[p][button]);
    } else if (is(id, "genesis")) {
        if (player > 2 || button < 0 || button >= 12)
            return;
        sui_genesis_binds_set_pad(own_file(id), p, button, kind, code, direction);
        // Read back so the label shows what the file actually holds.
        int stored_kind = 0, stored_code = 0, stored_direction = 0;
        sui_genesis_binds_get_pad(own_file(id), p, button, &stored_kind, &stored_code, &stored_direction);
        set_label(m->pad_labels[p][button], genesis_pad_label(stored_kind, stored_code, stored_direction));
    }
}

// For psx only one table is reset: the pad profile when the player has a GUID, otherwise the
// keyboard bindings.
void launcher_binds_reset_player(LauncherModel* m, int player) {
    const char* id = console(m);
    if (!id || !player_ok(player))
        return;
    const int p = player - 1;
    if (is(id, "psx")) {
        if (has_guid(m, p))
            sui_psx_pad_binds_reset(psx_input_ini(), m->settings.pad_guid[p]);
        else
            sui_psx_binds_reset(psx_keybinds_file(), p);
    } else if (is(id, "n64")) {
        sui_n64_binds_reset_device(own_file(id), n64_device(m, p));
        // Refreshes every player rather than one, because device tables are shared (see
        // n64_device).
        refresh_all(m);
        return;
    } else if (is(id, "nes") || is(id, "genesis")) {
        if (player > 2)
            return;
        if (is(id, "nes"))
            sui_nes_binds_reset(own_file(id), p);
        else
            sui_genesis_binds_reset(own_file(id), p);
    } else if (is(id, "gb") || is(id, "gbc")) {
        if (player != 1)
            return;
        sui_gb_binds_reset(own_file(id));
    } else {
        if (player > 2)
            return;
        selkaui_keybinds_reset_player(player);
        selkaui_keybinds_save();
        if (is(id, "snes"))
            snes_gamepad_reset_player(p);
    }
    reload_player_display(m, player);
}

// Gives each visible gamepad player a pad and a display name, using the connected pads and then
// input.ini.
void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
    if (!is(console(m), "psx"))
        return;
    if (!pads || count < 0)
        count = 0;
    const char* ini = psx_input_ini();
    const int visible = launcher_model_visible_player_count(m);
    for (int p = 0; p < visible && p < LAUNCHER_MAX_PLAYERS; p++) {
        if (!gamepad_player(m, p))
            continue;
        if (!has_guid(m, p)) {
            if (count > 0) {
                // Takes the first pad with a GUID that no other gamepad player holds, falling back
                // to pads[0]. Example: with pads A and B and player 1 holding A, player 2 gets B;
                // if both are held, player 2 gets A.
                const LauncherGamepadInfo* chosen = &pads[0];
                for (int i = 0; i < count; i++)
                    if (pads[i].guid[0] && !psx_guid_claimed_by_other(m, p, pads[i].guid)) {
                        chosen = &pads[i];
                        break;
                    }
                give_pad(m, p, *chosen);
            } else {
                // With no pads connected, takes the first profile in input.ini that no other
                // gamepad player holds, with SDL id 0.
                char guid[40], name[64];
                for (int k = 0; sui_psx_pad_binds_known_at(ini, k, guid, sizeof guid, name, sizeof name); k++)
                    if (!psx_guid_claimed_by_other(m, p, guid)) {
                        const std::string shown = binds::usable_pad_name(name) ? name : binds::pad_fallback_name(guid);
                        launcher_model_set_source(m, p, 2, 0, shown.c_str(), guid);
                        break;
                    }
            }
            // The player still has no GUID when no pad and no free profile was found.
            if (!has_guid(m, p))
                continue;
        }
        const char* guid = m->settings.pad_guid[p];
        const std::string stored = stored_name(guid);
        if (const LauncherGamepadInfo* pad = connected(pads, count, guid)) {
            m->pad_sdl_id[p] = int32_t(pad->id);
            // A custom name in input.ini wins over the pad's own name.
            if (sui_psx_pad_binds_name_is_custom(ini, guid)) {
                if (!stored.empty())
                    binds::copy_text(m->pad_name[p], stored);
            } else if (binds::usable_pad_name(pad->name)) {
                // input.ini is rewritten only when the pad reports a different name.
                const bool changed = strcmp(pad->name, m->pad_name[p]) != 0;
                binds::copy_text(m->pad_name[p], int(sizeof m->pad_name[p]), pad->name);
                if (changed)
                    sui_psx_pad_binds_remember(ini, guid, pad->name, -1);
            }
        } else {
            // For a disconnected pad, the stored name is used, then the current name if usable,
            // then the fallback.
            m->pad_sdl_id[p] = 0;
            if (binds::usable_pad_name(stored.c_str()))
                binds::copy_text(m->pad_name[p], stored);
            else if (!binds::usable_pad_name(m->pad_name[p]))
                binds::copy_text(m->pad_name[p], binds::pad_fallback_name(guid));
        }
    }
}

// Unlike the sync, this runs over every player rather than only the visible ones, and saves each
// gamepad player's profile to input.ini.
void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
    if (!is(console(m), "psx"))
        return;
    if (!pads || count < 0)
        count = 0;
    const char* ini = psx_input_ini();
    for (int p = 0; p < LAUNCHER_MAX_PLAYERS; p++) {
        if (!gamepad_player(m, p))
            continue;
        if (!has_guid(m, p) && count > 0) {
            const LauncherGamepadInfo* chosen = &pads[0];
            // Player 1 always takes pads[0]. A later player takes the first pad no earlier gamepad
            // player holds, or pads[0] if all are held. Example: players 1 and 2 without GUIDs and
            // pads A and B: player 1 gets A, and player 2 skips A and gets B.
            for (int i = 0; p > 0 && i < count; i++) {
                bool held = false;
                for (int q = 0; q < p && !held; q++)
                    held = gamepad_player(m, q) && strcmp(m->settings.pad_guid[q], pads[i].guid) == 0;
                if (!held) {
                    chosen = &pads[i];
                    break;
                }
            }
            give_pad(m, p, *chosen);
        }
        if (!has_guid(m, p))
            continue;
        const std::string guid = m->settings.pad_guid[p];
        const bool custom = sui_psx_pad_binds_name_is_custom(ini, guid.c_str()) != 0;
        std::string name;
        if (custom) {
            name = stored_name(guid.c_str());
            if (name.empty())
                name = binds::pad_fallback_name(guid.c_str());
        } else {
            name = binds::usable_pad_name(m->pad_name[p]) ? m->pad_name[p] : binds::pad_fallback_name(guid.c_str());
            // A connected pad's non-empty name replaces the current name, and its SDL id is
            // recorded.
            for (int i = 0; i < count; i++)
                if (guid == pads[i].guid && pads[i].name[0]) {
                    name = pads[i].name;
                    binds::copy_text(m->pad_name[p], name);
                    m->pad_sdl_id[p] = int32_t(pads[i].id);
                    break;
                }
        }
        sui_psx_pad_binds_save_profile(ini, guid.c_str(), name.c_str(), custom,
                                       binds::clamp_percent(m->settings.deadzone_pct[p]));
    }
}

void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int index) {
    if (!is(console(m), "psx"))
        return;
    // An out-of-range index is clamped rather than rejected: -3 becomes player 0 and a large index
    // the last player.
    const int p = index < 0 ? 0 : index > LAUNCHER_MAX_PLAYERS - 1 ? LAUNCHER_MAX_PLAYERS - 1 : index;
    if (!gamepad_player(m, p) || !has_guid(m, p))
        return;
    const char* guid = m->settings.pad_guid[p];
    const std::string stored = stored_name(guid);
    if (binds::usable_pad_name(stored.c_str()))
        binds::copy_text(m->pad_name[p], stored);
    // The profile's deadzone replaces the player's current setting.
    m->settings.deadzone_pct[p] = sui_psx_pad_binds_deadzone(psx_input_ini(), guid);
    reload_player_display(m, p + 1);
}

// Saves with the custom flag already stored, so saving never changes whether the name counts as
// custom.
void launcher_binds_save_psx_gamepad(LauncherModel* m, int player) {
    if (!is(console(m), "psx") || !player_ok(player))
        return;
    const int p = player - 1;
    if (!gamepad_player(m, p) || !has_guid(m, p))
        return;
    const char* ini = psx_input_ini();
    const char* guid = m->settings.pad_guid[p];
    const std::string name = binds::usable_pad_name(m->pad_name[p]) ? m->pad_name[p] : binds::pad_fallback_name(guid);
    sui_psx_pad_binds_save_profile(ini, guid, name.c_str(), sui_psx_pad_binds_name_is_custom(ini, guid),
                                   binds::clamp_percent(m->settings.deadzone_pct[p]));
    binds::copy_text(m->pad_name[p], name);
    reload_player_display(m, player);
}

// Requires only a GUID, not a gamepad source; a null or empty name is ignored.
void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name) {
    if (!is(console(m), "psx") || !player_ok(player) || !name || !name[0])
        return;
    const int p = player - 1;
    if (!has_guid(m, p))
        return;
    sui_psx_pad_binds_rename(psx_input_ini(), m->settings.pad_guid[p], name);
    binds::copy_text(m->pad_name[p], int(sizeof m->pad_name[p]), name);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player) {
    if (!is(console(m), "psx") || !player_ok(player))
        return;
    const int p = player - 1;
    if (!has_guid(m, p))
        return;
    char deleted[40];
    // Copied so the loop compares against a fixed GUID while launcher_model_set_source rewrites
    // player settings.
    binds::copy_text(deleted, m->settings.pad_guid[p]);
    sui_psx_pad_binds_delete(psx_input_ini(), deleted);
    for (int q = 0; q < LAUNCHER_MAX_PLAYERS; q++)
        if (gamepad_player(m, q) && strcmp(m->settings.pad_guid[q], deleted) == 0)
            launcher_model_set_source(m, q, 1, 0, nullptr, nullptr);
    refresh_all(m);
}

int launcher_binds_psx_known_count(void) {
    return sui_psx_pad_binds_known_count(psx_input_ini());
}

// Fills the GUID and name of the profile at `index` in input.ini, within the given capacities.
int launcher_binds_psx_known_at(int index, char* guid_out, int guid_capacity, char* name_out, int name_capacity) {
    return sui_psx_pad_binds_known_at(psx_input_ini(), index, guid_out, guid_capacity, name_out, name_capacity);
}

// Returns 0 for a null or empty GUID without reading input.ini.
int launcher_binds_psx_name_is_custom(const char* guid) {
    if (!guid || !guid[0])
        return 0;
    return sui_psx_pad_binds_name_is_custom(psx_input_ini(), guid);
}

// Fills only names that are missing or generic; usable names are kept as they are.
void launcher_binds_hydrate_psx_pad_names(LauncherModel* m) {
    if (!is(console(m), "psx"))
        return;
    for (int p = 0; p < LAUNCHER_MAX_PLAYERS; p++) {
        if (!gamepad_player(m, p) || !has_guid(m, p) || binds::usable_pad_name(m->pad_name[p]))
            continue;
        const std::string stored = stored_name(m->settings.pad_guid[p]);
        binds::copy_text(m->pad_name[p], binds::usable_pad_name(stored.c_str())
                                             ? stored
                                             : binds::pad_fallback_name(m->settings.pad_guid[p]));
    }
}

int launcher_binds_wants_pad_capture(const LauncherModel* m, int player) {
    // Only n64 players on a gamepad capture from the pad.
    return is(console(m), "n64") && player_ok(player) && m->settings.source[player - 1] == 2 ? 1 : 0;
}

void launcher_binds_set_field(LauncherModel* m, int player, int field, int a, int b, int c) {
    // The 18 fields match those shown by reload_player_display.
    if (!is(console(m), "n64") || !player_ok(player) || field < 0 || field >= 18)
        return;
    sui_n64_binds_set(own_file("n64"), n64_device(m, player - 1), field, a, b, c);
    refresh_all(m);
}

// Takes no model and checks no console, so it writes the nes file whatever console is loaded, and
// m->zapper_* stay unchanged.
void launcher_binds_set_zapper(int mouse, int crosshair) {
    sui_nes_zapper_set(own_file("nes"), mouse, crosshair);
}

void launcher_binds_set_camera(LauncherModel* m, int control, int code) {
    if (!is(console(m), "nes") || control < 0 || control >= LAUNCHER_CAMERA_COUNT)
        return;
    sui_nes_camera_bind_set(own_file("nes"), control, code);
    // The label comes from the code passed in, not read back from the file.
    set_label(m->camera_labels[control], binds::scancode_label(code));
}

void launcher_binds_reset_camera(LauncherModel* m) {
    if (!is(console(m), "nes"))
        return;
    sui_nes_camera_bind_reset(own_file("nes"));
    // Labels are read back after the reset, so they show the restored defaults.
    launcher_binds_refresh_camera(m);
}

void launcher_binds_refresh_camera(LauncherModel* m) {
    if (!is(console(m), "nes"))
        return;
    for (int c = 0; c < LAUNCHER_CAMERA_COUNT; c++)
        set_label(m->camera_labels[c], binds::scancode_label(sui_nes_camera_bind_get(own_file("nes"), c)));
}

} // extern "C"
