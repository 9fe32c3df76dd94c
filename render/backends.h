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

// ---- what the host's present path hands the OpenGL renderer ----

// Display aspect for presents (non-positive: 4:3).
void gl_renderer_set_display_aspect(int numerator, int denominator);
// Temporal frame blending: on, blend mode, host rate, target rate (0 the
// display's), guest rate.
void gl_renderer_set_interpolation(int on, int blend, double host_hz, int target_fps, double guest_hz);
void gl_renderer_set_interpolation_suspended(int suspended);
void gl_renderer_set_fmv_filter(int filter);
// RGBA artwork drawn around the picture; the renderer keeps its own copy.
void gl_renderer_set_bezel(const uint8_t* rgba, int width, int height);
// Presentation: a staged ARGB frame, the VRAM display area, the wide image
// (0 when none matches) and a black frame.
void gl_renderer_present(const uint32_t* argb, int width, int height, int linear, int as_43, int unused);
void gl_renderer_present_vram(int x, int y, int width, int height, int linear, int as_43);
int gl_renderer_present_wide_fbo(int x, int y, int height, int linear);
void gl_renderer_present_blank(void);

#ifdef __cplusplus
}
#endif
