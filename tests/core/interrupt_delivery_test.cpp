// Delivery into a scripted guest handler: the vector stub decode, the RFE
// escape, register restore and cooldowns, the sentinel EPC, nesting, and the
// once-per-cycle dispatch-entry check.
#include "core/clock.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "tests/core/support/scripted_bios.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The stub written at 0x80000080 in SetUp loads this address into k0 (0x80010000 + 0x2340), and
// the scripted BIOS runs handler there.
constexpr uint32_t kHandler = 0x80012340;
constexpr uint32_t kResume = 0x80031000;

// What the scripted handler does; set by each test before the check.
enum class Mode { AckAndRfe, NoAckRfe, SentinelReturn, Nest };
// State shared between each test and the handler; s_cpu is the CPU that the fixture and the
// handler both use.
Mode s_mode;
uint32_t s_ack_bits;
CPUState s_cpu;

// The log records EPC, nest depth and k0 as the event's a, b and c. v0 is overwritten so the tests
// can show that registers are restored after the return.
void handler(CPUState* cpu) {
    scripted::log('H', cpu->cop0[PSX_COP0_EPC], psx_exception_nest_depth(), cpu->gpr[26]);
    cpu->gpr[2] = 0xDEAD0000u + uint32_t(psx_exception_nest_depth());
    if (s_mode == Mode::Nest) {
        cpu->cop0[PSX_COP0_SR] |= 1u; // the handler re-enables interrupts
        psx_irq_raise(2, 0);
        i_mask |= 4u;
        psx_check_interrupts_at(cpu, kResume + 0x100);
        scripted::log('O', psx_interrupt_last_outcome(), psx_exception_nest_depth());
        i_stat = 0;
        return;
    }
    i_stat &= ~s_ack_bits;
    if (s_mode == Mode::SentinelReturn) {
        // Dispatching to the EPC, which in this mode is the sentinel, leaves the handler instead
        // of returning.
        psx_unknown_dispatch(cpu, cpu->cop0[PSX_COP0_EPC], cpu->cop0[PSX_COP0_EPC] & 0x1FFFFFFFu);
        scripted::log('X'); // not reached
        return;
    }
    cpu->pc = cpu->cop0[PSX_COP0_EPC];
    psx_rfe_mark_escape();
    psx_rfe_escape_check(cpu);
    scripted::log('X'); // not reached
}

class Delivery : public ::testing::Test {
  protected:
    CPUState& cpu = s_cpu;
    // SR 0x401 sets IEc and mask bit 10, and r1..r31 start at 0x1000 + r, so a restored v0 reads
    // 0x1002.
    void SetUp() override {
        scripted::reset(&cpu);
        scripted::define(kHandler, handler);
        scripted::activate();
        scripted::write_word(0x80000080, 0x3C1A8001); // lui k0, 0x8001
        scripted::write_word(0x80000084, 0x275A2340); // addiu k0, k0, 0x2340
        psx_cycles_reset_for_boot();
        interrupts_init();
        psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
        cpu.cop0[PSX_COP0_SR] = 0x401;
        for (int r = 1; r < 32; r++)
            cpu.gpr[r] = 0x1000u + uint32_t(r);
        s_mode = Mode::AckAndRfe;
        s_ack_bits = 1;
        i_mask = 1;
    }
    // Unhooks the CAUSE pointer so the interrupt code keeps no pointer into s_cpu between tests.
    void TearDown() override { psx_irq_set_cause_ptr(nullptr); }
    int handler_runs() {
        int n = 0;
        for (int i = 0; i < scripted::event_count(); i++)
            n += scripted::event(i).what == 'H';
        return n;
    }
};

TEST_F(Delivery, RfeReturnsToTheResumePcWithRegistersRestoredAndCooldowns) {
    struct Case {
        const char* name;
        uint32_t line, ack;
        uint64_t cooldown;
    };
    const Case cases[] = {
        {"acknowledged", 0, 1, 128},
        {"nothing acknowledged", 0, 0, 8192},
        {"line 7 involved", 7, 0x80, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        i_mask = 1u << c.line;
        s_ack_bits = c.ack;
        psx_irq_raise(int(c.line), 0);
        psx_check_interrupts_at(&cpu, kResume);
        ASSERT_EQ(handler_runs(), 1) << c.name;
        EXPECT_EQ(scripted::event(0).a, kResume) << c.name << ": EPC";
        EXPECT_EQ(scripted::event(0).c, kHandler) << c.name << ": the stub's register holds the handler";
        EXPECT_EQ(cpu.pc, kResume) << c.name;
        EXPECT_EQ(cpu.gpr[2], 0x1002u) << c.name << ": v0 restored";
        EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x401u) << c.name << ": SR popped";
        EXPECT_EQ(psx_get_in_exception(), 0) << c.name;
        uint64_t until = psx_interrupt_cooldown_until();
        // Measured from the current cycle; an unset cooldown (0) counts as 0.
        EXPECT_EQ(until ? until - psx_get_cycle_count() : 0, c.cooldown) << c.name;
    }
}

TEST_F(Delivery, InterruptRaisedWithIecClearIsDeliveredOnceEnabled) {
    cpu.cop0[PSX_COP0_SR] = 0x400;
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(&cpu, kResume);
    EXPECT_EQ(handler_runs(), 0);
    cpu.cop0[PSX_COP0_SR] = 0x401;
    psx_check_interrupts_at(&cpu, kResume);
    EXPECT_EQ(handler_runs(), 1);
}

TEST_F(Delivery, NoResumePcGivesTheSentinelAndRestoresRegisters) {
    // With no resume latch and pc 0, EPC becomes PSX_EXCEPTION_SENTINEL. The nonzero word placed
    // there must read 0 after the escape.
    s_mode = Mode::SentinelReturn;
    scripted::write_word(PSX_EXCEPTION_SENTINEL, 0x12345678);
    psx_irq_clear_resume_latches();
    cpu.pc = 0;
    psx_irq_raise(0, 0);
    psx_check_interrupts(&cpu);
    ASSERT_EQ(handler_runs(), 1);
    EXPECT_EQ(scripted::event(0).a, PSX_EXCEPTION_SENTINEL);
    EXPECT_EQ(scripted::read_word(PSX_EXCEPTION_SENTINEL), 0u);
    EXPECT_EQ(cpu.gpr[2], 0x1002u) << "registers restored after the sentinel escape";
    EXPECT_EQ(psx_get_in_exception(), 0);
}

TEST_F(Delivery, NestedCheckDeliversAtDepthOneAndIsBlockedAtDepthTwo) {
    s_mode = Mode::Nest;
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(&cpu, kResume);
    ASSERT_EQ(handler_runs(), 2) << "delivered again at depth 1";
    bool blocked = false;
    for (int i = 0; i < scripted::event_count(); i++)
        if (scripted::event(i).what == 'O' && scripted::event(i).b == 2)
            blocked = scripted::event(i).a == 0x201;
    EXPECT_TRUE(blocked) << "the check at depth 2 is blocked with outcome 0x201";
    EXPECT_EQ(psx_exception_nest_depth(), 0);
}

TEST_F(Delivery, DispatchEntryChecksOncePerCycleAndPc) {
    psx_irq_raise(0, 0);
    // The second raise comes while this cooldown is running. Two dispatch-entry checks at the same
    // pc and cycle count once, with outcome 0x202.
    psx_check_interrupts_at(&cpu, kResume); // delivers and arms a cooldown
    uint64_t before = psx_interrupt_total_checks();
    psx_irq_raise(0, 0);
    psx_check_interrupts_dispatch_entry(&cpu, kResume + 8);
    psx_check_interrupts_dispatch_entry(&cpu, kResume + 8);
    EXPECT_EQ(psx_interrupt_total_checks() - before, 1u);
    EXPECT_EQ(psx_interrupt_last_outcome(), 0x202u);
}

// A check with nothing to do ends in the inline quick exit. It counts as the
// full routine would, folds the batched cycles, and leaves to the full
// routine every 16,384th check (which polls) and anything pending.
TEST_F(Delivery, QuietChecksCountAsTheFullRoutineWould) {
    auto counts = [] {
        uint64_t entry = 0, fast_sr = 0, fast_none = 0;
        psx_interrupt_check_path_diag(&entry, &fast_sr, &fast_none, nullptr, nullptr, nullptr);
        return std::vector<uint64_t>{entry, fast_sr, fast_none, psx_interrupt_fast_maintenance()};
    };
    psx_check_interrupts(&cpu); // reads the idle-skip switch once
    const std::vector<uint64_t> before = counts();
    int refused = 0;
    // 16,387 quiet checks cover one polling interval. The single refused check reruns in full, yet
    // the entry, fast-none and maintenance counters each rise by exactly 16,387, while fast-SR
    // stays unchanged.
    for (int i = 0; i < 16384 + 3; i++) {
        if (!psx_check_interrupts_quiet(&cpu)) {
            refused++;
            psx_check_interrupts(&cpu);
        }
    }
    EXPECT_EQ(refused, 1) << "only the polling check goes the full way";
    EXPECT_EQ(counts(), (std::vector<uint64_t>{before[0] + 16387, before[1], before[2] + 16387, before[3] + 16387}));

    g_psx_cyc_batch = 5;
    g_psx_cyc_batch_limit = 64;
    // With the next service 1000 cycles away, the quiet check folds the pending batch of 5 into
    // the cycle count and clears the batch.
    psx_next_service_cycle = psx_cycle_count + 1000;
    const uint64_t cycles = psx_cycle_count;
    EXPECT_TRUE(psx_check_interrupts_quiet(&cpu));
    EXPECT_EQ(psx_cycle_count, cycles + 5) << "the batch is folded";
    EXPECT_EQ(g_psx_cyc_batch, 0u);

    cpu.cop0[PSX_COP0_SR] = 0x400; // IEc clear: pending but not deliverable
    psx_irq_raise(0, 0);
    EXPECT_FALSE(psx_check_interrupts_quiet(&cpu)) << "pending interrupt";
    i_stat = 0;
    // CAUSE bit 8 is a software interrupt, and SR 0x101 enables it with IEc set, so the quiet path
    // must hand over to the full routine.
    cpu.cop0[PSX_COP0_CAUSE] = 0x100;
    cpu.cop0[PSX_COP0_SR] = 0x101;
    EXPECT_FALSE(psx_check_interrupts_quiet(&cpu)) << "software interrupt";
}

} // namespace
