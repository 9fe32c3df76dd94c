// Guarded reading of TOML text: file type, size, UTF-8, nesting depth and
// the number of values checked before the parser reads a byte; then the
// parse (config/toml_parser.cpp) and the readers' values built from it, each
// pointing at its own place in the text for the library's messages.
#include "config/toml_text.h"

#include "config/toml_parser.h"
#include "debug/text_buffer.h"
#include "platform/regular_file.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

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

// ---- the check before the parse -----------------------------------------------------

// What one value or table costs at most while it is parsed: the parser's
// node and the reader's value with its place in the text, besides the copy
// of the library's name of the file that every place holds. The parser's
// tree is freed as the readers' grows, but a value counts for both.
constexpr uint64_t kTomlBytesPerValue = 512;

TomlBudget toml_budget(uint64_t limit) {
    if (limit <= kTomlSmallFileLimit)
        return {64000, uint64_t(40) << 20};
    return {320000, uint64_t(168) << 20};
}

namespace {

// What keys cost besides their values. A key of 16 bytes or more is kept
// apart from its string, in the parser's tree and in the readers', and
// counts as a value more for every 16 bytes. A table's keys are kept in an
// ordered map: inserted in an order of the text's choosing, each key past a
// table's first 16 costs the parser and the walk after it about twice what
// a value of a real file does, and counts as two values. Real tables of the
// large files hold a dozen short keys at most.
//
// Most keys one inline table, or one block of key-value lines, may give a
// table, and most different table headers in one file (each `[[name]]`
// append of one name counts once; every other header adds a key to the
// table above it). Real tables hold a few dozen keys, real files a few
// dozen headers; the manifest reader's own lists stop at 4,096 entries and
// say so in their own words.
constexpr uint32_t kTomlKeysPerTable = 8192;
constexpr uint32_t kTomlKeysInOrder = 16;
constexpr size_t kTomlKeyBytesPerValue = 16;

// The end of the string opening at `at` (one past its closing quote), as the
// parser reads it: a basic string's backslash escapes the next byte, a
// multi-line string closes at the end of a run of three to five quotes (up
// to two of them its content), and a one-line string that is never closed
// ends at its line's end, where the parser's syntax error will be.
size_t string_end(std::string_view text, size_t at) {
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

// The scan's state. Values and tables are counted where the text makes
// them: a key's `=` makes its value (whatever it is), an array's `[` its
// first element and each `,` in it one more, a key part's `.` a table, and
// a header its table (and the array, the first time a `[[name]]` appears).
// That is every one the parser builds, and a few more where a count cannot
// tell (an empty array, a trailing comma, a float's dot). Nesting counts
// every bracket and every key part on the way from the root to a value, a
// table header's parts included.
struct Scan {
    std::string_view text;
    const std::string& name;
    uint64_t value_limit;
    int depth = 0;
    // The bracket open at each nesting level: a comma inside an inline table
    // separates keys, which count at their `=`, and builds nothing itself.
    char open[kTomlNestingLimit + 1] = {};
    // Keys given so far to the table each inline table (or, at level 0, the
    // block since the last header) defines.
    uint32_t keys[kTomlNestingLimit + 1] = {};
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
    // The text of every different header, each compared whole: a hash of
    // it could be made to collide.
    std::set<std::string_view> headers;
    size_t token_start = 0; // just past the last separator
    uint64_t values = 0;
    // Offsets of the "60" of every time's seconds that is a leap second.
    std::vector<size_t> leap_seconds;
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

void open_bracket(Scan& scan, char c, size_t at) {
    const int depth = scan.depth + 1;
    // A header's brackets are not nesting, but more than two are junk that
    // must not grow without bound either.
    int path = depth;
    if (c == '[' && depth == 1 && !scan.after_equals) {
        scan.in_header = true; // a table header, or an array of tables'
        scan.array_of_tables = false;
        scan.header_parts = 0;
        scan.header_start = at;
        scan.keys[0] = 0;
    } else if (scan.in_header) {
        scan.array_of_tables = true;
    } else {
        if (c == '[')
            count_values(scan, 1);
        path = scan.slot + 1;
    }
    // Every bracket adds at least one level (the slot never lies below the
    // open level's path), so the check also keeps `depth` inside `path[]`.
    check_nesting(scan, path);
    scan.depth = depth;
    scan.open[depth] = c;
    scan.keys[depth] = 0;
    scan.path[depth] = path;
    scan.slot = path;
    scan.parts = 1;
}

void close_header(Scan& scan, size_t at) {
    scan.in_header = false;
    scan.path[0] = scan.header_parts + (scan.array_of_tables ? 1 : 0);
    const bool first = scan.headers.insert(scan.text.substr(scan.header_start, at + 1 - scan.header_start)).second;
    if (scan.headers.size() > kTomlKeysPerTable)
        refuse(scan, TomlTextError::Kind::too_costly,
               fmt::format("more than {} different table headers", kTomlKeysPerTable));
    count_values(scan, first && scan.array_of_tables ? 2 : 1);
}

void close_bracket(Scan& scan, char c, size_t at) {
    if (scan.in_header && c == ']' && scan.parts > scan.header_parts)
        scan.header_parts = scan.parts;
    // Unbalanced closers are the parser's syntax error to report.
    scan.depth = scan.depth > 0 ? scan.depth - 1 : 0;
    if (scan.in_header && scan.depth == 0)
        close_header(scan, at);
    scan.slot = scan.path[scan.depth];
    scan.parts = 1;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether the colon at `at` ends `hh:mm` and `60` seconds follow it.
bool is_leap_second(std::string_view text, size_t at) {
    return at >= 5 && is_digit(text[at - 1]) && is_digit(text[at - 2]) && text[at - 3] == ':' &&
           is_digit(text[at - 4]) && is_digit(text[at - 5]) && text.substr(at + 1, 2) == "60" &&
           (at + 3 == text.size() || !is_digit(text[at + 3]));
}

// The values a key part ending at `end` (its `=` or `.`) counts for its
// length, blanks around it left out.
uint64_t key_length_values(const Scan& scan, size_t end) {
    size_t start = scan.token_start;
    while (start < end && (scan.text[start] == ' ' || scan.text[start] == '\t'))
        start++;
    while (end > start && (scan.text[end - 1] == ' ' || scan.text[end - 1] == '\t'))
        end--;
    return (end - start) / kTomlKeyBytesPerValue;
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
            i = string_end(text, i);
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
            count_values(scan, (scan.keys[scan.depth] < kTomlKeysInOrder ? 1 : 2) + key_length_values(scan, i));
            if (++scan.keys[scan.depth] > kTomlKeysPerTable)
                refuse(scan, TomlTextError::Kind::too_costly,
                       fmt::format("more than {} keys in one table", kTomlKeysPerTable));
            scan.slot = scan.path[scan.depth] + scan.parts;
            check_nesting(scan, scan.slot);
            scan.after_equals = scan.after_equals || scan.depth == 0;
            scan.parts = 1;
            break;
        case ',':
            if (scan.open[scan.depth] == '[')
                count_values(scan, 1);
            scan.slot = scan.path[scan.depth];
            scan.parts = 1;
            break;
        case '\n':
            if (scan.depth == 0)
                scan.after_equals = false;
            scan.in_header = false; // a header ends with its line, closed or not
            scan.parts = 1;
            break;
        case ':':
            // Outside strings and comments only a time holds a colon.
            if (is_leap_second(text, i))
                scan.leap_seconds.push_back(i + 1);
            break;
        case '.':
            // A dotted key builds a table a part, a level deeper.
            if (++scan.parts > kTomlNestingLimit)
                refuse(scan, TomlTextError::Kind::too_deep,
                       fmt::format("nesting deeper than {} levels", kTomlNestingLimit));
            count_values(scan, 1 + key_length_values(scan, i));
            break;
        default:
            i++;
            continue;
        }
        scan.token_start = ++i;
    }
}

} // namespace

uint64_t toml_value_limit(uint64_t limit, size_t name_length) {
    const TomlBudget budget = toml_budget(limit);
    const uint64_t by_memory = budget.value_memory / (kTomlBytesPerValue + name_length);
    return std::min(budget.values, by_memory);
}

// The check; returns where the text's leap seconds are.
static std::vector<size_t> check_structure(std::string_view text, const std::string& name, uint64_t limit) {
    Scan scan{text, name, toml_value_limit(limit, toml_library_name(name).size())};
    scan_text(scan);
    return std::move(scan.leap_seconds);
}

void toml_check_structure(std::string_view text, const std::string& name, uint64_t limit) {
    check_structure(text, name, limit);
}

// ---- reading ------------------------------------------------------------------------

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

// ---- the readers' values ------------------------------------------------------------

std::string toml_library_name(const std::string& name) {
    const std::string own = std::filesystem::path(name).filename().string();
    return own.empty() ? name : own;
}

namespace {

void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | code >> 6);
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | code >> 12);
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | code >> 18);
        out += char(0x80 | (code >> 12 & 0x3F));
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// A multi-line string as the readers' library reads it: its line breaks as
// written, where the parser gives each as LF. `token` is the whole string,
// delimiters included, already found well-formed by the parser.
std::string multi_line_as_written(std::string_view token) {
    std::string_view body = token.substr(3, token.size() - 6);
    // A line break right after the opening delimiter is not content.
    if (body.substr(0, 2) == "\r\n")
        body.remove_prefix(2);
    else if (body.substr(0, 1) == "\n")
        body.remove_prefix(1);
    if (token[0] == '\'')
        return std::string(body);
    std::string out;
    for (size_t i = 0; i < body.size();) {
        if (body[i] != '\\') {
            out += body[i++];
            continue;
        }
        const char escape = body[i + 1];
        static const char kFrom[] = "btnfr\"\\", kTo[] = "\b\t\n\f\r\"\\";
        if (const char* simple = std::strchr(kFrom, escape); simple && escape) {
            out += kTo[simple - kFrom];
            i += 2;
        } else if (escape == 'u' || escape == 'U') {
            const size_t digits = escape == 'u' ? 4 : 8;
            append_utf8(out, uint32_t(std::stoul(std::string(body.substr(i + 2, digits)), nullptr, 16)));
            i += 2 + digits;
        } else {
            // A backslash ending a line takes the blanks and line breaks after it.
            i++;
            while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n'))
                i++;
        }
    }
    return out;
}

// Builds the readers' tree from the parser's walk. Every value keeps its
// place in one shared copy of the text, so that a reader's type error or
// missing key quotes the line, as the library's messages do for its own
// parse. Open tables and arrays are held by pointer: a member is only ever
// added to the innermost one, so the pointers stay valid.
//
// Where the parser reads a value otherwise than the readers' library did
// and TOML allows both, the value is the library's: a multi-line string
// keeps its CR LF line breaks, and "-nan" is a NaN with its sign.
class ValueBuilder final : public TomlTreeSink {
  public:
    ValueBuilder(const std::string& text, const std::string& library_name, std::vector<size_t> leap_seconds)
        : source_(library_name, text), leap_seconds_(std::move(leap_seconds)) {}

    TomlValue take() { return std::move(root_); }

    // The place of a syntax error: the byte it was found at.
    toml::detail::region place_of(size_t offset) const {
        return region({std::min(offset, size()), std::min(offset + 1, size())});
    }

    void open_table(TomlSpan where) override {
        // The whole file would be shown as the root table's place: its first
        // byte stands for it, as the library's own parse does.
        if (open_.empty())
            where = {0, std::min<size_t>(1, size())};
        open_.push_back(&add(TomlValue(TomlTable{}, region(where), {})));
    }
    void open_array(TomlSpan where, size_t elements) override {
        TomlValue& array = add(TomlValue(TomlArray{}, region(where), {}));
        array.as_array().reserve(elements);
        open_.push_back(&array);
    }
    void close() override { open_.pop_back(); }
    void key(std::string_view key) override { key_.assign(key); }
    void string(std::string_view text, TomlSpan where) override {
        const std::string_view token = written(where);
        const bool literal = !token.empty() && token[0] == '\'';
        const bool multi_line = token.size() >= 6 && token[1] == token[0] && token[2] == token[0];
        std::string value = multi_line && token.find('\r') != std::string_view::npos ? multi_line_as_written(token)
                                                                                     : std::string(text);
        add(TomlValue(toml::string(std::move(value), literal ? toml::string_t::literal : toml::string_t::basic),
                      region(where), {}));
    }
    void integer(int64_t value, TomlSpan where) override { add(TomlValue(value, region(where), {})); }
    void floating(double value, TomlSpan where) override {
        if (std::isnan(value)) {
            const std::string_view token = written(where);
            value = std::copysign(std::numeric_limits<double>::quiet_NaN(), !token.empty() && token[0] == '-' ? -1 : 1);
        }
        add(TomlValue(value, region(where), {}));
    }
    void boolean(bool value, TomlSpan where) override { add(TomlValue(value, region(where), {})); }
    void date_time(const TomlDateTime& value, TomlSpan where) override {
        const toml::local_date date(value.year, toml::month_t(value.month - 1), value.day);
        // The parser was handed a leap second as 59.
        const auto leap = std::lower_bound(leap_seconds_.begin(), leap_seconds_.end(), where.first);
        const int second = leap != leap_seconds_.end() && *leap < where.last ? 60 : value.second;
        const toml::local_time time(value.hour, value.minute, second, int(value.nanosecond / 1000000),
                                    int(value.nanosecond / 1000 % 1000), int(value.nanosecond % 1000));
        if (!value.has_time)
            add(TomlValue(date, region(where), {}));
        else if (!value.has_date)
            add(TomlValue(time, region(where), {}));
        else if (!value.has_offset)
            add(TomlValue(toml::local_datetime(date, time), region(where), {}));
        else
            add(TomlValue(toml::offset_datetime(date, time,
                                                toml::time_offset(value.offset_minutes / 60, value.offset_minutes % 60)),
                          region(where), {}));
    }

  private:
    size_t size() const { return size_t(source_.end() - source_.begin()); }

    std::string_view written(TomlSpan where) const {
        return std::string_view(&*source_.begin(), size()).substr(where.first, where.last - where.first);
    }

    toml::detail::region region(TomlSpan where) const {
        return toml::detail::region(source_, source_.begin() + std::ptrdiff_t(where.first),
                                    source_.begin() + std::ptrdiff_t(where.last));
    }

    TomlValue& add(TomlValue&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return root_;
        }
        TomlValue& parent = *open_.back();
        if (parent.is_table()) {
            TomlTable& table = parent.as_table();
            // The parser hands keys over in order: each goes to the end.
            return table.emplace_hint(table.end(), std::move(key_), std::move(value))->second;
        }
        TomlArray& array = parent.as_array();
        array.push_back(std::move(value));
        return array.back();
    }

    toml::detail::location source_;
    const std::vector<size_t> leap_seconds_;
    TomlValue root_;
    std::vector<TomlValue*> open_;
    std::string key_;
};

// Parses text that passed the checks. The parser refuses the leap second
// TOML allows: it is handed one as 59 and the value given back as 60. A
// syntax error leaves as the library's own exception, its message in the
// library's form (the parser's description, where it stopped and the line
// quoted), escaped for display so no reader passes a file's escape
// sequences on to a terminal.
TomlValue parse_checked(const std::string& text, const std::string& name, std::vector<size_t> leap_seconds) {
    std::string without_leap_seconds;
    if (!leap_seconds.empty()) {
        without_leap_seconds = text;
        for (const size_t at : leap_seconds) {
            without_leap_seconds[at] = '5';
            without_leap_seconds[at + 1] = '9';
        }
    }
    ValueBuilder builder(text, toml_library_name(name), std::move(leap_seconds));
    TomlSyntaxFault fault;
    if (toml_parser_walk(without_leap_seconds.empty() ? text : without_leap_seconds, builder, fault))
        return builder.take();
    const toml::source_location where(builder.place_of(fault.offset));
    const std::string message = toml::detail::format_underline(
        fmt::format("{} (line {}, column {})", fault.description, fault.line, fault.column), {{where, "here"}});
    throw toml::syntax_error(text_shown_lines(message), where);
}

} // namespace

TomlValue toml_text_parse(const std::string& text, const std::string& name, uint64_t limit) {
    if (text.size() > limit)
        refuse_size(limit, name);
    check_utf8(text, name);
    return parse_checked(text, name, check_structure(text, name, limit));
}

TomlValue toml_file_parse(const std::filesystem::path& path, uint64_t limit) {
    const std::string name = path.string();
    const std::string text = toml_file_read(path, limit);
    return parse_checked(text, name, check_structure(text, name, limit));
}

} // namespace TarnisV4
