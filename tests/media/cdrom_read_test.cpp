// The read engine: sector pace, the ring and the data port, held and lost
// INT1s, the DMA side, XA withholding and the raw and made-up headers.
#include "tests/media/cdrom_fixture.h"

#include <string.h>

using namespace cdrom_test;

namespace {

// The image is built once and kept in a static. It uses the same default DiscSpec as two_track(),
// so these 2,048 bytes are what the drive should deliver for `lba`.
std::vector<uint8_t> user_data(uint32_t lba) {
    static const discgen::IsoImage image{discgen::DiscSpec{}};
    std::vector<uint8_t> out(2048);
    image.user_data(lba, out.data());
    return out;
}

// The same image's full 2,352-byte frame, for the modes that expose the header and subheader.
std::vector<uint8_t> raw_sector(uint32_t lba) {
    static const discgen::IsoImage image{discgen::DiscSpec{}};
    std::vector<uint8_t> out(2352);
    discgen::data_sector(image, lba, out.data());
    return out;
}

class Reading : public Drive {
  protected:
    CdromDebugState debug() {
        CdromDebugState s;
        cdrom_debug_snapshot(&s);
        return s;
    }

    // Setloc, Setmode and ReadN, each acknowledged; returns the ReadN cycle.
    uint64_t start(int lba, uint8_t mode) {
        setloc(lba);
        exec(0x0E, {mode});
        // The time is taken before ReadN is sent, so the pace checks measure from the command.
        const uint64_t t = machine.now();
        const Response r = exec(0x06);
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(hex(r.bytes), "22");
        return t;
    }

    // Bit 0x80 of port 3 in bank 0 is the request bit. Clearing it and setting it again rewinds
    // the data port to byte 0, as the pace test checks.
    void request(bool on) {
        select(0);
        cdrom_write(kPort3, on ? 0x80 : 0x00);
    }

    std::vector<uint8_t> read_port(size_t n) {
        std::vector<uint8_t> out(n);
        for (uint8_t& b : out)
            b = uint8_t(cdrom_read(kPort2));
        return out;
    }
};

TEST_F(Reading, DoubleSpeedPaceAndTheDataPort) {
    // Mode 0x80 runs at double speed. The first sector takes 451,584 cycles, twice the
    // 225,792-cycle 2x sector time checked further down.
    const uint64_t t0 = start(16, 0x80);
    ASSERT_TRUE(wait_flag());
    const uint64_t first = machine.now();
    EXPECT_EQ(first - t0, 451584u) << "first sector: twice the 2x sector time";
    EXPECT_EQ(flag(), 1);
    // The flag is visible at `first`, and the harness records the raise 5,000 cycles later,
    // carrying code 1.
    EXPECT_EQ(machine.run_to_event(), 5000u);
    const auto raises = machine.raises(2);
    ASSERT_FALSE(raises.empty());
    EXPECT_EQ(raises.back().cycle, first + 5000);
    EXPECT_EQ(raises.back().detail, 1u);

    request(true);
    // Status bit 0x40 stays set while unread slot bytes remain, and it clears once all 2,048 bytes
    // have been taken.
    EXPECT_TRUE(cdrom_read(kPort0) & 0x40);
    EXPECT_EQ(read_port(2048), user_data(16)) << "the PVD";
    EXPECT_FALSE(cdrom_read(kPort0) & 0x40);
    EXPECT_EQ(cdrom_read(kPort2), 0u) << "exhausted";
    request(false);
    request(true);
    const std::vector<uint8_t> pvd = user_data(16);
    EXPECT_EQ(read_port(16), std::vector<uint8_t>(pvd.begin(), pvd.begin() + 16))
        << "clearing and setting the request bit rereads from byte 0";
    request(false);
    take();

    ASSERT_TRUE(wait_flag());
    // The next sector follows one 2x sector time after the first, and it is LBA 17.
    EXPECT_EQ(machine.now() - first, 225792u);
    EXPECT_EQ(cdrom_get_delivered_lba(), 17);
    take();
}

TEST_F(Reading, WholeSectorsFromTheRawImageAndMadeUpHeadersFromAnIso) {
    // Mode 0xA0 gives 2,340-byte slots. That is 585 words, the raw frame without its 12 sync
    // bytes, which is why the compare below starts at offset 12.
    start(16, 0xA0);
    ASSERT_TRUE(wait_flag());
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);
    request(true);
    const std::vector<uint8_t> raw = raw_sector(16);
    EXPECT_EQ(read_port(2340), std::vector<uint8_t>(raw.begin() + 12, raw.begin() + 12 + 2340));
    take();

    const std::string iso = discgen::write_iso(machine.dir(), discgen::DiscSpec{}, "GAME.ISO");
    cdrom_init(iso.c_str());
    start(16, 0xA0);
    ASSERT_TRUE(wait_flag());
    // A plain ISO holds no headers, so the slot is 2,060 bytes (515 words): a 12-byte header made
    // up by the drive plus the 2,048 user bytes. Its first three bytes are the BCD position of LBA
    // 166, 00:02:16.
    EXPECT_EQ(cdrom_dma_sector_word_count(), 515u);
    request(true);
    const std::vector<uint8_t> slot = read_port(2060);
    EXPECT_EQ(hex({slot.begin(), slot.begin() + 12}), "00 02 16 02 00 00 00 00 00 00 00 00");
    EXPECT_EQ(std::vector<uint8_t>(slot.begin() + 12, slot.end()), user_data(16));
}

TEST_F(Reading, DmaWordsAreTheSlotBytes) {
    start(20, 0x80);
    // The word count follows from the mode alone, before any sector has arrived.
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512u) << "empty slot, 2,048-byte mode";
    ASSERT_TRUE(wait_flag());
    EXPECT_EQ(cdrom_dma_ready(), 0) << "request bit clear";
    EXPECT_EQ(cdrom_dma_read(), 0u);
    request(true);
    const std::vector<uint8_t> expect = user_data(20);
    for (uint32_t i = 0; i < 512; i++) {
        ASSERT_EQ(cdrom_dma_ready(), 1) << "word " << i;
        uint32_t want;
        // memcpy assembles the word in host byte order. The drive's words match this on a
        // little-endian host.
        memcpy(&want, &expect[i * 4], 4);
        ASSERT_EQ(cdrom_dma_read(), want) << "word " << i;
    }
    EXPECT_EQ(cdrom_dma_ready(), 0);
    EXPECT_EQ(cdrom_dma_read(), 0u);
}

TEST_F(Reading, InstantPaceAndTheWaitForAGuestThatDoesNotAcknowledge) {
    // Speed 0 reads at the instant rate: 564,480 / 32 = 17,640 cycles per sector.
    cdrom_set_speed(0);
    cdrom_set_instant_rate(32);
    const uint64_t t0 = start(16, 0x00);
    ASSERT_TRUE(wait_flag());
    EXPECT_EQ(machine.now() - t0, 17640u);
    take();
    ASSERT_TRUE(wait_flag());
    const uint64_t first = machine.now();
    take();
    ASSERT_TRUE(wait_flag());
    EXPECT_EQ(machine.now() - first, 17640u) << "every 17,640 cycles while acknowledged";

    // No acknowledge: the read waits for the guest, at most one 1x sector time.
    const uint64_t unacked = machine.now();
    const uint64_t held_before = debug().int1_held;
    // Polls in 1,000-cycle steps until another INT1 is held. This gives the upper bound: one 1x
    // sector time, plus one instant sector, plus one step of granularity.
    while (debug().int1_held == held_before)
        machine.step(1000);
    const uint64_t waited = machine.now() - unacked;
    EXPECT_GE(waited, 451584u);
    EXPECT_LE(waited, 451584u + 17640u + 1000u);
    EXPECT_GT(debug().accel_waits, 0u);
}

TEST_F(Reading, HeldInt1IsDeliveredAfterTheAcknowledgeAndANewerOneCountsAsLost) {
    start(16, 0x80);
    ASSERT_TRUE(wait_flag());
    const CdromDebugState before = debug();
    // 225,792 cycles is one 2x sector time. With the flag still set, the next sector's INT1 is
    // held; after a second step, sector 18 replaces it and the replaced one counts as lost.
    machine.step(225792);
    EXPECT_EQ(debug().int1_held, before.int1_held + 1);
    EXPECT_EQ(debug().int1_held_now, 1);
    machine.step(225792);
    EXPECT_EQ(debug().int1_lost, before.int1_lost + 1) << "a newer sector replaces the held INT1";
    EXPECT_EQ(cdrom_get_delivered_lba(), 18);

    take();
    EXPECT_EQ(flag(), 0);
    EXPECT_EQ(machine.run_to_event(), 500u) << "the held INT1 follows 500 cycles after the acknowledge";
    EXPECT_EQ(flag(), 1);
    request(true);
    EXPECT_EQ(read_port(2048), user_data(18));
}

TEST_F(Reading, NinthUnreadSectorCountsOneDrop) {
    start(16, 0x80);
    const uint64_t dropped = debug().ring_dropped;
    // Each sector is acknowledged but its data is never read, so the slots stay occupied. Eight of
    // them fill the ring without a drop, and the ninth sector counts one.
    for (int i = 0; i < 8; i++) {
        ASSERT_TRUE(wait_flag());
        take();
    }
    EXPECT_EQ(debug().ring_dropped, dropped);
    ASSERT_TRUE(wait_flag());
    EXPECT_EQ(debug().ring_dropped, dropped + 1);
}

TEST_F(Reading, ReadNWithTheSameTargetKeepsTheRunningRead) {
    const uint64_t t0 = start(16, 0x80);
    machine.step(100000);
    setloc(16);
    // ReadN is sent again after a Setloc to the same LBA. The first INT1 still lands 451,584
    // cycles after the original t0.
    EXPECT_EQ(hex(exec(0x06).bytes), "22");
    ASSERT_TRUE(wait_flag());
    EXPECT_EQ(machine.now() - t0, 451584u) << "not restarted";
}

TEST_F(Reading, RealTimeAudioSectorsAreConsumedOrWithheldByTheMode) {
    // LBA 67 of the generator's disc is a Form 2 real-time audio sector.
    struct Case {
        const char* what;
        uint8_t mode;
        int first_int1_lba;
        int xa_active;
    };
    const Case cases[] = {
        {"XA on: consumed as audio", 0xC0, 68, 1},
        {"XA on, filter matches: consumed", 0xC8, 68, 1},
        {"XA off, filter off: delivered as data", 0x80, 67, 0},
        {"XA off, filter on: withheld", 0x88, 68, 0},
    };
    for (const Case& c : cases) {
        // The drive is reinitialised for each case, so no stream state or delivered LBA carries
        // over from the previous case.
        cdrom_init(two_track().cue.c_str());
        // Command 0x0D sets the filter to file 1, channel 0. The identity test shows these are the
        // values LBA 67 carries.
        exec(0x0D, {0x01, 0x00});
        start(67, c.mode);
        ASSERT_TRUE(wait_flag()) << c.what;
        EXPECT_EQ(cdrom_get_delivered_lba(), c.first_int1_lba) << c.what;
        EXPECT_EQ(cdrom_xa_stream_active(), c.xa_active) << c.what;
        take();
    }
    // The filter names another channel: XA on, not decoded, and withheld.
    cdrom_init(two_track().cue.c_str());
    exec(0x0D, {0x01, 0x05});
    start(67, 0xC8);
    ASSERT_TRUE(wait_flag());
    EXPECT_EQ(cdrom_get_delivered_lba(), 68);
    EXPECT_EQ(cdrom_xa_stream_active(), 0);
}

TEST_F(Reading, XaStreamIdentityIsTrackedAndResetBySetmode) {
    auto identity = [] {
        std::vector<uint8_t> s(cdrom_snapshot_bytes());
        cdrom_snapshot_write(s.data());
        return hex({s.begin() + 4872, s.begin() + 4879}); // file, channel, coding, active
    };
    EXPECT_EQ(identity(), "FF FF FF 00 00 00 00");
    start(67, 0xC0);
    ASSERT_TRUE(wait_flag());
    EXPECT_EQ(identity(), "01 00 00 01 00 00 00") << "file 1, channel 0, 4-bit mono 37,800 Hz";
    take();
    // Setmode 0x80 has bit 0x40 clear, and that alone clears the identity back to the no-stream
    // bytes.
    exec(0x0E, {0x80});
    EXPECT_EQ(identity(), "FF FF FF 00 00 00 00") << "Setmode without XA resets the stream";
}

TEST_F(Reading, PauseStopsTheReadAndTheLoadQueryFollowsTheBursts) {
    start(16, 0x80);
    EXPECT_EQ(cdrom_load_in_progress(), 1);
    ASSERT_TRUE(wait_flag());
    take();
    exec(0x09);
    ASSERT_TRUE(wait_flag());
    EXPECT_EQ(take().code, 2);
    EXPECT_EQ(cdrom_data_read_active(), 0);
    // After the Pause the query stays 1 through frame 30 and drops at frame 31.
    machine.set_frame(30);
    EXPECT_EQ(cdrom_load_in_progress(), 1) << "within 30 frames of the last burst";
    machine.set_frame(31);
    EXPECT_EQ(cdrom_load_in_progress(), 0);
}

} // namespace
