// Precise slices on hand-encoded blocks over the real bus and interrupt
// controller, with fake device distances and a guest handler in RAM that
// records its EPC. The binary runs once per setting: slicing off, on, on with
// a margin of 200 and on with a margin of -5; the cases read the setting
// from the environment.
//
// The last case ends a slice by a thread switch inside its interrupt handler:
// the scheduler loop must clear the words the slice would have restored.
#include "core/bus.h"
#include "core/clock.h"
#include "core/cycles.h"
#include "core/dirty_dispatch.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/precise.h"
#include "core/scheduler.h"
#include "tests/core/machine_fixture.h"
#include "tests/core/support/interp_backend.h"
#include "tests/core/support/mips_code.h"
#include "tests/core/support/scripted_bios.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

using namespace mips_code;

constexpr uint32_t kBlock = 0x80040000u;
constexpr uint32_t kHandler = 0x800A1000u;
constexpr uint32_t kEpcWord = 0x80090000u; // where the handler stores its EPC
// A word the slicer is expected to refuse; the cases check that the slice stops in front of it
// with PSX_SLICE_EXIT_UNSUPPORTED.
constexpr uint32_t UNSUPPORTED = 0x13u << 26;
constexpr uint32_t RFE = 0x42000010u;

// Builds a move-from-coprocessor-0 word: opcode field 0x10, rs zero, rt at bit 16 and rd at bit
// 11, so MFC0(27, PSX_COP0_EPC) reads EPC into k1.
uint32_t MFC0(uint32_t rt, uint32_t rd) {
    return 0x10u << 26 | rt << 16 | rd << 11;
}

bool slicing_on() {
    // Each run of the binary sets these variables. Only a leading '1' turns slicing on, and an
    // unset or empty margin reads as 0, so the -5 run parses through atoi as -5.
    const char* v = getenv("PSX_PRECISE_SLICE");
    return v && v[0] == '1';
}
int margin_setting() {
    const char* v = getenv("PSX_PRECISE_MARGIN");
    return v && v[0] ? atoi(v) : 0;
}

void write_ram_word(uint32_t address, uint32_t value) {
    // The mask keeps the low 21 bits, which folds any segment mirror of the 2 MiB RAM onto its
    // buffer offset; e.g. 0x80090000 and 0x00090000 both land at 0x90000.
    memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), &value, 4);
}
uint32_t ram_word(uint32_t address) {
    uint32_t v;
    memcpy(&v, memory_get_ram_ptr() + (address & 0x1FFFFFu), 4);
    return v;
}

class PreciseSlice : public machine_test::Machine {
  protected:
    // The table-driven cases call this again before each row, so it resets everything a case
    // touches: clock, interrupt controller, CPU, mask, bail flag and dispatch depth.
    void SetUp() override {
        Machine::SetUp();
        // Reads this run's slicing setting and margin before anything slices.
        psx_precise_slice_init_from_env();
        psx_cycles_reset_for_boot();
        interrupts_init();
        reset_cpu(&cpu);
        interp_backend::activate();
        i_mask = 0;
        g_psx_call_bail = 0;
        g_psx_dispatch_depth = 0;
        cpu.gpr[29] = 0x801FF000u;
        // Vector stub and handler: store EPC, acknowledge every line, return.
        place(0x80000080u, {LUI(26, kHandler >> 16), ADDIU(26, 26, kHandler & 0xFFFF)});
        // The handler copies EPC to kEpcWord, stores zero to 0x1F80 << 16 | 0x1070 and jumps back
        // to EPC with RFE in the delay slot, so a case learns from RAM where the interrupt was
        // taken.
        place(kHandler, {MFC0(27, PSX_COP0_EPC), LUI(8, kEpcWord >> 16), SW(27, 8, kEpcWord & 0xFFFF), LUI(9, 0x1F80),
                         SW(0, 9, 0x1070), JR(27), RFE});
        // All-ones marks that no interrupt has been taken yet; no case expects the handler to
        // store that EPC.
        write_ram_word(kEpcWord, 0xFFFFFFFFu);
    }

    void place(uint32_t pc, const std::vector<uint32_t>& words) {
        memcpy(memory_get_ram_ptr() + (pc & 0x1FFFFFu), words.data(), 4 * words.size());
    }
    // The block's words in the instruction cache, so that each costs one cycle.
    void warm(uint32_t pc, uint32_t words) {
        // Writes each word's own address as the tag of its line, indexed by word address modulo
        // 1024; e.g. kBlock+8 lands at index 2.
        for (uint32_t i = 0; i < words; i++)
            g_psx_icache_tv[((pc + 4 * i) >> 2) & 0x3FFu] = pc + 4 * i;
    }
    // Interrupts enabled in SR, `lines` unmasked.
    void enable_interrupts(uint32_t lines) {
        cpu.cop0[PSX_COP0_SR] = 0x401;
        i_mask = lines;
    }
    // Calls the slicer directly. block_cycles is the block's native cost, and a nonzero force asks
    // for a slice whatever the next event. The cases expect 1 when a slice ran and 0 when the
    // block is left to run natively.
    int slice(uint32_t block_pc, uint32_t block_cycles, int force = 0) {
        return psx_slice_block_impl(&cpu, block_pc, block_cycles, force);
    }
    // Every slice must put the three globals it raises back to 0.
    void expect_restored() {
        EXPECT_EQ(g_precise_mode, 0);
        EXPECT_EQ(g_dirty_interp_active, 0);
        EXPECT_EQ(g_exec_phase, 0);
    }
};

// Runs only when slicing is off. Neither the unforced call, the forced call nor the saturating
// call may slice, run the block, take the pending line-0 interrupt or move the clock.
TEST_F(PreciseSlice, OffAnswersZeroAndCountsNothing) {
    if (slicing_on())
        GTEST_SKIP() << "slicing is on in this run";
    place(kBlock, {ADDIU(2, 0, 7), NOP, JR_RA, NOP});
    enable_interrupts(1);
    psx_irq_raise(0, 0);
    // These counters are global and accumulate across cases, so they are compared against their
    // values from before the calls.
    const uint64_t fired = g_slice_fired;
    const uint64_t taken = g_slice_irq_taken;
    const uint64_t cycles = psx_get_cycle_count();
    EXPECT_EQ(slice(kBlock, 10, 0), 0);
    EXPECT_EQ(slice(kBlock, 10, 1), 0) << "not even forced";
    EXPECT_EQ(slice(kBlock, 0xFFFFFFFFu, 0), 0);
    EXPECT_EQ(g_slice_fired, fired);
    EXPECT_EQ(g_slice_irq_taken, taken);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(psx_get_cycle_count(), cycles);
    EXPECT_EQ(ram_word(kEpcWord), 0xFFFFFFFFu) << "no interrupt taken";
}

// With the serial port's next event 1000 cycles away, a block is sliced once its cost plus the
// margin reaches the event. At margin 0, 996 stays native and 1000 slices; at margin 200, 799+200
// = 999 stays native and 900+200 = 1100 slices.
TEST_F(PreciseSlice, BlockThatEndsBeforeTheNextEventRunsNatively) {
    if (!slicing_on())
        GTEST_SKIP();
    struct Case {
        uint32_t block_cycles;
        bool sliced_margin_0, sliced_margin_200;
    };
    const Case cases[] = {
        {799, false, false}, {900, false, true},        {996, false, true},
        {1000, true, true},  {0xFFFFFFF0u, true, true}, // the sum saturates
    };
    // Every run except margin 200, the -5 run included, expects the margin-0 column.
    const bool margin = margin_setting() == 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block_cycles);
        SetUp();
        fakes::set_cycles("sio_cycles_to_irq", 1000);
        // BEQ(0, 0, 4) at kBlock+4 is always taken, to kBlock+4 + 4 + 4*4 = kBlock+24, and its
        // delay slot sets r3 to 9 first.
        place(kBlock, {ADDIU(2, 0, 7), BEQ(0, 0, 4), ADDIU(3, 0, 9)});
        const uint64_t fired = g_slice_fired;
        const bool sliced = margin ? c.sliced_margin_200 : c.sliced_margin_0;
        EXPECT_EQ(slice(kBlock, c.block_cycles), sliced ? 1 : 0);
        EXPECT_EQ(g_slice_fired, fired + (sliced ? 1 : 0));
        EXPECT_EQ(cpu.gpr[2], sliced ? 7u : 0u);
        if (sliced) {
            EXPECT_EQ(cpu.pc, kBlock + 4 + 4 * 4 + 4) << "the taken branch's target";
            EXPECT_EQ(cpu.gpr[3], 9u) << "with its delay slot";
        }
    }
    SetUp();
    fakes::set_cycles("sio_cycles_to_irq", 1000);
    place(kBlock, {ADDIU(2, 0, 7), JR_RA, NOP});
    // Forcing slices a 10-cycle block that ends long before the event at 1000.
    EXPECT_EQ(slice(kBlock, 10, 1), 1) << "forced";
    expect_restored();
}

// A line that is pending and unmasked on entry makes even a short, unforced block slice. The
// interrupt is taken with EPC at the block's first word, and the handler acknowledges it and
// returns there, so no instruction of the block runs.
TEST_F(PreciseSlice, InterruptDeliverableOnEntryIsTakenBeforeTheFirstInstruction) {
    if (!slicing_on())
        GTEST_SKIP();
    fakes::set_cycles("sio_cycles_to_irq", 100000);
    place(kBlock, {ADDIU(2, 0, 7), JR_RA, NOP});
    enable_interrupts(1);
    psx_irq_raise(0, 0);
    const uint64_t taken = g_slice_irq_taken;
    ASSERT_EQ(slice(kBlock, 10), 1) << "sliced although the block ends long before the next event";
    EXPECT_EQ(ram_word(kEpcWord), kBlock) << "the handler ran with EPC = the block";
    EXPECT_EQ(g_slice_last_committed, kBlock);
    EXPECT_EQ(g_slice_entry_deliverable, 1u);
    EXPECT_EQ(g_slice_exit_reason, uint32_t(PSX_SLICE_EXIT_TRANSFER));
    EXPECT_EQ(g_slice_exit_iter, 0u);
    EXPECT_EQ(g_slice_exit_want, 1u);
    EXPECT_EQ(g_slice_irq_taken, taken + 1);
    EXPECT_EQ(cpu.pc, kBlock);
    EXPECT_EQ(g_slice_exit_pc, kBlock);
    EXPECT_EQ(cpu.gpr[2], 0u) << "nothing of the block ran";
    EXPECT_EQ(i_stat, 0u) << "acknowledged by the handler";
    expect_restored();
}

TEST_F(PreciseSlice, StraightBlockEndsAfterTheNotTakenBranchAndItsSlot) {
    if (!slicing_on())
        GTEST_SKIP();
    // r2 becomes 1 and then 3, so BEQ r2, r0 is not taken. Its slot sets r3, and the slice ends at
    // kBlock+16 without running the fifth word, which would set r4.
    place(kBlock, {ADDIU(2, 0, 1), ADDIU(2, 2, 2), BEQ(2, 0, 0x40), ADDIU(3, 0, 5), ADDIU(4, 0, 6)});
    ASSERT_EQ(slice(kBlock, 10, 1), 1);
    EXPECT_EQ(cpu.pc, kBlock + 8 + 8);
    EXPECT_EQ(cpu.gpr[2], 3u);
    EXPECT_EQ(cpu.gpr[3], 5u);
    EXPECT_EQ(cpu.gpr[4], 0u) << "the slice ends after the delay slot";
    EXPECT_EQ(g_slice_exit_reason, uint32_t(PSX_SLICE_EXIT_TRANSFER));
    EXPECT_EQ(g_slice_exit_want, 1u);
    EXPECT_EQ(g_slice_exit_iter, 3u);
    EXPECT_EQ(g_slice_exit_dispatchable, 1u);
    EXPECT_EQ(g_slice_last_first_pc, kBlock);
    EXPECT_EQ(g_slice_last_first_insn, ADDIU(2, 0, 1));
    expect_restored();
}

TEST_F(PreciseSlice, InterruptRaisedInsideTheBlockIsTakenAtTheNextInstruction) {
    if (!slicing_on())
        GTEST_SKIP();
    // Seven words, warmed so that each costs one cycle. The CD-ROM event then falls on the third
    // instruction, and the interrupt is taken in front of the fourth word at kBlock+12.
    place(kBlock, {ADDIU(2, 0, 1), ADDIU(3, 0, 2), ADDIU(4, 0, 3), ADDIU(5, 0, 4), ADDIU(6, 0, 5), JR_RA, NOP});
    warm(kBlock, 7);
    enable_interrupts(1u << 2);
    // Folding commits any batched cycles, so start is the exact cycle at which the block begins.
    psx_cycles_fold();
    const uint64_t start = psx_get_cycle_count();
    fakes::set_cdrom_irq_at(start + 3); // the third instruction's issue cycle
    const uint64_t taken = g_slice_irq_taken;
    ASSERT_EQ(slice(kBlock, 7, 1), 1);
    const uint32_t fourth = kBlock + 12;
    EXPECT_EQ(ram_word(kEpcWord), fourth) << "the handler's EPC";
    EXPECT_EQ(g_slice_last_committed, fourth);
    EXPECT_EQ(g_slice_irq_taken, taken + 1);
    EXPECT_EQ(g_slice_exit_reason, uint32_t(PSX_SLICE_EXIT_TRANSFER));
    EXPECT_EQ(g_slice_exit_want, 1u);
    EXPECT_EQ(g_slice_exit_iter, 3u);
    EXPECT_EQ(cpu.pc, fourth);
    EXPECT_EQ(cpu.gpr[4], 3u) << "the third instruction completed";
    EXPECT_EQ(cpu.gpr[5], 0u) << "the fourth did not run";
    EXPECT_EQ(g_slice_last_istat & 4u, 4u);
    expect_restored();
}

// Each row puts a refused word after one runnable instruction. r2 = 1 shows that the first
// instruction ran, and the slice stops at the last pc it can resume from.
TEST_F(PreciseSlice, SliceStopsInFrontOfWhatItCannotRun) {
    if (!slicing_on())
        GTEST_SKIP();
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        uint32_t exit_pc;
        uint32_t iterations;
    };
    const Case cases[] = {
        {"unsupported second instruction", {ADDIU(2, 0, 1), UNSUPPORTED, ADDIU(3, 0, 2)}, kBlock + 4, 1},
        // Ending at the branch target would skip the slot; the branch is
        // dispatched again instead.
        {"unsupported delay slot", {ADDIU(2, 0, 1), BEQ(0, 0, 8), UNSUPPORTED}, kBlock + 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        place(kBlock, c.words);
        ASSERT_EQ(slice(kBlock, 10, 1), 1);
        EXPECT_EQ(cpu.pc, c.exit_pc);
        EXPECT_EQ(g_slice_exit_pc, c.exit_pc);
        EXPECT_EQ(g_slice_exit_reason, uint32_t(PSX_SLICE_EXIT_UNSUPPORTED));
        EXPECT_EQ(g_slice_exit_want, 0u);
        EXPECT_EQ(g_slice_exit_iter, c.iterations);
        EXPECT_FALSE(g_unsupported_seen);
        EXPECT_EQ(cpu.gpr[2], 1u);
        expect_restored();
    }
}

// RAM at 0x80100000 holds only zero words, which decode as MIPS NOPs, so the block never ends by
// itself. Only the step cap stops it, after PSX_SLICE_STEP_CAP instructions, at start + 4 * cap.
TEST_F(PreciseSlice, StepCapEndsARunawayBlock) {
    if (!slicing_on())
        GTEST_SKIP();
    // 200,001 NOPs: RAM is zero after reset.
    const uint32_t start = 0x80100000u;
    // Checks that all cap+1 words really are zero before relying on it.
    for (uint32_t i = 0; i <= PSX_SLICE_STEP_CAP; i++)
        ASSERT_EQ(ram_word(start + 4 * i), 0u);
    ASSERT_EQ(slice(start, 10, 1), 1);
    EXPECT_EQ(g_slice_exit_reason, uint32_t(PSX_SLICE_EXIT_STEP_CAP));
    EXPECT_EQ(g_slice_exit_iter, PSX_SLICE_STEP_CAP);
    EXPECT_EQ(cpu.pc, start + 4 * PSX_SLICE_STEP_CAP);
    expect_restored();
}

// Addresses outside RAM, and a request made while g_precise_mode is already set, both answer 0
// without moving pc or the fired counter.
TEST_F(PreciseSlice, OnlyRamBlocksOutsideOtherSlicesAreSliced) {
    if (!slicing_on())
        GTEST_SKIP();
    const uint64_t fired = g_slice_fired;
    for (uint32_t pc : {0xBFC00000u, 0x1F800000u, 0x00800000u}) {
        cpu.pc = 0x1234u;
        EXPECT_EQ(slice(pc, 10, 1), 0) << std::hex << pc;
        EXPECT_EQ(cpu.pc, 0x1234u);
    }
    g_precise_mode = 1;
    EXPECT_EQ(slice(kBlock, 10, 1), 0) << "slices do not nest";
    g_precise_mode = 0;
    EXPECT_EQ(g_slice_fired, fired);
    // 0x807FFFF8 maps to RAM offset 0x1FFFF8, the last two words. Both ADDIUs run (r2 = 2), then
    // the fetch at 0x80800000 falls past RAM and ends the slice as unsupported.
    place(0x807FFFF8u, {ADDIU(2, 0, 1), ADDIU(2, 2, 1)});
    ASSERT_EQ(slice(0x807FFFF8u, 10, 1), 1) << "the last RAM mirror";
    EXPECT_EQ(g_slice_exit_reason, uint32_t(PSX_SLICE_EXIT_UNSUPPORTED)) << "the fetch past RAM";
    EXPECT_EQ(cpu.pc, 0x80800000u);
    EXPECT_EQ(cpu.gpr[2], 2u);
}

// ---- A thread switch out of a slice ----

constexpr uint32_t kTcbA = scripted::kThreadTcbA;
constexpr uint32_t kTcbB = scripted::kThreadTcbB;
constexpr uint32_t kPcA = scripted::kThreadPcA;
constexpr uint32_t kPcB = scripted::kThreadPcB;
constexpr uint32_t kScriptedHandler = scripted::kThreadHandler;

void thread_a(CPUState* cpu) {
    g_psx_dispatch_depth = 0;
    i_mask = 1;
    psx_irq_raise(0, 0);
    psx_slice_block_impl(cpu, kPcA + 0x100, 10, 1);
    scripted::log('R'); // not reached: the handler switched threads
}

// Thread B records the three slice flags as it finds them when the scheduler resumes it.
void thread_b(CPUState*) {
    scripted::log('B', uint32_t(g_precise_mode), uint32_t(g_dirty_interp_active), uint32_t(g_exec_phase));
}

// Logs EPC and precise mode, acknowledges, makes B current and leaves through the RFE escape, so
// control never returns to the slice that raised the flags.
void switching_handler(CPUState* cpu) {
    scripted::log('H', cpu->cop0[PSX_COP0_EPC], uint32_t(g_precise_mode));
    i_stat = 0;
    psx_sched_set_current_tcb(cpu, kTcbB);
    cpu->pc = cpu->cop0[PSX_COP0_EPC];
    psx_rfe_mark_escape();
    psx_rfe_escape_check(cpu);
}

TEST(PreciseSliceEscape, ThreadSwitchInTheHandlerLeavesNoSliceState) {
    // A static object, so the CPU state starts zero-initialized.
    static CPUState cpu;
    scripted::two_thread_scene(&cpu, thread_a, thread_b, switching_handler);
    psx_cycles_reset_for_boot();
    interrupts_init();
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    cpu.pc = 0xBFC00000;
    // Slicing is forced on here and restored afterwards, so this case runs the same way under
    // every setting of the binary.
    const int32_t was_on = g_psx_precise_slice;
    g_psx_precise_slice = 1;

    psx_scheduler_run(&cpu);

    g_psx_precise_slice = was_on;
    psx_irq_set_cause_ptr(nullptr);
    std::string order;
    for (int i = 0; i < scripted::event_count(); i++)
        order += char(scripted::event(i).what);
    // Exactly the handler and then thread B; an 'R' would mean the slice returned into thread A.
    ASSERT_EQ(order, "HB");
    EXPECT_EQ(scripted::event(0).a, kPcA + 0x100) << "taken at the block's first instruction";
    EXPECT_EQ(scripted::event(0).b, 1u) << "inside the slice";
    EXPECT_EQ(scripted::event(1).a, 0u) << "precise mode";
    EXPECT_EQ(scripted::event(1).b, 0u) << "interpreter active";
    EXPECT_EQ(scripted::event(1).c, 0u) << "execution phase";
}

} // namespace
