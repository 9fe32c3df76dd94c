// Pad-mode texts and the controller-key upsert of game.toml.
#include "config/pad_mode.h"

#include "config/atomic_file.h"
#include "config/toml_text.h"

#include <system_error>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace TarnisV4 {

std::vector<std::string> split_lines(const std::string& text, bool keep_carriage_returns) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!keep_carriage_returns && !line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

namespace {

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    }
    return text;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

size_t first_non_blank(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && is_blank(line[i]))
        i++;
    return i;
}

bool is_header_line(const std::string& line) {
    size_t i = first_non_blank(line);
    return i < line.size() && line[i] == '[';
}

bool is_comment_line(const std::string& line) {
    size_t i = first_non_blank(line);
    return i < line.size() && line[i] == '#';
}

bool is_controller_header(const std::string& line) {
    if (!is_header_line(line))
        return false;
    size_t open = line.find('[');
    size_t close = line.find(']');
    if (close == std::string::npos || close <= open + 1)
        return false;
    return line.compare(open + 1, close - open - 1, "controller") == 0;
}

// The line edit itself: replace the key's line in [controller], or add the
// line to the table, or add the table.
std::string edit_controller_key(const std::string& text, const std::string& key, const std::string& new_line) {
    std::vector<std::string> lines = split_lines(text);
    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); i++) {
        if (is_controller_header(lines[i])) {
            header = i;
            break;
        }
    }
    if (header == lines.size()) {
        std::string out = text;
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        out += "\n[controller]\n" + new_line + "\n";
        return out;
    }

    size_t section_end = header + 1;
    while (section_end < lines.size() && !is_header_line(lines[section_end]))
        section_end++;

    bool replaced = false;
    size_t last_filled = header;
    for (size_t i = header + 1; i < section_end; i++) {
        const std::string& line = lines[i];
        size_t start = first_non_blank(line);
        if (start < line.size())
            last_filled = i;
        if (is_comment_line(line))
            continue;
        if (line.compare(start, key.size(), key) != 0)
            continue;
        size_t after = start + key.size();
        if (line.compare(after, 2, " =") == 0 || line.compare(after, 1, "=") == 0) {
            lines[i] = new_line;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        lines.insert(lines.begin() + (std::ptrdiff_t)last_filled + 1, new_line);

    std::string out;
    for (size_t i = 0; i < lines.size(); i++) {
        if (i > 0)
            out += '\n';
        out += lines[i];
    }
    if (!text.empty() && text.back() == '\n')
        out += '\n';
    return out;
}

bool holds_controller_bool(const std::string& text, const std::string& key, bool value) {
    try {
        const TomlValue root = toml_text_parse(text, "game.toml");
        return toml::find<bool>(toml::find(root, "controller"), key) == value;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

int pad_mode_from_string(const std::string& text, int fallback) {
    const std::string mode = ascii_lower(text);
    if (mode == "analog")
        return 1;
    if (mode == "digital")
        return 2;
    if (mode == "hybrid")
        throw std::runtime_error("[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod "
                                 "policy, not a game.toml value. Use \"analog\" or \"digital\" here.");
    return fallback;
}

int pad_mode_from_settings_string(const std::string& text, int fallback) {
    const std::string mode = ascii_lower(text);
    if (mode == "analog" || mode == "hybrid")
        return 1;
    if (mode == "digital")
        return 2;
    return fallback;
}

const char* pad_mode_to_string(int mode) {
    return mode == 2 ? "digital" : "analog";
}

bool upsert_game_toml_controller_bool(const fs::path& path, const char* key, bool value) {
    if (!key || !*key)
        return false;
    // Only a file that is not there starts from empty text. One that is there
    // but cannot be read (not a regular file, no permission, too large, not
    // UTF-8) is left alone: writing the table alone would replace its content.
    std::string text;
    std::error_code status_error;
    const bool present = fs::exists(path, status_error);
    if (status_error)
        return false;
    if (present) {
        try {
            text = toml_file_read(path);
        } catch (const TomlTextError&) {
            return false;
        }
    }
    const std::string name = key;
    const std::string edited = edit_controller_key(text, name, name + " = " + (value ? "true" : "false"));
    // A header or key written in a form the line edit does not see (quoted,
    // spaced, dotted, inline) would leave a second definition behind, which
    // makes the next start refuse game.toml; such a file is left alone.
    if (!holds_controller_bool(edited, name, value))
        return false;
    return atomic_file_write(path, edited);
}

} // namespace TarnisV4
