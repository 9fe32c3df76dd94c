// The NES launcher's keybinds.ini: two players of eight keys, twelve keys
// of the optional 3D camera, and the Zapper light gun's two options. A
// missing file is written whole with the NES runtime's gamepad sections;
// afterwards single keys change through the INI key writer, so the rest of
// the user's file stays. Never reached for this program's console.
#include "launcher/binds_internal.h"
#include "launcher/launcher_binds.h"

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

// Keeps each of two players' eight keyboard bindings and twelve camera bindings as scancodes, plus
// the two Zapper flags. sui_nes_binds_init loads the defaults, then either writes a complete
// default file when the file is missing or parses it section by section through
// binds::read_key_lines. Every other entry point loads lazily through ensure_loaded. Values are
// written as key names through binds::scancode_name and read back through
// binds::keyboard_scancode. After the first load, setters change the in-memory value and then
// write only the affected keys.
constexpr int kKeys = 8, kCamera = 12;
// The index is the key argument of get and set, and the name is the INI key inside [player1] and
// [player2].
constexpr const char* kNesKbKeyName[kKeys] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Indexed like kNesKbKeyName; kNesDefaultsP2 serves player index 1.
constexpr int kNesDefaultsP1[kKeys] = {82, 81, 80, 79, 29, 27, 40, 49};
constexpr int kNesDefaultsP2[kKeys] = {26, 22, 4, 7, 14, 15, 49, 229};
constexpr const char* kNesCameraKeyName[kCamera] = {"look_up",        "look_down",     "look_left", "look_right",
                                                    "roll_left",      "roll_right",    "zoom_in",   "zoom_out",
                                                    "sprite_smaller", "sprite_larger", "reset",     "toggle"};
// Indexed like kNesCameraKeyName.
constexpr int kNesCameraDefaults[kCamera] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

int s_nes_binds[2][kKeys];
int s_nes_camera_binds[kCamera];
// Records which camera keys the file contained; init adds every key left false. set_defaults
// clears it, so a repeated init counts again.
bool s_nes_camera_seen[kCamera];
bool s_nes_zapper_mouse = true, s_nes_zapper_crosshair = true;
// sui_nes_binds_init raises this before any file access, so a failed read is not retried by
// ensure_loaded.
bool s_nes_binds_init;

const char* path_or_default(const char* path) {
    return path && path[0] ? path : "keybinds.ini";
}

// Restores every value except the loaded flag.
void set_defaults() {
    memcpy(s_nes_binds[0], kNesDefaultsP1, sizeof s_nes_binds[0]);
    memcpy(s_nes_binds[1], kNesDefaultsP2, sizeof s_nes_binds[1]);
    memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof s_nes_camera_binds);
    memset(s_nes_camera_seen, 0, sizeof s_nes_camera_seen);
    s_nes_zapper_mouse = s_nes_zapper_crosshair = true;
}

void write_default_file(const char* path) {
    std::string text = "# NES Controller Keybinds\n"
                       "# Edit key names to customize. Use SDL key names.\n"
                       "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
                       "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
                       "\n";
    // Every index appears once, so all eight keys are written; reading matches keys by name, so
    // this order only affects the file's layout.
    static const int kFileOrder[kKeys] = {4, 5, 7, 6, 0, 1, 2, 3}; // a, b, select, start, up, down, left, right
    for (int p = 0; p < 2; p++) {
        text += "[player" + std::to_string(p + 1) + "]\n";
        for (int k : kFileOrder)
            text += std::string(kNesKbKeyName[k]) + " = " + binds::scancode_name(s_nes_binds[p][k]) + "\n";
        text += "\n";
    }
    text += "[zapper]\n"
            "# Mouse as the Zapper light gun (default on for Zapper games):\n"
            "# left click = trigger, mouse position = aim.  Set false to disable.\n";
    text += std::string("mouse = ") + (s_nes_zapper_mouse ? "true" : "false") + "\n";
    text += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
    text += std::string("crosshair = ") + (s_nes_zapper_crosshair ? "true" : "false") + "\n\n";
    text += "[camera]\n"
            "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
    for (int c = 0; c < kCamera; c++)
        text += std::string(kNesCameraKeyName[c]) + " = " + binds::scancode_name(s_nes_camera_binds[c]) + "\n";
    text += "\n"
            "# Gamepad bindings (SDL game-controller button names).\n"
            "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
            "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
            "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
            "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
            "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
            "\n";
    // The gamepad sections exist only in this fixed text: read_file ignores them and no setter
    // writes them, so after the file is created they stay as the user leaves them.
    for (int g = 1; g <= 2; g++)
        text += "[gamepad" + std::to_string(g) +
                "]\n"
                "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\n"
                "left = dpleft\nright = dpright\ndeadzone = 16000\nanalog = true\n\n";
    binds::write_text(path, text);
}

void read_file(const std::vector<std::string>& lines) {
    // Any other header, gamepad sections included, maps to kNone, and entries under it are
    // ignored.
    enum { kNone, kPlayer1, kPlayer2, kZapper, kCameraSection } section = kNone;
    auto header = [&](const std::string& name) {
        section = name == "player1"   ? kPlayer1
                  : name == "player2" ? kPlayer2
                  : name == "zapper"  ? kZapper
                  : name == "camera"  ? kCameraSection
                                      : kNone;
    };
    auto entry = [&](const std::string& key, const std::string& value) {
        if (section == kPlayer1 || section == kPlayer2) {
            for (int k = 0; k < kKeys; k++)
                if (key == kNesKbKeyName[k])
                    s_nes_binds[section == kPlayer2][k] = binds::keyboard_scancode(value.c_str());
        } else if (section == kZapper) {
            const std::string v = binds::lower(value);
            // Only these three spellings, in any case, turn a flag on; any other value, including
            // a typo, turns it off.
            const bool on = v == "true" || v == "1" || v == "yes";
            if (key == "mouse")
                s_nes_zapper_mouse = on;
            else if (key == "crosshair")
                s_nes_zapper_crosshair = on;
        } else if (section == kCameraSection) {
            for (int c = 0; c < kCamera; c++)
                if (key == kNesCameraKeyName[c]) {
                    s_nes_camera_binds[c] = binds::keyboard_scancode(value.c_str());
                    s_nes_camera_seen[c] = true;
                }
        }
    };
    binds::read_key_lines(lines, header, entry);
}

// The first call by any entry point runs the full init with that call's path; later calls with a
// different path do not load again.
void ensure_loaded(const char* path) {
    if (!s_nes_binds_init)
        sui_nes_binds_init(path);
}

// Writes one key as a key name through the INI key writer, leaving the file's other lines to it.
void write_key(const char* path, const char* section, const char* key, int scancode) {
    launcher_ini_kv_write(path_or_default(path), section, key, binds::scancode_name(scancode).c_str());
}

} // namespace

extern "C" {

void sui_nes_binds_init(const char* path) {
    // The default is applied once here, so the missing-file write and the camera-key writes below
    // use the same name. Each call resets to the defaults and parses again.
    path = path_or_default(path);
    set_defaults();
    s_nes_binds_init = true;
    bool missing = false;
    std::vector<std::string> lines;
    // If the file exists but cannot be read, the defaults stay in memory and nothing is written.
    if (!binds::read_lines(path, &lines, &missing)) {
        if (missing)
            write_default_file(path);
        // Memory already matches the default file just written, so there is nothing to read.
        return;
    }
    read_file(lines);
    // Files from before the camera keys gain them, with the keys in use.
    for (int c = 0; c < kCamera; c++)
        if (!s_nes_camera_seen[c])
            write_key(path, "camera", kNesCameraKeyName[c], s_nes_camera_binds[c]);
}

int sui_nes_binds_get(const char* path, int player, int key) {
    ensure_loaded(path);
    // Returns 0 for an out-of-range player or key.
    return player >= 0 && player < 2 && key >= 0 && key < kKeys ? s_nes_binds[player][key] : 0;
}

void sui_nes_binds_set(const char* path, int player, int key, int scancode) {
    ensure_loaded(path);
    if (player < 0 || player >= 2 || key < 0 || key >= kKeys)
        return;
    s_nes_binds[player][key] = scancode;
    // player has been checked, so a nonzero value can only be 1, which is section [player2].
    write_key(path, player ? "player2" : "player1", kNesKbKeyName[key], scancode);
}

void sui_nes_binds_reset(const char* path, int player) {
    ensure_loaded(path);
    if (player < 0 || player >= 2)
        return;
    // Copies the defaults, then writes all eight keys, one key-writer call each.
    memcpy(s_nes_binds[player], player ? kNesDefaultsP2 : kNesDefaultsP1, sizeof s_nes_binds[player]);
    for (int k = 0; k < kKeys; k++)
        write_key(path, player ? "player2" : "player1", kNesKbKeyName[k], s_nes_binds[player][k]);
}

void sui_nes_zapper_get(const char* path, int* mouse, int* crosshair) {
    ensure_loaded(path);
    if (mouse)
        *mouse = s_nes_zapper_mouse;
    if (crosshair)
        *crosshair = s_nes_zapper_crosshair;
}

void sui_nes_zapper_set(const char* path, int mouse, int crosshair) {
    ensure_loaded(path);
    // Any nonzero value counts as on; both keys are written even if only one changed.
    s_nes_zapper_mouse = mouse != 0;
    s_nes_zapper_crosshair = crosshair != 0;
    launcher_ini_kv_write(path_or_default(path), "zapper", "mouse", mouse ? "true" : "false");
    launcher_ini_kv_write(path_or_default(path), "zapper", "crosshair", crosshair ? "true" : "false");
}

int sui_nes_camera_bind_get(const char* path, int index) {
    ensure_loaded(path);
    // Returns 0 for an out-of-range index.
    return index >= 0 && index < kCamera ? s_nes_camera_binds[index] : 0;
}

void sui_nes_camera_bind_set(const char* path, int index, int scancode) {
    ensure_loaded(path);
    if (index < 0 || index >= kCamera)
        return;
    s_nes_camera_binds[index] = scancode;
    write_key(path, "camera", kNesCameraKeyName[index], scancode);
}

void sui_nes_camera_bind_reset(const char* path) {
    ensure_loaded(path);
    // Restores and writes all twelve camera keys, one key-writer call each.
    for (int c = 0; c < kCamera; c++) {
        s_nes_camera_binds[c] = kNesCameraDefaults[c];
        write_key(path, "camera", kNesCameraKeyName[c], s_nes_camera_binds[c]);
    }
}

} // extern "C"
