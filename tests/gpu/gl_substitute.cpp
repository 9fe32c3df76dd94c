// This binary's OpenGL backend is the recording backend.
#include "recording_backend.h"
#include "render/backends.h"

extern "C" const GpuBackend* gl_backend_get(void) {
    return recording::backend();
}
