// Hand-encoded R3000A instructions for interpreter tests, and the CPU state
// those tests start from.
#pragma once

#include "core/cpu_state.h"
#include "core/interpreter.h"

#include <stdint.h>

namespace mips_code {

// Opcode 0 layout: rs in bits 21-25, rt in 16-20, rd in 11-15, shift amount in 6-10 and funct in
// 0-5. The fields are not masked, so callers must pass values that already fit.
inline uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t funct, uint32_t sa = 0) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
// Only the immediate is masked to 16 bits, so a negative offset passed as uint32 wraps correctly:
// -4 becomes 0xFFFC.
inline uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}

constexpr uint32_t NOP = 0;
// JR with rs = 31, the return-address register.
constexpr uint32_t JR_RA = 31u << 21 | 0x08;

inline uint32_t ADDIU(uint32_t rt, uint32_t rs, uint32_t imm) {
    return i_type(0x09, rs, rt, imm);
}
inline uint32_t ADDU(uint32_t rd, uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, rd, 0x21);
}
inline uint32_t LW(uint32_t rt, uint32_t rs, uint32_t off) {
    return i_type(0x23, rs, rt, off);
}
inline uint32_t LWL(uint32_t rt, uint32_t rs, uint32_t off) {
    return i_type(0x22, rs, rt, off);
}
inline uint32_t SW(uint32_t rt, uint32_t rs, uint32_t off) {
    return i_type(0x2B, rs, rt, off);
}
inline uint32_t BEQ(uint32_t rs, uint32_t rt, uint32_t off) {
    return i_type(0x04, rs, rt, off);
}
inline uint32_t SLTI(uint32_t rt, uint32_t rs, uint32_t imm) {
    return i_type(0x0A, rs, rt, imm);
}
inline uint32_t SLTIU(uint32_t rt, uint32_t rs, uint32_t imm) {
    return i_type(0x0B, rs, rt, imm);
}
inline uint32_t LUI(uint32_t rt, uint32_t imm) {
    return i_type(0x0F, 0, rt, imm);
}
// REGIMM opcode 1 with rt 0 selects BLTZ.
inline uint32_t BLTZ(uint32_t rs, uint32_t off) {
    return i_type(0x01, rs, 0, off);
}
// Only bits 2-27 of the target are kept; the top four bits come from the PC when the jump runs.
// For example, J(0x80030010) encodes 0x0800C004.
inline uint32_t J(uint32_t target) {
    return 0x02u << 26 | ((target >> 2) & 0x03FFFFFFu);
}
inline uint32_t JR(uint32_t rs) {
    return rs << 21 | 0x08;
}
inline uint32_t JAL(uint32_t target) {
    return 0x03u << 26 | ((target >> 2) & 0x03FFFFFFu);
}

// A reset CPU with interrupts and software interrupts off, no delayed load
// pending and no unsupported instruction reported.
inline void reset_cpu(CPUState* cpu) {
    psx_cpu_reset(cpu);
    cpu->cop0[PSX_COP0_SR] = 0;
    cpu->cop0[PSX_COP0_CAUSE] = 0;
    // Discards any delayed load left over from an earlier test, so it cannot land in this test's
    // registers.
    dirty_ram_ld_delay_discard();
    g_unsupported_seen = false;
}

} // namespace mips_code
