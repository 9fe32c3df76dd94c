// The SNES launcher's gamepad layout: one line of config.ini per player
// (section GamepadMap, key "Controls" or "ControlsP2") holding twelve tokens,
// one per pad slot. This program's console is the PlayStation, so none of
// this is reached here; it belongs to the launcher's binding set all the same.
#include "launcher/binds_internal.h"
#include "launcher/launcher_binds.h"

#include "config/pad_mode.h"

#include <string.h>

#include <string>

namespace {

// Every player line holds exactly this many tokens; the reader, the writer and the
// launcher-to-slot table all index arrays of this size.
constexpr int kSlots = 12;
// Slot order as stored in the file. These tokens fill any slot the file leaves unset, and a reset
// writes them back unchanged.
constexpr const char* kDefaultOrder[kSlots] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                               "B",      "A",        "Y",        "X",         "Lb",   "Rb"};
// Launcher button index to pad slot.
constexpr int kSnesUiToGamepadConfig[kSlots] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

const char* order_key(int player_index) {
    return player_index == 1 ? "ControlsP2" : "Controls";
}

// Strips spaces and tabs in front, and spaces, tabs, carriage returns and line feeds at the end,
// so CRLF files and indented keys read the same as plain ones.
std::string trim(std::string text) {
    size_t b = 0;
    while (b < text.size() && (text[b] == ' ' || text[b] == '\t'))
        b++;
    text.erase(0, b);
    while (!text.empty() && strchr(" \t\r\n", text.back()))
        text.pop_back();
    return text;
}

bool token_eq(const char* a, const char* b) {
    return lps_streq_ci(a, b) != 0;
}

} // namespace

extern "C" {

// Fills every slot with the defaults first, so an unreadable file, a missing key or a short list
// still leaves twelve usable tokens.
void snes_gamepad_read_config_order(int player_index, char tokens[12][48]) {
    for (int i = 0; i < kSlots; i++)
        binds::copy_text(tokens[i], 48, kDefaultOrder[i]);
    std::string text;
    if (!binds::read_whole(binds::config_path(), &text))
        return;
    const char* wanted = order_key(player_index);
    bool in_section = false;
    for (const std::string& raw : TarnisV4::split_lines(text)) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Any section header switches matching on or off, so only keys under a GamepadMap
            // header (any letter case) count.
            in_section = lps_streq_ci(binds::section_name(line).c_str(), "GamepadMap");
            continue;
        }
        const size_t eq = line.find('=');
        // The key is trimmed and compared without regard to case, so "controlsp2 =" matches player
        // 2.
        if (!in_section || eq == std::string::npos || !lps_streq_ci(trim(line.substr(0, eq)).c_str(), wanted))
            continue;
        std::string value = line.substr(eq + 1);
        // Text after the first '#' is an inline comment and is dropped before splitting.
        value = value.substr(0, value.find('#'));
        int slot = 0;
        size_t start = 0;
        // Empty items are skipped without using up a slot, so "A,,B" puts A in slot 0 and B in
        // slot 1. Items past the twelfth are ignored, and unfilled slots keep their defaults. The
        // "<=" lets the item after the last comma be read; after it, start becomes size + 1 and
        // the loop ends.
        while (slot < kSlots && start <= value.size()) {
            size_t comma = value.find(',', start);
            if (comma == std::string::npos)
                comma = value.size();
            const std::string item = trim(value.substr(start, comma - start));
            start = comma + 1;
            if (!item.empty())
                binds::copy_text(tokens[slot++], 48, item.c_str());
        }
        // Only the first matching line is used; later duplicates are never read.
        return;
    }
}

void snes_gamepad_write_config_order(int player_index, const char tokens[12][48]) {
    std::string value;
    for (int i = 0; i < kSlots; i++) {
        if (i)
            value += ", ";
        value += tokens[i];
    }
    // The joined value is capped at 767 characters before it goes to the INI writer.
    if (value.size() > 767)
        value.resize(767);
    launcher_ini_kv_write(binds::config_path(), "GamepadMap", order_key(player_index), value.c_str());
}

// Writes the default tokens out rather than removing the key, so the player's line is still
// present afterwards.
void snes_gamepad_reset_player(int player_index) {
    char tokens[kSlots][48];
    for (int i = 0; i < kSlots; i++)
        binds::copy_text(tokens[i], 48, kDefaultOrder[i]);
    snes_gamepad_write_config_order(player_index, tokens);
}

void snes_gamepad_read_controls(int player_index, char controls[12][48]) {
    char tokens[kSlots][48];
    snes_gamepad_read_config_order(player_index, tokens);
    // Launcher button k takes slot kSnesUiToGamepadConfig[k]. With the defaults, button 4 reads
    // slot 6 ("B"), button 10 reads slot 5 ("Start") and button 11 reads slot 4 ("Back").
    for (int k = 0; k < kSlots; k++)
        memcpy(controls[k], tokens[kSnesUiToGamepadConfig[k]], 48);
}

void snes_gamepad_label(const char* token, char out[32]) {
    static const struct {
        const char* token;
        const char* label;
    } kLabels[] = {
        {"DpadUp", "D-Pad Up"},
        {"DpadDown", "D-Pad Down"},
        {"DpadLeft", "D-Pad Left"},
        {"DpadRight", "D-Pad Right"},
        {"Back", "Back"},
        {"Guide", "Guide"},
        {"Start", "Start"},
        {"L1", "L1"},
        {"Lb", "L1"},
        {"R1", "R1"},
        {"Rb", "R1"},
        {"L2", "L2"},
        {"R2", "R2"},
        {"L3", "L3"},
        {"R3", "R3"},
    };
    // A null or empty token is shown as "(unbound)" instead of a blank label.
    if (!token || !token[0]) {
        binds::copy_text(out, 32, "(unbound)");
        return;
    }
    // Matching ignores case. "Lb" and "L1" both show "L1", and tokens not in the table (such as
    // "A") are copied out unchanged.
    for (const auto& entry : kLabels)
        if (token_eq(token, entry.token)) {
            binds::copy_text(out, 32, entry.label);
            return;
        }
    binds::copy_text(out, 32, token);
}

} // extern "C"

namespace binds {

// A captured pad input into the player's order (buttons 0..11); false when
// the input has no token (other buttons, triggers pulled the other way).
bool snes_capture(int player_index, int button, int kind, int code, int direction, char label[32]) {
    // Indexed by the button code 0..14 that arrives with kind 1; any other code has no token.
    static const char* const kButtonTokens[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                                  "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};
    const char* token = nullptr;
    // Axis inputs give a token only for codes 4 and 5 with a non-negative direction: L2 and R2
    // respectively.
    if (kind == 1 && code >= 0 && code < 15)
        token = kButtonTokens[code];
    else if (kind == 2 && direction >= 0 && (code == 4 || code == 5))
        token = code == 4 ? "L2" : "R2";
    // A rejected input returns before the file is touched, so nothing is rewritten.
    if (!token || button < 0 || button >= kSlots)
        return false;
    char tokens[kSlots][48];
    // Read, change one slot, then write the whole line, so the other eleven tokens survive. Button
    // 4, for example, writes slot 6.
    snes_gamepad_read_config_order(player_index, tokens);
    copy_text(tokens[kSnesUiToGamepadConfig[button]], 48, token);
    snes_gamepad_write_config_order(player_index, tokens);
    snes_gamepad_label(token, label);
    return true;
}

} // namespace binds
