// The idle skipper through the interrupt check: a guest loop that reaches the
// same check point with nothing pending, nothing stored and at most one
// register counting down by one. Runs with PSX_IDLE_SKIP=1 and, as the
// default, unset (no skips at all).
#include "core/bus.h"
#include "core/clock.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "tests/core/device_fakes.h"
#include "tests/core/schedule_fakes.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

namespace {

constexpr uint32_t kLoopPc = 0x80041230;
constexpr int kCounter = 8;
constexpr uint64_t kSkipMax = 1200000;

bool skipper_on() {
    const char* v = getenv("PSX_IDLE_SKIP");
    return v && v[0] == '1';
}

struct Case {
    const char* name;
    uint32_t quantum;
    uint32_t counter;       // start value of r8
    int changing_registers; // 0: none; 1: r8 counts down; 2: r8 down and r9 up
    bool store_each_visit;
    bool skips; // with the skipper on
};

struct LoopResult {
    int skips = 0;
    uint64_t largest_skip = 0;
    uint64_t first_skip_end = 0;
    uint64_t vblanks_at_first_skip_end = 0;
    uint32_t counter_end = 0;
    std::string fault;
};

// Visits the check point until three vblank periods have passed or the
// counter has run down to 1, checking every jump of the clock.
LoopResult run_loop(const Case& c) {
    static CPUState cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.gpr[kCounter] = c.counter;
    LoopResult run;
    for (int visit = 0; visit < 20000 && psx_get_cycle_count() < 3ull * PSX_VBLANK_PERIOD_NTSC; visit++) {
        if (c.changing_registers >= 1) {
            if (cpu.gpr[kCounter] <= 1)
                break;
            cpu.gpr[kCounter]--;
        }
        if (c.changing_registers >= 2)
            cpu.gpr[9]++;
        if (c.store_each_visit)
            g_guest_store_count++;
        psx_cyc_charge(c.quantum);
        uint64_t before = psx_get_cycle_count();
        uint32_t counter_before = cpu.gpr[kCounter];
        uint64_t skips_before = g_idle_skip_count;
        psx_check_interrupts_at(&cpu, kLoopPc);
        uint64_t jump = psx_get_cycle_count() - before;
        if (g_idle_skip_count == skips_before) {
            if (jump || cpu.gpr[kCounter] != counter_before)
                run.fault = "the clock or the counter moved without a counted skip";
            continue;
        }
        run.skips++;
        if (run.skips == 1) {
            run.first_skip_end = psx_get_cycle_count();
            run.vblanks_at_first_skip_end = interrupts_vblank_raise_count();
        }
        run.largest_skip = std::max(run.largest_skip, jump);
        uint64_t k = jump / c.quantum;
        if (jump == 0 || jump % c.quantum)
            run.fault = "a skip of " + std::to_string(jump) + " cycles is not a whole number of iterations";
        else if (c.changing_registers == 1 && counter_before - cpu.gpr[kCounter] != k)
            run.fault = "the counter did not go down by the number of skipped iterations";
        else if (c.changing_registers == 1 && cpu.gpr[kCounter] < 1)
            run.fault = "the skip took the counter below 1";
        else if (jump > kSkipMax)
            run.fault = "a skip of " + std::to_string(jump) + " cycles exceeds the bound";
        else if (g_idle_skip_last_pc != kLoopPc || g_idle_skip_last_quantum != c.quantum)
            run.fault = "the skip noted the wrong PC or quantum";
        if (!run.fault.empty())
            break;
    }
    run.counter_end = cpu.gpr[kCounter];
    return run;
}

class IdleSkip : public ::testing::Test {
  protected:
    void SetUp() override {
        fakes::reset();
        fakes::recording = false; // long loops
        schedule_fakes::reset();
        psx_set_midframe_audio_pump(nullptr);
        psx_cycles_reset_for_boot();
        interrupts_init();
        psx_cycles_resync_after_restore(nullptr); // forget the previous case's loop
        i_mask = 0;                               // vblank raises I_STAT but nothing is pending
    }
};

TEST_F(IdleSkip, PollingLoopJumpsWholeIterationsUpToTheNextEvent) {
    const Case cases[] = {
        {"one register counting down", 100, 1000000, 1, false, true},
        {"counter near its end", 100, 40, 1, false, true},
        {"nothing changes, largest quantum", 0x8000, 0, 0, false, true},
        {"quantum above the bound", 0x8001, 1000000, 1, false, false},
        {"two registers change", 100, 1000000, 2, false, false},
        {"a store every iteration", 100, 1000000, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        uint64_t skipped_before = g_idle_skip_cycles;
        LoopResult run = run_loop(c);
        EXPECT_EQ(run.fault, "");
        bool expect_skips = c.skips && skipper_on();
        EXPECT_EQ(run.skips > 0, expect_skips) << run.skips << " skips";
        EXPECT_LE(run.largest_skip, kSkipMax);
        if (!expect_skips)
            continue;
        EXPECT_GT(g_idle_skip_cycles, skipped_before);
        if (c.counter > 1000) {
            // Unbounded by the counter, the first skip runs onto the vblank
            // and not past the next one. The devices last saw the clock at
            // most one look-ahead span earlier, which is where the distance
            // is measured from.
            EXPECT_EQ(run.vblanks_at_first_skip_end, 1u);
            EXPECT_GE(run.first_skip_end, PSX_VBLANK_PERIOD_NTSC);
            EXPECT_LT(run.first_skip_end, PSX_VBLANK_PERIOD_NTSC + PSX_SERVICE_LOOKAHEAD + c.quantum);
        }
        if (c.changing_registers == 1) {
            EXPECT_GE(run.counter_end, 1u);
        }
    }
}

TEST_F(IdleSkip, CounterBoundSkipStopsAtOne) {
    if (!skipper_on())
        GTEST_SKIP() << "the skipper is off in this process";
    // Visits 1-5 build the pattern; the sixth skips as far as the counter allows.
    LoopResult run = run_loop({"counter near its end", 100, 40, 1, false, true});
    EXPECT_EQ(run.fault, "");
    EXPECT_EQ(run.skips, 1);
    EXPECT_EQ(run.counter_end, 1u);
    EXPECT_EQ(run.largest_skip, (40u - 6u - 1u) * 100u) << "counter 34 at the sixth visit: 33 iterations";
}

} // namespace
