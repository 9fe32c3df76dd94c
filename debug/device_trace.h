// Device (interrupt-source) trace.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// When armed, appends an IRQ-source event for line `source` (0..10).
void device_trace_note(int source, int detail);

#ifdef __cplusplus
}
#endif
