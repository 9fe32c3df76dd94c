// Reading helpers shared by the table readers of game.toml: the conventions
// every table follows for hex values, hex lists, integers and paths, so that
// each reader states only its keys and rules. Internal to config/.
#pragma once

#include "config/toml_fwd.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TarnisV4::game_toml {

// What a table reader needs besides its table: the file's absolute path,
// which opens most messages, and the root that relative paths hang from.
struct ReadContext {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string where; // config_path as text
};

// Throws std::runtime_error whose whole text is `message`.
[[noreturn]] void fail(const std::string& message);

// The value of `key` in `table`, or null when absent. Looking inside a value
// that is not a table raises the TOML library's type error, as every lookup
// of the readers does.
const TomlValue* lookup(const TomlValue& table, const std::string& key);

// Required hex value: a TOML string converted by parse_hex with `label`.
uint32_t hex(const TomlValue& table, const std::string& key, const std::string& label);

// Optional hex list in file order, repeats kept; empty when the key is absent.
std::vector<uint32_t> hex_list(const TomlValue& table, const std::string& key, const std::string& label);

// Required integer keeping its low 32 bits as the bit pattern.
uint32_t integer_bits(const TomlValue& table, const std::string& key);

// Optional integer or boolean: `out` keeps its value when the key is absent.
void optional_integer_bits(const TomlValue& table, const std::string& key, uint32_t& out);
void optional_bool(const TomlValue& table, const std::string& key, bool& out);

// Lenient keys: the default also stands when the value has another type.
uint32_t lenient_integer_bits(const TomlValue& table, const std::string& key, uint32_t fallback);
bool lenient_bool(const TomlValue& table, const std::string& key, bool fallback);

// Path value: appended to the project root (an absolute text replaces it),
// then made absolute; no normalisation, no existence test.
std::filesystem::path path_value(const ReadContext& context, const std::string& text);

} // namespace TarnisV4::game_toml
