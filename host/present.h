// Per-vblank present callback of the host shell.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Presented frames; the present callback adds 1 at the start of every vblank.
extern uint64_t s_frame_count;

#ifdef __cplusplus
}
#endif
