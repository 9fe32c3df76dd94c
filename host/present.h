// What the rest of the runtime sees of the host's per-vblank present path.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Presented frames so far; the present callback adds 1 at the top of every
// body call. Readers compare its low 32 bits.
extern uint64_t s_frame_count;
extern uint32_t g_present_slow_count; // presentations judged slow
extern int g_present_vsync_disabled;  // nonzero once vsync was turned off

// Host stack-depth profile as one JSON object; returns its length.
int stack_profile_json(char* buf, int cap);

#ifdef __cplusplus
}
#endif
