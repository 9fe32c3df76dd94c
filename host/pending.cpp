// Stand-ins for host-shell services whose modules are not built yet. Each
// entry gives the smallest behaviour that keeps its callers correct and is
// deleted when the real module lands.
#include "host/bios_image.h"

namespace TarnisV4 {

// Without the model-token search a path is taken as given.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path) {
    return path;
}

} // namespace TarnisV4
