// The guest MIPS R3000A processor as every piece of code that runs or
// inspects the guest sees it: translated code, the interpreter, the exception
// core, the GTE, snapshots and the debug server.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*psx_bus_read_fn)(uint32_t address);
typedef void (*psx_bus_write_fn)(uint32_t address, uint32_t value);

// COP0 register numbers used across the runtime.
enum { PSX_COP0_SR = 12, PSX_COP0_CAUSE = 13, PSX_COP0_EPC = 14 };

typedef struct CPUState {
    // Register file: gpr through gte_ctrl is the snapshot's CPU section.
    uint32_t gpr[32]; // r26 = k0, r29 = sp, r31 = ra
    uint32_t pc;      // PC to dispatch or resume at; after a trap 0 = continue in line
    uint32_t hi, lo;
    uint32_t cop0[32];
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];

    // The guest bus; reads return the zero-extended value, writes truncate.
    psx_bus_read_fn read_word;
    psx_bus_write_fn write_word;
    psx_bus_read_fn read_half;
    psx_bus_write_fn write_half;
    psx_bus_read_fn read_byte;
    psx_bus_write_fn write_byte;

    uint64_t muldiv_ready_cycle; // guest cycle at which a pending MULT/DIV result is ready
    uint64_t gte_ready_cycle;    // guest cycle at which a pending GTE command finishes

    // Load-delay scoreboard of the load timing model; register 32 means none.
    uint8_t load_countdown[33];
    uint8_t load_countdown_reg;
    uint8_t load_retired_reg;
    uint8_t load_pending_reg;
    uint32_t load_stall_cycles;
} CPUState;

#define PSX_CPU_REGISTER_FILE_BYTES 524u

#ifdef __cplusplus
static_assert(offsetof(CPUState, gte_ctrl) + sizeof(((CPUState*)0)->gte_ctrl) - offsetof(CPUState, gpr) ==
                  PSX_CPU_REGISTER_FILE_BYTES,
              "the register file must be 524 contiguous bytes");
#else
_Static_assert(offsetof(CPUState, gte_ctrl) + sizeof(((CPUState*)0)->gte_ctrl) - offsetof(CPUState, gpr) ==
                   PSX_CPU_REGISTER_FILE_BYTES,
               "the register file must be 524 contiguous bytes");
#endif

// Puts `cpu` in the state the guest starts from: record zeroed, no load in
// flight, instruction cache invalid, the bus wired in, pc 0xBFC00000, SR
// 0x00400000 (BEV set, interrupts off); SR is registered with the bus and
// CAUSE with the interrupt controller.
void psx_cpu_reset(CPUState* cpu);

#ifdef __cplusplus
}
#endif
