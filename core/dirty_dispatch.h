// Dirty-RAM dispatch and the call/return contract: the words shared with
// translated code, the interrupt core and the crash report.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Call contract.
extern uint32_t g_psx_call_bail;
extern uint64_t g_psx_bail_first;
extern uint64_t g_psx_bail_resolved;
extern uint64_t g_psx_bail_flattened;
extern uint64_t g_psx_bail_anomaly;

// Execution phase and interpreter state.
extern int32_t g_exec_phase;
extern int32_t g_dirty_interp_active;
extern uint32_t g_cosim_dirty_pump_site;
extern uint32_t g_dirty_safe_resume_pc;

// Exception-return sentinel bookkeeping.
extern uint32_t g_async_rfe_resume_pc;
extern uint64_t g_async_rfe_fire_count;
extern uint64_t g_sentinel_reach_traps;
extern uint32_t g_sentinel_reach_async;

// Interpreter fallback diagnostics.
extern uint64_t g_dirty_ram_blocks_run;
extern uint64_t g_dirty_ram_insns_run;
extern uint64_t g_dirty_ram_unsupported_midblock;
extern uint64_t g_dirty_pump_count;
extern uint64_t g_dirty_pump_max_gap_insns;
extern uint32_t g_dirty_ram_last_unsupported_entry;
extern uint32_t g_dirty_ram_last_unsupported_entry_ra;
extern uint32_t g_dirty_ram_last_unsupported_entry_sp;
extern uint32_t g_dirty_ram_last_unsupported_insns;
extern uint32_t g_dirty_ram_last_unsupported_pc;
extern uint32_t g_dirty_ram_last_unsupported_insn;
extern const char* g_dirty_ram_last_unsupported_reason;

typedef struct DirtyBlockLogEntry {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, sp, frame;
} DirtyBlockLogEntry;

#define DIRTY_RAM_BLOCK_LOG_SIZE 64u
extern DirtyBlockLogEntry g_dirty_ram_block_log[DIRTY_RAM_BLOCK_LOG_SIZE];
extern uint64_t g_dirty_ram_block_log_seq;

// After a snapshot restore: the interpreter drops its pending delayed load
// and resynchronises its interrupt bookkeeping.
void dirty_ram_ld_delay_discard(void);
void dirty_ram_irq_ambient_resync_after_restore(void);

#ifdef __cplusplus
}
#endif
