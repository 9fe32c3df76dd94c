// Stand-in for the Vulkan renderer, which is not built yet: it is never
// available, so the switch falls back to software.
#include "render/backends.h"

extern "C" {

const GpuBackend* vk_backend_get(void) {
    return nullptr;
}

// The OpenGL renderer has no frame interpolation yet: the host paces.
int gl_renderer_interpolation_owns_cadence(void) {
    return 0;
}

} // extern "C"
