// Guarded reading of TOML text: file type, size, UTF-8, nesting depth,
// dotted-key length, path depth, the number of values and the library's
// line scanning checked before the TOML library parses a byte.
#include "config/toml_text.h"

#include "debug/text_buffer.h"
#include "platform/regular_file.h"

#include <fmt/format.h>

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

namespace TarnisV4 {

TomlTextError::TomlTextError(Kind kind, const std::string& name, const std::string& reason)
    : std::runtime_error(name + ": " + reason), kind_(kind), reason_(reason) {}

size_t utf8_invalid_offset(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const size_t length = text_utf8_sequence(bytes + i, text.size() - i, nullptr);
        if (length == 0)
            return i;
        i += length;
    }
    return std::string_view::npos;
}

static void check_utf8(const std::string& text, const std::string& name) {
    const size_t bad = utf8_invalid_offset(text);
    if (bad != std::string_view::npos)
        throw TomlTextError(TomlTextError::Kind::not_utf8, name, fmt::format("not valid UTF-8 at byte offset {}", bad));
}

// The end of the string opening at `at` (one past its closing quote), as the
// library reads it: a basic string's backslash escapes the next byte, a
// multi-line string closes at the end of a run of three to five quotes (up
// to two of them its content), and a one-line string that is never closed
// ends at its line's end, where the library's syntax error will be.
static size_t string_end(std::string_view text, size_t at) {
    const size_t size = text.size();
    const char quote = text[at];
    const bool multi_line = size - at >= 3 && text[at + 1] == quote && text[at + 2] == quote;
    size_t i = at + (multi_line ? 3 : 1);
    while (i < size) {
        const char c = text[i];
        if (c == '\\' && quote == '"') {
            i += 2;
        } else if (c == quote) {
            if (!multi_line)
                return i + 1;
            size_t run = 0;
            while (i + run < size && text[i + run] == quote)
                run++;
            if (run >= 3)
                return i + run;
            i += run;
        } else if (c == '\n' && !multi_line) {
            return i;
        } else {
            i++;
        }
    }
    return size;
}

// The large readers' budget. A 60,000-entry translation table counts about
// 306,000 values and tables, in either form; the scan's most costly text per
// value counted (key-value lines) at this count costs the library about as
// much as that table.
constexpr uint64_t kTomlLargeValueLimit = 320000;
// 16 MiB of 64x64 VRAM patches written as inline tables, one to a line, is
// charged about 270 MiB.
constexpr uint64_t kTomlLargeScanMiB = 512;
// Memory for a large file's values and tables; the copies of its text come
// on top.
constexpr uint64_t kTomlLargeValueMemoryMiB = 224;
// Most bytes the library keeps for one value or table as the scan counts
// them (its region, comment list, an ordered map's node), besides the copy
// of the file's name every value's region holds.
constexpr uint64_t kTomlBytesPerValue = 512;

TomlBudget toml_budget(uint64_t limit) {
    if (limit <= kTomlSmallFileLimit)
        return {64000, uint64_t(128) << 20, uint64_t(40) << 20};
    return {kTomlLargeValueLimit, uint64_t(kTomlLargeScanMiB) << 20, uint64_t(kTomlLargeValueMemoryMiB) << 20};
}

namespace {

// Longest table header, from its first bracket to its last.
constexpr size_t kHeaderLimit = 4096;
// Line scanning charged for each comment line the library walks over, on top
// of its bytes: it copies every one into a string of its own.
constexpr uint64_t kCommentLineScan = 64;

// The scan's state. Values are counted at the separators before them (a key
// part, `=`, `,`, an opening bracket: at least as many as the library builds)
// and line scanning line by line: every value starting or ending on a line
// makes the library scan the whole line, and each one found before the
// line's first bracket also walks the comment lines directly above it and
// the line that ends that run. A value starts after a separator or at the
// line's first token, and ends before one or at the line's end, so a line
// with n separators holds at most n + 2 such starts and ends.
struct Scan {
    std::string_view text;
    const std::string& name;
    uint64_t value_limit;
    uint64_t scan_limit;
    int depth = 0;
    // The bracket open at each nesting level: a comma inside an inline table
    // separates keys, which count at their `=`, and builds nothing itself.
    char open[kTomlNestingLimit + 1] = {};
    int parts = 1; // of the key (or value) being read since the last separator
    // Path depth of the table or array open at each nesting level, and of the
    // value the next token starts.
    int path[kTomlNestingLimit + 1] = {};
    int slot = 0;
    bool after_equals = false; // a key's `=` met outside brackets on this line
    bool in_header = false;
    bool array_of_tables = false;
    int header_parts = 0;
    size_t header_start = 0;
    // Every `[[name]]` append copies the whole text of the first `[[name]]`
    // header: each is charged the longest seen.
    uint64_t longest_array_header = 0;
    uint64_t values = 0;
    uint64_t scanned = 0;
    // The line being read, and the walk a value on it costs.
    size_t line_start = 0;
    uint64_t separators = 0;
    uint64_t walking = 0; // separators up to and with the line's first bracket
    bool bracket_seen = false;
    bool content = false; // a token or a string's start or end on this line
    uint64_t walk_above = 0;
};

[[noreturn]] void refuse(const Scan& scan, TomlTextError::Kind kind, const std::string& reason) {
    throw TomlTextError(kind, scan.name, reason);
}

void count_values(Scan& scan, uint64_t count) {
    scan.values += count;
    if (scan.values > scan.value_limit)
        refuse(scan, TomlTextError::Kind::too_costly, fmt::format("more than {} values and tables", scan.value_limit));
}

void check_nesting(const Scan& scan, int depth) {
    if (depth > kTomlNestingLimit)
        refuse(scan, TomlTextError::Kind::too_deep, fmt::format("nesting deeper than {} levels", kTomlNestingLimit));
}

void separator(Scan& scan) {
    scan.separators++;
    if (!scan.bracket_seen)
        scan.walking++;
    scan.content = true;
}

// The library's walk back stops at the first line whose first byte after
// blanks is not `#`, whatever it is (string content too).
bool comment_line(std::string_view text, size_t start, size_t end) {
    while (start < end && (text[start] == ' ' || text[start] == '\t'))
        start++;
    return start < end && text[start] == '#';
}

void charge_scanning(Scan& scan, uint64_t bytes) {
    scan.scanned += bytes;
    if (scan.scanned > scan.scan_limit)
        refuse(scan, TomlTextError::Kind::too_costly,
               fmt::format("line scanning for its values exceeds {} MiB (many values on long lines or after long "
                           "runs of comment lines)",
                           scan.scan_limit >> 20));
}

// Ends the line at `end` (its newline, or the end of the text).
void close_line(Scan& scan, size_t end) {
    const uint64_t length = end - scan.line_start + 1;
    if (scan.content)
        charge_scanning(scan, (scan.separators + 2) * length + (scan.walking + 2) * scan.walk_above);
    if (comment_line(scan.text, scan.line_start, end))
        scan.walk_above += length + kCommentLineScan;
    else
        scan.walk_above = length;
    scan.line_start = end + 1;
    scan.separators = scan.walking = 0;
    scan.bracket_seen = scan.content = false;
}

// The library reads a header's text a byte at a time at about a
// microsecond a byte, several times what other text costs, and copies the
// first [[header]] of an array of tables for every append: real headers are
// a few dozen bytes.
void check_header_length(const Scan& scan, size_t end) {
    if (end - scan.header_start + 1 > kHeaderLimit)
        refuse(scan, TomlTextError::Kind::too_costly, fmt::format("a table header longer than {} bytes", kHeaderLimit));
}

void open_bracket(Scan& scan, char c, size_t at) {
    separator(scan);
    scan.bracket_seen = true;
    const int depth = scan.depth + 1;
    // A header's brackets are not nesting, but more than two are junk that
    // must not grow without bound either.
    int path = depth;
    if (c == '[' && depth == 1 && !scan.after_equals) {
        scan.in_header = true; // a table header, or an array of tables'
        scan.array_of_tables = false;
        scan.header_parts = 0;
        scan.header_start = at;
        count_values(scan, 2);
    } else if (scan.in_header) {
        scan.array_of_tables = true;
    } else {
        // An array counts itself and its first element; an inline table's
        // keys count at their `=`.
        count_values(scan, c == '[' ? 2 : 1);
        path = scan.slot + 1;
    }
    // Every bracket adds at least one level (the slot never lies below the
    // open level's path), so the check also keeps `depth` inside `path[]`.
    check_nesting(scan, path);
    scan.depth = depth;
    scan.open[depth] = c;
    scan.path[depth] = path;
    scan.slot = path;
    scan.parts = 1;
}

void close_bracket(Scan& scan, char c, size_t at) {
    separator(scan);
    if (scan.in_header && c == ']' && scan.parts > scan.header_parts)
        scan.header_parts = scan.parts;
    // Unbalanced closers are the library's syntax error to report.
    scan.depth = scan.depth > 0 ? scan.depth - 1 : 0;
    if (scan.in_header && scan.depth == 0) {
        scan.in_header = false;
        check_header_length(scan, at);
        scan.path[0] = scan.header_parts + (scan.array_of_tables ? 1 : 0);
        if (scan.array_of_tables) {
            const uint64_t length = at - scan.header_start + 1;
            if (length > scan.longest_array_header)
                scan.longest_array_header = length;
            charge_scanning(scan, scan.longest_array_header);
        }
    }
    scan.slot = scan.path[scan.depth];
    scan.parts = 1;
}

// Skips the string opening at `at`. Its newlines end lines like any other,
// but only its first and last lines hold a value's start or end.
size_t skip_string(Scan& scan, size_t at) {
    const size_t end = string_end(scan.text, at);
    scan.content = true;
    for (size_t i = at; i < end; i++) {
        if (scan.text[i] == '\n')
            close_line(scan, i);
    }
    scan.content = true;
    return end;
}

// Whether the string ending at `end` was a key: a `=` or `.` follows it.
bool quoted_key_ends(std::string_view text, size_t end) {
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t'))
        end++;
    return end < text.size() && (text[end] == '=' || text[end] == '.');
}

void scan_text(Scan& scan) {
    const std::string_view text = scan.text;
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const char c = text[i];
        switch (c) {
        case '#':
            while (i < size && text[i] != '\n')
                i++;
            continue;
        case '"':
        case '\'':
            i = skip_string(scan, i);
            // A quoted key costs the library about a value more than a bare
            // one: count it.
            if (quoted_key_ends(text, i))
                count_values(scan, 1);
            continue;
        case '[':
        case '{':
            open_bracket(scan, c, i);
            break;
        case ']':
        case '}':
            close_bracket(scan, c, i);
            break;
        case '=':
            separator(scan);
            count_values(scan, 1);
            scan.slot = scan.path[scan.depth] + scan.parts;
            check_nesting(scan, scan.slot);
            scan.after_equals = scan.after_equals || scan.depth == 0;
            scan.parts = 1;
            break;
        case ',':
            separator(scan);
            if (scan.open[scan.depth] != '{')
                count_values(scan, 1);
            scan.slot = scan.path[scan.depth];
            scan.parts = 1;
            break;
        case '\n':
            if (scan.depth == 0)
                scan.after_equals = false;
            if (scan.in_header)
                check_header_length(scan, i);
            scan.in_header = false; // a header ends with its line, closed or not
            scan.parts = 1;
            close_line(scan, i);
            break;
        case '.':
            // Values count too (a float has one dot): none has many.
            if (++scan.parts > kTomlKeyPartLimit)
                refuse(scan, TomlTextError::Kind::too_deep,
                       fmt::format("dotted key of more than {} parts", kTomlKeyPartLimit));
            scan.content = true;
            count_values(scan, 1);
            break;
        case ' ':
        case '\t':
        case '\r':
            break;
        default:
            scan.content = true;
            break;
        }
        i++;
    }
    close_line(scan, size);
}

} // namespace

void toml_check_structure(std::string_view text, const std::string& name, uint64_t limit) {
    TomlBudget budget = toml_budget(limit);
    // Line scanning grows with the text, as real files need it (16 MiB of
    // inline VRAM patches is charged 17 bytes a byte): short text keeps the
    // small files' 128 MiB.
    budget.line_scan = std::min(budget.line_scan, std::max(uint64_t(128) << 20, uint64_t(32) * text.size()));
    // Every value's region holds a copy of the name: a long one leaves room
    // for fewer values.
    const uint64_t by_memory = budget.value_memory / (kTomlBytesPerValue + name.size());
    Scan scan{text, name, by_memory < budget.values ? by_memory : budget.values, budget.line_scan};
    scan_text(scan);
}

[[noreturn]] static void refuse_size(uint64_t limit, const std::string& name) {
    throw TomlTextError(TomlTextError::Kind::too_large, name, "larger than " + regular_file_size_text(limit));
}

std::string toml_file_read(const std::filesystem::path& path, uint64_t limit) {
    const std::string name = path.string();
    std::string error;
    FILE* file = regular_file_open(name.c_str(), &error);
    if (!file) {
        // regular_file_open's text already begins with the path.
        const std::string prefix = name + ": ";
        const std::string reason = error.compare(0, prefix.size(), prefix) == 0 ? error.substr(prefix.size()) : error;
        throw TomlTextError(TomlTextError::Kind::unreadable, name, reason);
    }
    struct stat st {};
    if (fstat(fileno(file), &st) != 0 || (uint64_t)st.st_size > limit) {
        std::fclose(file);
        refuse_size(limit, name);
    }
    // Read to the end rather than trusting the size: the file may change
    // under us, but never past the limit.
    std::string text;
    text.reserve((size_t)st.st_size);
    char chunk[65536];
    bool failed = false;
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, file);
        text.append(chunk, got);
        if (text.size() > limit)
            break;
        if (got < sizeof chunk) {
            failed = std::ferror(file) != 0;
            break;
        }
    }
    const int read_errno = errno;
    std::fclose(file);
    if (failed)
        throw TomlTextError(TomlTextError::Kind::unreadable, name, std::strerror(read_errno));
    if (text.size() > limit)
        refuse_size(limit, name);
    check_utf8(text, name);
    return text;
}

// The library builds an error message holding a copy of the line for every
// basic string it reads (its escape loop ends on a failed escape) and frees
// it at once. With glibc's default thresholds such a free may hand the heap
// top back to the kernel and the next allocation take it back: a system call
// and fresh zeroed pages per string, twenty times the parse itself on a long
// line of strings, and worse on a busy machine. So, once for the process,
// the heap keeps up to 64 MiB free at its top and serves blocks up to 32 MiB
// itself rather than mapping each one (what glibc's own thresholds grow to
// after the first large block is freed).
static void keep_heap_top() {
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
    });
}

// The library's errors quote the offending line of the text, its bytes as
// they are: they leave here escaped for display, as the same exception, so
// no reader passes a file's escape sequences on to a terminal.
static TomlValue parse_escaping_errors(const std::string& text, const std::string& name) {
    keep_heap_top();
    std::istringstream stream(text);
    try {
        return toml::parse<toml::discard_comments, std::map, std::vector>(stream, name);
    } catch (const toml::syntax_error& e) {
        throw toml::syntax_error(text_shown_lines(e.what()), e.location());
    } catch (const toml::internal_error& e) {
        throw toml::internal_error(text_shown_lines(e.what()), e.location());
    }
}

TomlValue toml_text_parse(const std::string& text, const std::string& name, uint64_t limit) {
    if (text.size() > limit)
        refuse_size(limit, name);
    check_utf8(text, name);
    toml_check_structure(text, name, limit);
    return parse_escaping_errors(text, name);
}

TomlValue toml_file_parse(const std::filesystem::path& path, uint64_t limit) {
    const std::string name = path.string();
    const std::string text = toml_file_read(path, limit);
    toml_check_structure(text, name, limit);
    return parse_escaping_errors(text, name);
}

} // namespace TarnisV4
