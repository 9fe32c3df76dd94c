// Everything the machine core, the GPU, the media devices, the controllers,
// the host and the renderers call in the diagnostics layer: the recording
// rings (one header each, included here) and the hooks that record nothing.
// The no-op hooks exist so that translated code and the devices can call
// them by name; their callers rely on no result.
#pragma once

#include "core/cpu_state.h"
#include "core/relaxed_atomic.h"
#include "debug/audio_trace.h"
#include "debug/card_trace.h"
#include "debug/device_trace.h"
#include "debug/event_ring.h"
#include "debug/latency_ring.h"
#include "debug/parity_trace.h"
#include "debug/unknown_dispatch.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Guest address passed to the latest debug_server_log_call_entry_fn; the
// phase sampler reads it.
extern RelaxedAtomic<uint32_t> g_psx_last_fn_entry;

void debug_server_log_probe(void);
void debug_server_log_restore_event(int kind, uint32_t pc, uint32_t value);
void debug_server_log_thread_event(int kind, CPUState* cpu, uint32_t a, uint32_t b, uint32_t c);
void debug_server_log_sio_write(uint32_t address, uint32_t value, uint32_t width);
void debug_server_log_call_entry_fn(uint32_t address);
void debug_server_log_call_entry_cpu(void);
void debug_server_cyc_observe(void);
void debug_server_trace_dispatch(void);
void debug_server_trace_write_check(uint32_t address, uint32_t old_value, uint32_t new_value, uint32_t width);
void debug_server_trace_mmio_write(uint32_t address, uint32_t value, uint32_t width);
void debug_server_trace_mmio_read(uint32_t address, uint32_t value, uint32_t width);
void debug_server_wait_if_paused(void);
// Returns the FMV-quiet flag (see debug_server_set_fmv_quiet).
int debug_server_check_watchpoints(void);
// No client is ever reported as connected.
int debug_server_is_connected(void);

// The serial port's pacing and routing state at one starvation-ring event.
typedef struct SioStarvationFields {
    int32_t shift_active;
    int32_t shift_remaining;
    int32_t tx_buffered;
    int32_t ack_scheduled;
    int32_t ack_remaining;
    int32_t bus_owner;
    int32_t bus_byte_index;
    int32_t active_device; // 0 none, 1 controller, 2 memory card
    int32_t card_state;
    int32_t pad_state;
    int32_t selected_slot;
    int32_t timing_active;
} SioStarvationFields;

// The serial port's starvation ring and the watchdog: nothing is recorded.
// Events: 1 transmit write, 2 JOY_DATA read, 3 JOY_STAT read with a changed
// value, 4 CTRL write, 5 MODE write, 6 BAUD write, 7 shift start, 8 byte
// buffered, 9 byte dropped, 10 shift completion, 11 acknowledge fired,
// 12 select rising, 13 deselect, 14 reset.
void starvation_ring_record(uint32_t event, uint8_t byte, uint8_t second, uint16_t ctrl, uint16_t stat,
                            const SioStarvationFields* fields);
void starvation_watchdog_heartbeat(void);
void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);
void starvation_ring_reset(void);
void starvation_ring_dump(void);
uint64_t starvation_ring_total(void);
// Copies nothing and returns 0: the ring never holds a record.
int starvation_ring_get(uint64_t seq, void* record);

// One BIOS call of the translated BIOS: kept in the BIOS-call ring and
// counted per distinct (table, index) pair; bioscall_dump reads them. The
// reset (tests) empties both.
void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra);
void psx_bioscall_reset(void);

// Called by generated code on every dispatch with its target: feeds the
// cycle watch and the dirty-RAM break. Returns 1 when the break fired on
// this dispatch (the caller decides whether to stop), else 0; a single flag
// test while neither is armed.
int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu);

// Instruction-log freeze, kept by the dirty-RAM dispatch (core/): the
// native-library candidate at this physical address (0 = none) dispatched
// for exactly the nth time freezes the log; g_insn_log_frozen stays set
// until a debug command clears it.
extern uint32_t g_insn_freeze_addr;
extern uint32_t g_insn_freeze_count;
extern uint32_t g_insn_freeze_nth;
extern int32_t g_insn_log_frozen;

#ifdef __cplusplus
}
#endif
