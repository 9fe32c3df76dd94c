// Stand-in for the Vulkan renderer, which is not built yet: it is never
// available, so the switch falls back to software.
#include "render/backends.h"

extern "C" {

const GpuBackend* vk_backend_get(void) {
    return nullptr;
}

} // extern "C"
