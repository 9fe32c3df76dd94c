// Stall-latency models of the guest CPU: how long MULT/DIV keep
// HI/LO busy and the GTE keeps the coprocessor busy, and the waits of later
// instructions. Waiting always commits cycles to the guest clock, so devices
// keep running while the CPU stalls.
#pragma once

#include "core/cpu_state.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 32 latencies indexed by a leading-zero count: 0-11 = 14, 12-20 = 10,
// 21-23 = 7, 24-31 = 0.
extern const uint8_t PSX_MULT_TAB24[32];
// 64 latencies indexed by the GTE function number (command bits 0-5).
extern const uint8_t PSX_GTE_LAT_M1[64];

// 7 cycles when the operand fits in 11 bits, 10 in 20 bits, else 14. In
// line: the interpreter asks at every multiply.
static inline uint32_t psx_mult_latency_s(int32_t x) {
    return PSX_MULT_TAB24[__builtin_clz((uint32_t)(x ^ (x >> 31)) | 0x400u)];
}
static inline uint32_t psx_mult_latency_u(uint32_t x) {
    return PSX_MULT_TAB24[__builtin_clz(x | 0x400u)];
}
// HI/LO ready `latency` cycles after the committed count.
void psx_muldiv_set(CPUState* cpu, uint32_t latency);
// MFHI/MFLO: waits for HI/LO; a one-cycle remainder is not charged.
void psx_muldiv_stall(CPUState* cpu);

// Latency in guest cycles of the GTE command word (indexed by bits 0-5).
uint32_t psx_gte_cmd_latency(uint32_t command);
// Waits for the previous GTE command to finish, then records that the new one
// finishes `latency` cycles from now; returns that cycle.
uint64_t psx_gte_set(CPUState* cpu, uint32_t latency);
// Waits until the running GTE command has finished.
void psx_gte_stall(CPUState* cpu);
// MFC2/CFC2 into GPR `reg`: waits for the command, records the wait in
// `load_stall_cycles` and treats `reg` as a load in flight.
void psx_gte_read(CPUState* cpu, uint32_t reg);


#ifdef __cplusplus
}
#endif
