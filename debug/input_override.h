// Pad input a debug tool injects: a held or pressed button word with
// optional analog axes, a scripted route of button words frame by frame,
// and a turbo flag. The debug commands set them; the host's input step reads
// them once per frame through debug_server_apply_input_override.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The button word to report, or a negative value for none. Every call is
// one read: it counts down a press and advances a route.
int debug_server_get_input_override(void);
// 1 with the four axis bytes (lx, ly << 8, rx << 16, ry << 24) in *out
// while an axis override is set; 0, out untouched, otherwise.
int debug_server_get_axis_override(uint32_t* out);
int debug_server_turbo_enabled(void);

// Once per frame, after the host sampled its own input: reads the override
// once and puts a word of 0 or more on the port 1 pad, and the axes, when
// overridden, on its sticks. Returns the word applied, or -1.
int debug_server_apply_input_override(void);
// Puts this frame's override back on the pad after a late re-sample of the
// host's input, without a second read. Returns the word applied, or -1.
int debug_server_reapply_input_override(void);

#ifdef __cplusplus
}
#endif
