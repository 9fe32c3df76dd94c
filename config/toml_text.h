// The one way TOML text reaches the TOML library: settings.toml, game.toml,
// BIOS profiles, game_options.toml and the controller upsert's check parse
// all read and parse through here.
//
// The packaged library trusts its input to be UTF-8: a string holding bytes
// that are not makes its parser read past the end of its buffer. So text is
// refused here, before the library sees it, when it is not well-formed UTF-8.
// The library also parses arrays and inline tables recursively, one stack
// frame per bracket, and takes time growing with the square of a dotted
// key's parts: text nested or dotted past fixed limits is refused as well,
// far past any real file and well inside the stack. Files are refused when
// they are not regular files (a FIFO would block the start-up, a device never
// ends) or larger than their reader could sensibly need. Each reader then
// treats the refusal as it treats any other parse failure of its file.
//
// Time and memory are bounded before the library starts too. For every
// value it rescans the value's line and walks back over the comment lines
// directly above it, so many values on one long line, or below a long run
// of comment lines, cost the product of the two; each `[[name]]` append
// copies the text of the first `[[name]]` header; and each value or table
// it builds costs a few hundred bytes and some microseconds. The same scan
// counts all of it and refuses past its reader's budget, so that the worst
// text a reader accepts costs no more than the largest real file it must
// read (bench_toml_text runs both), within 256 MB and a 256 KiB stack.
// Tables are ordered maps (config/toml_fwd.h), so no choice of keys makes
// inserts cost more.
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

namespace TarnisV4 {

using TomlTable = TomlValue::table_type;
using TomlArray = TomlValue::array_type;

// Largest TOML file read; the biggest real one is a few hundred KiB.
constexpr uint64_t kTomlFileLimit = 16u << 20;
// Largest settings.toml, state.toml and manifest.toml read: a few KiB in
// real use, a few hundred KiB for a package at its list limits.
constexpr uint64_t kTomlSmallFileLimit = 1u << 20;
// Deepest nesting handed to the library, counting every bracket and every
// key part on the way from the root to a value (a table header's parts
// included): bounds its recursion, and that of copying and destroying what
// it builds, to well inside a 256 KiB stack. Real files nest six or seven.
constexpr int kTomlNestingLimit = 128;
// Most parts of one dotted key; real keys have two or three.
constexpr int kTomlKeyPartLimit = 64;
// What the scan before every parse lets one file cost the library: the
// values and tables it may build (as the scan counts them: every one the
// library may build, or more) and the bytes of line scanning it may do for
// them (each value's line, the comment lines it walks back over, and the
// header each `[[name]]` append copies).
struct TomlBudget {
    uint64_t values;
    uint64_t line_scan;
    // Memory for its values and tables, which bounds their count further
    // for a long name: the library copies the name into every value.
    uint64_t value_memory;
};
// The budget of a reader of files of at most `limit` bytes. Small files
// (settings.toml, state.toml, manifests: a few hundred values at most) get
// 64,000 values, 128 MiB of scanning and 40 MiB of values (about 9,000
// values under a 4,000-byte path). The large ones (game.toml, BIOS
// profiles, game_options.toml, translation tables) get room for a 60,000-
// entry translation table, five values an entry, and a table of inline VRAM
// patches filling the size cap (line scanning of up to 32 bytes a byte of
// text, 128 MiB at least, 512 MiB at most); their worst text costs the
// library no more than that table does.
TomlBudget toml_budget(uint64_t limit);

// A TOML file or text refused before parsing. what() is "<name>: <reason>".
class TomlTextError : public std::runtime_error {
  public:
    enum class Kind {
        unreadable, // not a regular file, cannot be opened or read
        too_large,  // larger than its reader's size cap
        not_utf8,   // the text itself is not UTF-8: a syntax error of the file
        too_deep,   // nested or dotted past the limits above: a syntax error too
        too_costly, // more values or line scanning than the budgets above: the same
    };
    // The text is at fault, not the file: readers report it as a syntax error.
    bool in_text() const { return kind_ != Kind::unreadable && kind_ != Kind::too_large; }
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

// Scans `text` once, as the library will tokenise it (strings and comments
// skipped), and throws TomlTextError too_deep when brackets and key parts
// nest deeper than kTomlNestingLimit or a dotted key has more than
// kTomlKeyPartLimit parts, and too_costly past the budget of a reader of
// files up to `limit` bytes (fewer values for a long `name`, which the
// library copies into every value).
void toml_check_structure(std::string_view text, const std::string& name, uint64_t limit = kTomlFileLimit);

// Reads the whole file at `path` as TOML text. Throws TomlTextError:
// too_large past `limit` bytes, unreadable for anything else but a regular
// file that can be read, not_utf8 for text that is not UTF-8. Never blocks on a
// FIFO or a device. The structure is checked by the parse, not here.
std::string toml_file_read(const std::filesystem::path& path, uint64_t limit = kTomlFileLimit);

// Parses `text` after the size, UTF-8 and structure checks (the structure
// against the budget of `limit`); `name` names it in messages. Throws
// TomlTextError for bad text (too_large when longer than `limit`) and the
// library's own errors otherwise.
TomlValue toml_text_parse(const std::string& text, const std::string& name, uint64_t limit = kTomlFileLimit);

// toml_file_read, then toml_text_parse under the path's name.
TomlValue toml_file_parse(const std::filesystem::path& path, uint64_t limit = kTomlFileLimit);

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
