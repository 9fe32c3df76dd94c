// Game options file and option persistence. The persistence state is fixed
// size and lives for the whole process: translated code calls the store
// hook from deep inside guest code and the save runs in an exit handler, so
// neither may allocate state of its own or fail loudly.
#include "config/game_options.h"

#include "config/atomic_file.h"
#include "config/project_root.h"
#include "config/toml_text.h"
#include "core/bus.h"
#include "debug/text_buffer.h"
#include "platform/regular_file.h"

#include <fmt/format.h>
#include <stdexcept>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace TarnisV4 {

GameOptions load_game_options(const std::filesystem::path& path) {
    GameOptions result;
    std::error_code status_error;
    if (path.empty() || !std::filesystem::exists(path, status_error))
        return result;
    const TomlValue root = toml_file_parse(path);
    if (!root.contains("option"))
        return result;
    for (const TomlValue& entry : toml::find<TomlArray>(root, "option")) {
        GameOption option;
        option.name = toml::find<std::string>(entry, "name");
        // The messages quote a piece of the name: it may be as long as the file.
        const std::string name = text_quoted(option.name);
        option.addr =
            parse_hex(toml::find<std::string>(entry, "addr"), fmt::format("game_options [[option]] '{}' addr", name));
        option.size = static_cast<int32_t>(toml::find<std::int64_t>(entry, "size"));
        if (option.size != 1 && option.size != 2)
            throw std::runtime_error(
                fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", name, option.size));
        if (entry.contains("init_store_pc"))
            option.init_store_pc = parse_hex(toml::find<std::string>(entry, "init_store_pc"),
                                             fmt::format("game_options '{}' init_store_pc", name));
        if (entry.contains("max")) {
            option.max = toml::find<std::int64_t>(entry, "max");
            if (entry.contains("min"))
                option.min = toml::find<std::int64_t>(entry, "min");
            if (option.max < option.min)
                throw std::runtime_error(
                    fmt::format("game_options '{}' max ({}) < min ({})", name, option.max, option.min));
            option.has_range = true;
        }
        result.options.push_back(std::move(option));
    }
    return result;
}

std::filesystem::path game_options_persist_path(const std::filesystem::path& state_dir, const std::string& game_id) {
    // The id comes from game.toml; it names a file, never a directory path.
    std::string name = game_id.empty() ? std::string("game") : game_id;
    for (char& c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F)
            c = '_';
    }
    return state_dir / (name + ".options");
}

} // namespace TarnisV4

namespace {

constexpr int kMaxFields = 32;
constexpr int kFormatVersion = 1;

int32_t g_count = 0; // armed fields; 0 = persistence off
char g_path[1024];
uint32_t g_addr[kMaxFields];
uint8_t g_size[kMaxFields];
char g_name[kMaxFields][32];
int32_t g_vmin[kMaxFields];
int32_t g_vmax[kMaxFields];
uint32_t g_loaded[kMaxFields];
uint8_t g_loaded_valid[kMaxFields];
uint8_t g_have_file = 0; // the file supplied at least one accepted value

// Diagnostics for the debug summary.
uint8_t g_dbg_fopen = 0;
int32_t g_dbg_matched = 0;
int32_t g_dbg_rejected = 0;
uint8_t g_dbg_ver_bad = 0;

void load_persisted_values() {
    // Not a regular file (a FIFO would block start-up, a device never ends): as if absent.
    FILE* file = regular_file_open(g_path, nullptr);
    if (!file)
        return;
    g_dbg_fopen = 1;
    int32_t matched = 0;
    char line[256];
    while (fgets(line, sizeof line, file)) {
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '#')
            continue;
        char* equals = strchr(line, '=');
        if (!equals)
            continue;
        *equals = '\0';
        const long long value = strtoll(equals + 1, nullptr, 0);
        if (strcmp(line, "format_version") == 0) {
            // A newer runtime's file may mean something else by its lines.
            if (value > kFormatVersion) {
                g_dbg_ver_bad = 1;
                fclose(file);
                return;
            }
            continue;
        }
        for (int i = 0; i < g_count; i++) {
            if (strcmp(line, g_name[i]) != 0)
                continue;
            if (value < g_vmin[i] || value > g_vmax[i]) {
                g_dbg_rejected++;
            } else {
                g_loaded[i] = static_cast<uint32_t>(value);
                g_loaded_valid[i] = 1;
                matched++;
            }
            break;
        }
    }
    fclose(file);
    g_dbg_matched = matched;
    g_have_file = matched >= 1;
}

uint32_t current_value(int field) {
    uint32_t value = 0;
    for (uint32_t byte = 0; byte < g_size[field]; byte++)
        value |= (psx_read_byte(g_addr[field] + byte) & 0xFF) << (8 * byte);
    return value;
}

void append_json_string(std::string& out, const char* text) {
    out += '"';
    for (const char* p = text; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += *p;
        } else if (c < 0x20) {
            out += fmt::format("\\u{:04x}", c);
        } else {
            out += *p;
        }
    }
    out += '"';
}

} // namespace

extern "C" {

void game_options_configure(const char* path, const uint32_t* addrs, const uint8_t* sizes, const char* const* names,
                            const int32_t* mins, const int32_t* maxs, int32_t count) {
    g_count = 0;
    if (!path || count <= 0)
        return;
    const int armed = count < kMaxFields ? count : kMaxFields;
    snprintf(g_path, sizeof g_path, "%s", path);
    for (int i = 0; i < armed; i++) {
        g_addr[i] = addrs[i];
        g_size[i] = sizes[i] == 2 ? 2 : 1;
        const char* name = (names && names[i]) ? names[i] : "f";
        snprintf(g_name[i], sizeof g_name[i], "%s", name);
        g_vmin[i] = mins ? mins[i] : INT32_MIN;
        g_vmax[i] = maxs ? maxs[i] : INT32_MAX;
        g_loaded_valid[i] = 0;
    }
    g_count = armed;
    g_have_file = 0;
    g_dbg_fopen = 0;
    g_dbg_matched = 0;
    g_dbg_rejected = 0;
    g_dbg_ver_bad = 0;
    load_persisted_values();
}

uint32_t psx_game_option_store(uint32_t addr, uint32_t value) {
    if (!g_have_file)
        return value;
    // KUSEG, KSEG0 and KSEG1 forms of one physical address are one field.
    for (int i = 0; i < g_count; i++) {
        if (((g_addr[i] ^ addr) & 0x1FFFFFFF) == 0)
            return g_loaded_valid[i] ? g_loaded[i] : value;
    }
    return value;
}

void game_options_save_now(void) {
    if (g_count < 1)
        return;
    uint32_t values[kMaxFields];
    bool any_nonzero = false;
    for (int i = 0; i < g_count; i++) {
        values[i] = current_value(i);
        any_nonzero |= values[i] != 0;
    }
    // Nothing worth keeping yet; a file that supplied values is rewritten
    // even with zeros, since the player may have chosen them.
    if (!any_nonzero && !g_have_file)
        return;

    // A crash or full disk half-way must not cost the options saved before.
    std::string text = fmt::format("# Persistent game options (issue #5). Written by the runtime on exit.\n"
                                   "format_version={}\n",
                                   kFormatVersion);
    for (int i = 0; i < g_count; i++)
        text += fmt::format("{}={}\n", g_name[i], values[i]);
    TarnisV4::atomic_file_write(g_path, text);
}

int32_t game_options_debug_json(char* buf, int32_t cap) {
    std::string path = g_path;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    std::string text =
        fmt::format("{{\"count\":{},\"have_file\":{},\"fopen\":{},\"matched\":{},\"rejected\":{},"
                    "\"version_rejected\":{},\"format_version\":{},\"path\":",
                    g_count, g_have_file, g_dbg_fopen, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad, kFormatVersion);
    append_json_string(text, path.c_str());
    text += ",\"fields\":[";
    for (int i = 0; i < g_count; i++) {
        if (i > 0)
            text += ',';
        text += "{\"name\":";
        append_json_string(text, g_name[i]);
        text +=
            fmt::format(",\"addr\":\"0x{:08X}\",\"size\":{},\"min\":{},\"max\":{},\"loaded\":{},\"valid\":{},"
                        "\"cur\":{}}}",
                        g_addr[i], g_size[i], g_vmin[i], g_vmax[i], g_loaded[i], g_loaded_valid[i], current_value(i));
    }
    text += "]}";
    if (buf && cap > 0) {
        const size_t length = text.size() < static_cast<size_t>(cap) ? text.size() : static_cast<size_t>(cap) - 1;
        memcpy(buf, text.data(), length);
        buf[length] = '\0';
    }
    return static_cast<int32_t>(text.size());
}

} // extern "C"
