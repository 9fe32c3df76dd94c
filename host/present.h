// What the rest of the runtime sees of the host's per-vblank present path.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Presented frames so far; the present callback adds 1 at the top of every
// body call. Readers compare its low 32 bits.
extern uint64_t s_frame_count;

#ifdef __cplusplus
}
#endif
