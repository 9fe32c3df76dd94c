// The 65,536-entry event ring of machine-core events.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Appends an event with cycle, last store PC, current function, I_STAT,
// I_MASK and execution mode.
void event_ring_record_aux(uint8_t kind, uint8_t detail, uint32_t aux);

#ifdef __cplusplus
}
#endif
