// Crash-trace rings that the fatal path and the traps read or feed: the
// dispatch tail, unknown dispatches, the parity trace and the call-entry
// profile.
#pragma once

#include <stdint.h>

#include "core/cpu_state.h"
#include "debug/parity_trace.h"
#include "debug/unknown_dispatch.h"

#ifdef __cplusplus
extern "C" {
#endif

// Dispatch-tail ring.
uint32_t crash_trace_dispatch_ring_get(uint32_t index);
uint64_t crash_trace_dispatch_seq_get(void);

// Call-entry profile as one JSON object; returns its length.
int ce_profile_json(char* buf, int cap);

#ifdef __cplusplus
}
#endif
