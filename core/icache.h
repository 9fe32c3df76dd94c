// Instruction-cache model (Part 1.107): 4 KB, 256 lines of 4 words. A fetch
// that misses pays for the line fill from the missed word to the line's end.
#pragma once

#include "core/cpu_state.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One entry per cached word, index (address >> 2) & 0x3FF; an entry equal to
// the fetch address is a hit; any value with bit 0 or 1 set never matches.
extern uint32_t g_psx_icache_tv[1024];

// "PSX_ICACHE": on unless it begins with "0".
bool psx_icache_enabled(void);
// Reads the switch and marks every cache line invalid.
void psx_icache_reset(void);
// The fetch model; the three names are one routine.
void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc);
void psx_icache_fetch(CPUState* cpu, uint32_t pc);
void psx_icache_fetch_fn(CPUState* cpu, uint32_t pc);

// Tag-table shadowing around a lockstep record/replay pair: state 0 idle,
// 1 recorded, 2 replaying.
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);
int psx_icache_shadow_state(void);

#ifdef __cplusplus
}
#endif
