// The keyboard file of consoles without a binding module of their own: two
// players of sixteen keys (a SNES pad's twelve buttons and four for deeper
// pads) in keybinds.ini, and the pad mask the other consoles' runtimes read
// from a keyboard state. This program's console never reaches it.
#include "launcher/binds_internal.h"
#include "launcher/launcher_binds.h"

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

constexpr int kButtons = 16;
// The position in this table is the button index of the selkaui_keybinds_* calls and the column
// order of s_binds. The names are the keys in keybinds.ini, lowercase so that they match the
// lowered keys read_key_lines passes on.
constexpr const char* s_buttons[kButtons] = {"a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
                                             "up", "down", "left", "right", "l2", "r2", "l3",    "r3"};
// Player 1's default scancode for each button, at the same index. A 0 leaves that button unbound.
constexpr int32_t kDefaultPlayer1[kButtons] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

// Row 0 is player 1 and row 1 is player 2. As a static array it starts zeroed, which is why player
// 2 begins unbound.
int32_t s_binds[2][kButtons];
// Set by selkaui_keybinds_init. While it is still empty, save falls back to keybinds.ini in the
// working directory.
char s_ini_path[512];

// Player 1 starts on the defaults, player 2 unbound.
struct DefaultsAtStart {
    // Runs during static initialization, so the defaults are in place even if no file is ever
    // read.
    DefaultsAtStart() { memcpy(s_binds[0], kDefaultPlayer1, sizeof s_binds[0]); }
} s_defaults_at_start;

int player_row(int player) {
    // Any player number other than 2 maps to row 0, so 1, 0 and out-of-range numbers all address
    // player 1.
    return player == 2 ? 1 : 0;
}

bool write_file(const char* path) {
    std::string text = "# Controller Keybinds\n"
                       "# Edit values to customize. Restart the game to apply.\n"
                       "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
                       "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
                       "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
                       "#\n"
                       "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
                       "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
                       "#\n"
                       "# Player 2 is unbound by default \xE2\x80\x94 fill in keys to enable a second\n"
                       "# keyboard player.\n"
                       "\n";
    char line[128];
    for (int p = 0; p < 2; p++) {
        text += p ? "[player2]\n" : "[player1]\n";
        for (int b = 0; b < kButtons; b++) {
            // Names are padded to seven columns, giving lines such as "a       = <name>". A 0
            // binding is written as whatever scancode_name gives for it.
            snprintf(line, sizeof line, "%-7s = %s\n", s_buttons[b], binds::scancode_name(s_binds[p][b]).c_str());
            text += line;
        }
        text += '\n';
    }
    // The whole file is rebuilt from memory, so comments or extra keys a user added are not kept.
    if (!binds::write_text(path, text))
        return false;
    printf("[Keybinds] Wrote %s\n", path);
    return true;
}

void read_file(FILE* f) {
    int player = -1;
    binds::read_key_lines(
        f, [&](const std::string& name) { player = name == "player1"   ? 0
                                                   : name == "player2" ? 1
                                                                       : -1; },
        [&](const std::string& key, const std::string& value) {
            // Entries before any header, or under any section other than player1 or player2, are
            // ignored. A name that keyboard_scancode does not know stores 0, which unbinds the
            // button.
            for (int b = 0; player >= 0 && b < kButtons; b++)
                if (key == s_buttons[b])
                    s_binds[player][b] = binds::keyboard_scancode(value.c_str());
        });
}

} // namespace

extern "C" {

void selkaui_keybinds_init(const char* path) {
    const char* sep = nullptr;
    for (const char* p = path; p && *p; p++)
        if (*p == '/' || *p == '\\')
            sep = p;
    // The ini goes next to the given file. A directory part of up to 498 bytes, separator
    // included, plus the 12 bytes of "keybinds.ini" and the terminator fits in the 512-byte
    // buffer. With no separator, or a longer directory, the working directory is used.
    if (sep && sep - path <= 497)
        snprintf(s_ini_path, sizeof s_ini_path, "%.*skeybinds.ini", int(sep - path + 1), path);
    else
        snprintf(s_ini_path, sizeof s_ini_path, "keybinds.ini");
    bool missing = false;
    FILE* f = binds::open_file(s_ini_path, &missing);
    if (!f) {
        // Defaults are written only when the file is absent. A file that exists but does not open
        // is left alone, and the bindings in memory stay as they are.
        if (missing)
            write_file(s_ini_path);
        return;
    }
    read_file(f);
    fclose(f);
    printf("[Keybinds] Loaded %s\n", s_ini_path);
}

// Returns the whole two-row table, player 1 first.
const int32_t (*selkaui_keybinds_get(void))[16] {
    return s_binds;
}

int selkaui_keybinds_button_count(void) {
    return kButtons;
}

const char* selkaui_keybinds_button_name(int index) {
    return index >= 0 && index < kButtons ? s_buttons[index] : "?";
}

int32_t selkaui_keybinds_get_button(int player, int index) {
    return index >= 0 && index < kButtons ? s_binds[player_row(player)][index] : 0;
}

void selkaui_keybinds_set_button(int player, int index, int32_t scancode) {
    // This changes memory only; nothing reaches the file until selkaui_keybinds_save is called.
    if (index >= 0 && index < kButtons)
        s_binds[player_row(player)][index] = scancode;
}

void selkaui_keybinds_reset_player(int player) {
    // Player 2 goes back to all unbound, and any other number restores player 1's defaults.
    if (player == 2)
        memset(s_binds[1], 0, sizeof s_binds[1]);
    else
        memcpy(s_binds[0], kDefaultPlayer1, sizeof s_binds[0]);
}

int selkaui_keybinds_save(void) {
    if (!s_ini_path[0])
        snprintf(s_ini_path, sizeof s_ini_path, "keybinds.ini");
    return write_file(s_ini_path) ? 1 : 0;
}

uint16_t selkaui_keybinds_read_player(const uint8_t* keyboard, int player) {
    if (!keyboard)
        return 0;
    // Mask bit of each key, in key order; l2, r2, l3 and r3 have none.
    static const int kBit[kButtons] = {3, 11, 2, 10, 1, 0, 8, 9, 7, 6, 5, 4, -1, -1, -1, -1};
    uint16_t mask = 0;
    const int32_t* keys = s_binds[player_row(player)];
    // A button counts only when it is bound (above 0), its scancode is below 512, and the keyboard
    // state is nonzero at that index. For example, holding button "b" (index 1) sets bit 11,
    // giving 0x0800.
    for (int b = 0; b < kButtons; b++)
        if (kBit[b] >= 0 && keys[b] > 0 && keys[b] < 512 && keyboard[keys[b]])
            mask |= uint16_t(1u << kBit[b]);
    return mask;
}

} // extern "C"
