// Project root discovery, hexadecimal fields and output stems: the small
// conventions every configuration reader of this module shares.
#include "config/project_root.h"

#include "core/hex_digit.h"
#include "debug/text_buffer.h"

#include <fmt/format.h>

#include <stdexcept>

namespace fs = std::filesystem;

namespace TarnisV4 {

fs::path find_project_root(const fs::path& config_file) {
    static const char* const kMarkers[] = {".gitignore", ".git", "CMakeLists.txt"};
    // The start directory and its 7 nearest ancestors; a source tree deeper
    // than that is not looked for.
    constexpr int kLevels = 8;

    const fs::path start = fs::absolute(config_file).parent_path();
    fs::path dir = start;
    for (int level = 0; level < kLevels; level++) {
        for (const char* marker : kMarkers) {
            if (fs::exists(dir / marker))
                return dir;
        }
        fs::path parent = dir.parent_path();
        if (parent == dir)
            break;
        dir = parent;
    }
    return start;
}

static bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

uint32_t parse_hex(const std::string& value, const std::string& field) {
    // The conversion of the C library's strtoull in base 16, written out so
    // that a bad value is an exception with the field's name rather than a
    // silent zero.
    size_t i = 0;
    while (i < value.size() && is_c_space(value[i]))
        i++;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        i++;
    }
    // "0x" counts as a prefix only when a hex digit follows; "0xg" is the
    // number 0 followed by text that is ignored.
    if (i + 2 < value.size() && value[i] == '0' && (value[i + 1] == 'x' || value[i + 1] == 'X') &&
        hex_digit_value(value[i + 2]) >= 0)
        i += 2;

    uint64_t number = 0;
    bool any_digit = false;
    bool overflow = false;
    for (; i < value.size(); i++) {
        int digit = hex_digit_value(value[i]);
        if (digit < 0)
            break;
        any_digit = true;
        if (number > (UINT64_MAX >> 4))
            overflow = true;
        number = (number << 4) | (uint64_t)digit;
    }
    if (!any_digit || overflow) {
        throw std::runtime_error(fmt::format("config field '{}': expected hex string, got '{}' ({})", field,
                                             text_quoted(value), overflow ? "out of range" : "no conversion"));
    }
    if (negative)
        number = 0 - number;
    return (uint32_t)number;
}

static bool ends_with_ignoring_case(const std::string& text, const char* suffix4) {
    for (size_t k = 0; k < 4; k++) {
        char c = text[text.size() - 4 + k];
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c != suffix4[k])
            return false;
    }
    return true;
}

std::string derive_out_stem(const std::string& name) {
    if (name.size() >= 4 && (ends_with_ignoring_case(name, ".bin") || ends_with_ignoring_case(name, ".exe")))
        return name.substr(0, name.size() - 4);
    return name;
}

} // namespace TarnisV4
