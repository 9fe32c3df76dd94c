// The check of a TOML text before it is parsed, behind config/toml_text.h:
// one pass that tokenises the text as the parser will (strings and
// comments skipped), bounds what the parse may nest and hold, cuts the text
// into the pieces the parser is handed one at a time, and finds the values
// TOML allows but the parser cannot take as written. Only
// config/toml_text.cpp uses this, and the tests, which set the size of the
// pieces and read what a parse held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TarnisV4 {

// A value the parser is handed in another form of the same length: a
// number or a date and time, [first, last) of the text. The parser refuses
// a leap second, which TOML allows, so a `60` of seconds goes as 59 and the
// value is given back with 60; and it stops at numbers longer than it reads
// ahead or outside the range it converts, and at fractional seconds past
// its precision, so those go in a shorter form padded with blanks: the
// nearest binary64 of a float (infinity past the largest, as IEEE 754
// rounds), an integer's digits without leading zeros or underscores,
// fractional seconds cut to nanoseconds (TOML truncates excess precision).
struct TomlRewrite {
    uint32_t first;
    uint32_t last;
    bool leap_second;
};

// A piece of the text the parser is handed on its own, parsed and handed
// over before the next: a block (the text before the first table header,
// or a header's line and the lines up to the next header), or a run of the
// elements of a top-level key's long array (TomlCarve), which its block
// holds empty.
struct TomlPiece {
    static constexpr uint32_t kBlock = UINT32_MAX;
    uint32_t first = 0, last = 0;
    uint32_t carve = kBlock; // a run: the carve whose elements it holds
    // A block's table header, when it starts with one; both 0 otherwise.
    uint32_t header_first = 0, header_last = 0;
    // For a block of a `[[name]]`: how many blocks append to the array it
    // appends to, the elements that array will hold.
    uint32_t appends = 0;
    // What the parser's tree of the piece and its copy hold at most.
    uint64_t cost = 0;
};

// A top-level key's array whose elements go to the parser in runs: its
// brackets, and at most how many elements it holds.
struct TomlCarve {
    uint32_t open, close;
    uint32_t elements;
};

struct TomlPlan {
    std::vector<TomlRewrite> rewrites; // in text order
    std::vector<TomlPiece> pieces;     // in text order, a block before its runs
    std::vector<TomlCarve> carves;     // in text order
    // What the parse will hold at most: the readers' values, the dearest
    // piece and the scan's own lists.
    uint64_t bytes = 0;
};

// Scans `text` once and throws TomlTextError (named `name`): too_deep
// past kTomlNestingLimit, too_costly when the parse would hold more than
// toml_memory_limit(limit) bytes, or for a table given more than 8,192 keys
// by one header's block of lines or one inline table, or more than 8,192
// different table headers. Returns how the text goes to the parser.
TomlPlan toml_scan(std::string_view text, const std::string& name, uint64_t limit);

// The reason given for a text refused for what its parse would hold.
std::string toml_memory_refusal(uint64_t limit);

// Appends the UTF-8 form of the code point `code` to `out`.
void toml_append_utf8(std::string& out, uint32_t code);

// Undoes the escape of a basic string whose backslash stands at `at` of
// `body`, appending what it stands for to `out`: the bytes it takes, or 0
// when it is not one of TOML's escapes (nothing appended).
size_t toml_unescape(std::string_view body, size_t at, std::string& out);

// Where the statement of a piece's `text` that holds byte `at` starts: a
// table header's line, or a key-value pair's first line (its value may
// span lines), the text before `at` read as TOML as far as it goes. In
// *value, where the pair's value starts, after its `=` and the blanks; npos
// when no `=` of the statement stands before `at`.
size_t toml_statement_start(std::string_view text, size_t at, size_t* value);

// How many bytes of a long array's elements go to the parser in one run,
// and up to how many bytes consecutive blocks of one `[[name]]` header are
// joined into one piece: 16 KiB each. For tests, which make both a few
// bytes so that small texts cross every boundary of a piece; set it only
// while no other thread parses.
struct TomlPieceSizes {
    size_t run_bytes;
    size_t join_bytes;
};
TomlPieceSizes toml_piece_sizes();
void toml_set_piece_sizes(TomlPieceSizes sizes);

// For tests: what the scan counts the parse of `text` to hold at most
// (TomlPlan::bytes), and the most it held by the parse's own count. Throws
// as toml_text_parse does.
struct TomlParseHeld {
    uint64_t counted;
    uint64_t held;
};
TomlParseHeld toml_parse_held(const std::string& text, uint64_t limit);

// The rewritten value's text as the parser is handed it (its short form,
// padded with blanks to the length as written).
std::string toml_rewritten(std::string_view text, const TomlRewrite& rewrite);

} // namespace TarnisV4
