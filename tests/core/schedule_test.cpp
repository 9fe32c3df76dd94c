// The cycle clock and the device event schedule against recording fakes:
// slices land on device events, the look-ahead cap, vblank cadence and the
// memory-card hold, the batch of psx_cyc_charge, and the inline forms of the
// clock operations against the full routines.
#include "core/clock.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "tests/core/device_fakes.h"
#include "tests/core/schedule_fakes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Counts midframe audio pump calls; SetUp zeroes it.
int s_pumps;
void count_pump() {
    s_pumps++;
}

class Schedule : public ::testing::Test {
  protected:
    // The call log is cleared after the clock reboot and interrupt init, so it starts without
    // whatever those calls logged.
    void SetUp() override {
        fakes::reset();
        schedule_fakes::reset();
        psx_set_midframe_audio_pump(nullptr);
        psx_cycles_reset_for_boot();
        interrupts_init();
        fakes::calls.clear();
        s_pumps = 0;
    }
};

struct Slice {
    uint64_t start, size;
};

// The six calls expected at each slice, in this order; the first four must carry the same cycle
// count as sio_advance.
const char* const kSliceOrder[] = {"sio_advance",    "cdrom_advance", "dma_advance",
                                   "timers_advance", "sio_get_seq",   "spu_get_global_state"};

// Slices from the call log, each checked for the fixed device order.
std::vector<Slice> slices_from_log(uint64_t start, std::string* order_error) {
    // Each sio_advance opens a slice whose size is its argument, and starts are summed from start.
    // Only the first order mismatch is recorded, because the check stops once order_error is set.
    std::vector<Slice> out;
    const auto& calls = fakes::calls;
    uint64_t at = start;
    // With sample events off the SPU service looks at nothing.
    const char* env = getenv("PSX_SPU_SAMPLE_EVENTS");
    size_t checked = env && std::string(env) == "0" ? 5 : 6;
    for (size_t i = 0; i < calls.size(); i++) {
        if (calls[i].fn != "sio_advance")
            continue;
        for (size_t k = 0; k < checked && order_error->empty(); k++)
            if (i + k >= calls.size() || calls[i + k].fn != kSliceOrder[k] || (k < 4 && calls[i + k].a != calls[i].a))
                *order_error = "slice at " + std::to_string(at) + ": call " + std::to_string(k) + " is " +
                               (i + k < calls.size() ? calls[i + k].fn : "missing") + ", expected " + kSliceOrder[k];
        out.push_back({at, calls[i].a});
        at += calls[i].a;
    }
    return out;
}

TEST_F(Schedule, RandomChargesReachADeviceEventWithAOneCycleSlice) {
    // SetUp clears the pump, so each round below sets it again.
    psx_set_midframe_audio_pump(count_pump); // SPU service runs in every slice (control bit 6 clear)
    std::mt19937 rng(6);
    for (int round = 0; round < 20; round++) {
        SetUp();
        psx_set_midframe_audio_pump(count_pump);
        // The event lies at cycle k, between 1000 and 20999. Charges of 1 to 200, through either
        // entry point, run until 300 cycles past it, and fold flushes the last batch.
        uint64_t k = 1000 + rng() % 20000;
        fakes::set_event_at("cdrom_cycles_to_irq", k);
        while (psx_get_cycle_count() < k + 300) {
            uint32_t n = 1 + rng() % 200;
            if (rng() & 1)
                psx_cyc_charge(n);
            else
                psx_advance_cycles(n);
        }
        psx_cycles_fold();
        std::string order_error;
        std::vector<Slice> slices = slices_from_log(0, &order_error);
        EXPECT_EQ(order_error, "") << "round " << round;
        bool landed = false;
        // Landing means a slice [k-1, k); e.g. for k = 5000, a slice starting at 4999 with size 1.
        for (const Slice& s : slices)
            if (s.size == 1 && s.start + 1 == k)
                landed = true;
        EXPECT_TRUE(landed) << "round " << round << ": no one-cycle slice ends at the event cycle " << k;
        for (const Slice& s : slices)
            EXPECT_FALSE(s.start < k && s.start + s.size > k)
                << "a slice of " << s.size << " crosses the event at " << k;
    }
}

TEST_F(Schedule, IdleDevicesAreServicedAtLeastEvery16384Cycles) {
    std::mt19937 rng(7);
    uint64_t last_service_end = 0;
    uint64_t worst_gap = 0;
    while (psx_get_cycle_count() < 200000) {
        size_t before = fakes::calls.size();
        psx_cyc_charge(1 + rng() % 200);
        // Checked after every charge: the next service is never more than 16384 cycles ahead.
        EXPECT_LE(psx_next_service_cycle - psx_cycle_count, 16384u);
        if (fakes::calls.size() != before) {
            // A gap is measured only when the charge caused device calls.
            uint64_t gap = psx_cycle_count - last_service_end;
            worst_gap = std::max(worst_gap, gap);
            last_service_end = psx_cycle_count;
        }
        fakes::calls.clear();
    }
    // One charge of up to 200 cycles can carry the clock up to 199 cycles past a due service,
    // hence the allowance.
    EXPECT_LE(worst_gap, 16384u + 199u) << "services were further apart than the look-ahead cap";
}

TEST_F(Schedule, TenPeriodsGiveTenVblanks) {
    struct Case {
        int pal;
        uint32_t period;
    };
    // Expected period lengths in cycles: 564480 when not PAL, 677376 when PAL.
    for (Case c : {Case{0, 564480}, Case{1, 677376}}) {
        SetUp();
        schedule_fakes::pal = c.pal;
        fakes::recording = false;
        for (int i = 0; i < 10; i++) {
            // Steps to exactly period-1 cycles after the previous vblank; for 564479 that is 564
            // steps of 1000, then 479.
            for (uint32_t done = 0; done + 1000 <= c.period - 1; done += 1000)
                psx_advance_cycles(1000);
            psx_advance_cycles((c.period - 1) % 1000);
            EXPECT_EQ(schedule_fakes::vblank_ticks, uint64_t(i)) << "one cycle before vblank " << i + 1;
            psx_advance_cycles(1);
        }
        EXPECT_EQ(schedule_fakes::vblank_ticks, 10u) << "pal=" << c.pal;
        EXPECT_EQ(i_stat & 1u, 1u);
        EXPECT_EQ(psx_get_cycle_count(), 10ull * c.period);
    }
}

TEST_F(Schedule, ACardTransferInProgressHoldsVblanksForTenPeriods) {
    fakes::recording = false;
    const uint64_t period = 564480;
    // The card stays busy for ten NTSC periods, and steps of 4096 stop short of that end.
    schedule_fakes::card_busy_until = 10 * period;
    while (psx_get_cycle_count() + 4096 < 10 * period)
        psx_advance_cycles(4096);
    EXPECT_EQ(schedule_fakes::vblank_ticks, 0u) << "a vblank interrupted a progressing card transfer";
    // Single cycles past the end release all ten held vblanks, and the vblank counter restarts
    // within a period.
    while (psx_get_cycle_count() < 10 * period + 10)
        psx_advance_cycles(1);
    EXPECT_EQ(schedule_fakes::vblank_ticks, 10u) << "the held vblanks come out once the transfer ends";
    EXPECT_LT(interrupts_get_cycles_since_vblank(), period);
    for (int i = 1; i <= 3; i++) {
        psx_advance_cycles(uint32_t(period));
        EXPECT_EQ(schedule_fakes::vblank_ticks, 10u + i) << "then one per period";
    }
}

TEST_F(Schedule, ChargeOfOneBatchesUpToTheNextService) {
    // With the next service 10 cycles ahead, nine charges of 1 stay in the batch with count at 0,
    // and the tenth commits all 10 and services the devices.
    psx_next_service_cycle = psx_cycle_count + 10;
    for (int i = 1; i <= 9; i++) {
        psx_cyc_charge(1);
        EXPECT_EQ(g_psx_cyc_batch, uint32_t(i));
        EXPECT_EQ(g_psx_cyc_batch_limit, 10u);
        EXPECT_EQ(psx_cycle_count, 0u);
        EXPECT_TRUE(fakes::calls_to("sio_advance").empty()) << "serviced before the tenth charge";
    }
    psx_cyc_charge(1);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 10u);
    uint32_t serviced = 0;
    for (const auto& c : fakes::calls_to("sio_advance"))
        serviced += c.a;
    EXPECT_EQ(serviced, 10u) << "the tenth charge services the devices up to cycle 10";
}

TEST_F(Schedule, SpuSamplePumpRunsOnEvery768CycleBoundary) {
    const char* env = getenv("PSX_SPU_SAMPLE_EVENTS");
    bool off = env && std::string(env) == "0";
    fakes::recording = false;
    psx_set_midframe_audio_pump(count_pump);
    schedule_fakes::spu_control = 1u << 6;
    // 7*768/100 + 1 = 54 cycles per charge, 5400 in all, so 5400/768 = 7 pumps are expected unless
    // sample events are off.
    for (int i = 0; i < 100; i++)
        psx_cyc_charge(7 * 768 / 100 + 1);
    psx_cycles_fold();
    int expected = off ? 0 : int(psx_get_cycle_count() / 768);
    EXPECT_EQ(s_pumps, expected) << "PSX_SPU_SAMPLE_EVENTS=" << (env ? env : "(unset)");
}

// Clock state and the device calls one operation left behind.
struct ClockOutcome {
    // Everything one clock operation can change, including the device calls it logged.
    uint64_t count, next_service;
    uint32_t batch, limit, acc;
    std::vector<fakes::Call> calls;
    bool operator==(const ClockOutcome& o) const {
        return count == o.count && next_service == o.next_service && batch == o.batch && limit == o.limit &&
               acc == o.acc && calls == o.calls;
    }
};

struct ClockStart {
    uint64_t count;
    uint64_t next_ahead; // next service = count + next_ahead; ~0: none scheduled (0)
    uint32_t batch, limit;
    int32_t defer, in_service;
    bool attach_acc;
    uint32_t acc;
};

// Resets everything, applies the start state, runs op and captures the outcome. It then detaches
// the accumulator and clears defer and in_service, so nothing leaks into the next case.
template <typename Op> ClockOutcome run_clock_op(const ClockStart& s, Op op) {
    fakes::reset();
    schedule_fakes::reset();
    psx_cycles_reset_for_boot();
    interrupts_init();
    fakes::calls.clear();
    // A static, so the pointer stored in g_psx_cyc_local_acc stays valid for the whole operation.
    static uint32_t acc;
    acc = s.acc;
    psx_cycle_count = s.count;
    psx_next_service_cycle = s.next_ahead == ~uint64_t(0) ? 0 : s.count + s.next_ahead;
    g_psx_cyc_batch = s.batch;
    g_psx_cyc_batch_limit = s.limit;
    g_psx_cyc_bb_defer = s.defer;
    psx_in_device_service = s.in_service;
    g_psx_cyc_local_acc = s.attach_acc ? &acc : nullptr;
    op();
    ClockOutcome out{psx_cycle_count, psx_next_service_cycle, g_psx_cyc_batch, g_psx_cyc_batch_limit, acc,
                     fakes::calls};
    g_psx_cyc_local_acc = nullptr;
    psx_in_device_service = 0;
    g_psx_cyc_bb_defer = 0;
    return out;
}

// The inline forms take their shortcut only where it changes exactly what the
// full routine changes: random starting states, including services falling
// due, deferral, an attached accumulator and a batch about to overflow.
TEST_F(Schedule, InlineClockOperationsMatchTheFullRoutines) {
    std::mt19937 rng(1234);
    // Picks uniformly from the list, so a repeated entry such as 0 or 1 is chosen more often.
    auto pick = [&](std::initializer_list<uint64_t> v) { return *(v.begin() + rng() % v.size()); };
    for (int i = 0; i < 1500; i++) {
        ClockStart s;
        s.count = pick({0, 1000, 564480});
        s.next_ahead = pick({~uint64_t(0), 0, 1, 2, 7, 8, 63, 64, 65, 1000});
        s.batch = uint32_t(pick({0, 0, 1, 5, 62, 63, 0xFFFFFFF0u, 0xFFFFFFFFu}));
        // A charge of 0 into an empty batch leaves a limit behind.
        s.limit = uint32_t(pick({0, 0, 1, 8, 64}));
        s.defer = rng() % 8 == 0 ? 1 : 0;
        // A batch near 2^32 is committed only inside a service, which adds
        // it without catching the devices up over four billion cycles.
        s.in_service = rng() % 8 == 0 || s.batch >= 0xFFFFFFF0u ? 1 : 0;
        s.attach_acc = rng() % 6 == 0;
        s.acc = uint32_t(pick({0, 3}));
        const uint32_t n = uint32_t(pick({0, 1, 1, 5, 7, 64, 100}));
        // Each form runs from the same start state, and the outcomes must match field by field,
        // including the call log.
        const ClockOutcome charge_inline = run_clock_op(s, [&] { psx_cyc_charge_inline(n); });
        const ClockOutcome charge_full = run_clock_op(s, [&] { psx_cyc_charge(n); });
        ASSERT_TRUE(charge_inline == charge_full) << "charge case " << i << " n=" << n;
        const ClockOutcome advance_inline = run_clock_op(s, [&] { psx_advance_cycles_inline(n); });
        const ClockOutcome advance_full = run_clock_op(s, [&] { psx_advance_cycles(n); });
        ASSERT_TRUE(advance_inline == advance_full) << "advance case " << i << " n=" << n;
        const ClockOutcome fold_inline = run_clock_op(s, [&] { psx_cycles_fold_inline(); });
        const ClockOutcome fold_full = run_clock_op(s, [&] { psx_cycles_fold(); });
        ASSERT_TRUE(fold_inline == fold_full) << "fold case " << i;
        // An empty op must leave the count as set, which confirms that run_clock_op applied the
        // start state.
        ASSERT_EQ(run_clock_op(s, [] {}).count, s.count);
        // Compares the two cycle readers on the state left by the empty op.
        const uint64_t now_inline = psx_cycle_count_now();
        EXPECT_EQ(now_inline, psx_get_cycle_count());
    }
}

} // namespace
