// The guest cycle counter and the device event schedule.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Guest CPU cycles so far, including cycles batched but not yet flushed.
uint64_t psx_get_cycle_count(void);

#ifdef __cplusplus
}
#endif
