// Savestate staging as the scheduler loop sees it.
#pragma once

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// Nonzero while a save or a load is staged.
int savestate_pending(void);
// Performs a staged save or load at a PC where the guest may resume; a load
// may not return.
void savestate_poll(CPUState* cpu, uint32_t pc);
// After an interrupt returned to `real_epc`: with a save staged and a safe
// return target it may unwind to the scheduler boundary; otherwise returns.
void savestate_poll_irq_return(CPUState* cpu, uint32_t real_epc);
// Determinism self-check: nonzero while active; one step at interrupt checks.
int psx_selfcheck_enabled(void);
void psx_selfcheck_poll(CPUState* cpu, uint32_t pc);
// Rewind: captures a snapshot when due or performs a requested rewind load.
void psx_rewind_poll(CPUState* cpu, uint32_t pc);

// Game start: captures the boot state when a boot capture is armed.
void boot_state_trigger_capture(CPUState* cpu);

#ifdef __cplusplus
}
#endif
