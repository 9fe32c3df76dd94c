// The value type the TOML readers work on, declared without the library's
// headers: records and reader declarations that only pass values by
// reference include this, so that the many files reading the game
// configuration's records do not parse the whole library. Files that look
// inside a value include config/toml_text.h.
#pragma once

#include <map>
#include <vector>

namespace toml {

struct discard_comments;
template <typename Comment, template <typename...> class Table, template <typename...> class Array> class basic_value;

} // namespace toml

namespace TarnisV4 {

// Tables are ordered maps, not the library's default hash maps: its hash is
// fixed and invertible, so a file could hold thousands of keys of one hash
// value and make each insert compare against every key before it. An
// ordered map costs the same whatever the keys, and every reader's lookups
// are by name.
using TomlValue = toml::basic_value<toml::discard_comments, std::map, std::vector>;

} // namespace TarnisV4
