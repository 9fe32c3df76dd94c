// Hand-encoded instruction vectors through the interpreter: load delay in
// kernel code, delay slots, divide edge cases, address errors, COP0 and the
// unsupported-instruction reasons.
#include "core/bus.h"
#include "core/clock.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/icache.h"
#include "core/interpreter.h"
#include "tests/core/machine_fixture.h"
#include "tests/core/support/mips_code.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace mips_code;

constexpr uint32_t kKernelPc = 0x80001000u;
constexpr uint32_t kUserPc = 0x80020000u;
// Data words that the load and store tests read and write, with r4 set to this base address.
constexpr uint32_t kData = 0x80002000u;

// Builds on the machine fixture and resets the CPU on every SetUp, so tests that loop over cases
// and call SetUp per case start each case from a fresh machine and CPU.
class Interpreter : public machine_test::Machine {
  protected:
    void SetUp() override {
        Machine::SetUp();
        reset_cpu(&cpu);
    }

    // Writes the words one after another from pc, 4 bytes apart, through the ordinary bus write,
    // so the interpreter fetches exactly what is placed.
    void place(uint32_t pc, const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); i++)
            psx_write_word(pc + 4 * uint32_t(i), words[i]);
    }

    // Steps `count` instructions from `pc` the way a dispatch does.
    void run(uint32_t pc, int count) {
        uint32_t c = pc;
        // Stops early once the interpreter flags an unsupported instruction. A failed fetch trips
        // ASSERT_TRUE, which returns only from run, so the calling test keeps going with that
        // failure recorded.
        for (int i = 0; i < count && !g_unsupported_seen; i++) {
            uint32_t insn = 0, next = 0;
            ASSERT_TRUE(interp_fetch(c, &insn));
            const int r = exec_one_fetched(&cpu, c, insn, &next);
            if (g_unsupported_seen)
                return; // pc stays as the instruction left it
            // A nonzero result means the instruction left the next pc in cpu.pc, as the exception
            // tests expect when the pc ends at a vector; zero means the successor is in next. One
            // step of a branch or jump also runs its delay slot, which is why the branch tests
            // below run a single step.
            c = r ? cpu.pc : next;
        }
        // Stores the final pc so tests can check where execution ended; the early return above
        // skips this, keeping whatever pc the refused instruction left.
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
    // Each case starts on a fresh machine, with r5 = 0x11 and r6 = 0x22 so that reads of old
    // values stand out. In the LWL case, LW makes 0x44332211 pending for r5, then LWL at kData + 4
    // puts the low memory byte 0x55 into the top byte and keeps the low three bytes of the pending
    // value, giving 0x55332211 and not a merge with the old 0x11.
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
        // Retires any delayed load still in flight after the last step, so the checks read the
        // final register values.
        dirty_ram_ld_delay_flush(&cpu);
        for (auto [reg, value] : c.expected)
            EXPECT_EQ(cpu.gpr[reg], value) << c.name << ": r" << reg;
    }
}

TEST_F(Interpreter, DivideEdgeCases) {
    struct Case {
        uint32_t funct, rs, rt, lo, hi;
    };
    // Funct 0x1A is DIV and 0x1B is DIVU. Dividing by zero gives LO = 0xFFFFFFFF for a
    // non-negative dividend and 1 for a negative one, with HI holding the dividend. 0x80000000 /
    // -1 wraps to LO = 0x80000000 with HI = 0. -7 / 2 truncates toward zero, giving LO = -3 and HI
    // = -1. DIVU of 0xFFFFFFFF by 2 gives 0x7FFFFFFF remainder 1.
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
        // r_type takes rs, rt, rd and funct in that order, so this divides r4 by r5, and the
        // result goes only to HI and LO.
        place(kUserPc, {r_type(4, 5, 0, c.funct)});
        run(kUserPc, 1);
        EXPECT_EQ(cpu.lo, c.lo) << std::hex << c.funct << " " << c.rs << "/" << c.rt;
        EXPECT_EQ(cpu.hi, c.hi) << std::hex << c.funct << " " << c.rs << "/" << c.rt;
    }
}

TEST_F(Interpreter, JrToAnOddTargetRaisesAnAddressError) {
    // Both exception-vector locations are checked: SR bit 22 (BEV) moves the vector from
    // 0x80000080 to 0xBFC00180.
    for (bool bev : {false, true}) {
        SetUp();
        // Bit 0 is IEc. Taking the exception shifts the low bit pairs left by two, so 0x1 becomes
        // 0x4, which the SR check expects.
        cpu.cop0[PSX_COP0_SR] = bev ? 0x00400001u : 0x1u;
        cpu.gpr[4] = 0x80020101u;
        // JR r4 to the odd target, with ADDU r9 = r4 in its slot. An ExcCode of 4 below is the
        // load or fetch address error, and cop0[8] takes the bad target.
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
    // The SW targets kData + 2, which is not word-aligned. It must raise ExcCode 5 (store address
    // error) with BadVAddr = kData + 2, and both neighbouring words must keep their values.
    place(kUserPc, {SW(5, 4, 2)});
    run(kUserPc, 1);
    EXPECT_EQ((cpu.cop0[PSX_COP0_CAUSE] >> 2) & 31, 5u);
    EXPECT_EQ(cpu.cop0[8], kData + 2);
    EXPECT_EQ(psx_read_word(kData), 0x01020304u);
    EXPECT_EQ(psx_read_word(kData + 4), 0x05060708u);
}

TEST_F(Interpreter, AddressErrorInADelaySlotEntersTheVector) {
    cpu.gpr[4] = kData;
    // BEQ r0, r0 is always taken, and the LW in its slot reads kData + 1, which is unaligned. A
    // fault in a delay slot sets EPC to the branch and sets CAUSE bit 31, and the vector replaces
    // the branch target.
    place(kUserPc, {BEQ(0, 0, 8), LW(5, 4, 1)});
    run(kUserPc, 1);
    EXPECT_EQ(cpu.pc, 0x80000080u) << "the branch target is not applied";
    EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kUserPc) << "EPC is the branch";
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x80000000u, 0x80000000u) << "CAUSE.BD";
    EXPECT_EQ((cpu.cop0[PSX_COP0_CAUSE] >> 2) & 31, 4u);
}

TEST_F(Interpreter, BranchInADelaySlotIsRefusedAndTheOuterBranchStillJumps) {
    // The outer branch is taken, and its slot holds another branch. The inner one is refused at
    // kUserPc + 4, but cpu.pc already has the outer target: kUserPc + 4 + (8 << 2) = 0x80020024.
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
    // REGIMM with rt 0x10 is BLTZAL. r4 = 5 is not negative, so the branch is not taken, yet r31
    // still gets kUserPc + 8 and execution continues after the slot.
    place(kUserPc, {i_type(0x01, 4, 0x10, 16), NOP});
    run(kUserPc, 1);
    EXPECT_EQ(cpu.gpr[31], kUserPc + 8);
    EXPECT_EQ(cpu.pc, kUserPc + 8);

    // JALR r31, r31 jumps to the old r31 and links.
    SetUp();
    // Marks the physical range holding the jump target 0x80020100 (physical 0x20100) as executable
    // before the jump.
    dirty_ram_mark_executable_range(0x20000, 0x1000);
    place(0x80020100u, {NOP});
    cpu.gpr[31] = 0x80020100u;
    // JALR with rs = rd = r31 must read the target before writing the link: the pc becomes the old
    // r31 (0x80020100), and r31 becomes kUserPc + 8.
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
    // RFE pops the interrupt-enable stack: the low four bits become (0x3C >> 2) = 0xF, and bits
    // 4–5 keep their 0x30, giving 0x3F.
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
    // The cases are primary opcode 0x13, SPECIAL funct 0x01, REGIMM rt 0x02, and COP0 and COP2
    // words with rs = 1. Each must be refused with its reason and the raw word.
    const Case cases[] = {
        {0x13u << 26, "primary opcode"},         {r_type(0, 0, 0, 0x01), "SPECIAL funct"},
        {i_type(0x01, 0, 0x02, 0), "REGIMM rt"}, {0x40000000u | 1 << 21, "COP0 op"},
        {0x48000000u | 1 << 21, "COP2 op"},
    };
    for (const Case& c : cases) {
        SetUp();
        // A recognisable pc shows that a refused instruction writes neither cpu.pc nor, through
        // run's early return, the stepped pc.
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
    // A fetch from 0xBFC00000 fails and returns 0, and it leaves a reason behind.
    EXPECT_EQ(interp_fetch(0xBFC00000u, &word), 0);
    EXPECT_STREQ(g_unsupported_reason, "fetch outside RAM");
    EXPECT_EQ(interp_fetch(0xA0600004u, &word), 1) << "a RAM mirror below 8 MB is fetched from RAM";
}

// exec_one_fetched takes a shortcut for the common case; exec_one_fetched_full
// runs every instruction through the whole sequence. Random programs of
// ALU, shift, multiply, load, store and branch instructions run once through
// each, from the same state, with the instruction cache on and a device
// service falling due midway; registers, the load scoreboard, the clock,
// memory and the executed-code bitmaps must end the same.
TEST_F(Interpreter, ShortcutMatchesTheFullSequence) {
    // 256 words of code, stepped 4000 times, so execution loops through the random branches many
    // times.
    constexpr uint32_t kCode = 0x80020000u, kWords = 256, kSteps = 4000;
    // The code is 0x400 bytes long, so stores through r27 at kCode + 0x800 .. 0xFFF land past the
    // code but in its own 4 KB page.
    constexpr uint32_t kDataBase = 0x80030000u, kCodeData = kCode + 0x800; // stores into the code's page
    // The defaulted == compares every field, and pcs holds the pc after every step, so the two
    // runs must agree step by step and not only at the end.
    struct Outcome {
        std::vector<uint32_t> pcs, words;
        std::vector<uint8_t> scoreboard;
        uint64_t cycles = 0;
        uint32_t batch = 0;
        bool unsupported = false;
        bool operator==(const Outcome&) const = default;
    };

    auto program = [](uint32_t seed) {
        std::mt19937 rng(seed);
        auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
        // Destinations fall in r1..r26, so no instruction overwrites r0 or the base registers r27
        // and r28.
        auto dest = [&] { return 1 + pick(26); }; // r27 and r28 hold base addresses
        std::vector<uint32_t> words;
        bool after_branch = false;
        for (uint32_t i = 0; i < kWords; i++) {
            // kind is 0..9, and kinds 0–1 are branches. After a branch, and for the last word,
            // kind is drawn from 3..9, so no branch is placed in a delay slot, where it would be
            // refused.
            const uint32_t kind = after_branch || i + 1 == kWords ? 3 + pick(7) : pick(10);
            // The branch offset is counted from word i + 1 to a target word in 0..254. For
            // example, i = 10 with target 3 gives 3 - 11 = -8, encoded as 0xFFF8.
            const uint32_t off = uint32_t(int32_t(pick(kWords - 1)) - int32_t(i + 1)) & 0xFFFF;
            uint32_t w;
            if (kind < 2) { // branch within the block
                static const uint32_t regimm[] = {0x00, 0x01, 0x10, 0x11};
                switch (pick(5)) {
                case 0:
                    // Cases 0 and 1 use opcodes 0x04/0x05 (BEQ, BNE) with any two registers and
                    // 0x06/0x07 (BLEZ, BGTZ). Case 2 uses REGIMM BLTZ, BGEZ, BLTZAL and BGEZAL.
                    w = i_type(0x04 + pick(2), pick(32), pick(32), off);
                    break;
                case 1:
                    w = i_type(0x06 + pick(2), pick(32), 0, off);
                    break;
                case 2:
                    w = i_type(0x01, pick(32), regimm[pick(4)], off);
                    break;
                case 3:
                    w = 0x02u << 26 | ((kCode >> 2) + pick(kWords - 1));
                    break;
                default:
                    w = BEQ(0, 0, off);
                    break;
                }
            } else if (kind < 4) { // load
                static const uint32_t ops[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
                const uint32_t op = ops[pick(7)];
                // Opcodes 0x20..0x26 are LB, LH, LWL, LW, LBU, LHU and LWR. Offsets are multiples
                // of 4 up to 0xFFC, so every load is aligned and falls inside the 4 KB filled at
                // kDataBase.
                const uint32_t align = (op == 0x21 || op == 0x25) ? 2 : op == 0x23 ? 4 : 1;
                w = i_type(op, 28, dest(), pick(1024) * 4 & ~(align - 1) & 0xFFF);
            } else if (kind < 5) { // store, now and then into the code's own page
                static const uint32_t ops[] = {0x28, 0x29, 0x2A, 0x2B, 0x2E};
                const uint32_t op = ops[pick(5)];
                const uint32_t align = op == 0x29 ? 2 : op == 0x2B ? 4 : 1;
                // One store in eight uses r27, so it writes into the code's page. The ops are SB,
                // SH, SWL, SW and SWR, each at a word-multiple offset up to 0x7FC.
                w = i_type(op, pick(8) ? 28 : 27, pick(32), pick(512) * 4 & ~(align - 1) & 0x7FF);
            } else if (kind < 6) { // multiply, divide, HI and LO
                static const uint32_t functs[] = {0x18, 0x19, 0x1A, 0x1B, 0x10, 0x12, 0x11, 0x13};
                // MULT, MULTU, DIV, DIVU, MFHI, MFLO, MTHI and MTLO on random registers, so
                // division by zero also occurs.
                w = r_type(pick(32), pick(32), dest(), functs[pick(8)]);
            } else if (kind < 8) { // register ALU and shifts
                static const uint32_t functs[] = {0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x20, 0x21,
                                                  0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B};
                // Shifts by amount and by register, then ADD through SLTU. The last argument is
                // the shift amount.
                w = r_type(pick(32), pick(32), dest(), functs[pick(16)], pick(32));
            } else { // immediate ALU
                // Opcodes 0x08..0x0F are the immediate ALU group, ADDI through LUI.
                w = i_type(0x08 + pick(8), pick(32), dest(), rng());
            }
            // Marks the next word as a delay slot.
            after_branch = kind < 2;
            words.push_back(w);
        }
        return words;
    };

    for (uint32_t seed = 1; seed <= 24; seed++) {
        const std::vector<uint32_t> code = program(seed);
        Outcome outcomes[2];
        for (int full = 0; full < 2; full++) {
            SetUp();
            // Both runs of a seed draw the data and registers from the same sequence, so the only
            // difference between them is the path taken.
            std::mt19937 rng(seed * 7919u);
            for (uint32_t a = kDataBase; a < kDataBase + 0x1000; a += 4)
                psx_write_word(a, rng());
            place(kCode, code);
            for (uint32_t r = 1; r < 32; r++)
                cpu.gpr[r] = rng();
            cpu.gpr[27] = kCodeData;
            cpu.gpr[28] = kDataBase;
            psx_cycles_reset_for_boot();
            psx_icache_reset();
            psx_cycle_count = 1000;
            // The clock starts at 1000, and a device service falls due 500 + 37 × seed cycles
            // later (1537 for seed 1), which is well inside 4000 steps.
            psx_next_service_cycle = 1000 + 500 + seed * 37;

            Outcome& o = outcomes[full];
            uint32_t c = kCode;
            for (uint32_t i = 0; i < kSteps && !g_unsupported_seen; i++) {
                uint32_t insn = 0, next = 0;
                ASSERT_TRUE(interp_fetch(c, &insn));
                const int r =
                    full ? exec_one_fetched_full(&cpu, c, insn, &next) : exec_one_fetched(&cpu, c, insn, &next);
                c = r ? cpu.pc : next;
                o.pcs.push_back(c);
            }
            o.unsupported = g_unsupported_seen;
            o.words.assign(cpu.gpr, cpu.gpr + 32);
            o.words.insert(o.words.end(), {cpu.hi, cpu.lo, cpu.load_stall_cycles});
            for (uint32_t a = kDataBase; a < kDataBase + 0x1000; a += 4)
                o.words.push_back(psx_read_word(a));
            for (uint32_t a = kCode; a < kCode + 0x1000; a += 4)
                o.words.push_back(psx_read_word(a));
            // The top three address bits are stripped: 0x80020000 gives physical 0x20000, so the
            // slices below start at exec-pc index 0x400 (32 entries), page-bitmap index 1 and
            // pc-word-mask index 0x20.
            const uint32_t phys = kCode & 0x1FFFFFFFu;
            o.words.insert(o.words.end(), &g_dirty_ram_exec_pc_bitmap[phys >> 7],
                           &g_dirty_ram_exec_pc_bitmap[(phys >> 7) + 32]);
            o.words.push_back(g_dirty_ram_exec_page_bitmap[phys >> 17]);
            o.words.push_back(g_dirty_ram_pc_word_mask[phys >> 12]);
            // The per-register load countdowns and the three scoreboard fields must match, because
            // the shortcut has to keep the same delayed-load state.
            o.scoreboard.assign(cpu.load_countdown, cpu.load_countdown + 32);
            o.scoreboard.insert(o.scoreboard.end(),
                                {cpu.load_countdown_reg, cpu.load_retired_reg, cpu.load_pending_reg});
            o.cycles = psx_get_cycle_count();
            // The batched cycles not yet folded into the count are compared too, since the two
            // paths could split the same total differently.
            o.batch = g_psx_cyc_batch;
        }
        EXPECT_GT(outcomes[0].cycles, 1000u + 500 + seed * 37) << "a device service fell due, seed " << seed;
        EXPECT_TRUE(outcomes[0] == outcomes[1]) << "seed " << seed;
    }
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
    // All 64 SPECIAL functions are checked against the set: the plausibility check must accept
    // exactly these, including JR, JALR, SYSCALL and BREAK, which the random programs never
    // generate.
    for (uint32_t f = 0; f < 64; f++)
        EXPECT_EQ(dirty_ram_word_looks_decodable(r_type(0, 0, 0, f)), runs.count(f) == 1) << "function " << f;
}

} // namespace
