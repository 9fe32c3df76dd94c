// Stall-latency models of the guest CPU: how long the GTE keeps the
// coprocessor busy after a command, and the wait before the next one.
#pragma once

#include "core/cpu_state.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Latency in guest cycles of the GTE command word (indexed by bits 0-5).
uint32_t psx_gte_cmd_latency(uint32_t command);

// Waits for the previous GTE command to finish, then records that the new one
// finishes `latency` cycles from now; returns that cycle.
uint64_t psx_gte_set(CPUState* cpu, uint32_t latency);

// HI/LO: waits for a pending MULT/DIV; records the new one's latency.
void psx_muldiv_stall(CPUState* cpu);
void psx_muldiv_set(CPUState* cpu, uint32_t latency);
// MULT/MULTU latency from the rs operand.
uint32_t psx_mult_latency_s(uint32_t rs_value);
uint32_t psx_mult_latency_u(uint32_t rs_value);
// Waits for the GTE before a move to CPU register `reg` / before any GTE access.
void psx_gte_read(CPUState* cpu, uint32_t reg);
void psx_gte_stall(CPUState* cpu);

#ifdef __cplusplus
}
#endif
