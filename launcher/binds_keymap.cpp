// The INI key writer, which changes one key line of one section and leaves
// every other line of the file as it was, and the sixteen host hotkeys whose
// bindings live in the KeyMap section of config.ini. The running game reads
// that section with its own reader (input/hotkeys.cpp) and knows only some
// of the sixteen names; the launcher shows them all.
#include "launcher/binds_internal.h"
#include "launcher/launcher_binds.h"

#include "config/pad_mode.h"

#include "platform/sdl3.h"

#include <stdio.h>
#include <string.h>

namespace {

struct Hotkey {
    const char* key;   // the name in config.ini
    const char* label; // shown before config.ini is read
};
constexpr Hotkey kHotkeys[LAUNCHER_HOTKEY_COUNT] = {
    {"Fullscreen", "Alt+Return"}, {"Reset", "Ctrl+R"},      {"Pause", "Shift+P"},
    {"PauseDimmed", "P"},         {"Turbo", "Tab"},         {"WindowBigger", ""},
    {"WindowSmaller", ""},        {"VolumeUp", "Keypad +"}, {"VolumeDown", "Keypad -"},
    {"DisplayPerf", "F"},         {"ToggleRenderer", "R"},  {"SolarBrighter", ""},
    {"SolarDimmer", ""},          {"SolarLive", ""},        {"Rewind", "F8"},
    {"SaveStateMenu", "F7"},
};

constexpr size_t kMaxLine = 767;
constexpr size_t kMaxHeader = 95;

// The name of a header line ("[" after blanks), running to the first "]"
// or the line's end, untrimmed; false for other lines.
bool header_name(const std::string& line, std::string* name) {
    const char* p = binds::skip_blanks(line.c_str());
    if (*p != '[')
        return false;
    p++;
    const char* close = strchr(p, ']');
    name->assign(p, close ? size_t(close - p) : strlen(p));
    return true;
}

// The line sets `key`: blanks, at most one "#" and blanks after it, the key
// ignoring case, blanks, then "=".
bool sets_key(const std::string& line, const char* key) {
    const char* p = binds::skip_blanks(line.c_str());
    if (*p == '#')
        p = binds::skip_blanks(p + 1);
    const size_t n = strlen(key);
    if (strnlen(p, n) < n || !lps_streq_ci(std::string(p, n).c_str(), key))
        return false;
    return *binds::skip_blanks(p + n) == '=';
}

std::string trim_blanks_right(std::string text, const char* also = "") {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || strchr(also, text.back())))
        text.pop_back();
    return text;
}

} // namespace

namespace binds {

void read_hotkeys(LauncherModel* m) {
    for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++)
        copy_text(m->hotkey_labels[i], kHotkeys[i].label);
    std::string text;
    if (!read_whole(config_path(), &text))
        return;
    bool in_keymap = false;
    for (const std::string& raw : TarnisV4::split_lines(text)) {
        const std::string line = trim_blanks_right(skip_blanks(raw.c_str()), "\r");
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            in_keymap = lps_streq_ci(section_name(line).c_str(), "KeyMap");
            continue;
        }
        const size_t eq = line.find('=');
        if (!in_keymap || eq == std::string::npos)
            continue;
        const std::string key = trim_blanks_right(line.substr(0, eq));
        std::string value = skip_blanks(line.c_str() + eq + 1);
        const size_t comment = value.find('#');
        if (comment != std::string::npos)
            value.resize(comment);
        value = trim_blanks_right(value);
        for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++)
            if (lps_streq_ci(key.c_str(), kHotkeys[i].key)) {
                copy_text(m->hotkey_labels[i], value);
                break;
            }
    }
}

} // namespace binds

extern "C" {

void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
    if (!path || !path[0] || !section || !key)
        return;
    std::string text;
    binds::read_whole(path, &text);
    std::vector<std::string> lines = TarnisV4::split_lines(text);

    std::string entry = std::string(key) + " = " + (value ? value : "");
    if (entry.size() > kMaxLine)
        entry.resize(kMaxLine);

    // The first header of that name opens the section; it runs to the next
    // header of any name.
    size_t header = lines.size(), end = lines.size();
    std::string name;
    for (size_t i = 0; i < lines.size(); i++) {
        if (!header_name(lines[i], &name))
            continue;
        if (header == lines.size()) {
            if (lps_streq_ci(name.c_str(), section))
                header = i;
        } else {
            end = i;
            break;
        }
    }

    if (header < lines.size()) {
        size_t at = lines.size();
        for (size_t i = header + 1; i < end && at == lines.size(); i++)
            if (sets_key(lines[i], key))
                at = i;
        if (at < lines.size()) {
            lines[at] = entry;
        } else {
            size_t after = header;
            for (size_t i = header + 1; i < end; i++)
                if (!binds::blank(lines[i]))
                    after = i;
            lines.insert(lines.begin() + long(after) + 1, entry);
        }
    } else {
        if (!lines.empty() && !lines.back().empty())
            lines.emplace_back();
        std::string head = "[" + std::string(section) + "]";
        if (head.size() > kMaxHeader)
            head.resize(kMaxHeader);
        lines.push_back(head);
        lines.push_back(entry);
    }
    binds::write_lines(path, lines);
}

void launcher_binds_set_hotkey(LauncherModel* m, int index, int keycode, int modifiers) {
    if (!m || !m->profile || !m->profile->id || index < 0 || index >= LAUNCHER_HOTKEY_COUNT)
        return;
    std::string binding;
    if (keycode != 0) {
        const char* name = SDL_GetKeyName(SDL_Keycode(keycode));
        if (name && name[0]) {
            if (modifiers & 0x00C0)
                binding += "Ctrl+";
            if (modifiers & 0x0300)
                binding += "Alt+";
            if (modifiers & 0x0003)
                binding += "Shift+";
            binding += name;
            if (binding.size() > 63)
                binding.resize(63);
        }
    }
    launcher_ini_kv_write(binds::config_path(), "KeyMap", kHotkeys[index].key, binding.c_str());
    binds::copy_text(m->hotkey_labels[index], binding.empty() ? "(unbound)" : binding);
}

} // extern "C"
