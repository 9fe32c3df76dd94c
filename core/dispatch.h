// Dispatch into translated code, the dirty-RAM interpreter dispatch and the
// per-dispatch hook.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while the dirty-RAM interpreter executes guest code.
int dirty_ram_interp_is_active(void);

// The clock and frame stamps that the device trace, the parity trace and
// the unknown-dispatch ring put into their records: the guest cycle count
// and the low 32 bits of the host's presented-frame counter.
uint64_t parity_host_cycle(void);
uint32_t parity_host_frame(void);

#ifdef __cplusplus
}
#endif
