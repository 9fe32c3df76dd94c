// The one way TOML text reaches the readers: settings.toml, game.toml,
// BIOS profiles, game_options.toml, the controller upsert's check parse,
// manifests, state.toml and translation tables all read and parse through
// here, into the TOML library's value type (TomlValue) that every reader
// works on.
//
// The text is parsed by a parser of linear cost (config/toml_parser.h), and
// bounded before it starts: files are refused when they are not regular
// files (a FIFO would block the start-up, a device never ends) or larger
// than their reader could sensibly need; text when it is not well-formed
// UTF-8, nests deeper than a small stack holds (the parser, the walk and
// the values' own copies and destructors all recurse a level a bracket or
// key part), or would make its parse hold more memory than a reader may
// spend on it. The parser is handed the text a piece at a time (a table
// header's lines, or a run of a long array's elements), each converted to
// the readers' values and freed before the next, so the parse holds the
// values and one piece. Each reader then treats the refusal as it treats
// any other parse failure of its file. The worst text a reader accepts
// costs no more than the largest real file it must read (bench_toml_text
// runs both).
#pragma once

#include "config/toml_fwd.h"
#include "debug/text_buffer.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <toml.hpp>
#include <utility>

namespace TarnisV4 {

using TomlTable = TomlValue::table_type;
using TomlArray = TomlValue::array_type;

// Largest TOML file read; the biggest real ones, translation tables, hold
// up to some 14 MB.
constexpr uint64_t kTomlFileLimit = 16u << 20;
// Largest settings.toml, state.toml and manifest.toml read: a few KiB in
// real use, a few hundred KiB for a package at its list limits.
constexpr uint64_t kTomlSmallFileLimit = 1u << 20;
// Deepest nesting handed to the parser, counting every bracket and every
// key part on the way from the root to a value (a table header's parts
// included): well inside a 256 KiB stack, the smallest any reader runs on
// (a guest thread's). Real files nest six or seven.
constexpr int kTomlNestingLimit = 128;
// The most memory, in bytes, the parse of one text may hold for a reader of
// files of at most `limit` bytes (the text itself aside): its values and
// tables, and the parser's tree of the piece it is parsing. What the
// largest real files of that size need, with a little room to spare.
uint64_t toml_memory_limit(uint64_t limit);
// The name the library is given for a file: its own name, without the
// folders (readers put the full path in their own messages).
std::string toml_library_name(const std::string& name);

// A TOML file or text refused before parsing. what() is "<name>: <reason>".
class TomlTextError : public std::runtime_error {
  public:
    enum class Kind {
        unreadable, // not a regular file, cannot be opened or read
        too_large,  // larger than its reader's size cap
        not_utf8,   // the text itself is not UTF-8: a syntax error of the file
        too_deep,   // nested past the limit above: a syntax error too
        too_costly, // more memory, keys in a table or headers than allowed: the same
        internal,   // a fault of the reader itself, not of the text
    };
    // The text is at fault, not the file: readers report it as a syntax error.
    bool in_text() const { return kind_ != Kind::unreadable && kind_ != Kind::too_large && kind_ != Kind::internal; }
    TomlTextError(Kind kind, const std::string& name, const std::string& reason);
    Kind kind() const { return kind_; }
    // The reason without the name, for readers whose messages name the file
    // themselves ("TOML syntax error in <path>: <reason>").
    const std::string& reason() const { return reason_; }

  private:
    Kind kind_;
    std::string reason_;
};

// Offset of the first byte that does not belong to a well-formed UTF-8
// sequence (stray continuation byte, overlong form, surrogate, code point
// above U+10FFFF, sequence cut short), or npos when the whole text is UTF-8.
size_t utf8_invalid_offset(std::string_view text);

// Scans `text` once, as the parser will tokenise it (strings and comments
// skipped), and throws TomlTextError too_deep when brackets and key parts
// nest deeper than kTomlNestingLimit, and too_costly when its parse would
// hold more than toml_memory_limit(limit) bytes (as the scan counts what
// each token makes), or when one table header's block of key lines or one
// inline table gives more than 8,192 keys, or the text holds more than
// 8,192 different table headers.
void toml_check_structure(std::string_view text, const std::string& name, uint64_t limit = kTomlFileLimit);

// Reads the whole file at `path` as TOML text. Throws TomlTextError:
// too_large past `limit` bytes, unreadable for anything else but a regular
// file that can be read, not_utf8 for text that is not UTF-8. Never blocks on a
// FIFO or a device. The structure is checked by the parse, not here.
std::string toml_file_read(const std::filesystem::path& path, uint64_t limit = kTomlFileLimit);

// Parses `text` after the size, UTF-8 and structure checks (the structure
// against the budget of `limit`); `name` names it in TomlTextError, and its
// last component (toml_library_name) in the library's messages. Throws
// TomlTextError for bad text (too_large when longer than `limit`), and
// toml::syntax_error, in the library's form, for text that is not TOML:
// the parser's description with line and column, and the line quoted. The
// values' own messages (a reader's type error or missing key) name the
// file and the line as well. A quoted line is at most a few hundred
// characters around the place, marked "…" where it is cut, and shown
// escaped, the caret under the character as it is shown.
TomlValue toml_text_parse(const std::string& text, const std::string& name, uint64_t limit = kTomlFileLimit);

// toml_file_read, then toml_text_parse under the path.
TomlValue toml_file_parse(const std::filesystem::path& path, uint64_t limit = kTomlFileLimit);

// Where a value made by the parse above lies in its text: the byte offsets
// of its first byte and one past its last, as its messages place it. Both
// are npos for a value made otherwise.
std::pair<size_t, size_t> toml_value_bytes(const TomlValue& value);

// Runs `read`, a reader that parses through the functions above and throws
// its own faults as std::runtime_error. True when it returns; otherwise
// false with the reason in `reason`: a TomlTextError's reason (without the
// name, for callers that put the path first themselves), or the message of
// the library's exception, of its std::out_of_range for a missing key, or of
// the reader's own fault. The library quotes lines of the file and readers
// quote its values, so the reason is escaped for display (text_shown_lines).
template <typename Read> bool toml_read_guarded(Read&& read, std::string& reason) {
    try {
        read();
        return true;
    } catch (const TomlTextError& e) {
        reason = text_shown_lines(e.reason());
    } catch (const toml::exception& e) {
        reason = text_shown_lines(e.what());
    } catch (const std::out_of_range& e) {
        reason = text_shown_lines(e.what());
    } catch (const std::runtime_error& e) {
        reason = text_shown_lines(e.what());
    }
    return false;
}

} // namespace TarnisV4
