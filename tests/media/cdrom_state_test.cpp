// Speed settings, warm routes, the post-load delay caps and the snapshot
// section, including the checks that keep a damaged section out.
#include "tests/media/cdrom_fixture.h"

#include <string.h>

using namespace cdrom_test;

namespace {

// Returns the whole section, at the size the drive reports for it.
std::vector<uint8_t> section() {
    std::vector<uint8_t> out(cdrom_snapshot_bytes());
    cdrom_snapshot_write(out.data());
    return out;
}

std::string route_json() {
    char buf[512];
    // The JSON is written into a 512-byte buffer, and the tests below search it as text.
    cdrom_warm_route_stats_json(buf, sizeof buf);
    return buf;
}

bool has(const std::string& text, const std::string& member) {
    return text.find(member) != std::string::npos;
}

TEST_F(Drive, InstantRateIsClamped) {
    // Rates are clamped into 1..4096, so 0 and -5 become 1 and 5,000 becomes 4,096.
    const std::pair<int, int> cases[] = {{0, 1}, {-5, 1}, {1, 1}, {32, 32}, {4096, 4096}, {5000, 4096}};
    for (auto [in, out] : cases) {
        cdrom_set_instant_rate(in);
        EXPECT_EQ(cdrom_get_instant_rate(), out) << in;
    }
}

TEST_F(Drive, GameStartTakesTheGameDivisor) {
    // The game divisor is set first but takes effect only after cdrom_notify_game_started. Before
    // that, Stop answers after 30,000 cycles; after it, MotorOn answers after 30,000 / 2 = 15,000.
    cdrom_set_game_speed(2);
    cdrom_init(two_track().cue.c_str());
    exec(0x08); // Stop: its INT2 after 30,000 cycles at divisor 1
    uint64_t t0 = machine.now();
    ASSERT_TRUE(wait_flag());
    take();
    EXPECT_EQ(machine.now() - t0, 30000u);
    cdrom_notify_game_started();
    exec(0x07);
    t0 = machine.now();
    ASSERT_TRUE(wait_flag());
    EXPECT_EQ(machine.now() - t0, 15000u) << "MotorOn at divisor 2";
}

TEST_F(Drive, WarmRouteMatcher) {
    const int lbas[] = {1010, 1020};
    // Arm LBA 1000, a two-entry list (1010, 1020) and rate 64. The four calls after it are
    // rejected, so the last step still finds "routes":1.
    cdrom_register_warm_route(1000, lbas, 2, 64);
    cdrom_register_warm_route(-1, lbas, 2, 64);      // ignored: negative arm
    cdrom_register_warm_route(2000, nullptr, 2, 64); // ignored: no list
    cdrom_register_warm_route(2000, lbas, 0, 64);    // ignored: empty
    cdrom_register_warm_route(2000, lbas, 65, 64);   // ignored: too long
    struct Step {
        int lba;
        const char* expect[3];
    };
    // Trace: a Setloc to 1000 arms the route. 1010 matches entry 0 and makes the route active.
    // 1020 moves next_entry to 2, and repeating 1020 keeps the route active without a mismatch.
    // 1030 is off the route, so it counts a mismatch and deactivates. 1000 re-arms. 500 while
    // armed disarms and counts the second mismatch. A final 1000 arms again, with matches still 1.
    const Step steps[] = {
        {1000, {"\"armed\":1", "\"active\":0", "\"matches\":0"}},
        {1010, {"\"armed\":0", "\"active\":1,", "\"matches\":1"}},
        {1020, {"\"next_entry\":2", "\"active_route\":0", "\"mismatches\":0"}},
        {1020, {"\"next_entry\":2", "\"active\":1,", "\"mismatches\":0"}},
        {1030, {"\"active\":0", "\"active_route\":-1", "\"mismatches\":1"}},
        {1000, {"\"armed\":1", "\"arm_lba\":1000", "\"mismatches\":1"}},
        {500, {"\"armed\":0", "\"active\":0", "\"mismatches\":2"}},
        {1000, {"\"armed\":1", "\"routes\":1,", "\"matches\":1"}},
    };
    for (const Step& s : steps) {
        setloc(s.lba);
        const std::string json = route_json();
        for (const char* e : s.expect)
            EXPECT_TRUE(has(json, e)) << "after Setloc " << s.lba << ": " << e << " in " << json;
    }
    cdrom_warm_route_set_enabled(0);
    // Disabling the matcher also drops the armed state.
    EXPECT_TRUE(has(route_json(), "\"enabled\":0,\"armed\":0"));
}

TEST_F(Drive, ActiveWarmRouteReadsAtItsRateAndWaitsForTheGuest) {
    const int lbas[] = {20};
    cdrom_register_warm_route(10, lbas, 1, 64);
    setloc(10);
    setloc(20);
    exec(0x0E, {0x80});
    const uint64_t t0 = machine.now();
    exec(0x06);
    ASSERT_TRUE(wait_flag());
    // The route's rate of 64 gives 564,480 / 64 = 8,820 cycles for the first sector.
    EXPECT_EQ(machine.now() - t0, 8820u) << "564,480 / 64";
    // While the INT1 is unacknowledged the route waits for the guest instead of moving on. The
    // delivered LBA stays 20, and the wait is counted once.
    machine.step(100000); // not acknowledged: the read waits
    EXPECT_EQ(cdrom_get_delivered_lba(), 20);
    EXPECT_TRUE(has(route_json(), "\"sectors\":1,\"consumer_waits\":1"));
    take();
    ASSERT_TRUE(wait_flag());
    EXPECT_EQ(cdrom_get_delivered_lba(), 21);
}

TEST_F(Drive, PendingResponseAfterAStateLoadArrivesWithinTheCap) {
    exec(0x1E);
    machine.step(1000000);
    cdrom_accelerate_after_savestate();
    // The pending 0x1E response, whose 29,000,000-cycle delay the env test sees clamped, arrives
    // after the 4,096-cycle cap. The boost lasts 180 vblanks, and each
    // cdrom_savestate_boost_vblank call takes one off.
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
    const uint64_t t0 = machine.now();
    ASSERT_TRUE(wait_flag());
    EXPECT_EQ(machine.now() - t0, 4096u);
    EXPECT_EQ(take().code, 2);
    cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 179);
    // After the response has been taken and one vblank has passed, the CD wait is no longer
    // active.
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
}

TEST_F(Drive, SectionIsItsCountedSize) {
    EXPECT_EQ(cdrom_snapshot_bytes(), 4931u);
    EXPECT_EQ(section().size(), 4931u);
}

// The next `n` INT1s: cycles since `from`, LBA and the first 64 bytes.
struct Delivery {
    uint64_t at;
    int lba;
    std::vector<uint8_t> head;
    bool operator==(const Delivery& o) const { return at == o.at && lba == o.lba && head == o.head; }
};

class Snapshot : public Drive {
  protected:
    // For each INT1 this records the cycles since `from`, the delivered LBA and the first 64 data
    // bytes, read with the request bit set and then cleared, before acknowledging. If the wait
    // times out it stops early, so callers check the size.
    std::vector<Delivery> deliveries(int n, uint64_t from) {
        std::vector<Delivery> out;
        for (int i = 0; i < n; i++) {
            if (!wait_flag())
                break;
            Delivery d{machine.now() - from, cdrom_get_delivered_lba(), {}};
            select(0);
            cdrom_write(kPort3, 0x80);
            for (int k = 0; k < 64; k++)
                d.head.push_back(uint8_t(cdrom_read(kPort2)));
            cdrom_write(kPort3, 0x00);
            EXPECT_EQ(take().code, 1);
            out.push_back(d);
        }
        return out;
    }
};

TEST_F(Snapshot, RestoredMidReadContinuesAsAnUninterruptedRun) {
    setloc(100);
    exec(0x0E, {0x80});
    exec(0x06);
    // Two sectors are drained first, then 70,000 cycles are stepped, so the save lands partway
    // through the next sector.
    deliveries(2, machine.now());
    machine.step(70000);
    machine.set_frame(5);
    const std::vector<uint8_t> saved = section();
    const uint64_t saved_at = machine.now();
    const std::vector<Delivery> straight = deliveries(4, saved_at);
    ASSERT_EQ(straight.size(), 4u);

    cdrom_init(two_track().cue.c_str());
    // The restore happens 123,457 cycles later than the save. The deliveries are timed from the
    // load, so an exact match shows timing is kept relative to the state.
    machine.step(123457); // the load happens at another cycle
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
    CdromDebugState state;
    cdrom_debug_snapshot(&state);
    EXPECT_EQ(state.last_sector_frame, 0) << "the frame field is written as 0";
    EXPECT_EQ(section(), saved) << "a restored section writes back the same bytes";
    const std::vector<Delivery> restored = deliveries(4, machine.now());
    EXPECT_TRUE(restored == straight);
}

TEST_F(Snapshot, LidOpenAtSaveRestoresAFullCloseTime) {
    // Opens the lid and acknowledges the resulting interrupt, then saves 1,000,000 cycles into the
    // close time. The restore still waits the full 67,737,600 cycles: Getstat one cycle short
    // gives the lid-open response, and one more cycle changes it.
    debug_force_cd_reinsert();
    take();
    machine.step(1000000);
    const std::vector<uint8_t> saved = section();
    cdrom_init(two_track().cue.c_str());
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
    EXPECT_EQ(cdrom_has_disc(), 0);
    machine.step(67737600 - 1);
    EXPECT_EQ(hex(exec(0x01).bytes), "11");
    machine.step(1);
    EXPECT_EQ(hex(exec(0x01).bytes), "12");
    EXPECT_EQ(hex(exec(0x01).bytes), "02");
}

// Writes the value little-endian, the way the section's 32-bit fields are patched below.
void put_i32(std::vector<uint8_t>& s, size_t at, int32_t v) {
    for (int i = 0; i < 4; i++)
        s[at + i] = uint8_t(uint32_t(v) >> (8 * i));
}

TEST_F(Snapshot, DamagedSectionsAreRefusedWithoutAChange) {
    setloc(100);
    exec(0x0E, {0x80});
    exec(0x06);
    deliveries(1, machine.now());
    const std::vector<uint8_t> good = section();
    struct Damage {
        const char* what;
        size_t at;
        int32_t value;
        bool byte;
    };
    // Offsets into the 4,931-byte section. The first two cases patch single bytes, and the rest
    // patch 32-bit fields. Every case must be refused and must leave the section exactly as it
    // was.
    const Damage cases[] = {
        {"index_reg 4", 0, 4, true},
        {"irq_flag 8", 4, 8, true},
        {"param_count -1", 37, -1, false},
        {"param_count 17", 37, 17, false},
        {"response_read -1", 57, -1, false},
        {"response_read beyond the count", 57, 2, false},
        {"response_count 17", 61, 17, false},
        {"response_count -1", 61, -1, false},
        {"last_sector_size 2,341", 4761, 2341, false},
        {"last_sector_size -1", 4761, -1, false},
        {"speed divisor -1", 4879, -1, false},
        {"game divisor -1", 4883, -1, false},
        {"instant rate 0", 4887, 0, false},
        {"instant rate 4,097", 4887, 4097, false},
        {"queued parameter count 17", 4921, 17, false},
        {"queued parameter count -1", 4921, -1, false},
        {"read minute -1", 4807, -1, false},
        {"read second 60", 4811, 60, false},
        {"read sector 75", 4815, 75, false},
        {"read delay far below zero", 4821, INT32_MIN, false},
        {"CD-audio track 100", 4832, 100, false},
        {"CD-audio track -1", 4832, -1, false},
        {"CD-audio position at the top of int32", 4836, INT32_MAX, false},
        {"CD-audio position -1", 4836, -1, false},
        {"CD-audio delay far below zero", 4840, INT32_MIN, false},
    };
    for (const Damage& d : cases) {
        std::vector<uint8_t> bad = good;
        if (d.byte)
            bad[d.at] = uint8_t(d.value);
        else
            put_i32(bad, d.at, d.value);
        EXPECT_EQ(cdrom_snapshot_read(bad.data(), uint32_t(bad.size())), 0) << d.what;
        EXPECT_EQ(section(), good) << d.what << " changed the state";
    }
    // The length must be exactly 4,931 bytes, so one byte more or less is refused, and so is a
    // null buffer.
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_EQ(cdrom_snapshot_read(longer.data(), 4932), 0);
    EXPECT_EQ(cdrom_snapshot_read(good.data(), 4930), 0);
    EXPECT_EQ(cdrom_snapshot_read(nullptr, 4931), 0);
    EXPECT_EQ(section(), good);
}

TEST_F(Snapshot, OversizedSlotIsEmptiedAndAReadPositionBeyondItRestarts) {
    setloc(100);
    exec(0x0E, {0x80});
    exec(0x06);
    ASSERT_TRUE(wait_flag());
    std::vector<uint8_t> s = section();
    // A read position of 3,000 lies beyond the 2,048-byte slot, so on load it restarts at 0 while
    // the slot size is kept.
    put_i32(s, 2405, 3000); // read position beyond the 2,048 bytes
    ASSERT_EQ(cdrom_snapshot_read(s.data(), uint32_t(s.size())), 1);
    CdromDebugState state;
    cdrom_debug_snapshot(&state);
    EXPECT_EQ(state.sector_pos, 0);
    EXPECT_EQ(state.sector_size, 2048);
    // A slot size of 2,341 at this offset is accepted but empties the slot. The same value in the
    // field at 4761 refuses the whole section.
    put_i32(s, 2413, 2341);
    ASSERT_EQ(cdrom_snapshot_read(s.data(), uint32_t(s.size())), 1);
    cdrom_debug_snapshot(&state);
    EXPECT_EQ(state.sector_size, 0);
}

} // namespace

#include "snapshot/pst_writer.h"

namespace {

TEST(PstWriter, ByteWordAndBlockWritersCountWriteAndStopAtTheEnd) {
    // With no buffer the writer only counts: 1 + 8 + 5 = 14 bytes.
    PstWriter count = {nullptr, nullptr, 0};
    EXPECT_TRUE(pst_w_u8(&count, 1));
    EXPECT_TRUE(pst_w_u64(&count, 2));
    EXPECT_TRUE(pst_w_bytes(&count, nullptr, 5));
    EXPECT_EQ(count.count, 14u);

    uint8_t buf[14];
    memset(buf, 0xEE, sizeof buf);
    PstWriter w = {buf, buf + sizeof buf, 0};
    const uint8_t block[3] = {7, 8, 9};
    EXPECT_TRUE(pst_w_u8(&w, 0xA5));
    EXPECT_TRUE(pst_w_u64(&w, 0x0102030405060708ull));
    // A null block advances past two bytes without writing them, so those two keep their 0xEE
    // fill.
    EXPECT_TRUE(pst_w_bytes(&w, nullptr, 2)); // skipped, not written
    EXPECT_TRUE(pst_w_bytes(&w, block, 3));
    EXPECT_EQ(w.count, 14u);
    // The u64 is stored low byte first.
    EXPECT_EQ(hex({buf, buf + 14}), "A5 08 07 06 05 04 03 02 01 EE EE 07 08 09");
    EXPECT_FALSE(pst_w_u8(&w, 1)) << "no room left";
    // A failed write leaves the count unchanged.
    EXPECT_EQ(w.count, 14u);

    uint8_t small[7];
    PstWriter s = {small, small + sizeof small, 0};
    // Each write either fits whole or writes nothing: 8 bytes do not fit into 7, and the count
    // stays 0.
    EXPECT_FALSE(pst_w_u64(&s, 1));
    EXPECT_FALSE(pst_w_bytes(&s, block, 8));
    EXPECT_EQ(s.count, 0u);
    EXPECT_FALSE(pst_w_u8(nullptr, 1));
}

} // namespace
