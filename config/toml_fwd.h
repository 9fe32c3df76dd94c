// The TOML library's value type, declared without its headers: records and
// reader declarations that only pass values by reference include this, so
// that the many files reading the game configuration's records do not parse
// the whole library. Files that look inside a value include <toml.hpp>.
#pragma once

#include <unordered_map>
#include <vector>

namespace toml {

struct discard_comments;
template <typename Comment, template <typename...> class Table, template <typename...> class Array>
class basic_value;
// The library's own alias, with its default (comment-discarding) strategy.
using value = basic_value<discard_comments, std::unordered_map, std::vector>;

} // namespace toml
