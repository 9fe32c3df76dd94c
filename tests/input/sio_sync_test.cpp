// The synchronous controller model (PSX_SIO_PAD_SYNC_RX=1): the reply is
// there at the write, the acknowledge and interrupt 7 follow 1,258 cycles
// after it.
#include "tests/input/sio_fixture.h"

using namespace sio_test;

namespace {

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

} // namespace
