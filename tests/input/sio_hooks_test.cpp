// The port's calls into the diagnostics hooks that record nothing in this
// build: which starvation-ring event each register access and pacing event
// reports, with what state, and the register-write hook, through recording
// stand-ins.
#include "debug/debug_hooks.h"
#include "tests/input/sio_fixture.h"

using namespace sio_test;

namespace {

struct SrCall {
    uint32_t event;
    uint8_t byte;
    uint8_t second;
    uint16_t ctrl;
    uint16_t stat;
    SioStarvationFields fields;
};
std::vector<SrCall> g_sr;

struct WriteCall {
    uint32_t address, value, width;
};
std::vector<WriteCall> g_writes;

} // namespace

extern "C" void starvation_ring_record(uint32_t event, uint8_t byte, uint8_t second, uint16_t ctrl, uint16_t stat,
                                       const SioStarvationFields* fields) {
    g_sr.push_back({event, byte, second, ctrl, stat, *fields});
}

extern "C" void debug_server_log_sio_write(uint32_t address, uint32_t value, uint32_t width) {
    g_writes.push_back({address, value, width});
}

namespace {

std::vector<uint32_t> events() {
    std::vector<uint32_t> e;
    for (const SrCall& c : g_sr)
        e.push_back(c.event);
    g_sr.clear();
    return e;
}

using Events = std::vector<uint32_t>;

TEST_F(Port, StarvationRingEventsOfOneExchange) {
    sio_read(kStat); // settles the last STAT value seen
    g_sr.clear();

    // 12 select rising, 4 CTRL write.
    sio_write(kCtrl, kSelect | kAckIrq);
    EXPECT_EQ(events(), (Events{12, 4}));
    // 1 transmit write, then 7 shift start, 8 buffered, 9 dropped.
    sio_write(kData, 0x01);
    ASSERT_EQ(g_sr.size(), 2u);
    const SrCall start = g_sr[1];
    EXPECT_EQ(events(), (Events{1, 7}));
    EXPECT_EQ(start.byte, 0x01);
    EXPECT_EQ(start.ctrl, kSelect | kAckIrq);
    EXPECT_EQ(start.stat & 0x0005, 0);
    EXPECT_EQ(start.fields.shift_active, 1);
    EXPECT_EQ(start.fields.shift_remaining, 1088);
    EXPECT_EQ(start.fields.timing_active, 1);
    EXPECT_EQ(start.fields.bus_owner, 2);
    EXPECT_EQ(start.fields.bus_byte_index, 1);
    sio_write(kData, 0x42);
    EXPECT_EQ(events(), (Events{1, 8}));
    sio_write(kData, 0x00);
    EXPECT_EQ(events(), (Events{1, 9}));

    // 10 shift completion with the buffered byte's 7, then 11 acknowledge.
    h.step(1088);
    ASSERT_EQ(g_sr.size(), 2u);
    EXPECT_EQ(g_sr[0].byte, 0x01);
    EXPECT_EQ(g_sr[0].second, 0xFF) << "the reply";
    EXPECT_EQ(g_sr[0].fields.active_device, 1);
    EXPECT_EQ(g_sr[1].byte, 0x42);
    EXPECT_EQ(events(), (Events{10, 7}));
    h.step(170);
    ASSERT_EQ(g_sr.size(), 1u);
    EXPECT_EQ(g_sr[0].second, 2) << "the interrupt was raised";
    EXPECT_EQ(events(), (Events{11}));

    // 2 JOY_DATA read; 3 only for a STAT value that differs from the last.
    sio_read(kData);
    EXPECT_EQ(events(), (Events{2}));
    sio_read(kStat);
    EXPECT_EQ(events(), (Events{3}));
    sio_read(kStat);
    EXPECT_EQ(events(), (Events{})) << "same value";
    sio_read(kStat);
    EXPECT_EQ(events(), (Events{3})) << "the acknowledge bit dropped";

    // 5 MODE, 6 BAUD, 13 deselect, 14 reset; each CTRL write also 4.
    sio_write(kMode, 0x000D);
    sio_write(kBaud, 0x0088);
    EXPECT_EQ(events(), (Events{5, 6}));
    sio_write(kCtrl, 0);
    EXPECT_EQ(events(), (Events{13, 4}));
    sio_write(kCtrl, 0x0040);
    EXPECT_EQ(events(), (Events{14, 4}));
}

TEST_F(Port, RegisterWriteHookSeesEveryWriteAndNoRead) {
    g_writes.clear();
    sio_write(kCtrl, 0x11003);
    sio_write(kData, 0x01);
    sio_write(0x1F801046u, 0x1234); // no register there: still reported
    sio_read(kStat);
    sio_read(kData);
    ASSERT_EQ(g_writes.size(), 3u);
    EXPECT_EQ(g_writes[0].address, kCtrl);
    EXPECT_EQ(g_writes[0].value, 0x11003u) << "the value as written";
    EXPECT_EQ(g_writes[1].address, kData);
    EXPECT_EQ(g_writes[2].address, 0x1F801046u);
    for (const WriteCall& w : g_writes)
        EXPECT_EQ(w.width, 4u);
}

} // namespace
