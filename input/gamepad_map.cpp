// Gamepad maps: input.ini, the slot table, source lists and their evaluation
// on an open gamepad; the choice and opening of player 1's gamepad.
#include "host/config_layers.h"
#include "host/host_services.h"
#include "host/host_state.h"
#include "input/host_input.h"
#include "input/keybinds.h"
#include "input/sio.h"
#include "platform/file_replace.h"
#include "platform/sdl3.h"
#include "snapshot/netplay.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Source-list text for each slot, in controller_map order. load_input_config parses these into the
// default map before reading input.ini, so any slot the file leaves out keeps them.
constexpr const char* kDefaultSources[kPsxButtonSlots] = {
    "dpup",         "dpdown",        "dpleft",      "dpright",      "a",         "b",          "x",       "y",
    "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger", "leftstick", "rightstick", "start",   "back",
    "lefty-",       "lefty+",        "leftx-",      "leftx+",       "righty-",   "righty+",    "rightx-", "rightx+",
};

// Written only when input.ini does not exist, and not read back on that run. When a later run
// reads it, its deadzone goes through the same 0..32767 clamp as any other value.
constexpr const char kDefaultInputIni[] =
    "; Tarnis input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n"
    "up = dpup\n"
    "down = dpdown\n"
    "left = dpleft\n"
    "right = dpright\n"
    "cross = a\n"
    "circle = b\n"
    "square = x\n"
    "triangle = y\n"
    "l1 = leftshoulder\n"
    "r1 = rightshoulder\n"
    "l2 = lefttrigger\n"
    "r2 = righttrigger\n"
    "l3 = leftstick\n"
    "r3 = rightstick\n"
    "start = start\n"
    "select = back\n"
    "ls_up = lefty-\n"
    "ls_down = lefty+\n"
    "ls_left = leftx-\n"
    "ls_right = leftx+\n"
    "rs_up = righty-\n"
    "rs_down = righty+\n"
    "rs_left = rightx-\n"
    "rs_right = rightx+\n";

std::string lower(std::string s) {
    for (char& c : s)
        c = char(tolower((unsigned char)c));
    return s;
}

// Exact, case-sensitive match on the slot's name; load_input_config lowercases keys first, while
// apply_sources_to_map passes its name as given. Returns -1 when no slot has that name.
int slot_index(const std::string& name) {
    for (int i = 0; i < kPsxButtonSlots; ++i)
        if (controller_map[i].name == name)
            return i;
    return -1;
}

// The default file goes through a temporary one, so a reader never sees half of it.
void write_default_input_ini(const std::string& path) {
    // The size leaves out the string's terminating NUL, so the file ends at its last line feed.
    file_replace_write(path.c_str(), kDefaultInputIni, sizeof kDefaultInputIni - 1,
                       FILE_REPLACE_FOLLOW_LINK | FILE_REPLACE_KEEP_MODE | FILE_REPLACE_RESPECT_ACCESS, true);
}

// A line of input.ini, without its line feed. A longer line than any real
// mapping is consumed whole and flagged rather than held in memory.
constexpr size_t kMaxLine = 4096;
// Returns true for every line read, including an empty one and a last line without a line feed;
// false only when end of file comes before any byte. An over-long line keeps its first kMaxLine
// bytes and sets *too_long so the caller skips it.
bool read_bounded_line(FILE* f, std::string* line, bool* too_long) {
    line->clear();
    *too_long = false;
    int c;
    bool any = false;
    while ((c = fgetc(f)) != EOF) {
        any = true;
        if (c == '\n')
            return true;
        if (line->size() < kMaxLine)
            line->push_back(char(c));
        else
            *too_long = true;
    }
    return any;
}

// Buttons count while held. In analog mode the four stick axes (0..3) never count, but trigger
// axes 4 and 5 still do. An axis half counts strictly beyond the threshold: with 3277, a value of
// 3277 is idle and 3278 is pressed.
bool source_active(SDL_Gamepad* gamepad, const ControllerSource& s, bool analog, int threshold) {
    if (s.kind == kSourceButton)
        return SDL_GetGamepadButton(gamepad, s.index);
    if (analog && s.index >= 0 && s.index <= 3)
        return false;
    const int value = SDL_GetGamepadAxis(gamepad, s.index);
    return s.kind == kSourceAxisPositive ? value > threshold : s.kind == kSourceAxisNegative && value < -threshold;
}

// Stops both motors before closing when either rumble level is non-zero. The rumble state is
// cleared even when no gamepad is open, and joystick_id -1 keeps player_gamepad_removed from
// matching later events.
void close_player_gamepad(PlayerInput& p) {
    if (p.gamepad) {
        auto* gamepad = static_cast<SDL_Gamepad*>(p.gamepad);
        if (p.rumble_small || p.rumble_large)
            SDL_RumbleGamepad(gamepad, 0, 0, 0);
        SDL_CloseGamepad(gamepad);
        p.gamepad = nullptr;
        p.joystick_id = -1;
    }
    p.rumble_small = p.rumble_large = p.rumble_latched = p.rumble_refusal_logged = 0;
}

// Takes the first gamepad among the joysticks, or the one whose GUID string equals p.guid, which
// ends the search. With [A not a gamepad, B, C] and p.guid naming C, C is chosen; with an empty
// p.guid, B is chosen. Nothing changes when none is found or opening fails.
void open_player_gamepad(PlayerInput& p) {
    int count = 0;
    SDL_JoystickID* ids = SDL_GetJoysticks(&count);
    int chosen = -1;
    std::string chosen_guid;
    for (int i = 0; i < count; ++i) {
        if (!SDL_IsGamepad(ids[i]))
            continue;
        char text[40] = {};
        SDL_GUIDToString(SDL_GetJoystickGUIDForID(ids[i]), text, sizeof text);
        const bool wanted = p.guid[0] && strcmp(text, p.guid) == 0;
        if (chosen < 0 || wanted) {
            chosen = i;
            chosen_guid = text;
        }
        if (wanted)
            break;
    }
    const SDL_JoystickID id = chosen >= 0 ? ids[chosen] : 0;
    SDL_free(ids);
    if (chosen < 0)
        return;
    // The input guard or developer input may hold it open already: share that handle.
    SDL_Gamepad* gamepad = SDL_GetGamepadFromID(id);
    if (!gamepad)
        gamepad = SDL_OpenGamepad(id);
    if (!gamepad)
        return;
    p.gamepad = gamepad;
    SDL_Joystick* joystick = SDL_GetGamepadJoystick(gamepad);
    p.joystick_id = joystick ? SDL_GetJoystickID(joystick) : -1;
    memset(p.guid, 0, sizeof p.guid);
    // The chosen GUID is stored back after zeroing, at most 39 bytes, so a later reopen prefers
    // this device and controller_map_for finds its map.
    memcpy(p.guid, chosen_guid.data(), chosen_guid.size() < 39 ? chosen_guid.size() : 39);
    const char* name = SDL_GetGamepadName(gamepad);
    printf("tarnis runtime: opened controller for slot: %s\n", name ? name : "(unnamed)");
    p.rumble_latched = 0;
    p.rumble_refusal_logged = 0;
}

} // namespace

// Splits on commas; because the loop runs while start equals the size, empty text and a trailing
// comma each give one empty token, which is skipped. Tokens are trimmed and lowercased, and
// unknown ones drop silently: "leftx+, B" gives positive axis 0 and button 1.
std::vector<ControllerSource> parse_source_list(const std::string& text) {
    std::vector<ControllerSource> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        std::string token = lower(trim_copy(text.substr(start, comma - start)));
        start = comma + 1;
        if (token.empty() || token == "none" || token == "disabled")
            continue;
        char sign = 0;
        // A final + or - is a sign only after a letter, digit or underscore: "lefttrigger-"
        // becomes "lefttrigger" with sign '-', while a lone "+" is left alone. Buttons ignore the
        // sign.
        if (token.size() >= 2 && (token.back() == '+' || token.back() == '-')) {
            const unsigned char before = (unsigned char)token[token.size() - 2];
            if (isalnum(before) || before == '_') {
                sign = token.back();
                token.pop_back();
            }
        }
        auto button = [&](int b) { out.push_back({kSourceButton, b}); };
        auto axis = [&](int a, bool positive) {
            out.push_back({positive ? kSourceAxisPositive : kSourceAxisNegative, a});
        };
        // Button numbers follow SDL3's SDL_GamepadButton order, with several accepted names for
        // one button.
        static const struct {
            const char* name;
            int button;
        } buttons[] = {
            {"a", 0},
            {"b", 1},
            {"x", 2},
            {"y", 3},
            {"back", 4},
            {"view", 4},
            {"select", 4},
            {"guide", 5},
            {"start", 6},
            {"menu", 6},
            {"leftstick", 7},
            {"rightstick", 8},
            {"leftshoulder", 9},
            {"lb", 9},
            {"l1", 9},
            {"rightshoulder", 10},
            {"rb", 10},
            {"r1", 10},
            {"dpup", 11},
            {"dpadup", 11},
            {"dpdown", 12},
            {"dpaddown", 12},
            {"dpleft", 13},
            {"dpadleft", 13},
            {"dpright", 14},
            {"dpadright", 14},
        };
        static const struct {
            const char* name;
            int axis;
            bool positive;
        } fixed_axes[] = {
            {"lsright", 0, true}, {"lsleft", 0, false}, {"lsdown", 1, true}, {"lsup", 1, false},
            {"rsright", 2, true}, {"rsleft", 2, false}, {"rsdown", 3, true}, {"rsup", 3, false},
        };
        bool done = false;
        for (const auto& b : buttons)
            if (token == b.name) {
                button(b.button);
                done = true;
                break;
            }
        if (done)
            continue;
        // Triggers are axes 4 and 5, read as positive unless the token carried '-', so "l2" and
        // "lefttrigger+" give the same source.
        if (token == "lefttrigger" || token == "lt" || token == "l2") {
            axis(4, sign != '-');
            continue;
        }
        if (token == "righttrigger" || token == "rt" || token == "r2") {
            axis(5, sign != '-');
            continue;
        }
        // A bare stick axis with a sign gives that half. Without a sign it is consumed, adds no
        // source, and is not looked up by SDL name below.
        static const char* const sticks[] = {"leftx", "lefty", "rightx", "righty"};
        for (int a = 0; a < 4 && !done; ++a)
            if (token == sticks[a]) {
                if (sign)
                    axis(a, sign == '+');
                done = true;
            }
        for (const auto& f : fixed_axes)
            if (!done && token == f.name) {
                axis(f.axis, f.positive);
                done = true;
            }
        if (done)
            continue;
        const int b = SDL_GetGamepadButtonFromString(token.c_str());
        if (b != SDL_GAMEPAD_BUTTON_INVALID) {
            button(b);
            continue;
        }
        const int a = SDL_GetGamepadAxisFromString(token.c_str());
        if (a != SDL_GAMEPAD_AXIS_INVALID)
            axis(a, sign != '-');
    }
    return out;
}

// Sets only the default map, never the per-device copies; an unknown slot name changes nothing.
void apply_sources_to_map(const std::string& slot, const std::string& text) {
    const int i = slot_index(slot);
    if (i >= 0)
        controller_map[i].sources = parse_source_list(text);
}

// GUID keys are section names that load_input_config lowercased, and the lookup is exact. An empty
// GUID, or one without a section, gets the default map.
const ControllerMap& controller_map_for(const PlayerInput& player) {
    if (player.guid[0]) {
        auto it = controller_maps_by_guid.find(player.guid);
        if (it != controller_maps_by_guid.end())
            return it->second;
    }
    return controller_map;
}

// Starts at 0xFFFF (all released) and clears a slot's bits on its first active source. A deadzone
// of 0 or below uses controller_deadzone: with deadzone 0 and controller_deadzone 3277, the
// threshold is 3277.
uint16_t controller_pad_buttons(const ControllerMap& map, SDL_Gamepad* gamepad, bool analog, int deadzone) {
    uint16_t word = 0xFFFF;
    if (!gamepad)
        return word;
    const int threshold = deadzone > 0 ? deadzone : controller_deadzone;
    for (const PsxButtonMap& slot : map) {
        for (const ControllerSource& s : slot.sources) {
            if (!source_active(gamepad, s, analog, threshold))
                continue;
            // In digital mode the slot's dpad_fold bits clear too, which is how stick slots press
            // the d-pad.
            word &= uint16_t(~(analog ? slot.pad_bit : (slot.pad_bit | slot.dpad_fold)));
            break;
        }
    }
    return word;
}

// Every call starts from kDefaultSources and no per-device maps, so a missing, unreadable or
// partial file leaves defaults for what it does not name. psx_keybinds_init runs on every way out.
void load_input_config(const char* argv0) {
    for (int i = 0; i < kPsxButtonSlots; ++i)
        controller_map[i].sources = parse_source_list(kDefaultSources[i]);
    controller_maps_by_guid.clear();
    const std::string dir = exe_dir_from_argv(argv0);
    const std::string path = dir + "/input.ini";
    const std::string keybinds_dir = dir + "/";

    struct stat st;
    // A missing file is written with the defaults and not read back; the defaults are already in
    // place.
    if (stat(path.c_str(), &st) != 0) {
        write_default_input_ini(path);
        psx_keybinds_init(keybinds_dir.c_str());
        return;
    }
    FILE* in = fopen(path.c_str(), "rb");
    if (!in) {
        psx_keybinds_init(keybinds_dir.c_str());
        return;
    }
    std::string section;
    ControllerMap* target = nullptr;
    bool enabled = true;
    std::string line;
    int number = 0;
    bool too_long = false;
    while (read_bounded_line(in, &line, &too_long)) {
        ++number;
        if (too_long) {
            fprintf(stderr, "tarnis runtime: %s line %d is longer than %zu bytes; ignored\n", path.c_str(), number,
                    kMaxLine);
            continue;
        }
        // A # or ; anywhere cuts the rest of the line, including inside a value.
        const size_t cut = line.find_first_of("#;");
        if (cut != std::string::npos)
            line.resize(cut);
        line = trim_copy(line);
        if (line.empty())
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = lower(trim_copy(line.substr(1, line.size() - 2)));
            target = nullptr;
            if (section == "mapping") {
                target = &controller_map;
            } else if (section.size() > 8 && section.compare(0, 8, "mapping.") == 0) {
                const std::string guid = section.substr(8);
                auto it = controller_maps_by_guid.find(guid);
                if (it == controller_maps_by_guid.end())
                    it = controller_maps_by_guid.emplace(guid, controller_map).first;
                target = &it->second;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = lower(trim_copy(line.substr(0, eq)));
        const std::string value = trim_copy(line.substr(eq + 1));
        if (section == "controller") {
            const std::string v = lower(value);
            if (key == "enabled") {
                if (v == "1" || v == "true" || v == "yes" || v == "on")
                    enabled = true;
                else if (v == "0" || v == "false" || v == "no" || v == "off")
                    enabled = false;
            } else if (key == "deadzone") {
                // strtol reads 0 from text without digits; "-5" becomes 0 and "40000" becomes
                // 32767.
                const long n = strtol(value.c_str(), nullptr, 10);
                controller_deadzone = int32_t(n < 0 ? 0 : n > 32767 ? 32767 : n);
            }
        } else if (target) {
            const int i = slot_index(key);
            if (i >= 0)
                (*target)[i].sources = parse_source_list(value);
        }
    }
    fclose(in);
    // Applied after the whole file, so enabled = false works wherever it appears. Every map loses
    // its sources, and controller_pad_buttons then reports 0xFFFF.
    if (!enabled) {
        for (auto& slot : controller_map)
            slot.sources.clear();
        for (auto& entry : controller_maps_by_guid)
            for (auto& slot : entry.second)
                slot.sources.clear();
    }
    psx_keybinds_init(keybinds_dir.c_str());
}

// Only player 1 is tracked, and events for other joysticks are ignored. refresh_player_devices
// then looks for another gamepad when the player still wants one.
void player_gamepad_removed(int32_t joystick_id) {
    PlayerInput& p = g_players[0];
    if (!p.gamepad || joystick_id != p.joystick_id)
        return;
    close_player_gamepad(p);
    refresh_player_devices();
}

// Read on the first call only, so later changes to the environment have no effect. The value is
// trimmed and lowercased, so " Yes " enables it.
int dev_any_input_enabled(void) {
    static int cached = -1;
    if (cached < 0) {
        const char* v = getenv("PSX_DEV_INPUT");
        const std::string s = v ? lower(trim_copy(v)) : "";
        cached = s == "1" || s == "true" || s == "yes" || s == "on";
    }
    return cached;
}

// A kind other than 2 closes player 1's gamepad, and kind 2 opens one when none is open. Under
// netplay only the gamepad is handled, and the console port is left alone.
void refresh_player_devices(void) {
    const bool netplay = psx_netplay_active() != 0;
    PlayerInput& p = g_players[0];
    if (p.kind != 2)
        close_player_gamepad(p);
    if (p.kind == 2 && !p.gamepad)
        open_player_gamepad(p);
    if (netplay)
        return;
    // A digital multitap or kind 1 forces mode 2, which is neither analog nor config-capable. A
    // mod policy with a callback replaces both with its initial mode and config_capable, and kind
    // 0 marks the port disconnected.
    const bool multitap_digital = sio_pad_on_multitap(0) && !sio_get_multitap_analog();
    const int mode = multitap_digital || p.kind == 1 ? 2 : p.pad_mode;
    const ModControllerPolicy& policy = g_mod_controller_policy;
    const int presented = policy.callback ? int(policy.initial_mode) : mode;
    sio_set_pad_connected(0, p.kind != 0);
    sio_set_pad_analog(0, presented == 1, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_config_capable(0, policy.callback ? int(policy.config_capable) : mode != 2);
    refresh_sio_port_routes();
}
