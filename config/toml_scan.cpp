// The check before the parse (config/toml_scan.h). The text is outside
// input: the scan reads each byte once, keeps no more than a small fixed
// state per nesting level and one entry per different table header, and
// refuses as soon as a bound is passed, so a refusal costs no more than the
// bytes read before it.
#include "config/toml_scan.h"

#include "config/toml_text.h"

#include <fmt/format.h>

#include <locale.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

namespace TarnisV4 {

namespace {

// ---- what a parse holds ----------------------------------------------------------------
//
// The parse holds the readers' values (a table member is a map node of 144
// bytes, every value a place of 24, a table or an array the container
// behind it, an array's elements 72 bytes each, strings and keys of 16
// bytes or more their characters in a block of their own) and, one piece
// at a time, the parser's tree of that piece (a member 112 bytes, a value
// 96, a table 112, an array 80 and its slots 8 bytes each, twice over while
// they grow) with the piece's text when it is handed over as a copy. The scan adds up what each token will make, as
// the allocator hands out blocks (the request and its size word, in steps
// of 16 bytes), and refuses a text whose values and largest piece would
// hold more than its reader allows. Tables a header or a dotted key only
// passes through are counted as if made anew: a text that repeats paths
// is counted high, never low.
constexpr uint64_t block_bytes(uint64_t bytes) {
    return bytes + 8 <= 32 ? 32 : (bytes + 8 + 15) & ~uint64_t(15);
}
uint64_t string_bytes(size_t length) {
    return length <= 15 ? 0 : block_bytes(length + 1);
}
constexpr uint64_t kMemberBytes = 144, kPlaceBytes = 25, kTableBytes = 64, kArrayBytes = 32, kSlotBytes = 72;
constexpr uint64_t kParserMember = 112, kParserValue = 96, kParserTable = 112, kParserArray = 80, kParserSlot = 16;
// What the scan keeps itself for a piece and for a rewrite.
constexpr uint64_t kPieceBytes = 2 * sizeof(TomlPiece), kRewriteBytes = 2 * sizeof(TomlRewrite);

// What the parse of one text may hold (toml_memory_limit), as the scan
// counts it. The costliest real files at the size caps: a state.toml of the
// mod store's layout filling 1 MiB with features of 4,096 options of
// two-character ids and empty values, 21.3 MB; a translation table filling
// 16 MiB whose texts average 8 bytes, in any number of languages of
// two-letter codes: 147 MB in 20 languages, 168 MB in 676, never past 177 MB
// (a million values of 169 bytes). Every text at these limits peaks within
// a few per cent of those files (bench_toml_text).
constexpr uint64_t kTomlSmallFileMemory = uint64_t(22) << 20;
constexpr uint64_t kTomlLargeFileMemory = uint64_t(170) << 20;

// A top-level key's array longer than this goes to the parser in runs of
// about this many bytes of elements, each parsed and handed over before the
// next (translation tables written as one inline array are most of the
// file), and blocks of one `[[name]]` header after another go together up
// to as many bytes: a piece's tree then holds a few MB at most. Tests make
// both a few bytes, so that small texts cross every boundary a piece has.
constexpr size_t kTomlRunBytes = 16 << 10;
std::atomic<size_t> s_run_bytes{kTomlRunBytes}, s_join_bytes{kTomlRunBytes};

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

// ---- table headers ------------------------------------------------------------------

// A table as the headers name it, under the table above it. What its
// members cost is counted by what each header makes anew: a header makes
// every table on its path below the deepest array of tables whose last
// element it passes through, all of them new when that element is; tables
// above are there already. A `[[name]]` appends to the array its path
// reaches: a new one whenever an array of tables above it gained an
// element since, and the array gets room for every block that appends to
// it at once, as the parse reserves it.
struct HeaderNode {
    std::map<std::string, HeaderNode, std::less<>> members;
    bool named = false;  // some header names this very table
    bool tables = false; // a `[[name]]` names it: an array of tables
    // For an array of tables: the elements appended to it in the whole text,
    // and, of its array now, the sum of those of the arrays of tables above
    // it when it was made (a new element above makes another array here),
    // and its index in Scan::array_appends.
    uint32_t elements = 0;
    uint64_t made_under = 0;
    uint32_t array = 0;
};

// The key parts of the table header `header` (with its brackets), each as
// the parser reads it: a bare key as written, a quoted key without its
// quotes and with a basic string's escapes undone. False for a header that
// is not well formed, which the parser refuses.
bool header_parts_of(std::string_view header, std::vector<std::string>& parts) {
    size_t count = 0;
    size_t i = header.find_first_not_of('[');
    const size_t end = header.find_last_not_of(']');
    if (i == std::string_view::npos || end == std::string_view::npos || end < i)
        return false;
    const auto blank = [&](size_t at) { return at <= end && (header[at] == ' ' || header[at] == '\t'); };
    for (;;) {
        while (blank(i))
            i++;
        if (i > end)
            return false;
        if (count == parts.size())
            parts.emplace_back();
        std::string& part = parts[count++];
        part.clear();
        const char c = header[i];
        if (c == '\'') {
            const size_t close = header.find('\'', i + 1);
            if (close == std::string_view::npos || close > end)
                return false;
            part.assign(header.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '"') {
            for (i++;; i++) {
                if (i > end)
                    return false;
                if (header[i] == '"')
                    break;
                if (header[i] != '\\') {
                    part += header[i];
                    continue;
                }
                const size_t used = toml_unescape(header.substr(0, end + 1), i, part);
                if (used == 0)
                    return false;
                i += used - 1;
            }
            i++;
        } else {
            const size_t stop = std::min(header.find_first_of(" \t.", i), end + 1);
            part.assign(header.substr(i, stop - i));
            i = stop;
        }
        while (blank(i))
            i++;
        if (i > end) {
            parts.resize(count);
            return true;
        }
        if (header[i++] != '.')
            return false;
    }
}

// ---- the scan -----------------------------------------------------------------------

// The scan's state. Nesting counts every bracket and every key part on the
// way from the root to a value, a table header's parts included. The text
// is cut into pieces at each table header's line, and a top-level key's
// long array into runs of elements after its commas.
struct Scan {
    Scan(std::string_view text, const std::string& name, uint64_t limit)
        : text(text), name(name), limit(toml_memory_limit(limit)), reader_limit(limit) {}
    std::string_view text;
    const std::string& name;
    uint64_t limit, reader_limit;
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
    size_t value_at = SIZE_MAX; // where the last value began
    bool in_header = false;
    bool array_of_tables = false;
    int header_parts = 0;
    size_t header_start = 0;
    uint64_t header_keys = 0; // what the header's key parts hold as written
    // Every table a header names or passes through, by its key parts as the
    // parser reads them, each compared whole (a hash of one could be made to
    // collide); how many of them a header names; and the arrays of tables
    // the `[[name]]` blocks make, each appended to by one or more blocks.
    HeaderNode headers;
    uint32_t named_headers = 0;
    std::vector<uint32_t> array_appends;
    std::vector<std::string> header_parts_read;
    size_t run_bytes = s_run_bytes, join_bytes = s_join_bytes;
    size_t token_start = 0; // just past the last separator
    size_t line_start = 0;
    TomlPlan plan;

    // The piece being read: where it starts, what its parse holds, whether
    // it is handed over as a copy. The block's runs wait for it to end.
    size_t block_first = 0;
    size_t block_header_first = 0, block_header_last = 0;
    uint64_t block_cost = 0;
    bool block_copied = false;
    size_t block_carved = 0; // bytes of its arrays handed over in runs
    uint32_t block_array = 0; // 1 + the array of tables it appends to, or 0
    bool last_copied = false; // the block before it went as a copy
    std::vector<TomlPiece> runs;
    // A top-level key's array being read: its `[`, where its current run
    // starts, its commas, what it has cost so far, whether it is cut.
    size_t array_open = SIZE_MAX;
    size_t run_first = 0;
    uint32_t commas = 0;
    uint64_t array_cost = 0;
    bool array_cut = false;
    // The readers' values so far, and the dearest piece.
    uint64_t values = kTableBytes + kPlaceBytes, dearest = 0; // the root table to start with
};

[[noreturn]] void refuse(const Scan& scan, TomlTextError::Kind kind, const std::string& reason) {
    throw TomlTextError(kind, scan.name, reason);
}

void check_cost(Scan& scan) {
    const bool open = scan.array_open != SIZE_MAX;
    const uint64_t block = scan.block_cost + (open && !scan.array_cut ? scan.array_cost : 0);
    const uint64_t run = scan.array_cut ? scan.array_cost : 0;
    // Compared so that no sum can wrap past the limit.
    if (scan.values > scan.limit || std::max({scan.dearest, block, run}) > scan.limit - scan.values)
        refuse(scan, TomlTextError::Kind::too_costly, toml_memory_refusal(scan.reader_limit));
}

// What a token makes: `values` in the readers' tree, `parser` in the
// parser's tree of its piece.
void charge(Scan& scan, uint64_t values, uint64_t parser) {
    scan.values += values;
    if (scan.array_open != SIZE_MAX)
        scan.array_cost += parser;
    else
        scan.block_cost += parser;
    check_cost(scan);
}

// The bytes of the key part ending at `end` (its `=` or `.`), blanks
// around it left out.
size_t key_length(const Scan& scan, size_t end) {
    size_t start = scan.token_start;
    while (start < end && (scan.text[start] == ' ' || scan.text[start] == '\t'))
        start++;
    while (end > start && (scan.text[end - 1] == ' ' || scan.text[end - 1] == '\t'))
        end--;
    return end - start;
}

void check_nesting(const Scan& scan, int depth) {
    if (depth > kTomlNestingLimit)
        refuse(scan, TomlTextError::Kind::too_deep, fmt::format("nesting deeper than {} levels", kTomlNestingLimit));
}

// The list of line starts the parse keeps for a piece of `bytes` bytes: 4
// bytes a line, for pieces up to 1 MiB.
uint64_t line_list_bytes(uint64_t bytes) {
    return bytes <= (1u << 20) ? 4 * bytes : 0;
}

// Whether `block` goes to the parser with the piece before it: blocks of
// one `[[name]]` header after another, each an element of one array of
// tables whatever came before, make one piece of up to a run's bytes, so
// that many small elements cost one parse, not one each.
bool joins_last_piece(const Scan& scan, const TomlPiece& block) {
    if (scan.plan.pieces.empty() || !scan.runs.empty() || scan.block_copied || scan.last_copied)
        return false;
    const TomlPiece& last = scan.plan.pieces.back();
    if (last.carve != TomlPiece::kBlock || last.last != block.first || block.last - last.first > scan.join_bytes)
        return false;
    const std::string_view header = scan.text.substr(block.header_first, block.header_last - block.header_first);
    return header.substr(0, 2) == "[[" &&
           header == scan.text.substr(last.header_first, last.header_last - last.header_first);
}

// Ends the current run of the array being cut at `at`.
void end_run(Scan& scan, size_t at) {
    TomlPiece run{uint32_t(scan.run_first), uint32_t(at), uint32_t(scan.plan.carves.size())};
    // Handed over as a copy, inside an array's brackets.
    run.cost = scan.array_cost + (at - scan.run_first) + 16 + line_list_bytes(at - scan.run_first);
    scan.runs.push_back(run);
    scan.dearest = std::max(scan.dearest, run.cost);
    scan.array_cost = 0;
    scan.run_first = at;
}

// Ends the top-level key's array being read at `at`: its `]`, or where a
// header or the text's end finds it still open (a closer that pairs with
// none ended its brackets early, which the parser refuses; every byte still
// goes to one piece, in order). A long array was cut into runs, and its last
// run ends here; a short one stays in its block.
void end_array(Scan& scan, size_t at) {
    if (scan.array_cut) {
        end_run(scan, std::max(at, scan.run_first));
        scan.plan.carves.push_back(TomlCarve{uint32_t(scan.array_open), uint32_t(at), scan.commas + 1});
        // Its room is one past its commas: a slot more than its elements
        // when the last has a comma after it.
        charge(scan, kSlotBytes, 0);
        scan.block_copied = true;
        scan.block_carved += at - scan.array_open - 1;
    } else {
        scan.block_cost += scan.array_cost;
    }
    scan.array_open = SIZE_MAX;
    scan.array_cost = 0;
    scan.array_cut = false;
}

// A header on the line where the block's last cut array closed (a closer
// that paired with none ended its brackets before): the array ends at the
// header's line, as where a header finds one open, and what stood on that
// line goes to the header's block, never to two pieces.
void cut_array_back(Scan& scan, size_t at) {
    TomlCarve& carve = scan.plan.carves.back();
    scan.block_carved -= carve.close - at;
    carve.close = uint32_t(at);
    // Its first run starts on an earlier line, after its `[`.
    while (scan.runs.back().first > at)
        scan.runs.pop_back();
    scan.runs.back().last = std::min(scan.runs.back().last, uint32_t(at));
}

// Ends the piece before `at` (a header's line, or the text's end), and
// starts the next there. An empty text is one empty piece.
void end_block(Scan& scan, size_t at, bool last) {
    if (scan.array_open != SIZE_MAX)
        end_array(scan, at);
    else if (scan.block_carved > 0 && scan.plan.carves.back().close > at)
        cut_array_back(scan, at);
    if (at > scan.block_first || (last && scan.plan.pieces.empty())) {
        const uint64_t copy = scan.block_copied ? at - scan.block_first - scan.block_carved : 0;
        TomlPiece block{uint32_t(scan.block_first), uint32_t(at), TomlPiece::kBlock};
        block.header_first = uint32_t(scan.block_header_first);
        block.header_last = uint32_t(scan.block_header_last);
        block.cost = scan.block_cost + copy + line_list_bytes(at - scan.block_first - scan.block_carved);
        block.appends = scan.block_array; // the array's index until the scan ends
        if (joins_last_piece(scan, block)) {
            TomlPiece& joined = scan.plan.pieces.back();
            joined.last = block.last;
            joined.cost += block.cost;
            block = joined;
        } else {
            scan.plan.pieces.push_back(block);
            scan.values += kPieceBytes;
        }
        scan.last_copied = scan.block_copied;
        scan.dearest = std::max(scan.dearest, block.cost);
        for (const TomlPiece& run : scan.runs)
            scan.plan.pieces.push_back(run);
        scan.values += kPieceBytes * scan.runs.size();
        scan.runs.clear();
    }
    scan.block_first = at;
    scan.block_header_first = scan.block_header_last = 0;
    scan.block_cost = 0;
    scan.block_copied = false;
    scan.block_carved = 0;
    scan.block_array = 0;
    check_cost(scan);
}

void open_bracket(Scan& scan, char c, size_t at) {
    const int depth = scan.depth + 1;
    // A header's brackets are not nesting, but more than two are junk that
    // must not grow without bound either.
    int path = depth;
    if (c == '[' && depth == 1 && !scan.after_equals) {
        if (!scan.in_header) {
            // A table header, or an array of tables': a piece of its own.
            end_block(scan, scan.line_start, false);
            scan.in_header = true;
            scan.array_of_tables = false;
            scan.header_parts = 0;
            scan.header_keys = 0;
            scan.header_start = at;
            scan.keys[0] = 0;
        }
    } else if (scan.in_header) {
        scan.array_of_tables = true;
    } else {
        if (c == '[') {
            scan.value_next = true;
            // Only an array a value starts with may go in runs: one after
            // something else is not TOML, and the parser is to see it as
            // written to say why.
            if (depth == 1 && scan.value_at == at) {
                scan.array_open = at;
                scan.run_first = at + 1;
                scan.commas = 0;
                scan.array_cost = 0;
                scan.array_cut = false;
            }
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
    scan.block_header_first = scan.header_start;
    scan.block_header_last = at + 1;
    // The parser makes the header's whole path in its piece each time.
    const uint64_t written_parts = uint64_t(std::max(scan.header_parts, 1));
    const uint64_t parser = written_parts * (kParserMember + kParserTable) + scan.header_keys +
                            (scan.array_of_tables ? kParserArray + kParserSlot : 0);
    constexpr uint64_t kTable = kMemberBytes + kTableBytes + kPlaceBytes;
    std::vector<std::string>& parts = scan.header_parts_read;
    if (!header_parts_of(scan.text.substr(scan.header_start, at + 1 - scan.header_start), parts)) {
        // Not a header the parser takes: the parse stops there, and its
        // tables are counted as if all of them were made.
        charge(scan, written_parts * kTable + scan.header_keys, parser);
        return;
    }
    // Down the path, as far as it passes through the last element of arrays
    // of tables (each made in the last element of the one above): the tables
    // below the deepest of them are made anew.
    HeaderNode* node = &scan.headers;
    size_t made_from = 0;
    uint64_t elements_above = 0, live_above = 0;
    bool live = true;
    for (size_t k = 0; k < parts.size(); k++) {
        auto it = node->members.find(parts[k]);
        if (it == node->members.end())
            it = node->members.emplace(parts[k], HeaderNode{}).first;
        node = &it->second;
        if (k + 1 == parts.size() || !node->tables)
            continue;
        live = live && node->made_under == live_above;
        if (live) {
            made_from = k + 1;
            live_above += node->elements;
        }
        elements_above += node->elements;
    }
    if (!node->named && ++scan.named_headers > kTomlKeysPerBlock)
        refuse(scan, TomlTextError::Kind::too_costly,
               fmt::format("more than {} different table headers", kTomlKeysPerBlock));
    node->named = true;
    const size_t last = parts.size() - 1;
    uint64_t values = 0;
    for (size_t k = made_from; k < last; k++)
        values += kTable + string_bytes(parts[k].size());
    if (!scan.array_of_tables) {
        values += kTable + string_bytes(parts[last].size());
    } else {
        node->tables = true;
        if (node->elements == 0 || node->made_under != elements_above) {
            // A new array, with room for every element its blocks append
            // (a block of the size word and steps of 16 bytes).
            node->made_under = elements_above;
            node->array = uint32_t(scan.array_appends.size());
            scan.array_appends.push_back(0);
            values += kMemberBytes + string_bytes(parts[last].size()) + kArrayBytes + kPlaceBytes + 32;
        }
        scan.array_appends[node->array]++;
        node->elements++;
        scan.block_array = node->array + 1;
        values += kSlotBytes + kTableBytes + kPlaceBytes;
    }
    charge(scan, values, parser);
}

void close_bracket(Scan& scan, char c, size_t at) {
    if (scan.in_header && c == ']' && scan.parts > scan.header_parts)
        scan.header_parts = scan.parts;
    // The bracket that ends the header's key ends its last part.
    if (scan.in_header && c == ']' && scan.depth == (scan.array_of_tables ? 2 : 1))
        scan.header_keys += string_bytes(key_length(scan, at));
    // Unbalanced closers are the parser's syntax error to report.
    scan.depth = scan.depth > 0 ? scan.depth - 1 : 0;
    if (scan.in_header && scan.depth == 0)
        close_header(scan, at);
    else if (c == ']' && scan.depth == 0 && scan.array_open != SIZE_MAX)
        end_array(scan, at);
    scan.slot = scan.path[scan.depth];
    scan.parts = 1;
}

// A value starting with a digit or a sign at `at`: noted when the parser
// must be handed it in another form. Returns where it ends.
size_t scan_number(Scan& scan, size_t at) {
    const size_t end = token_end(scan.text, at);
    bool leap_second = false;
    if (!short_form(scan.text.substr(at, end - at), leap_second).empty()) {
        scan.plan.rewrites.push_back({uint32_t(at), uint32_t(end), leap_second});
        scan.values += kRewriteBytes;
        // The piece holding it goes to the parser as a copy (runs always do).
        if (scan.array_open == SIZE_MAX || !scan.array_cut)
            scan.block_copied = true;
    }
    return end;
}

// What the value starting with `c` at `at` makes: its place, its slot in an
// array, and what it holds.
void charge_value(Scan& scan, char c, size_t at) {
    const bool element = scan.open[scan.depth] == '[';
    uint64_t values = kPlaceBytes + (element ? kSlotBytes : 0);
    uint64_t parser = element ? kParserSlot : 0;
    if (c == '{') {
        values += kTableBytes;
        parser += kParserTable;
    } else if (c == '[') {
        // Its elements' block rounds their 72 bytes each up by 16 at most.
        values += kArrayBytes + 16;
        parser += kParserArray;
    } else {
        parser += kParserValue;
        if (c == '"' || c == '\'') {
            const uint64_t string = string_bytes(string_end(scan.text, at) - at);
            values += string;
            parser += string;
        }
    }
    charge(scan, values, parser);
}

void scan_text(Scan& scan) {
    const std::string_view text = scan.text;
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const char c = text[i];
        if (scan.value_next && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '#') {
            scan.value_next = false;
            scan.value_at = i;
            if (c != ']')
                charge_value(scan, c, i);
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
        case '=': {
            const uint64_t key = string_bytes(key_length(scan, i));
            charge(scan, kMemberBytes + key, kParserMember + key);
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
        }
        case ',':
            if (scan.open[scan.depth] == '[') {
                scan.value_next = true;
                if (scan.depth == 1 && scan.array_open != SIZE_MAX) {
                    scan.commas++;
                    if (i + 1 - scan.run_first >= scan.run_bytes) {
                        if (!scan.array_cut) {
                            // The array leaves its block: its first run is a piece of its own.
                            scan.array_cut = true;
                        }
                        end_run(scan, i + 1);
                    }
                }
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
            scan.line_start = i + 1;
            break;
        case '.':
            // A dotted key builds a table a part, a level deeper.
            if (++scan.parts > kTomlNestingLimit)
                refuse(scan, TomlTextError::Kind::too_deep,
                       fmt::format("nesting deeper than {} levels", kTomlNestingLimit));
            if (scan.in_header) {
                scan.header_keys += string_bytes(key_length(scan, i));
            } else {
                const uint64_t key = string_bytes(key_length(scan, i));
                charge(scan, kMemberBytes + kTableBytes + kPlaceBytes + key, kParserMember + kParserTable + key);
            }
            break;
        default:
            i++;
            continue;
        }
        scan.token_start = ++i;
    }
    end_block(scan, size, true);
}

} // namespace

size_t toml_statement_start(std::string_view text, size_t at, size_t* value) {
    size_t start = 0, depth = 0;
    *value = std::string_view::npos;
    for (size_t i = 0; i < at && i < text.size();) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            i = string_end(text, i);
            continue;
        }
        if (c == '#') {
            while (i < text.size() && text[i] != '\n')
                i++;
            continue;
        }
        if (c == '[' || c == '{') {
            depth++;
        } else if ((c == ']' || c == '}') && depth > 0) {
            depth--;
        } else if (c == '=' && depth == 0 && *value == std::string_view::npos) {
            *value = std::min(text.find_first_not_of(" \t", i + 1), text.size());
        } else if (c == '\n' && depth == 0) {
            start = i + 1;
            *value = std::string_view::npos;
        }
        i++;
    }
    return start;
}

TomlPieceSizes toml_piece_sizes() {
    return {s_run_bytes, s_join_bytes};
}

void toml_set_piece_sizes(TomlPieceSizes sizes) {
    s_run_bytes = std::max<size_t>(sizes.run_bytes, 1);
    s_join_bytes = sizes.join_bytes;
}

uint64_t toml_memory_limit(uint64_t limit) {
    return limit <= kTomlSmallFileLimit ? kTomlSmallFileMemory : kTomlLargeFileMemory;
}

std::string toml_memory_refusal(uint64_t limit) {
    return fmt::format("more than {} MiB of values and tables", toml_memory_limit(limit) >> 20);
}

TomlPlan toml_scan(std::string_view text, const std::string& name, uint64_t limit) {
    Scan scan(text, name, limit);
    scan_text(scan);
    // How many blocks append to the array of tables each block appends to.
    for (TomlPiece& piece : scan.plan.pieces)
        if (piece.appends != 0)
            piece.appends = scan.array_appends[piece.appends - 1];
    scan.plan.bytes = scan.values + scan.dearest;
    return std::move(scan.plan);
}

void toml_append_utf8(std::string& out, uint32_t code) {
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

size_t toml_unescape(std::string_view body, size_t at, std::string& out) {
    if (at + 1 >= body.size() || body[at] != '\\')
        return 0;
    static const char kFrom[] = "btnfr\"\\", kTo[] = "\b\t\n\f\r\"\\";
    const char escape = body[at + 1];
    if (const char* simple = std::strchr(kFrom, escape); simple && escape) {
        out += kTo[simple - kFrom];
        return 2;
    }
    if (escape != 'u' && escape != 'U')
        return 0;
    const size_t digits = escape == 'u' ? 4 : 8;
    if (body.size() - at - 2 < digits)
        return 0;
    uint32_t code = 0;
    for (size_t d = 0; d < digits; d++) {
        const char h = body[at + 2 + d];
        const int v = is_digit(h) ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
        if (v < 0)
            return 0;
        code = code << 4 | uint32_t(v);
    }
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    toml_append_utf8(out, code);
    return 2 + digits;
}

std::string toml_rewritten(std::string_view text, const TomlRewrite& rewrite) {
    bool leap_second = false;
    std::string form = short_form(text.substr(rewrite.first, rewrite.last - rewrite.first), leap_second);
    form.resize(rewrite.last - rewrite.first, ' ');
    return form;
}

} // namespace TarnisV4
