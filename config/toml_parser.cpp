// The parse itself: toml++ reads a piece of the text in time linear in its
// length, and its tree is walked into the caller's sink, each subtree freed
// once it has been handed over. The caller hands the text over a piece at a
// time, so the parser's tree never holds more than one piece.
//
// toml++ places nodes by line and column, the column counted in characters
// after a byte order mark; the readers' values point into the text by byte.
// The line index finds a line's start in bounded time; the column is then
// walked on from the furthest place reached on that line (the values of a
// line come mostly in the order they are written), or, behind it, found at
// once while every character before it was a single byte, else walked from
// the line's start or, on a long line, from a checkpoint every 64
// characters: a long line of many values costs no more than a short one.
#include "config/toml_parser.h"

#include "config/toml_lines.h"
#include "debug/text_buffer.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace TarnisV4 {

namespace {

constexpr size_t kCheckpointEvery = 64;
// Columns up to this many characters are walked from their line's start.
constexpr size_t kShortWalk = 512;

// A piece up to this long has every line's start listed (4 bytes a line):
// its values are handed over in the order of their keys, on lines in no
// order, and each would otherwise look its line up in the sparse index.
constexpr size_t kListedLines = 1 << 20;

class Positions {
  public:
    Positions(std::string_view text, const TomlLines& lines, std::vector<uint32_t>& starts)
        : text_(text), lines_(lines), starts_(starts) {
        starts_.clear();
        if (text.size() > kListedLines)
            return;
        starts_.push_back(uint32_t(lines.start(1)));
        for (const char* at = text.data(); (at = static_cast<const char*>(
                                                std::memchr(at, '\n', size_t(text.data() + text.size() - at))));)
            starts_.push_back(uint32_t(++at - text.data()));
    }

    // Byte offset of a line and column counted from 1. A column past the
    // line's end gives its line break (or the text's end), so that a place
    // never moves to the next line.
    size_t offset(uint32_t line, uint32_t column) {
        if (line > lines_.count())
            return text_.size();
        line = std::max<uint32_t>(line, 1);
        if (line != cached_line_) {
            cached_line_ = line;
            cached_start_ = line <= starts_.size() ? starts_[line - 1] : lines_.start(line);
            reached_ = 0;
            reached_at_ = cached_start_;
            single_bytes_ = true;
        }
        size_t left = column > 0 ? column - 1 : 0;
        if (left >= reached_) {
            // On from the furthest place reached, which becomes this one.
            size_t walked = left - reached_;
            const size_t from = reached_at_;
            reached_at_ = walk(from, walked);
            const size_t characters = left - reached_ - walked;
            single_bytes_ = single_bytes_ && reached_at_ - from == characters;
            reached_ += characters;
            return reached_at_;
        }
        if (single_bytes_)
            return cached_start_ + left;
        size_t at = cached_start_;
        if (left > kShortWalk) {
            const std::vector<uint32_t>& marks = checkpoints(line, at);
            const size_t mark = std::min(left / kCheckpointEvery, marks.size() - 1);
            at = marks[mark];
            left -= mark * kCheckpointEvery;
        }
        return walk(at, left);
    }

    // A region of the piece as bytes of the whole text.
    TomlSpan span(const toml::source_region& region, const TomlPieceText& piece) {
        const size_t first = piece.to_whole(offset(region.begin.line, region.begin.column));
        const size_t last = piece.to_whole(offset(region.end.line, region.end.column));
        return {first, last < first ? first : last};
    }

  private:
    bool at_break(size_t at) const {
        return at >= text_.size() || text_[at] == '\n' ||
               (text_[at] == '\r' && at + 1 < text_.size() && text_[at + 1] == '\n');
    }

    // `characters` characters on from `at`, or up to the line's break, where
    // `characters` keeps those not walked.
    size_t walk(size_t at, size_t& characters) const {
        constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
        const auto holds = [](uint64_t word, char c) {
            const uint64_t x = word ^ (kOnes * uint8_t(c));
            return ((x - kOnes) & ~x & kHigh) != 0;
        };
        while (characters > 0) {
            // Eight characters of a byte each at a time, no line break among them.
            uint64_t word;
            if (characters >= 8 && text_.size() - at >= 8) {
                std::memcpy(&word, text_.data() + at, 8);
                if ((word & kHigh) == 0 && !holds(word, '\n') && !holds(word, '\r')) {
                    at += 8;
                    characters -= 8;
                    continue;
                }
            }
            if (at_break(at))
                break;
            at++;
            while (at < text_.size() && ((unsigned char)text_[at] & 0xC0) == 0x80)
                at++;
            characters--;
        }
        return at;
    }

    // Byte offsets of characters 0, 64, 128, ... of a line, made on first use.
    const std::vector<uint32_t>& checkpoints(uint32_t line, size_t start) {
        auto [it, made] = checkpoints_.try_emplace(line);
        if (made) {
            for (size_t at = start;;) {
                it->second.push_back(uint32_t(at));
                size_t characters = kCheckpointEvery;
                at = walk(at, characters);
                if (at_break(at))
                    break;
            }
        }
        return it->second;
    }

    std::string_view text_;
    const TomlLines& lines_;
    // The caller's, kept from piece to piece.
    std::vector<uint32_t>& starts_;
    uint32_t cached_line_ = 0;
    size_t cached_start_ = 0;
    // The furthest place reached on the cached line: its character and
    // byte, and whether every character up to it was a single byte.
    size_t reached_ = 0, reached_at_ = 0;
    bool single_bytes_ = true;
    std::unordered_map<uint32_t, std::vector<uint32_t>> checkpoints_;
};

TomlDateTime date_time_of(const toml::date* date, const toml::time* time, const toml::time_offset* offset) {
    TomlDateTime value;
    if (date) {
        value.has_date = true;
        value.year = date->year;
        value.month = date->month;
        value.day = date->day;
    }
    if (time) {
        value.has_time = true;
        value.hour = time->hour;
        value.minute = time->minute;
        value.second = time->second;
        value.nanosecond = time->nanosecond;
    }
    if (offset) {
        value.has_offset = true;
        value.offset_minutes = offset->minutes;
    }
    return value;
}

struct Walk {
    const TomlPieceText& piece;
    TomlTreeSink& sink;
    Positions& positions;
};

// What made a table the piece holds: on a header's piece, what stands on
// its first line is the header's, the deepest of it the header's own.
TomlTableKind kind_of(const toml::table& table, const TomlPieceText& piece) {
    if (table.is_inline())
        return TomlTableKind::inline_table;
    if (!piece.header || table.source().begin.line != 1)
        return TomlTableKind::dotted;
    for (auto&& [key, member] : table)
        if (member.source().begin.line == 1)
            return TomlTableKind::header_path;
    return TomlTableKind::header;
}

// Depth first; nesting is bounded by the caller's check of the text.
void walk(toml::node& node, Walk& w, TomlTableKind kind) {
    const TomlSpan where = w.positions.span(node.source(), w.piece);
    TomlTreeSink& sink = w.sink;
    switch (node.type()) {
    case toml::node_type::table: {
        toml::table& table = *node.as_table();
        sink.open_table(where, kind);
        for (auto&& [key, member] : table) {
            sink.key(key.str());
            walk(member, w, member.is_table() ? kind_of(*member.as_table(), w.piece) : TomlTableKind::dotted);
        }
        sink.close();
        table.clear();
        break;
    }
    case toml::node_type::array: {
        toml::array& array = *node.as_array();
        sink.open_array(where, array.size(), w.piece.header && node.source().begin.line == 1);
        for (toml::node& element : array)
            walk(element, w, element.is_table() ? kind_of(*element.as_table(), w.piece) : TomlTableKind::dotted);
        sink.close();
        array.clear();
        break;
    }
    case toml::node_type::string:
        sink.string(node.as_string()->get(), where);
        break;
    case toml::node_type::integer:
        sink.integer(node.as_integer()->get(), where);
        break;
    case toml::node_type::floating_point:
        sink.floating(node.as_floating_point()->get(), where);
        break;
    case toml::node_type::boolean:
        sink.boolean(node.as_boolean()->get(), where);
        break;
    case toml::node_type::date:
        sink.date_time(date_time_of(&node.as_date()->get(), nullptr, nullptr), where);
        break;
    case toml::node_type::time:
        sink.date_time(date_time_of(nullptr, &node.as_time()->get(), nullptr), where);
        break;
    case toml::node_type::date_time: {
        const toml::date_time& value = node.as_date_time()->get();
        sink.date_time(date_time_of(&value.date, &value.time, value.offset ? &*value.offset : nullptr), where);
        break;
    }
    case toml::node_type::none:
        break;
    }
}

} // namespace

bool toml_parser_value_may_start(std::string_view text, size_t at) {
    if (at >= text.size())
        return false;
    uint32_t code = 0;
    text_utf8_sequence(reinterpret_cast<const unsigned char*>(text.data()) + at, text.size() - at, &code);
    return !toml::impl::is_value_terminator(char32_t(code));
}

size_t TomlPieceText::to_whole(size_t offset) const {
    const auto after = std::upper_bound(runs.begin(), runs.end(), offset,
                                        [](size_t o, const Run& run) { return o < run.piece; });
    if (after == runs.begin())
        return offset;
    const Run& run = *(after - 1);
    return run.synthetic ? run.whole : run.whole + (offset - run.piece);
}

bool toml_parser_walk(const TomlPieceText& piece, TomlTreeSink& sink, TomlSyntaxFault& fault,
                      std::vector<uint32_t>& line_starts) {
    const TomlLines lines(piece.text);
    Positions positions(piece.text, lines, line_starts);
    toml::table root;
    try {
        root = toml::parse(piece.text, std::string_view());
    } catch (const toml::parse_error& e) {
        fault.description = std::string(e.description());
        fault.piece_offset = positions.offset(e.source().begin.line, e.source().begin.column);
        fault.offset = piece.to_whole(fault.piece_offset);
        return false;
    }
    Walk w{piece, sink, positions};
    walk(root, w, TomlTableKind::root);
    return true;
}

} // namespace TarnisV4
