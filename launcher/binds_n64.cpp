// The N64 launcher's input.cfg: two devices (keyboard, all gamepads), 18
// inputs with two slots each, one "<dev>.<input>.<slot>=<field>" line per
// bound slot. Never reached for this program's console; part of the
// launcher's binding set. A line for slot 0 clears slot 1, so a file lists
// each input's primary first.
#include "launcher/binds_internal.h"
#include "launcher/launcher_binds.h"

#include "platform/sdl3.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// Holds one binding table in memory: two devices, eighteen inputs and two slots per input. It
// starts from the built-in defaults and is then overridden line by line from a text file.
// load_file resets both devices, marks the table as loaded and passes each non-comment line to
// parse_line. save_file writes every non-empty slot back. The extern "C" getter and setters call
// load_file on first use, and each set or device reset rewrites the whole file.
// sui_n64_binds_label turns a kind and a code into display text without touching the table.
constexpr int kDevices = 2, kInputs = 18, kSlots = 2;
constexpr const char* kDeviceName[kDevices] = {"kb", "pad"};
constexpr const char* kN64InputKey[kInputs] = {
    "A", "B",    "Z",      "START",  "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT",  "DPAD_RIGHT", "L",
    "R", "C_UP", "C_DOWN", "C_LEFT", "C_RIGHT", "STICK_UP",  "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT",
};
// Indexed by Slot::kind; parse_line's search starts at index 1 and save_file skips kind 0, so the
// name at index 0 is never read or written.
constexpr const char* kKindName[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

// kind indexes kKindName, with 0 meaning an empty slot, and code is read according to kind; kNone
// pairs kind 0 with code -1, which is what sui_n64_binds_get reports for an empty slot.
struct Slot {
    int32_t kind;
    int32_t code;
};
constexpr Slot kNone = {0, -1};

// Slot 0 and slot 1 of each input, keyboard then gamepads.
constexpr Slot kN64DefaultsKb[kInputs][kSlots] = {
    {{1, 27}, kNone}, {{1, 29}, kNone}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, kNone}, {{1, 81}, kNone},
    {{1, 80}, kNone}, {{1, 79}, kNone}, {{1, 20}, kNone},    {{1, 8}, kNone},    {{1, 12}, kNone}, {{1, 14}, kNone},
    {{1, 13}, kNone}, {{1, 15}, kNone}, {{1, 26}, kNone},    {{1, 22}, kNone},   {{1, 4}, kNone},  {{1, 7}, kNone},
};
// Pad defaults use only kinds 2 to 4, and their codes fall inside the name tables of
// sui_n64_binds_label, so each default gets a named label.
constexpr Slot kN64DefaultsPad[kInputs][kSlots] = {
    {{2, 0}, kNone},  {{2, 1}, kNone},  {{3, 4}, {3, 5}}, {{2, 6}, kNone},  {{2, 11}, kNone}, {{2, 12}, kNone},
    {{2, 13}, kNone}, {{2, 14}, kNone}, {{2, 9}, kNone},  {{2, 10}, kNone}, {{4, 3}, kNone},  {{3, 3}, kNone},
    {{4, 2}, kNone},  {{3, 2}, kNone},  {{4, 1}, kNone},  {{3, 1}, kNone},  {{4, 0}, kNone},  {{3, 0}, kNone},
};

// The only binding state: every entry point reads or writes it, and s_init records whether
// load_file has filled it yet.
Slot s_binds[kDevices][kInputs][kSlots];
bool s_init;

const char* path_or_default(const char* path) {
    return path && path[0] ? path : "input.cfg";
}

void reset_device(int device) {
    // Copies one device's whole [kInputs][kSlots] block; both default tables have exactly that
    // shape, so the destination's sizeof fits the source.
    memcpy(s_binds[device], device == 0 ? kN64DefaultsKb : kN64DefaultsPad, sizeof s_binds[device]);
}

// Accepts only 1 to 9 decimal digits, so the largest value, 999999999, fits int32_t and atol
// cannot overflow; a sign, a space or an empty string makes the line fail.
bool parse_number(const std::string& text, int32_t* out) {
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (!isdigit((unsigned char)c))
            return false;
    *out = int32_t(atol(text.c_str()));
    return true;
}

// "<dev>.<input>.<slot>=<field>"; false for any mismatch.
bool parse_line(const std::string& line) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    const std::string name = line.substr(0, eq), field = line.substr(eq + 1);
    // The device is the text before the first dot and the slot is the text after the last dot; for
    // example, "pad.C_UP.1=axis-:3" gives "pad", "C_UP" and "1". A name with only one dot has
    // first == last and is rejected.
    const size_t first = name.find('.'), last = name.rfind('.');
    if (first == std::string::npos || first == last)
        return false;
    int device = -1, input = -1;
    int32_t slot = -1;
    for (int d = 0; d < kDevices; d++)
        if (name.compare(0, first, kDeviceName[d]) == 0 && strlen(kDeviceName[d]) == first)
            device = d;
    const std::string input_name = name.substr(first + 1, last - first - 1);
    for (int i = 0; i < kInputs; i++)
        if (input_name == kN64InputKey[i])
            input = i;
    // parse_number has already rejected negatives, so only slots 0 and 1 pass.
    if (device < 0 || input < 0 || !parse_number(name.substr(last + 1), &slot) || slot > 1)
        return false;
    Slot value = kNone;
    if (field != "none") {
        const size_t colon = field.find(':');
        if (colon == std::string::npos)
            return false;
        const std::string kind = field.substr(0, colon);
        // -1 marks an unknown kind; because the search starts at 1, "none:5" is rejected, while a
        // bare "none" field stays kNone.
        value.kind = -1;
        for (int k = 1; k < 8; k++)
            if (kind == kKindName[k])
                value.kind = k;
        if (value.kind < 0 || !parse_number(field.substr(colon + 1), &value.code))
            return false;
    }
    s_binds[device][input][slot] = value;
    // The clear also drops a default secondary: if a file holds only "kb.Z.0=...", Z's default
    // slot 1 ends up empty.
    if (slot == 0)
        s_binds[device][input][1] = kNone;
    return true;
}

void load_file(const char* path) {
    reset_device(0);
    reset_device(1);
    // The flag is raised before the file is opened, so a missing file leaves the defaults in place
    // and later calls do not try again.
    s_init = true;
    FILE* f = binds::open_file(path_or_default(path));
    if (!f)
        return;
    char piece[256];
    // A line longer than 255 bytes arrives in several pieces, and each piece is parsed on its own.
    while (fgets(piece, sizeof piece, f)) {
        std::string line = piece;
        // Both LF and CR are stripped, so CRLF files parse the same way.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (!line.empty() && line[0] != '#')
            parse_line(line);
    }
    fclose(f);
}

void save_file(const char* path) {
    std::string text = "# Moonvale Tales input bindings. Edit by hand, or rebind with the launcher's\n"
                       "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
                       "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
                       "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
    char line[128];
    for (int d = 0; d < kDevices; d++)
        for (int i = 0; i < kInputs; i++)
            for (int s = 0; s < kSlots; s++) {
                const Slot& slot = s_binds[d][i][s];
                // Empty slots get no line; since a slot 0 line clears slot 1 on reading, an empty
                // secondary still reloads as empty.
                if (slot.kind == 0)
                    continue;
                // Kinds outside 1..7 can arrive through sui_n64_binds_set, which does not check
                // kind; they are written as "none".
                if (slot.kind > 0 && slot.kind < 8)
                    snprintf(line, sizeof line, "%s.%s.%d=%s:%d\n", kDeviceName[d], kN64InputKey[i], s,
                             kKindName[slot.kind], slot.code);
                else
                    snprintf(line, sizeof line, "%s.%s.%d=none\n", kDeviceName[d], kN64InputKey[i], s);
                text += line;
            }
    // The text is built only from the header and the table, so hand-added lines in the file are
    // lost on every save.
    binds::write_text(path_or_default(path), text);
}

bool in_range(int device, int input, int slot) {
    return device >= 0 && device < kDevices && input >= 0 && input < kInputs && slot >= 0 && slot < kSlots;
}

} // namespace

extern "C" {

void sui_n64_binds_init(const char* path) {
    load_file(path);
}

void sui_n64_binds_get(const char* path, int device, int input, int slot, int* kind, int* code) {
    if (!s_init)
        load_file(path);
    // An out-of-range request reports kNone (kind 0, code -1); a null output pointer is simply
    // skipped.
    const Slot value = in_range(device, input, slot) ? s_binds[device][input][slot] : kNone;
    if (kind)
        *kind = value.kind;
    if (code)
        *code = value.code;
}

void sui_n64_binds_set(const char* path, int device, int input, int slot, int kind, int code) {
    if (!s_init)
        load_file(path);
    if (!in_range(device, input, slot))
        return;
    // Kind 0 always stores code -1, whatever code was passed. Unlike parse_line, setting slot 0
    // here leaves slot 1 as it is.
    s_binds[device][input][slot] = kind == 0 ? kNone : Slot{kind, code};
    save_file(path);
}

void sui_n64_binds_reset_device(const char* path, int device) {
    if (!s_init)
        load_file(path);
    if (device < 0 || device >= kDevices)
        return;
    reset_device(device);
    save_file(path);
}

void sui_n64_binds_label(int kind, int code, char* out, int size) {
    if (!out || size <= 0)
        return;
    static const char* const kButtons[15] = {"A",     "B",        "X",          "Y",          "Back",
                                             "Guide", "Start",    "L3",         "R3",         "LB",
                                             "RB",    "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
    static const char* const kAxisPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right",
                                             "R-Stick Down",  "LT",           "RT"};
    static const char* const kAxisMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
    switch (kind) {
    case 1: {
        // Code 0 and out-of-range codes skip the SDL lookup; a missing or empty name falls back to
        // "Key <code>".
        const char* name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
        if (name && name[0])
            snprintf(out, size_t(size), "%s", name);
        else
            snprintf(out, size_t(size), "Key %d", code);
        return;
    }
    case 2:
        // Codes outside the fixed table get the generic label.
        snprintf(out, size_t(size), "%s", code >= 0 && code < 15 ? kButtons[code] : "Button");
        return;
    case 3:
        snprintf(out, size_t(size), "%s", code >= 0 && code < 6 ? kAxisPlus[code] : "Axis+");
        return;
    case 4:
        snprintf(out, size_t(size), "%s", code >= 0 && code < 6 ? kAxisMinus[code] : "Axis-");
        return;
    case 5:
        // Kinds 5 to 7 show the raw number with no name lookup.
        snprintf(out, size_t(size), "Btn %d", code);
        return;
    case 6:
        snprintf(out, size_t(size), "Axis %d+", code);
        return;
    case 7:
        snprintf(out, size_t(size), "Axis %d-", code);
        return;
    default:
        // Kind 0 and any unknown kind get one fixed placeholder string.
        snprintf(out, size_t(size), "%s", "\xE2\x80\x94");
    }
}

} // extern "C"
