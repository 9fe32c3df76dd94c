// TOML texts that cross the boundaries of the parse in pieces: several
// top-level arrays long enough to go to the parser in runs, table headers,
// runs of `[[name]]` blocks, dotted keys and inline tables, their keys in
// any order, now and then a key or a table defined twice or a value that is
// not TOML. The tests and a fuzz harness draw them and compare the parse,
// with pieces of a few bytes and of their real size, against toml++'s
// reading of the whole text.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

// Draws a number below `range` (at least 1).
using TomlDraw = std::function<uint32_t(uint32_t range)>;

namespace detail {

inline std::string drawn_key(const TomlDraw& draw) {
    static const char* const kKeys[] = {"a", "b", "c", "d", "v.a", "v.b", "y.c", "'a'", "\"b\"", "long_key_name",
                                        "v"};
    return kKeys[draw(sizeof kKeys / sizeof *kKeys)];
}

inline std::string drawn_scalar(const TomlDraw& draw) {
    switch (draw(7)) {
    case 0:
        return std::to_string(draw(100000));
    case 1:
        return "\"s" + std::to_string(draw(1000)) + (draw(4) == 0 ? ", with a comma]\"" : "\"");
    case 2:
        return draw(2) ? "true" : "false";
    case 3:
        return "1.5e" + std::to_string(draw(20));
    case 4:
        return "1979-05-27T07:32:0" + std::to_string(draw(10)) + "Z";
    case 5:
        return "'lit#" + std::to_string(draw(50)) + "'";
    default:
        return "\"\"\"multi\nline, " + std::to_string(draw(9)) + "\"\"\"";
    }
}

inline std::string drawn_value(const TomlDraw& draw, int depth);

// An array of `count` elements of one kind, on one line or one a line.
inline std::string drawn_array(const TomlDraw& draw, size_t count, int depth) {
    const uint32_t kind = draw(depth > 1 ? 3 : 5);
    const bool lines = draw(2) == 0;
    std::string text = "[";
    for (size_t i = 0; i < count; i++) {
        if (lines)
            text += draw(5) == 0 ? " # a comment, [with] brackets\n  " : "\n  ";
        switch (kind) {
        case 0:
            text += std::to_string(i);
            break;
        case 1:
            text += "\"e" + std::to_string(i) + "\"";
            break;
        case 2:
            text += drawn_scalar(draw);
            break;
        case 3:
            text += "{ k = " + std::to_string(i) + ", t.u = [" + std::to_string(i) + ", 2] }";
            break;
        default:
            text += drawn_value(draw, depth + 1);
            break;
        }
        if (i + 1 < count || draw(3) == 0)
            text += ",";
    }
    return text + (lines ? "\n]" : "]");
}

inline std::string drawn_value(const TomlDraw& draw, int depth) {
    switch (draw(depth > 1 ? 3 : 6)) {
    case 0:
    case 1:
        return drawn_scalar(draw);
    case 2:
        return drawn_array(draw, draw(3), depth);
    case 3:
    case 4:
        // Long enough to go in runs of any size a test gives them.
        return drawn_array(draw, 4 + draw(40), depth);
    default:
        return "{ p = " + drawn_array(draw, draw(6), depth + 1) + ", q." + drawn_key(draw) + " = " +
               drawn_scalar(draw) + " }";
    }
}

} // namespace detail

// A text of a few blocks, the first without a header.
inline std::string toml_piece_text(const TomlDraw& draw) {
    static const char* const kHeaders[] = {"[t]",     "[t.u]",   "[[x]]",     "[[x]]",   "[[x.y]]", "[x.z]",  "[\"t\".q]",
                                           "[['x']]", "[[x.y]]", "[ t . v ]", "[[t.w]]", "[z]",     "[[ x ]]", "[x]"};
    std::string text;
    const uint32_t blocks = 1 + draw(6);
    for (uint32_t b = 0; b < blocks; b++) {
        if (b > 0)
            // The last header, `[x]`, only now and then: it stands in the way of every `[[x]]`.
            text += std::string(kHeaders[draw(sizeof kHeaders / sizeof *kHeaders - (draw(8) ? 1 : 0))]) +
                    (draw(4) ? "\n" : " # h\n");
        // Keys mostly each once in a block, now and then one again.
        std::vector<std::string> keys;
        const uint32_t lines = draw(5);
        for (uint32_t l = 0; l < lines; l++) {
            if (draw(80) == 0) {
                // Not TOML: a value missing, or an element.
                text += draw(2) ? "k =\n" : "k = [1,,2]\n";
                continue;
            }
            // Keys are the same when their first parts are, quoted or not.
            const auto first_part = [](const std::string& key) {
                std::string part = key.substr(0, key.find('.'));
                part.erase(std::remove_if(part.begin(), part.end(), [](char c) { return c == '\'' || c == '"'; }),
                           part.end());
                return part;
            };
            std::string key = detail::drawn_key(draw);
            for (int tries = 0; tries < 4 && draw(12) != 0 &&
                                std::count(keys.begin(), keys.end(), first_part(key)) > 0;
                 tries++)
                key = detail::drawn_key(draw);
            keys.push_back(first_part(key));
            text += key + " = " + detail::drawn_value(draw, 0) + (draw(3) ? "\n" : "\r\n");
        }
    }
    return text;
}

// `arrays` arrays of `elements` numbers each, under keys `names` (in the
// order given), at the top of a text or in one of a few places: `where` is
// "" (the top), "[t]", "[[x]]" (the second of two elements), "dotted"
// (keys `x.<name>`) or "after a short array".
inline std::string toml_arrays_text(const std::vector<std::string>& names, size_t elements, const std::string& where) {
    std::string text;
    if (where == "[[x]]")
        text += "[[x]]\nfirst = 1\n[[x]]\n";
    else if (where == "[t]")
        text += "[t]\n";
    else if (where == "after a short array")
        text += "s = [1, 2]\n";
    for (const std::string& name : names) {
        text += (where == "dotted" ? "x." : "") + name + " = [";
        for (size_t i = 0; i < elements; i++)
            text += std::to_string(i) + ",";
        text += "]\n";
    }
    return text;
}

} // namespace test_support
