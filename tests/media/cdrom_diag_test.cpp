// The drive's diagnostics: the rings' windows, timing records and their
// statistics, read bursts and the bounded JSON writers.
#include "tests/media/cdrom_fixture.h"

#include <string.h>

using namespace cdrom_test;

namespace {

// The full text the warm-route writer produces when no routes are configured.
const char kNoRoutes[] =
    "\"configured\":0,\"enabled\":0,\"armed\":0,\"active\":0,\"routes\":0,\"active_route\":-1,\"arm_lba\":-1,"
    "\"route_entries\":0,\"next_entry\":0,\"rate\":0,\"matches\":0,\"mismatches\":0,\"sectors\":0,"
    "\"consumer_waits\":0,\"consumer_wait_cycles\":0";

TEST_F(Drive, WarmRouteJsonWithoutRoutesAndInASmallBuffer) {
    char buf[512];
    EXPECT_EQ(cdrom_warm_route_stats_json(buf, sizeof buf), int(strlen(kNoRoutes)));
    EXPECT_STREQ(buf, kNoRoutes);

    char small[40];
    memset(small, 'x', sizeof small);
    // A 40-byte buffer receives the first 39 characters plus the terminator, and the return value
    // counts what was written, not the full length.
    EXPECT_EQ(cdrom_warm_route_stats_json(small, sizeof small), 39);
    EXPECT_EQ(std::string(small), std::string(kNoRoutes, 39));
    EXPECT_EQ(cdrom_warm_route_stats_json(nullptr, 40), 0);
    EXPECT_EQ(cdrom_warm_route_stats_json(small, 0), 0);
    // The zero-size call left the earlier truncated output untouched.
    EXPECT_EQ(small[0], '"') << "size 0 writes nothing";
}

TEST_F(Drive, TraceRingKeepsTheNewest65536Records) {
    cdrom_debug_clear_trace();
    // One more read than the ring's 65,536 slots, with each port read adding one record.
    for (int i = 0; i < 65537; i++)
        cdrom_read(kPort0);
    CdromTraceEntry* ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&ring);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(total, 65537u);
    // Records are placed by sequence number modulo 65,536, so record 65,536 took slot 0 while slot
    // 1 still holds record 1.
    EXPECT_EQ(ring[0].seq, 65536u) << "sequence 0 was overwritten";
    EXPECT_EQ(ring[1].seq, 1u);
    EXPECT_EQ(ring[1].kind, 'R');
    cdrom_debug_clear_trace();
    EXPECT_EQ(cdrom_debug_get_trace(&ring), 0u);
    // Clearing zeroes the records as well as the total.
    EXPECT_EQ(ring[0].seq, 0u);
    EXPECT_EQ(ring[0].kind, 0);
}

TEST_F(Drive, CommandHistoryRecordsExecutedAndQueuedCommands) {
    cdrom_debug_clear_command_history();
    command(0x01);
    // Issued while Getstat's INT3 is still unacknowledged, so it is recorded as queued ('Q') along
    // with its parameter.
    command(0x19, {0x20});
    CdromCommandRecord* ring = nullptr;
    ASSERT_EQ(cdrom_debug_get_command_history(&ring), 2u);
    EXPECT_EQ(ring[0].kind, 'C');
    EXPECT_EQ(ring[0].cmd, 0x01);
    EXPECT_EQ(ring[1].kind, 'Q');
    EXPECT_EQ(ring[1].cmd, 0x19);
    EXPECT_EQ(ring[1].param_count, 1);
    EXPECT_EQ(ring[1].params[0], 0x20);
}

TEST_F(Drive, TimingRecordsOlderThanTheWindowAreGone) {
    setloc(0);
    exec(0x0E, {0x80});
    exec(0x06); // never acknowledged again: every sector is held or lost
    const uint64_t base = cdrom_timing_total();
    // Runs event by event until 4,100 new records exist, more than the 4,096 the window keeps.
    while (cdrom_timing_total() < base + 4100)
        machine.run_to_event();
    const uint64_t total = cdrom_timing_total();
    CdTimingRecord r;
    // Only the newest 4,096 sequence numbers can be read: total − 4,096 is the oldest kept, total
    // − 4,097 is gone, and total has not been written yet.
    EXPECT_EQ(cdrom_timing_record(total - 4096, &r), 1);
    EXPECT_EQ(r.seq, total - 4096);
    EXPECT_EQ(cdrom_timing_record(total - 4097, &r), 0);
    EXPECT_EQ(cdrom_timing_record(total, &r), 0);
    EXPECT_EQ(cdrom_timing_record(total - 1, &r), 1);
    EXPECT_EQ(r.flags & 0x05, 0x05) << "held";
}

TEST_F(Drive, TimingStatisticsOfAnAcknowledgedRead) {
    cdrom_timing_reset();
    setloc(16);
    exec(0x0E, {0x80});
    exec(0x06);
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(wait_flag());
        machine.run_to_event(); // line 2
        take();
    }
    char buf[2048];
    const int n = cdrom_timing_stats_json(buf, sizeof buf);
    EXPECT_EQ(n, int(strlen(buf)));
    const std::string json = buf;
    for (const char* member :
         {"\"stream_starts\":1,", "\"data_sectors\":3,", "\"schedule_exact\":3,", "\"late_bins\":[3,0,0,0,0]",
          "\"irq_armed\":3,", "\"intc_exposed\":3,", "\"exposure_delay_avg\":5000,", "\"read_start_count\":1,",
          "\"read_start_cycles\":451584,", "\"latency_upper_cycles\":451584"})
        EXPECT_NE(json.find(member), std::string::npos) << member << " in " << json;
    char small[10];
    // Truncated to 9 characters in a 10-byte buffer, giving the same prefix as the full JSON.
    EXPECT_EQ(cdrom_timing_stats_json(small, sizeof small), 9);
    EXPECT_EQ(std::string(small), json.substr(0, 9));
}

TEST_F(Drive, ReadBurstsSplitAfterAThirtyOneFrameGap) {
    const uint32_t bursts = cdrom_get_burst_total();
    setloc(16);
    exec(0x0E, {0x80});
    exec(0x06);
    // Frame 1,030 is 30 frames after 1,000 and stays in the same burst; 1,061 is 31 frames after
    // 1,030 and starts a new one.
    const uint64_t frames[] = {1000, 1030, 1061};
    for (uint64_t f : frames) {
        machine.set_frame(f);
        ASSERT_TRUE(wait_flag());
        take();
    }
    EXPECT_EQ(cdrom_get_burst_total(), bursts + 2);
    CdReadBurst out[4];
    // Returns at most the 4 bursts requested.
    ASSERT_EQ(cdrom_get_bursts(out, 4), int(bursts + 2 < 4 ? bursts + 2 : 4));
    EXPECT_EQ(out[0].first_frame, 1061u) << "newest first";
    EXPECT_EQ(out[0].sectors, 1u);
    EXPECT_EQ(out[1].first_frame, 1000u);
    EXPECT_EQ(out[1].last_frame, 1030u);
    EXPECT_EQ(out[1].sectors, 2u);
    EXPECT_EQ(out[1].divisor, 1u);
    EXPECT_EQ(cdrom_get_bursts(out, 1), 1);
}

TEST_F(Drive, LastSectorCopyAndSectorHistory) {
    cdrom_debug_clear_sector_history();
    uint8_t bytes[16];
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 16, bytes, nullptr), 0u) << "nothing read yet";
    setloc(16);
    exec(0x06);
    ASSERT_TRUE(wait_flag());
    CdromLastSectorInfo info;
    // At offset 2,040 in a 2,048-byte sector only 8 bytes remain to copy.
    EXPECT_EQ(cdrom_debug_copy_last_sector(2040, 16, bytes, &info), 8u);
    EXPECT_EQ(info.lba, 16);
    EXPECT_EQ(info.size, 2048);
    EXPECT_EQ(info.avail, 1);
    EXPECT_EQ(info.have_raw, 1);
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 6, bytes, nullptr), 6u);
    // LBA 16 of the image holds an ISO 9660 volume descriptor, which opens with type byte 1 and
    // "CD001".
    EXPECT_EQ(memcmp(bytes,
                     "\x01"
                     "CD001",
                     6),
              0);
    // An offset at the end of the sector, or a null destination, copies nothing.
    EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 16, bytes, nullptr), 0u);
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 16, nullptr, nullptr), 0u);
    CdromSectorRecord* ring = nullptr;
    ASSERT_EQ(cdrom_debug_get_sector_history(&ring), 1u);
    EXPECT_EQ(ring[0].lba, 16);
    EXPECT_EQ(ring[0].data_delivered, 1);
    EXPECT_EQ(ring[0].raw_mode, 2);
    EXPECT_EQ(ring[0].xa_submode, 0x89);
    EXPECT_EQ(ring[0].bytes_len, 128);
    EXPECT_EQ(cdrom_get_dataready_fires() > 0, true);
}

} // namespace
