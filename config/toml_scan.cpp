// The check before the parse (config/toml_scan.h). The text is outside
// input: the scan reads each byte once, keeps no more than a small fixed
// state per nesting level and one entry per different table header, and
// refuses as soon as a bound is passed, so a refusal costs no more than the
// bytes read before it.
#include "config/toml_scan.h"

#include "config/toml_text.h"

#include <fmt/format.h>

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

namespace TarnisV4 {

namespace {

// What one file may make the parser and the readers' tree build. A value,
// a table or an array costs both trees a few hundred bytes while the
// parser's is handed over (an empty inline table, the dearest, less than
// 300) and a few microseconds; the text a real file spends on a value costs
// about as much again. The largest real files at the size caps: a
// state.toml of the mod store's layout fills 1 MiB with at most about
// 140,000 values (lines of two-byte option ids and empty values), a
// translation table 16 MiB with about 442,000 (entries in 20 languages).
// Any text at these limits costs less than those tables at the cap.
constexpr uint64_t kTomlSmallFileValues = 200000;
constexpr uint64_t kTomlLargeFileValues = 500000;

// A key costs the parser more per byte than any other text (16 bytes about
// what a value costs), and one of 16 bytes or more is kept apart from its
// string in both trees: it counts as a value more for every 16 bytes. Real
// keys are a few bytes, option ids a few dozen.
constexpr size_t kTomlKeyBytesPerValue = 16;

// Most keys one table header's block of key-value lines, or one inline
// table, may give a table, and most different table headers in one file
// (each `[[name]]` append of one name counts once; every other header adds
// a key to the table above it). Real tables hold a few dozen keys (a mod
// feature's option values up to the 4,096 options a manifest may declare),
// real files a few dozen headers.
constexpr uint32_t kTomlKeysPerBlock = 8192;

// Numbers at least this long go to the parser in their short form: it reads
// 127 characters ahead to tell a number's kind and keeps at most 128 digits.
constexpr size_t kTomlLongNumber = 64;
// Fractional seconds past nanoseconds are cut (the readers' times hold
// nanoseconds; TOML truncates excess precision).
constexpr size_t kTomlFractionDigits = 9;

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

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// ---- numbers, dates and times ------------------------------------------------------

// Whether `digits` (at least one) are digits of `base`, underscores standing
// only between two of them, as TOML writes every run of digits.
bool digits_of(std::string_view digits, int base) {
    const auto is_base_digit = [base](char c) {
        if (base == 16)
            return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        return c >= '0' && c < char('0' + base);
    };
    if (digits.empty() || !is_base_digit(digits.front()) || !is_base_digit(digits.back()))
        return false;
    for (size_t i = 1; i < digits.size(); i++) {
        if (digits[i] == '_' ? digits[i - 1] == '_' : !is_base_digit(digits[i]))
            return false;
    }
    return true;
}

std::string without_underscores(std::string_view digits) {
    std::string out;
    for (const char c : digits)
        if (c != '_')
            out += c;
    return out;
}

// Whether `token` is a TOML float: a decimal integer part (no leading zero),
// then a fraction, an exponent (its digits may lead with zeros) or both.
// `exponent` receives the exponent's digits.
bool is_float(std::string_view token, std::string_view& exponent) {
    std::string_view rest = token;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-'))
        rest.remove_prefix(1);
    const size_t whole_end = rest.find_first_of(".eE");
    if (whole_end == std::string_view::npos)
        return false;
    const std::string_view whole = rest.substr(0, whole_end);
    if (!digits_of(whole, 10) || (whole.size() > 1 && whole[0] == '0'))
        return false;
    rest.remove_prefix(whole_end);
    if (rest[0] == '.') {
        const size_t fraction_end = std::min(rest.find_first_of("eE"), rest.size());
        if (!digits_of(rest.substr(1, fraction_end - 1), 10))
            return false;
        rest.remove_prefix(fraction_end);
    }
    exponent = {};
    if (rest.empty())
        return true;
    rest.remove_prefix(1); // e or E
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-'))
        rest.remove_prefix(1);
    exponent = rest;
    return digits_of(rest, 10);
}

// The nearest binary64 of a TOML float, as text the parser reads back to it.
std::string float_short_form(std::string_view token) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const std::string digits = without_underscores(token);
    // strtod rounds to nearest, past the largest finite value to infinity.
    const double value = strtod_l(digits.c_str(), nullptr, c_locale);
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    std::string text = fmt::format("{}", value);
    if (const size_t plus = text.find("e+"); plus != std::string::npos)
        text.erase(plus + 1, 1);
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

// The shorter form of a number, date or time the parser is handed in its
// place (see TomlRewrite), or empty when it takes `token` as written or
// `token` is not TOML (the parser then says why). `leap_second` tells
// whether the token's seconds are 60.
std::string short_form(std::string_view token, bool& leap_second) {
    leap_second = false;
    const size_t colon = token.find(':');
    if (colon != std::string_view::npos) {
        // hh:mm:ss, then a fraction and an offset.
        const size_t seconds = colon + 4;
        if (seconds + 2 > token.size() || token[seconds - 1] != ':' || !is_digit(token[seconds]) ||
            !is_digit(token[seconds + 1]))
            return {};
        leap_second = token.substr(seconds, 2) == "60";
        size_t fraction_end = seconds + 2;
        if (fraction_end < token.size() && token[fraction_end] == '.') {
            fraction_end++;
            while (fraction_end < token.size() && is_digit(token[fraction_end]))
                fraction_end++;
        }
        const size_t fraction_digits = fraction_end > seconds + 3 ? fraction_end - seconds - 3 : 0;
        if (!leap_second && fraction_digits <= kTomlFractionDigits)
            return {};
        std::string text(token.substr(0, seconds));
        text += leap_second ? "59" : token.substr(seconds, 2);
        if (fraction_digits > 0)
            text += token.substr(seconds + 2, 1 + std::min(fraction_digits, kTomlFractionDigits));
        text += token.substr(fraction_end);
        return text;
    }
    if (token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'o' || token[1] == 'b')) {
        const int base = token[1] == 'x' ? 16 : token[1] == 'o' ? 8 : 2;
        if (token.size() < kTomlLongNumber || !digits_of(token.substr(2), base))
            return {};
        std::string digits = without_underscores(token.substr(2));
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
        return std::string(token.substr(0, 2)) + digits;
    }
    std::string_view exponent;
    if (!is_float(token, exponent))
        return {};
    const size_t exponent_digits = exponent.size() - std::min(exponent.find_first_not_of("0_"), exponent.size());
    // Exponents of two digits keep any float shorter than 64 characters
    // within binary64's range.
    if (token.size() < kTomlLongNumber && exponent_digits < 3)
        return {};
    // The fewest digits that read back to the value never outnumber the
    // token's, but a form that did would not fit in its place.
    std::string text = float_short_form(token);
    return text.size() <= token.size() ? text : std::string();
}

// Where a value that starts with a digit or a sign at `at` ends: at a blank,
// a line break, a separator, a bracket, a quote or a comment. A date, a
// blank and a time are one value.
size_t token_end(std::string_view text, size_t at) {
    static constexpr std::string_view kEnds = " \t\r\n,[]{}#=\"'";
    size_t end = std::min(text.find_first_of(kEnds, at), text.size());
    const std::string_view date = text.substr(at, end - at);
    if (date.size() == 10 && date[4] == '-' && date[7] == '-' && end + 1 < text.size() && text[end] == ' ' &&
        is_digit(text[end + 1]))
        end = std::min(text.find_first_of(kEnds, end + 1), text.size());
    return end;
}

// ---- the scan -----------------------------------------------------------------------

// The scan's state. Values and tables are counted where the text makes
// them: a key's `=` makes its value (whatever it is), an array's `[` its
// first element and each `,` in it one more, a key part's `.` a table, and
// a header its table (and the array, the first time a `[[name]]` appears).
// That is every one the parser builds, and a few more where a count cannot
// tell (an empty array, a trailing comma). Nesting counts every bracket and
// every key part on the way from the root to a value, a table header's
// parts included.
struct Scan {
    Scan(std::string_view text, const std::string& name, uint64_t value_limit)
        : text(text), name(name), value_limit(value_limit) {}
    std::string_view text;
    const std::string& name;
    uint64_t value_limit;
    int depth = 0;
    // The bracket open at each nesting level: a comma inside an inline table
    // separates keys, which count at their `=`, and builds nothing itself.
    char open[kTomlNestingLimit + 1] = {};
    // Keys given so far by each inline table (or, at level 0, the block
    // since the last header).
    uint32_t keys[kTomlNestingLimit + 1] = {};
    int parts = 1; // of the key (or value) being read since the last separator
    // Path depth of the table or array open at each nesting level, and of the
    // value the next token starts.
    int path[kTomlNestingLimit + 1] = {};
    int slot = 0;
    bool after_equals = false; // a key's `=` met outside brackets on this line
    bool value_next = false;   // the next token is a value (after `=`, or in an array)
    bool in_header = false;
    bool array_of_tables = false;
    int header_parts = 0;
    size_t header_start = 0;
    // The text of every different header, each compared whole: a hash of
    // it could be made to collide.
    std::set<std::string_view> headers;
    size_t token_start = 0; // just past the last separator
    uint64_t values = 0;
    std::vector<TomlRewrite> rewrites;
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
        if (c == '[') {
            count_values(scan, 1);
            scan.value_next = true;
        }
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
    if (scan.headers.size() > kTomlKeysPerBlock)
        refuse(scan, TomlTextError::Kind::too_costly,
               fmt::format("more than {} different table headers", kTomlKeysPerBlock));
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

// A value starting with a digit or a sign at `at`: noted when the parser
// must be handed it in another form. Returns where it ends.
size_t scan_number(Scan& scan, size_t at) {
    const size_t end = token_end(scan.text, at);
    bool leap_second = false;
    if (!short_form(scan.text.substr(at, end - at), leap_second).empty())
        scan.rewrites.push_back({uint32_t(at), uint32_t(end), leap_second});
    return end;
}

void scan_text(Scan& scan) {
    const std::string_view text = scan.text;
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const char c = text[i];
        if (scan.value_next && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '#') {
            scan.value_next = false;
            if (is_digit(c) || c == '+' || c == '-') {
                i = scan_number(scan, i);
                continue;
            }
        }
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
            count_values(scan, 1 + key_length_values(scan, i));
            if (++scan.keys[scan.depth] > kTomlKeysPerBlock)
                refuse(scan, TomlTextError::Kind::too_costly,
                       fmt::format("more than {} keys under one table header or in one inline table",
                                   kTomlKeysPerBlock));
            scan.slot = scan.path[scan.depth] + scan.parts;
            check_nesting(scan, scan.slot);
            scan.after_equals = scan.after_equals || scan.depth == 0;
            scan.value_next = true;
            scan.parts = 1;
            break;
        case ',':
            if (scan.open[scan.depth] == '[') {
                count_values(scan, 1);
                scan.value_next = true;
            }
            scan.slot = scan.path[scan.depth];
            scan.parts = 1;
            break;
        case '\n':
            if (scan.depth == 0) {
                scan.after_equals = false;
                scan.value_next = false; // a key's value stands on its line
            }
            scan.in_header = false; // a header ends with its line, closed or not
            scan.parts = 1;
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

uint64_t toml_value_limit(uint64_t limit) {
    return limit <= kTomlSmallFileLimit ? kTomlSmallFileValues : kTomlLargeFileValues;
}

std::vector<TomlRewrite> toml_scan(std::string_view text, const std::string& name, uint64_t limit) {
    Scan scan(text, name, toml_value_limit(limit));
    scan_text(scan);
    return std::move(scan.rewrites);
}

std::string toml_rewritten(std::string_view text, const std::vector<TomlRewrite>& rewrites) {
    std::string out(text);
    for (const TomlRewrite& rewrite : rewrites) {
        bool leap_second = false;
        const std::string form = short_form(text.substr(rewrite.first, rewrite.last - rewrite.first), leap_second);
        std::memcpy(&out[rewrite.first], form.data(), form.size());
        std::memset(&out[rewrite.first + form.size()], ' ', rewrite.last - rewrite.first - form.size());
    }
    return out;
}

} // namespace TarnisV4
