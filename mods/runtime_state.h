// The mod runtime's one state record, for the runtime's own modules (commit,
// the entry and sector hooks, plugins, the launcher provider) and for tests.
// Everything in it belongs to the main thread, which later becomes the
// emulation thread; nothing guards it. Internal to mods/.
#pragma once

#include "mods/package_manager.h"
#include "mods/resolution.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TarnisV4 {

// Sector number to the plan positions (into `writes` or `overlays`) of the
// entries touching that sector, ascending, each once.
using SectorIndex = std::map<uint32_t, std::vector<uint32_t>>;

struct RuntimeMods {
    ModPackageManager manager;
    ModResolution plan;    // the committed plan
    ModResolution preview; // the latest resolution, ok or not, for the launcher
    // Always describe `plan`: rebuilt when it is replaced, emptied with it.
    SectorIndex raw_write_index;    // disc_raw writes by 2,352-byte sector
    SectorIndex user_write_index;   // disc_user writes by 2,048-byte sector
    SectorIndex raw_overlay_index;  // disc_raw overlays, every sector they cover
    SectorIndex user_overlay_index; // disc_user overlays, likewise
    std::string game_id;
    std::string error; // the last failure's text
    std::string exe_sha256;
    std::string disc_sha256;
    std::string disc_path; // the stock disc last given to commit
    std::string effective_disc_path;
    uint32_t entry_address = 0; // physical
    bool initialized = false;
    bool entry_handled = false;
    // The entry dispatch found a guard mismatch: until the next commit a
    // restore must not store the executable writes either.
    bool entry_rejected = false;
    bool disc_patches_enabled = false;
    bool disc_plan_rejected = false;
    // The last commit got as far as saving state.toml and that save failed;
    // `error` says why.
    bool commit_save_failed = false;
    const ModResolution::Plugin* current_plugin = nullptr;
};

// Made on first use, lives until process exit.
RuntimeMods& mod_runtime_state();

} // namespace TarnisV4
