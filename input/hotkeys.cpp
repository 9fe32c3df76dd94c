// The host shell's hotkey actions: [KeyMap] of config.ini with its
// defaults, matching of key events and held keys, menu labels, and the
// gamepad hotkey codes.
#include "debug/text_buffer.h"
#include "host/host_state.h"
#include "input/host_input.h"
#include "launcher/launcher_model.h"
#include "platform/sdl3.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace {

// The static_assert below fixes both records' sizes, so any change to their fields stops the
// build.
struct HostKeyBinding {
    int32_t keycode;
    int32_t scancode;
    uint32_t mods;
};
struct HostKeymapAction {
    HostKeyBinding bindings[4];
    int32_t count;
};
static_assert(sizeof(HostKeyBinding) == 12 && sizeof(HostKeymapAction) == 52, "record sizes");

// kActions matches the count of HostKeymapActionId values, which index s_defs and s_actions. Each
// mask holds both the left and right bits of one SDL3 SDL_Keymod modifier, so either side counts.
constexpr int kActions = 9;
constexpr uint32_t kShift = 0x0003, kCtrl = 0x00C0, kAlt = 0x0300;

struct ActionDef {
    const char* name;
    HostKeyBinding defaults[2];
    int default_count;
    const char* unbound_label;
};
// Defaults go to any action that ends a load without bindings. host_keymap_label shows
// unbound_label for an action that has none.
const ActionDef s_defs[kActions] = {
    {"Fullscreen", {{13, 40, kAlt}, {102, 9, kCtrl}}, 2, ""},
    {"Turbo", {{9, 43, 0}}, 1, ""},
    {"VolumeUp", {{0x40000057, 87, 0}}, 1, ""},
    {"VolumeDown", {{0x40000056, 86, 0}}, 1, ""},
    {"DisplayPerf", {{102, 9, 0}}, 1, ""},
    {"Rewind", {{0x40000041, 65, 0}}, 1, "F8"},
    {"SaveStateMenu", {{0x40000040, 64, 0}}, 1, "F7"},
    {"RuntimeMenu", {{0x4000003A, 58, 0}}, 1, "F1"},
    {"SwapControllerPorts", {{0x4000003F, 63, 0}}, 1, "F6"},
};

HostKeymapAction s_actions[kActions];

// The three modifier groups a state holds; other bits play no part.
uint32_t groups(uint32_t mods) {
    // LShift with RCtrl (0x0001 | 0x0080) gives 0x00C3, the same groups as a Shift+Ctrl binding.
    uint32_t g = 0;
    if (mods & kShift)
        g |= kShift;
    if (mods & kCtrl)
        g |= kCtrl;
    if (mods & kAlt)
        g |= kAlt;
    return g;
}

// Null for an out-of-range id or an action with no bindings, so every matcher then returns false.
const HostKeymapAction* action_at(int action) {
    if (action < 0 || action >= kActions || s_actions[action].count <= 0)
        return nullptr;
    return &s_actions[action];
}

void trim_in_place(std::string& s) {
    const char* ws = " \t\r\n";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) {
        s.clear();
        return;
    }
    s = s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool take_prefix(std::string& s, const char* prefix) {
    const size_t n = strlen(prefix);
    if (s.size() < n || strncasecmp(s.c_str(), prefix, n) != 0)
        return false;
    s.erase(0, n);
    return true;
}

// Replaces the action's bindings rather than adding to them. The value is cut to 255 bytes and
// split on commas. Prefixes are case-insensitive and may come in any order or repeat, and bindings
// past the fourth are dropped quietly. "Ctrl+Alt+Return" gives Return with kCtrl | kAlt; "None"
// alone leaves no bindings.
void parse_bindings(HostKeymapAction& a, std::string value) {
    a.count = 0;
    if (value.size() > 255)
        value.resize(255);
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos)
            comma = value.size();
        std::string entry = value.substr(start, comma - start);
        start = comma + 1;
        trim_in_place(entry);
        if (entry.empty() || ieq(entry.c_str(), "(unbound)") || ieq(entry.c_str(), "None"))
            continue;
        uint32_t mods = 0;
        for (;;) {
            if (take_prefix(entry, "Shift+"))
                mods |= kShift;
            else if (take_prefix(entry, "Ctrl+"))
                mods |= kCtrl;
            else if (take_prefix(entry, "Alt+"))
                mods |= kAlt;
            else
                break;
        }
        trim_in_place(entry);
        if (entry.empty())
            continue;
        const SDL_Keycode key = SDL_GetKeyFromName(entry.c_str());
        if (key == SDLK_UNKNOWN) {
            fprintf(stderr, "host_keymap: unknown key '%s'\n", text_quoted(entry).c_str());
            continue;
        }
        // The scancode may be 0 for a name without one. host_keymap_match_event then relies on the
        // keycode, and host_keymap_down skips the binding.
        if (a.count < 4)
            a.bindings[a.count++] = {int32_t(key), int32_t(SDL_GetScancodeFromName(entry.c_str())), mods};
    }
}

// Reads only lines under a [KeyMap] header, matched case-insensitively; a header runs from '[' to
// the first ']' or the line's end. A later line for the same action replaces an earlier one, and
// unknown names are ignored.
void read_keymap(FILE* f) {
    char buf[512];
    bool in_keymap = false;
    while (fgets(buf, sizeof buf, f)) {
        const char* p = buf;
        while (*p == ' ' || *p == '\t')
            ++p;
        std::string line = p;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            in_keymap = ieq(name.c_str(), "KeyMap");
            continue;
        }
        const size_t eq = line.find('=');
        if (!in_keymap || eq == std::string::npos)
            continue;
        std::string name = line.substr(0, eq), value = line.substr(eq + 1);
        trim_in_place(name);
        trim_in_place(value);
        for (int i = 0; i < kActions; ++i)
            if (ieq(name.c_str(), s_defs[i].name))
                parse_bindings(s_actions[i], value);
    }
}

// Pairs such as ',' and '<' get the same word. This turns a one-character key name into letters
// before host_keymap_label replaces other bytes from '[' upward with '?'.
const char* punctuation_name(char c) {
    switch (c) {
    case '"':
    case '\'':
        return "APOS";
    case '+':
        return "PLUS";
    case ',':
    case '<':
        return "COMMA";
    case '-':
    case '_':
        return "MINUS";
    case '.':
    case '>':
        return "DOT";
    case '/':
    case '?':
        return "SLASH";
    case ':':
    case ';':
        return "SEMI";
    case '=':
        return "EQUAL";
    case '[':
    case '{':
        return "LBRK";
    case '\\':
    case '|':
        return "BSLH";
    case ']':
    case '}':
        return "RBRK";
    case '`':
    case '~':
        return "GRAVE";
    default:
        return nullptr;
    }
}

} // namespace

bool ieq(const char* a, const char* b) {
    return lps_streq_ci(a, b) != 0;
}

// Zeroes every action first, so a reload forgets earlier bindings. A null path or a file that
// fails to open leaves all actions on defaults, and so does any action the file set to None.
void host_keymap_load(const char* path) {
    memset(s_actions, 0, sizeof s_actions);
    if (path) {
        if (FILE* f = fopen(path, "rb")) {
            read_keymap(f);
            fclose(f);
        }
    }
    for (int i = 0; i < kActions; ++i) {
        if (s_actions[i].count > 0)
            continue;
        for (int b = 0; b < s_defs[i].default_count; ++b)
            s_actions[i].bindings[b] = s_defs[i].defaults[b];
        s_actions[i].count = s_defs[i].default_count;
    }
}

// Modifier groups must be equal, not merely included: Alt+Return does not fire on Ctrl+Alt+Return.
// A binding matches by keycode, or by scancode when the event has one. Fullscreen's first default
// matches keycode 13 with LAlt (0x0100), since that gives groups 0x0300 == kAlt.
bool host_keymap_match_event(int action, int32_t keycode, int32_t scancode, uint32_t mods) {
    const HostKeymapAction* a = action_at(action);
    if (!a)
        return false;
    for (int i = 0; i < a->count; ++i) {
        const HostKeyBinding& b = a->bindings[i];
        if (groups(b.mods) == groups(mods) && (b.keycode == keycode || (scancode > 0 && b.scancode == scancode)))
            return true;
    }
    return false;
}

// Matches by keycode only: a binding that shares the event's scancode but not its keycode does not
// match here.
bool host_keymap_match(int action, int32_t keycode, uint32_t mods) {
    const HostKeymapAction* a = action_at(action);
    if (!a)
        return false;
    for (int i = 0; i < a->count; ++i)
        if (a->bindings[i].keycode == keycode && groups(a->bindings[i].mods) == groups(mods))
            return true;
    return false;
}

// keyboard is indexed by scancode, so a binding whose scancode is outside 1..511 is never held
// here. Modifier groups must match, as in host_keymap_match_event.
bool host_keymap_down(int action, const uint8_t* keyboard, uint32_t mods) {
    const HostKeymapAction* a = action_at(action);
    if (!a || !keyboard)
        return false;
    for (int i = 0; i < a->count; ++i) {
        const HostKeyBinding& b = a->bindings[i];
        if (b.scancode >= 1 && b.scancode <= 511 && keyboard[b.scancode] && groups(b.mods) == groups(mods))
            return true;
    }
    return false;
}

// Labels the first binding only, with prefixes always in Ctrl, Alt, Shift order. The key name is
// uppercased, one-character punctuation becomes its word, and any other byte from '[' upward
// becomes '?'; Alt with Return gives "Alt+RETURN". Output is cut to size - 1; a null buffer or
// size 0 returns an empty literal.
const char* host_keymap_label(int action, char* buffer, int size) {
    if (!buffer || size <= 0)
        return "";
    buffer[0] = 0;
    if (action < 0 || action >= kActions)
        return buffer;
    std::string text;
    if (s_actions[action].count <= 0) {
        text = s_defs[action].unbound_label;
    } else {
        const HostKeyBinding& b = s_actions[action].bindings[0];
        std::string prefix;
        if (b.mods & kCtrl)
            prefix += "Ctrl+";
        if (b.mods & kAlt)
            prefix += "Alt+";
        if (b.mods & kShift)
            prefix += "Shift+";
        const char* name = SDL_GetKeyName(SDL_Keycode(b.keycode));
        std::string key = name && *name ? name : "?";
        if (key.size() == 1)
            if (const char* p = punctuation_name(key[0]))
                key = p;
        for (char& c : key) {
            const unsigned char u = (unsigned char)c;
            if (u >= 'a' && u <= 'z')
                c = char(u - 'a' + 'A');
            else if (u >= '[')
                c = '?';
        }
        text = prefix + key;
    }
    snprintf(buffer, size_t(size), "%s", text.c_str());
    return buffer;
}

// Button 4 is SDL's Back. Codes 1..26 need Back plus button code-1, so 7 means Back with button 6.
// Codes 100..111 need Back plus axis (code-100)/2 beyond 16000, positive for odd codes: 103 is
// axis 1 above 16000. Above 1000, the bits of code-1000 name buttons 0..25 that must all be held,
// without Back: 2536 needs both shoulders. Other codes never fire.
bool hotkey_pad_binding_down(int code) {
    auto* gamepad = static_cast<SDL_Gamepad*>(g_players[0].gamepad);
    if (!gamepad || code == 0)
        return false;
    const bool back = SDL_GetGamepadButton(gamepad, 4);
    if (code >= 1 && code <= 26)
        return back && SDL_GetGamepadButton(gamepad, code - 1);
    if (code >= 100 && code <= 111) {
        const int value = SDL_GetGamepadAxis(gamepad, (code - 100) / 2);
        return back && ((code & 1) ? value > 16000 : value < -16000);
    }
    if (code <= 1000)
        return false;
    const int mask = code - 1000;
    for (int b = 0; b < 26; ++b)
        if ((mask & (1 << b)) && !SDL_GetGamepadButton(gamepad, b))
            return false;
    return true;
}
