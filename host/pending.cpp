// Stand-ins for host-shell services whose modules are not built yet. Each
// entry gives the smallest behaviour that keeps its callers correct and is
// deleted when the real module lands.
#include "host/bios_image.h"
#include "host/present.h"

extern "C" {

uint64_t s_frame_count = 0;

uint32_t g_present_slow_count = 0;
int g_present_vsync_disabled = 0;
int stack_profile_json(char*, int) {
    return 0;
}

} // extern "C"

namespace TarnisV4 {

// Without the model-token search a path is taken as given.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path) {
    return path;
}

} // namespace TarnisV4
