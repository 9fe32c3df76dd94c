// The debug event ring: devices stamp notable events with the guest cycle.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Appends one record (kind stored as u16, detail as u8, aux as u32).
void event_ring_record_aux(int kind, unsigned detail, int aux);

#ifdef __cplusplus
}
#endif
