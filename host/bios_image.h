// BIOS image resolution: turning what the user or a configuration names into
// a BIOS image file on disk.
#pragma once

#include <filesystem>

namespace TarnisV4 {

// An empty path, or one naming an existing non-directory, comes back
// unchanged. Otherwise the first BIOS image with the same model token as the
// path's stem, beside it or in a "bios" folder beside it; the path unchanged
// when nothing matches. Throws nothing of its own.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path);

} // namespace TarnisV4
