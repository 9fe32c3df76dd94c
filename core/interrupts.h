// Interrupt controller: I_STAT, I_MASK and the CPU's pending-interrupt bit,
// and what devices ask of the exception entry.
#pragma once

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

// Non-zero while a guest exception handler runs.
int psx_get_in_exception(void);

// Resume PC that translated code passed to the running interrupt check, 0
// when none; guest PC of the last interrupt check.
uint32_t psx_compiled_irq_resume_pc(void);
uint32_t psx_last_irq_check_pc(void);

#ifdef __cplusplus
}
#endif
