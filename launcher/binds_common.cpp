// The helpers every binding file module uses: raw whole-file reads, line
// splitting, atomic rewrites, and the names and labels of key codes. The
// files are the user's, so rewrites go through config/atomic_file.h: a crash
// or a full disk leaves the old file, never a truncated one.
#include "launcher/binds_internal.h"

#include "config/atomic_file.h"
#include "host/host_services.h"
#include "input/keybinds.h"
#include "platform/sdl3.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace binds {

bool read_whole(const char* path, std::string* out) {
    out->clear();
    if (!path || !path[0])
        return false;
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        out->append(chunk, n);
    fclose(f);
    return true;
}

const char* const kPsxInputNames[24] = {
    "up",    "down",    "left",    "right",    "triangle", "circle",  "cross",   "square",
    "l1",    "l2",      "r1",      "r2",       "l3",       "r3",      "start",   "select",
    "ls_up", "ls_down", "ls_left", "ls_right", "rs_up",    "rs_down", "rs_left", "rs_right",
};

std::string section_name(const std::string& line) {
    const size_t close = line.find(']');
    return line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
}

int read_key_lines(FILE* f, const std::function<void(const std::string& section)>& header,
                   const std::function<void(const std::string& key, const std::string& value)>& entry) {
    int pieces = 0;
    char piece[256];
    while (fgets(piece, sizeof piece, f)) {
        ++pieces;
        const std::string line = trim_copy(piece);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            header(section_name(line));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            entry(lower(trim_copy(line.substr(0, eq))), trim_copy(line.substr(eq + 1)));
    }
    return pieces;
}

bool write_text(const char* path, const std::string& text) {
    if (!path || !path[0])
        return false;
    return TarnisV4::atomic_file_write(path, text);
}

bool write_lines(const char* path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return write_text(path, text);
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

int leading_int(const char* text) {
    const long value = strtol(text, nullptr, 10);
    return value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : int(value);
}

int clamp_percent(int value) {
    return value < 0 ? 0 : value > 100 ? 100 : value;
}

const char* skip_blanks(const char* text) {
    while (*text == ' ' || *text == '\t')
        text++;
    return text;
}

bool blank(const std::string& line) {
    return *skip_blanks(line.c_str()) == '\0';
}

std::string scancode_label(int code) {
    const std::string name = psx_keybinds_code_name(code);
    return name == "None" ? "(unbound)" : name;
}

std::string scancode_name(int code) {
    const char* name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
    return name && name[0] ? name : "None";
}

int keyboard_scancode(const char* name) {
    const int code = name_to_scancode(name);
    return code < SDL_NUM_SCANCODES ? code : 0;
}

std::string pad_fallback_name(const char* guid) {
    if (!guid || !guid[0])
        return "Controller";
    const size_t n = strlen(guid);
    if (n < 8)
        return std::string("Controller ") + guid;
    return std::string("Controller \xE2\x80\xA6") + (guid + n - 8);
}

bool usable_pad_name(const char* name) {
    return name && name[0] && strcmp(name, "Gamepad") != 0;
}

void copy_text(char* out, int capacity, const char* text) {
    if (!out || capacity < 1)
        return;
    snprintf(out, size_t(capacity), "%s", text ? text : "");
}

} // namespace binds
