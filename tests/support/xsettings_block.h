// A desktop settings manager's block (the _XSETTINGS_SETTINGS property) as a
// manager writes it: the byte order, a serial and the count, then each
// setting's type, name, serial and value, names and strings padded to 4
// bytes. Tests make whole and broken blocks from it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace xsettings_block {

// An integer, a string or a colour (four 16-bit channels) setting.
struct Setting {
    enum Type { Integer = 0, String = 1, Colour = 2 } type;
    std::string name;
    int32_t integer;
    std::string text;
};

inline Setting integer(const std::string& name, int32_t value) {
    return {Setting::Integer, name, value, ""};
}
inline Setting string(const std::string& name, const std::string& value) {
    return {Setting::String, name, 0, value};
}
inline Setting colour(const std::string& name) {
    return {Setting::Colour, name, 0, ""};
}

// `count` (when not -1) stands in for the number of settings.
inline std::vector<uint8_t> block(const std::vector<Setting>& settings, bool big_endian = false, int64_t count = -1) {
    std::vector<uint8_t> bytes = {uint8_t(big_endian ? 1 : 0), 0, 0, 0};
    const auto number = [&](uint32_t value, int width) {
        for (int i = 0; i < width; i++)
            bytes.push_back(uint8_t(value >> (8 * (big_endian ? width - 1 - i : i))));
    };
    const auto text = [&](const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.resize(bytes.size() + (4 - s.size() % 4) % 4, 0);
    };
    number(7, 4); // serial
    number(count < 0 ? uint32_t(settings.size()) : uint32_t(count), 4);
    for (const Setting& s : settings) {
        bytes.push_back(uint8_t(s.type));
        bytes.push_back(0);
        number(uint32_t(s.name.size()), 2);
        text(s.name);
        number(3, 4); // the serial of its last change
        if (s.type == Setting::Integer) {
            number(uint32_t(s.integer), 4);
        } else if (s.type == Setting::String) {
            number(uint32_t(s.text.size()), 4);
            text(s.text);
        } else {
            for (int channel = 0; channel < 4; channel++)
                number(0x8000, 2);
        }
    }
    return bytes;
}

} // namespace xsettings_block
