// Stand-ins for the parts of the hardware renderers not built yet: the
// Vulkan backend record is never available, so the switch falls back to
// software, and OpenGL has no present settings yet.
#include "render/backends.h"

extern "C" {

const GpuBackend* vk_backend_get(void) {
    return nullptr;
}

// The OpenGL renderer has no frame interpolation yet: the host paces.
int gl_renderer_interpolation_owns_cadence(void) {
    return 0;
}

// The OpenGL renderer's present settings: nothing to apply until its
// presentation is built (the host then keeps the software window).
void gl_renderer_set_display_aspect(int, int) {}
void gl_renderer_set_interpolation(int, int, double, int, double) {}
void gl_renderer_set_interpolation_suspended(int) {}
void gl_renderer_set_fmv_filter(int) {}
void gl_renderer_set_bezel(const uint8_t*, int, int) {}

} // extern "C"
