// The cycle clock and the device event schedule against recording fakes:
// slices land on device events, the look-ahead cap, vblank cadence and the
// memory-card hold, and the batch of psx_cyc_charge.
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

int s_pumps;
void count_pump() {
    s_pumps++;
}

class Schedule : public ::testing::Test {
  protected:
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

const char* const kSliceOrder[] = {"sio_advance",    "cdrom_advance", "dma_advance",
                                   "timers_advance", "sio_get_seq",   "spu_get_global_state"};

// Slices from the call log, each checked for the fixed device order.
std::vector<Slice> slices_from_log(uint64_t start, std::string* order_error) {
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
    psx_set_midframe_audio_pump(count_pump); // SPU service runs in every slice (control bit 6 clear)
    std::mt19937 rng(6);
    for (int round = 0; round < 20; round++) {
        SetUp();
        psx_set_midframe_audio_pump(count_pump);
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
        EXPECT_LE(psx_next_service_cycle - psx_cycle_count, 16384u);
        if (fakes::calls.size() != before) {
            uint64_t gap = psx_cycle_count - last_service_end;
            worst_gap = std::max(worst_gap, gap);
            last_service_end = psx_cycle_count;
        }
        fakes::calls.clear();
    }
    EXPECT_LE(worst_gap, 16384u + 199u) << "services were further apart than the look-ahead cap";
}

TEST_F(Schedule, TenPeriodsGiveTenVblanks) {
    struct Case {
        int pal;
        uint32_t period;
    };
    for (Case c : {Case{0, 564480}, Case{1, 677376}}) {
        SetUp();
        schedule_fakes::pal = c.pal;
        fakes::recording = false;
        for (int i = 0; i < 10; i++) {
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
    schedule_fakes::card_busy_until = 10 * period;
    while (psx_get_cycle_count() + 4096 < 10 * period)
        psx_advance_cycles(4096);
    EXPECT_EQ(schedule_fakes::vblank_ticks, 0u) << "a vblank interrupted a progressing card transfer";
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
    for (int i = 0; i < 100; i++)
        psx_cyc_charge(7 * 768 / 100 + 1);
    psx_cycles_fold();
    int expected = off ? 0 : int(psx_get_cycle_count() / 768);
    EXPECT_EQ(s_pumps, expected) << "PSX_SPU_SAMPLE_EVENTS=" << (env ? env : "(unset)");
}

} // namespace
