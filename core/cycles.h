// Device event schedule: devices are advanced in a fixed slice order up to
// the next event, vblank is generated here, SPU sample boundaries let the
// host pump audio mid-frame, and the optional idle skipper jumps over guest
// polling loops.
#pragma once

#include "core/cpu_state.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_VBLANK_PERIOD_NTSC 564480u
#define PSX_VBLANK_PERIOD_PAL 677376u
#define PSX_SERVICE_LOOKAHEAD 0x4000u
#define PSX_SPU_SAMPLE_CYCLES 768u

// Advances the devices to the count and schedules the next service.
void psx_devices_service_to_now(void);
// Folds pending cycles and brings every device exactly to now; called before
// each I/O register access.
void psx_devices_mmio_sync(void);

// Vblank generation; never inside a guest exception handler.
void interrupts_service_scheduled_events(void);
// Cycles since vblank += n, then the vblank service.
void interrupts_advance_cycles(uint32_t cycles);
// Period - cycles since vblank; 0 when due.
uint32_t interrupts_cycles_to_vblank(void);
uint32_t interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(uint32_t cycles);
uint64_t interrupts_vblank_raise_count(void);
// Cycle at which the controller port last made progress (its sequence changed).
uint64_t interrupts_last_sio_progress_cycle(void);
void interrupts_schedule_reset(void);
// Takes the controller progress reference from the port's sequence and now.
void interrupts_resync_sio_progress(void);
// Owned by the interrupt check: dispatches since vblank = 0.
void interrupts_note_vblank_dispatch_reset(void);

// Nearest interrupt the guest could see with the current I_MASK; unsigned,
// no lower bound.
uint32_t cycles_to_next_event(void);
// As above with deliverable DMA and SPU sample distances; at least 1.
uint32_t psx_idle_cycles_to_next_observable_event(void);

typedef void (*psx_audio_pump_fn)(void);
void psx_set_midframe_audio_pump(psx_audio_pump_fn pump);
// Runs the mid-frame pump now: the SPU renders every frame up to the present
// guest cycle. Nothing without a pump. The CD-ROM drive calls it before each
// push into the SPU's CD-audio ring.
void psx_audio_pump_to_now(void);
uint32_t psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);

extern uint64_t g_spu_sample_deadline_queries, g_spu_sample_mode_rejects, g_spu_sample_pump_null_rejects,
    g_spu_sample_ctrl_rejects, g_spu_sample_enabled_queries, g_spu_sample_service_checks, g_spu_sample_enabled_services,
    g_spu_sample_raw_boundaries, g_spu_sample_deferred_mismatches, g_spu_sample_service_pumps;
extern uint32_t g_spu_sample_last_query_phase, g_spu_sample_last_query_delta, g_spu_sample_last_service_phase;

// Idle skipper ("PSX_IDLE_SKIP" starting with "1").
extern int32_t g_idle_skip_enabled; // -1 until read; the host may clear it
extern int32_t g_idle_note_suppress;
extern uint64_t g_idle_skip_count, g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_pc, g_idle_skip_last_quantum;
bool psx_idle_skip_is_enabled(void);
void psx_idle_note_check(CPUState* cpu, uint32_t pc);
void psx_idle_forget(uint64_t now);

void psx_cycles_watchdog_fire(void);
void psx_cycles_pc_sample_fire(void);

// For the clock (clock.cpp): conservative stepping of n cycles one slice of 1
// at a time; the schedule's own state at boot (synced cycle 0) and after a
// restore (synced cycle = now).
void psx_schedule_step_conservative(uint32_t cycles);
void psx_schedule_reset(uint64_t now);
void psx_schedule_resync(uint64_t now);

#ifdef __cplusplus
}
#endif
