// Load timing: the timed guest loads that translated code and the
// interpreter share. Each charges the region latency, records what later
// independent instructions may absorb, and returns the value.
#pragma once

#include "core/cpu_state.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// `dst` is the destination register, `src_mask` the bit of the base register.
uint32_t psx_cyc_load_word(CPUState* cpu, uint32_t address, uint32_t dst, uint32_t src_mask);
uint32_t psx_cyc_load_half(CPUState* cpu, uint32_t address, uint32_t dst, uint32_t src_mask);
uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t address, uint32_t dst, uint32_t src_mask);
// LWC2: region timing only, then the word.
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t address);

#ifdef __cplusplus
}
#endif
