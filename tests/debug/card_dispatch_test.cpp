// The memory-card diagnostics and the unknown-dispatch ring.
#include "core/bus.h"
#include "debug/card_trace.h"
#include "debug/unknown_dispatch.h"
#include "machine_fakes.h"

#include <gtest/gtest.h>

// The summary keeps only the first 32 reads after a reset; a 33rd read is dropped.
TEST(CardReadSummary, HoldsTheFirst32ReadsAfterAReset) {
    card_read_summary_reset();
    const CardReadSummaryEntry* table = nullptr;
    EXPECT_EQ(card_read_summary_get(&table), 0);
    card_read_summary_set_dest(0x1234); // no entry yet: nothing to set

    uint8_t data[128];
    for (int i = 0; i < 128; i++)
        data[i] = uint8_t(i + 1);
    // These globals and the fake cycle counter are copied into each entry when it is recorded.
    g_debug_current_func_addr = 0x80030000;
    g_debug_last_store_pc = 0x80030010;
    for (int i = 0; i < 33; i++) {
        fakes::cycle = 5000 + i;
        // Reads alternate between slots 0 and 1, the cycle is 5000 + i, and read 1 passes no data.
        card_read_summary_record(uint8_t(i & 1), 0x52, uint16_t(i), 0x7F, 128, i == 1 ? nullptr : data);
    }
    // The 33rd call found the table full and added nothing.
    ASSERT_EQ(card_read_summary_get(&table), 32);
    EXPECT_EQ(table[31].seq, 31u);
    EXPECT_EQ(table[31].cyc, 5031u);
    EXPECT_EQ(table[31].sector, 31);
    EXPECT_EQ(table[31].slot, 1);
    EXPECT_EQ(table[31].cmd, 0x52);
    EXPECT_EQ(table[31].checksum, 0x7F);
    EXPECT_EQ(table[31].data_idx, 128);
    EXPECT_EQ(table[31].current_func, 0x80030000u);
    EXPECT_EQ(table[31].last_store_pc, 0x80030010u);
    EXPECT_EQ(table[31].dest_ram, 0u);
    // The data is copied with data[i] = i + 1, so byte 15 holds 16.
    EXPECT_EQ(table[0].data[15], 16);
    EXPECT_EQ(table[1].data[0], 0) << "a read without data keeps zero bytes";
    // The destination goes to the last entry in the table, index 31, even though the 33rd read was
    // the latest call. The same table pointer sees the change.
    card_read_summary_set_dest(0x801FF000);
    EXPECT_EQ(table[31].dest_ram, 0x801FF000u);

    // A reset empties the table and restarts sequence numbers at 0.
    card_read_summary_reset();
    EXPECT_EQ(card_read_summary_get(&table), 0);
    card_read_summary_record(0, 0x52, 9, 0, 0, nullptr);
    ASSERT_EQ(card_read_summary_get(&table), 1);
    EXPECT_EQ(table[0].seq, 0u);
    EXPECT_EQ(table[0].sector, 9);
    // Puts the globals back so later tests see zero.
    card_read_summary_reset();
    g_debug_current_func_addr = g_debug_last_store_pc = 0;
    fakes::cycle = 0;
}

TEST(CardDataWrites, OneShotWatchRecordsTheStoreOfTheArmedByte) {
    card_data_writes_reset();
    // A check made before any watch is armed records nothing.
    EXPECT_EQ(card_data_writes_check(0x1000, 0x5A, 1), 0) << "recorded while disarmed";

    g_debug_last_store_pc = 0x80040000;
    g_debug_current_func_addr = 0x80041000;
    fakes::cycle = 777;
    card_data_writes_arm(0x11, 10, 3, 1);
    // Only one byte can be armed at a time; this call replaces 0x11.
    card_data_writes_arm(0x5A, 11, 4, 1); // a later byte replaces the armed one
    // Arming sets the card bit in the store hook mask, which is what makes the bus call the check.
    EXPECT_TRUE(g_ram_store_hooks & PSX_STORE_HOOK_CARD) << "the bus would skip an armed watch";
    EXPECT_EQ(card_data_writes_check(0x2000, 0x11, 1), 0);
    EXPECT_EQ(card_data_writes_check(0x2000, 0x5A00, 2), 0) << "only the low byte is compared";
    // The low byte of 0x125A is 0x5A, so this store is recorded and the call returns 1.
    EXPECT_EQ(card_data_writes_check(0x1FF00, 0x125A, 2), 1);
    EXPECT_EQ(card_data_writes_check(0x1FF02, 0x5A, 1), 0) << "the watch must disarm after one hit";
    EXPECT_FALSE(g_ram_store_hooks & PSX_STORE_HOOK_CARD) << "the bus would call a disarmed watch";

    const CardDataWriteEntry* ring = nullptr;
    uint64_t total = 0;
    // The 99 is a sentinel, so the test can tell that head was written.
    uint32_t head = 99;
    ASSERT_EQ(card_data_writes_get(&ring, &total, &head), 1u);
    EXPECT_EQ(total, 1u);
    // Head is the next write index, which is 1 after one entry.
    EXPECT_EQ(head, 1u);
    const CardDataWriteEntry& e = ring[0];
    EXPECT_EQ(e.seq, 0u);
    EXPECT_EQ(e.cyc, 777u);
    EXPECT_EQ(e.addr, 0x1FF00u);
    // The whole stored value is kept, not just the matched byte.
    EXPECT_EQ(e.value, 0x0000125Au);
    EXPECT_EQ(e.width, 2);
    EXPECT_EQ(e.store_pc, 0x80040000u);
    EXPECT_EQ(e.func, 0x80041000u);
    // The state, index and slot are the ones given to the second arm call.
    EXPECT_EQ(e.mc_state, 11);
    EXPECT_EQ(e.mc_idx, 4);
    EXPECT_EQ(e.slot, 1);

    // Arming just before a reset shows that the reset also clears the armed state and the hook
    // bit.
    card_data_writes_arm(0x33, 12, 5, 0);
    card_data_writes_reset();
    EXPECT_EQ(card_data_writes_check(0x10, 0x33, 1), 0) << "reset must disarm";
    EXPECT_FALSE(g_ram_store_hooks & PSX_STORE_HOOK_CARD);
    EXPECT_EQ(card_data_writes_get(&ring, &total, &head), 0u);
    EXPECT_EQ(total, 0u);
    g_debug_last_store_pc = g_debug_current_func_addr = 0;
    fakes::cycle = 0;
}

namespace {

// Finds the unique-table slot holding a target, -1 when none.
int slot_of(uint32_t phys, uint64_t* count) {
    // Scans every slot of the unique table and returns the first whose key is the target; the
    // matched slot's hit count is left in count.
    for (uint32_t i = 0; i < UNKNOWN_DISPATCH_UNIQUE_SLOTS; i++) {
        uint32_t key = 0;
        if (unknown_dispatch_unique_slot(i, &key, count) && key == phys)
            return int(i);
    }
    return -1;
}

} // namespace

TEST(UnknownDispatch, TargetsSharingHashBitsTakeNeighbouringSlots) {
    // Bits 2..11 of both are 0x2A8: the first probe slot is the same.
    const uint32_t a = 0x000A0AA0, b = 0x001B0AA0;
    // The unique table is not cleared between tests, so growth is measured from its current size.
    const int before = unknown_dispatch_unique_count();
    fakes::frame = 42;
    for (int i = 0; i < 3; i++)
        psx_unknown_dispatch_record(0x800A0AA0, a, 0x80010008, 1, 2);
    // b arrives after a, finds a's home slot taken and lands in the next one, 0x2A9.
    psx_unknown_dispatch_record(0x801B0AA0, b, 0x8001000C, 3, 4);
    psx_unknown_dispatch_record(0x801B0AA0, b, 0x8001000C, 3, 4);
    EXPECT_EQ(unknown_dispatch_unique_count(), before + 2);

    uint64_t count_a = 0, count_b = 0;
    int slot_a = slot_of(a, &count_a), slot_b = slot_of(b, &count_b);
    EXPECT_EQ(slot_a, 0x2A8);
    EXPECT_EQ(slot_b, 0x2A9);
    EXPECT_EQ(count_a, 3u);
    EXPECT_EQ(count_b, 2u);

    UnknownDispatchRecord r;
    // The newest record's index is one below the current sequence.
    crash_trace_unknown_get(&r, uint32_t(crash_trace_unknown_seq_get() - 1));
    EXPECT_EQ(r.addr, 0x801B0AA0u);
    EXPECT_EQ(r.phys, b);
    EXPECT_EQ(r.ra, 0x8001000Cu);
    EXPECT_EQ(r.a0, 3u);
    EXPECT_EQ(r.a1, 4u);
    EXPECT_EQ(r.frame, 42u);

    // The summary takes targets by count and then rebuilds from the ring.
    uint32_t phys = 0;
    uint64_t count = 0;
    // Targets are taken by count, highest first: a with 3, then b with 2. The loop then empties
    // the rest.
    ASSERT_EQ(unknown_dispatch_take_top(&phys, &count), 1);
    EXPECT_EQ(phys, a);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(unknown_dispatch_take_top(&phys, &count), 1);
    EXPECT_EQ(phys, b);
    while (unknown_dispatch_take_top(&phys, &count))
        ;
    // The rebuild recounts from the records still in the ring, so a's 3 jumps come back even
    // though take_top emptied the table.
    unknown_dispatch_rebuild_unique();
    slot_of(a, &count_a);
    EXPECT_EQ(count_a, 3u) << "the rebuild counts the jumps still in the ring";
    fakes::frame = 0;
}

TEST(UnknownDispatch, SequenceKeepsCountingPastTheRing) {
    const uint64_t start = crash_trace_unknown_seq_get();
    const int unique = unknown_dispatch_unique_count();
    // 65537 records, one more than the ring holds, so the first one is overwritten.
    for (uint32_t i = 0; i < 65537; i++)
        psx_unknown_dispatch_record(0x80000000 | i, 0, i, 0, 0); // target 0 never enters the table
    EXPECT_EQ(crash_trace_unknown_seq_get(), start + 65537);
    EXPECT_EQ(unknown_dispatch_unique_count(), unique);

    // The last record written has index start + 65536, and its ra is the loop value 65536.
    const uint64_t newest = start + 65536;
    UnknownDispatchRecord r;
    crash_trace_unknown_get(&r, uint32_t(newest));
    EXPECT_EQ(r.seq, newest);
    EXPECT_EQ(r.ra, 65536u);
    // An index a full ring older lands on the same slot and yields its new record.
    crash_trace_unknown_get(&r, uint32_t(newest - 65536));
    // The lookup does not check the sequence number, so an index one full ring older returns the
    // newer record.
    EXPECT_EQ(r.seq, newest);
}
