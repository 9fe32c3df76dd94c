// The TOML parser behind config/toml_text.h, seen through a walk of our own.
//
// Two TOML libraries meet here: one parses the text (in linear time, which
// the readers' own library does not), the other's value type is what every
// reader works on. Both declare `namespace toml`, so no source file can
// include both: config/toml_parser.cpp holds the parser and hands its tree
// across this interface, and config/toml_text.cpp builds the readers' values
// from the walk. Nothing else includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TarnisV4 {

// Where a value or table lies in the text: byte offsets of its first byte
// and one past its last.
struct TomlSpan {
    size_t first;
    size_t last;
};

// A date, a time of day or both, with or without an offset from UTC.
struct TomlDateTime {
    bool has_date = false;
    bool has_time = false;
    bool has_offset = false;
    int year = 0, month = 0, day = 0; // month 1-12
    int hour = 0, minute = 0, second = 0;
    uint32_t nanosecond = 0;
    int offset_minutes = 0;
};

// What made a table, as far as one piece of the text shows it.
enum class TomlTableKind {
    root,        // the piece's root
    header_path, // made by the piece's table header on the way to its own
    header,      // the piece's table header's own table (or its new element)
    inline_table,
    dotted, // made by a dotted key
};

// Receives a parsed piece depth first: every table and array opens,
// receives its members (a table's each after its key) and closes. The
// piece's root opens first and closes last.
class TomlTreeSink {
  public:
    virtual ~TomlTreeSink() = default;
    virtual void open_table(TomlSpan where, TomlTableKind kind) = 0;
    // `of_tables`: the array of tables of the piece's `[[name]]` header.
    virtual void open_array(TomlSpan where, size_t elements, bool of_tables) = 0;
    virtual void close() = 0;
    // The key of the next member of the open table.
    virtual void key(std::string_view key) = 0;
    virtual void string(std::string_view text, TomlSpan where) = 0;
    virtual void integer(int64_t value, TomlSpan where) = 0;
    virtual void floating(double value, TomlSpan where) = 0;
    virtual void boolean(bool value, TomlSpan where) = 0;
    virtual void date_time(const TomlDateTime& value, TomlSpan where) = 0;
};

// A piece of the text as the parser is handed it: its bytes (a copy where
// it was put together) and where they lie in the whole text.
struct TomlPieceText {
    std::string_view text;
    // From byte `piece` of the piece on, byte p stands at `whole + (p -
    // piece)` of the whole text, or at `whole` itself for bytes the piece
    // was given (`synthetic`: the brackets around a run). In order.
    struct Run {
        size_t piece;
        size_t whole;
        bool synthetic;
    };
    std::vector<Run> runs;
    // A block that starts with a table header: what lies on its first line
    // is the header's.
    bool header = false;

    size_t to_whole(size_t offset) const;
};

// Why a piece is not TOML: the parser's description, and where it stopped
// as a byte of the whole text.
struct TomlSyntaxFault {
    std::string description;
    size_t offset = 0;
    size_t piece_offset = 0; // the same place as a byte of the piece
};

// Parses the piece (well-formed UTF-8, nested no deeper than the caller
// allows) and walks it into `sink`, every place a byte range of the whole
// text: true. False with the reason in `fault` when the piece is not TOML;
// the sink then has seen nothing. A fault past its line's end is placed at
// the line's break. The sink may throw; the piece's tree is freed as the
// walk hands it over, or when it throws. `line_starts` is room the caller
// keeps from piece to piece: 4 bytes a line of a piece up to 1 MiB.
bool toml_parser_walk(const TomlPieceText& piece, TomlTreeSink& sink, TomlSyntaxFault& fault,
                      std::vector<uint32_t>& line_starts);

// Whether the parser, having read a key and its `=`, takes what stands at
// `at` of `text` (UTF-8) for the start of a value: it then looks the key's
// tables up, and may refuse them, before it reads the value. Not at the
// text's end, nor at a blank, a line break, a closer, a comma or a comment.
bool toml_parser_value_may_start(std::string_view text, size_t at);

} // namespace TarnisV4
