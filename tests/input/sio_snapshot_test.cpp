// The port's snapshot section: size, split points, a round trip through
// sio_init, the older 537-byte form, and sections refused unchanged.
#include "input/memcard.h"
#include "tests/input/sio_fixture.h"

using namespace sio_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Captures the port's current section as a byte vector for comparison.
Bytes section() {
    Bytes b(sio_snapshot_bytes());
    sio_snapshot_write(b.data());
    return b;
}

class Snapshot : public Port {
  protected:
    // Card slots opened by a test are cleared again so they do not carry into later tests.
    void TearDown() override { memcard_init_slots(nullptr, nullptr); }
};

TEST_F(Snapshot, SizeAndSplitPoints) {
    EXPECT_EQ(sio_snapshot_bytes(), 545u);
    uint32_t ends[5] = {};
    sio_snapshot_section_ends(ends);
    // The section is 545 bytes in five parts ending at 10, 34, 471, 529 and 545. Writing to null
    // is accepted.
    EXPECT_EQ(std::vector<uint32_t>(ends, ends + 5), (std::vector<uint32_t>{10, 34, 471, 529, 545}));
    sio_snapshot_write(nullptr);
}

// Saves during a card read with a byte half shifted. After sio_init and a restore, the next 121
// reply bytes and the exchange counter must match the run without a restore.
TEST_F(Snapshot, RoundTripMidCardReadContinuesIdentically) {
    testing::internal::CaptureStdout();
    memcard_init_slots(h.dir().c_str(), nullptr);
    testing::internal::GetCapturedStdout();
    sio_set_pad_sticks(0, 1, 2, 3, 4);
    sio_set_pad_state(0x1234);
    sio_write(kCtrl, kSelect | kAckIrq);
    bool acked = false;
    for (uint8_t b : Bytes{0x81, 'R', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
        exchange(b, &acked);
    sio_write(kData, 0x00); // a byte in the shifter
    h.step(500);
    const Bytes saved = section();

    auto finish = [&] {
        Bytes replies;
        h.run_to_event();
        replies.push_back(uint8_t(sio_read(kData)));
        for (int i = 0; i < 120; i++)
            replies.push_back(exchange(0, &acked));
        return replies;
    };
    const Bytes first = finish();
    const int32_t seq_after = sio_get_seq();

    sio_init();
    // The buttons set before the restore survive it. They are then set back to 0x1234 so that both
    // runs send the same input.
    sio_set_pad_state(0x5678);
    EXPECT_EQ(sio_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
    EXPECT_EQ(section(), saved) << "every field restored";
    EXPECT_EQ(sio_get_pad_buttons(), 0x5678) << "buttons are not in the section";
    sio_set_pad_state(0x1234);
    EXPECT_EQ(finish(), first);
    EXPECT_EQ(sio_get_seq(), seq_after);
    sio_write(kCtrl, 0);
}

TEST_F(Snapshot, OlderFormAndRefusals) {
    Bytes saved = section();
    Bytes old(saved.begin(), saved.begin() + 537);
    // The 537-byte form is accepted, and the missing 8 bytes come back as 00 01 FF FF FF FF 00 00.
    EXPECT_EQ(sio_snapshot_read(old.data(), 537), 1);
    Bytes now = section();
    EXPECT_EQ(hex(Bytes(now.begin() + 537, now.end())), "00 01 FF FF FF FF 00 00");

    sio_init();
    const Bytes before = section();
    Bytes longer = saved;
    longer.push_back(0);
    // Lengths other than 537 and 545, and a null source, are refused.
    EXPECT_EQ(sio_snapshot_read(saved.data(), 536), 0);
    EXPECT_EQ(sio_snapshot_read(longer.data(), 546), 0);
    EXPECT_EQ(sio_snapshot_read(nullptr, 545), 0);

    struct Bad {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    const std::vector<Bad> bad = {
        {"mc_data_idx past the buffer", 175, 129},
        {"mc_state 23", 34, 23},
        {"slot 0 state 23", 181, 23},
        {"slot 1 data index 129", 324 + 137, 129},
        {"mc_slot 2", 38, 2},
        {"selected_slot 2", 16, 2},
        {"active_device 3", 467, 3},
        {"pad_state 3", 12, 3},
        {"bus owner 4", 509, 4},
    };
    // Each out-of-range byte must be refused and must leave the section exactly as it was after
    // sio_init.
    for (const Bad& b : bad) {
        Bytes s = saved;
        s[b.offset] = b.value;
        EXPECT_EQ(sio_snapshot_read(s.data(), 545), 0) << b.what;
        EXPECT_EQ(section(), before) << b.what;
    }
    // Index 128 with the state still sending data would read past the end.
    Bytes s = saved;
    // Index 128 is refused with state 10 and accepted with state 11.
    s[34] = 10;
    s[175] = 128;
    EXPECT_EQ(sio_snapshot_read(s.data(), 545), 0);
    s[34] = 11;
    EXPECT_EQ(sio_snapshot_read(s.data(), 545), 1);
    // A write at index 127 would leave its next byte nowhere to go.
    sio_init();
    s = saved;
    // With state 13, index 127 is refused and 126 accepted.
    s[34] = 13;
    s[175] = 127;
    EXPECT_EQ(sio_snapshot_read(s.data(), 545), 0);
    s[175] = 126;
    EXPECT_EQ(sio_snapshot_read(s.data(), 545), 1);
}

TEST_F(Snapshot, OverlongReplyLeavesThePadIdle) {
    // Fields 28 to 30 hold a reply length of 9. Restoring it succeeds, but the pad comes back idle
    // with those fields zeroed.
    Bytes s = section();
    s[12] = 2; // replying
    s[28] = 9; // reply length
    s[29] = 3;
    s[30] = 0x42;
    ASSERT_EQ(sio_snapshot_read(s.data(), 545), 1);
    const Bytes now = section();
    EXPECT_EQ(now[12], 0);
    EXPECT_EQ(now[28], 0);
    EXPECT_EQ(now[29], 0);
    EXPECT_EQ(now[30], 0);
}

} // namespace
