// The controller in port 1: polls, configuration mode, mode lock, rumble,
// legacy configuration mode and the pad-slot interface.
#include "tests/input/sio_fixture.h"

using namespace sio_test;

namespace {

using Bytes = std::vector<uint8_t>;

// A packet the guest sends and the reply it must receive, after the set-up
// packets of the same case.
struct PadCase {
    // Printed beside a failing comparison so the failing row can be found.
    const char* what;
    // Called after the port is set up again and before any packet is sent. It is one of
    // analog_pad, legacy or nothing.
    void (*arrange)();
    // Sent in order before the packet under test, with their replies ignored. For example,
    // kEnterConfig puts the pad into configuration mode.
    std::vector<Bytes> before;
    Bytes send;
    // Space-separated hex bytes compared with hex(p.reply), one byte for each byte in send.
    const char* reply;
};

// The analog reply lists the last two stick values (0x33, 0x44) before the first two (0x11, 0x22).
// The button word 0x7FFE comes back low byte first as FE 7F.
void analog_pad() {
    sio_set_pad_analog(0, 1, 0x11, 0x22, 0x33, 0x44);
    sio_set_pad_state(0x7FFE);
}
// Switches on the legacy configuration handling for the legacy rows. The table test switches it
// off again after its loop.
void legacy() {
    sio_set_legacy_cfg(1);
}
void nothing() {}

// The five-byte poll covers the digital reply. kPoll8 adds four bytes for the stick values that
// analog and configuration-mode replies carry.
const Bytes kPoll = {0x01, 0x42, 0x00, 0x00, 0x00};
const Bytes kPoll8 = {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// Byte 3 of 0x43 selects the direction: 1 enters configuration mode, 0 leaves it.
const Bytes kEnterConfig = {0x01, 0x43, 0x00, 0x01, 0x00};
const Bytes kLeaveConfig = {0x01, 0x43, 0x00, 0x00, 0x00};

// Each case runs on a fresh port, so the expected reply depends only on the case's own set-up
// packets and arrange function.
TEST_F(Port, PadProtocolTable) {
    const std::vector<PadCase> cases = {
        {"digital poll", nothing, {}, kPoll, "FF 41 5A FF FF"},
        {"analog poll: right stick then left", analog_pad, {}, kPoll8, "FF 73 5A FE 7F 33 44 11 22"},
        {"0x43 outside configuration answers like a poll", nothing, {}, kLeaveConfig, "FF 41 5A FF FF"},
        {"configuration mode poll", nothing, {kEnterConfig}, kPoll8, "FF F3 5A FF FF 80 80 80 80"},
        {"0x43 in configuration mode", nothing, {kEnterConfig}, kEnterConfig, "FF F3 5A 00 00"},
        {"leaving configuration mode", nothing, {kEnterConfig, kLeaveConfig}, kPoll, "FF 41 5A FF FF"},
        {"0x45 digital", nothing, {kEnterConfig}, {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}, "FF F3 5A 03 00 01 02 01 00"},
        {"0x46", nothing, {kEnterConfig}, {0x01, 0x46, 0, 1, 0, 0, 0, 0, 0}, "FF F3 5A 00 00 01 02 00 0A"},
        {"0x47", nothing, {kEnterConfig}, {0x01, 0x47, 0, 0, 0, 0, 0, 0, 0}, "FF F3 5A 00 00 02 00 01 00"},
        {"0x4C", nothing, {kEnterConfig}, {0x01, 0x4C, 0, 1, 0, 0, 0, 0, 0}, "FF F3 5A 00 00 00 04 00 00"},
        {"0x4D answers the rumble map",
         nothing,
         {kEnterConfig},
         {0x01, 0x4D, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF},
         "FF F3 5A FF FF FF FF FF FF"},
        {"0x45 outside configuration is refused", nothing, {}, {0x01, 0x45, 0}, "FF FF FF"},
        {"unknown command", nothing, {kEnterConfig}, {0x01, 0x40, 0}, "FF FF FF"},
        {"0x44 selects analog",
         nothing,
         {kEnterConfig, {0x01, 0x44, 0, 0x01, 0x03, 0, 0, 0, 0}, kLeaveConfig},
         kPoll8,
         "FF 73 5A FF FF 80 80 80 80"},
        {"legacy: 0x45 at any time", legacy, {}, {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}, "FF F3 5A 03 00 01 02 01 00"},
        {"legacy: 0x46", legacy, {}, {0x01, 0x46, 0, 0, 0, 0, 0, 0, 0}, "FF F3 5A 00 00 01 02 00 0A"},
        {"legacy: 0x47", legacy, {}, {0x01, 0x47, 0, 0, 0, 0, 0, 0, 0}, "FF F3 5A 00 00 02 00 01 00"},
        {"legacy: 0x4C", legacy, {}, {0x01, 0x4C, 0, 0, 0, 0, 0, 0, 0}, "FF F3 5A 00 00 00 04 00 00"},
        {"legacy: 0x4D answers zeros", legacy, {}, {0x01, 0x4D, 0, 0, 1, 0, 0, 0, 0}, "FF F3 5A 00 00 00 00 00 00"},
        {"legacy: 0x43 answers the fixed reply and never enters configuration",
         legacy,
         {kEnterConfig},
         kPoll,
         "FF 41 5A FF FF"},
        {"legacy: 0x44 refused", legacy, {}, {0x01, 0x44, 0, 1}, "FF FF FF FF"},
    };
    // The rows share no state because the port is set up again at the start of every row.
    for (const PadCase& c : cases) {
        // Calls the fixture's set-up directly, since a single TEST_F only gets one automatic call.
        SetUp();
        c.arrange();
        for (const Bytes& b : c.before)
            packet(b);
        // Only this packet's reply is checked, so earlier set-up packets may answer anything.
        const Packet p = packet(c.send);
        EXPECT_EQ(hex(p.reply), c.reply) << c.what;
    }
    // The last rows left the legacy switch on, so it is cleared here before other tests in the
    // binary run.
    sio_set_legacy_cfg(0);
}

// 0x44 with byte 4 set to 0x03 selects analog and locks the mode. A host type request made while
// the mode is locked stays pending instead of taking effect.
TEST_F(Port, ModeLockHoldsOffHostRequests) {
    packet(kEnterConfig);
    packet({0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0}); // analog, locked
    packet(kLeaveConfig);
    sio_request_pad_type(0, 0);
    // Reply byte 1 is still 0x73, the analog value, so the digital request has not been applied.
    EXPECT_EQ(packet(kPoll).reply[1], 0x73) << "locked: the request waits";
    packet(kEnterConfig);
    packet({0x01, 0x44, 0x00, 0x01, 0x02, 0, 0, 0, 0}); // unlock; 0x44 also cancels the request
    // The request is repeated because the unlocking 0x44 also dropped the earlier one.
    sio_request_pad_type(0, 0);                         // the host asks again every frame
    EXPECT_EQ(packet(kPoll).reply[1], 0xF3) << "still in configuration mode";
    packet(kLeaveConfig);
    // Leaving configuration mode lets the pending request apply before this exchange answers, so
    // the reply shows 0x41.
    EXPECT_EQ(packet(kPoll).reply[1], 0x41) << "applied at the start of the next exchange";
    EXPECT_EQ(sio_get_pad_analog(0), 0);

    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    // A request that matches the current type leaves nothing pending. The direct switch to digital
    // that follows is therefore not undone at the next poll.
    sio_request_pad_type(0, 1); // already analog: nothing pending
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(packet(kPoll).reply[1], 0x41);
}

TEST_F(Port, RumbleFollowsTheMap) {
    // Both start at 9, so a getter that left its outputs untouched would fail the zero checks.
    uint8_t small = 9, large = 9;
    packet(kEnterConfig);
    // Bytes 3 and 4 of this map (0x00, 0x01) send poll byte 3 to the small motor and poll byte 4
    // to the large one. The next poll's 0x01 and 0xC0 therefore read back as small 0x01 and large
    // 0xC0.
    packet({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    packet(kLeaveConfig);
    packet({0x01, 0x42, 0x00, 0x01, 0xC0});
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small, 0x01);
    EXPECT_EQ(large, 0xC0);
    // Null outputs are accepted and leave the motor values alone; large still reads 0xC0
    // afterwards.
    sio_get_pad_rumble(0, nullptr, nullptr);
    sio_get_pad_rumble(1, &small, &large);
    EXPECT_EQ(small | large, 0);
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(large, 0xC0);
    sio_set_pad_connected(0, 0);
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small | large, 0);
    // Reconnecting does not bring the motors back; they stay at zero until the guest sends a new
    // poll.
    sio_set_pad_connected(0, 1);
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small | large, 0) << "a disconnect stops the motors";
    const Packet p = packet(kPoll);
    EXPECT_EQ(hex(p.reply), "FF 41 5A FF FF");
}

// Slot setters aimed at slot 1 have no visible effect. Slot 1 reads buttons 0xFFFF, disconnected
// and sticks 80 80 80 80, and slot 0 keeps its own values.
TEST_F(Port, OtherSlotsAreAbsent) {
    sio_set_pad_state_slot(1, 0x1234);
    sio_set_pad_sticks(1, 1, 2, 3, 4);
    sio_set_pad_analog(1, 1, 1, 2, 3, 4);
    sio_set_pad_connected(1, 0);
    sio_set_pad_config_capable(1, 0);
    EXPECT_EQ(sio_get_pad_buttons(), 0xFFFF);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_connected(1), 0);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    uint8_t sticks[4] = {};
    sio_get_pad_sticks(1, sticks);
    EXPECT_EQ(hex(Bytes(sticks, sticks + 4)), "80 80 80 80");
    sio_set_pad_sticks(0, 1, 2, 3, 4);
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(hex(Bytes(sticks, sticks + 4)), "01 02 03 04");
    // A null stick buffer is accepted.
    sio_get_pad_sticks(0, nullptr);

    // With slot 0 disconnected, port 1 answers every byte with FF and acknowledges none of them.
    sio_set_pad_connected(0, 0);
    const Packet p = packet(kPoll);
    EXPECT_EQ(hex(p.reply), "FF FF FF FF FF");
    EXPECT_EQ(p.acked[0], false) << "an absent pad never acknowledges";
}

TEST_F(Port, WithoutConfigurationSupportOnlyPollsAnswer) {
    packet(kEnterConfig);
    // Clearing the capability also ends the configuration mode entered just before. A later 0x43
    // is then refused like any other configuration command.
    sio_set_pad_config_capable(0, 0);
    EXPECT_EQ(hex(packet(kPoll).reply), "FF 41 5A FF FF") << "configuration capability cleared leaves the mode";
    EXPECT_EQ(hex(packet({0x01, 0x43, 0x00}).reply), "FF FF FF");
}

TEST_F(Port, MultitapAndNetplayCanonicalState) {
    // The multitap stays off even when asked for. The multitap analog setter turns any nonzero
    // value (7 here) into 1 and returns it.
    sio_set_multitap(1);
    EXPECT_EQ(sio_get_multitap(), 0);
    EXPECT_EQ(sio_set_multitap_analog(7), 1);
    EXPECT_EQ(sio_get_multitap_analog(), 1);
    sio_set_multitap_analog(0);

    // Builds a non-default pad state before canonicalizing: analog, button word 0, disconnected,
    // with port 2 left selected.
    sio_set_pad_analog(0, 1, 1, 2, 3, 4);
    sio_set_pad_state(0x0000);
    sio_set_pad_connected(0, 0);
    packet({0x01, 0x42}, kSelect | kAckIrq | kPort2); // leaves port 2 selected
    // Canonicalizing restores slot 0 to a connected digital pad with nothing pending.
    sio_netplay_canonicalize_session_pads(0);
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    std::vector<uint8_t> section(sio_snapshot_bytes());
    sio_snapshot_write(section.data());
    // Bytes 10 to 33 are the section's pad part, the span between the first two split points.
    EXPECT_EQ(hex(Bytes(section.begin() + 10, section.begin() + 34)),
              "00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF FF")
        << "the pad part of the section: digital, connected, idle on slot 0, no request";
    EXPECT_EQ(hex(packet(kPoll).reply), "FF 41 5A FF FF");
}

} // namespace
