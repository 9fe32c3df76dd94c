// The interrupt controller and exception entry as the devices see them:
// raising a line, and asking where the guest stands.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sets bit `line` of I_STAT and refreshes the CAUSE mirror; `detail` only
// goes to the device trace.
void psx_irq_raise(int line, int detail);

// True while a guest exception handler runs.
bool psx_get_in_exception(void);

// Resume PC that translated code passed to the running interrupt check, 0
// when none; guest PC of the last interrupt check.
uint32_t psx_compiled_irq_resume_pc(void);
uint32_t psx_last_irq_check_pc(void);

#ifdef __cplusplus
}
#endif
