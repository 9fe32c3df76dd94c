// Interrupt controller and exception entry: I_STAT, I_MASK and
// the CPU's pending-interrupt bit, the interrupt check that translated code
// and the interpreter call at their check points, and the nested entry into
// the guest's exception handler with its two ways out (return, or the
// return-from-exception escape through `exception_jmpbuf`).
#pragma once

#include "core/clock.h"
#include "core/cpu_state.h"
#include "core/cycles.h"

#include <setjmp.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bits 0..10: vblank, GPU, CD-ROM, DMA, timers 0-2, controller/memory card,
// serial port 1, SPU, PIO.
extern uint32_t i_stat;
extern uint32_t i_mask;

// Raises interrupt line `line`, refreshes CAUSE bit 10 and notes the event in
// the device trace with `detail`.
void psx_irq_raise(int line, int detail);
// Registers the CAUSE word that mirrors the pending state, and refreshes it.
void psx_irq_set_cause_ptr(uint32_t* cause);
// CAUSE bit 10 := (I_STAT & I_MASK & 0x7FF) != 0.
void psx_irq_refresh_cause_ip2(void);

// ---- the check ----------------------------------------------------------

// Folds cycles, services devices, polls, and delivers an enabled interrupt.
void psx_check_interrupts(CPUState* cpu);
// As above with `resume_pc` as the compiled resume PC for the duration.
void psx_check_interrupts_at(CPUState* cpu, uint32_t resume_pc);
// As psx_check_interrupts_at, but once per cycle and PC (low 29 bits).
void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t resume_pc);

// What the inline forms below read and count. interrupts.cpp owns it; the
// interpreter checks at every control transfer, mostly with nothing to do.
struct PsxIrqCheckState {
    uint64_t last_check_cycle; // cycle of the last latched check; all-ones: none
    uint64_t path_entry;       // checks entered
    uint64_t path_fast_none;   // checks that found nothing pending
    uint32_t last_check_pc;
    uint32_t fast_maintenance; // quick exits; every PSX_IRQ_POLL_EVERY-th polls
    int32_t defer_pending;     // a deferred thread switch waits
    uint8_t in_exception;      // a guest exception handler runs
};
extern struct PsxIrqCheckState g_irq_check;
#define PSX_IRQ_POLL_EVERY 16384u

// The check latched at this cycle for this PC (low 29 bits).
static inline bool psx_interrupts_checked_at_current_cycle(uint32_t pc) {
    return g_irq_check.last_check_cycle == psx_cycle_count_now() &&
           ((g_irq_check.last_check_pc ^ pc) & 0x1FFFFFFFu) == 0;
}

// Whether psx_check_interrupts_quiet, once the cycles are folded, has
// nothing to do.
static inline bool psx_interrupts_quiet_now(const CPUState* cpu) {
    return !(g_irq_check.in_exception || g_irq_check.defer_pending || (i_stat & i_mask) ||
             (cpu->cop0[PSX_COP0_CAUSE] & cpu->cop0[PSX_COP0_SR] & 0x300u) || g_idle_skip_enabled != 0 ||
             (g_irq_check.fast_maintenance + 1) % PSX_IRQ_POLL_EVERY == 0);
}

// The bookkeeping of a quiet check.
static inline void psx_interrupts_count_quiet_check(void) {
    g_irq_check.path_entry++;
    g_irq_check.path_fast_none++;
    g_irq_check.fast_maintenance++;
}

// psx_check_interrupts with nothing to do: cycles folded, no handler running,
// no deferred switch, no pending or software interrupt, idle-loop detection
// off and no polling due. Returns false when the full check must run.
static inline bool psx_check_interrupts_quiet(const CPUState* cpu) {
    psx_cycles_fold_inline();
    if (!psx_interrupts_quiet_now(cpu))
        return false;
    psx_interrupts_count_quiet_check();
    return true;
}
// Cheap predicate for the loader's check wrappers; ignores software interrupts.
bool psx_interrupt_delivery_needed(CPUState* cpu);
// For a nonzero word-aligned pc: the compiled resume PC and the last check PC.
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
// Compiled resume PC = last check PC = 0, last check cycle = none.
void psx_irq_clear_resume_latches(void);

// ---- escapes --------------------------------------------------------------

// RFE seen inside a handler: the escape is pending (reason 1 unless 3).
void psx_rfe_mark_escape(void);
// Performs a pending RFE escape (only on the owner fiber, pc not the sentinel).
void psx_rfe_escape_check(CPUState* cpu);
// Leave the running guest handler with escape value 1, or 2 (state restored,
// only while in an exception). Neither returns when it leaves.
__attribute__((noreturn)) void psx_exception_longjmp(void);
void psx_restore_state_escape(void);

// Escape state that the change-thread call and the fiber layer take part in.
// Reason: 0 entered with a real resume PC, 1 left by RFE, 2 a change-thread
// call reloaded a thread, 3 EPC is the sentinel.
extern uint32_t g_exc_escape_reason;
extern int g_rfe_escape_pending;
extern uint32_t g_exception_real_epc;
extern int g_pending_exception_longjmp;
extern void* g_exception_owner_fiber;
extern uint64_t g_exc_setjmp_epoch;
extern jmp_buf exception_jmpbuf;

// ---- lifecycle and queries ----------------------------------------------

void interrupts_init(void);
void interrupts_resync_after_restore(void);
uint64_t psx_exception_setjmp_epoch(void);
// Non-zero while a guest exception handler runs.
int psx_get_in_exception(void);
int psx_exception_nest_depth(void);
// Non-zero while a deferred thread switch waits for a safe check point.
int psx_defer_switch_pending(void);
int interrupts_scheduler_disk_snapshot_ready(void);
// 0 nothing pending, 0x100 delivered, 0x201 nested, 0x202 cooldown,
// 0x203 SR.IEc clear, 0x204 not enabled.
uint32_t psx_interrupt_last_outcome(void);
uint64_t psx_interrupt_cooldown_until(void);

// Whether a snapshot taken now may resume at the dirty interpreter's latched context.
uint32_t psx_irq_resume_context_snapshot_site(void);
uint32_t psx_irq_resume_context_snapshot_pc(void);
int psx_irq_resume_context_snapshot_safe(void);
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);

// FNV-1a 64 continued from h over cycles since vblank (4 bytes), the last
// controller-progress cycle (8) and the in-exception flag (1), little-endian.
uint64_t interrupts_cosim_hash(uint64_t h);
void interrupts_cosim_dump(int* cycles_since_vblank, int* in_exception);
void interrupts_log_last_vblank_irqctx(const char* tag);

// ---- diagnostics --------------------------------------------------------

uint32_t psx_compiled_irq_resume_pc(void);
uint32_t psx_last_irq_check_pc(void);
uint64_t psx_last_irq_check_cycle(void);
uint64_t psx_interrupt_total_checks(void);
uint32_t psx_interrupt_fast_maintenance(void);

// Every out-pointer is optional.
void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, uint32_t* in_exception,
                         uint64_t* cooldown_left, uint64_t* exception_entries, uint64_t* reentry_blocks);
void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested);
void psx_interrupt_check_path_diag(uint64_t* entry, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* total,
                                   uint64_t* evaluated, uint64_t* delivered);

extern uint64_t g_irq_deliver_count, g_vblank_deliver_count, g_cdrom_deliver_count;
extern uint64_t g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;

// One record per delivery.
typedef struct IrqContextRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t istat, imask;
    uint32_t sr_before;
    uint32_t probe_word; // guest word at 0x80079D44
    uint32_t cdrom_dma_active;
    uint32_t vblank_pending; // I_STAT & I_MASK & 1
    uint32_t dma_exec_depth;
    uint32_t resume_candidate;
    uint32_t epc;
    uint32_t exit_pc;
    uint32_t exit_reason;
    uint32_t same_thread;
    uint32_t restored;
    uint32_t v0_exit, v0_saved, v1_exit, v1_saved, ra_exit, ra_saved;
    uint32_t state_restores;
    uint32_t sp_entry;
    uint32_t pump_site;
} IrqContextRecord;

#define PSX_IRQCTX_RING_SIZE 4096u
extern IrqContextRecord g_irqctx_ring[PSX_IRQCTX_RING_SIZE];
extern uint64_t g_irqctx_seq;

#ifdef __cplusplus
}
#endif
