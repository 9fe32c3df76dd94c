// The parse itself: toml++ reads the text in time linear in its length,
// and its tree is walked into the caller's sink, each subtree freed once it
// has been handed over so the two trees never both hold the whole document.
//
// toml++ places nodes by line and column, the column counted in characters;
// the readers' values point into the text by byte. The line index turns one
// into the other in constant time on ASCII lines; other lines are walked,
// a long one from a checkpoint every 64 characters, so a long line of many
// values costs no more than a short one.
#include "config/toml_parser.h"

#include <toml++/toml.h>

#include <unordered_map>
#include <vector>

namespace TarnisV4 {

namespace {

constexpr uint32_t kNotAscii = 0x80000000u;
constexpr uint32_t kCheckpointEvery = 64;
// Lines up to this many bytes are walked from their start.
constexpr size_t kShortLine = 512;

class Positions {
  public:
    explicit Positions(std::string_view text) : text_(text) {
        line_start_.push_back(0);
        bool ascii = true;
        for (size_t i = 0; i < text.size(); i++) {
            const unsigned char c = (unsigned char)text[i];
            if (c == '\n') {
                if (!ascii)
                    line_start_.back() |= kNotAscii;
                line_start_.push_back(uint32_t(i + 1));
                ascii = true;
            } else if (c >= 0x80) {
                ascii = false;
            }
        }
        if (!ascii)
            line_start_.back() |= kNotAscii;
    }

    // Byte offset of a line and column counted from 1; past the line's end
    // (or the text's), its end.
    size_t offset(uint32_t line, uint32_t column) {
        if (line == 0)
            return 0;
        if (line > line_start_.size())
            return text_.size();
        const uint32_t entry = line_start_[line - 1];
        const size_t start = entry & ~kNotAscii;
        const size_t end = line < line_start_.size() ? (line_start_[line] & ~kNotAscii) : text_.size();
        const size_t characters = column > 0 ? column - 1 : 0;
        if (!(entry & kNotAscii))
            return std::min(start + characters, end);
        size_t at = start, left = characters;
        // A short line is walked; a long one from its nearest checkpoint.
        if (end - start > kShortLine) {
            const std::vector<uint32_t>& marks = checkpoints(line - 1, start, end);
            const size_t mark = characters / kCheckpointEvery;
            if (mark >= marks.size())
                return end;
            at = marks[mark];
            left = characters % kCheckpointEvery;
        }
        for (; left > 0 && at < end; left--)
            at = next_character(at, end);
        return at;
    }

    TomlSpan span(const toml::source_region& region) {
        const size_t first = offset(region.begin.line, region.begin.column);
        const size_t last = offset(region.end.line, region.end.column);
        return {first, last < first ? first : last};
    }

  private:
    size_t next_character(size_t at, size_t end) const {
        at++;
        while (at < end && ((unsigned char)text_[at] & 0xC0) == 0x80)
            at++;
        return at;
    }

    // Byte offsets of characters 0, 64, 128, ... of a line holding bytes
    // outside ASCII, made on first use.
    const std::vector<uint32_t>& checkpoints(uint32_t line, size_t start, size_t end) {
        auto [it, made] = checkpoints_.try_emplace(line);
        if (made) {
            size_t character = 0;
            for (size_t at = start; at < end; at = next_character(at, end), character++) {
                if (character % kCheckpointEvery == 0)
                    it->second.push_back(uint32_t(at));
            }
        }
        return it->second;
    }

    std::string_view text_;
    // Each line's first byte, with kNotAscii set on lines holding other bytes.
    std::vector<uint32_t> line_start_;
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

// Depth first; nesting is bounded by the caller's check of the text.
void walk(toml::node& node, TomlTreeSink& sink, Positions& positions) {
    const TomlSpan where = positions.span(node.source());
    switch (node.type()) {
    case toml::node_type::table: {
        toml::table& table = *node.as_table();
        sink.open_table(where);
        for (auto&& [key, member] : table) {
            sink.key(key.str());
            walk(member, sink, positions);
        }
        sink.close();
        table.clear();
        break;
    }
    case toml::node_type::array: {
        toml::array& array = *node.as_array();
        sink.open_array(where, array.size());
        for (toml::node& element : array)
            walk(element, sink, positions);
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

bool toml_parser_walk(std::string_view text, TomlTreeSink& sink, TomlSyntaxFault& fault) {
    toml::table root;
    try {
        root = toml::parse(text, std::string_view());
    } catch (const toml::parse_error& e) {
        Positions positions(text);
        fault.description = std::string(e.description());
        fault.line = e.source().begin.line;
        fault.column = e.source().begin.column;
        fault.offset = positions.offset(fault.line, fault.column);
        return false;
    }
    Positions positions(text);
    walk(root, sink, positions);
    return true;
}

} // namespace TarnisV4
