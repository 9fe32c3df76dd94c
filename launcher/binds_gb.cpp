// The Game Boy launcher's keys in runtime_prefs.ini: eight lines
// "keyboard.<action>.0=key:<scancode>" among the runtime's other
// preferences, which a rewrite keeps. Sections play no part. Never reached
// for this program's console.
#include "launcher/binds_internal.h"
#include "launcher/launcher_binds.h"

#include "config/pad_mode.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace {

constexpr int kActions = 8;
// The position in this table is the index that the sui_gb_binds_* calls take and the order the
// eight lines are written in. kGbDefaults holds each action's starting scancode at the same index.
constexpr const char* kGbActionName[kActions] = {"up", "down", "left", "right", "a", "b", "start", "select"};
constexpr int kGbDefaults[kActions] = {82, 81, 80, 79, 29, 27, 40, 42};

// Holds the current scancode for each action, with 0 meaning unbound. load fills it, and each
// accessor calls load once while s_gb_binds_init is still false.
int s_gb_binds[kActions];
bool s_gb_binds_init;

std::string line_name(int action) {
    // For action 1 this gives "keyboard.down.0". Reading and rewriting both match against this
    // whole name.
    return std::string("keyboard.") + kGbActionName[action] + ".0";
}

void load(const char* path) {
    // The defaults come first, so an action with no line keeps its default scancode. The same
    // holds when the file is missing or the path is null.
    memcpy(s_gb_binds, kGbDefaults, sizeof s_gb_binds);
    s_gb_binds_init = true;
    std::vector<std::string> lines;
    if (path)
        binds::read_lines(path, &lines);
    for (const std::string& whole : lines) {
        const std::string line = binds::skip_blanks(whole.c_str());
        const size_t eq = line.find('=');
        // Blank lines, "#" and ";" comments, and lines without "=" carry no binding.
        if (line.empty() || line[0] == '#' || line[0] == ';' || eq == std::string::npos)
            continue;
        std::string name = line.substr(0, eq);
        while (!name.empty() && isspace((unsigned char)name.back()))
            name.pop_back();
        // Both sides are trimmed. For example, "keyboard.b.0 = key:7" gives the name
        // "keyboard.b.0" and the value "key:7".
        std::string value = line.substr(eq + 1);
        while (!value.empty() && isspace((unsigned char)value.back()))
            value.pop_back();
        size_t b = 0;
        while (b < value.size() && isspace((unsigned char)value[b]))
            b++;
        value.erase(0, b);
        for (int a = 0; a < kActions; a++) {
            if (name != line_name(a))
                continue;
            // Only "key:<n>" and "none" change a binding, and any other value keeps what was
            // there. When a name appears on more than one line, the last line read wins.
            if (value.compare(0, 4, "key:") == 0)
                s_gb_binds[a] = binds::leading_int(value.c_str() + 4);
            else if (value == "none")
                s_gb_binds[a] = 0;
        }
    }
}

// The line sets `name`: blanks, the name, blanks, "=".
bool sets(const std::string& line, const std::string& name) {
    const char* p = binds::skip_blanks(line.c_str());
    return strncmp(p, name.c_str(), name.size()) == 0 && *binds::skip_blanks(p + name.size()) == '=';
}

void gb_write_prefs(const char* path) {
    if (!path)
        return;
    std::string text;
    // If the file does not read, text stays empty, and the rewrite then holds only the eight
    // binding lines.
    binds::read_whole(path, &text);
    std::vector<std::string> lines = TarnisV4::split_lines(text);
    for (int a = 0; a < kActions; a++) {
        const std::string name = line_name(a);
        // An unbound action (0) is written as "none", which load reads back as 0.
        const std::string entry = s_gb_binds[a] ? name + "=key:" + std::to_string(s_gb_binds[a]) : name + "=none";
        bool replaced = false;
        for (std::string& line : lines)
            if (!replaced && sets(line, name)) {
                line = entry;
                replaced = true;
            }
        if (!replaced)
            lines.push_back(entry);
    }
    binds::write_lines(path, lines);
}

} // namespace

extern "C" {

void sui_gb_binds_init(const char* path) {
    // Unlike the accessors below, this loads again on every call, so the bindings follow the file
    // as it is now.
    load(path);
}

int sui_gb_binds_get(const char* path, int index) {
    if (!s_gb_binds_init)
        load(path);
    // An index out of range reads as 0, the same as unbound.
    return index >= 0 && index < kActions ? s_gb_binds[index] : 0;
}

void sui_gb_binds_set(const char* path, int index, int scancode) {
    if (!s_gb_binds_init)
        load(path);
    if (index < 0 || index >= kActions)
        return;
    // Each change is written to the file at once, to the path given in this call.
    s_gb_binds[index] = scancode;
    gb_write_prefs(path);
}

void sui_gb_binds_reset(const char* path) {
    if (!s_gb_binds_init)
        load(path);
    // All eight actions return to their defaults and are written, while the other lines of the
    // file stay as they were.
    memcpy(s_gb_binds, kGbDefaults, sizeof s_gb_binds);
    gb_write_prefs(path);
}

} // extern "C"
