// Reading helpers shared by the table readers of game.toml.
#include "config/game_toml_read.h"

#include "config/project_root.h"
#include "config/toml_text.h"

#include <stdexcept>

namespace TarnisV4::game_toml {

void fail(const std::string& message) {
    throw std::runtime_error(message);
}

// The returned pointer points into `table` and stays valid only while that table lives.
const TomlValue* lookup(const TomlValue& table, const std::string& key) {
    if (!table.contains(key))
        return nullptr;
    return &table.at(key);
}

// An absent key or a non-string value raises the TOML library's error before parse_hex runs.
uint32_t hex(const TomlValue& table, const std::string& key, const std::string& label) {
    return parse_hex(toml::find<std::string>(table, key), label);
}

// Every element is checked with the same label, so a message names the key but not the element's
// position.
std::vector<uint32_t> hex_list(const TomlValue& table, const std::string& key, const std::string& label) {
    std::vector<uint32_t> values;
    if (!table.contains(key))
        return values;
    for (const std::string& text : toml::find<std::vector<std::string>>(table, key))
        values.push_back(parse_hex(text, label));
    return values;
}

// A negative integer keeps its bit pattern: -1 becomes 0xFFFFFFFF.
uint32_t integer_bits(const TomlValue& table, const std::string& key) {
    return static_cast<uint32_t>(toml::find<std::int64_t>(table, key));
}

void optional_integer_bits(const TomlValue& table, const std::string& key, uint32_t& out) {
    if (table.contains(key))
        out = integer_bits(table, key);
}

void optional_bool(const TomlValue& table, const std::string& key, bool& out) {
    if (table.contains(key))
        out = toml::find<bool>(table, key);
}

// A wrong type, such as the string "5", silently yields the fallback instead of an error.
uint32_t lenient_integer_bits(const TomlValue& table, const std::string& key, uint32_t fallback) {
    const TomlValue* value = lookup(table, key);
    if (!value || !value->is_integer())
        return fallback;
    return static_cast<uint32_t>(value->as_integer());
}

bool lenient_bool(const TomlValue& table, const std::string& key, bool fallback) {
    const TomlValue* value = lookup(table, key);
    if (!value || !value->is_boolean())
        return fallback;
    return value->as_boolean();
}

// When project_root is itself relative, std::filesystem::absolute resolves it against the working
// directory.
std::filesystem::path path_value(const ReadContext& context, const std::string& text) {
    return std::filesystem::absolute(context.project_root / text);
}

} // namespace TarnisV4::game_toml
