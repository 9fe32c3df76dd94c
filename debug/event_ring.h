// The 65,536-entry debug event ring: devices and the machine core stamp
// notable events with the guest cycle.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Appends one record (kind stored as u16, detail as u8, aux as u32) with
// cycle, last store PC, current function, I_STAT, I_MASK and execution mode.
void event_ring_record_aux(int kind, unsigned detail, int aux);

#ifdef __cplusplus
}
#endif
