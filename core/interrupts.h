// Interrupt controller (I_STAT, I_MASK) and the entry into the guest's
// exception handler.
#pragma once

#include <setjmp.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t i_stat;
extern uint32_t i_mask;

// Re-derives CAUSE bit 10 from I_STAT & I_MASK.
void psx_irq_refresh_cause_ip2(void);
// For a nonzero word-aligned pc: the compiled resume PC and the last check PC.
void psx_irq_arm_compiled_resume_pc(uint32_t pc);

// Nonzero while a guest exception handler runs.
int psx_get_in_exception(void);
uint64_t psx_exception_setjmp_epoch(void);
// Nonzero while a deferred thread switch waits for a safe check point.
int psx_defer_switch_pending(void);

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

#ifdef __cplusplus
}
#endif
