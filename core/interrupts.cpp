// Interrupt controller and exception entry.
//
// Devices raise lines into I_STAT; translated code and the interpreter call
// the check at their check points with the PC at which they resume. The check
// folds pending cycles (which services due devices), gives snapshots and the
// debug server their polling slots, and, when an enabled interrupt may be
// delivered, runs the guest handler as a nested dispatch on the host stack.
// The handler leaves by returning or by longjmp into `exception_jmpbuf`; the
// exit then decides whether the interrupted registers come back and whether a
// thread change made by the handler switches guest threads now, at a later
// check, or not at all.
//
// setjmp/longjmp cross this file: everything between an entry's setjmp and
// an escape point is trivially destructible, and what an entry must know
// after an escape was fixed before its setjmp (or is volatile).
#include "core/interrupts.h"

#include "core/bios.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/cycles.h"
#include "core/dirty_dispatch.h"
#include "core/fatal.h"
#include "core/fiber.h"
#include "core/lockstep.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/device_trace.h"
#include "debug/event_ring.h"
#include "gpu/gpu.h"
#include "host/present.h"
#include "input/sio.h"
#include "loader/overlay_loader.h"
#include "media/dma.h"
#include "snapshot/netplay.h"
#include "snapshot/savestate.h"

#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {

uint32_t i_stat;
uint32_t i_mask;

uint32_t g_exc_escape_reason = 0;
int g_rfe_escape_pending = 0;
uint32_t g_exception_real_epc = 0;
int g_pending_exception_longjmp = 0;
void* g_exception_owner_fiber = nullptr;
uint64_t g_exc_setjmp_epoch = 0;
jmp_buf exception_jmpbuf;

uint64_t g_irq_deliver_count, g_vblank_deliver_count, g_cdrom_deliver_count;
uint64_t g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;

IrqContextRecord g_irqctx_ring[PSX_IRQCTX_RING_SIZE];
uint64_t g_irqctx_seq;

PsxIrqCheckState g_irq_check = {~uint64_t(0), 0, 0, 0, 0, 0, 0};

} // extern "C"

namespace {

// Diagnostic getters fill only the outputs the caller asked for.
template <typename T, typename V> inline void store_if(T* out, V value) {
    if (out)
        *out = T(value);
}

// IP2 is bit 10 of Cause and IM2 is bit 10 of SR, so the same bit position gates the hardware line
// in both registers. IEc is SR bit 0 and BEV is bit 22.
constexpr uint32_t kCauseIp2 = 1u << 10;
constexpr uint32_t kSrIec = 1u;
constexpr uint32_t kSrIm2 = 1u << 10;
constexpr uint32_t kSrBev = 1u << 22;
// Value that psx_irq_clear_resume_latches stores as the last check cycle when no check has been
// latched.
constexpr uint64_t kNoCycle = ~uint64_t(0);
constexpr uint32_t kPollEvery = PSX_IRQ_POLL_EVERY;
// Every 256 full service passes, the card unstick pump runs once.
constexpr uint32_t kUnstickEvery = 256;
// Cooldowns in cycles, set at handler exit. The long one applies when the handler left I_STAT
// exactly as it found it while a line is still pending. The short one applies otherwise.
constexpr uint32_t kCooldownUnacknowledged = 8192;
constexpr uint32_t kCooldownAcknowledged = 128;
// I_STAT bit 7. When it is pending or was acknowledged by the handler, the exit sets no cooldown
// at all.
constexpr uint32_t kSerialLine = 1u << 7;
// Two words read here give the handler address when BEV is clear.
constexpr uint32_t kVectorStub = 0x80000080u;
constexpr uint32_t kBevVector = 0xBFC00180u;
// The word at this address is copied into each context record and is not otherwise used.
constexpr uint32_t kProbeWord = 0x80079D44u;

// 0x100 marks delivery and the 0x2xx values mark the gates that blocked it. set_outcome logs a
// gate detail only when the outcome changes.
enum Outcome : uint32_t {
    kNothing = 0,
    kDelivered = 0x100,
    kBlockedNested = 0x201,
    kBlockedCooldown = 0x202,
    kBlockedIec = 0x203,
    kNotEnabled = 0x204,
};

// Null until psx_irq_set_cause_ptr is called. While it is null, psx_irq_refresh_cause_ip2 does
// nothing.
uint32_t* s_cause_ptr;

// Fields of g_irq_check go by their local names here.
uint8_t& s_in_exception = g_irq_check.in_exception;
// Count of deliver() frames currently live on the host stack. The gate blocks a third entry, and
// the exit decrements it but never below zero.
int32_t s_nest_depth;
// Resume PC supplied by the caller of the check. psx_check_interrupts_at saves and restores it
// around each check, so a check nested inside a handler leaves the outer value intact.
uint32_t s_compiled_resume_pc;
uint32_t& s_last_check_pc = g_irq_check.last_check_pc;
uint64_t& s_last_check_cycle = g_irq_check.last_check_cycle;
// Cycle before which no delivery is attempted. 0 means no cooldown is active.
uint64_t s_cooldown_until;
int32_t& s_defer_pending = g_irq_check.defer_pending;
// Thread pair for a switch postponed by the exit. try_deferred_switch performs it at a later
// check, from from to target.
uint32_t s_defer_from;
uint32_t s_defer_target;
uint32_t s_last_seen_istat;
uint32_t s_last_outcome;
uint32_t s_dispatch_count;

// Counters that exist only for diagnostics; the diagnostic getters at the end of the file read
// them.
uint64_t s_total_checks;
uint32_t& s_fast_maintenance = g_irq_check.fast_maintenance;
uint64_t& s_path_entry = g_irq_check.path_entry;
uint64_t& s_path_fast_none = g_irq_check.path_fast_none;
uint64_t s_path_fast_sr, s_path_eval;
uint64_t s_need_defer, s_need_irq, s_skip_none, s_skip_sr, s_skip_cooldown, s_skip_nested;
uint64_t s_exception_entries, s_reentry_blocks;

int s_clear_resume_latch = -2; // -2 until read
int s_same_thread_mode = -2;
int s_defer_switch_enabled = -1;

// Read once from the environment. An unset or empty value gives 1, and any other value goes
// through atoi, so non-numeric text gives 0.
int clear_resume_latch() {
    if (s_clear_resume_latch == -2) {
        const char* v = getenv("PSX_EXC_CLEAR_RESUME_LATCH");
        s_clear_resume_latch = (!v || !v[0]) ? 1 : atoi(v);
    }
    return s_clear_resume_latch;
}

// Only an exact integer from -1 to 3 is accepted; anything else is treated as -1. -1 is resolved
// on every call: mode 3 when self-check is enabled, mode 1 otherwise.
int same_thread_mode() {
    if (s_same_thread_mode == -2) {
        const char* v = getenv("PSX_SAME_THREAD_RESTORE");
        int mode = -1;
        if (v && v[0]) {
            char* end = nullptr;
            long n = strtol(v, &end, 10);
            if (end && *end == '\0' && n >= -1 && n <= 3)
                mode = int(n);
        }
        s_same_thread_mode = mode;
    }
    if (s_same_thread_mode == -1)
        return psx_selfcheck_enabled() ? 3 : 1;
    return s_same_thread_mode;
}

// Enabled unless the variable begins with '0'. For example, "0" and "00" disable it, while "1" and
// "" leave it on.
bool defer_switch_enabled() {
    if (s_defer_switch_enabled < 0) {
        const char* v = getenv("PSX_DEFER_SWITCH");
        s_defer_switch_enabled = (v && v[0] == '0') ? 0 : 1;
    }
    return s_defer_switch_enabled != 0;
}

// Compares only the low 29 bits, so the same physical address seen through different segments
// matches. For example, 0x80010000 and 0xA0010000 are equal here.
inline bool same_low29(uint32_t a, uint32_t b) {
    return ((a ^ b) & 0x1FFFFFFFu) == 0;
}

// A resume PC the entry may hand to the handler as EPC: word-aligned, in the
// first 2 MB of physical memory or a dispatchable ROM address.
inline bool resumable(uint32_t pc) {
    // A zero or misaligned PC is rejected. For example, 0x80010000 masks to 0x00010000 and passes
    // the 2 MB test, and 0xBFC00180 masks to 0x1FC00180 and passes the ROM test.
    if (pc == 0 || (pc & 3u))
        return false;
    return (pc & 0x1FE00000u) == 0 || (pc & 0x1FF80000u) == 0x1FC00000u;
}

// Reads the word at 0x108, masks it to 29 bits and returns the word it points to. When the first
// word is 0, this returns 0, which callers treat as "no thread known".
uint32_t current_tcb(CPUState* cpu) {
    uint32_t pcb = cpu->read_word(0x108);
    if (!pcb)
        return 0;
    return cpu->read_word(pcb & 0x1FFFFFFFu);
}

void latch_check() {
    // A nonzero safe resume PC from the dirty interpreter takes precedence over the compiled
    // resume PC.
    s_last_check_pc = g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_resume_pc;
    s_last_check_cycle = psx_cycle_count_now();
}

// Snapshot, netplay, self-check and rewind are polled at a PC where they may resume.
void run_polling_set(CPUState* cpu, uint32_t pc) {
    savestate_poll(cpu, pc);
    psx_netplay_poll_snap(cpu, pc);
    psx_selfcheck_poll(cpu, pc);
    psx_rewind_poll(cpu, pc);
}

void maintenance_tick(CPUState* cpu) {
    // Runs the polling set, the debug server and the soft exit once every kPollEvery fast-path
    // checks. Because the polls use the compiled resume PC, that PC may be 0 here.
    if (++s_fast_maintenance % kPollEvery != 0)
        return;
    run_polling_set(cpu, s_compiled_resume_pc);
    debug_server_poll();
    psx_soft_exit_poll();
}

void set_outcome(uint32_t outcome, unsigned gate_detail) {
    // Records a gate event only on a change of outcome with a nonzero detail, so repeated blocks
    // by the same gate log once.
    if (outcome != s_last_outcome && gate_detail)
        event_ring_record(EVENT_RING_IRQ_GATE, gate_detail);
    s_last_outcome = outcome;
}

void lower_suppress() {
    // The count is floored at zero so that unbalanced lowering cannot wrap it.
    if (g_ls_suppress_record > 0)
        g_ls_suppress_record--;
}

void thread_event(int kind, CPUState* cpu, uint32_t a, uint32_t b, uint32_t c) {
    debug_server_log_thread_event(kind, cpu, a, b, c);
}

__attribute__((noreturn)) void switch_to_scheduler(uint32_t target) {
    // A resume_pc of 0 leaves the scheduler to resume the target from its saved context.
    g_sched_escape.code = PSX_SCHED_ESCAPE_SWITCH;
    g_sched_escape.target_tcb = target;
    g_sched_escape.resume_pc = 0;
    longjmp(g_scheduler_jmpbuf, 1);
}

// Returns false when the loader's thread-switch bail ends the check.
bool try_deferred_switch(CPUState* cpu) {
    // Without the HLE scheduler there is nothing to switch, and the check continues.
    if (!psx_hle_scheduler_enabled())
        return true;
    uint32_t from = s_defer_from, target = s_defer_target;
    // The deferral is dropped, logged as event 33, when the current thread is no longer the one
    // that deferred. For example, another path may have switched it already.
    if (!from || !target || current_tcb(cpu) != from) {
        s_defer_pending = 0;
        s_defer_from = s_defer_target = 0;
        thread_event(33, cpu, from, target, s_last_check_pc);
        return true;
    }
    uint32_t pc = s_last_check_pc;
    // At a pump site, or at a PC that cannot be dispatched, the deferral stays pending and is
    // retried at a later check.
    if (g_cosim_dirty_pump_site || pc == 0 || (pc & 3u) || !psx_is_dispatchable(pc))
        return true;
    if (overlay_loader_shadow_native_thread_switch_bail())
        return false;
    // Pending state must be cleared before the longjmp, because nothing after switch_to_scheduler
    // runs.
    s_defer_pending = 0;
    s_defer_from = s_defer_target = 0;
    psx_sched_save_context(cpu, from, pc);
    psx_sched_set_current_tcb(cpu, target);
    thread_event(32, cpu, from, target, pc);
    // The resume latches are cleared so that the next thread does not inherit this thread's resume
    // PC.
    g_dirty_interp_active = 0;
    s_compiled_resume_pc = 0;
    g_dirty_safe_resume_pc = 0;
    switch_to_scheduler(target);
}

IrqContextRecord* append_record(CPUState* cpu, uint32_t candidate) {
    // Indexing with & assumes that PSX_IRQCTX_RING_SIZE is a power of two. The oldest record is
    // overwritten and zeroed first.
    IrqContextRecord* r = &g_irqctx_ring[g_irqctx_seq & (PSX_IRQCTX_RING_SIZE - 1)];
    memset(r, 0, sizeof *r);
    r->seq = g_irqctx_seq++;
    r->cycle = psx_get_cycle_count();
    r->frame = uint32_t(s_frame_count);
    r->istat = i_stat;
    r->imask = i_mask;
    r->sr_before = cpu->cop0[PSX_COP0_SR];
    r->probe_word = cpu->read_word(kProbeWord);
    r->cdrom_dma_active = dma_cdrom_transfer_active() ? 1 : 0;
    r->vblank_pending = i_stat & i_mask & 1u;
    r->dma_exec_depth = uint32_t(g_dma_exec_depth);
    r->resume_candidate = candidate;
    return r;
}

// Everything the exit needs, fixed before the entry's setjmp.
struct EntryFrame {
    // Snapshot of the registers taken after EPC is chosen but before the handler address is
    // written into rt. Restoring it therefore also undoes that write.
    uint32_t gpr[32];
    uint32_t hi, lo;
    uint32_t sr_before;
    uint32_t istat_at_entry;
    uint32_t tcb_at_entry;
    uint32_t real_epc;
    // Restored on exit, so a nested entry returns to the in-exception state of the level that
    // contains it.
    uint8_t prev_in_exception;
    void* owner_fiber;
    int pending_longjmp;
    int32_t dirty_interp_active;
    uint32_t dirty_safe_resume_pc;
    // True when the safe resume PC was zeroed for the handler; only then does the exit put it
    // back.
    bool cleared_safe_resume_pc;
    int32_t exec_phase;
    int32_t dispatch_depth;
    // The enclosing entry's jump buffer. It is copied back on exit so that escapes raised after
    // this entry reach the outer entry.
    jmp_buf outer;
};

void restore_registers(CPUState* cpu, const EntryFrame& f) {
    memcpy(cpu->gpr, f.gpr, sizeof f.gpr);
    cpu->hi = f.hi;
    cpu->lo = f.lo;
}

// Decides whether the interrupted thread continues where it was. tcb_same requires a known,
// unchanged thread.
bool same_thread_verdict(CPUState* cpu, const EntryFrame& f, uint32_t reason, uint32_t tcb_now) {
    bool tcb_same = f.tcb_at_entry && f.tcb_at_entry == tcb_now;
    // An entry that used the sentinel EPC, stayed on the same thread and left by reason 1 or 2
    // counts as the same thread. cpu->pc then becomes the latched resume PC if top-level resume is
    // active, or 0 otherwise.
    if (tcb_same && f.real_epc == PSX_EXCEPTION_SENTINEL && (reason == 1 || reason == 2)) {
        uint32_t pc = s_compiled_resume_pc ? s_compiled_resume_pc : s_last_check_pc;
        cpu->pc = (psx_scheduler_top_level_resume_active() && pc) ? pc : 0;
        return true;
    }
    // Reason 3 never matches on EPC. The exit PC must equal the EPC handed to the handler in its
    // low 29 bits.
    bool epc_match = reason != 3 && f.real_epc != 0 && same_low29(cpu->pc, f.real_epc);
    // Mode 0 never restores. Mode 2 needs both an EPC match and the same thread. Mode 3 needs
    // reason 1 or 2 and the same thread. Mode 1 and any other value need only the EPC match.
    switch (same_thread_mode()) {
    case 0:
        return false;
    case 2:
        return epc_match && tcb_same;
    case 3:
        return (reason == 1 || reason == 2) && tcb_same;
    default:
        return epc_match;
    }
}

void deliver(CPUState* cpu) {
    uint32_t pending = i_stat & i_mask;
    // Same precedence as latch_check: the dirty interpreter's safe PC first, then the compiled
    // resume PC.
    uint32_t candidate = g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_resume_pc;
    set_outcome(kDelivered, 0);
    event_ring_record_aux(EVENT_RING_IRQ_DELIVER, 0, int(candidate));
    g_irq_deliver_count++;
    if (pending & 1u)
        g_vblank_deliver_count++;
    if (pending & 4u)
        g_cdrom_deliver_count++;
    // The record is completed as the entry proceeds, and its exit fields are filled after the
    // handler returns.
    IrqContextRecord* rec = append_record(cpu, candidate);

    EntryFrame f;
    ls_note_exception_entry();
    f.prev_in_exception = s_in_exception;
    // The entry's state changes begin here; the exit restores them in the reverse sense.
    s_nest_depth++;
    s_in_exception = 1;
    s_exception_entries++;
    f.istat_at_entry = i_stat;

    uint32_t* sr = &cpu->cop0[PSX_COP0_SR];
    f.sr_before = *sr;
    // Clearing Cause bits 2 to 6 sets the exception code to 0, which means an interrupt.
    cpu->cop0[PSX_COP0_CAUSE] &= ~0x7Cu;
    // After IP2 is refreshed, the next line pushes SR's low enable and mode pairs left by two bits
    // and clears the current pair. For example, low bits 0x01 become 0x04, so IEc is 0 while the
    // handler runs.
    psx_irq_refresh_cause_ip2();
    *sr = (*sr & ~0x3Fu) | ((*sr & 0x0Fu) << 2);
    g_rfe_escape_pending = 0;

    // Without a latched PC, a top-level resume may offer the current PC, under the same alignment
    // and range tests that resumable applies.
    if (candidate == 0 && psx_scheduler_top_level_resume_active() && cpu->pc && !(cpu->pc & 3u) &&
        ((cpu->pc & 0x1FE00000u) == 0 || (cpu->pc & 0x1FF80000u) == 0x1FC00000u))
        candidate = cpu->pc;
    uint32_t epc, reason;
    // Reason 0 hands the real PC to the handler. Otherwise a zero word is written at the sentinel,
    // EPC becomes the sentinel, and reason 3 forces the exit to restore registers.
    if (resumable(candidate)) {
        epc = candidate;
        reason = 0;
    } else {
        cpu->write_word(PSX_EXCEPTION_SENTINEL, 0);
        epc = PSX_EXCEPTION_SENTINEL;
        reason = 3;
    }
    cpu->cop0[PSX_COP0_EPC] = epc;
    g_exception_real_epc = epc;
    g_exc_escape_reason = reason;
    f.real_epc = epc;
    rec->resume_candidate = candidate;
    rec->epc = epc;
    rec->sp_entry = cpu->gpr[29];
    rec->pump_site = g_cosim_dirty_pump_site;

    memcpy(f.gpr, cpu->gpr, sizeof f.gpr);
    f.hi = cpu->hi;
    f.lo = cpu->lo;
    f.tcb_at_entry = current_tcb(cpu);

    uint32_t handler;
    // With BEV set, the handler is the fixed ROM vector.
    if (*sr & kSrBev) {
        handler = kBevVector;
    } else {
        // The high half comes from the low 16 bits of w0 and is added to the sign-extended low
        // half of w1. For example, 0x8000 and 0x1234 give 0x80001234, while 0x8000 and 0x9000 give
        // 0x7FFF9000.
        uint32_t w0 = cpu->read_word(kVectorStub);
        uint32_t w1 = cpu->read_word(kVectorStub + 4);
        handler = (w0 << 16) + uint32_t(int32_t(int16_t(w1 & 0xFFFFu)));
        // Bits 16 to 20 of w1 name the register that receives the handler address. Register 0 is
        // never written.
        uint32_t rt = (w1 >> 16) & 31u;
        if (rt)
            cpu->gpr[rt] = handler;
    }

    // The owner fiber and any pending escape from an outer entry are saved so that the exit can
    // restore them.
    f.owner_fiber = g_exception_owner_fiber;
    f.pending_longjmp = g_pending_exception_longjmp;
    // An escape raised on another fiber is handed to the owner by switching
    // to it, so in fiber mode the entry must run on a fiber: before the first
    // thread switch the host thread is converted here, not inside the handler.
    PsxFiber* owner = psx_fiber_current();
    if (!owner && !psx_hle_scheduler_enabled()) {
        owner = psx_fiber_convert_thread();
        if (!owner)
            trap_crash("psx_fiber_convert_thread failed");
    }
    g_exception_owner_fiber = owner;
    g_pending_exception_longjmp = 0;
    // A call bail still raised on entry is counted as an anomaly and cleared, so that it does not
    // end the handler.
    if (g_psx_call_bail) {
        g_psx_bail_anomaly++;
        g_psx_call_bail = 0;
    }
    // The handler runs with the dirty interpreter inactive, at phase 3, and at dispatch depth 0.
    // The saved values come back on exit.
    f.dirty_interp_active = g_dirty_interp_active;
    g_dirty_interp_active = 0;
    f.dirty_safe_resume_pc = g_dirty_safe_resume_pc;
    f.cleared_safe_resume_pc = clear_resume_latch() != 0;
    if (f.cleared_safe_resume_pc)
        g_dirty_safe_resume_pc = 0;
    f.exec_phase = g_exec_phase;
    g_exec_phase = 3;
    f.dispatch_depth = g_psx_dispatch_depth;
    g_psx_dispatch_depth = 0;
    // The buffer is saved before the setjmp below overwrites it. Each entry bumps the epoch, and
    // escape points pass the epoch to the loader's fixup.
    memcpy(f.outer, exception_jmpbuf, sizeof(jmp_buf));
    g_exc_setjmp_epoch++;

    // Volatile because it changes between the setjmp and a later longjmp; a non-volatile local
    // would be indeterminate after the jump.
    volatile uint32_t target = handler;
    for (;;) {
        // A return of 0 dispatches the handler. Escape 2, a state restore, re-arms the buffer and
        // dispatches again from the restored PC. Escape 1, or any other value, ends the handler.
        int escape = setjmp(exception_jmpbuf);
        if (escape == 0) {
            psx_dispatch(cpu, target);
            break;
        }
        // A longjmp skips the unwinding of the dispatch depth, so it is reset here.
        g_psx_dispatch_depth = 0;
        debug_server_log_restore_event(3, cpu->pc, uint32_t(escape));
        if (escape != 2)
            break;
        rec->state_restores++;
        target = cpu->pc;
    }

    // Exit.
    g_exception_owner_fiber = f.owner_fiber;
    // Every saved global comes back whether the handler returned or escaped.
    g_pending_exception_longjmp = f.pending_longjmp;
    g_dirty_interp_active = f.dirty_interp_active;
    memcpy(exception_jmpbuf, f.outer, sizeof(jmp_buf));
    if (f.cleared_safe_resume_pc)
        g_dirty_safe_resume_pc = f.dirty_safe_resume_pc;
    g_exec_phase = f.exec_phase;
    g_psx_dispatch_depth = f.dispatch_depth;

    uint32_t exit_reason = g_exc_escape_reason;
    uint32_t tcb_now = current_tcb(cpu);
    uint32_t exit_pc = cpu->pc;
    bool same = same_thread_verdict(cpu, f, exit_reason, tcb_now);
    // Registers come back either for a sentinel entry or when the verdict says the same thread
    // continues.
    bool restore = exit_reason == 3 || same;
    rec->exit_pc = exit_pc;
    rec->exit_reason = exit_reason;
    rec->same_thread = same;
    rec->restored = restore;
    rec->v0_exit = cpu->gpr[2];
    rec->v0_saved = f.gpr[2];
    rec->v1_exit = cpu->gpr[3];
    rec->v1_saved = f.gpr[3];
    rec->ra_exit = cpu->gpr[31];
    rec->ra_saved = f.gpr[31];
    if (restore)
        restore_registers(cpu, f);

    // Escape flags are cleared before the gates of a later check read them.
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    // SR is popped only if the handler did not already re-enable IEc itself, for example through
    // its own return.
    if (!(*sr & kSrIec))
        *sr = (*sr & ~0x3Fu) | ((*sr >> 2) & 0x0Fu);
    s_in_exception = f.prev_in_exception;
    if (s_nest_depth > 0)
        s_nest_depth--;
    // The scheduler hooks below act only when leaving the outermost entry.
    bool outermost = s_nest_depth == 0;
    bool tcb_unchanged = f.tcb_at_entry && f.tcb_at_entry == tcb_now;
    if (outermost && tcb_unchanged && restore && psx_hle_scheduler_enabled())
        savestate_poll_irq_return(cpu, f.real_epc);

    // If a line is still pending and I_STAT is unchanged, the long cooldown applies. If the serial
    // line is pending or was acknowledged, there is none. Otherwise the short cooldown applies.
    // For example, if only bit 0 was acknowledged, the next delivery waits 128 cycles.
    uint32_t now_pending = i_stat & i_mask;
    uint64_t now = psx_get_cycle_count();
    if (now_pending && i_stat == f.istat_at_entry)
        s_cooldown_until = now + kCooldownUnacknowledged;
    else if ((now_pending | (f.istat_at_entry & ~i_stat)) & kSerialLine)
        s_cooldown_until = 0;
    else
        s_cooldown_until = now + kCooldownAcknowledged;
    // This lowers the suppress count that the check raised before calling evaluate_and_deliver.
    lower_suppress();

    // A switch is considered only when both threads are known and differ, the HLE scheduler is on,
    // and the new thread is runnable.
    if (!outermost || !f.tcb_at_entry || !tcb_now || tcb_now == f.tcb_at_entry || !psx_hle_scheduler_enabled() ||
        psx_tcb_state(cpu, tcb_now) != PSX_TCB_RUNNABLE)
        return;
    if (overlay_loader_shadow_native_thread_switch_bail())
        return;
    // Inside a call unit or an inner dispatch, an immediate longjmp would skip frames. The switch
    // is therefore deferred: the interrupted thread resumes at its real EPC with its registers and
    // SR, and a later check completes the switch.
    bool nested_call = g_call_unit_depth != 0 || f.dispatch_depth != 0;
    if (defer_switch_enabled() && (f.real_epc & 0x1FFF0000u) && nested_call && f.real_epc != PSX_EXCEPTION_SENTINEL &&
        !(f.real_epc & 3u) && psx_is_dispatchable(f.real_epc)) {
        restore_registers(cpu, f);
        *sr = f.sr_before;
        cpu->pc = f.real_epc;
        psx_sched_set_current_tcb(cpu, f.tcb_at_entry);
        s_defer_from = f.tcb_at_entry;
        s_defer_target = tcb_now;
        s_defer_pending = 1;
        s_compiled_resume_pc = 0;
        thread_event(31, cpu, f.tcb_at_entry, tcb_now, cpu->pc);
        return;
    }
    // Otherwise the switch happens now. switch_to_scheduler does not return.
    thread_event(30, cpu, f.tcb_at_entry, tcb_now, cpu->pc);
    s_compiled_resume_pc = 0;
    g_dirty_interp_active = 0;
    switch_to_scheduler(tcb_now);
}

// Steps 6 to 9: evaluate, gate, deliver, leave. Returns with the suppress
// count lowered.
void evaluate_and_deliver(CPUState* cpu) {
    s_path_eval++;
    uint32_t sr = cpu->cop0[PSX_COP0_SR];
    // Software interrupt bits 8 and 9 count only when the same bits are set in both Cause and SR.
    uint32_t soft = cpu->cop0[PSX_COP0_CAUSE] & sr & 0x300u;
    uint32_t pending = i_stat & i_mask;
    if ((pending | soft) == 0) {
        set_outcome(kNothing, 0);
        lower_suppress();
        return;
    }
    // Inside a handler, re-entry is blocked at depth two or more, after an RFE escape mark, with
    // an escape reason set, or with IEc clear. The first of these that matches is the one counted.
    if (s_in_exception) {
        bool blocked = false;
        if (s_nest_depth >= 2) {
            g_nestgate_depth++;
            blocked = true;
        } else if (g_rfe_escape_pending) {
            g_nestgate_rfepend++;
            blocked = true;
        } else if (g_exc_escape_reason) {
            g_nestgate_escreason++;
            blocked = true;
        } else if (!(sr & kSrIec)) {
            g_nestgate_iec++;
            blocked = true;
        }
        if (blocked) {
            s_reentry_blocks++;
            set_outcome(kBlockedNested, 1);
            lower_suppress();
            return;
        }
    }
    // An expired cooldown is cleared so that later checks skip the cycle read.
    if (s_cooldown_until) {
        if (psx_get_cycle_count() < s_cooldown_until) {
            set_outcome(kBlockedCooldown, 2);
            lower_suppress();
            return;
        }
        s_cooldown_until = 0;
    }
    // IEc is tested after the cooldown so that the cooldown is also cleared while interrupts are
    // disabled.
    if (!(sr & kSrIec)) {
        set_outcome(kBlockedIec, 3);
        lower_suppress();
        return;
    }
    // Hardware lines need IM2. Any enabled software bit is sufficient on its own.
    if (!((pending && (sr & kSrIm2)) || soft)) {
        set_outcome(kNotEnabled, 4);
        lower_suppress();
        return;
    }
    // The suppress count stays raised across the handler; the exit lowers it.
    deliver(cpu);
}

// Step 5. Returns false when the loader's thread-switch bail ends the check.
bool service_path(CPUState* cpu) {
    // The suppress count is raised here. Every return from evaluate_and_deliver, and the early
    // return below, lowers it again.
    latch_check();
    g_ls_suppress_record++;
    s_total_checks++;
    if (s_total_checks % kPollEvery == 0)
        debug_server_poll();
    if (s_total_checks % kUnstickEvery == 0)
        sio_quv_card_unstick_pump();
    // Scheduled device events are serviced before I_STAT is read again, so newly raised lines are
    // seen in the same check.
    interrupts_service_scheduled_events();
    if ((i_stat & i_mask) == 0)
        psx_idle_note_check(cpu, s_last_check_pc);
    // Polling and deferred switches happen only outside a handler. Each pass without a deferral is
    // counted as a dispatch.
    if (!s_in_exception) {
        run_polling_set(cpu, s_last_check_pc);
        if (s_defer_pending) {
            if (!try_deferred_switch(cpu)) {
                lower_suppress();
                return false;
            }
        } else {
            s_dispatch_count++;
        }
    }
    // A change in I_STAT is logged once per change, not on every check.
    if (i_stat != s_last_seen_istat) {
        s_last_seen_istat = i_stat;
        event_ring_record(EVENT_RING_ISTAT_CHANGE, 0);
    }
    return true;
}

} // namespace

extern "C" {

// ---- controller -----------------------------------------------------------

void psx_irq_refresh_cause_ip2(void) {
    // Only the 11 lines that psx_irq_raise can set drive IP2.
    if (!s_cause_ptr)
        return;
    if (i_stat & i_mask & 0x7FFu)
        *s_cause_ptr |= kCauseIp2;
    else
        *s_cause_ptr &= ~kCauseIp2;
}

void psx_irq_set_cause_ptr(uint32_t* cause) {
    s_cause_ptr = cause;
    psx_irq_refresh_cause_ip2();
}

// The line must be 0 to 10. Setting a bit that is already set leaves I_STAT as it was.
void psx_irq_raise(int line, int detail) {
    assert(line >= 0 && line <= 10);
    i_stat |= 1u << line;
    psx_irq_refresh_cause_ip2();
    device_trace_note(uint32_t(line), uint32_t(detail));
}

// ---- the check --------------------------------------------------------------

void psx_check_interrupts(CPUState* cpu) {
    // A nonzero result from the quiet check ends the check before any counter moves.
    if (psx_check_interrupts_quiet(cpu))
        return;
    s_path_entry++;
    uint32_t sr = cpu->cop0[PSX_COP0_SR];
    uint32_t pending = i_stat & i_mask;
    // Lines are pending but IEc or IM2 is clear: only the maintenance tick runs.
    if (!s_in_exception && !s_defer_pending && pending && (sr & (kSrIec | kSrIm2)) != (kSrIec | kSrIm2)) {
        s_path_fast_sr++;
        maintenance_tick(cpu);
        return;
    }
    uint32_t soft = cpu->cop0[PSX_COP0_CAUSE] & sr & 0x300u;
    // Inside a handler with IEc clear, nothing is serviced; otherwise the full service path runs.
    if (s_in_exception) {
        if (!(sr & kSrIec))
            return;
        if (service_path(cpu))
            evaluate_and_deliver(cpu);
        return;
    }
    // With nothing pending, idle skip may note the check. I_STAT is then read again, and if a line
    // is now pending the check continues with the fresh value.
    if (!pending && !soft && !s_defer_pending) {
        if (g_idle_skip_enabled != 0 && psx_idle_skip_is_enabled()) {
            latch_check();
            psx_idle_note_check(cpu, s_last_check_pc);
        }
        if ((i_stat & i_mask) == 0) {
            s_path_fast_none++;
            maintenance_tick(cpu);
            return;
        }
        pending = i_stat & i_mask;
    }
    // Deferrals, software-only requests and disabled cases take the full service path.
    if (s_defer_pending || !pending || (sr & (kSrIec | kSrIm2)) != (kSrIec | kSrIm2)) {
        if (service_path(cpu))
            evaluate_and_deliver(cpu);
        return;
    }
    // With a line pending and both IEc and IM2 set, the check evaluates at once. It skips
    // scheduled-event servicing and the unstick pump, and polls only every kPollEvery checks.
    latch_check();
    g_ls_suppress_record++;
    s_total_checks++;
    if (s_total_checks % kPollEvery == 0) {
        run_polling_set(cpu, s_last_check_pc);
        debug_server_poll();
    }
    evaluate_and_deliver(cpu);
}

void psx_check_interrupts_at(CPUState* cpu, uint32_t resume_pc) {
    // The saved value is restored only if the check returns normally; a switch to the scheduler
    // leaves it as deliver set it.
    uint32_t saved = s_compiled_resume_pc;
    s_compiled_resume_pc = resume_pc;
    if (!s_in_exception && savestate_pending())
        savestate_poll(cpu, resume_pc);
    psx_check_interrupts(cpu);
    s_compiled_resume_pc = saved;
}

void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t resume_pc) {
    // Each cycle is checked only once for a given resume PC.
    if (psx_interrupts_checked_at_current_cycle(resume_pc))
        return;
    psx_check_interrupts_at(cpu, resume_pc);
}

bool psx_interrupt_delivery_needed(CPUState* cpu) {
    // Mirrors the gates of evaluate_and_deliver in a cheaper order, with a counter for each
    // answer. A pending deferral always needs the check.
    if (s_defer_pending) {
        s_need_defer++;
        return true;
    }
    if ((i_stat & i_mask) == 0) {
        s_skip_none++;
        return false;
    }
    if ((cpu->cop0[PSX_COP0_SR] & (kSrIec | kSrIm2)) != (kSrIec | kSrIm2)) {
        s_skip_sr++;
        return false;
    }
    if (s_cooldown_until && psx_get_cycle_count() < s_cooldown_until) {
        s_skip_cooldown++;
        return false;
    }
    // Inside a handler, delivery is still possible only at depth one with no escape pending.
    if (s_in_exception && (s_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
        s_skip_nested++;
        return false;
    }
    s_need_irq++;
    return true;
}

void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
    // A zero or misaligned PC is ignored, and the latches keep their previous values.
    if (pc == 0 || (pc & 3u))
        return;
    s_compiled_resume_pc = pc;
    s_last_check_pc = pc;
}

void psx_irq_clear_resume_latches(void) {
    // Resets the last check cycle to kNoCycle so that readers can tell that no check has been
    // latched.
    s_compiled_resume_pc = 0;
    s_last_check_pc = 0;
    s_last_check_cycle = kNoCycle;
}

// ---- escapes ----------------------------------------------------------------

void psx_rfe_mark_escape(void) {
    // Reason 3 is kept, so a sentinel entry still restores registers at exit.
    if (!s_in_exception)
        return;
    g_rfe_escape_pending = 1;
    if (g_exc_escape_reason != 3)
        g_exc_escape_reason = 1;
}

// The jump is valid only on the fiber that armed the entry; any other fiber
// hands the escape code to the owner and switches there.
static __attribute__((noreturn)) void escape_with(int value) {
    // The jump is made directly only on the owner fiber or when there is no owner. Otherwise the
    // value is left in g_pending_exception_longjmp and control goes to the owner; if control comes
    // back, the process crashes.
    PsxFiber* owner = (PsxFiber*)g_exception_owner_fiber;
    if (owner && owner != psx_fiber_current()) {
        g_pending_exception_longjmp = value;
        psx_fiber_switch(owner);
        trap_crash("exception escape: owner fiber returned control");
    }
    // The loader's fixup runs with the current epoch before the jump.
    overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
    longjmp(exception_jmpbuf, value);
}

void psx_exception_longjmp(void) {
    // Escape 1 ends the handler at the innermost entry.
    debug_server_log_restore_event(2, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 1);
    escape_with(1);
}

void psx_restore_state_escape(void) {
    // Escape 2 makes the entry re-dispatch from the restored PC. Outside a handler, the call does
    // nothing.
    if (!s_in_exception)
        return;
    debug_server_log_restore_event(2, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 2);
    escape_with(2);
}

void psx_rfe_escape_check(CPUState* cpu) {
    // The RFE escape is taken only inside a handler, on the owner fiber, and not while the PC is
    // at the sentinel.
    if (!g_rfe_escape_pending || !s_in_exception || cpu->pc == PSX_EXCEPTION_SENTINEL ||
        g_exception_owner_fiber != (void*)psx_fiber_current())
        return;
    g_rfe_escape_pending = 0;
    // Reason 3 becomes 1 here, so the sentinel branch of the verdict can accept this exit.
    if (g_exc_escape_reason == 3)
        g_exc_escape_reason = 1;
    overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
    longjmp(exception_jmpbuf, 1);
}

// ---- lifecycle --------------------------------------------------------------

void interrupts_note_vblank_dispatch_reset(void) {
    // Only the dispatch counter is reset.
    s_dispatch_count = 0;
}

// Clears all controller, gate and escape state, and I_STAT and I_MASK, then recomputes IP2 from
// the cleared state.
void interrupts_init(void) {
    s_dispatch_count = 0;
    s_in_exception = 0;
    s_nest_depth = 0;
    g_psx_dispatch_depth = 0;
    s_total_checks = 0;
    s_cooldown_until = 0;
    s_exception_entries = 0;
    s_reentry_blocks = 0;
    i_stat = 0;
    i_mask = 0;
    interrupts_schedule_reset();
    s_defer_pending = 0;
    s_defer_from = s_defer_target = 0;
    psx_irq_clear_resume_latches();
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_exception_real_epc = 0;
    g_pending_exception_longjmp = 0;
    s_fast_maintenance = 0;
    g_dirty_safe_resume_pc = 0;
    s_last_outcome = 0;
    psx_irq_refresh_cause_ip2();
}

// Unlike interrupts_init, this keeps I_STAT and I_MASK, which come from the restored state. It
// also zeroes the suppress count, since no check is in progress after a restore.
void interrupts_resync_after_restore(void) {
    s_cooldown_until = 0;
    s_dispatch_count = 0;
    s_in_exception = 0;
    s_nest_depth = 0;
    interrupts_resync_sio_progress();
    s_defer_pending = 0;
    s_defer_from = s_defer_target = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_exception_real_epc = 0;
    g_pending_exception_longjmp = 0;
    psx_irq_clear_resume_latches();
    s_fast_maintenance = 0;
    s_total_checks = 0;
    g_dirty_safe_resume_pc = 0;
    g_ls_suppress_record = 0;
    gpu_vblank_clear_deferred_present();
}

uint64_t psx_exception_setjmp_epoch(void) {
    return g_exc_setjmp_epoch;
}
int psx_get_in_exception(void) {
    return s_in_exception;
}
int psx_exception_nest_depth(void) {
    return s_nest_depth;
}
int psx_defer_switch_pending(void) {
    return s_defer_pending;
}
// A disk snapshot is allowed only when no thread switch is deferred.
int interrupts_scheduler_disk_snapshot_ready(void) {
    return !s_defer_pending;
}
uint32_t psx_interrupt_last_outcome(void) {
    return s_last_outcome;
}
uint64_t psx_interrupt_cooldown_until(void) {
    return s_cooldown_until;
}

// ---- snapshot-resume safety ---------------------------------------------------

uint32_t psx_irq_resume_context_snapshot_site(void) {
    return g_cosim_dirty_pump_site;
}

uint32_t psx_irq_resume_context_snapshot_pc(void) {
    return g_dirty_safe_resume_pc;
}

static bool resumable_site(uint32_t site) {
    // Sites 1 to 4 and 6 are accepted; 0, 5 and anything above 6 are not.
    return site >= 1 && site <= 6 && site != 5;
}

// With no pump site, any PC is safe. Otherwise the PC must equal the safe resume PC in its low 29
// bits, outside handlers, call units and nested dispatch, at an accepted site.
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc) {
    if (!g_cosim_dirty_pump_site)
        return 1;
    if (s_in_exception || g_call_unit_depth || g_psx_dispatch_depth > 1 || pc == 0 || (pc & 3u))
        return 0;
    return g_dirty_safe_resume_pc && same_low29(g_dirty_safe_resume_pc, pc) && resumable_site(g_cosim_dirty_pump_site);
}

// The same test as psx_irq_resume_context_snapshot_safe_at, applied to the latched safe resume PC
// itself.
int psx_irq_resume_context_snapshot_safe(void) {
    if (!g_cosim_dirty_pump_site)
        return 1;
    if (s_in_exception || g_call_unit_depth || g_psx_dispatch_depth > 1)
        return 0;
    uint32_t pc = g_dirty_safe_resume_pc;
    return pc && !(pc & 3u) && resumable_site(g_cosim_dirty_pump_site);
}

// ---- digests and dumps ----------------------------------------------------------

uint64_t interrupts_cosim_hash(uint64_t h) {
    // Cycles since VBlank (4 bytes) and SIO progress (8 bytes), both little-endian, and then the
    // in-exception flag are folded in.
    uint8_t bytes[13];
    uint32_t since = interrupts_get_cycles_since_vblank();
    uint64_t progress = interrupts_last_sio_progress_cycle();
    for (int i = 0; i < 4; i++)
        bytes[i] = uint8_t(since >> (8 * i));
    for (int i = 0; i < 8; i++)
        bytes[4 + i] = uint8_t(progress >> (8 * i));
    bytes[12] = s_in_exception;
    // An FNV-1a step: each byte is XORed in and then multiplied by the 64-bit FNV prime.
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001B3ull;
    }
    return h;
}

void interrupts_cosim_dump(int* cycles_since_vblank, int* in_exception) {
    if (cycles_since_vblank)
        *cycles_since_vblank = int(interrupts_get_cycles_since_vblank());
    if (in_exception)
        *in_exception = s_in_exception;
}

void interrupts_log_last_vblank_irqctx(const char* tag) {
    // Walks at most one ring's worth of records, newest first, and prints only the first record
    // that had VBlank pending.
    uint64_t count = g_irqctx_seq < PSX_IRQCTX_RING_SIZE ? g_irqctx_seq : PSX_IRQCTX_RING_SIZE;
    for (uint64_t i = 0; i < count; i++) {
        const IrqContextRecord& r = g_irqctx_ring[(g_irqctx_seq - 1 - i) & (PSX_IRQCTX_RING_SIZE - 1)];
        if (!r.vblank_pending)
            continue;
        fprintf(stderr,
                "tarnis: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x epc=%08x "
                "v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                tag ? tag : "?", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.restored, r.same_thread,
                r.exit_reason, r.exit_pc, r.epc, r.v0_exit, r.v0_saved, r.v1_exit, r.v1_saved);
        break;
    }
    fflush(stderr);
}

// ---- diagnostics ------------------------------------------------------------------

uint32_t psx_compiled_irq_resume_pc(void) {
    return s_compiled_resume_pc;
}
uint32_t psx_last_irq_check_pc(void) {
    return s_last_check_pc;
}
uint64_t psx_last_irq_check_cycle(void) {
    return s_last_check_cycle;
}
uint64_t psx_interrupt_total_checks(void) {
    return s_total_checks;
}
uint32_t psx_interrupt_fast_maintenance(void) {
    return s_fast_maintenance;
}

void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, uint32_t* in_exception,
                         uint64_t* cooldown_left, uint64_t* exception_entries, uint64_t* reentry_blocks) {
    store_if(total_checks, s_total_checks);
    store_if(dispatch_count, s_dispatch_count);
    store_if(in_exception, s_in_exception);
    // The result is clamped at zero once the cooldown has passed.
    if (cooldown_left) {
        uint64_t now = psx_get_cycle_count();
        *cooldown_left = s_cooldown_until > now ? s_cooldown_until - now : 0;
    }
    store_if(exception_entries, s_exception_entries);
    store_if(reentry_blocks, s_reentry_blocks);
}

void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested) {
    store_if(need_defer, s_need_defer);
    store_if(need_irq, s_need_irq);
    store_if(skip_none, s_skip_none);
    store_if(skip_sr, s_skip_sr);
    store_if(skip_cooldown, s_skip_cooldown);
    store_if(skip_nested, s_skip_nested);
}

void psx_interrupt_check_path_diag(uint64_t* entry, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* total,
                                   uint64_t* evaluated, uint64_t* delivered) {
    store_if(entry, s_path_entry);
    store_if(fast_sr, s_path_fast_sr);
    store_if(fast_none, s_path_fast_none);
    store_if(total, s_total_checks);
    store_if(evaluated, s_path_eval);
    store_if(delivered, g_irq_deliver_count);
}

} // extern "C"
