// System calls and guest traps: every guest instruction that leaves the
// normal flow (SYSCALL, BREAK, overflow, unaligned load, a dispatch with no
// compiled target). After a call, `pc` = 0 lets the caller continue in line;
// a nonzero `pc` redirects it.
#pragma once

#include "core/cpu_state.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Why a trap left `pc` at 0: 0 fiber thread dispatch, 1 change-thread call to
// the current thread (fibers), 2 fiber switch came back, 3 critical section,
// 4 dispatch to PC 0 or a surviving unknown target.
extern uint32_t g_pc0_reason;

// First bail and the return-address tripwire latches.
extern uint32_t g_bail_first_site_ra, g_bail_first_wild_pc, g_bail_first_site_sp, g_bail_first_guest_sp;
extern uint32_t g_bail_first_frame, g_bail_first_in_exc;
extern uint32_t g_ra_tw_latched, g_ra_tw_site, g_ra_tw_pc, g_ra_tw_prev_ra, g_ra_tw_frame, g_ra_tw_in_exc, g_ra_tw_sp;

// The function number is a0; `code` is not consulted. 0 = completed in line,
// 1 = context replaced or vector run.
int psx_syscall(CPUState* cpu, uint32_t code);
__attribute__((noreturn)) void psx_break(CPUState* cpu, uint32_t code, uint32_t pc);
__attribute__((noreturn)) void psx_arith_overflow(CPUState* cpu);
__attribute__((noreturn)) void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc);
// Sets `pc` to the resolved target of a trampoline, or 0.
void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t phys);

uint32_t psx_tcb_state(CPUState* cpu, uint32_t tcb);
uint32_t traps_parity_rw(CPUState* cpu, uint32_t address);

// Writes `message` and a newline to "psx_crash.txt", then halts.
__attribute__((noreturn)) void trap_crash(const char* message);

// Reloads the current thread from its TCB (or pops SR and resumes at EPC when
// there is none); used when a change-thread call cannot switch.
int psx_trap_reload_current(CPUState* cpu);

void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
void psx_bail_ledger_top(uint32_t* ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp, uint64_t* hits,
                         uint32_t* distinct);
void psx_ra_tripwire(CPUState* cpu, uint32_t prev_ra, uint32_t pc, uint32_t site);

#ifdef __cplusplus
}
#endif
