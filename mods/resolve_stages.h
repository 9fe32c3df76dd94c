// Resolution's stages, for the store and for tests that hand it package
// records directly: admission and plan building (mods/resolve.cpp) hand
// their raw lists to the last stage (mods/resolve_collisions.cpp).
// Internal to mods/.
#pragma once

#include "mods/package_manager.h"
#include "mods/resolution.h"

#include <map>
#include <string>

namespace TarnisV4 {

// ModPackageManager::resolve over any installed packages and selections.
ModResolution resolve_mod_plan(const ModInstalledPackages& installed, const ModSelections& selections,
                               const std::string& game_id, const std::string& exe_sha256,
                               const std::string& disc_sha256, const ModBrokenPackages& broken = {});

// Refuses a second derived-disc provider, merges duplicate plugins, writes
// and overlays, refuses malformed writes and every collision (a diagnostic
// and an error each); then either empties the plan's entry lists (when there
// are errors) or sets the fingerprint of its canonical text and `ok`.
void settle_mod_plan(ModResolution& plan, const std::map<std::string, ModSelection>& selections,
                     const std::string& disc_sha256);

} // namespace TarnisV4
