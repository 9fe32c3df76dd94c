// One written form of a TOML tree that both TOML libraries' trees can be
// put in, so that a tree built by the readers' parse and one read by toml++
// from the whole text compare as strings: tables with their keys in byte
// order, every value tagged with its type, floats by their bits, strings
// escaped. Neither library's header is needed here: each side's walk
// (toml_canonical.h, tomlpp_whole.cpp) includes its own.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <cmath>
#include <string>
#include <string_view>

namespace test_support {

// A key or a string, quoted: every byte outside printable ASCII, and the
// quote and the backslash, as \xHH. A multi-line string's CR LF line
// breaks count as LF: the readers keep them as written, toml++ gives LF,
// and TOML allows both.
inline void canonical_text(std::string& out, std::string_view text) {
    out += '"';
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

inline void canonical_integer(std::string& out, int64_t value) {
    out += "i" + std::to_string(value);
}

// Any NaN is one value: toml++ does not keep the sign of "-nan".
inline void canonical_float(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "fnan";
        return;
    }
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    char text[24];
    snprintf(text, sizeof text, "f%016llX", static_cast<unsigned long long>(bits));
    out += text;
}

inline void canonical_boolean(std::string& out, bool value) {
    out += value ? "true" : "false";
}

// A date, a time or both, and an offset in minutes when it has one.
struct CanonicalDateTime {
    bool has_date = false, has_time = false, has_offset = false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint32_t nanosecond = 0;
    int offset_minutes = 0;
};

inline void canonical_date_time(std::string& out, const CanonicalDateTime& t) {
    char text[80];
    out += "t";
    if (t.has_date) {
        snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
        out += text;
    }
    if (t.has_time) {
        snprintf(text, sizeof text, "T%02d:%02d:%02d.%09u", t.hour, t.minute, t.second, t.nanosecond);
        out += text;
    }
    if (t.has_offset) {
        snprintf(text, sizeof text, "%+d", t.offset_minutes);
        out += text;
    }
}

} // namespace test_support
