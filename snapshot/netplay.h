// Netplay entry points. This configuration carries no network component:
// they report that no session exists.
#pragma once

#include "core/cpu_state.h"
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int psx_netplay_active(void);
// Basic-block PC a rollback session pinned for presentation, 0 when none.
uint32_t psx_netplay_rb_sticky_bb_pc(void);

int psx_netplay_is_resimulating(void);
// The simulation tick of a session; 0 without one.
uint32_t psx_netplay_sim_tick(void);
// Whether the CD bisect log of a session is on.
int psx_netplay_cd_bisect_active(void);

// Returns 1 and a PC when a rollback can recover a null PC; else 0.
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* out_pc);
// Does nothing in this configuration.
void psx_netplay_poll_snap(CPUState* cpu, uint32_t pc);

#ifdef __cplusplus
}
#endif
