// Guarded reading of TOML text: file type, size and UTF-8 checked before
// the parser reads a byte, and the text's structure by the scan
// (config/toml_scan.cpp); then the parse (config/toml_parser.cpp) and the
// readers' values built from it, each pointing at its own place in the text
// for the library's messages.
#include "config/toml_text.h"

#include "config/toml_lines.h"
#include "config/toml_parser.h"
#include "config/toml_scan.h"
#include "debug/text_buffer.h"
#include "platform/regular_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>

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

void toml_check_structure(std::string_view text, const std::string& name, uint64_t limit) {
    toml_scan(text, name, limit);
}

// ---- reading ------------------------------------------------------------------------

[[noreturn]] static void refuse_size(uint64_t limit, const std::string& name) {
    throw TomlTextError(TomlTextError::Kind::too_large, name, "larger than " + regular_file_size_text(limit));
}

std::string toml_file_read(const std::filesystem::path& path, uint64_t limit) {
    const std::string name = path.string();
    std::string text, error;
    if (!regular_file_read(name.c_str(), size_t(std::min<uint64_t>(limit, SIZE_MAX)), &text, &error)) {
        const bool too_large = errno == EFBIG;
        // regular_file_read's text already begins with the path.
        const std::string prefix = name + ": ";
        const std::string reason = error.compare(0, prefix.size(), prefix) == 0 ? error.substr(prefix.size()) : error;
        throw TomlTextError(too_large ? TomlTextError::Kind::too_large : TomlTextError::Kind::unreadable, name, reason);
    }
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

} // namespace

// ---- places in the text -------------------------------------------------------------

namespace {

// How much of a value's line a message quotes: the columns before the value
// and the columns in all, as the line is shown (an escaped character takes
// its escape's columns), as much as the readers quote of a value. A line of
// 16 MiB is still a short message.
constexpr size_t kShownBefore = 80;
constexpr size_t kShownColumns = TEXT_QUOTED_COLUMNS;
// Where a quoted line is cut.
constexpr std::string_view kCut = "\xE2\x80\xA6";

class TomlPlace;

// One file's text as its values' places refer to it, with the file's own
// name for messages and the line index. Every value of the file holds a
// share of it, and the places themselves live in it: the name and the text
// are kept once however many values there are, and the last value to go
// frees them.
struct TomlSource {
    TomlSource(std::string library_name, std::string file_text)
        : name(std::move(library_name)), text(std::move(file_text)), lines(text) {}
    const std::string name;
    const std::string text;
    const TomlLines lines;
    // Never moved once made: values point at them.
    std::deque<TomlPlace> places;
};

bool at_break(std::string_view text, size_t at) {
    return at >= text.size() || text[at] == '\n' || (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n');
}

// The columns the character at `at` takes as messages show it (one, or its
// escape's length), and in *used its bytes.
size_t shown_width(std::string_view text, size_t at, size_t* used) {
    return text_shown_width(reinterpret_cast<const unsigned char*>(text.data()) + at, text.size() - at, used);
}

size_t shown_columns(std::string_view text, size_t from, size_t to) {
    size_t columns = 0, used = 0;
    for (size_t at = from; at < to; at += used)
        columns += shown_width(text, at, &used);
    return columns;
}

void append_shown(std::string& out, std::string_view text, size_t from, size_t to) {
    char piece[TEXT_DISPLAY_PIECE_MAX];
    size_t used = 0;
    for (size_t at = from; at < to; at += used)
        out.append(piece, text_display_piece(reinterpret_cast<const unsigned char*>(text.data()) + at,
                                             text.size() - at, piece, &used));
}

// A value's place as the library's messages show it: the line's number, and
// a piece of the line around the value, each character shown as
// text_display_piece shows it (so a later escape of the message changes
// nothing), with the caret and the underline counted in the columns shown.
class TomlPlace final : public toml::detail::region_base {
  public:
    TomlPlace(const TomlSource* source, TomlSpan where)
        : source_(source), first_(uint32_t(where.first)), last_(uint32_t(where.last)) {}

    bool is_ok() const noexcept override { return true; }
    char front() const noexcept override { return first_ < text().size() ? text()[first_] : '\0'; }
    std::string str() const override {
        const Excerpt piece = excerpt();
        std::string out;
        append_shown(out, text(), piece.first, std::max(piece.first, std::min(piece.last, piece.to)));
        return out;
    }
    std::string name() const override { return source_->name; }
    std::string line_num() const override { return std::to_string(source_->lines.line_of(first())); }
    std::string line() const override {
        const Excerpt piece = excerpt();
        std::string out(piece.cut_before ? kCut : "");
        append_shown(out, text(), piece.from, piece.to);
        return out + std::string(piece.cut_after ? kCut : "");
    }
    // The columns to underline; a place of one character (a syntax error's)
    // is 1, which the library shows as a caret.
    size_t size() const noexcept override {
        const Excerpt piece = excerpt();
        if (piece.last <= piece.first)
            return 0;
        // A place at the line's end stands after its last character.
        if (piece.first >= piece.to)
            return 1;
        const size_t end = std::min(piece.last, piece.to);
        size_t used = 0;
        shown_width(text(), piece.first, &used);
        return piece.first + used >= end ? 1 : shown_columns(text(), piece.first, end);
    }
    size_t before() const noexcept override {
        const Excerpt piece = excerpt();
        return (piece.cut_before ? 1 : 0) + shown_columns(text(), piece.from, piece.first);
    }
    size_t after() const noexcept override {
        const Excerpt piece = excerpt();
        const size_t end = std::max(piece.first, std::min(piece.last, piece.to));
        return shown_columns(text(), end, piece.to) + (piece.cut_after ? 1 : 0);
    }

    TomlSpan span() const { return {first_, last_}; }

  private:
    // The bytes quoted, [from, to), and the value's, [first, last).
    struct Excerpt {
        size_t from, to, first, last;
        bool cut_before, cut_after;
    };

    const std::string& text() const { return source_->text; }
    size_t first() const { return std::min<size_t>(first_, text().size()); }

    Excerpt excerpt() const noexcept {
        const std::string_view text = source_->text;
        const size_t line_start = source_->lines.start(source_->lines.line_of(first()));
        // The root table's place may lie on a byte order mark: it moves to
        // the first character after it.
        const size_t first = std::max(this->first(), line_start);
        const size_t last = std::max<size_t>(first, last_ + (first - this->first()));
        size_t from = first, columns = 0, used = 0;
        while (from > line_start) {
            size_t back = from - 1;
            while (back > line_start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80)
                back--;
            const size_t width = shown_width(text, back, &used);
            if (columns + width > kShownBefore)
                break;
            columns += width;
            from = back;
        }
        size_t to = from;
        for (columns = 0; !at_break(text, to); to += used) {
            const size_t width = shown_width(text, to, &used);
            if (columns + width > kShownColumns)
                break;
            columns += width;
        }
        return {from, to, first, last, from > line_start, !at_break(text, to)};
    }

    const TomlSource* source_;
    uint32_t first_, last_;
};

// Sets a value's place. The library keeps it behind a pointer of the value
// that only its friends may set, and the one place type it makes copies the
// file's name into every value and quotes whole lines. Every specialisation
// of its get_region is a friend of every value type: this one, for a
// request of ours, sets the pointer instead of reading it.
struct PlaceAssignment {
    TomlValue* value;
    std::shared_ptr<toml::detail::region_base> place;
};

} // namespace

} // namespace TarnisV4

template <>
inline toml::detail::region_base const*
toml::detail::get_region<TarnisV4::PlaceAssignment>(const TarnisV4::PlaceAssignment& assignment) {
    assignment.value->region_info_ = assignment.place;
    return assignment.value->region_info_.get();
}

namespace TarnisV4 {

namespace {

// Builds the readers' tree from the parser's walk. Every value keeps its
// place in the file's one shared source, so that a reader's type error or
// missing key quotes the line, as the library's messages do for its own
// parse. Open tables and arrays are held by pointer: a member is only ever
// added to the innermost one, so the pointers stay valid.
//
// Where the parser reads a value otherwise than the readers' library did
// and TOML allows both, the value is the library's: a multi-line string
// keeps its CR LF line breaks, and "-nan" is a NaN with its sign. Values the
// parser was handed in another form (TomlRewrite) are placed as written.
class ValueBuilder final : public TomlTreeSink {
  public:
    ValueBuilder(std::shared_ptr<TomlSource> source, const std::vector<TomlRewrite>& rewrites)
        : source_(std::move(source)), rewrites_(rewrites) {}

    TomlValue take() { return std::move(root_); }

    void open_table(TomlSpan where) override {
        // The whole file would be shown as the root table's place: its first
        // byte stands for it, as the library's own parse does.
        if (open_.empty())
            where = {0, std::min<size_t>(1, text().size())};
        open_.push_back(&add(TomlValue(TomlTable{}), where));
    }
    void open_array(TomlSpan where, size_t elements) override {
        TomlValue& array = add(TomlValue(TomlArray{}), where);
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
        add(TomlValue(toml::string(std::move(value), literal ? toml::string_t::literal : toml::string_t::basic)),
            where);
    }
    void integer(int64_t value, TomlSpan where) override {
        rewrite_at(where);
        add(TomlValue(value), where);
    }
    void floating(double value, TomlSpan where) override {
        rewrite_at(where);
        if (std::isnan(value)) {
            const std::string_view token = written(where);
            value = std::copysign(std::numeric_limits<double>::quiet_NaN(), !token.empty() && token[0] == '-' ? -1 : 1);
        }
        add(TomlValue(value), where);
    }
    void boolean(bool value, TomlSpan where) override { add(TomlValue(value), where); }
    void date_time(const TomlDateTime& value, TomlSpan where) override {
        const TomlRewrite* rewrite = rewrite_at(where);
        const toml::local_date date(value.year, toml::month_t(value.month - 1), value.day);
        // The parser was handed a leap second as 59.
        const int second = rewrite && rewrite->leap_second ? 60 : value.second;
        const toml::local_time time(value.hour, value.minute, second, int(value.nanosecond / 1000000),
                                    int(value.nanosecond / 1000 % 1000), int(value.nanosecond % 1000));
        if (!value.has_time)
            add(TomlValue(date), where);
        else if (!value.has_date)
            add(TomlValue(time), where);
        else if (!value.has_offset)
            add(TomlValue(toml::local_datetime(date, time)), where);
        else
            add(TomlValue(toml::offset_datetime(
                    date, time, toml::time_offset(value.offset_minutes / 60, value.offset_minutes % 60))),
                where);
    }

  private:
    const std::string& text() const { return source_->text; }

    std::string_view written(TomlSpan where) const {
        return std::string_view(text()).substr(where.first, where.last - where.first);
    }

    // The rewrite of the value placed at `where`, if it was rewritten: the
    // parser placed its shorter form, which now covers the value as written.
    const TomlRewrite* rewrite_at(TomlSpan& where) const {
        const auto it = std::lower_bound(rewrites_.begin(), rewrites_.end(), where.first,
                                         [](const TomlRewrite& r, size_t first) { return r.first < first; });
        if (it == rewrites_.end() || it->first != where.first)
            return nullptr;
        where.last = it->last;
        return &*it;
    }

    TomlValue& add(TomlValue&& value, TomlSpan where) {
        source_->places.emplace_back(source_.get(), where);
        // Each place shares the source's ownership: no allocation of its own.
        const std::shared_ptr<toml::detail::region_base> place(source_, &source_->places.back());
        toml::detail::get_region(PlaceAssignment{&value, place});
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

    const std::shared_ptr<TomlSource> source_;
    const std::vector<TomlRewrite>& rewrites_;
    TomlValue root_;
    std::vector<TomlValue*> open_;
    std::string key_;
};

// The parser's description of a syntax error, cut where it would quote
// much of the file (a key or a header it found twice).
constexpr size_t kDescriptionBytes = 200;

std::string description_shown(const std::string& description) {
    if (description.size() <= kDescriptionBytes)
        return description;
    size_t cut = kDescriptionBytes;
    while (cut > 0 && (static_cast<unsigned char>(description[cut]) & 0xC0) == 0x80)
        cut--;
    return description.substr(0, cut) + std::string(kCut);
}

// Parses text that passed the checks, `rewrites` the values the parser is
// handed in another form. A syntax error leaves as the library's own
// exception, its message in the library's form (the parser's description,
// where it stopped and a piece of the line quoted), escaped for display so
// no reader passes a file's escape sequences on to a terminal.
TomlValue parse_checked(std::string text, const std::string& name, const std::vector<TomlRewrite>& rewrites) {
    const auto source = std::make_shared<TomlSource>(toml_library_name(name), std::move(text));
    const std::string parsed = rewrites.empty() ? std::string() : toml_rewritten(source->text, rewrites);
    ValueBuilder builder(source, rewrites);
    TomlSyntaxFault fault;
    if (toml_parser_walk(rewrites.empty() ? std::string_view(source->text) : std::string_view(parsed), source->lines,
                         builder, fault))
        return builder.take();
    const TomlPlace place(source.get(), {fault.offset, fault.offset + 1});
    const toml::source_location where(&place);
    const std::string message = toml::detail::format_underline(
        fmt::format("{} (line {}, column {})", description_shown(fault.description), fault.line, fault.column),
        {{where, "here"}});
    throw toml::syntax_error(text_shown_lines(message), where);
}

} // namespace

TomlValue toml_text_parse(const std::string& text, const std::string& name, uint64_t limit) {
    if (text.size() > limit)
        refuse_size(limit, name);
    check_utf8(text, name);
    const std::vector<TomlRewrite> rewrites = toml_scan(text, name, limit);
    return parse_checked(text, name, rewrites);
}

TomlValue toml_file_parse(const std::filesystem::path& path, uint64_t limit) {
    const std::string name = path.string();
    std::string text = toml_file_read(path, limit);
    const std::vector<TomlRewrite> rewrites = toml_scan(text, name, limit);
    return parse_checked(std::move(text), name, rewrites);
}

std::pair<size_t, size_t> toml_value_bytes(const TomlValue& value) {
    const auto* place = dynamic_cast<const TomlPlace*>(toml::detail::get_region(value));
    if (!place)
        return {std::string::npos, std::string::npos};
    const TomlSpan span = place->span();
    return {span.first, span.last};
}

} // namespace TarnisV4
