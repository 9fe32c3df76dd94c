// The Genesis launcher's settings.ini sections [input.p1] and [input.p2]:
// twelve buttons, each with a keyboard scancode ("key.<name> = <n>") and a
// pad binding ("pad.<name> = button:<n> | axis:<n>:<sign> | none"). Writing a
// player replaces that player's 24 lines and keeps every other line of the
// file, which the Genesis runtime shares with its other settings. Never
// reached for this program's console.
#include "launcher/binds_internal.h"
#include "launcher/launcher_binds.h"

#include "config/pad_mode.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

constexpr int kButtons = 12;
constexpr const char* kGenKeyName[kButtons] = {"Up", "Down",  "Left", "Right", "A", "B",
                                               "C",  "Start", "X",    "Y",     "Z", "Mode"};
// Default scancodes per player, row 0 for player 1 and row 1 for player 2, in kGenKeyName order.
constexpr int kDefaultKeys[2][kButtons] = {
    {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42},
    {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56},
};
// Both players start with these same gamepad button codes, also in kGenKeyName order.
constexpr int kDefaultPadButtons[kButtons] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

// One button's gamepad binding as it is written after "pad.<name> =". Kind 1 gives
// "button:<code>", kind 2 gives "axis:<code>:<sign>", and any other kind gives "none".
struct PadBinding {
    int kind; // 0 none, 1 gamepad button, 2 gamepad axis
    int code;
    int direction; // axes only: -1 or +1
};

int s_key[2][kButtons];
PadBinding s_pad[2][kButtons];
// Set by load. Each accessor loads on first use, with the path it was given.
bool s_init;

const char* path_or_default(const char* path) {
    // A null or empty path means settings.ini in the working directory, for reading and writing
    // alike.
    return path && path[0] ? path : "settings.ini";
}

void reset_player(int p) {
    memcpy(s_key[p], kDefaultKeys[p], sizeof s_key[p]);
    for (int b = 0; b < kButtons; b++)
        s_pad[p][b] = {1, kDefaultPadButtons[b], 0};
}

int gen_button_by_name(const std::string& name) {
    for (int b = 0; b < kButtons; b++)
        if (name == kGenKeyName[b])
            return b;
    return -1;
}

std::string pad_value(const PadBinding& pad) {
    char text[32];
    if (pad.kind == 1)
        snprintf(text, sizeof text, "button:%d", pad.code);
    else if (pad.kind == 2)
        snprintf(text, sizeof text, "axis:%d:%c", pad.code, pad.direction < 0 ? '-' : '+');
    else
        snprintf(text, sizeof text, "none");
    return text;
}

void read_file(const char* path) {
    std::vector<std::string> lines;
    binds::read_lines(path, &lines);
    int player = -1;
    for (const std::string& whole : lines) {
        std::string line = binds::skip_blanks(whole.c_str());
        while (!line.empty() && isspace((unsigned char)line.back()))
            line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            // Only these two exact headers select a player. Any other section sets -1, so its
            // entries are skipped until an input header follows.
            player = line == "[input.p1]" ? 0 : line == "[input.p2]" ? 1 : -1;
            continue;
        }
        const size_t eq = line.find('=');
        if (player < 0 || eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        const std::string value = binds::skip_blanks(line.c_str() + eq + 1);
        const bool is_key = key.compare(0, 4, "key.") == 0, is_pad = key.compare(0, 4, "pad.") == 0;
        // The text after "key." or "pad." must match a button name exactly, case included, so
        // "key.a" or an unknown name is skipped.
        const int button = is_key || is_pad ? gen_button_by_name(key.substr(4)) : -1;
        if (button < 0)
            continue;
        if (is_key) {
            // Text after the number is ignored, and a value without a number stores 0.
            s_key[player][button] = binds::leading_int(value.c_str());
        } else if (value.compare(0, 7, "button:") == 0) {
            s_pad[player][button] = {1, binds::leading_int(value.c_str() + 7), 0};
        } else if (value.compare(0, 5, "axis:") == 0) {
            const size_t colon = value.rfind(':');
            // The code follows "axis:", and the sign is the character after the last colon. For
            // example, "axis:2:-" gives code 2 and direction -1. Any character other than '-' in
            // that position gives +1.
            s_pad[player][button] = {2, binds::leading_int(value.c_str() + 5), value[colon + 1] == '-' ? -1 : 1};
        } else {
            // Any other pad value, "none" included, clears the binding.
            s_pad[player][button] = {0, 0, 0};
        }
    }
}

void load(const char* path) {
    reset_player(0);
    reset_player(1);
    s_init = true;
    read_file(path_or_default(path));
}

// The line sets `prefix` + `name`: blanks, the name, blanks, "=".
bool sets(const std::string& line, const std::string& name) {
    const char* p = binds::skip_blanks(line.c_str());
    if (strncmp(p, name.c_str(), name.size()) != 0)
        return false;
    return *binds::skip_blanks(p + name.size()) == '=';
}

void gen_write_player(const char* path, int p) {
    path = path_or_default(path);
    std::string text;
    binds::read_whole(path, &text);
    std::vector<std::string> lines = TarnisV4::split_lines(text);

    std::vector<std::pair<std::string, std::string>> entries; // name, whole line
    char line[128];
    // Builds the 24 lines each player owns, keys first and then pads, each paired with the name
    // that sets matches against.
    for (int b = 0; b < kButtons; b++) {
        snprintf(line, sizeof line, "key.%s = %d", kGenKeyName[b], s_key[p][b]);
        entries.emplace_back(std::string("key.") + kGenKeyName[b], line);
    }
    for (int b = 0; b < kButtons; b++) {
        snprintf(line, sizeof line, "pad.%s = %s", kGenKeyName[b], pad_value(s_pad[p][b]).c_str());
        entries.emplace_back(std::string("pad.") + kGenKeyName[b], line);
    }

    const std::string header = "[input.p" + std::to_string(p + 1) + "]";
    size_t start = lines.size();
    // Only the first line that equals the header once leading blanks are skipped opens the
    // section.
    for (size_t i = 0; i < lines.size() && start == lines.size(); i++)
        if (binds::skip_blanks(lines[i].c_str()) == header)
            start = i;
    // With no such section, a blank separator line is added after any non-empty last line, and
    // then the header and all 24 entries go at the end.
    if (start == lines.size()) {
        if (!lines.empty() && !lines.back().empty())
            lines.emplace_back();
        lines.push_back(header);
        for (const auto& entry : entries)
            lines.push_back(entry.second);
        binds::write_lines(path, lines);
        return;
    }
    for (const auto& entry : entries) {
        // The section's end is found again for each entry, because an insertion below shifts every
        // later line down by one.
        size_t end = start + 1;
        while (end < lines.size() && *binds::skip_blanks(lines[end].c_str()) != '[')
            end++;
        // The first line in the section that sets the name is replaced. Otherwise the entry goes
        // right after the section's last non-blank line, so blank lines before the next header
        // stay below it. For example, with the header at 3, keys at 4–5, a blank at 6 and
        // "[video]" at 7, a new entry goes in at 6 and the blank moves to 7.
        size_t at = end, last = start;
        for (size_t i = start + 1; i < end; i++) {
            if (at == end && sets(lines[i], entry.first))
                at = i;
            if (!binds::blank(lines[i]))
                last = i;
        }
        if (at < end)
            lines[at] = entry.second;
        else
            lines.insert(lines.begin() + long(last) + 1, entry.second);
    }
    binds::write_lines(path, lines);
}

bool in_range(int player, int button) {
    return player >= 0 && player < 2 && button >= 0 && button < kButtons;
}

} // namespace

extern "C" {

void sui_genesis_binds_init(const char* path) {
    load(path);
}

int sui_genesis_binds_get_key(const char* path, int player, int button) {
    if (!s_init)
        load(path);
    return in_range(player, button) ? s_key[player][button] : 0;
}

void sui_genesis_binds_get_pad(const char* path, int player, int button, int* kind, int* code, int* direction) {
    if (!s_init)
        load(path);
    // Out-of-range requests report kind 0, an empty binding, and each null out-pointer is skipped.
    const PadBinding pad = in_range(player, button) ? s_pad[player][button] : PadBinding{0, 0, 0};
    if (kind)
        *kind = pad.kind;
    if (code)
        *code = pad.code;
    if (direction)
        *direction = pad.direction;
}

void sui_genesis_binds_set_key(const char* path, int player, int button, int scancode) {
    if (!s_init)
        load(path);
    if (!in_range(player, button))
        return;
    s_key[player][button] = scancode;
    // Rewrites the player's whole 24-line section from memory, so changing one button also writes
    // the other 23 as memory holds them.
    gen_write_player(path, player);
}

void sui_genesis_binds_set_pad(const char* path, int player, int button, int kind, int code, int direction) {
    if (!s_init)
        load(path);
    if (!in_range(player, button))
        return;
    // The direction is kept only for axes, reduced to -1 or +1, and stored as 0 for other kinds. A
    // kind outside 0 to 2 is kept in memory but written as "none".
    s_pad[player][button] = {kind, code, kind == 2 ? (direction < 0 ? -1 : 1) : 0};
    gen_write_player(path, player);
}

void sui_genesis_binds_reset(const char* path, int player) {
    if (!s_init)
        load(path);
    // Players are 0 and 1 here; any other number leaves both memory and the file unchanged.
    if (player < 0 || player >= 2)
        return;
    reset_player(player);
    // Only the reset player's section is rewritten, and the other player's lines stay as they are
    // in the file.
    gen_write_player(path, player);
}

} // extern "C"
