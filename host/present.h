// Host shell state that the machine core's diagnostics read.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint64_t s_frame_count;        // presented frames
extern uint32_t g_present_slow_count; // presentations judged slow
extern int g_present_vsync_disabled;  // nonzero once vsync was turned off

// Host stack-depth profile as one JSON object; returns its length.
int stack_profile_json(char* buf, int cap);

#ifdef __cplusplus
}
#endif
