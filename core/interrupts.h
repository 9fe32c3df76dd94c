// Interrupt controller: I_STAT, I_MASK and the CPU's pending-interrupt bit,
// and the entry into the guest's exception handler as the rest of the
// runtime sees it.
#pragma once

#include <setjmp.h>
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
// For a nonzero word-aligned pc: the compiled resume PC and the last check PC.
void psx_irq_arm_compiled_resume_pc(uint32_t pc);

// Non-zero while a guest exception handler runs.
int psx_get_in_exception(void);
uint64_t psx_exception_setjmp_epoch(void);
// Non-zero while a deferred thread switch waits for a safe check point.
int psx_defer_switch_pending(void);

// Resume PC that translated code passed to the running interrupt check, 0
// when none; guest PC of the last interrupt check.
uint32_t psx_compiled_irq_resume_pc(void);
uint32_t psx_last_irq_check_pc(void);

// Escape state of the exception entry that the change-thread call and the
// fiber layer take part in.
extern uint32_t g_exc_escape_reason;
extern int g_rfe_escape_pending;
extern int g_pending_exception_longjmp;
extern void* g_exception_owner_fiber;
extern jmp_buf exception_jmpbuf;

// Leaves the running guest handler (escape value 1); does not return.
__attribute__((noreturn)) void psx_exception_longjmp(void);

// Diagnostics for the freeze dump; every out-pointer is optional.
void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, uint32_t* in_exception,
                         uint64_t* cooldown_left, uint64_t* exception_entries, uint64_t* reentry_blocks);

typedef struct CPUState CPUState;
// Delivers a deliverable interrupt to the guest handler; `pc` afterwards is
// where execution continues (0 = in line).
void psx_check_interrupts(CPUState* cpu);
// The same with `resume_pc` as the compiled resume PC for the check.
void psx_check_interrupts_at(CPUState* cpu, uint32_t resume_pc);
// True when the interrupts were already checked at the current cycle.
int psx_interrupts_checked_at_current_cycle(uint32_t pc);
// RFE seen: marks the escape from a running handler as pending.
void psx_rfe_mark_escape(void);
// Performs a pending RFE escape (does not return when it does).
void psx_rfe_escape_check(CPUState* cpu);

#ifdef __cplusplus
}
#endif
