// Stand-ins for the hardware renderers, which are not built yet: neither
// backend is available, so the switch falls back to software.
#include "render/backends.h"

extern "C" {

const GpuBackend* gl_backend_get(void) {
    return nullptr;
}

const GpuBackend* vk_backend_get(void) {
    return nullptr;
}

} // extern "C"
