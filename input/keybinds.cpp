// Keyboard bindings: the five players' tables, keybinds.ini and the queries
// the pad sampling makes each frame.
#include "input/keybinds.h"

#include "platform/file_replace.h"
#include "platform/sdl3.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

// Static metadata of one input: its key in keybinds.ini, its text in the launcher, and the bit it
// clears in the pad word (0 for the eight stick directions, which psx_keybinds_sticks drives
// instead).
struct ButtonDef {
    const char* name;
    const char* label;
    uint16_t pad_bit;
};

// Order fixes the input index used by every table and query: 0..3 are the d-pad, 0..15 carry pad
// bits, 16..23 are stick directions.
constexpr ButtonDef s_buttons[kKeybindInputs] = {
    {"up", "Up", 0x0010},           {"down", "Down", 0x0040},
    {"left", "Left", 0x0080},       {"right", "Right", 0x0020},
    {"cross", "Cross (X)", 0x4000}, {"circle", "Circle (O)", 0x2000},
    {"square", "Square", 0x8000},   {"triangle", "Triangle", 0x1000},
    {"l1", "L1", 0x0400},           {"r1", "R1", 0x0800},
    {"l2", "L2", 0x0100},           {"r2", "R2", 0x0200},
    {"l3", "L3 (stick)", 0x0002},   {"r3", "R3 (stick)", 0x0004},
    {"start", "Start", 0x0008},     {"select", "Select", 0x0001},
    {"ls_up", "L-Stick Up", 0},     {"ls_down", "L-Stick Down", 0},
    {"ls_left", "L-Stick Left", 0}, {"ls_right", "L-Stick Right", 0},
    {"rs_up", "R-Stick Up", 0},     {"rs_down", "R-Stick Down", 0},
    {"rs_left", "R-Stick Left", 0}, {"rs_right", "R-Stick Right", 0},
};

// Primary codes every player starts with, by the same index as s_buttons; the 0 entries leave the
// right-stick directions unbound.
constexpr int32_t s_default_binds[kKeybindInputs] = {
    82, 81, 80, 79, 27, 22, 29, 4, 20, 26, 8, 21, 23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0,
};

int32_t s_binds[kKeybindPlayers][kKeybindInputs];
// Alternates have static storage, so they start as 0 (unbound); only the ini file or the setters
// give them codes.
int32_t s_alt_binds[kKeybindPlayers][kKeybindInputs];
// Empty until form_path runs; psx_keybinds_save falls back to "keybinds.ini" while it is.
char s_ini_path[1024];

// Runs during static initialisation, before any call here, so s_binds already holds the defaults
// when psx_keybinds_init reads a file that names only some keys.
struct TablesInit {
    TablesInit() {
        for (auto& player : s_binds)
            memcpy(player, s_default_binds, sizeof player);
    }
} s_tables_init;

// Mouse buttons 1..5 take codes 513..517, just past the 1..511 key range; 512 is neither and reads
// as never held.
constexpr int kMouseFirst = 513, kMouseLast = 517;

bool valid_player(int player) {
    return player >= 1 && player <= kKeybindPlayers;
}

// Codes 1..511 index the keyboard array directly, so it must cover every bound code up to 511. A
// mouse code tests bit (code - 513) of SDL's button mask, e.g. 515 tests bit 2.
bool code_held(const uint8_t* keyboard, int32_t code) {
    if (code >= 1 && code <= 511)
        return keyboard[code] != 0;
    if (code >= kMouseFirst && code <= kMouseLast)
        return (SDL_GetMouseState(nullptr, nullptr) & (1u << (code - 513))) != 0;
    return false;
}

// Expects a player already checked by valid_player; the input counts as held when either its
// primary or its alternate code is.
bool input_held(const uint8_t* keyboard, int player, int input) {
    return code_held(keyboard, s_binds[player - 1][input]) || code_held(keyboard, s_alt_binds[player - 1][input]);
}

// An all-whitespace string has no first non-space character and becomes "".
std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Composes the file in memory, then replaces it whole, so a failed write
// never loses the old one.
bool write_ini(const char* path) {
    // open_memstream allocates `text` and updates it and `length` when the stream is closed, so
    // both are read only after fclose.
    char* text = nullptr;
    size_t length = 0;
    FILE* f = open_memstream(&text, &length);
    if (!f)
        return false;
    static const char* const header[] = {
        "Tarnis Keyboard Keybinds (keyboard -> DualShock).",
        "Edit values and restart, or rebind live in the launcher's Controls page.",
        "Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,",
        "Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,",
        "Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.",
        "Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),",
        "Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.",
        "Each input accepts an optional SECOND binding after a comma - both",
        "assert the input:  cross = X, Mouse1",
        "",
        "Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,",
        "l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right",
        "analog-stick DIRECTIONS driven from the keyboard (analog pad modes).",
        "",
        "Every player slot defaults to the same keyboard map. Rebind per slot",
        "for simultaneous multi-keyboard play (route a port to \"Keyboard\").",
    };
    for (const char* line : header)
        fprintf(f, *line ? "# %s\n" : "#%s\n", line);
    fputc('\n', f);
    for (int p = 0; p < kKeybindPlayers; ++p) {
        fprintf(f, "[player%d]\n", p + 1);
        for (int i = 0; i < kKeybindInputs; ++i) {
            // The alternate is written only when bound, so a file read back gives 0 for any input
            // without a comma.
            if (s_alt_binds[p][i] != 0)
                fprintf(f, "%-9s = %s, %s\n", s_buttons[i].name, psx_keybinds_code_name(s_binds[p][i]).c_str(),
                        psx_keybinds_code_name(s_alt_binds[p][i]).c_str());
            else
                fprintf(f, "%-9s = %s\n", s_buttons[i].name, psx_keybinds_code_name(s_binds[p][i]).c_str());
        }
        fputc('\n', f);
    }
    // A failed fclose means the memory buffer may be incomplete, so nothing replaces the file
    // then; `text` is still freed either way.
    const bool composed = fclose(f) == 0;
    const bool ok = composed && file_replace_write(path, text, length,
                                                   FILE_REPLACE_FOLLOW_LINK | FILE_REPLACE_KEEP_MODE |
                                                       FILE_REPLACE_RESPECT_ACCESS,
                                                   true) == 0;
    free(text);
    return ok;
}

void form_path(const char* hint) {
    std::string path;
    if (!hint || !*hint) {
        path = "keybinds.ini";
    } else {
        std::string h = hint;
        const size_t sep = h.find_last_of("/\\");
        const std::string last = sep == std::string::npos ? h : h.substr(sep + 1);
        // Examples: "cfg/" and "cfg" both give "cfg/keybinds.ini"; "dir/tarnis.cfg" gives
        // "dir/keybinds.ini"; a bare "game.exe" gives "keybinds.ini" in the working directory. A
        // last component with a dot counts as a file name.
        if (h.back() == '/' || h.back() == '\\')
            path = h + "keybinds.ini";
        else if (last.find('.') == std::string::npos)
            path = h + "/keybinds.ini";
        else if (sep == std::string::npos)
            path = "keybinds.ini";
        else
            path = h.substr(0, sep + 1 < 1024 ? sep + 1 : 1023) + "keybinds.ini";
    }
    // snprintf truncates any path longer than 1023 characters.
    snprintf(s_ini_path, sizeof s_ini_path, "%s", path.c_str());
}

void read_ini(FILE* f) {
    int player = 0; // 0: outside a player section
    char buf[256];
    std::string line;
    // Values already in the tables stay for every key the file leaves out.
    while (fgets(buf, sizeof buf, f)) {
        // Lines are taken 255 characters at a time; a longer line is read in pieces.
        line = trimmed(buf);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // "[player3]" gives "player3" and player 3; an unclosed "[player2" still gives
            // "player2".
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            // Any section that is not player1..player5 resets player to 0, so its lines are
            // skipped until the next valid section.
            player = 0;
            if (name.compare(0, 6, "player") == 0) {
                const int n = atoi(name.c_str() + 6);
                if (valid_player(n))
                    player = n;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || player == 0)
            continue;
        std::string key = trimmed(line.substr(0, eq));
        for (char& c : key)
            c = char(tolower((unsigned char)c));
        int input = -1;
        for (int i = 0; i < kKeybindInputs; ++i)
            if (key == s_buttons[i].name)
                input = i;
        if (input < 0)
            continue;
        const std::string value = trimmed(line.substr(eq + 1));
        const size_t comma = value.find(',');
        const std::string primary = trimmed(value.substr(0, comma));
        // An unknown or "None" name stores 0, so a typo unbinds the input instead of keeping its
        // previous code.
        s_binds[player - 1][input] = name_to_scancode(primary.c_str());
        s_alt_binds[player - 1][input] =
            comma == std::string::npos ? 0 : name_to_scancode(trimmed(value.substr(comma + 1)).c_str());
    }
    // A player whose every primary ended up 0 gets all defaults back, while its alternates stay as
    // read.
    for (int p = 0; p < kKeybindPlayers; ++p) {
        bool any = false;
        for (int i = 0; i < kKeybindInputs; ++i)
            any |= s_binds[p][i] != 0;
        if (!any)
            memcpy(s_binds[p], s_default_binds, sizeof s_binds[p]);
    }
}

} // namespace

std::string psx_keybinds_code_name(int32_t code) {
    if (code == 0)
        return "None";
    if (code >= kMouseFirst && code <= kMouseLast)
        return "Mouse" + std::to_string(code - 512);
    const char* name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
    // Codes SDL cannot name are written as "None", so they read back as 0 after a save and reload.
    return name && *name ? name : "None";
}

int32_t name_to_scancode(const char* name) {
    if (!name || !*name)
        return 0;
    // SDL's scancode names are tried first; only names SDL rejects reach the alias table.
    const SDL_Scancode sc = SDL_GetScancodeFromName(name);
    if (sc != SDL_SCANCODE_UNKNOWN)
        return int32_t(sc);
    char lower[32];
    size_t n = 0;
    // The lowercase copy is cut at 31 characters, so a longer name matches no alias.
    for (; name[n] && n < sizeof lower - 1; ++n)
        lower[n] = char(tolower((unsigned char)name[n]));
    lower[n] = 0;
    static const struct {
        const char* alias;
        int32_t code;
    } aliases[] = {
        {"enter", 40},        {"return", 40},      {"tab", 43},       {"space", 44},         {"lshift", 225},
        {"rshift", 229},      {"lctrl", 224},      {"rctrl", 228},    {"lalt", 226},         {"ralt", 230},
        {"backslash", 49},    {"esc", 41},         {"escape", 41},    {"backspace", 42},     {"none", 0},
        {"mouse1", 513},      {"mouse2", 514},     {"mouse3", 515},   {"mouse4", 516},       {"mouse5", 517},
        {"lmb", 513},         {"mouse left", 513}, {"mmb", 514},      {"mouse middle", 514}, {"rmb", 515},
        {"mouse right", 515}, {"mouse x1", 516},   {"mouse x2", 517},
    };
    for (const auto& a : aliases)
        if (strcmp(lower, a.alias) == 0)
            return a.code;
    // "none" and an unmatched name both give 0; callers cannot tell them apart.
    return 0;
}

void psx_keybinds_init(const char* hint) {
    form_path(hint);
    FILE* f = fopen(s_ini_path, "rb");
    // When the file cannot be opened it is not read, and the current tables are written in its
    // place; the message prints only when that write succeeds.
    if (!f) {
        if (write_ini(s_ini_path))
            printf("[Keybinds] Wrote %s\n", s_ini_path);
        return;
    }
    read_ini(f);
    fclose(f);
    printf("[Keybinds] Loaded %s\n", s_ini_path);
}

void psx_keybinds_save(void) {
    if (!s_ini_path[0])
        snprintf(s_ini_path, sizeof s_ini_path, "%s", "keybinds.ini");
    write_ini(s_ini_path);
}

const char* psx_keybinds_path(void) {
    return s_ini_path;
}

const int32_t (*psx_keybinds_get(void))[kKeybindInputs] {
    // Only the primary codes are returned, row 0 being player 1; alternates are reached through
    // psx_keybinds_get_button_alt.
    return s_binds;
}

uint16_t psx_keybinds_pad_word(const uint8_t* keyboard, int player) {
    uint16_t word = 0xFFFF;
    if (!keyboard || !valid_player(player))
        return word;
    // Only the first 16 inputs clear pad bits; e.g. holding Cross alone clears 0x4000 and gives
    // 0xBFFF.
    for (int i = 0; i < 16; ++i)
        if (input_held(keyboard, player, i))
            word &= uint16_t(~s_buttons[i].pad_bit);
    return word;
}

void psx_keybinds_sticks(const uint8_t* keyboard, int player, uint8_t sticks[4]) {
    if (!keyboard || !valid_player(player) || !sticks)
        return;
    // Input, stick byte, value; later entries win over earlier ones.
    static const struct {
        int input, byte;
        uint8_t value;
    } drive[] = {{18, 0, 0}, {19, 0, 255}, {16, 1, 0}, {17, 1, 255},
                 {22, 2, 0}, {23, 2, 255}, {20, 3, 0}, {21, 3, 255}};
    for (const auto& d : drive)
        if (input_held(keyboard, player, d.input))
            sticks[d.byte] = d.value;
}

bool psx_keybinds_dpad_active(const uint8_t* keyboard, int player) {
    if (!keyboard || !valid_player(player))
        return false;
    // Inputs 0..3 are up, down, left and right.
    for (int i = 0; i < 4; ++i)
        if (input_held(keyboard, player, i))
            return true;
    return false;
}

int psx_keybinds_button_count(void) {
    return kKeybindInputs;
}
const char* psx_keybinds_button_name(int index) {
    // Out-of-range indexes give "?" rather than a null pointer.
    return index >= 0 && index < kKeybindInputs ? s_buttons[index].name : "?";
}
const char* psx_keybinds_button_label(int index) {
    return index >= 0 && index < kKeybindInputs ? s_buttons[index].label : "?";
}

int32_t psx_keybinds_get_button(int player, int index) {
    if (!valid_player(player) || index < 0 || index >= kKeybindInputs)
        return 0;
    return s_binds[player - 1][index];
}
void psx_keybinds_set_button(int player, int index, int32_t code) {
    if (valid_player(player) && index >= 0 && index < kKeybindInputs)
        s_binds[player - 1][index] = code;
}
// A player outside 1..5 reads player 1's alternate, as the launcher expects.
int32_t psx_keybinds_get_button_alt(int player, int index) {
    if (index < 0 || index >= kKeybindInputs)
        return 0;
    return s_alt_binds[valid_player(player) ? player - 1 : 0][index];
}
// A bad player is ignored: writing player 1's alternate instead would
// silently rebind it for a caller's off-by-one.
void psx_keybinds_set_button_alt(int player, int index, int32_t code) {
    if (valid_player(player) && index >= 0 && index < kKeybindInputs)
        s_alt_binds[player - 1][index] = code;
}
void psx_keybinds_reset_player(int player) {
    if (!valid_player(player))
        return;
    memcpy(s_binds[player - 1], s_default_binds, sizeof s_binds[0]);
    // Alternates go back to unbound, not to any default, since none exist for them.
    memset(s_alt_binds[player - 1], 0, sizeof s_alt_binds[0]);
}
