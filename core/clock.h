// Guest cycle counter and the batches that feed it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint64_t psx_cycle_count;
extern uint32_t g_psx_cyc_batch;
extern uint32_t g_psx_cyc_batch_limit;
extern int32_t g_psx_cyc_bb_defer;
extern uint32_t* g_psx_cyc_local_acc;
extern int32_t psx_in_device_service;

// Guest CPU cycles so far, including cycles batched but not yet flushed.
uint64_t psx_get_cycle_count(void);
// Adds guest cycles and services devices that fall due.
void psx_advance_cycles(uint32_t cycles);

// Fast-path bound of the one-cycle charge (0 = none), next device service
// cycle (0 = at the next commit), conservative event stepping.
extern uint64_t g_psx_cycle_fast_limit;
extern uint64_t psx_next_service_cycle;
extern int32_t g_event_step_conservative;
// Vblanks raised since start.
extern uint64_t g_vblank_raise_count;
// The host's mid-frame pump, called after each vblank; null for none.
void psx_set_midframe_audio_pump(void (*pump)(void));

#ifdef __cplusplus
}
#endif
