// Cycle vectors of the load-timing, stall and instruction-cache models. The
// environment switches are read once per process: the PSX_* cases run in
// their own ctest entries and skip themselves elsewhere.
#include "core/clock.h"
#include "core/icache.h"
#include "core/load_timing.h"
#include "core/stall.h"
#include "tests/core/machine_fixture.h"

#include <stdlib.h>
#include <string.h>

namespace {

// This is true only when the variable is set and equals value exactly, so an unset variable leaves
// the default behaviour.
bool env_is(const char* name, const char* value) {
    const char* v = getenv(name);
    return v && strcmp(v, value) == 0;
}

class CycleVectors : public machine_test::Machine {
  protected:
    // The clock and the instruction cache go back to their boot state, and load bookkeeping is
    // cleared. The retired and pending registers are set to 32, which the first test treats as no
    // retired load.
    void SetUp() override {
        Machine::SetUp();
        psx_cycles_reset_for_boot();
        psx_icache_reset();
        memset(cpu.load_countdown, 0, sizeof cpu.load_countdown);
        cpu.load_countdown_reg = 0;
        cpu.load_retired_reg = 32;
        cpu.load_pending_reg = 32;
        cpu.load_stall_cycles = 0;
    }
    // The cost of one load is the difference in the cycle counter around the call.
    uint64_t cost(uint32_t (*load)(CPUState*, uint32_t, uint32_t, uint32_t), uint32_t address) {
        uint64_t before = psx_get_cycle_count();
        load(&cpu, address, 8, 0);
        return psx_get_cycle_count() - before;
    }
};

TEST_F(CycleVectors, LoadLatencies) {
    if (!psx_load_delay_enabled())
        GTEST_SKIP() << "PSX_LOAD_DELAY=0";
    // Unless PSX_MMIO_WAIT is 0, device loads include their wait cycles.
    bool wait = !env_is("PSX_MMIO_WAIT", "0");
    EXPECT_EQ(cost(psx_cyc_load_word, 0x80001000), 1u + 7u) << "first RAM load after no retired load";
    // Right after a retired RAM load, the next one costs 6 cycles instead of 8.
    EXPECT_EQ(cost(psx_cyc_load_word, 0x80001004), 1u + 5u) << "second RAM load";
    // SetUp runs again before each device case, so each one starts from no retired load.
    SetUp();
    // With waits on, an SPU word costs 1 + 2 + 36 + 2 = 41 cycles; without them, 5.
    EXPECT_EQ(cost(psx_cyc_load_word_slow, 0x1F801C00), 1u + 2u + (wait ? 36u : 0u) + 2u) << "SPU word";
    SetUp();
    EXPECT_EQ(cost(psx_cyc_load_byte, 0x1F801800), 1u + 2u + (wait ? 6u : 0u) + 2u) << "CD-ROM byte";
    SetUp();
    // A scratchpad load costs a single cycle and adds no stall.
    EXPECT_EQ(cost(psx_cyc_load_word_slow, 0x1F800010), 1u) << "scratchpad";
    EXPECT_EQ(cpu.load_stall_cycles, 0u);
}

TEST_F(CycleVectors, LoadDelayOffReadsRamWithoutTime) {
    if (!env_is("PSX_LOAD_DELAY", "0"))
        GTEST_SKIP() << "runs with PSX_LOAD_DELAY=0";
    memory_get_ram_ptr()[0x1000] = 0x5A;
    EXPECT_EQ(psx_cyc_load_word(&cpu, 0x80001000, 8, 0), 0x5Au);
    EXPECT_EQ(psx_get_cycle_count(), 0u);
}

// A multiplier magnitude below 0x800 costs 7 cycles, 0x800 costs 10 and 0x100000 costs 14. -1 is
// also charged as small.
TEST_F(CycleVectors, MultiplyLatencyAndMfhi) {
    EXPECT_EQ(psx_mult_latency_s(0x7FF), 7u);
    EXPECT_EQ(psx_mult_latency_s(0x800), 10u);
    EXPECT_EQ(psx_mult_latency_s(0x100000), 14u);
    EXPECT_EQ(psx_mult_latency_s(-1), 7u);
    psx_advance_cycles(100);
    // The result is ready one cycle ahead. The stall charges nothing, yet it still pulls the ready
    // cycle back to the current count.
    cpu.muldiv_ready_cycle = psx_cycle_count + 1;
    psx_muldiv_stall(&cpu);
    EXPECT_EQ(psx_cycle_count, 100u) << "MFHI at ready - 1 charges nothing";
    EXPECT_EQ(cpu.muldiv_ready_cycle, 100u);
}

// Fetching word 2 of a line costs 5 cycles. Word 0 of the same line then costs 7, because only the
// missed word onward was filled.
TEST_F(CycleVectors, InstructionCacheFills) {
    uint64_t start = psx_get_cycle_count();
    psx_icache_fetch(&cpu, 0x80010008);
    uint64_t word2 = psx_get_cycle_count() - start;
    psx_icache_fetch(&cpu, 0x80010000);
    uint64_t word0 = psx_get_cycle_count() - start - word2;
    if (env_is("PSX_ICACHE", "0")) {
        EXPECT_EQ(word2 + word0, 0u);
        return;
    }
    EXPECT_EQ(word2, 5u);
    EXPECT_EQ(word0, 7u) << "words before the missed one stay uncached";
}

// After a GTE command set with 14, the next read waits 14 cycles and counts them as load stall.
TEST_F(CycleVectors, GteReadWaitsForTheCommand) {
    psx_gte_set(&cpu, 14);
    uint64_t before = psx_get_cycle_count();
    psx_gte_read(&cpu, 9);
    EXPECT_EQ(psx_get_cycle_count() - before, 14u);
    EXPECT_EQ(cpu.load_stall_cycles, 14u);
}

} // namespace
