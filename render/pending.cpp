// Stand-ins for renderer services not built yet.
#include "render/backends.h"

extern "C" {

// The OpenGL renderer has no frame interpolation yet: the host paces.
int gl_renderer_interpolation_owns_cadence(void) {
    return 0;
}

} // extern "C"
