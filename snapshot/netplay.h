// Netplay entry points; this configuration carries no session.
#pragma once

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

int psx_netplay_active(void);
int psx_netplay_is_resimulating(void);
// Returns 1 and a PC when a rollback can recover a null PC; else 0.
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* out_pc);

#ifdef __cplusplus
}
#endif
