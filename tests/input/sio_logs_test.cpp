// The port's diagnostic logs: the byte trace, the interrupt log, the card
// data watch it arms for the bus, the acknowledge-arm audit and the getters
// the debug server reads them through.
#include "core/bus.h"
#include "core/lockstep.h"
#include "debug/card_trace.h"
#include "input/memcard.h"
#include "tests/input/sio_fixture.h"

using namespace sio_test;

namespace {

using Bytes = std::vector<uint8_t>;

// The trace entries written since `seq` (sequence numbers), oldest first.
std::vector<SioTraceEntry> trace_since(uint32_t seq) {
    // sio_get_trace returns the next sequence number and the next write index. The entry for
    // sequence s lies (now - s) slots behind idx; capacity is added before the modulo so the index
    // never goes below zero. For example, idx 2, now 10 and s 8 give slot 0. seq must be within
    // the ring's capacity of now.
    const SioTraceEntry* ring = nullptr;
    uint32_t idx = 0;
    const uint32_t now = sio_get_trace(&ring, &idx);
    std::vector<SioTraceEntry> out;
    for (uint32_t s = seq; s != now; s++)
        out.push_back(ring[(idx + SIO_TRACE_CAPACITY - (now - s)) % SIO_TRACE_CAPACITY]);
    return out;
}

// Works the same way as trace_since, over the interrupt record ring.
std::vector<SioIrqRecord> irqs_since(uint32_t seq) {
    const SioIrqRecord* ring = nullptr;
    uint32_t idx = 0;
    const uint32_t now = sio_get_irq_ring(&ring, &idx);
    std::vector<SioIrqRecord> out;
    for (uint32_t s = seq; s != now; s++)
        out.push_back(ring[(idx + SIO_IRQ_RING_CAPACITY - (now - s)) % SIO_IRQ_RING_CAPACITY]);
    return out;
}

// Captures the port's snapshot section so a test can patch fields at fixed offsets and restore it
// with sio_snapshot_read.
Bytes section() {
    Bytes b(sio_snapshot_bytes());
    sio_snapshot_write(b.data());
    return b;
}

// Stores v little-endian: for example, 4242 becomes 92 10 00 00.
void put_u32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(v >> (8 * i));
}

class Logs : public Port {
  protected:
    // Unbinds the cards and clears the status-register pointer and the current function, since
    // trace entries copy both and later tests would see stale values.
    void TearDown() override {
        memcard_init_slots(nullptr, nullptr);
        memory_set_sr_ptr(nullptr);
        g_debug_current_func_addr = 0;
    }
    // Binds the card slots to the harness directory. Its stdout is captured only to drop the
    // messages.
    void bind_cards() {
        testing::internal::CaptureStdout();
        memcard_init_slots(h.dir().c_str(), nullptr);
        testing::internal::GetCapturedStdout();
    }
};

TEST_F(Logs, ByteTraceFollowsAPadPoll) {
    // The status register, the current function and the byte at 0x80007514 are what each trace
    // entry copies into sr, func and ctr.
    uint32_t sr = 0x40000401u;
    memory_set_sr_ptr(&sr);
    g_debug_current_func_addr = 0x80012345u;
    psx_write_byte(0x80007514u, 0x2A);
    const uint32_t seq = sio_get_seq();
    uint32_t idx_before = 0;
    // A null ring pointer still returns the write index.
    sio_get_trace(nullptr, &idx_before);

    EXPECT_EQ(hex(packet({0x01, 0x42, 0x00, 0x00, 0x00}).reply), "FF 41 5A FF FF");

    uint32_t idx_after = 0;
    // Five exchanged bytes advance both the sequence and the write index by five, with the index
    // wrapping at the capacity.
    EXPECT_EQ(sio_get_trace(nullptr, &idx_after), seq + 5);
    EXPECT_EQ(uint32_t(sio_get_seq()), seq + 5) << "the trace sequence is the progress counter";
    EXPECT_EQ(idx_after, (idx_before + 5) % SIO_TRACE_CAPACITY);
    const std::vector<SioTraceEntry> t = trace_since(seq);
    ASSERT_EQ(t.size(), 5u);
    const uint8_t tx[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
    const uint8_t rx[5] = {0xFF, 0x41, 0x5A, 0xFF, 0xFF};
    for (size_t i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i].seq, seq + i);
        EXPECT_EQ(t[i].tx, tx[i]);
        EXPECT_EQ(t[i].rx, rx[i]);
        // Before the address byte 0x01 no device is selected (0). From then on the pad (1) is
        // active.
        EXPECT_EQ(t[i].dev_pre, i == 0 ? 0 : 1);
        EXPECT_EQ(t[i].dev_post, 1);
        EXPECT_EQ(t[i].mc_pre, 0);
        EXPECT_EQ(t[i].mc_post, 0);
        EXPECT_EQ(t[i].ctrl & ~0x0010, kSelect | kAckIrq) << "bit 4 stays as the guest wrote it";
        EXPECT_EQ(t[i].func, 0x80012345u);
        EXPECT_EQ(t[i].abort, 0);
        EXPECT_EQ(t[i].irq_cd, 0);
        EXPECT_EQ(t[i].in_exc, 0);
        EXPECT_EQ(t[i].ctr, 0x2A);
        EXPECT_EQ(t[i].sr, 0x40000401u);
        EXPECT_EQ(t[i].slot0, 0);
        EXPECT_EQ(t[i].slot1, 0);
    }

    // A byte written with TX disabled is never exchanged, so never traced.
    sio_write(kCtrl, 0x0002);
    sio_write(kData, 0x01);
    h.step(5000);
    sio_write(kCtrl, 0);
    EXPECT_EQ(uint32_t(sio_get_seq()), seq + 5);
}

TEST_F(Logs, SamplingGuestRamIsNoGuestAccess) {
    // The port runs from the event schedule while a lockstep recording may
    // be under way; what its logs read must not enter the recording.
    bind_cards();
    // The shadow recording spans a pad poll and a card command. It must count zero guest accesses,
    // while the card hand-off log still fills.
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    packet({0x01, 0x42, 0x00, 0x00, 0x00});
    packet({0x81, 'S', 0, 0, 0, 0, 0, 0}); // arms the card hand-off log
    uint32_t recorded = 99;
    ls_shadow_record_end(&recorded, nullptr);
    EXPECT_EQ(recorded, 0u);
    uint32_t count = 0;
    sio_get_card_handoff(nullptr, &count);
    EXPECT_GT(count, 0u);
}

TEST_F(Logs, InterruptLogRecordsEachAcknowledgeRaise) {
    uint32_t irq_seq = sio_get_irq_ring(nullptr, nullptr);
    const uint32_t seq = sio_get_seq();
    const Packet p = packet({0x01, 0x42, 0x00, 0x00, 0x00});
    // The last byte of a poll gets no acknowledge, so four interrupts are expected from five
    // bytes.
    ASSERT_EQ(p.acked, (std::vector<bool>{true, true, true, true, false}));

    const std::vector<SioIrqRecord> log = irqs_since(irq_seq);
    ASSERT_EQ(log.size(), 4u) << "one per acknowledged byte";
    for (size_t i = 0; i < log.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].seq, irq_seq + i);
        EXPECT_EQ(log[i].src, 2) << "pad";
        EXPECT_EQ(log[i].slot, 0);
        // 170 is the same acknowledge delay the hooks test steps through after the shift.
        EXPECT_EQ(log[i].delay, 170);
        EXPECT_EQ(log[i].byte_seq, seq + i + 1) << "the sequence right after its exchange";
        EXPECT_EQ(log[i].i_stat_before & 0x80u, 0u);
        EXPECT_EQ(log[i].i_stat_after & 0x80u, 0x80u);
        EXPECT_EQ(log[i].active_device, 1u);
        EXPECT_EQ(log[i].ctrl & ~0x0010u, uint32_t(kSelect | kAckIrq));
    }

    // Without CTRL bit 12 the acknowledge shows but raises nothing: no entry.
    irq_seq = sio_get_irq_ring(nullptr, nullptr);
    // kSelect alone lacks the acknowledge-interrupt enable, so the ring's sequence stays where it
    // was.
    packet({0x01, 0x42, 0x00, 0x00, 0x00}, kSelect);
    EXPECT_EQ(sio_get_irq_ring(nullptr, nullptr), irq_seq);
}

TEST_F(Logs, CountdownInterruptIsLoggedWithItsDescriptors) {
    // Only a restored section sets the countdown interrupt.
    Bytes s = section();
    put_u32(s, 517, 1); // sio_irq_pending
    put_u32(s, 521, 3); // sio_irq_countdown
    s[529] = 1;         // source: card
    s[530] = 1;         // slot
    s[531] = 170;
    s[532] = 11; // card state
    put_u32(s, 533, 4242);
    ASSERT_EQ(sio_snapshot_read(s.data(), uint32_t(s.size())), 1);
    EXPECT_EQ(sio_get_seq(), 4242) << "the restored byte sequence continues the trace";

    const uint32_t irq_seq = sio_get_irq_ring(nullptr, nullptr);
    // i_stat is cleared so that i_stat_after shows only the port's 0x80.
    i_stat = 0;
    // Each sio_tick call here counts the restored countdown of 3 down once, so the record appears
    // only on the third call.
    sio_tick(0);
    sio_tick(0);
    EXPECT_EQ(sio_get_irq_ring(nullptr, nullptr), irq_seq);
    sio_tick(0);
    const std::vector<SioIrqRecord> log = irqs_since(irq_seq);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].src, 1);
    EXPECT_EQ(log[0].slot, 1);
    EXPECT_EQ(log[0].delay, 170);
    EXPECT_EQ(log[0].mc_state, 11u);
    EXPECT_EQ(log[0].byte_seq, 4242u);
    EXPECT_EQ(log[0].i_stat_before, 0u);
    EXPECT_EQ(log[0].i_stat_after, 0x80u);

    // A countdown above 255 is traced as 255.
    s = section();
    put_u32(s, 517, 1);
    // The countdown of 400 does not fit the trace's byte field. One shift of 1088 cycles yields
    // exactly one entry, numbered 4242 from the restored sequence.
    put_u32(s, 521, 400);
    ASSERT_EQ(sio_snapshot_read(s.data(), uint32_t(s.size())), 1);
    sio_write(kCtrl, kSelect);
    sio_write(kData, 0x01);
    h.step(1088);
    const std::vector<SioTraceEntry> t = trace_since(4242);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].seq, 4242u);
    EXPECT_EQ(t[0].irq_cd, 255);
    sio_write(kCtrl, 0);
}

TEST_F(Logs, ReprobeOfASuspendedCommandIsTracedAsAnAbort) {
    bind_cards();
    // A section saved while slot 0 held a suspended read (state 10).
    Bytes s = section();
    // Offset 181 holds slot 0's card state. Setting it to 10 restores the section with a read left
    // suspended.
    put_u32(s, 181, 10);
    ASSERT_EQ(sio_snapshot_read(s.data(), uint32_t(s.size())), 1);
    const uint32_t aborts = sio_get_mc_abort_count();
    const uint32_t seq = sio_get_seq();

    sio_write(kCtrl, kSelect | kAckIrq);
    bool acked = false;
    // Addressing the card again abandons the suspended command. The abort count rises by one and
    // records state 10.
    EXPECT_EQ(exchange(0x81, &acked), 0xFF);
    EXPECT_TRUE(acked);
    EXPECT_EQ(exchange('S', &acked), 0x08);
    sio_write(kCtrl, 0);
    EXPECT_EQ(sio_get_mc_abort_count(), aborts + 1);
    EXPECT_EQ(sio_get_mc_abort_state(), 10u);

    const std::vector<SioTraceEntry> t = trace_since(seq);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].abort, 1);
    // The abort is flagged on the address byte, where the selected device goes from none (0) to
    // card (2).
    EXPECT_EQ(t[0].dev_pre, 0);
    EXPECT_EQ(t[0].dev_post, 2);
    EXPECT_EQ(t[0].mc_pre, 0);
    EXPECT_EQ(t[0].mc_post, 1);
    EXPECT_EQ(t[0].slot0, 10) << "the slot's saved state stays until the deselect";
    EXPECT_EQ(t[1].abort, 0);
    EXPECT_EQ(t[1].mc_pre, 1);
    EXPECT_EQ(t[1].mc_post, 2);
    EXPECT_EQ(t[1].rx, 0x08);
}

TEST_F(Logs, CardDataReadsArmTheStoreWatch) {
    bind_cards();
    card_data_writes_reset();
    sio_write(kCtrl, kSelect | kAckIrq);
    bool acked = false;
    // 81 52 00 00 00 00, then 5C 5D 00 00 and the first data byte, 'M'.
    Bytes reply;
    // Eleven bytes: 0x81, 'R' and nine zeros. The reply to the last one is the first data byte.
    for (int i = 0; i < 11; i++)
        reply.push_back(exchange(i == 0 ? 0x81 : i == 1 ? 'R' : 0, &acked));
    EXPECT_EQ(reply.back(), 0x4D);

    // The guest keeps the byte: the bus store is matched to the card read.
    g_debug_current_func_addr = 0x80023456u;
    // The store at 0x80010000 is logged as 0x10000, without the upper address bits. It is tagged
    // with the card state 10, data index 1 and slot 0 that were current at the read.
    psx_write_byte(0x80010000u, 0x4D);
    const CardDataWriteEntry* ring = nullptr;
    uint64_t total = 0;
    uint32_t head = 0;
    ASSERT_EQ(card_data_writes_get(&ring, &total, &head), 1u);
    EXPECT_EQ(ring[0].addr, 0x10000u);
    EXPECT_EQ(ring[0].value, 0x4Du);
    EXPECT_EQ(ring[0].width, 1);
    EXPECT_EQ(ring[0].mc_state, 10);
    EXPECT_EQ(ring[0].mc_idx, 1);
    EXPECT_EQ(ring[0].slot, 0);
    EXPECT_EQ(ring[0].func, 0x80023456u);
    sio_write(kCtrl, 0);

    // Controller bytes arm nothing.
    card_data_writes_reset();
    packet({0x01, 0x42, 0x00, 0x00, 0x00});
    psx_write_byte(0x80010001u, 0xFF);
    EXPECT_EQ(card_data_writes_get(&ring, &total, &head), 0u);
}

TEST_F(Logs, InitDropsAnOpenTransactionWithoutLoggingIt) {
    bind_cards();
    const uint32_t closed = sio_get_card_txns(nullptr, nullptr, nullptr);
    const uint32_t aborts = sio_get_mc_abort_count();
    sio_write(kCtrl, kSelect | kAckIrq);
    bool acked = false;
    // Four bytes of a read leave a card transaction open for sio_init to drop.
    for (uint8_t b : Bytes{0x81, 'R', 0, 0})
        exchange(b, &acked);
    ASSERT_NE(sio_get_card_txn_live(), nullptr);

    sio_init();
    EXPECT_EQ(sio_get_card_txn_live(), nullptr);
    EXPECT_EQ(sio_get_card_txns(nullptr, nullptr, nullptr), closed) << "nothing logged";
    EXPECT_EQ(sio_get_mc_abort_count(), aborts) << "nothing counted as aborted";
    EXPECT_EQ(sio_card_protocol_active(), 0);
    // This repeats SetUp's plug-in after sio_init. The card status command then answers normally,
    // so init leaves no card protocol half done.
    sio_set_pad_connected(0, 1);
    EXPECT_EQ(hex(packet({0x81, 'S', 0, 0, 0, 0, 0, 0}).reply), "FF 08 5A 5D 04 00 00 80");
}

TEST(SioAudit, RecordsByDeviceAndBurstStatsStayZero) {
    // The audit is three groups of seven words: card, pad and none. Each group holds a record
    // count, then counters at offsets 1 to 3, then the last three values passed at offsets 4 to 6.
    uint32_t before[21];
    sio_get_card_arm_audit(before);
    struct Case {
        int device;
        uint16_t stat_after;
        int armed;
        int group; // 0 card, 1 pad, 2 none
        int field; // 1 armed, 2 no_ack, 3 no_ackirqen
    } cases[] = {
        {2, 0x0000, 1, 0, 1},
        {1, 0x0005, 0, 1, 2},
        {0, 0x0087, 0, 2, 3},
        {7, 0x0005, 0, 2, 2}, // an unknown device counts as none
    };
    // The last argument is 99 plus the device, so only the card record (device 2) leaves a
    // countdown of 101.
    for (const Case& c : cases)
        sio_card_arm_audit_record(c.device, 0x1003, 0x0005, c.stat_after, c.armed, 99 + c.device);
    uint32_t after[21];
    sio_get_card_arm_audit(after);
    uint32_t want[21];
    memcpy(want, before, sizeof want);
    for (const Case& c : cases) {
        // For example, the unknown device 7 falls in group 2: words 14 and 16 are incremented, and
        // words 18 to 20 take 0x1003, 0x0005 and 0x0005.
        want[7 * c.group]++;
        want[7 * c.group + c.field]++;
        want[7 * c.group + 4] = 0x1003;
        want[7 * c.group + 5] = 0x0005;
        want[7 * c.group + 6] = c.stat_after;
    }
    EXPECT_EQ(std::vector<uint32_t>(after, after + 21), std::vector<uint32_t>(want, want + 21));
    EXPECT_EQ(sio_get_card_arm_countdown_after(), 101) << "the card record's countdown";

    uint64_t burst[10];
    // The buffer is filled with 0xAB first, so the zeros prove the getter wrote all ten words.
    memset(burst, 0xAB, sizeof burst);
    sio_get_burst_stats(burst);
    EXPECT_EQ(std::vector<uint64_t>(burst, burst + 10), std::vector<uint64_t>(10, 0));
}

} // namespace
