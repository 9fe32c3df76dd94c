// Instruction-cache model.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CPUState CPUState;

// Reads the switch and marks every cache line invalid.
void psx_icache_reset(void);

// Switch (-1 unread, 0 off, 1 on) and the tag per cached instruction word
// (index (address >> 2) & 0x3FF; a tag equal to the address means cached).
extern int32_t g_psx_icache_active;
extern uint32_t g_psx_icache_tv[1024];
// The fetch model: charges the line fill of a miss.
void psx_icache_fetch(CPUState* cpu, uint32_t pc);
void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc);

#ifdef __cplusplus
}
#endif
