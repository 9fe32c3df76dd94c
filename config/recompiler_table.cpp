// Reader of the [recompiler] table of game.toml and its patch list.
#include "config/recompiler_table.h"

#include "config/project_root.h"
#include "config/toml_text.h"
#include "debug/text_buffer.h"

#include <fmt/format.h>
#include <set>

namespace TarnisV4 {

using namespace game_toml;

namespace {

// Clearing the top three address bits maps the KUSEG, KSEG0 and KSEG1 aliases of one RAM word to
// one value: 0x80012340 and 0xA0012340 both give 0x00012340.
constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;

// Appends each [[recompiler.patch]] entry to `out` in file order and appends nothing without a
// "patch" key. Every field of an entry is read before any of its checks runs.
void read_patches(const TomlValue& recompiler, const ReadContext& context, std::vector<RecompilerPatch>& out) {
    if (!recompiler.contains("patch"))
        return;
    // KUSEG, KSEG0 and KSEG1 aliases patch the same instruction, so sites are
    // told apart by physical address.
    std::set<std::string> seen_ids;
    std::set<uint32_t> seen_physical;
    for (const TomlValue& entry : toml::find<TomlArray>(recompiler, "patch")) {
        RecompilerPatch patch;
        patch.id = toml::find<std::string>(entry, "id");
        patch.address = hex(entry, "address", "recompiler.patch.address");
        patch.expected = hex(entry, "expected", "recompiler.patch.expected");
        patch.replacement = hex(entry, "replacement", "recompiler.patch.replacement");
        if (entry.contains("note"))
            patch.note = toml::find<std::string>(entry, "note");

        if (patch.id.empty())
            fail("recompiler.patch.id must not be empty");
        // 0x80010002 leaves remainder 2 and is refused.
        if (patch.address % 4 != 0)
            fail(fmt::format("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", context.where,
                             text_quoted(patch.id), patch.address));
        // insert reports false for a key already present, which catches the second use of an id;
        // ids compare exactly, letter case included.
        if (!seen_ids.insert(patch.id).second)
            fail(fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", context.where, text_quoted(patch.id)));
        const uint32_t physical = patch.address & kPhysicalMask;
        // So 0x00012340 after 0x80012340 fails here, though the written addresses differ.
        if (!seen_physical.insert(physical).second)
            fail(fmt::format("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are "
                             "one site)",
                             context.where, physical));
        out.push_back(std::move(patch));
    }
}

} // namespace

// Reads the keys in a fixed order and throws on the first fault. seeds is required, out_dir
// defaults to "generated", and the patch list comes last.
void read_recompiler_table(const TomlValue& root, const ReadContext& context, const std::string& exe_text,
                           RecompilerTable& out) {
    const TomlValue* recompiler = lookup(root, "recompiler");
    if (!recompiler)
        fail(fmt::format("{}: missing [recompiler] block", context.where));
    const TomlValue& table = *recompiler;

    if (!table.contains("seeds"))
        fail(fmt::format("{}: [recompiler] missing 'seeds' field", context.where));
    out.seeds = path_value(context, toml::find<std::string>(table, "seeds"));
    if (table.contains("bios_thunks"))
        out.bios_thunks = path_value(context, toml::find<std::string>(table, "bios_thunks"));
    if (table.contains("bios_config"))
        out.bios_config = path_value(context, toml::find<std::string>(table, "bios_config"));
    out.out_dir = path_value(context, table.contains("out_dir") ? toml::find<std::string>(table, "out_dir")
                                                                : std::string("generated"));
    optional_bool(table, "strict", out.strict);
    if (table.contains("discovery"))
        out.discovery = toml::find<std::string>(table, "discovery");
    // The check also runs when the key is absent, so the value `out` already holds must be one of
    // the two.
    if (out.discovery != "whole-image" && out.discovery != "reachable")
        fail(fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", context.where));
    // Without an explicit stem, the exe file name is used without its directory and without a
    // trailing ".bin" or ".exe": "disc/GAME.EXE" gives "GAME".
    if (table.contains("out_stem"))
        out.out_stem = toml::find<std::string>(table, "out_stem");
    else
        out.out_stem = derive_out_stem(std::filesystem::path(exe_text).filename().string());
    read_patches(table, context, out.patch);
}

// Runs after read_recompiler_table, which has already failed when [recompiler] is missing.
void read_recompiler_lists(const TomlValue& root, RecompilerTable& out) {
    const TomlValue& table = root.at("recompiler");
    out.mod_function_entry_funcs = hex_list(table, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs");
    out.hot_funcs = hex_list(table, "hot_funcs", "recompiler.hot_funcs");
    optional_bool(table, "load_charge_batch", out.load_charge_batch);
    out.load_charge_batch_funcs = hex_list(table, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs");
    // With hot_funcs [A, B], load_charge_batch true and no list of its own, the result is [A, B].
    // An explicit list is kept as written.
    if (out.load_charge_batch && out.load_charge_batch_funcs.empty())
        out.load_charge_batch_funcs = out.hot_funcs;
}

} // namespace TarnisV4
