// The hardware renderers' backend records for the renderer switch.
#pragma once

#include "gpu/renderer.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Null means the renderer is not available; the switch then falls back to
// software.
const GpuBackend* gl_backend_get(void);
const GpuBackend* vk_backend_get(void);

#ifdef __cplusplus
}
#endif
