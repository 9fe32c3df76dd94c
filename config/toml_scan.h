// The check of a TOML text before it is parsed, behind config/toml_text.h:
// one pass that tokenises the text as the parser will (strings and
// comments skipped) and bounds what the parse may cost, and that finds the
// values TOML allows but the parser cannot take as written. Only
// config/toml_text.cpp uses this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TarnisV4 {

// A value the parser is handed in another form of the same length: a
// number or a date and time, [first, last) of the text. The parser refuses
// a leap second, which TOML allows, so a `60` of seconds goes as 59 and the
// value is given back with 60; and it stops at numbers longer than it reads
// ahead or outside the range it converts, and at fractional seconds past
// its precision, so those go in a shorter form padded with blanks: the
// nearest binary64 of a float (infinity past the largest, as IEEE 754
// rounds), an integer's digits without leading zeros or underscores,
// fractional seconds cut to nanoseconds (TOML truncates excess precision).
struct TomlRewrite {
    uint32_t first;
    uint32_t last;
    bool leap_second;
};

// Scans `text` once and throws TomlTextError (named `name`): too_deep
// past kTomlNestingLimit, too_costly past the value limit of a reader of
// files up to `limit` bytes, or for a table given more than 8,192 keys by
// one header's block of lines or one inline table, or more than 8,192
// different table headers. Returns the values to rewrite, in text order.
std::vector<TomlRewrite> toml_scan(std::string_view text, const std::string& name, uint64_t limit);

// `text` with each rewrite applied, for the parser.
std::string toml_rewritten(std::string_view text, const std::vector<TomlRewrite>& rewrites);

} // namespace TarnisV4
