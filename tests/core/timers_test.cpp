// Root counters, programmed through the bus as the guest does it.
#include "core/timers.h"
#include "tests/core/machine_fixture.h"

#include <gtest/gtest.h>

#include <vector>

using machine_test::Machine;

namespace {

// Each root counter takes 16 bytes from 0x1F801100, used here as value at 0, mode at 4 and target
// at 8; counter 2's mode is at 0x1F801124.
uint32_t counter_address(int i, uint32_t reg) {
    return 0x1F801100u + 16u * uint32_t(i) + reg;
}

void program(int i, uint32_t mode, uint32_t target) {
    // The target is written before the mode because the mode write restarts the counter at 0, as
    // the byte-store test shows, and the restarted count should already see the new target.
    psx_write_word(counter_address(i, 8), target);
    psx_write_word(counter_address(i, 4), mode);
}

uint16_t counter(int i) {
    uint16_t c;
    // The debug getter skips any field given a null pointer.
    timers_get_debug(i, &c, nullptr, nullptr, nullptr);
    return c;
}

uint32_t peek_mode(int i) {
    uint32_t m;
    timers_get_debug(i, nullptr, nullptr, &m, nullptr);
    return m;
}

uint32_t remainder(int i) {
    uint16_t c[3], t[3];
    uint32_t m[3], g[3], r[3];
    // The remainder is the number of cycles counted toward the next tick but not yet making one.
    timers_get_snapshot(c, m, t, g, r);
    return r[i];
}

// IRQ raises seen by the device trace, by line.
size_t raises_of(int line) {
    size_t n = 0;
    for (const auto& c : fakes::calls_to("device_trace_note"))
        n += c.a == uint32_t(line);
    return n;
}

constexpr uint32_t kResetOnTarget = 1u << 3, kIrqTarget = 1u << 4, kIrqWrap = 1u << 5, kRepeat = 1u << 6,
                   kToggle = 1u << 7, kSource01 = 1u << 8, kDiv8 = 1u << 9, kLineHigh = 1u << 10,
                   kReachedTarget = 1u << 11, kReachedWrap = 1u << 12;

// 800 cycles divided by 8 give 100 ticks, reaching target 100 once. I_STAT gets bit 6, but Cause
// bit 10 stays clear until bit 6 is written to 0x1F801074.
TEST_F(Machine, Counter2AtSystemClockOver8FiresOnceAndRaisesCauseWhenUnmasked) {
    psx_cpu_reset(&cpu);
    program(2, kIrqTarget | kRepeat | kDiv8, 100);
    timers_advance(800);
    EXPECT_EQ(raises_of(6), 1u);
    EXPECT_EQ(i_stat, 1u << 6);
    EXPECT_EQ(counter(2), 100);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & (1u << 10), 0u) << "masked";
    psx_write_word(0x1F801074, 1u << 6);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & (1u << 10), 1u << 10);
}

TEST_F(Machine, SevenCyclesAtADivisorOfEightMoveNothing) {
    program(2, kIrqTarget | kRepeat | kDiv8, 100);
    // Seven cycles fall short of the divisor of 8 and stay in the remainder; the eighth cycle
    // makes the tick and leaves a remainder of 0.
    timers_advance(7);
    EXPECT_EQ(counter(2), 0);
    EXPECT_EQ(remainder(2), 7u);
    timers_advance(1);
    EXPECT_EQ(counter(2), 1);
    EXPECT_EQ(remainder(2), 0u);
}

TEST_F(Machine, ReachedFlagIsClearedByTheModeRead) {
    program(0, kIrqTarget | kRepeat, 10);
    timers_advance(10);
    // The first read sees the flag and clears it, so the second read finds it clear.
    EXPECT_EQ(psx_read_word(counter_address(0, 4)) & kReachedTarget, kReachedTarget);
    EXPECT_EQ(psx_read_word(counter_address(0, 4)) & kReachedTarget, 0u);
}

TEST_F(Machine, ByteStoreToTheModeHighByteRestartsWithTheLowByteKept) {
    program(0, kIrqTarget | kRepeat | kResetOnTarget, 1000);
    timers_advance(123);
    ASSERT_EQ(counter(0), 123);
    // The byte goes into mode bits 8-15 and sets kSource01. The low byte, which holds
    // kResetOnTarget, kIrqTarget and kRepeat, is kept, the counter restarts at 0 and the line
    // reads high.
    psx_write_byte(0x1F801105, 0x01);
    EXPECT_EQ(counter(0), 0);
    EXPECT_EQ(peek_mode(0), kSource01 | kIrqTarget | kRepeat | kResetOnTarget | kLineHigh);
    timers_advance(5);
    EXPECT_EQ(counter(0), 1) << "now on the dot clock, five cycles a tick";
}

TEST_F(Machine, CyclesToIrqCountsDivisorAndRemainder) {
    program(1, kIrqTarget | kRepeat | kSource01, 10);
    timers_advance(100); // a remainder of 100 cycles, no tick yet
    ASSERT_EQ(counter(1), 0);
    ASSERT_EQ(remainder(1), 100u);
    EXPECT_EQ(timers_cycles_to_irq(0x20), 21360u);
    EXPECT_EQ(timers_cycles_to_irq(0x50), 0xFFFFFFFFu) << "counter 1 not in the mask";

    program(0, kIrqWrap, 0);
    psx_write_word(counter_address(0, 0), 0xFFF0);
    // Counter 0 at 0xFFF0 is 0x10 ticks from wrapping at one cycle per tick.
    EXPECT_EQ(timers_cycles_to_irq(0x10), 0x10u) << "wrap only";
    program(2, kIrqTarget | kIrqWrap | kDiv8, 0x8000);
    psx_write_word(counter_address(2, 0), 0xFFFE);
    // At 0xFFFE, counter 2 wraps in 2 ticks of 8 cycles, long before it would reach target 0x8000.
    EXPECT_EQ(timers_cycles_to_irq(0x40), 2u * 8u) << "the wrap comes before the target";
    // Mask 0x70 covers all three lines. The wraps of counters 0 and 2 both come in 16 cycles, well
    // before counter 1's 21,360.
    EXPECT_EQ(timers_cycles_to_irq(0x70), 0x10u) << "the nearest of the three";
}

TEST_F(Machine, HorizontalBlankClockTicksEvery2146Cycles) {
    program(1, kSource01, 0);
    // 2,145 cycles are one short of a horizontal-blank tick.
    timers_advance(2145);
    EXPECT_EQ(counter(1), 0);
    timers_advance(1);
    EXPECT_EQ(counter(1), 1);
}

TEST_F(Machine, OneShotFiresOnceUntilTheModeIsWrittenAgain) {
    program(0, kIrqTarget, 5);
    timers_advance(5);
    EXPECT_EQ(raises_of(4), 1u);
    // Once the one-shot fires, its interrupt and repeat bits read back clear, so even 0x30000
    // cycles raise nothing until the mode is written again.
    EXPECT_EQ(peek_mode(0) & (kIrqTarget | kIrqWrap | kRepeat), 0u);
    timers_advance(0x30000);
    EXPECT_EQ(raises_of(4), 1u);
    program(0, kIrqTarget, 5);
    timers_advance(5);
    EXPECT_EQ(raises_of(4), 2u);
}

TEST_F(Machine, PulseModeLeavesTheLineHighAfterTheInterrupt) {
    program(0, kIrqTarget | kRepeat | kResetOnTarget, 4);
    // Twelve cycles give three hits on target 4, each resetting the counter to 0, and each hit
    // raises once.
    timers_advance(12);
    EXPECT_EQ(raises_of(4), 3u);
    EXPECT_EQ(peek_mode(0) & kLineHigh, kLineHigh);
    EXPECT_EQ(counter(0), 0);
}

TEST_F(Machine, ToggleModeRaisesOnEverySecondEvent) {
    // With target 3 and reset on target, every three cycles is a hit. The line toggles on each hit
    // and an interrupt is raised only when it goes low: hits 0 and 2.
    program(0, kIrqTarget | kRepeat | kToggle | kResetOnTarget, 3);
    const bool raises[] = {true, false, true, false};
    for (int hit = 0; hit < 4; hit++) {
        size_t before = raises_of(4);
        timers_advance(3);
        EXPECT_EQ(raises_of(4) - before, raises[hit] ? 1u : 0u) << "hit " << hit;
        EXPECT_EQ(peek_mode(0) & kLineHigh, raises[hit] ? 0u : kLineHigh) << "line after hit " << hit;
    }
    uint64_t fired;
    timers_get_debug(0, nullptr, nullptr, nullptr, &fired);
    EXPECT_GE(fired, 4u) << "every reached condition counts";
}

TEST_F(Machine, WrapSetsItsFlagAndFiresWhenEnabled) {
    program(1, kIrqWrap | kRepeat, 0x8000);
    psx_write_word(counter_address(1, 0), 0xFFFE);
    timers_advance(2);
    EXPECT_EQ(counter(1), 0);
    EXPECT_EQ(raises_of(5), 1u);
    EXPECT_EQ(peek_mode(1) & kReachedWrap, kReachedWrap);
}

TEST_F(Machine, TargetEqualToTheCounterNeedsAFullTurn) {
    // The counter starts at 0, equal to the target, so the first hit comes only after a full
    // 0x10000-cycle turn.
    program(2, kIrqTarget | kRepeat, 0);
    timers_advance(0xFFFF);
    EXPECT_EQ(raises_of(6), 0u);
    timers_advance(1);
    EXPECT_EQ(raises_of(6), 1u);
}

TEST_F(Machine, LongAdvanceStepsFromEventToEvent) {
    program(0, kIrqTarget | kRepeat | kResetOnTarget, 0x1000);
    // Recording is turned off so that about a million hits do not each store a fake call.
    fakes::recording = false;
    uint64_t before;
    timers_get_debug(0, nullptr, nullptr, nullptr, &before);
    timers_advance(0xFFFFFFFFu);
    uint64_t after;
    timers_get_debug(0, nullptr, nullptr, nullptr, &after);
    // 0xFFFFFFFF / 0x1000 = 0xFFFFF hits, and the counter ends at 0xFFFFFFFF % 0x1000 = 0xFFF.
    EXPECT_EQ(after - before, 0xFFFFFFFFull / 0x1000);
    EXPECT_EQ(counter(0), 0xFFFFFFFFu % 0x1000);
}

TEST_F(Machine, ModeWritesAndEventsReachTheEventRing) {
    program(1, kIrqTarget | kRepeat, 7);
    timers_advance(7);
    // The comparison is exact and in order: any other call to event_ring_record_aux makes it fail.
    EXPECT_EQ(
        fakes::calls_to("event_ring_record_aux"),
        (std::vector<fakes::Call>{{"event_ring_record_aux", 9, 0x19, 7}, {"event_ring_record_aux", 10, 0x19, 7}}));
}

TEST_F(Machine, SnapshotSectionRoundTripsAndRefusesOtherSizes) {
    program(0, kIrqTarget | kRepeat | kSource01, 0x1234);
    program(1, kIrqWrap | kToggle | kSource01, 0x0042);
    program(2, kDiv8, 0xBEEF);
    timers_advance(70001);
    // The buffer has one byte spare so that a read of 49 bytes can be tried. Writes with 47 bytes,
    // and reads with 47 or 49, are refused.
    uint8_t section[49];
    ASSERT_EQ(timers_snapshot_write(section, TIMERS_SNAPSHOT_SIZE), 1);
    EXPECT_EQ(timers_snapshot_write(section, 47), 0);
    // Target 0x1234 is stored little-endian in bytes 18 and 19.
    EXPECT_EQ(section[18] | section[19] << 8, 0x1234) << "targets start at offset 18";

    uint16_t c0[3], t0[3];
    uint32_t m0[3], g0[3], r0[3];
    timers_get_snapshot(c0, m0, t0, g0, r0);
    // Resetting the counters first means a successful read really has to restore every field.
    timers_init();
    EXPECT_EQ(timers_snapshot_read(section, 47), 0);
    EXPECT_EQ(timers_snapshot_read(section, 49), 0);
    EXPECT_EQ(peek_mode(0), 0u) << "a refused section changes nothing";
    ASSERT_EQ(timers_snapshot_read(section, TIMERS_SNAPSHOT_SIZE), 1);

    uint16_t c1[3], t1[3];
    uint32_t m1[3], g1[3], r1[3];
    timers_get_snapshot(c1, m1, t1, g1, r1);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(c1[i], c0[i]);
        EXPECT_EQ(m1[i], m0[i]);
        EXPECT_EQ(t1[i], t0[i]);
        EXPECT_EQ(g1[i], g0[i]);
        EXPECT_EQ(r1[i], r0[i]);
    }
}

std::vector<uint8_t> save_counters() {
    std::vector<uint8_t> section(TIMERS_SNAPSHOT_SIZE);
    EXPECT_EQ(timers_snapshot_write(section.data(), TIMERS_SNAPSHOT_SIZE), 1);
    return section;
}

// Stores v little-endian at b[at].
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; k++)
        b[at + k] = uint8_t(v >> (8 * k));
}

// Each field holds four bytes per counter, so counter 2's mode is at 14 and its remainder at 44.
constexpr size_t kModesAt = 6, kTogglesAt = 24, kRemaindersAt = 36;

// A hostile section: counter 2 at system clock / 8 with the wrap interrupt
// repeating and a remainder of 0xFFFFFFFF. Accepted, it made the next cycle
// a 2^29-tick advance: 8,192 interrupts at once.
TEST_F(Machine, SnapshotRemainderOfAllOnesIsRefusedAndChangesNothing) {
    std::vector<uint8_t> hostile(TIMERS_SNAPSHOT_SIZE, 0);
    // Counter 2's mode and remainder sit 8 bytes into their fields.
    put32(hostile, kModesAt + 8, kIrqWrap | kRepeat | kDiv8 | kLineHigh);
    put32(hostile, kRemaindersAt + 8, 0xFFFFFFFFu);

    program(0, kIrqTarget | kRepeat, 500);
    timers_advance(20);
    std::vector<uint8_t> before = save_counters();
    EXPECT_EQ(timers_snapshot_read(hostile.data(), TIMERS_SNAPSHOT_SIZE), 0);
    EXPECT_STREQ(timers_snapshot_refusal(), "root counter 2: clock remainder is not below the clock divisor");
    EXPECT_EQ(save_counters(), before) << "a refused section changes nothing";
    timers_advance(1);
    EXPECT_EQ(raises_of(6), 0u);
    // Counter 0 only moves from 20 to 21, so its state survived the refused read.
    EXPECT_EQ(counter(0), 21);

    // The same counter with the largest remainder its clock leaves is fine,
    // and the next cycle makes one tick.
    put32(hostile, kRemaindersAt + 8, 7);
    // 7 is the largest remainder below the divisor of 8, so one more cycle makes exactly one tick.
    ASSERT_EQ(timers_snapshot_read(hostile.data(), TIMERS_SNAPSHOT_SIZE), 1);
    EXPECT_STREQ(timers_snapshot_refusal(), "");
    timers_advance(1);
    EXPECT_EQ(counter(2), 1);
    EXPECT_EQ(raises_of(6), 0u);
}

TEST_F(Machine, SnapshotCountersTheRegistersCannotProduceAreRefused) {
    program(0, kIrqTarget | kRepeat | kSource01, 0x1234); // dot clock: remainders 0-4
    program(1, kIrqTarget | kRepeat | kToggle, 3);
    program(2, kIrqWrap | kRepeat | kDiv8, 0);
    // 26 cycles make counter 0 five dot-clock ticks with a remainder of 1 (5 * 5 + 1). Counter 1
    // hits target 3 once and resets.
    timers_advance(3 + 4 * 5 + 3); // counter 1 hits once: toggle 1, line low
    std::vector<uint8_t> base = save_counters();
    uint32_t m[3], g[3], r[3];
    uint16_t c[3], t[3];
    timers_get_snapshot(c, m, t, g, r);
    ASSERT_EQ(g[1], 1u);
    ASSERT_EQ(m[1] & kLineHigh, 0u);
    ASSERT_EQ(r[0], 1u);

    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        const char* reason;
    };
    // Each case corrupts one field of the valid base and expects the exact refusal text.
    const Case cases[] = {
        {"mode bit 13", kModesAt, m[0] | 1u << 13, "root counter 0: mode has bits above bit 12 set"},
        {"mode all ones", kModesAt + 8, 0xFFFFFFFFu, "root counter 2: mode has bits above bit 12 set"},
        {"toggle 2", kTogglesAt + 4, 2, "root counter 1: interrupt toggle is neither 0 nor 1"},
        {"toggle mode, line high with toggle 1", kModesAt + 4, m[1] | kLineHigh,
         "root counter 1: interrupt line does not match the toggle state"},
        {"toggle set in pulse mode", kTogglesAt, 1, "root counter 0: interrupt line or toggle set outside toggle mode"},
        {"written pulse mode with the line low", kModesAt, m[0] & ~kLineHigh,
         "root counter 0: interrupt line or toggle set outside toggle mode"},
        {"dot-clock remainder 5", kRemaindersAt, 5, "root counter 0: clock remainder is not below the clock divisor"},
        {"system-clock remainder 1", kRemaindersAt + 4, 1,
         "root counter 1: clock remainder is not below the clock divisor"},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> bad = base;
        put32(bad, k.at, k.value);
        EXPECT_EQ(timers_snapshot_read(bad.data(), TIMERS_SNAPSHOT_SIZE), 0) << k.what;
        EXPECT_STREQ(timers_snapshot_refusal(), k.reason) << k.what;
    }
    // After every refusal, the saved state still equals base.
    EXPECT_EQ(save_counters(), base);

    // States the counters do reach load: this one, the never-written state
    // of a reset (mode 0, line low), and a one-shot that has fired.
    EXPECT_EQ(timers_snapshot_read(base.data(), TIMERS_SNAPSHOT_SIZE), 1);
    timers_init();
    // 0x10005 cycles carry the counters past 0xFFFF, so their wrap flags are set.
    timers_advance(0x10005); // an unprogrammed counter still sets its reached-flags
    std::vector<uint8_t> fresh = save_counters();
    EXPECT_EQ(timers_snapshot_read(fresh.data(), TIMERS_SNAPSHOT_SIZE), 1) << timers_snapshot_refusal();
    program(1, kIrqTarget | kToggle | kSource01, 1);
    // One horizontal-blank tick of 2,146 cycles reaches target 1, and 2,000 more cycles follow
    // with nothing else firing.
    timers_advance(2146 + 2000);
    ASSERT_EQ(peek_mode(1) & (kIrqTarget | kLineHigh), 0u) << "one-shot toggle fired, line low";
    std::vector<uint8_t> fired = save_counters();
    EXPECT_EQ(timers_snapshot_read(fired.data(), TIMERS_SNAPSHOT_SIZE), 1) << timers_snapshot_refusal();
}

TEST_F(Machine, PerFrameStepTicksHorizontalBlanksAndSystemClock) {
    program(1, kSource01, 0);
    program(2, kDiv8, 0);
    // Counter 1 gets 263 horizontal blanks and no remainder, while counters 0 and 2 see the 80
    // cycles: 80 ticks, and 80 / 8 = 10.
    timers_tick(80);
    EXPECT_EQ(counter(1), 263);
    EXPECT_EQ(counter(2), 10);
    EXPECT_EQ(counter(0), 80);
    EXPECT_EQ(remainder(1), 0u);
}

} // namespace
