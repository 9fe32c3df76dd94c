// Hand-encoded instruction vectors through the interpreter: load delay in
// kernel code, delay slots, divide edge cases, address errors, COP0 and the
// unsupported-instruction reasons.
#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/interpreter.h"
#include "tests/core/machine_fixture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t funct, uint32_t sa = 0) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
const uint32_t NOP = 0;
uint32_t LW(uint32_t rt, uint32_t rs, uint32_t off) {
    return i_type(0x23, rs, rt, off);
}
uint32_t LWL(uint32_t rt, uint32_t rs, uint32_t off) {
    return i_type(0x22, rs, rt, off);
}
uint32_t SW(uint32_t rt, uint32_t rs, uint32_t off) {
    return i_type(0x2B, rs, rt, off);
}
uint32_t ADDU(uint32_t rd, uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, rd, 0x21);
}
uint32_t BEQ(uint32_t rs, uint32_t rt, uint32_t off) {
    return i_type(0x04, rs, rt, off);
}

constexpr uint32_t kKernelPc = 0x80001000u;
constexpr uint32_t kUserPc = 0x80020000u;
constexpr uint32_t kData = 0x80002000u;

class Interpreter : public machine_test::Machine {
  protected:
    void SetUp() override {
        Machine::SetUp();
        psx_cpu_reset(&cpu);
        cpu.cop0[PSX_COP0_SR] = 0;
        cpu.cop0[PSX_COP0_CAUSE] = 0;
        dirty_ram_ld_delay_discard();
        g_unsupported_seen = false;
    }

    void place(uint32_t pc, const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); i++)
            psx_write_word(pc + 4 * uint32_t(i), words[i]);
    }

    // Steps `count` instructions from `pc` the way a dispatch does.
    void run(uint32_t pc, int count) {
        uint32_t c = pc;
        for (int i = 0; i < count && !g_unsupported_seen; i++) {
            uint32_t insn = 0, next = 0;
            ASSERT_TRUE(interp_fetch(c, &insn));
            const int r = exec_one_fetched(&cpu, c, insn, &next);
            if (g_unsupported_seen)
                return; // pc stays as the instruction left it
            c = r ? cpu.pc : next;
        }
        cpu.pc = c;
    }
};

TEST_F(Interpreter, KernelLoadDelay) {
    struct Case {
        const char* name;
        uint32_t pc;
        std::vector<uint32_t> code;
        int steps;
        std::vector<std::pair<int, uint32_t>> expected; // register, value
    };
    // Data: [kData] = 0x44332211, [kData + 4] = 0x88776655, [kData + 8] = 0x11 (r5's old value).
    const std::vector<Case> cases = {
        {"the next instruction sees the old value, the one after the new",
         kKernelPc,
         {LW(5, 4, 0), ADDU(6, 5, 0), ADDU(7, 5, 0)},
         3,
         {{6, 0x11}, {7, 0x44332211}}},
        {"outside the kernel the value is there at once", kUserPc, {LW(5, 4, 0), ADDU(6, 5, 0)}, 2, {{6, 0x44332211}}},
        {"LWL in the delay slot merges into the new value",
         kKernelPc,
         {LW(5, 4, 0), LWL(5, 4, 4), NOP, NOP},
         4,
         {{5, 0x55332211}}},
        {"two loads to different registers: the first lands for the third instruction",
         kKernelPc,
         {LW(5, 4, 0), LW(6, 4, 4), ADDU(7, 5, 0)},
         3,
         {{7, 0x44332211}}},
        {"two loads to different registers: the second lands for the fourth instruction",
         kKernelPc,
         {LW(5, 4, 0), LW(6, 4, 4), ADDU(7, 6, 0), ADDU(8, 6, 0)},
         4,
         {{7, 0x22}, {8, 0x88776655}}},
        {"a second load of the old value to the same register wins",
         kKernelPc,
         {LW(5, 4, 0), LW(5, 4, 8), NOP, NOP},
         4,
         {{5, 0x11}}},
    };
    for (const Case& c : cases) {
        SetUp();
        psx_write_word(kData, 0x44332211);
        psx_write_word(kData + 4, 0x88776655);
        psx_write_word(kData + 8, 0x11);
        cpu.gpr[4] = kData;
        cpu.gpr[5] = 0x11;
        cpu.gpr[6] = 0x22;
        place(c.pc, c.code);
        run(c.pc, c.steps);
        dirty_ram_ld_delay_flush(&cpu);
        for (auto [reg, value] : c.expected)
            EXPECT_EQ(cpu.gpr[reg], value) << c.name << ": r" << reg;
    }
}

TEST_F(Interpreter, DivideEdgeCases) {
    struct Case {
        uint32_t funct, rs, rt, lo, hi;
    };
    const Case cases[] = {
        {0x1A, 5, 0, 0xFFFFFFFFu, 5},             // DIV by zero, non-negative
        {0x1A, uint32_t(-5), 0, 1, uint32_t(-5)}, // DIV by zero, negative
        {0x1A, 0x80000000u, uint32_t(-1), 0x80000000u, 0},
        {0x1A, uint32_t(-7), 2, uint32_t(-3), uint32_t(-1)},
        {0x1B, 7, 0, 0xFFFFFFFFu, 7}, // DIVU by zero
        {0x1B, 0xFFFFFFFFu, 2, 0x7FFFFFFFu, 1},
    };
    for (const Case& c : cases) {
        SetUp();
        cpu.gpr[4] = c.rs;
        cpu.gpr[5] = c.rt;
        place(kUserPc, {r_type(4, 5, 0, c.funct)});
        run(kUserPc, 1);
        EXPECT_EQ(cpu.lo, c.lo) << std::hex << c.funct << " " << c.rs << "/" << c.rt;
        EXPECT_EQ(cpu.hi, c.hi) << std::hex << c.funct << " " << c.rs << "/" << c.rt;
    }
}

TEST_F(Interpreter, JrToAnOddTargetRaisesAnAddressError) {
    for (bool bev : {false, true}) {
        SetUp();
        cpu.cop0[PSX_COP0_SR] = bev ? 0x00400001u : 0x1u;
        cpu.gpr[4] = 0x80020101u;
        place(kUserPc, {r_type(4, 0, 0, 0x08), ADDU(9, 0, 4)});
        run(kUserPc, 1);
        EXPECT_EQ(cpu.cop0[8], 0x80020101u) << "BadVAddr";
        EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kUserPc);
        EXPECT_EQ((cpu.cop0[PSX_COP0_CAUSE] >> 2) & 31, 4u);
        EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 0x3F, 0x4u) << "interrupt-enable stack pushed";
        EXPECT_EQ(cpu.pc, bev ? 0xBFC00180u : 0x80000080u);
        EXPECT_EQ(cpu.gpr[9], 0u) << "the delay slot is not executed";
    }
}

TEST_F(Interpreter, UnalignedStoreWritesNothing) {
    cpu.gpr[4] = kData;
    cpu.gpr[5] = 0xDEADBEEF;
    psx_write_word(kData, 0x01020304);
    psx_write_word(kData + 4, 0x05060708);
    place(kUserPc, {SW(5, 4, 2)});
    run(kUserPc, 1);
    EXPECT_EQ((cpu.cop0[PSX_COP0_CAUSE] >> 2) & 31, 5u);
    EXPECT_EQ(cpu.cop0[8], kData + 2);
    EXPECT_EQ(psx_read_word(kData), 0x01020304u);
    EXPECT_EQ(psx_read_word(kData + 4), 0x05060708u);
}

TEST_F(Interpreter, AddressErrorInADelaySlotEntersTheVector) {
    cpu.gpr[4] = kData;
    place(kUserPc, {BEQ(0, 0, 8), LW(5, 4, 1)});
    run(kUserPc, 1);
    EXPECT_EQ(cpu.pc, 0x80000080u) << "the branch target is not applied";
    EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kUserPc) << "EPC is the branch";
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x80000000u, 0x80000000u) << "CAUSE.BD";
    EXPECT_EQ((cpu.cop0[PSX_COP0_CAUSE] >> 2) & 31, 4u);
}

TEST_F(Interpreter, BranchInADelaySlotIsRefusedAndTheOuterBranchStillJumps) {
    place(kUserPc, {BEQ(0, 0, 8), BEQ(0, 0, 3)});
    run(kUserPc, 1);
    EXPECT_TRUE(g_unsupported_seen);
    EXPECT_STREQ(g_unsupported_reason, "control-transfer in delay slot");
    EXPECT_EQ(g_unsupported_pc, kUserPc + 4);
    EXPECT_EQ(cpu.pc, kUserPc + 4 + (8 << 2));
}

TEST_F(Interpreter, LinkingBranchesAndJalr) {
    // BLTZAL not taken still links.
    cpu.gpr[4] = 5;
    place(kUserPc, {i_type(0x01, 4, 0x10, 16), NOP});
    run(kUserPc, 1);
    EXPECT_EQ(cpu.gpr[31], kUserPc + 8);
    EXPECT_EQ(cpu.pc, kUserPc + 8);

    // JALR r31, r31 jumps to the old r31 and links.
    SetUp();
    dirty_ram_mark_executable_range(0x20000, 0x1000);
    place(0x80020100u, {NOP});
    cpu.gpr[31] = 0x80020100u;
    place(kUserPc, {r_type(31, 0, 31, 0x09), NOP});
    run(kUserPc, 1);
    EXPECT_EQ(cpu.pc, 0x80020100u);
    EXPECT_EQ(cpu.gpr[31], kUserPc + 8);
}

TEST_F(Interpreter, Cop0WritesAndRfe) {
    cpu.gpr[5] = 0xFFFFFFFFu;
    place(kUserPc, {0x40800000u | 5 << 16 | 13 << 11}); // MTC0 r5, CAUSE
    run(kUserPc, 1);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x300u) << "only the software-interrupt bits take the value";

    SetUp();
    cpu.cop0[PSX_COP0_SR] = 0x3C;
    place(kUserPc, {0x42000010u}); // RFE
    run(kUserPc, 1);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x3Fu);
}

TEST_F(Interpreter, UnsupportedReasons) {
    struct Case {
        uint32_t insn;
        const char* reason;
    };
    const Case cases[] = {
        {0x13u << 26, "primary opcode"},         {r_type(0, 0, 0, 0x01), "SPECIAL funct"},
        {i_type(0x01, 0, 0x02, 0), "REGIMM rt"}, {0x40000000u | 1 << 21, "COP0 op"},
        {0x48000000u | 1 << 21, "COP2 op"},
    };
    for (const Case& c : cases) {
        SetUp();
        cpu.pc = 0x12345678u;
        place(kUserPc, {c.insn});
        run(kUserPc, 1);
        EXPECT_TRUE(g_unsupported_seen) << c.reason;
        EXPECT_STREQ(g_unsupported_reason, c.reason);
        EXPECT_EQ(g_unsupported_insn, c.insn);
        EXPECT_EQ(cpu.pc, 0x12345678u) << "pc unchanged";
    }
    SetUp();
    uint32_t word = 0;
    EXPECT_EQ(interp_fetch(0xBFC00000u, &word), 0);
    EXPECT_STREQ(g_unsupported_reason, "fetch outside RAM");
    EXPECT_EQ(interp_fetch(0xA0600004u, &word), 1) << "a RAM mirror below 8 MB is fetched from RAM";
}

TEST_F(Interpreter, PlausibilityOfInstructionWords) {
    EXPECT_FALSE(dirty_ram_word_looks_decodable(0xFFFFFFFFu));
    EXPECT_FALSE(dirty_ram_word_looks_decodable(0xFFFFFFFDu));
    EXPECT_TRUE(dirty_ram_word_looks_decodable(0x30u << 26)) << "LWC0 passes";
    EXPECT_TRUE(dirty_ram_word_looks_decodable(ADDU(2, 4, 5)));
    EXPECT_FALSE(dirty_ram_word_looks_decodable(r_type(0, 0, 0, 0x01)));
    // Every SPECIAL function: the ones the interpreter runs and no others.
    const std::set<uint32_t> runs = {0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x08, 0x09, 0x0C, 0x0D,
                                     0x10, 0x11, 0x12, 0x13, 0x18, 0x19, 0x1A, 0x1B, 0x20, 0x21,
                                     0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B};
    for (uint32_t f = 0; f < 64; f++)
        EXPECT_EQ(dirty_ram_word_looks_decodable(r_type(0, 0, 0, f)), runs.count(f) == 1) << "function " << f;
}

} // namespace
