// The synchronous controller model (PSX_SIO_PAD_SYNC_RX=1): the reply is
// there at the write, the acknowledge and interrupt 7 follow 1,258 cycles
// after it.
#include "tests/input/sio_fixture.h"
#include "tests/support/scoped_env.h"

using namespace sio_test;

namespace {

// Sets PSX_SIO_PAD_SYNC_RX to 1 for every test in this binary.
[[maybe_unused]] ::testing::Environment* const g_environment =
    test_support::binary_environment({{"PSX_SIO_PAD_SYNC_RX", "1"}});

// DATA holds the reply as soon as it is written: FF for 0x01, 0x41 for 0x42. Ready and acknowledge
// wait for the interrupt at t0 + 1258.
TEST_F(Port, SynchronousReplyAndDelayedInterrupt) {
    sio_write(kCtrl, kSelect | kAckIrq);
    const size_t before = h.raises(7).size();
    const uint64_t t0 = h.now();
    sio_write(kData, 0x01);
    EXPECT_EQ(sio_read(kData), 0xFFu);
    EXPECT_EQ(sio_peek_stat() & 0x0085, 0) << "ready and acknowledge come with the interrupt";
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 1258u);
    h.run_to_event();
    ASSERT_EQ(h.raises(7).size(), before + 1);
    EXPECT_EQ(h.raises(7).back().cycle, t0 + 1258);
    EXPECT_EQ(sio_read(kStat) & 0x0280, 0x0280u);
    // The interrupt is cleared in both STAT (via CTRL bit 4) and i_stat before the next byte is
    // sent.
    sio_write(kCtrl, kSelect | kAckIrq | 0x0010);
    i_stat &= ~0x80u;

    sio_write(kData, 0x42);
    EXPECT_EQ(sio_read(kData), 0x41u);
    sio_write(kCtrl, 0);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST_F(Port, SynchronousPollWithoutInterruptEnable) {
    // Without CTRL bit 12 the acknowledge shows at once; the packet is the same.
    const Packet p = packet({0x01, 0x42, 0x00, 0x00, 0x00}, kSelect);
    EXPECT_EQ(hex(p.reply), "FF 41 5A FF FF");
}

// Words 7 to 13 of the 21-word audit are the pad's record, in the order listed below.
TEST_F(Port, ArmAuditCountsEachSynchronousExchange) {
    auto pad_record = [] {
        uint32_t all[21];
        sio_get_card_arm_audit(all);
        return std::vector<uint32_t>(all + 7, all + 14);
    };
    // tx_total, armed, no_ack, no_ackirqen, ctrl_last, stat_pre_last, stat_post_last
    std::vector<uint32_t> before = pad_record();
    packet({0x01, 0x42, 0x00, 0x00, 0x00});
    std::vector<uint32_t> after = pad_record();
    EXPECT_EQ(after[0] - before[0], 5u);
    // Four of the five bytes arm the delayed interrupt; the unacknowledged last byte does not.
    EXPECT_EQ(after[1] - before[1], 4u) << "every byte but the last arms an interrupt";
    EXPECT_EQ(after[2] - before[2], 1u) << "the last reply byte is not acknowledged";
    EXPECT_EQ(after[3] - before[3], 0u);
    EXPECT_EQ(after[4], uint32_t(kSelect | kAckIrq));
    EXPECT_EQ(after[6] & 0x0085, 0x0005u) << "ready again after the unacknowledged last byte";

    before = after;
    // Without kAckIrq nothing is armed, and the four acknowledged bytes are counted as
    // no_ackirqen.
    packet({0x01, 0x42, 0x00, 0x00, 0x00}, kSelect);
    after = pad_record();
    EXPECT_EQ(after[0] - before[0], 5u);
    EXPECT_EQ(after[1] - before[1], 0u);
    EXPECT_EQ(after[2] - before[2], 1u);
    EXPECT_EQ(after[3] - before[3], 4u) << "acknowledged, but CTRL bit 12 was clear";
    EXPECT_EQ(after[4], uint32_t(kSelect));
}

} // namespace
