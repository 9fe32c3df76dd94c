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
#include <optional>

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
        if (const size_t used = toml_unescape(body, i, out)) {
            i += used;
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

// What the lines after a table or an array may still add to it, kept in its
// place, which every value has anyway.
enum class TomlOpen : uint8_t {
    closed,   // a value written whole (`= {...}`, `= [...]`, any other value)
    implicit, // a table a header made on the way to its own, not yet defined
    header,   // a table a header defined, or an element of an array of tables
    dotted,   // a table a dotted key made
    tables,   // an array of tables (`[[name]]`)
};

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

// Where the characters before `to`, back to `floor` at most, that take at
// most `columns` columns as shown begin.
size_t shown_back(std::string_view text, size_t to, size_t floor, size_t columns) {
    size_t used = 0;
    while (to > floor) {
        size_t back = to - 1;
        while (back > floor && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80)
            back--;
        const size_t width = shown_width(text, back, &used);
        if (width > columns)
            break;
        columns -= width;
        to = back;
    }
    return to;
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
    TomlPlace(const TomlSource* source, TomlSpan where, TomlOpen open = TomlOpen::closed)
        : source_(source), first_(uint32_t(where.first)), last_(uint32_t(where.last)), open_(uint32_t(open)) {}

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
    void move_to(TomlSpan where) {
        first_ = uint32_t(where.first);
        last_ = uint32_t(where.last);
    }
    TomlOpen open() const { return TomlOpen(open_); }
    void set_open(TomlOpen open) { open_ = uint32_t(open); }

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
        const size_t from = shown_back(text, first, line_start, kShownBefore);
        size_t to = from, columns = 0, used = 0;
        for (; !at_break(text, to); to += used) {
            const size_t width = shown_width(text, to, &used);
            if (columns + width > kShownColumns)
                break;
            columns += width;
        }
        return {from, to, first, last, from > line_start, !at_break(text, to)};
    }

    const TomlSource* source_;
    // Texts are at most a few tens of MiB: 29 bits of offset suffice.
    uint32_t first_;
    uint32_t last_ : 29;
    uint32_t open_ : 3;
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

// ---- what the readers' values hold -----------------------------------------------------

// A block of the allocator: the request and its size word, in steps of 16
// bytes, 32 at least.
constexpr uint64_t block_bytes(uint64_t bytes) {
    return bytes + 8 <= 32 ? 32 : (bytes + 8 + 15) & ~uint64_t(15);
}
// A map node: its links and colour, then the key and the value.
constexpr uint64_t kMemberBytes = block_bytes(32 + sizeof(TomlTable::value_type));
constexpr uint64_t kTableBytes = block_bytes(sizeof(TomlTable));
constexpr uint64_t kArrayBytes = block_bytes(sizeof(TomlArray));
// A place in the source's deque, whose blocks of 512 bytes hold 21.
constexpr uint64_t kPlaceBytes = sizeof(TomlPlace) + 1;

uint64_t string_bytes(size_t length) {
    return length <= 15 ? 0 : block_bytes(length + 1);
}

uint64_t elements_bytes(size_t count) {
    return count == 0 ? 0 : block_bytes(count * sizeof(TomlValue));
}

// A key or token of the file as a description quotes it: a piece, as every
// reader's message quotes a value.
std::string quoted_text(std::string_view text) {
    return "'" + text_quoted(text) + "'";
}

// A fault of the text found while the pieces are put together.
struct MergeFault {
    size_t offset;
    std::string description;
};

// Builds the readers' tree from the parser's walk of each piece in turn.
// Every value keeps its place in the file's one shared source, so that a
// reader's type error or missing key quotes the line, as the library's
// messages do for its own parse. Open tables and arrays are held by
// pointer: members are only ever added to the innermost one, map nodes
// never move, and an array's elements move only while it grows, when none
// of them is open.
//
// The parser sees one piece at a time, so what TOML says about tables
// across pieces is decided here, as the parser decides it within one: a
// header may pass through any table but an inline one, and through the
// last element of an array of tables; a dotted key only through tables
// that dotted keys made or that a header made on its way and nothing
// defined yet; a header may define such a table once, while it holds only
// tables. What the tree holds is counted as it grows, with the piece being
// parsed: past the budget the text is refused.
//
// Where the parser reads a value otherwise than the readers' library did
// and TOML allows both, the value is the library's: a multi-line string
// keeps its CR LF line breaks, and "-nan" is a NaN with its sign. Values the
// parser was handed in another form (TomlRewrite) are placed as written.
class ValueBuilder final : public TomlTreeSink {
  public:
    ValueBuilder(std::shared_ptr<TomlSource> source, const TomlPlan& plan, const std::string& name, uint64_t limit)
        : source_(std::move(source)), plan_(plan), name_(name), limit_(limit), budget_(toml_memory_limit(limit)),
          carved_(plan.carves.size(), nullptr) {}

    TomlValue take() { return std::move(root_); }

    void begin_piece(const TomlPiece& piece) {
        piece_ = &piece;
        charge(piece.cost);
    }
    void end_piece() { held_ -= piece_->cost; }
    // The first fault the piece's walk found, if any.
    const std::optional<MergeFault>& fault() const { return fault_; }
    // The most the parse has held so far, as it counts.
    uint64_t held_most() const { return held_most_; }

    void open_table(TomlSpan where, TomlTableKind kind) override {
        if (open_.empty()) {
            if (!made_root_) {
                // The whole file would be shown as the root table's place:
                // its first byte stands for it, as the library's own parse does.
                made_root_ = true;
                charge(kTableBytes);
                root_ = TomlValue(TomlTable{});
                place(root_, {0, std::min<size_t>(1, text().size())}, TomlOpen::header);
            }
            open_.push_back({&root_, false});
            return;
        }
        const Frame frame = open_.back();
        if (frame.value->is_array()) {
            // An element: of the array of tables its header appends to, or
            // of an array written whole.
            TomlValue& element = add_element(*frame.value, table_value(), where,
                                             frame.value_open() == TomlOpen::tables ? TomlOpen::header
                                                                                    : open_of(kind));
            open_.push_back({&element, true});
            return;
        }
        if (TomlValue* const existing = member_named(frame)) {
            TomlValue& member = *existing;
            TomlPlace& was = place_of(member);
            switch (kind) {
            case TomlTableKind::header_path:
                if (member.is_table() && was.open() != TomlOpen::closed)
                    return open_.push_back({&member, false});
                if (member.is_array() && was.open() == TomlOpen::tables)
                    return open_.push_back({&member.as_array().back(), false});
                return fail_table(where, "cannot add a table under " + quoted_text(key_) + ", already defined as a value");
            case TomlTableKind::header:
                if (member.is_table() && was.open() == TomlOpen::implicit && holds_only_tables(member)) {
                    was.set_open(TomlOpen::header);
                    was.move_to(where);
                    return open_.push_back({&member, false});
                }
                return fail_table(where, "cannot define table " + quoted_text(key_) + " again");
            case TomlTableKind::dotted:
                if (member.is_table() && (was.open() == TomlOpen::implicit || was.open() == TomlOpen::dotted))
                    return open_.push_back({&member, false});
                return fail_table(where, "cannot add to " + quoted_text(key_) + " with a dotted key: it is already defined");
            default:
                return fail_table(where, "cannot define " + quoted_text(key_) + " again");
            }
        }
        TomlValue& table = add_member(*frame.value, frame.fresh, table_value(), where, open_of(kind));
        open_.push_back({&table, true});
    }

    void open_array(TomlSpan where, size_t elements, bool of_tables) override {
        const Frame frame = open_.back();
        if (piece_->carve != TomlPiece::kBlock && open_.size() == 1) {
            // A run: its elements join its array's, which its block made.
            TomlValue* const array = carved_[piece_->carve];
            if (!array)
                throw TomlTextError(TomlTextError::Kind::internal, name_,
                                    "internal fault of the reader: a run of elements has no array to join");
            open_.push_back({array, true});
            return;
        }
        if (frame.value->is_array()) {
            TomlValue& element = add_element(*frame.value, array_value(elements), where, TomlOpen::closed);
            open_.push_back({&element, true});
            return;
        }
        if (TomlValue* const member = member_named(frame)) {
            if (of_tables && member->is_array() && place_of(*member).open() == TomlOpen::tables)
                return open_.push_back({member, false});
            fail(where.first, of_tables ? "cannot make " + quoted_text(key_) + " an array of tables: it is already defined"
                                        : "cannot define " + quoted_text(key_) + " again");
            open_.push_back({&discard(array_value(0), where, TomlOpen::closed), true});
            return;
        }
        // An array of tables gets room for every block that appends to it.
        const size_t room = of_tables ? std::max<size_t>(piece_->appends, 1) : elements;
        TomlValue& array = add_member(*frame.value, frame.fresh, array_value(room), where,
                                      of_tables ? TomlOpen::tables : TomlOpen::closed);
        if (!of_tables) {
            // A long array its block holds empty: the runs after it fill it.
            // The parser hands a table's members over in the order of their
            // keys, not as they are written, so it is found by its place.
            const auto carve = std::lower_bound(plan_.carves.begin(), plan_.carves.end(), where.first,
                                                [](const TomlCarve& c, size_t at) { return c.open < at; });
            if (carve != plan_.carves.end() && carve->open == where.first) {
                TomlArray& held = array.as_array();
                charge(elements_bytes(carve->elements) - elements_bytes(held.capacity()));
                held.reserve(carve->elements);
                carved_[size_t(carve - plan_.carves.begin())] = &array;
            }
        }
        open_.push_back({&array, true});
    }

    void close() override { open_.pop_back(); }
    void key(std::string_view key) override { key_.assign(key); }
    void string(std::string_view text, TomlSpan where) override {
        const std::string_view token = written(where);
        const bool literal = !token.empty() && token[0] == '\'';
        const bool multi_line = token.size() >= 6 && token[1] == token[0] && token[2] == token[0];
        std::string value = multi_line && token.find('\r') != std::string_view::npos ? multi_line_as_written(token)
                                                                                     : std::string(text);
        charge(string_bytes(value.size()));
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
    // An open table or array, and whether this piece made it (nothing in it
    // can then clash with what earlier pieces made).
    struct Frame {
        TomlValue* value;
        bool fresh;
        TomlOpen value_open() const { return place_of(*value).open(); }
    };

    const std::string& text() const { return source_->text; }

    std::string_view written(TomlSpan where) const {
        return std::string_view(text()).substr(where.first, where.last - where.first);
    }

    static TomlPlace& place_of(const TomlValue& value) {
        return *const_cast<TomlPlace*>(static_cast<const TomlPlace*>(toml::detail::get_region(value)));
    }

    static TomlOpen open_of(TomlTableKind kind) {
        switch (kind) {
        case TomlTableKind::header_path:
            return TomlOpen::implicit;
        case TomlTableKind::header:
        case TomlTableKind::root:
            return TomlOpen::header;
        case TomlTableKind::dotted:
            return TomlOpen::dotted;
        case TomlTableKind::inline_table:
            break;
        }
        return TomlOpen::closed;
    }

    // Whether a table a header made on its way holds only tables (arrays of
    // them included), as one a header may still define does.
    static bool holds_only_tables(const TomlValue& table) {
        for (const auto& [key, member] : table.as_table()) {
            if (member.is_table())
                continue;
            if (!member.is_array() || member.as_array().empty())
                return false;
            for (const TomlValue& element : member.as_array())
                if (!element.is_table())
                    return false;
        }
        return true;
    }

    // A fault of the text: the first in the order of the text is kept. The
    // parser hands a table's members over in the order of their keys, so
    // the walk goes on past a fault to find any that stands before it.
    void fail(size_t at, std::string description) {
        if (!fault_ || at < fault_->offset)
            fault_ = MergeFault{at, std::move(description)};
    }
    // A fault where a table opens: what the piece puts in it goes to a
    // table of its own, thrown away with the piece.
    void fail_table(TomlSpan where, std::string description) {
        fail(where.first, std::move(description));
        open_.push_back({&discard(table_value(), where, TomlOpen::header), true});
    }
    TomlValue& discard(TomlValue&& value, TomlSpan where, TomlOpen open) {
        TomlValue& kept = discarded_.emplace_back(std::move(value));
        place(kept, where, open);
        return kept;
    }

    void charge(uint64_t bytes) {
        held_ += bytes;
        held_most_ = std::max(held_most_, held_);
        if (held_ > budget_)
            throw TomlTextError(TomlTextError::Kind::too_costly, name_, toml_memory_refusal(limit_));
    }

    TomlValue table_value() {
        charge(kTableBytes);
        return TomlValue(TomlTable{});
    }
    TomlValue array_value(size_t elements) {
        charge(kArrayBytes + elements_bytes(elements));
        TomlValue array = TomlValue(TomlArray{});
        array.as_array().reserve(elements);
        return array;
    }

    // The rewrite of the value placed at `where`, if it was rewritten: the
    // parser placed its shorter form, which now covers the value as written.
    const TomlRewrite* rewrite_at(TomlSpan& where) const {
        const auto it = std::lower_bound(plan_.rewrites.begin(), plan_.rewrites.end(), where.first,
                                         [](const TomlRewrite& r, size_t first) { return r.first < first; });
        if (it == plan_.rewrites.end() || it->first != where.first)
            return nullptr;
        where.last = it->last;
        return &*it;
    }

    void place(TomlValue& value, TomlSpan where, TomlOpen open) {
        charge(kPlaceBytes);
        source_->places.emplace_back(source_.get(), where, open);
        // Each place shares the source's ownership: no allocation of its own.
        const std::shared_ptr<toml::detail::region_base> place(source_, &source_->places.back());
        toml::detail::get_region(PlaceAssignment{&value, place});
    }

    // Room for one element more, counted: while the elements move, the old
    // buffer and the new are both held. The value type's move may throw, so
    // a vector that grows copies its elements, every table and array in
    // them whole: here they are moved one by one instead.
    void make_room(TomlArray& values) {
        if (values.size() < values.capacity())
            return;
        const size_t old = values.capacity(), grown = std::max<size_t>(16, old * 2);
        charge(elements_bytes(grown));
        TomlArray larger;
        larger.reserve(grown);
        for (TomlValue& value : values)
            larger.push_back(std::move(value));
        values.swap(larger);
        held_ -= elements_bytes(old);
    }

    TomlValue& add_element(TomlValue& array, TomlValue&& value, TomlSpan where, TomlOpen open) {
        TomlArray& elements = array.as_array();
        make_room(elements);
        elements.push_back(std::move(value));
        place(elements.back(), where, open);
        return elements.back();
    }

    // The member named `key_` of the table `frame` holds, when an earlier
    // piece made that table and the member (a fresh table has none yet).
    TomlValue* member_named(const Frame& frame) const {
        if (frame.fresh)
            return nullptr;
        TomlTable& members = frame.value->as_table();
        const auto it = members.find(key_);
        return it == members.end() ? nullptr : &it->second;
    }

    // `key_` as a new member of `table`; in a table an earlier piece made,
    // where no member of that name exists.
    TomlValue& add_member(TomlValue& table, bool fresh, TomlValue&& value, TomlSpan where, TomlOpen open) {
        charge(kMemberBytes + string_bytes(key_.size()));
        TomlTable& members = table.as_table();
        // The parser hands a piece's keys over in order: in a table of its
        // own each goes to the end.
        const auto hint = fresh ? members.end() : members.lower_bound(key_);
        TomlValue& member = members.emplace_hint(hint, key_, std::move(value))->second;
        place(member, where, open);
        return member;
    }

    void add(TomlValue&& value, TomlSpan where) {
        const Frame frame = open_.back();
        if (frame.value->is_array()) {
            add_element(*frame.value, std::move(value), where, TomlOpen::closed);
            return;
        }
        if (!frame.fresh) {
            const TomlTable& members = frame.value->as_table();
            if (members.find(key_) != members.end())
                return fail(where.first, "cannot define " + quoted_text(key_) + " again");
        }
        add_member(*frame.value, frame.fresh, std::move(value), where, TomlOpen::closed);
    }

    const std::shared_ptr<TomlSource> source_;
    const TomlPlan& plan_;
    const std::string& name_;
    const uint64_t limit_, budget_;
    uint64_t held_ = 0, held_most_ = 0;
    const TomlPiece* piece_ = nullptr;
    bool made_root_ = false;
    TomlValue root_;
    std::vector<Frame> open_;
    std::string key_;
    // The array of each carve, once its block made it.
    std::vector<TomlValue*> carved_;
    std::optional<MergeFault> fault_;
    std::deque<TomlValue> discarded_;
};

// A walk nothing is built from: a piece parsed only for its faults.
class TomlSkippedTree final : public TomlTreeSink {
  public:
    void open_table(TomlSpan, TomlTableKind) override {}
    void open_array(TomlSpan, size_t, bool) override {}
    void close() override {}
    void key(std::string_view) override {}
    void string(std::string_view, TomlSpan) override {}
    void integer(int64_t, TomlSpan) override {}
    void floating(double, TomlSpan) override {}
    void boolean(bool, TomlSpan) override {}
    void date_time(const TomlDateTime&, TomlSpan) override {}
};

// The parser's description of a syntax error, cut where it would quote much
// of the file (a key or a header it found twice): its start and its end, as
// many columns of each as they are shown in, "…" between them, each cut on
// a whole character so that its escape is shown whole; the end of the
// sentence stays.
constexpr size_t kDescriptionHead = 160, kDescriptionTail = 40;

std::string description_shown(std::string_view description) {
    size_t head = 0, columns = 0, used = 0;
    while (head < description.size()) {
        const size_t width = shown_width(description, head, &used);
        if (columns + width > kDescriptionHead)
            break;
        columns += width;
        head += used;
    }
    const size_t tail = shown_back(description, description.size(), head, kDescriptionTail);
    if (tail == head)
        return std::string(description);
    return std::string(description.substr(0, head)) + std::string(kCut) + std::string(description.substr(tail));
}

// A piece's text as the parser is handed it: the bytes of the whole text
// where nothing has to change, else a copy in `copy` with the piece's long
// arrays held empty (their runs come after it), its rewrites applied, and
// a run of elements put inside an array's brackets.
TomlPieceText piece_text(std::string_view text, const TomlPlan& plan, const TomlPiece& piece, std::string& copy) {
    TomlPieceText out;
    out.header = piece.header_last > piece.header_first;
    const auto first_rewrite = std::lower_bound(plan.rewrites.begin(), plan.rewrites.end(), piece.first,
                                                [](const TomlRewrite& r, size_t at) { return r.first < at; });
    const bool rewritten = first_rewrite != plan.rewrites.end() && first_rewrite->first < piece.last;
    copy.clear();
    // The bytes [from, to) of the whole text, as the next bytes of the copy.
    const auto append = [&](size_t from, size_t to) {
        out.runs.push_back({copy.size(), from, false});
        copy.append(text.substr(from, to - from));
    };
    if (piece.carve != TomlPiece::kBlock) {
        static constexpr std::string_view kOpen = "v = [";
        out.runs.push_back({0, piece.first, true});
        copy.append(kOpen);
        append(piece.first, piece.last);
        out.runs.push_back({copy.size(), piece.last, true});
        copy.append("]");
    } else {
        // A byte order mark may only open the text: the parser passes over
        // one at the start of what it is handed, so a block that starts with
        // one elsewhere (on a header's line) goes behind a blank, after which
        // the parser refuses it as it does in the whole text.
        if (piece.first > 0 && text.substr(piece.first, kByteOrderMark.size()) == kByteOrderMark) {
            out.runs.push_back({0, piece.first, true});
            copy.append(" ");
        }
        size_t from = piece.first;
        for (const TomlCarve& carve : plan.carves) {
            if (carve.open < piece.first || carve.open >= piece.last)
                continue;
            append(from, carve.open + 1);
            from = carve.close;
        }
        if (copy.empty() && from == piece.first && !rewritten) {
            out.text = text.substr(piece.first, piece.last - piece.first);
            out.runs.push_back({0, piece.first, false});
            return out;
        }
        append(from, piece.last);
    }
    for (auto it = first_rewrite; it != plan.rewrites.end() && it->first < piece.last; ++it) {
        // Where the value lies in the copy, if the copy holds it.
        for (const TomlPieceText::Run& run : out.runs) {
            const size_t length = &run == &out.runs.back() ? copy.size() - run.piece : (&run + 1)->piece - run.piece;
            if (!run.synthetic && it->first >= run.whole && it->last <= run.whole + length) {
                const std::string form = toml_rewritten(text, *it);
                copy.replace(run.piece + (it->first - run.whole), form.size(), form);
                break;
            }
        }
    }
    out.text = copy;
    return out;
}

// A fault the parser found in a value it was handed in a shorter form is
// placed, and the value quoted, as the text holds them: the bytes the two
// forms share at their start and at their end stand where they are written,
// a place in what differs at its start, one past the shorter form just past
// the value as written.
void place_as_written(std::string_view text, const std::vector<TomlRewrite>& rewrites, TomlSyntaxFault& fault) {
    auto it = std::upper_bound(rewrites.begin(), rewrites.end(), fault.offset,
                               [](size_t at, const TomlRewrite& r) { return at < r.first; });
    if (it == rewrites.begin() || fault.offset >= (--it)->last)
        return;
    const std::string_view written = text.substr(it->first, it->last - it->first);
    std::string form = toml_rewritten(text, *it);
    form.erase(form.find_last_not_of(' ') + 1);
    size_t same_start = 0, same_end = 0;
    while (same_start < form.size() && form[same_start] == written[same_start])
        same_start++;
    while (same_end < form.size() - same_start && form[form.size() - 1 - same_end] == written[written.size() - 1 - same_end])
        same_end++;
    const size_t at = fault.offset - it->first;
    if (at >= form.size())
        fault.offset = it->last;
    else if (at >= form.size() - same_end)
        fault.offset = it->last - (form.size() - at);
    else if (at >= same_start)
        fault.offset = it->first + same_start;
    const std::string shorter = "'" + form + "'";
    for (size_t found = fault.description.find(shorter); found != std::string::npos;
         found = fault.description.find(shorter, found + 1)) {
        const std::string as_written = quoted_text(written);
        fault.description.replace(found, shorter.size(), as_written);
        found += as_written.size() - 1;
    }
}

[[noreturn]] void throw_syntax_error(const TomlSource& source, size_t offset, const std::string& description) {
    // A fault at the end of a text that ends with a line break stands on
    // that break, at the last line's end.
    const std::string_view text = source.text;
    if (offset >= text.size() && !text.empty() && text.back() == '\n')
        offset = text.size() - (text.size() >= 2 && text[text.size() - 2] == '\r' ? 2 : 1);
    const uint32_t line = source.lines.line_of(offset);
    size_t column = 1;
    for (size_t at = std::min(source.lines.start(line), offset); at < offset; at++)
        column += (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    const TomlPlace place(&source, {offset, offset + 1});
    const toml::source_location where(&place);
    const std::string message = toml::detail::format_underline(
        fmt::format("{} (line {}, column {})", description, line, column), {{where, "here"}});
    throw toml::syntax_error(text_shown_lines(message), where);
}

// A syntax error the parser found, as its message places and quotes it.
MergeFault parser_fault(const TomlSource& source, const TomlPlan& plan, TomlSyntaxFault fault) {
    place_as_written(source.text, plan.rewrites, fault);
    return {fault.offset, description_shown(fault.description)};
}

// Throws the first of `fault`, a fault of the block at `index`, and the
// syntax errors of the runs of its long arrays, which go to the parser
// after it, that stand before it in the text.
[[noreturn]] void throw_first(const TomlSource& source, const TomlPlan& plan, size_t index, MergeFault fault,
                              std::string& copy, std::vector<uint32_t>& line_starts) {
    for (size_t at = index + 1;
         at < plan.pieces.size() && plan.pieces[at].carve != TomlPiece::kBlock && plan.pieces[at].first < fault.offset;
         at++) {
        TomlSkippedTree skipped;
        TomlSyntaxFault found;
        // A run's fault at the place of the block's own (the end of the
        // elements, where the block's text goes on) is the run's: its
        // elements come first.
        if (!toml_parser_walk(piece_text(source.text, plan, plan.pieces[at], copy), skipped, found, line_starts) &&
            found.offset <= fault.offset)
            fault = parser_fault(source, plan, found);
    }
    throw_syntax_error(source, fault.offset, fault.description);
}

// Walks again what a block the parser stopped in at `stop` (a byte of the
// piece) holds before it, which may clash with what earlier pieces made: a
// fault the whole text meets first. That is every statement before the one
// the parser stopped in, and that one's key when the parser had read it and
// its `=`, for the parser looks a key's tables up before it reads the
// value: a `0` stands in for the value, placed where it starts (unless the
// key clashes within the piece, the parser's fault). True when the walk
// found a fault.
bool walk_before_fault(const TomlPieceText& part, size_t stop, ValueBuilder& builder,
                       std::vector<uint32_t>& line_starts) {
    size_t value = 0;
    const size_t start = toml_statement_start(part.text, stop, &value);
    TomlSyntaxFault ignored;
    if (value < stop || (value == stop && toml_parser_value_may_start(part.text, value))) {
        TomlPieceText with_key = part;
        const std::string text = std::string(part.text.substr(0, value)) + "0";
        const TomlPieceText::Run stand_in{value, part.to_whole(value), true};
        with_key.runs.erase(std::lower_bound(with_key.runs.begin(), with_key.runs.end(), value,
                                             [](const TomlPieceText::Run& run, size_t at) { return run.piece < at; }),
                            with_key.runs.end());
        with_key.runs.push_back(stand_in);
        with_key.text = text;
        // The sink sees nothing of a text the parser refuses.
        if (toml_parser_walk(with_key, builder, ignored, line_starts))
            return builder.fault().has_value();
    }
    TomlPieceText before = part;
    before.text = part.text.substr(0, start);
    return !before.text.empty() && toml_parser_walk(before, builder, ignored, line_starts) && builder.fault();
}

// Parses text that passed the checks, a piece at a time as `plan` says. A
// syntax error leaves as the library's own exception, its message in the
// library's form (the parser's description, where it stopped and a piece
// of the line quoted), escaped for display so no reader passes a file's
// escape sequences on to a terminal. Of the faults of a block the one the
// text meets first is named, as a parse of the whole text would.
TomlValue parse_checked(std::string text, const std::string& name, const TomlPlan& plan, uint64_t limit,
                        uint64_t* held_most = nullptr) {
    const auto source = std::make_shared<TomlSource>(toml_library_name(name), std::move(text));
    ValueBuilder builder(source, plan, name, limit);
    std::string copy;
    std::vector<uint32_t> line_starts;
    for (size_t index = 0; index < plan.pieces.size(); index++) {
        const TomlPiece& piece = plan.pieces[index];
        const TomlPieceText part = piece_text(source->text, plan, piece, copy);
        builder.begin_piece(piece);
        TomlSyntaxFault fault;
        if (!toml_parser_walk(part, builder, fault, line_starts)) {
            MergeFault first = parser_fault(*source, plan, fault);
            if (piece.carve != TomlPiece::kBlock)
                throw_syntax_error(*source, first.offset, first.description);
            // A clash at the place of the parser's fault is the text's first:
            // the parser met it before it read on.
            if (index > 0 && walk_before_fault(part, fault.piece_offset, builder, line_starts) &&
                builder.fault()->offset <= first.offset)
                first = *builder.fault();
            throw_first(*source, plan, index, first, copy, line_starts);
        }
        if (builder.fault())
            throw_first(*source, plan, index, *builder.fault(), copy, line_starts);
        builder.end_piece();
    }
    if (held_most)
        *held_most = builder.held_most();
    return builder.take();
}

} // namespace

TomlValue toml_text_parse(const std::string& text, const std::string& name, uint64_t limit) {
    if (text.size() > limit)
        refuse_size(limit, name);
    check_utf8(text, name);
    const TomlPlan plan = toml_scan(text, name, limit);
    return parse_checked(text, name, plan, limit);
}

TomlParseHeld toml_parse_held(const std::string& text, uint64_t limit) {
    check_utf8(text, "text.toml");
    const TomlPlan plan = toml_scan(text, "text.toml", limit);
    TomlParseHeld held{plan.bytes, 0};
    parse_checked(text, "text.toml", plan, limit, &held.held);
    return held;
}

TomlValue toml_file_parse(const std::filesystem::path& path, uint64_t limit) {
    const std::string name = path.string();
    std::string text = toml_file_read(path, limit);
    const TomlPlan plan = toml_scan(text, name, limit);
    return parse_checked(std::move(text), name, plan, limit);
}

std::pair<size_t, size_t> toml_value_bytes(const TomlValue& value) {
    const auto* place = dynamic_cast<const TomlPlace*>(toml::detail::get_region(value));
    if (!place)
        return {std::string::npos, std::string::npos};
    const TomlSpan span = place->span();
    return {span.first, span.last};
}

} // namespace TarnisV4
