// Reader of game.toml. The tables are read in a fixed order, because the
// order decides which message a file with several faults produces; each
// table with rules of its own has its own reader beside this file.
#include "config/game_config.h"

#include "config/game_toml_read.h"
#include "config/project_root.h"
#include "config/ps1_exe.h"
#include "config/toml_text.h"
#include "debug/text_buffer.h"

#include <fmt/format.h>
#include <optional>

namespace TarnisV4 {

using namespace game_toml;

namespace {

// Folds only ASCII A to Z; every other byte, including each byte of a multi-byte UTF-8 character,
// passes through unchanged. This makes the hash, fingerprint and viewport texts compare without
// regard to case.
std::string lower_case(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// An absent key gives an empty string. A key that is present but holds another type still raises
// the TOML library's type error through toml::find.
std::string optional_string(const TomlValue& table, const std::string& key) {
    return table.contains(key) ? toml::find<std::string>(table, key) : std::string();
}

// exe_text is handed back to the caller because the recompiler reader later needs the file's own
// text of "exe" or "rom", not the resolved path.
void read_game_table(const TomlValue& root, const ReadContext& context, GameTable& game, std::string& exe_text) {
    // [program] is consulted only when there is no [game]; the keys of the two tables are never
    // merged.
    const TomlValue* found = lookup(root, "game");
    if (!found)
        found = lookup(root, "program");
    if (!found)
        fail(fmt::format("{}: missing [game] (or [program]) block", context.where));
    const TomlValue& table = *found;

    // "name" is the one required text key; when it is absent, the TOML library's own error ends
    // the read.
    game.name = toml::find<std::string>(table, "name");
    game.id = optional_string(table, "id");
    game.region = optional_string(table, "region");
    // Without the key, players keeps its default of 1. Only the low 32 bits of the integer
    // survive, so 4294967298 becomes 2.
    if (table.contains("players"))
        game.players = static_cast<int32_t>(integer_bits(table, "players"));
    // When both keys are given, "exe" wins and "rom" is ignored.
    if (table.contains("exe"))
        exe_text = toml::find<std::string>(table, "exe");
    else if (table.contains("rom"))
        exe_text = toml::find<std::string>(table, "rom");
    else
        fail(fmt::format("{}: [game] missing 'exe' or 'rom' field", context.where));
    game.exe = path_value(context, exe_text);

    // The executable is opened only for what the file leaves out; a header
    // that cannot be read just leaves the fallbacks below.
    const bool has_load = table.contains("load_address");
    const bool has_entry = table.contains("entry_pc");
    const bool has_text = table.contains("text_size");
    const bool has_stack = table.contains("stack_base");
    std::optional<Tarnis::PS1Executable> exe;
    // Once all four keys are present, this reader never opens the executable. The parser's error
    // text is discarded, and a failed parse leaves exe empty.
    if (!(has_load && has_entry && has_text && has_stack)) {
        std::string ignored;
        exe = Tarnis::PS1ExeParser::parse_file(game.exe, ignored);
    }

    // load_address has no constant default, so without the key and without a readable header the
    // read stops here.
    if (has_load)
        game.load_address = hex(table, "load_address", "game.load_address");
    else if (exe)
        game.load_address = exe->header.load_address;
    else
        fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");

    // This fallback relies on load_address having been set just above, which is why load_address
    // is read first.
    if (has_entry)
        game.entry_pc = hex(table, "entry_pc", "game.entry_pc");
    else
        game.entry_pc = exe ? exe->header.entry_pc : game.load_address;

    // A given text_size is taken as it stands. A header value is rounded up to whole pages: 0x1801
    // plus 4095 is 0x2800, and masking with ~4095 gives 0x2000. An already aligned 0x2000 stays
    // 0x2000.
    if (has_text)
        game.text_size = hex(table, "text_size", "game.text_size");
    else if (exe)
        game.text_size = (exe->header.text_size + 4095) & ~4095u;
    else
        fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");

    // A header initial_sp of 0 counts as absent, so the constant below is used instead.
    if (has_stack)
        game.stack_base = hex(table, "stack_base", "game.stack_base");
    else if (exe && exe->header.initial_sp != 0)
        game.stack_base = exe->header.initial_sp;
    else
        game.stack_base = 0x801FFFF0;

    // The "discs" list takes precedence over a single "disc". With neither key the list stays
    // empty. Each entry is resolved against the project root, like exe.
    if (table.contains("discs")) {
        for (const std::string& disc : toml::find<std::vector<std::string>>(table, "discs"))
            game.discs.push_back(path_value(context, disc));
    } else if (table.contains("disc")) {
        game.discs.push_back(path_value(context, toml::find<std::string>(table, "disc")));
    }
    // Serials are kept exactly as written; unlike disc_sha1, they are not lower-cased.
    if (table.contains("disc_serials"))
        game.disc_serials = toml::find<std::vector<std::string>>(table, "disc_serials");
    // has_disc_crc separates an absent CRC from a CRC whose value is 0.
    if (table.contains("disc_crc")) {
        game.disc_crc = hex(table, "disc_crc", "game.disc_crc");
        game.has_disc_crc = true;
    }
    game.disc_sha1 = lower_case(optional_string(table, "disc_sha1"));
}

// With no [netplay] table, every field keeps its default. No ReadContext is needed because none of
// these messages names the file.
void read_netplay_table(const TomlValue& root, NetplayTable& netplay) {
    const TomlValue* found = lookup(root, "netplay");
    if (!found)
        return;
    const TomlValue& table = *found;
    optional_bool(table, "require_cue", netplay.require_cue);
    if (table.contains("required_tracks"))
        netplay.required_tracks = static_cast<int32_t>(integer_bits(table, "required_tracks"));
    // As with disc_crc, the flag separates an absent value from a lead-out of 0.
    if (table.contains("required_leadout_lba")) {
        netplay.required_leadout_lba = static_cast<int32_t>(integer_bits(table, "required_leadout_lba"));
        netplay.has_required_leadout_lba = true;
    }
    // The single fingerprint and the list are both kept; neither replaces the other.
    netplay.required_disc_fp = lower_case(optional_string(table, "required_disc_fp"));
    if (table.contains("required_disc_fps"))
        for (const std::string& fingerprint : toml::find<std::vector<std::string>>(table, "required_disc_fps"))
            netplay.required_disc_fps.push_back(lower_case(fingerprint));

    // The value is checked after lower-casing, so "Vertical_Split" is accepted and stored as
    // "vertical_split".
    netplay.local_viewport = lower_case(optional_string(table, "local_viewport"));
    if (!netplay.local_viewport.empty() && netplay.local_viewport != "vertical_split")
        fail(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'",
                         text_quoted(netplay.local_viewport)));
    netplay.local_viewport_aspect = lower_case(optional_string(table, "local_viewport_aspect"));
    const std::string& aspect = netplay.local_viewport_aspect;
    if (!aspect.empty() && aspect != "16:9" && aspect != "21:9" && aspect != "adaptive")
        fail(fmt::format("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", or \"adaptive\", got '{}'",
                         text_quoted(aspect)));
    // The dependency is checked only after both values pass their own checks, so an unknown aspect
    // is reported before a missing viewport.
    if (!aspect.empty() && netplay.local_viewport.empty())
        fail("[netplay] local_viewport_aspect requires local_viewport");
}

void read_load_accel_table(const TomlValue& root, const ReadContext& context, VsyncQueryTable& vsync) {
    const TomlValue* load_accel = lookup(root, "load_accel");
    // A missing [load_accel] or a missing vsync_query sub-table leaves vsync untouched.
    const TomlValue* found = load_accel ? lookup(*load_accel, "vsync_query") : nullptr;
    if (!found)
        return;
    const TomlValue& table = *found;
    // Member pointers let the counting loop and the reading loop share one key list. The
    // all-or-none rule therefore covers exactly the keys that are read.
    const std::pair<const char*, uint32_t VsyncQueryTable::*> words[] = {
        {"func", &VsyncQueryTable::func},
        {"counter_addr", &VsyncQueryTable::counter_addr},
        {"gpustat_ptr_addr", &VsyncQueryTable::gpustat_ptr_addr},
        {"timer1_ptr_addr", &VsyncQueryTable::timer1_ptr_addr},
        {"timer1_cache_addr", &VsyncQueryTable::timer1_cache_addr},
    };
    // For example, 3 of the 5 words present is a fault. With 0 present the function returns early,
    // and the site lists and event_horizon_any are not read either.
    size_t present = 0;
    for (const auto& [key, member] : words)
        present += table.contains(key) ? 1 : 0;
    // Without the routine's addresses the sites have nothing to replace.
    if (present == 0)
        return;
    if (present != std::size(words))
        fail(fmt::format("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                         "timer1_cache_addr must be set together",
                         context.where));
    for (const auto& [key, member] : words)
        vsync.*member = hex(table, key, std::string("load_accel.vsync_query.") + key);
    // The site lists stay optional even when all five words are given.
    vsync.event_horizon_sites = hex_list(table, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
    vsync.event_horizon_extra_sites =
        hex_list(table, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites");
    optional_bool(table, "event_horizon_any", vsync.event_horizon_any);
}

} // namespace

GameConfig load_game_config(const std::filesystem::path& path) {
    GameConfig config;
    // A relative path is made absolute against the working directory before anything else, so
    // every message cites the absolute path.
    config.config_path = std::filesystem::absolute(path);
    ReadContext context;
    context.config_path = config.config_path;
    context.where = config.config_path.string();
    // The existence test comes before the project root is searched and before parsing, so a
    // missing file gets its own message.
    if (!std::filesystem::exists(config.config_path))
        fail(fmt::format("game config not found: {}", context.where));
    config.project_root = find_project_root(config.config_path);
    context.project_root = config.project_root;

    TomlValue root;
    try {
        // A syntax error is re-raised with the file's path in front of the library's text.
        root = toml_file_parse(config.config_path);
    } catch (const toml::syntax_error& e) {
        fail(fmt::format("TOML syntax error in {}: {}", context.where, e.what()));
    } catch (const TomlTextError& e) {
        // Text that is not UTF-8 is a syntax error of the file; a file that
        // cannot be read passes through with its own text, like any file
        // system error.
        if (e.in_text())
            fail(fmt::format("TOML syntax error in {}: {}", context.where, e.reason()));
        // Any other TomlTextError is rethrown unchanged.
        throw;
    }

    std::string exe_text;
    // [game] must be read before the recompiler table, which receives exe_text from it.
    read_game_table(root, context, config.game, exe_text);
    read_netplay_table(root, config.netplay);
    read_recompiler_table(root, context, exe_text, config.recompiler);
    if (const TomlValue* video = lookup(root, "video"))
        optional_bool(*video, "offer_vulkan", config.video.offer_vulkan);
    if (const TomlValue* data_shards = lookup(root, "data_shards"))
        config.data_shards.funcs = hex_list(*data_shards, "funcs", "data_shards.funcs");
    read_recompiler_lists(root, config.recompiler);
    read_load_accel_table(root, context, config.load_accel.vsync_query);
    // The cull reader and the sub-table reader both write into the same config.widescreen after
    // the main widescreen reader.
    read_widescreen_table(root, context, config.widescreen);
    read_widescreen_cull_table(root, context, config.widescreen.cull);
    read_widescreen_sub_tables(root, config.widescreen);
    // The runtime block receives only the project root, not the ReadContext.
    config.runtime = parse_runtime_block(root, config.project_root);
    return config;
}

} // namespace TarnisV4
