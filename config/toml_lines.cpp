// The line index of a TOML text (config/toml_lines.h). Every lookup starts
// from the nearest kept line start and counts line breaks over less than a
// KiB: a line of any length is never walked, since the start after a long
// line is always kept.
#include "config/toml_lines.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace TarnisV4 {

namespace {

constexpr uint32_t kKeepEvery = 32;
constexpr size_t kKeepAfter = 1024;

} // namespace

TomlLines::TomlLines(std::string_view text) : text_(text) {
    assert(text.size() <= UINT32_MAX);
    const size_t body = text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
    kept_.push_back({1, uint32_t(body)});
    uint32_t line = 1;
    for (size_t at = body; at < text.size();) {
        const void* found = std::memchr(text.data() + at, '\n', text.size() - at);
        if (!found)
            break;
        at = size_t(static_cast<const char*>(found) - text.data()) + 1;
        line++;
        const Kept& last = kept_.back();
        if (line - last.line >= kKeepEvery || at - last.start >= kKeepAfter)
            kept_.push_back({line, uint32_t(at)});
    }
    count_ = line;
}

const TomlLines::Kept& TomlLines::kept_for_line(uint32_t line) const {
    const auto after =
        std::upper_bound(kept_.begin(), kept_.end(), line, [](uint32_t l, const Kept& k) { return l < k.line; });
    return *(after - 1);
}

const TomlLines::Kept& TomlLines::kept_for_offset(size_t offset) const {
    const auto after =
        std::upper_bound(kept_.begin(), kept_.end(), offset, [](size_t o, const Kept& k) { return o < k.start; });
    return after == kept_.begin() ? kept_.front() : *(after - 1);
}

size_t TomlLines::start(uint32_t line) const {
    if (line > count_)
        return text_.size();
    const Kept& kept = kept_for_line(std::max<uint32_t>(line, 1));
    size_t at = kept.start;
    for (uint32_t l = kept.line; l < line; l++)
        at = size_t(static_cast<const char*>(std::memchr(text_.data() + at, '\n', text_.size() - at)) - text_.data()) + 1;
    return at;
}

size_t TomlLines::end(uint32_t line) const {
    if (line >= count_)
        return text_.size();
    size_t at = start(line + 1) - 1;
    if (at > 0 && text_[at - 1] == '\r')
        at--;
    return at;
}

uint32_t TomlLines::line_of(size_t offset) const {
    const Kept& kept = kept_for_offset(offset);
    if (offset <= kept.start)
        return kept.line;
    // No line break lies a KiB or more past a kept start before the next one.
    const size_t until = std::min({offset, size_t(kept.start) + kKeepAfter, text_.size()});
    return kept.line + uint32_t(std::count(text_.data() + kept.start, text_.data() + until, '\n'));
}

} // namespace TarnisV4
