// The [recompiler] table of game.toml: where the code generator's inputs and
// outputs lie, how it discovers code, which guest functions it treats
// specially, and the instruction patches it applies. Read in two passes by
// load_game_config; the codegen hash folds the patches and lists.
#pragma once

#include "config/game_toml_read.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TarnisV4 {

// One [[recompiler.patch]]: the instruction word at `address` (as written,
// any segment, a multiple of 4) is `expected` and becomes `replacement`.
struct RecompilerPatch {
    std::string id; // unique within the file, never empty
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t replacement = 0;
    std::string note;
};

struct RecompilerTable {
    std::filesystem::path seeds;
    std::filesystem::path bios_thunks; // empty when absent, never resolved then
    std::filesystem::path bios_config; // likewise
    std::filesystem::path out_dir;     // "<project root>/generated" by default
    bool strict = true;
    std::string discovery = "whole-image"; // or "reachable"
    std::string out_stem;
    std::vector<RecompilerPatch> patch; // file order
    std::vector<uint32_t> mod_function_entry_funcs;
    std::vector<uint32_t> hot_funcs;
    bool load_charge_batch = false;
    // With load_charge_batch and no list of its own, a copy of hot_funcs.
    std::vector<uint32_t> load_charge_batch_funcs;
};

// First pass: the path and text keys and the patch list. `exe_text` is the
// [game] "exe" (or "rom") text as written, whose file name gives the default
// stem. Throws on the first fault.
void read_recompiler_table(const TomlValue& root, const game_toml::ReadContext& context, const std::string& exe_text,
                           RecompilerTable& out);

// Second pass, after [video] and [data_shards]: the function lists.
void read_recompiler_lists(const TomlValue& root, RecompilerTable& out);

} // namespace TarnisV4
