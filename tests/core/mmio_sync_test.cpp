// The real device sync in front of the bus's I/O window: every register
// access, read or write, of any width, first folds the batch and an attached
// accumulator into the count and advances every device exactly to now.
#include "core/bus.h"
#include "core/clock.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "tests/core/machine_fixture.h"
#include "tests/core/schedule_fakes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using machine_test::Machine;

// Describes one register access through the bus, together with the device fake it reaches, if any.
struct Access {
    uint32_t address; // KSEG1
    int width;
    bool write;
    const char* device_fn; // the device call the access makes; null when it reaches no fake
};

// Makes the access at its width. A write always stores 0x11 and returns 0.
uint32_t access(const Access& a) {
    if (a.write) {
        if (a.width == 4)
            psx_write_word(a.address, 0x11);
        else if (a.width == 2)
            psx_write_half(a.address, 0x11);
        else
            psx_write_byte(a.address, 0x11);
        return 0;
    }
    return a.width == 4 ? psx_read_word(a.address) : a.width == 2 ? psx_read_half(a.address) : psx_read_byte(a.address);
}

class MmioSync : public Machine {
  protected:
    uint32_t accumulator = 0;

    // Devices are serviced once at cycle 0 and the call log is cleared, so afterwards the log
    // holds only what the access under test triggers.
    void SetUp() override {
        Machine::SetUp();
        schedule_fakes::reset();
        psx_set_midframe_audio_pump(nullptr);
        psx_cycles_reset_for_boot();
        interrupts_init();
        psx_devices_service_to_now(); // devices at 0, next service 16,384 cycles ahead
        fakes::calls.clear();
    }
    void TearDown() override {
        // The global points at this fixture's member, so it is detached before the fixture goes
        // away.
        g_psx_cyc_local_acc = nullptr;
        Machine::TearDown();
    }

    // Leaves 1,037 cycles the devices have not seen: 1,000 committed, 30 in
    // the batch and 7 in an attached accumulator.
    uint64_t leave_cycles_unserviced() {
        // The sync must fold all 1,037 cycles into the count before the access reaches any device.
        psx_cyc_charge(1000);
        psx_cyc_charge(30);
        accumulator = 7;
        g_psx_cyc_local_acc = &accumulator;
        return 1037;
    }

    // Cycles each device was advanced by before the call `fn`, and after it.
    static void advances_around(const char* fn, uint64_t* before, uint64_t* after, size_t* at) {
        *before = *after = 0;
        *at = fakes::calls.size();
        // cdrom_advance serves as the probe for every device. Its cycle arguments are summed
        // before the first call to fn and after it; if fn is null or never called, at stays at the
        // log's size and everything counts as before.
        for (size_t i = 0; i < fakes::calls.size(); i++) {
            const fakes::Call& c = fakes::calls[i];
            if (fn && c.fn == fn && *at == fakes::calls.size())
                *at = i;
            if (c.fn == "cdrom_advance")
                (*at == fakes::calls.size() ? *before : *after) += c.a;
        }
    }
};

TEST_F(MmioSync, EveryIoAccessFindsTheDevicesAtNow) {
    const Access rows[] = {
        {0xBF801040, 4, false, "sio_read"},     {0xBF80104A, 2, true, "sio_write"},
        {0xBF801070, 4, false, "sio_tick"},     {0xBF801074, 2, true, "sio_card_handoff_on_imask"},
        {0xBF8010F0, 4, false, "dma_read"},     {0xBF801085, 1, true, "dma_write_masked"},
        {0xBF801100, 2, false, nullptr}, // root counters
        {0xBF801104, 4, true, nullptr},         {0xBF801800, 1, false, "cdrom_read"},
        {0xBF801801, 1, true, "cdrom_write"},   {0xBF801814, 4, false, "gpu_read_gpustat"},
        {0xBF801810, 4, true, "gpu_write_gp0"}, {0xBF801824, 4, false, "mdec_read"},
        {0xBF801820, 4, true, "mdec_write"},    {0xBF801C00, 2, false, "spu_read"},
        {0xBF801D80, 2, true, "spu_write"},     {0xBF801008, 4, true, nullptr}, // memory control
        {0xBF801064, 4, false, nullptr},                                        // an open-bus hole
    };
    for (const Access& a : rows) {
        SCOPED_TRACE(testing::Message() << (a.write ? "store" : "read") << 8 * a.width << " 0x" << std::hex
                                        << a.address);
        // SetUp is rerun for each row, so every access starts from cycle 0 with an empty log.
        SetUp();
        uint64_t pending = leave_cycles_unserviced();
        access(a);
        uint64_t before, after;
        size_t at;
        advances_around(a.device_fn, &before, &after, &at);
        if (a.device_fn) {
            ASSERT_LT(at, fakes::calls.size()) << "no " << a.device_fn << " call: " << fakes::describe(fakes::calls);
        }
        // The sync ran before the device call and covered all 1,037 cycles, and nothing ran after
        // it.
        EXPECT_EQ(before, pending) << "devices were not advanced to now before the access";
        EXPECT_EQ(after, 0u) << "devices advanced after the access";
        EXPECT_EQ(psx_cycle_count, pending) << "the count holds every pending cycle";
        EXPECT_EQ(g_psx_cyc_batch, 0u);
        // The accumulator is emptied into the count, yet it stays attached.
        EXPECT_EQ(accumulator, 0u) << "the accumulator was folded";
        EXPECT_EQ(g_psx_cyc_local_acc, &accumulator) << "and stays attached";
        EXPECT_EQ(psx_get_cycle_count(), pending);
    }
}

TEST_F(MmioSync, DevicesAlreadyAtNowAreNotAdvancedAgain) {
    uint64_t pending = leave_cycles_unserviced();
    // The first read brings the devices to now, so the second read and the write find nothing to
    // advance.
    psx_read_word(0xBF801814);
    fakes::calls.clear();
    psx_read_word(0xBF801814);
    psx_write_half(0xBF801D80, 1);
    EXPECT_TRUE(fakes::calls_to("cdrom_advance").empty()) << fakes::describe(fakes::calls);
    EXPECT_EQ(psx_cycle_count, pending);
    // The next service falls at 1,037 plus the lookahead.
    EXPECT_EQ(psx_next_service_cycle, pending + PSX_SERVICE_LOOKAHEAD) << "the next service is rescheduled from now";
}

TEST_F(MmioSync, ADeviceEventInsideTheSpanIsReachedOnItsCycle) {
    // An event at cycle 600 splits the advance into 599 cycles, a one-cycle slice landing on 600,
    // then 437, which sum to 1,037.
    fakes::set_event_at("cdrom_cycles_to_irq", 600);
    leave_cycles_unserviced();
    psx_read_byte(0xBF801800);
    std::vector<uint32_t> slices;
    for (const fakes::Call& c : fakes::calls_to("cdrom_advance"))
        slices.push_back(c.a);
    EXPECT_EQ(slices, (std::vector<uint32_t>{599, 1, 437})) << "one-cycle slice onto cycle 600, then the rest";
}

} // namespace
