// Stand-ins for host-shell services whose modules are not built yet. Each
// entry gives the smallest behaviour that keeps its callers correct and is
// deleted when the real module lands.
#include "host/bios_image.h"
#include "host/present.h"

extern "C" {

uint64_t s_frame_count = 0;

} // extern "C"

namespace TarnisV4 {

// Without the model-token search a path is taken as given.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path) {
    return path;
}

} // namespace TarnisV4
