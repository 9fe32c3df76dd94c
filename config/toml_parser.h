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

namespace TarnisV4 {

class TomlLines;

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

// Receives the parsed document depth first: every table and array opens,
// receives its members (a table's each after its key) and closes. The root
// table opens first and closes last.
class TomlTreeSink {
  public:
    virtual ~TomlTreeSink() = default;
    virtual void open_table(TomlSpan where) = 0;
    virtual void open_array(TomlSpan where, size_t elements) = 0;
    virtual void close() = 0;
    // The key of the next member of the open table.
    virtual void key(std::string_view key) = 0;
    virtual void string(std::string_view text, TomlSpan where) = 0;
    virtual void integer(int64_t value, TomlSpan where) = 0;
    virtual void floating(double value, TomlSpan where) = 0;
    virtual void boolean(bool value, TomlSpan where) = 0;
    virtual void date_time(const TomlDateTime& value, TomlSpan where) = 0;
};

// Why a text is not TOML: the parser's description and where it stopped
// (line and column counted from 1, the column in characters; `offset` in
// bytes).
struct TomlSyntaxFault {
    std::string description;
    uint32_t line = 0;
    uint32_t column = 0;
    size_t offset = 0;
};

// Parses `text` (well-formed UTF-8, nested no deeper than the caller
// allows; `lines` its line index) and walks the whole document into
// `sink`: true. False with the reason in `fault` when the text is not TOML;
// the sink then has seen nothing. A fault past its line's end is placed at
// the line's break.
bool toml_parser_walk(std::string_view text, const TomlLines& lines, TomlTreeSink& sink, TomlSyntaxFault& fault);

} // namespace TarnisV4
