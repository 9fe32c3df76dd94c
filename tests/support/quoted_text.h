// Long text of the kind that readers' messages quote only a piece of: line
// separators, each shown as an escape of 12 columns, and the piece of such
// a run that a message shows (text_quoted's 240 columns: 20 escapes, then
// the mark of the cut).
#pragma once

#include <cstddef>
#include <string>

namespace test_support {

inline std::string line_separators(size_t count) {
    std::string text;
    text.reserve(3 * count);
    for (size_t i = 0; i < count; i++)
        text += "\xE2\x80\xA8";
    return text;
}

// `count` separators as shown, then the mark.
inline std::string quoted_line_separators(size_t count = 20) {
    std::string piece;
    for (size_t i = 0; i < count; i++)
        piece += "\\xE2\\x80\\xA8";
    return piece + "\xE2\x80\xA6";
}

} // namespace test_support
