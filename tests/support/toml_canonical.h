// The readers' TOML tree in the written form of toml_canonical_form.h, to
// compare with toml++'s reading of the same text (tomlpp_whole.h).
#pragma once

#include "config/toml_text.h"
#include "tests/support/toml_canonical_form.h"

#include <string>

namespace test_support {

// Scalars are written by the first switch and return at once; only the date and time types reach
// the second switch. Tables and arrays recurse, and every member, the last included, is followed
// by a comma.
inline void toml_canonical(std::string& out, const TarnisV4::TomlValue& value) {
    switch (value.type()) {
    case toml::value_t::table:
        // The readers' tables are ordered maps: their keys come in byte order.
        out += '{';
        for (const auto& [key, member] : value.as_table()) {
            canonical_text(out, key);
            out += '=';
            toml_canonical(out, member);
            out += ',';
        }
        out += '}';
        return;
    case toml::value_t::array:
        out += '[';
        for (const TarnisV4::TomlValue& element : value.as_array()) {
            toml_canonical(out, element);
            out += ',';
        }
        out += ']';
        return;
    case toml::value_t::string:
        canonical_text(out, value.as_string().str);
        return;
    case toml::value_t::integer:
        canonical_integer(out, value.as_integer());
        return;
    case toml::value_t::floating:
        canonical_float(out, value.as_floating());
        return;
    case toml::value_t::boolean:
        canonical_boolean(out, value.as_boolean());
        return;
    default:
        break;
    }
    CanonicalDateTime t;
    const auto date = [&t](const toml::local_date& d) {
        t.has_date = true;
        t.year = d.year;
        // The month is shifted by one so that the written form counts it from 1.
        t.month = d.month + 1;
        t.day = d.day;
    };
    const auto time = [&t](const toml::local_time& d) {
        t.has_time = true;
        t.hour = d.hour;
        t.minute = d.minute;
        t.second = d.second;
        // Sub-second parts are combined into nanoseconds: 123 ms, 456 µs and 789 ns give
        // 123456789.
        t.nanosecond = uint32_t(d.millisecond) * 1000000u + uint32_t(d.microsecond) * 1000u + uint32_t(d.nanosecond);
    };
    switch (value.type()) {
    case toml::value_t::local_date:
        date(value.as_local_date());
        break;
    case toml::value_t::local_time:
        time(value.as_local_time());
        break;
    case toml::value_t::local_datetime:
        date(value.as_local_datetime().date);
        time(value.as_local_datetime().time);
        break;
    case toml::value_t::offset_datetime:
        date(value.as_offset_datetime().date);
        time(value.as_offset_datetime().time);
        t.has_offset = true;
        // The offset in minutes is hour times 60 plus minute, so +05:30 gives 330.
        t.offset_minutes = value.as_offset_datetime().offset.hour * 60 + value.as_offset_datetime().offset.minute;
        break;
    default:
        // Any other type is written as "?", so it never compares equal to a real value from the
        // other side.
        out += "?";
        return;
    }
    canonical_date_time(out, t);
}

// This form suits a direct string comparison with the toml++ side.
inline std::string toml_canonical(const TarnisV4::TomlValue& value) {
    std::string out;
    toml_canonical(out, value);
    return out;
}

} // namespace test_support
