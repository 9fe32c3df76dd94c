// Dirty-RAM dispatch and the call/return contract: the words shared with
// translated code, the interrupt core and the crash report.
#pragma once

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/relaxed_atomic.h"

#include <stdbool.h>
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
// Read by the phase sampler's thread.
extern RelaxedAtomic<int32_t> g_exec_phase;
extern int32_t g_dirty_interp_active;
extern uint32_t g_cosim_dirty_pump_site;
extern uint32_t g_dirty_safe_resume_pc;

// Exception-return sentinel bookkeeping. Nothing arms an asynchronous
// return yet, so the set count stays 0.
extern uint32_t g_async_rfe_resume_pc;
extern uint64_t g_async_rfe_set_count;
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

// The last interpreted block and the last control transfer out of one.
// Nothing writes either record yet: both sequences stay 0.
typedef struct DirtyBlockLogEntry {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
} DirtyBlockLogEntry;

#define DIRTY_RAM_BLOCK_LOG_SIZE 64u
extern DirtyBlockLogEntry g_dirty_ram_block_log[DIRTY_RAM_BLOCK_LOG_SIZE];
extern uint64_t g_dirty_ram_block_log_seq;

typedef struct DirtyFlowLogEntry {
    uint64_t seq;
    uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
} DirtyFlowLogEntry;

extern DirtyFlowLogEntry g_dirty_ram_flow_log;
extern uint64_t g_dirty_ram_flow_log_seq;

// Dispatches answered by a statically compiled function. This build links
// no such table, so the count stays 0.
extern uint64_t g_dispatch_static_hits;

// Runs guest code at `target` in the interpreter until it returns to `ret`
// (the caller's r31; 0 for none), leaves dirty RAM or transfers control
// elsewhere. 0: not handled, the caller must take another path. 1: handled;
// `pc` is where execution continues (0 after a failure).
int dirty_ram_dispatch(CPUState* cpu, uint32_t target, uint32_t ret);
// The loop's step after an interpreted control transfer to `pc`, for the
// decoded path: true when the loop would go on interpreting at the target
// with nothing but a quiet interrupt check on the way, which has then been
// made (the transfer counted as the loop counts it). False, with nothing
// changed, when the loop must take the transfer itself. `n`: the loop's
// instruction count at the transfer.
bool dirty_ram_transfer_quiet(CPUState* cpu, uint32_t ret, bool kernel_start, uint32_t n);

// The instruction count at the last interrupt check made for interpreted code.
extern uint64_t g_dirty_ram_last_pump_insns;
// Instructions the loop interprets before it yields to its caller.
#define DIRTY_RAM_GUARD_INSTRUCTIONS 1000000u

// Targets the loop leaves to itself: none, the call's return, kernel or
// beyond RAM, a debug poll or the guard due (`n` as for the function above).
static inline bool dirty_ram_transfer_target_unusual(uint32_t t, uint32_t ret, bool kernel_start, uint32_t n) {
    const uint32_t tphys = t & 0x1FFFFFFFu;
    return t == 0 || kernel_start || t == ret || tphys < 0x10000 || tphys > 0x1FFFFF || ((n + 1) & 4095) == 0 ||
           n + 1 >= DIRTY_RAM_GUARD_INSTRUCTIONS;
}

// The part of dirty_ram_transfer_quiet's answer that only a call out of the
// interpreter can change: no failure or escape pending, no attached cycle
// accumulator, the interrupt check quiet but for its poll count, the dirty
// test without the switches, no library entries to hand off to.
bool dirty_ram_transfer_modes_quiet(const CPUState* cpu);

// dirty_ram_transfer_quiet while dirty_ram_transfer_modes_quiet holds, for a
// caller that keeps the cycle count (`now`) and g_dirty_ram_insns_run
// (`*insns`) in registers, with the clock's batch empty: true with the same
// effects, false (nothing changed) where the full function must answer.
static inline bool dirty_ram_transfer_quiet_inline(const CPUState* cpu, uint32_t ret, bool kernel_start, uint32_t n,
                                                   uint64_t now, uint64_t* insns) {
    const uint32_t t = cpu->pc;
    if (dirty_ram_transfer_target_unusual(t, ret, kernel_start, n) || !dirty_ram_region_or_page_dirty(t & 0x1FFFFFFFu))
        return false;
    const bool checked = g_irq_check.last_check_cycle == now && ((g_irq_check.last_check_pc ^ t) & 0x1FFFFFFFu) == 0;
    if (!checked && (g_irq_check.fast_maintenance + 1) % PSX_IRQ_POLL_EVERY == 0)
        return false;
    ++*insns;
    if (!checked) {
        g_dirty_ram_last_pump_insns = *insns;
        psx_interrupts_count_quiet_check();
    }
    return true;
}
// After a snapshot restore: the interrupt-pump bookkeeping starts afresh.
void dirty_ram_irq_ambient_resync_after_restore(void);
// An interrupt check is being made for interpreted code outside a dispatch
// (a precise slice): the pump-gap count restarts here.
void dirty_ram_note_irq_pump(void);

// Call/return contract of JAL/JALR (0 = holds, execution goes on in line;
// 1 = continue at `pc`).
int psx_call_contract(CPUState* cpu, uint32_t ret, uint32_t sp_before);
int dirty_ram_finish_call_return(CPUState* cpu, uint32_t ret, uint32_t* next);
int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t ret, uint32_t* next);

// Call/return watch over the guest PC window [g_callret_lo, g_callret_hi).
typedef struct CallRetRecord {
    uint64_t cycle;
    uint32_t frame, site_pc, target, sp, ra, s0, s3;
    uint32_t code, pc_after, ra_after, sp_after, s0_after, s3_after, r2_after;
    uint32_t call_bail, rfe_escape_pending, exc_escape_reason, in_exception;
    uint32_t static_hits, interp_runs, exception_entries, current_func;
} CallRetRecord;
#define CALLRET_RING_SIZE 64u
extern uint32_t g_callret_lo, g_callret_hi;
extern uint64_t g_callret_seq;
extern CallRetRecord g_callret_ring[CALLRET_RING_SIZE];
int callret_begin(CPUState* cpu, uint32_t site_pc, uint32_t target);
void callret_end(int slot, CPUState* cpu, uint32_t code);
bool callret_armed(void);

// Dispatch statistics and last-event records.
typedef struct DirtyPcSlot {
    uint32_t phys; // 0 = empty
    uint64_t dispatches, insns, non_continuations;
} DirtyPcSlot;
#define DIRTY_RAM_PC_TABLE_SLOTS 262144u
// Allocated on first use; null before the first interpreted dispatch.
extern DirtyPcSlot* g_dirty_ram_pc_table;
extern uint32_t g_dirty_interp_chain_target;
extern uint64_t g_dirty_window_dispatches;
extern uint64_t g_dirty_ram_native_handoffs;
extern uint64_t g_dirty_ram_guard_yields;
extern uint64_t g_sentinel_reach_dirty;
extern uint64_t g_pczero_count;
extern uint32_t g_pczero_latched, g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_dirty_safe;

// After a snapshot restore the interpreter drops its pending delayed load.
void dirty_ram_ld_delay_discard(void);

#ifdef __cplusplus
}
#endif
