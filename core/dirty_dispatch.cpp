// Dirty-RAM dispatch: the runtime entry for guest call targets whose RAM no
// longer matches what was translated. It offers the target to the
// generated-code loader first, otherwise interprets it until control reaches
// a place where native code can take over again (the caller's return
// address, code outside the dirty pages, a native library entry). While it
// interprets, it keeps the interrupt controller fed at control transfers and
// at least every 4,096 instructions, and it enforces the call/return
// contract between interpreted and native code.
//
// Interrupt checks and scheduler escapes may longjmp across these frames:
// they hold only trivially destructible locals.
#include "core/dirty_dispatch.h"

#include "core/bios.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/crossing_probe.h"
#include "core/dirty_ram.h"
#include "core/fatal.h"
#include "core/fntrace.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/lockstep.h"
#include "core/scheduler.h"
#include "core/table_map.h"
#include "core/traps.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "host/present.h"
#include "loader/overlay_loader.h"
#include "mods/mod_runtime.h"

#include <stdlib.h>

namespace {

// One million instructions: the loop yields to its caller when its count would reach this, leaving
// the PC at the next instruction so a later dispatch can pick up there.
constexpr uint32_t kGuardInstructions = DIRTY_RAM_GUARD_INSTRUCTIONS;
// When at least this many interpreted instructions have passed since the last interrupt check, a
// yield or exit makes an unconditional check.
constexpr uint64_t kPumpGapInstructions = 4096;

// Counts entries that found nothing deliverable, so that every 64th entry polls anyway; a snapshot
// restore sets it back to 0.
uint32_t s_interp_entry_poll;
// -1 until PSX_RECURSION_LIMIT is first read; the dispatch and dirty_ram_recursion_limit both read
// it lazily.
int s_recursion_limit = -1;
// Set once the guard fires, so the fatal halt is requested at most once.
bool s_recursion_guard_tripped;
// -1 until PSX_DIRTY_ENTRY_POLL is read; only a value starting with '0' turns the entry poll off.
int s_entry_poll = -1;

// Unset or empty gives 256; anything below 33 becomes 32, so "10" or a non-number (atoi gives 0)
// yields 32 and "33" stays 33.
void read_recursion_limit() {
    const char* v = getenv("PSX_RECURSION_LIMIT");
    int limit = v && v[0] ? atoi(v) : 256;
    s_recursion_limit = limit < 33 ? 32 : limit;
}

// Drops the segment bits so that cached and uncached aliases compare equal: 0x80012340 and
// 0xA0012340 both give 0x00012340.
inline uint32_t phys_of(uint32_t address) {
    return address & 0x1FFFFFFFu;
}

// The full check, with `x` as the safe resume PC and `site` as the pump site.
__attribute__((noinline)) void check_interrupts_from(CPUState* cpu, uint32_t x, uint32_t site) {
    // The resume PC and pump site are set only for this call and then put back, so an outer check
    // sees its own values again.
    const uint32_t saved_resume = g_dirty_safe_resume_pc;
    const uint32_t saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = x;
    g_cosim_dirty_pump_site = site;
    psx_check_interrupts(cpu);
    g_dirty_safe_resume_pc = saved_resume;
    g_cosim_dirty_pump_site = saved_site;
}

// Interrupt check on behalf of interpreted code resuming at `x`. Returns
// true when the interrupt moved execution away from `x`. A check with
// nothing to do needs neither the resume PC nor the site.
inline bool pump(CPUState* cpu, uint32_t x, uint32_t site, bool conditional) {
    // A conditional pump skips the check when one was already made for x at this cycle; the answer
    // then comes from the current PC alone.
    if (conditional && psx_interrupts_checked_at_current_cycle(x))
        return phys_of(cpu->pc) != phys_of(x);
    g_dirty_ram_last_pump_insns = g_dirty_ram_insns_run;
    // The quiet check comes first; the full check, with resume PC and site set, runs only when the
    // quiet one returns false.
    if (!psx_check_interrupts_quiet(cpu))
        check_interrupts_from(cpu, x, site);
    if (cpu->pc == 0 && x != 0) {
        // An asynchronous return from exception consumed the resume PC.
        cpu->pc = x;
        g_async_rfe_fire_count++;
    }
    return phys_of(cpu->pc) != phys_of(x);
}

// Open-addressed table of 262,144 slots keyed by physical address: probing starts at target *
// 227761 and visits slots in pairs, 128 in all, masked by the power-of-two size. It returns the
// matching slot, or claims the first empty one (phys 0); null when the table cannot be mapped or
// all 128 probed slots hold other addresses.
DirtyPcSlot* pc_slot(uint32_t target, uint32_t phys) {
    // Zero-filled on first use, so every slot starts empty.
    if (!g_dirty_ram_pc_table) {
        g_dirty_ram_pc_table =
            static_cast<DirtyPcSlot*>(table_map_zeroed(size_t(DIRTY_RAM_PC_TABLE_SLOTS) * sizeof(DirtyPcSlot)));
        if (!g_dirty_ram_pc_table)
            return nullptr;
    }
    uint32_t h = target * 227761u;
    for (int probe = 0; probe < 128; probe += 2, h += 2) {
        for (uint32_t k = 0; k < 2; k++) {
            DirtyPcSlot* slot = &g_dirty_ram_pc_table[(h + k) & (DIRTY_RAM_PC_TABLE_SLOTS - 1)];
            if (slot->phys == phys)
                return slot;
            if (slot->phys == 0) {
                slot->phys = phys;
                return slot;
            }
        }
    }
    return nullptr;
}

bool interrupt_deliverable(const CPUState* cpu) {
    // Deliverable only when a pending interrupt is unmasked, SR bits 0 and 10 are both set and no
    // guest exception handler is running.
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    return (i_stat & i_mask) && (sr & 1) && !psx_get_in_exception() && (sr & 0x400);
}

} // namespace

extern "C" {

uint64_t g_dirty_ram_last_pump_insns;

uint32_t g_psx_call_bail;
uint64_t g_psx_bail_first;
uint64_t g_psx_bail_resolved;
uint64_t g_psx_bail_flattened;
uint64_t g_psx_bail_anomaly;

// Set to 1 for the length of a dispatch and to 3 around a non-local call, each time restored to
// the caller's value afterwards.
RelaxedAtomic<int32_t> g_exec_phase;
// Saved and restored by each dispatch, so a nested dispatch leaves the outer one's flag as it
// found it.
int32_t g_dirty_interp_active;
uint32_t g_cosim_dirty_pump_site;
uint32_t g_dirty_safe_resume_pc;
// Where the previous dispatch stopped interpreting; the next dispatch counts a non-continuation
// when its target differs.
uint32_t g_dirty_interp_chain_target;

uint32_t g_async_rfe_resume_pc;
uint64_t g_async_rfe_set_count;
uint64_t g_async_rfe_fire_count;
uint64_t g_sentinel_reach_traps;
uint64_t g_sentinel_reach_dirty;
uint32_t g_sentinel_reach_async;

uint64_t g_dirty_window_dispatches;
uint64_t g_dirty_ram_blocks_run;
uint64_t g_dirty_ram_native_handoffs;
uint64_t g_dirty_ram_guard_yields;
uint64_t g_dirty_ram_unsupported_midblock;
uint64_t g_dirty_pump_count;
uint64_t g_dirty_pump_max_gap_insns;
uint64_t g_pczero_count;
// The g_pczero fields other than the count describe only the first dispatch that ended with PC 0;
// the latch keeps later ones from overwriting it.
uint32_t g_pczero_latched, g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_dirty_safe;
uint32_t g_dirty_ram_last_unsupported_entry;
uint32_t g_dirty_ram_last_unsupported_entry_ra;
uint32_t g_dirty_ram_last_unsupported_entry_sp;
uint32_t g_dirty_ram_last_unsupported_insns;
uint32_t g_dirty_ram_last_unsupported_pc;
uint32_t g_dirty_ram_last_unsupported_insn;
const char* g_dirty_ram_last_unsupported_reason;
DirtyBlockLogEntry g_dirty_ram_block_log[DIRTY_RAM_BLOCK_LOG_SIZE];
uint64_t g_dirty_ram_block_log_seq;
DirtyFlowLogEntry g_dirty_ram_flow_log;
uint64_t g_dirty_ram_flow_log_seq;
uint64_t g_dispatch_static_hits;
// A freeze fires when dispatches to this physical address reach exactly g_insn_freeze_nth.
uint32_t g_insn_freeze_addr;
uint32_t g_insn_freeze_count;
uint32_t g_insn_freeze_nth;
int32_t g_insn_log_frozen;
DirtyPcSlot* g_dirty_ram_pc_table;

// The watch is armed only while lo < hi; equal bounds turn it off.
uint32_t g_callret_lo, g_callret_hi;
uint64_t g_callret_seq;
CallRetRecord g_callret_ring[CALLRET_RING_SIZE];

int psx_exec_phase(void) {
    return g_exec_phase;
}

int dirty_ram_interp_is_active(void) {
    return g_dirty_interp_active;
}

int dirty_ram_recursion_limit(void) {
    if (s_recursion_limit < 0)
        read_recursion_limit();
    return s_recursion_limit;
}

void dirty_ram_irq_ambient_resync_after_restore(void) {
    g_dirty_ram_last_pump_insns = g_dirty_ram_insns_run;
    s_interp_entry_poll = 0;
}

void dirty_ram_note_irq_pump(void) {
    g_dirty_ram_last_pump_insns = g_dirty_ram_insns_run;
}

// ---- Call/return contract ----

int psx_call_contract(CPUState* cpu, uint32_t ret, uint32_t sp_before) {
    // While a bail is open, the contract reports 1 until execution is back at ret (compared
    // physically) with the stack pointer as before the call; then the bail closes, PC becomes 0
    // and 0 is returned.
    if (g_psx_call_bail) {
        if (phys_of(cpu->pc) == phys_of(ret) && cpu->gpr[29] == sp_before) {
            g_psx_bail_resolved++;
            g_psx_call_bail = 0;
            cpu->pc = 0;
            return 0;
        }
        return 1;
    }
    // The call holds when sp is unchanged and r31 physically equals ret. Otherwise a bail opens:
    // for ret 0x80012344, sp 0x801FFF00 before and 0x801FFEF0 after, execution goes on at r31.
    if (cpu->gpr[29] == sp_before && phys_of(cpu->gpr[31]) == phys_of(ret))
        return 0;
    g_psx_call_bail = 1;
    g_psx_bail_first++;
    psx_bail_record(ret, sp_before, cpu->gpr[31], cpu->gpr[29]);
    cpu->pc = cpu->gpr[31];
    return 1;
}

int dirty_ram_finish_call_return(CPUState* cpu, uint32_t ret, uint32_t* next) {
    // Sets PC to ret only for a conditional check at site 5; a bail, or an interrupt that moved
    // execution away, returns 1 with PC at the new place. Otherwise the original PC comes back and
    // next = ret.
    const uint32_t saved_pc = cpu->pc;
    cpu->pc = ret;
    pump(cpu, ret, 5, true);
    if (g_psx_call_bail)
        return 1;
    if (cpu->pc == 0 && ret != 0)
        cpu->pc = ret;
    if (phys_of(cpu->pc) != phys_of(ret))
        return 1;
    cpu->pc = saved_pc;
    *next = ret;
    return 0;
}

int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t ret, uint32_t* next) {
    // PC is cleared before the call so that a nonzero PC afterwards means the callee named another
    // place to continue. g_nl_exit_code records which way out was taken: 11 bail, 12 redirect, 13
    // normal return.
    cpu->pc = 0;
    const int32_t saved_phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(cpu, target, ret);
    g_exec_phase = saved_phase;
    if (g_psx_call_bail) {
        g_nl_exit_code = 11;
        return 1;
    }
    if (cpu->pc != 0) {
        g_nl_exit_code = 12;
        return 1;
    }
    g_nl_exit_code = 13;
    cpu->pc = ret;
    // The same check at ret as dirty_ram_finish_call_return, except that success leaves PC 0
    // instead of restoring it.
    pump(cpu, ret, 5, true);
    if (g_psx_call_bail)
        return 1;
    if (cpu->pc == 0)
        cpu->pc = ret;
    if (phys_of(cpu->pc) != phys_of(ret))
        return 1;
    cpu->pc = 0;
    *next = ret;
    return 0;
}

// ---- Call/return watch ----

bool callret_armed(void) {
    // Empty window when lo >= hi.
    return g_callret_lo < g_callret_hi;
}

int callret_begin(CPUState* cpu, uint32_t site_pc, uint32_t target) {
    // Returns -1 unless armed and site_pc lies in [lo, hi); the ring slot is the sequence modulo
    // 64, so the 65th watched call overwrites the first.
    if (!callret_armed() || site_pc < g_callret_lo || site_pc >= g_callret_hi)
        return -1;
    const int slot = int(g_callret_seq++ & (CALLRET_RING_SIZE - 1));
    CallRetRecord& r = g_callret_ring[slot];
    // The record is cleared and filled with the entry registers plus counter baselines that
    // callret_end turns into differences.
    r = CallRetRecord{};
    r.cycle = psx_get_cycle_count();
    r.frame = uint32_t(s_frame_count);
    r.site_pc = site_pc;
    r.target = target;
    r.sp = cpu->gpr[29];
    r.ra = cpu->gpr[31];
    r.s0 = cpu->gpr[16];
    r.s3 = cpu->gpr[19];
    r.static_hits = uint32_t(g_dispatch_static_hits);
    r.interp_runs = uint32_t(g_dirty_ram_blocks_run);
    uint64_t entries = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &entries, nullptr);
    r.exception_entries = uint32_t(entries);
    return slot;
}

void callret_end(int slot, CPUState* cpu, uint32_t code) {
    // -1 from callret_begin means the call was not watched.
    if (slot < 0)
        return;
    CallRetRecord& r = g_callret_ring[slot & (CALLRET_RING_SIZE - 1)];
    r.code = code;
    r.pc_after = cpu->pc;
    r.ra_after = cpu->gpr[31];
    r.sp_after = cpu->gpr[29];
    r.s0_after = cpu->gpr[16];
    r.s3_after = cpu->gpr[19];
    r.r2_after = cpu->gpr[2];
    r.call_bail = g_psx_call_bail;
    r.rfe_escape_pending = uint32_t(g_rfe_escape_pending);
    r.exc_escape_reason = g_exc_escape_reason;
    r.in_exception = uint32_t(psx_get_in_exception());
    // These subtractions give the counts during the call; 32-bit wraparound keeps the difference
    // right when a counter passes 2^32.
    r.static_hits = uint32_t(g_dispatch_static_hits) - r.static_hits;
    r.interp_runs = uint32_t(g_dirty_ram_blocks_run) - r.interp_runs;
    uint64_t entries = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &entries, nullptr);
    r.exception_entries = uint32_t(entries) - r.exception_entries;
    r.current_func = g_debug_current_func_addr;
}

// ---- The dispatch ----

bool dirty_ram_transfer_modes_quiet(const CPUState* cpu) {
    // Any pending failure, bail, escape, accumulated cycles, exception, deferred switch, unmasked
    // interrupt, software interrupt, idle skipper, dirty-RAM switch or library candidate makes the
    // answer false.
    return !(g_unsupported_seen || g_psx_call_bail || g_rfe_escape_pending || g_psx_cyc_local_acc ||
             g_irq_check.in_exception || g_irq_check.defer_pending || (i_stat & i_mask) ||
             (cpu->cop0[PSX_COP0_CAUSE] & cpu->cop0[PSX_COP0_SR] & 0x300u) || g_idle_skip_enabled != 0 ||
             g_dirty_ram_env_switches != 0 || overlay_loader_has_candidates());
}

bool dirty_ram_transfer_quiet(CPUState* cpu, uint32_t ret, bool kernel_start, uint32_t n) {
    // The loop's checks on a transfer, in its order, none of which may need
    // more than a look: no failure or escape pending, the interrupt check
    // answered without a call, the target interpreted code in dirty RAM
    // with no native entry, and no debug poll or guard due.
    const uint32_t t = cpu->pc;
    const uint32_t tphys = phys_of(t);
    if (g_unsupported_seen || g_psx_call_bail || g_rfe_escape_pending ||
        dirty_ram_transfer_target_unusual(t, ret, kernel_start, n) ||
        (g_irq_check.defer_pending && !g_irq_check.in_exception))
        return false;
    // When the check was already made for t at this cycle nothing new is counted; otherwise
    // pending cycles, a batch or a non-quiet check leave the transfer to the loop.
    const bool checked = psx_interrupts_checked_at_current_cycle(t);
    if (!checked && (g_psx_cyc_local_acc || g_psx_cyc_batch || !psx_interrupts_quiet_now(cpu)))
        return false;
    // A clean target, or one the loader could take over, also needs the loop's full handling.
    if (!dirty_ram_is_dirty_inline(tphys) || overlay_loader_is_candidate(tphys))
        return false;
    // What the loop does on its way: count the transfer, then the pump.
    g_dirty_ram_insns_run++;
    if (!checked) {
        g_dirty_ram_last_pump_insns = g_dirty_ram_insns_run;
        psx_interrupts_count_quiet_check();
    }
    return true;
}

int dirty_ram_dispatch(CPUState* cpu, uint32_t target, uint32_t ret) {
    // Each dispatch is compared against the depth limit; exceeding it halts the run with a fatal
    // message, once.
    if (s_recursion_limit < 0)
        read_recursion_limit();
    if (!s_recursion_guard_tripped && g_psx_dispatch_depth > s_recursion_limit) {
        s_recursion_guard_tripped = true;
        psx_fatal_halt("dispatch recursion guard tripped — runaway self-call (see dispatch_depth + dirty_block "
                       "cycle for the recursing PC)");
    }

    fntrace_maybe_mark_game_started(cpu, target);
    dirty_ram_site_records_note(target);

    // Restored on every return path, including the sentinel's longjmp, so nested dispatches unwind
    // correctly.
    const int32_t saved_active = g_dirty_interp_active;
    const int32_t saved_phase = g_exec_phase;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;

    const uint32_t phys = phys_of(target);
    bool logging = false;
    OverlayRegsSnap snapshot;
    DirtyPcSlot* slot = nullptr;
    uint32_t n = 0;
    // c is the address being interpreted, n the instructions run so far, next the address after a
    // step; chain_set is cleared where the exit PC must not count as a continuation.
    uint32_t c = target;
    uint32_t next = 0;
    uint32_t chain = 0;
    bool chain_set = true;

    // Inside an exception the sentinel unwinds by longjmp, so state is restored first. Outside
    // one, execution resumes at the asynchronous resume PC if set, else ends with PC 0.
    if (target == PSX_EXCEPTION_SENTINEL) {
        g_sentinel_reach_dirty++;
        const int in_exception = psx_get_in_exception();
        if (!in_exception)
            g_sentinel_reach_traps++;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        cpu->pc = 0;
        if (in_exception) {
            g_dirty_interp_active = saved_active;
            g_exec_phase = saved_phase;
            psx_exception_longjmp();
        }
        if (g_async_rfe_resume_pc) {
            cpu->pc = g_async_rfe_resume_pc;
            g_async_rfe_fire_count++;
        }
        goto exit;
    }

    // Native code first.
    if (overlay_fp_enabled() && (phys < 0x10000 || phys >= g_overlay_region_floor || dirty_ram_is_dirty(phys)) &&
        overlay_loader_is_candidate(phys)) {
        // With fingerprint logging on, registers are captured before the loader runs; the log gets
        // 1 when the library took over and 0 when interpretation ends.
        overlay_regs_snap(&snapshot, cpu);
        // Equality, not >=: an nth of 0 never freezes, and a freeze cleared
        // after the nth dispatch is not set again by the next one.
        if (g_insn_freeze_addr != 0 && g_insn_freeze_addr == phys && ++g_insn_freeze_count == g_insn_freeze_nth)
            g_insn_log_frozen = 1;
        if (overlay_loader_dispatch(cpu, target)) {
            overlay_fp_log(target, &snapshot, cpu, 1);
            goto exit;
        }
        logging = true;
    } else if (overlay_loader_dispatch(cpu, target)) {
        goto exit;
    }

    // Whether to interpret.
    if (!dirty_ram_is_dirty(phys)) {
        // Clean RAM is declined past the 2 MiB RAM bound or below the overlay floor when also in
        // the kernel area or at/above the text image; e.g. phys 0x250000 returns 0. Otherwise the
        // first word must look decodable.
        bool decline =
            phys > 0x1FFFFF || (phys < g_overlay_region_floor && (phys < 0x10000 || phys >= g_text_image_lo));
        if (!decline) {
            const uint32_t word = fetch_word(phys);
            decline = !dirty_ram_word_looks_decodable(word);
        }
        if (decline) {
            g_dirty_interp_active = saved_active;
            g_exec_phase = saved_phase;
            return 0;
        }
        // An accepted clean target has its entry word recorded as executable.
        dirty_ram_mark_executable_range(phys, 4);
    }
    g_dirty_window_dispatches++;

    // Cleared so that a flag left by an earlier run is not taken for a failure of this one.
    g_unsupported_seen = false;
    psx_mod_function_entry(cpu, target);

    slot = pc_slot(target, phys);
    if (slot) {
        slot->dispatches++;
        if (target != g_dirty_interp_chain_target)
            slot->non_continuations++;
    }
    // The dispatch bitmap only covers the 2 MiB RAM range.
    if (phys < 0x200000)
        dirty_ram_set_pc_bit(g_dirty_ram_dispatch_pc_bitmap, phys);
    // Cleared now so the chain target describes only how this dispatch ends.
    g_dirty_interp_chain_target = 0;

    // Entry poll: an interrupt that fell due while native code ran is taken
    // before the first interpreted instruction.
    if (s_entry_poll < 0) {
        const char* v = getenv("PSX_DIRTY_ENTRY_POLL");
        s_entry_poll = v && v[0] == '0' ? 0 : 1;
    }
    if (s_entry_poll) {
        // Polls when something is deliverable or a deferred switch waits outside an exception;
        // otherwise only every 64th entry, e.g. entries 1 to 63 skip and the 64th polls.
        bool poll = interrupt_deliverable(cpu) || (psx_defer_switch_pending() && !psx_get_in_exception());
        if (!poll)
            poll = ++s_interp_entry_poll % 64 == 0;
        if (poll) {
            cpu->pc = target;
            g_dirty_ram_last_pump_insns = g_dirty_ram_insns_run;
            const uint32_t saved_resume = g_dirty_safe_resume_pc;
            g_dirty_safe_resume_pc = target;
            psx_check_interrupts_at(cpu, target);
            g_dirty_safe_resume_pc = saved_resume;
            if (cpu->pc == 0)
                cpu->pc = target;
            // An interrupt that moved execution ends the dispatch before any instruction runs,
            // counting one block and chaining to the new PC.
            if (phys_of(cpu->pc) != phys) {
                g_dirty_ram_blocks_run++;
                g_dirty_interp_chain_target = cpu->pc;
                dirty_ram_ld_delay_flush(cpu);
                goto log_and_exit;
            }
        }
    }

    {
        // A dispatch entered in the kernel area ends at its first control transfer.
        const bool kernel_start = phys < 0x10000;
        // 4 KiB page number and its dirty state, cached so steps inside the same dirty page skip
        // the lookup.
        uint32_t page = phys >> 12;
        bool page_dirty = dirty_ram_is_dirty(phys);
        for (;;) {
            uint32_t insn = 0;
            InterpRunBounds bounds = {ret, page, page_dirty, kernel_start, kGuardInstructions};
            // A negative result means the decoded path could not go on: one instruction is fetched
            // and run alone, and a failed fetch is treated as a transfer (r = 1).
            int r = interp_run_decoded(cpu, &c, &next, &bounds, &n);
            page = bounds.page;
            page_dirty = bounds.page_dirty;
            if (r < 0) {
                r = 1;
                if (interp_fetch(c, &insn))
                    r = exec_one_fetched(cpu, c, insn, &next);
            }

            if (g_unsupported_seen) {
                // Failing before any instruction ran returns 0 so the caller takes another path;
                // failing later records the details and ends with PC 0.
                if (n == 0) {
                    g_dirty_interp_active = saved_active;
                    g_exec_phase = saved_phase;
                    return 0;
                }
                g_dirty_ram_unsupported_midblock++;
                g_dirty_ram_last_unsupported_entry = target;
                g_dirty_ram_last_unsupported_entry_ra = cpu->gpr[31];
                g_dirty_ram_last_unsupported_entry_sp = cpu->gpr[29];
                g_dirty_ram_last_unsupported_insns = n;
                g_dirty_ram_last_unsupported_pc = g_unsupported_pc;
                g_dirty_ram_last_unsupported_insn = g_unsupported_insn;
                g_dirty_ram_last_unsupported_reason = g_unsupported_reason;
                cpu->pc = 0;
                dirty_ram_ld_delay_flush(cpu);
                goto log_and_exit;
            }
            g_dirty_ram_insns_run++;

            // An MTC0 that makes a software interrupt deliverable is taken at once.
            if ((insn >> 26) == 0x10 && ((insn >> 21) & 31) == 4) {
                // COP0 (opcode 0x10) move-to (rs 4) into register 12 or 13 while SR and Cause
                // share a bit of 0x300 and SR bit 0 is set; the check resumes at next, or c + 4
                // when next is 0.
                const uint32_t rd = (insn >> 11) & 31;
                const uint32_t sr = cpu->cop0[PSX_COP0_SR];
                if ((rd == 12 || rd == 13) && (sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u) && (sr & 1)) {
                    const uint32_t at = next ? next : c + 4;
                    cpu->pc = at;
                    const uint32_t saved_resume = g_dirty_safe_resume_pc;
                    g_dirty_safe_resume_pc = at;
                    dirty_ram_ld_delay_flush(cpu);
                    psx_check_interrupts(cpu);
                    g_dirty_safe_resume_pc = saved_resume;
                }
            }

            if (r == 0) {
                if (ret != 0 && next == ret) {
                    // The call has returned.
                    cpu->pc = ret;
                    // Site 2: an interrupt or bail ends the dispatch at the new PC; otherwise PC
                    // is set back to ret, also covering a check that left it 0.
                    if (pump(cpu, ret, 2, true) || g_psx_call_bail)
                        goto end;
                    cpu->pc = ret;
                    goto end;
                }
                const uint32_t next_page = phys_of(next) >> 12;
                // Leaving the page: a clean target hands back at next after a site-3 check; a
                // dirty one moves the cached page.
                if (!(next_page == page && page_dirty)) {
                    if (!dirty_ram_is_dirty_inline(phys_of(next))) {
                        cpu->pc = next;
                        if (pump(cpu, next, 3, true) || g_psx_call_bail)
                            goto end;
                        cpu->pc = next;
                        goto end;
                    }
                    page = next_page;
                    page_dirty = true;
                }
                c = next;
            } else {
                // A bail ends without a chain target.
                if (g_psx_call_bail) {
                    chain_set = false;
                    goto end;
                }
                if (g_rfe_escape_pending)
                    psx_rfe_escape_check(cpu);
                const uint32_t t = cpu->pc;
                if (t != 0) {
                    // Site 1 check at the transfer target; if nothing moved, PC is restored to t
                    // and a deferred switch outside an exception still ends the dispatch.
                    if (pump(cpu, t, 1, true) || g_psx_call_bail)
                        goto end;
                    cpu->pc = t;
                    if (psx_defer_switch_pending() && !psx_get_in_exception())
                        goto end;
                }
                const uint32_t tphys = phys_of(t);
                // Interpretation stops for a kernel-start dispatch, a return to ret, a kernel-area
                // target or a clean one.
                if (kernel_start || t == ret || tphys < 0x10000 || !dirty_ram_is_dirty_inline(tphys))
                    goto end;
                // A library entry at the target takes over; its PC is not recorded as a
                // continuation.
                if (overlay_loader_is_candidate(tphys) && overlay_loader_dispatch(cpu, t)) {
                    g_dirty_ram_native_handoffs++;
                    chain_set = false;
                    goto end;
                }
                c = t;
                page = tphys >> 12;
                page_dirty = true;
                // Every 4,096th instruction (n = 4095, 8191, ...) polls the debug server, which
                // may block while paused.
                if (((n + 1) & 4095) == 0) {
                    debug_server_poll();
                    debug_server_wait_if_paused();
                }
            }

            if (n + 1 >= kGuardInstructions) {
                // Yield so that the caller can poll devices and re-enter.
                g_dirty_ram_last_unsupported_pc = c;
                g_dirty_ram_last_unsupported_insn = fetch_word(c);
                g_dirty_ram_last_unsupported_reason = "instruction guard";
                g_dirty_ram_guard_yields++;
                g_dirty_ram_blocks_run++;
                cpu->pc = c;
                // Adds the full guard count, since n is not yet incremented here.
                if (slot)
                    slot->insns += kGuardInstructions;
                g_dirty_interp_chain_target = c;
                // Site 4 check, unconditional, only when the gap since the last check reached
                // 4,096; the resume PC is cleared afterwards.
                if (g_dirty_ram_insns_run - g_dirty_ram_last_pump_insns >= kPumpGapInstructions) {
                    dirty_ram_ld_delay_flush(cpu);
                    pump(cpu, c, 4, false);
                    g_dirty_safe_resume_pc = 0;
                }
                dirty_ram_ld_delay_flush(cpu);
                goto log_and_exit;
            }
            n++;
        }
    }

end:
    g_dirty_ram_blocks_run++;
    // n + 1 counts the instruction that ended the run.
    if (slot)
        slot->insns += n + 1;
    chain = cpu->pc;
    g_dirty_interp_chain_target = chain_set ? chain : 0;
    dirty_ram_ld_delay_flush(cpu);

log_and_exit:
    if (logging)
        overlay_fp_log(target, &snapshot, cpu, 0);

exit:
    // Exits with PC 0 are counted; only the first is described in the latched fields.
    if (cpu->pc == 0) {
        g_pczero_count++;
        if (!g_pczero_latched) {
            g_pczero_latched = 1;
            g_pczero_addr = target;
            g_pczero_ra = cpu->gpr[31];
            g_pczero_in_exc = uint32_t(psx_get_in_exception());
            g_pczero_async_rfe = g_async_rfe_resume_pc;
            g_pczero_dirty_safe = g_dirty_safe_resume_pc;
        }
    }
    {
        const uint64_t gap = g_dirty_ram_insns_run - g_dirty_ram_last_pump_insns;
        if (gap > g_dirty_pump_max_gap_insns)
            g_dirty_pump_max_gap_insns = gap;
        // A final unconditional site 6 check at the exit PC when 4,096 or more instructions passed
        // since the last one; the longest gap seen is kept as a statistic.
        if (gap >= kPumpGapInstructions) {
            g_dirty_pump_count++;
            pump(cpu, cpu->pc, 6, false);
            g_dirty_safe_resume_pc = 0;
        }
    }
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    // 1: handled, with PC where execution continues.
    return 1;
}

} // extern "C"
