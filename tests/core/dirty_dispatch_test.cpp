// The dirty-RAM dispatch and the call/return contract, with recording fakes
// of the generated-code loader's call services: which targets are declined
// or interpreted, how a run ends, and how a broken call is flagged and later
// resolved. The recursion guard ends the process, so it runs in a child.
#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/dirty_dispatch.h"
#include "core/dirty_ram.h"
#include "core/interpreter.h"
#include "loader/overlay_loader.h"
#include "tests/core/machine_fixture.h"
#include "tests/core/support/child.h"
#include "tests/core/support/interp_backend.h"
#include "tests/core/support/mips_code.h"
#include "tests/support/last_run_report.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

// Loader fakes. A "native" callee at fake_native_target returns at once,
// leaving the stack pointer moved by fake_native_sp_move.
namespace {
uint32_t fake_native_target = 0;
uint32_t fake_native_sp_move = 0;
uint32_t fake_native_calls = 0;
uint32_t fake_dispatch_calls = 0;
} // namespace

int overlay_loader_call_native(CPUState* cpu, uint32_t target) {
    if (fake_native_target == 0 || target != fake_native_target)
        return 0;
    fake_native_calls++;
    cpu->gpr[29] -= fake_native_sp_move;
    return 1;
}
int overlay_loader_dispatch(CPUState*, uint32_t) {
    fake_dispatch_calls++;
    return 0;
}
int overlay_loader_is_candidate(uint32_t) {
    return 0;
}

namespace {

using namespace mips_code;

const uint32_t UNSUPPORTED = 0x13u << 26; // primary opcode 0x13

constexpr uint32_t kKernelPc = 0x80001000u;
constexpr uint32_t kTextPc = 0x80020000u;    // inside the translated text [0x10000, 0x98000)
constexpr uint32_t kOverlayPc = 0x800A0000u; // above the overlay floor
constexpr uint32_t kReturn = 0x80030000u;
constexpr uint32_t kStack = 0x801FF000u;

class DirtyDispatch : public machine_test::Machine {
  protected:
    void SetUp() override {
        Machine::SetUp();
        reset_cpu(&cpu);
        cpu.gpr[29] = kStack;
        cpu.gpr[31] = kReturn;
        interp_backend::activate();
        g_psx_call_bail = 0;
        g_psx_dispatch_depth = 0;
        g_async_rfe_resume_pc = 0;
        fake_native_target = 0;
        fake_native_sp_move = 0;
        fake_native_calls = 0;
        fake_dispatch_calls = 0;
    }

    // Writes code straight into RAM, past the bus: its pages stay clean.
    void place_clean(uint32_t pc, const std::vector<uint32_t>& words) {
        memcpy(memory_get_ram_ptr() + (pc & 0x1FFFFFu), words.data(), 4 * words.size());
    }
    // Code delivered at run time: its pages are dirty.
    void place_dirty(uint32_t pc, const std::vector<uint32_t>& words) {
        place_clean(pc, words);
        dirty_ram_mark_executable_range(pc & 0x1FFFFFu, uint32_t(4 * words.size()));
    }
    static bool dispatch_bit(uint32_t pc) {
        const uint32_t phys = pc & 0x1FFFFFu;
        return g_dirty_ram_dispatch_pc_bitmap[phys >> 7] >> ((pc >> 2) & 31) & 1;
    }
};

TEST_F(DirtyDispatch, CleanKernelAndTextTargetsAreDeclined) {
    const uint32_t function[] = {ADDIU(2, 0, 7), JR_RA, NOP};
    for (uint32_t target : {kKernelPc, kTextPc}) {
        place_clean(target, {function, function + 3});
        ASSERT_FALSE(dirty_ram_is_dirty(target & 0x1FFFFFu));
        const uint64_t windows = g_dirty_window_dispatches;
        cpu.gpr[2] = 0;
        cpu.pc = 0x1234u;
        EXPECT_EQ(dirty_ram_dispatch(&cpu, target, kReturn), 0) << std::hex << target;
        EXPECT_EQ(cpu.gpr[2], 0u) << "nothing ran";
        EXPECT_EQ(g_dirty_window_dispatches, windows);
        EXPECT_FALSE(dispatch_bit(target));
        EXPECT_EQ(g_dirty_interp_active, 0) << "restored on the decline";
        EXPECT_EQ(g_exec_phase, 0);
    }
    EXPECT_EQ(fake_dispatch_calls, 2u) << "the loader is offered every target first";
}

// RAM above the overlay floor always counts as dirty, so a plausible function
// there is interpreted even though nothing ever wrote its page.
TEST_F(DirtyDispatch, FunctionAboveTheFloorRunsToItsReturnAddress) {
    place_clean(kOverlayPc, {ADDIU(2, 0, 7), JR_RA, NOP});
    const uint64_t windows = g_dirty_window_dispatches;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kOverlayPc, kReturn), 1);
    EXPECT_EQ(cpu.pc, kReturn);
    EXPECT_EQ(cpu.gpr[2], 7u);
    EXPECT_EQ(g_dirty_window_dispatches, windows + 1);
    EXPECT_TRUE(dispatch_bit(kOverlayPc));
    EXPECT_EQ(g_dirty_interp_active, 0);
}

TEST_F(DirtyDispatch, DirtyTextFunctionEndingInJrRaReturnsToTheCaller) {
    place_dirty(kTextPc, {ADDIU(2, 0, 3), ADDIU(2, 2, 4), JR_RA, ADDIU(3, 0, 9)});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kTextPc, kReturn), 1);
    EXPECT_EQ(cpu.pc, kReturn);
    EXPECT_EQ(cpu.gpr[2], 7u);
    EXPECT_EQ(cpu.gpr[3], 9u) << "the delay slot ran";
}

TEST_F(DirtyDispatch, ExceptionSentinelOutsideAHandlerEndsWithPcZero) {
    const uint64_t pczero = g_pczero_count;
    const uint64_t reached = g_sentinel_reach_traps;
    cpu.pc = 0x1234u;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80000048u, kReturn), 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pczero_count, pczero + 1);
    EXPECT_EQ(g_sentinel_reach_traps, reached + 1);
}

TEST_F(DirtyDispatch, UnsupportedFirstInstructionDeclinesLaterOneStopsTheRun) {
    place_dirty(kTextPc, {UNSUPPORTED});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kTextPc, kReturn), 0);

    place_dirty(kTextPc, {ADDIU(2, 0, 1), ADDIU(2, 2, 1), UNSUPPORTED});
    const uint64_t midblock = g_dirty_ram_unsupported_midblock;
    const uint64_t pczero = g_pczero_count;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kTextPc, kReturn), 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[2], 2u);
    EXPECT_EQ(g_dirty_ram_unsupported_midblock, midblock + 1);
    EXPECT_EQ(g_pczero_count, pczero + 1);
    EXPECT_EQ(g_dirty_ram_last_unsupported_entry, kTextPc);
    EXPECT_EQ(g_dirty_ram_last_unsupported_pc, kTextPc + 8);
    EXPECT_EQ(g_dirty_ram_last_unsupported_insn, UNSUPPORTED);
    EXPECT_EQ(g_dirty_ram_last_unsupported_insns, 2u);
    EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "primary opcode");
}

// A native callee that comes back with its stack pointer moved breaks the
// contract: the run continues at its ra with the bail flag up, and the flag
// stays up until a check sees the expected return address and the old sp.
TEST_F(DirtyDispatch, NativeCalleeThatMovesSpBailsUntilTheCallComesBack) {
    constexpr uint32_t kNative = 0x80040000u;
    fake_native_target = kNative;
    fake_native_sp_move = 16;
    place_dirty(kTextPc, {JAL(kNative), NOP, ADDIU(2, 0, 5), JR_RA, NOP});
    const uint64_t first = g_psx_bail_first, resolved = g_psx_bail_resolved;

    EXPECT_EQ(dirty_ram_dispatch(&cpu, kTextPc, kReturn), 1);
    EXPECT_EQ(fake_native_calls, 1u);
    EXPECT_NE(g_psx_call_bail, 0u);
    EXPECT_EQ(g_psx_bail_first, first + 1);
    EXPECT_EQ(cpu.pc, kTextPc + 8) << "continues at the callee's ra";
    EXPECT_EQ(cpu.gpr[2], 0u) << "the caller gave up its frame";

    EXPECT_EQ(psx_call_contract(&cpu, kTextPc + 8, kStack), 1) << "sp still moved: unresolved";
    EXPECT_NE(g_psx_call_bail, 0u);
    cpu.gpr[29] = kStack;
    EXPECT_EQ(psx_call_contract(&cpu, kTextPc + 8, kStack), 0);
    EXPECT_EQ(g_psx_call_bail, 0u);
    EXPECT_EQ(g_psx_bail_resolved, resolved + 1);
    EXPECT_EQ(cpu.pc, 0u);
}

TEST_F(DirtyDispatch, ContractComparesPhysicalReturnAddresses) {
    const uint64_t first = g_psx_bail_first;
    cpu.gpr[31] = 0x00020008u + 0x80000000u;
    EXPECT_EQ(psx_call_contract(&cpu, 0x00020008u, kStack), 0);
    cpu.gpr[31] = 0xA0020008u;
    EXPECT_EQ(psx_call_contract(&cpu, 0x80020008u, kStack), 0);
    EXPECT_EQ(g_psx_call_bail, 0u);
    EXPECT_EQ(g_psx_bail_first, first);
}

// Runs one dispatch at `depth` in a child; the body's exit status says
// whether it came back.
child::Result dispatch_at_depth(int depth) {
    return child::run([depth] {
        static CPUState cpu{};
        const std::string bios = machine_test::write_bios_file("dirty_dispatch_bios.bin", PSX_BIOS_SIZE);
        memory_init(bios.c_str());
        psx_cpu_reset(&cpu);
        cpu.cop0[PSX_COP0_SR] = 0;
        cpu.gpr[31] = kReturn;
        interp_backend::activate();
        const uint32_t words[] = {ADDIU(2, 0, 1), JR_RA, NOP};
        memcpy(memory_get_ram_ptr() + (kOverlayPc & 0x1FFFFFu), words, sizeof words);
        g_psx_dispatch_depth = depth;
        const int r = dirty_ram_dispatch(&cpu, kOverlayPc, kReturn);
        exit(r == 1 && cpu.pc == kReturn ? 0 : 3);
    });
}

const char* const kRecursionReason = "dispatch recursion guard tripped — runaway self-call (see dispatch_depth + "
                                     "dirty_block cycle for the recursing PC)";

// The limit the process was started with: PSX_RECURSION_LIMIT below 33
// raises it to 32, unset gives 256.
int expected_limit() {
    const char* v = getenv("PSX_RECURSION_LIMIT");
    if (!v || !*v)
        return 256;
    return atoi(v) < 33 ? 32 : atoi(v);
}

TEST(DirtyDispatchRecursion, DepthAboveTheLimitHaltsWithTheGuardReason) {
    const int limit = expected_limit();
    const child::Result at_limit = dispatch_at_depth(limit);
    ASSERT_TRUE(at_limit.exited);
    EXPECT_EQ(at_limit.status, 0) << "depth " << limit << " still runs: " << at_limit.stderr_text;

    const child::Result over = dispatch_at_depth(limit + 1);
    ASSERT_TRUE(over.exited);
    EXPECT_EQ(over.status, 1);
    EXPECT_EQ(test_support::last_run_report_reason(over.directory + "/psx_last_run_report.json"), kRecursionReason);
}

} // namespace
