// Where the lines of a TOML text start, for the parse (the parser places
// values by line and column) and for every message that quotes a value's
// line later (which needs its number).
//
// Not every line start is kept: one in every 32, and besides those every
// line that starts a KiB or more after the last one kept. So between two
// kept starts lie fewer than 32 lines and less than a KiB of text, finding
// any line's start or any offset's line costs a binary search and at most
// a KiB of text, and the index takes a few bytes per 32 lines however the
// file is made (16 MiB of blank lines: 4 MiB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace TarnisV4 {

// The bytes of a byte order mark, which the parser passes over at the start
// of the text it is handed.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

class TomlLines {
  public:
    // Indexes `text` (at most 4 GiB), which must outlive the index.
    explicit TomlLines(std::string_view text);

    // Lines in the text, counted from 1 (an empty text has one).
    uint32_t count() const { return count_; }
    // Byte offset of line `line`'s first character: after a byte order
    // mark on line 1, as the parser counts columns. Past the last line, the
    // text's end.
    size_t start(uint32_t line) const;
    // One past the line's last character: its line break (a CR before an
    // LF is part of it) or the text's end.
    size_t end(uint32_t line) const;
    // The line that holds byte `offset` (the text's end: the last line).
    uint32_t line_of(size_t offset) const;

  private:
    struct Kept {
        uint32_t line;
        uint32_t start;
    };
    // The kept start at or before `line`, and at or before `offset`.
    const Kept& kept_for_line(uint32_t line) const;
    const Kept& kept_for_offset(size_t offset) const;

    std::string_view text_;
    std::vector<Kept> kept_;
    uint32_t count_ = 1;
};

} // namespace TarnisV4
