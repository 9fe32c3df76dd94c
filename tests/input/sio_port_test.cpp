// The port's registers, its exchange and acknowledge timing, interrupt 7 and
// the CTRL edges, in the default cycle-paced model.
#include "tests/input/sio_fixture.h"

using namespace sio_test;

namespace {

// After init, STAT reads 0x0005 and DATA reads 0xFF. MODE and BAUD keep what is written, STAT
// ignores writes, and the other listed addresses in the range read 0.
TEST_F(Port, RegistersAfterInit) {
    EXPECT_EQ(sio_read(kStat), 0x0005u);
    EXPECT_EQ(sio_read(kData), 0xFFu);
    sio_write(kMode, 0x000D);
    sio_write(kBaud, 0x0088);
    sio_write(kStat, 0xFFFF); // read-only: ignored
    EXPECT_EQ(sio_read(kMode), 0x000Du);
    EXPECT_EQ(sio_read(kBaud), 0x0088u);
    EXPECT_EQ(sio_read(kStat), 0x0005u);
    for (uint32_t a : {0x1F801042u, 0x1F801046u, 0x1F80104Cu, 0x1F801050u, 0x1F80105Eu})
        EXPECT_EQ(sio_read(a), 0u) << std::hex << a;
}

// A DATA write exchanges after 1088 cycles. The pad's acknowledge and interrupt 7 follow 170
// cycles later, at 1088 + 170 = 1258.
TEST_F(Port, ReplyAcknowledgeAndInterruptTiming) {
    sio_write(kCtrl, kSelect | kAckIrq);
    bool acked = false;
    // The opening 0x01 selects the pad, so the 0x42 that follows gets a real reply and
    // acknowledge.
    ASSERT_EQ(exchange(0x01, &acked), 0xFF);
    ASSERT_TRUE(acked);

    const uint64_t t0 = h.now();
    const size_t raised_before = h.raises(7).size();
    sio_write(kData, 0x42);
    // Right after the write, STAT bits 0 to 2 all read clear while the byte is shifting.
    EXPECT_EQ(sio_peek_stat() & 0x0007, 0);
    h.step(1087);
    EXPECT_EQ(sio_peek_stat() & 0x0002, 0) << "exchanged a cycle early";
    h.step(1);
    // At cycle 1088, bits 0 to 2 are set but the acknowledge bit 7 is not yet set.
    EXPECT_EQ(sio_peek_stat() & 0x0087, 0x0007);
    EXPECT_EQ(sio_read(kData), 0x41u);
    EXPECT_EQ(sio_read(kData), 0x41u) << "a second read returns the byte again";

    // The next event is the acknowledge, 170 cycles after the exchange.
    EXPECT_EQ(h.run_to_event(), 170u);
    EXPECT_EQ(h.now(), t0 + 1258);
    const auto raises = h.raises(7);
    ASSERT_EQ(raises.size(), raised_before + 1);
    EXPECT_EQ(raises.back().cycle, t0 + 1258);
    EXPECT_TRUE(i_stat & 0x80u);
    // Bit 9 is the interrupt request and bit 7 the acknowledge. Bit 7 lasts for two STAT reads and
    // is gone on the third.
    EXPECT_EQ(sio_read(kStat) & 0x0280, 0x0280u);
    EXPECT_EQ(sio_read(kStat) & 0x0080, 0x0080u);
    EXPECT_EQ(sio_read(kStat) & 0x0080, 0u) << "visible to two STAT reads only";
    // Writing CTRL bit 4 clears STAT bit 9, and CTRL reads back with bit 4 still set.
    sio_write(kCtrl, kSelect | kAckIrq | 0x0010);
    EXPECT_EQ(sio_read(kStat) & 0x0200, 0u);
    EXPECT_EQ(sio_read(kCtrl), uint32_t(kSelect | kAckIrq | 0x0010));
}

TEST_F(Port, AcknowledgeWithoutInterruptEnable) {
    const size_t before = h.raises(7).size();
    sio_write(kCtrl, kSelect);
    bool acked = false;
    exchange(0x01, &acked);
    EXPECT_TRUE(acked);
    EXPECT_EQ(h.raises(7).size(), before) << "visible, but no interrupt without CTRL bit 12";
    // An all-ones result means no event is pending for any interrupt in the mask.
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu) << "the port goes idle";
}

TEST_F(Port, NothingFollowsTheLastReplyByte) {
    const Packet p = packet({0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(hex(p.reply), "FF 41 5A FF FF");
    // The fifth byte is the last of the digital reply, so the pad leaves it unacknowledged.
    EXPECT_EQ(p.acked, (std::vector<bool>{true, true, true, true, false}));
}

TEST_F(Port, TransmitWithTxDisabledGoesNowhere) {
    // 0x0002 without TX enable: the write is only counted by sio_get_tx_gated, and STAT, DATA and
    // the event horizon do not change.
    sio_write(kCtrl, 0x0002 | kAckIrq); // selected, TX disabled
    const uint32_t gated = sio_get_tx_gated();
    const uint16_t stat = sio_peek_stat();
    sio_write(kData, 0x01);
    h.step(5000);
    EXPECT_EQ(sio_peek_stat(), stat);
    EXPECT_EQ(sio_peek_rx_data(), 0xFF);
    EXPECT_EQ(sio_get_tx_gated(), gated + 1);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
}

// One byte shifts while one waits in the holding buffer, and a third write with both full is
// dropped and counted.
TEST_F(Port, HoldingBufferAndDroppedThirdByte) {
    sio_write(kCtrl, kSelect);
    const uint64_t t0 = h.now();
    const uint64_t dropped = sio_get_tx_dropped_busy();
    const int32_t seq = sio_get_seq();
    sio_write(kData, 0x01);
    sio_write(kData, 0x42);
    sio_write(kData, 0x00); // shifter and buffer busy: dropped
    EXPECT_EQ(sio_get_tx_dropped_busy(), dropped + 1);

    EXPECT_EQ(h.run_to_event(), 1088u);
    EXPECT_EQ(sio_get_seq(), seq + 1);
    EXPECT_EQ(sio_peek_rx_data(), 0xFF);
    // The buffered byte starts shifting at the first one's exchange; the
    // first byte's acknowledge runs beside it.
    EXPECT_EQ(h.run_to_event(), 170u);
    // The buffered byte finishes at t0 + 2 × 1088 = 2176 cycles and gets 0x41, the reply to 0x42.
    h.run_until([&] { return sio_get_seq() == seq + 2; }, 2000);
    EXPECT_EQ(h.now(), t0 + 2 * 1088);
    EXPECT_EQ(sio_peek_rx_data(), 0x41);
    // Another 5000 cycles pass without a third exchange.
    h.run_until([] { return false; }, 5000);
    EXPECT_EQ(sio_get_seq(), seq + 2) << "the third byte was never exchanged";
}

// The interrupt is raised at t0 + 1258 even though i_stat bit 7 is already set.
TEST_F(Port, PadAcknowledgeIsRaisedWhileIStatBit7IsSet) {
    sio_write(kCtrl, kSelect | kAckIrq);
    i_stat |= 0x80u;
    const size_t before = h.raises(7).size();
    const uint64_t t0 = h.now();
    sio_write(kData, 0x01);
    h.run_until([&] { return h.raises(7).size() > before; }, 5000);
    ASSERT_EQ(h.raises(7).size(), before + 1);
    EXPECT_EQ(h.raises(7).back().cycle, t0 + 1258);
}

TEST_F(Port, ResetBitClearsThePort) {
    sio_write(kCtrl, kSelect | kAckIrq);
    sio_write(kData, 0x01);
    sio_write(kMode, 0x0D);
    // CTRL bit 6 resets the port: CTRL and MODE read 0, STAT reads 0x0005 and the pending byte is
    // discarded.
    sio_write(kCtrl, kSelect | kAckIrq | 0x0040);
    EXPECT_EQ(sio_read(kCtrl), 0u);
    EXPECT_EQ(sio_read(kStat), 0x0005u);
    EXPECT_EQ(sio_read(kMode), 0u);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu) << "the byte in the shifter is gone";
}

// Only interrupts in the mask count. The exchange at 1088 counts under mask 0x80, and 1000 cycles
// later 88 remain.
TEST_F(Port, NextEventHonoursTheMask) {
    sio_write(kCtrl, kSelect | kAckIrq);
    sio_write(kData, 0x01);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFF7Fu), 0xFFFFFFFFu);
    EXPECT_EQ(sio_cycles_to_irq(0x80u), 1088u);
    h.step(1000);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 88u);
}

TEST_F(Port, CtrlEdges) {
    // Deselect mid-packet: the pad is idle again and the next packet starts over.
    sio_write(kCtrl, kSelect | kAckIrq);
    bool acked = false;
    exchange(0x01, &acked);
    sio_write(kData, 0x42); // in the shifter
    // Deselecting mid-packet drops the shifting byte and makes the pad start the next packet from
    // the beginning.
    sio_write(kCtrl, 0);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(sio_peek_stat() & 0x0005, 0x0005);
    EXPECT_EQ(hex(packet({0x01, 0x42, 0x00, 0x00, 0x00}).reply), "FF 41 5A FF FF");

    // TX enable falling cancels the shifter but keeps the selection.
    sio_write(kCtrl, kSelect);
    sio_write(kData, 0x01);
    // Select kept, TX enable cleared: the byte is dropped and STAT reads ready again.
    sio_write(kCtrl, 0x0002);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(sio_peek_stat() & 0x0005, 0x0005);
    sio_write(kCtrl, 0);

    // Port 2 has no controller: the guest sees no device.
    const Packet p = packet({0x01, 0x42}, kSelect | kAckIrq | kPort2);
    EXPECT_EQ(hex(p.reply), "FF FF");
    EXPECT_EQ(p.acked, (std::vector<bool>{false, false}));
}

TEST_F(Port, NoCardAnswersWithoutOne) {
    // A card-addressed packet with no card inserted gets no reply and no acknowledge.
    const Packet p = packet({0x81, 0x53, 0x00});
    EXPECT_EQ(hex(p.reply), "FF FF FF");
    EXPECT_EQ(p.acked, (std::vector<bool>{false, false, false}));
}

} // namespace
