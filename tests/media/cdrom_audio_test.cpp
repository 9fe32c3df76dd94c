// CD audio into the SPU: XA sectors decoded from hand-built sound groups in a
// generated image, and CD-DA playback of the generator's audio tracks, both
// observed at the SPU's CD-audio input (audio tap 1).
#include "debug/audio_trace.h"
#include "media/iso_reader.h"
#include "media/spu.h"
#include "media/xa_audio.h"
#include "tests/media/cdrom_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace cdrom_test {
namespace {

using Frames = std::vector<int16_t>; // interleaved stereo

// Frames [first, first + count) of audio tap 1, read back through its WAV dump.
Frames tap1_frames(const std::string& dir, uint64_t first, uint64_t count) {
    // The dump covers only frames [first, first + count) of tap 1, so the expected return value is
    // exactly count.
    const std::string path = dir + "/tap1.wav";
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_CD_IN, path.c_str(), int64_t(first), count), int(count));
    const std::vector<uint8_t> bytes = discgen::read_bytes(path);
    // Sized and zero-filled up front, so a dump shorter than the 44-byte WAV header plus the
    // samples yields silence of the right length rather than a short vector.
    Frames out(2 * count);
    if (bytes.size() >= 44 + out.size() * 2)
        memcpy(out.data(), bytes.data() + 44, out.size() * 2);
    return out;
}

// 18 sound groups: `header(unit)` for every group's unit headers and
// `nibble(group, unit, j)` for the 28 samples of each unit.
std::vector<uint8_t> sound_groups(const std::function<uint8_t(int)>& header,
                                  const std::function<int(int, int, int)>& nibble) {
    // Each group is 128 bytes: 16 header bytes, then 28 four-byte words of sample nibbles; the
    // zero fill matters because the nibbles are ORed in.
    std::vector<uint8_t> g(18 * 128, 0);
    for (int group = 0; group < 18; group++) {
        uint8_t* p = &g[size_t(group) * 128];
        for (int u = 0; u < 8; u++) {
            // Bytes 4-11 hold the eight unit headers in order; the next line repeats units 0-3 at
            // bytes 0-3 and units 4-7 at bytes 8-11.
            p[4 + u] = header(u);
            p[u < 4 ? u : u + 4] = header(u); // the copies a real sector carries
            for (int j = 0; j < 28; j++) {
                const uint8_t n = uint8_t(nibble(group, u, j) & 0xF);
                // Word j carries sample j of all eight units: unit u sits in byte u / 2, even
                // units in the low nibble and odd units in the high one, e.g. unit 5 sample 2
                // lands in the high nibble of byte 16 + 8 + 2 = 26.
                p[16 + 4 * j + u / 2] |= uint8_t((u & 1) ? n << 4 : n);
            }
        }
    }
    return g;
}

// Coding bytes for the XA subheader; the frame-count table below checks what each one yields.
constexpr uint8_t kMono378 = 0x00, kStereo378 = 0x01, kMono189 = 0x04, kStereo189 = 0x05;
// First LBA of the inserted XA sectors; each further sector takes the next LBA.
constexpr int kXaLba = 600;

// XA sectors placed in a data track and read with ReadS.
class XaDrive : public Drive {
  protected:
    void SetUp() override {
        cdrom_set_speed(1);
        cdrom_set_game_speed(1);
        cdrom_set_instant_rate(32);
        audio_trace_init();
        dir_ = device_harness::make_temp_dir();
    }
    void TearDown() override {
        Drive::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    struct Sector {
        uint8_t channel, coding;
        std::vector<uint8_t> groups;
    };

    // Turns the sectors into raw XA sectors at LBA 600, 601 and so on, with file number 1 to match
    // the filter that start() sets, and audio_sectors = 0 so no generated audio is added. The
    // drive is re-initialised with the new image, so tests with several rows call
    // cdrom_init(nullptr) before the next insert.
    void insert(const std::vector<Sector>& sectors) {
        discgen::DiscSpec spec;
        spec.audio_sectors = 0;
        for (size_t k = 0; k < sectors.size(); k++) {
            const uint32_t lba = uint32_t(kXaLba + k);
            spec.raw_sectors[lba] =
                discgen::xa_sector(lba, 1, sectors[k].channel, sectors[k].coding, sectors[k].groups.data());
        }
        const auto set = discgen::write_two_track_set(dir_, spec, "XA");
        cdrom_init(set.cue.c_str());
        ASSERT_EQ(cdrom_has_disc(), 1);
    }

    // Starts ReadS at the first XA sector with `mode` (filter file 1, channel 0).
    void start(uint8_t mode = 0x48) {
        // Setfilter (file 1, channel 0), Setmode, Setloc to the first XA sector, then ReadS; the
        // AnotherChannel test passes 0x40 instead of 0x48.
        exec(0x0D, {1, 0});
        exec(0x0E, {mode});
        setloc(kXaLba);
        exec(0x1B);
    }

    // The next push into the CD-audio ring; empty when none comes within
    // three sector times.
    Frames next_push() {
        // The limit is three sector times plus 200,000 cycles of slack; a false run_until means no
        // push came, which the mute and 8-bit test relies on.
        const uint64_t base = audio_trace_tap_total(AUDIO_TAP_CD_IN);
        if (!machine.run_until([&] { return audio_trace_tap_total(AUDIO_TAP_CD_IN) != base; }, 3 * 451584 + 200000))
            return {};
        // Reads back every frame pushed since base, so the push of a whole sector comes back as
        // one vector.
        return tap1_frames(dir_, base, audio_trace_tap_total(AUDIO_TAP_CD_IN) - base);
    }

    // Writes the four pending volume latches and applies them.
    void volume(uint8_t ll, uint8_t lr, uint8_t rl, uint8_t rr) {
        // LL and LR go to ports 2 and 3 of bank 2, RR and RL to ports 1 and 2 of bank 3, and 0x20
        // on port 3 of bank 3 applies the latches; the drive is left on bank 0.
        select(2);
        cdrom_write(kPort2, ll);
        cdrom_write(kPort3, lr);
        select(3);
        cdrom_write(kPort1, rr);
        cdrom_write(kPort2, rl);
        cdrom_write(kPort3, 0x20);
        select(0);
    }

    std::string dir_;
};

// Every unit of every group gets the same header and the same nibble.
std::vector<uint8_t> uniform(uint8_t header, int nibble) {
    return sound_groups([=](int) { return header; }, [=](int, int, int) { return nibble; });
}

// Even (left) units one way, odd (right) units the other.
std::vector<uint8_t> split(uint8_t even_header, int even_nibble, uint8_t odd_header, int odd_nibble) {
    // Unit parity decides the channel: in the stereo codings even units feed left and odd units
    // feed right.
    return sound_groups([=](int u) { return (u & 1) ? odd_header : even_header; },
                        [=](int, int u, int) { return (u & 1) ? odd_nibble : even_nibble; });
}

// Stops at the first frame that differs and reports it, so a wrong run shows one frame instead of
// thousands of failures.
void expect_constant(const Frames& f, size_t frames, int16_t l, int16_t r) {
    ASSERT_EQ(f.size(), 2 * frames);
    for (size_t i = 0; i < frames; i++)
        if (f[2 * i] != l || f[2 * i + 1] != r)
            FAIL() << "frame " << i << " is (" << f[2 * i] << ", " << f[2 * i + 1] << ")";
}

TEST_F(XaDrive, MonoImpulseDecodesThroughFilterThreeAndResamples) {
    // Header 0x30 is filter 3, range 0; the only nonzero nibble is sample 0 of unit 0 in group 0,
    // a 1 shifted left by 12 to 4096, and filter 3 carries that impulse into the samples after it.
    insert({{0, kMono378,
             sound_groups([](int) { return uint8_t(0x30); },
                          [](int g, int u, int j) { return g == 0 && u == 0 && j == 0 ? 1 : 0; })}});
    start();
    const Frames f = next_push();
    // 18 groups of 8 units of 28 samples give 4032 mono samples at 37.8 kHz; resampled to 44.1 kHz
    // that is 4032 × 7 / 6 = 4704 frames.
    ASSERT_EQ(f.size(), 2u * 4704);
    const int16_t expect[] = {4096, 5961, 6138, 4851, 2579, -62};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(f[2 * i], expect[i]) << "frame " << i;
        EXPECT_EQ(f[2 * i + 1], expect[i]) << "frame " << i;
    }
    // A mono coding puts the same sample on both channels of every frame.
    for (size_t i = 0; i < 4704; i++)
        ASSERT_EQ(f[2 * i], f[2 * i + 1]) << "mono frame " << i;
}

TEST_F(XaDrive, CodingsGiveTheirFrameCountsAndChannels) {
    // Stereo splits the 4032 samples into 2016 per channel: 2016 × 7 / 6 = 2352 frames at 37.8 kHz
    // and 2016 × 7 / 3 = 4704 at 18.9 kHz, while mono 18.9 gives 4032 × 7 / 3 = 9408. Left uses
    // range 12, so nibble 7 stays 7; right uses range 0, so nibble 8 (signed -8) becomes -8 << 12
    // = -32768. The 0x0D rows expect nibble 5 unshifted.
    struct Row {
        const char* name;
        uint8_t coding;
        std::vector<uint8_t> groups;
        size_t frames;
        int16_t l, r;
    } rows[] = {
        {"stereo 18.9", kStereo189, split(0x0C, 7, 0x00, 8), 4704, 7, -32768},
        {"stereo 37.8", kStereo378, split(0x0C, 7, 0x00, 8), 2352, 7, -32768},
        {"mono 18.9", kMono189, uniform(0x0D, 5), 9408, 5, 5},
        {"range 13 is shift 0", kMono378, uniform(0x0D, 5), 4704, 5, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        insert({{0, row.coding, row.groups}});
        start();
        expect_constant(next_push(), row.frames, row.l, row.r);
        // Ejects the disc so that the next row's insert starts from an empty drive.
        cdrom_init(nullptr);
    }
}

TEST_F(XaDrive, HistoryCarriesWithinAStreamAndRestartsOnAnother) {
    // Filter 1 with zero nibbles: this sector's output comes only from the history left by the
    // sector before it.
    const auto second = uniform(0x1C, 0);
    // The first sector is range 0 with nibble 2 throughout, so every sample is 2 << 12 = 8192.
    insert({{0, kMono378, uniform(0x00, 2)}, {0, kMono378, second}, {1, kMono378, uniform(0x00, 2)}});
    start();
    expect_constant(next_push(), 4704, 8192, 8192);
    const Frames f = next_push();
    ASSERT_EQ(f.size(), 2u * 4704);
    // Filter 1 scales the previous sample by 60 / 64, so the first decoded sample is 8192 × 60 /
    // 64 = 7680, and the resampled output continues the decay from there.
    const int16_t expect[] = {7680, 7269, 6879, 6509};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(f[2 * i], expect[i]) << "frame " << i;
}

TEST_F(XaDrive, AnotherChannelWithoutFilterStartsFromZeroHistory) {
    // With mode 0x40 the channel-1 sector is played as well; its filter-1, zero-nibble units start
    // from zero history, so the decay that gave 7680 above gives silence here.
    insert({{0, kMono378, uniform(0x00, 2)}, {1, kMono378, uniform(0x1C, 0)}});
    start(0x40);
    expect_constant(next_push(), 4704, 8192, 8192);
    expect_constant(next_push(), 4704, 0, 0);
}

TEST_F(XaDrive, VolumeLatchesApplyTheMatrix) {
    // Mono nibble -3 at range 13 decodes to -3, and at half gain -1.5 rounds toward minus infinity
    // to -2. Half gain on stereo turns 7 into 3 and -32768 into -16384. The swapped row sends the
    // right input to the left output and the left input to the right output at full gain.
    struct Row {
        const char* name;
        uint8_t coding;
        std::vector<uint8_t> groups;
        // 0x80 is unity gain, the value the test restores on the straight paths after each row.
        uint8_t vol[4]; // LL, LR, RL, RR
        size_t frames;
        int16_t l, r;
    } rows[] = {
        {"halved, toward -inf", kMono378, uniform(0x0D, -3), {0x40, 0, 0, 0x40}, 4704, -2, -2},
        {"halved stereo", kStereo189, split(0x0C, 7, 0x00, 8), {0x40, 0, 0, 0x40}, 4704, 3, -16384},
        {"swapped", kStereo189, split(0x0C, 7, 0x00, 8), {0, 0x80, 0x80, 0}, 4704, -32768, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        insert({{0, row.coding, row.groups}});
        volume(row.vol[0], row.vol[1], row.vol[2], row.vol[3]);
        start();
        expect_constant(next_push(), row.frames, row.l, row.r);
        // Puts the identity matrix back so the next row starts from unity gain.
        volume(0x80, 0, 0, 0x80);
        cdrom_init(nullptr);
    }
}

TEST_F(XaDrive, SilentRunsReachTheAudioTrace) {
    // Decoded frame f sits in group f / 224, unit f % 224 / 28, sample f % 28.
    insert({{0, 0x00,
             sound_groups([](int) { return uint8_t(0x0C); },
                          [](int g, int u, int j) {
                              // The frame index for this nibble, from the layout above; frames
                              // 1000-1099 form a run of 100 zero samples among ones, since range
                              // 12 keeps nibble 1 at 1.
                              const int f = g * 224 + u * 28 + j;
                              return f >= 1000 && f < 1100 ? 0 : 1;
                          })}});
    const uint64_t events_before = audio_trace_events_total();
    start();
    ASSERT_FALSE(next_push().empty());
    // Sized to the number of events recorded since the read began; the resize keeps only those the
    // getter actually copied.
    std::vector<AudioTraceEvent> events(size_t(audio_trace_events_total() - events_before));
    events.resize(audio_trace_events_get(events.data(), uint32_t(events.size())));
    std::vector<std::pair<uint32_t, uint32_t>> zero;
    for (const AudioTraceEvent& e : events)
        if (e.kind == AUDIO_EV_XA_ZERO)
            zero.push_back({e.a, e.b});
    // Both expected zero events carry the XA sector's LBA in a.
    const std::vector<std::pair<uint32_t, uint32_t>> expect = {{kXaLba, 16384100u}, {kXaLba, 287555701u}};
    EXPECT_EQ(zero, expect);
}

TEST_F(XaDrive, MuteAndEightBitCodingPushNothing) {
    // With the 8-bit coding nothing reaches the tap within next_push's limit.
    insert({{0, 0x10, uniform(0x0C, 3)}});
    start();
    EXPECT_TRUE(next_push().empty()) << "8-bit coding";
    cdrom_init(nullptr);

    insert({{0, kMono378, uniform(0x0C, 3)}});
    // Mute issued before the read also silences the XA sector.
    exec(0x0B); // Mute
    start();
    EXPECT_TRUE(next_push().empty()) << "muted";
}

// ---- CD-DA -------------------------------------------------------------------------------

constexpr uint32_t kSectorTime = 451584;

Frames generated(uint32_t index) {
    // A generated sector is 2352 bytes, 588 interleaved frames of two 16-bit samples, which is
    // exactly the size of f's storage.
    uint8_t raw[2352];
    discgen::audio_sector(index, raw);
    Frames f(2 * 588);
    memcpy(f.data(), raw, sizeof raw);
    return f;
}

// The largest absolute left sample of a sector, which the position reports carry in bytes 6 and 7.
int left_peak(uint32_t index) {
    const Frames f = generated(index);
    int peak = 0;
    for (int k = 0; k < 588; k++)
        peak = std::max(peak, std::abs(int(f[2 * k])));
    return peak;
}

// Plays the generator's two-track set: audio from LBA 1,150 (index 150 of
// the track file).
class CddaDrive : public Drive {
  protected:
    void SetUp() override {
        Drive::SetUp();
        audio_trace_init();
        dir_ = device_harness::make_temp_dir();
    }
    void TearDown() override {
        Drive::TearDown();
        // Puts the drive back to single speed, since the speed test sets divisors up to 4.
        cdrom_set_speed(1);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Runs to the next push; its cycle and frames (empty frames: none came).
    std::pair<uint64_t, Frames> next_push(uint64_t limit = 2 * kSectorTime) {
        // Uses the same run-until-change scheme as the XA fixture, but with a caller-chosen limit
        // (two sector times by default), and also returns the cycle at which the push was seen.
        const uint64_t base = audio_trace_tap_total(AUDIO_TAP_CD_IN);
        if (!machine.run_until([&] { return audio_trace_tap_total(AUDIO_TAP_CD_IN) != base; }, limit))
            return {machine.now(), {}};
        return {machine.now(), tap1_frames(dir_, base, audio_trace_tap_total(AUDIO_TAP_CD_IN) - base)};
    }

    // Data track 1, then audio tracks 2 and 3 of 100 sectors in their own
    // files without pregap; track 3 holds generated sectors from 1,000 on.
    void insert_three_tracks() {
        discgen::DiscSpec spec;
        spec.audio_sectors = 0;
        discgen::write_two_track_set(dir_, spec, "T");
        // One 100-sector buffer is reused for both tracks; each pass overwrites every sector in
        // it.
        std::vector<uint8_t> track(100 * 2352);
        for (int t = 2; t <= 3; t++) {
            for (uint32_t k = 0; k < 100; k++)
                discgen::audio_sector((t == 2 ? 0 : 1000) + k, &track[k * 2352]);
            discgen::write_bytes(dir_ + "/T" + std::to_string(t) + ".bin", track);
        }
        // Each file starts with index 1 at 00:00, so no track has a pregap.
        discgen::write_text(dir_ + "/three.cue",
                            discgen::cue_text({{"T (Track 1).bin", "BINARY", {{1, "MODE2/2352", {{1, 0}}}}},
                                               {"T2.bin", "BINARY", {{2, "AUDIO", {{1, 0}}}}},
                                               {"T3.bin", "BINARY", {{3, "AUDIO", {{1, 0}}}}}}));
        cdrom_init((dir_ + "/three.cue").c_str());
        ASSERT_EQ(cdrom_has_disc(), 1);
    }

    // Pauses and acknowledges everything that follows.
    void pause() {
        exec(0x09);
        // The predicate never returns true, so this always runs the full four sector times and
        // acknowledges every flag raised along the way.
        machine.run_until(
            [&] {
                if (flag())
                    take();
                return false;
            },
            4 * kSectorTime);
    }

    std::string dir_;
};

TEST_F(CddaDrive, PlaysOneSectorPerSingleSpeedSectorTimeWhateverTheSpeed) {
    struct Row {
        const char* name;
        uint8_t mode;
        int divisor;
    } rows[] = {{"single speed", 0x00, 1}, {"speed bit", 0x80, 1}, {"divisor 4", 0x80, 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both the divisor and Setmode's 0x80 bit are varied; playback must still push one sector
        // per single-speed sector time.
        cdrom_set_speed(row.divisor);
        exec(0x0E, {row.mode});
        const uint64_t t0 = machine.now();
        // Play track 2; its first pushed sector is index 150 of the track file.
        const Response ack = exec(0x03, {0x02});
        ASSERT_EQ(ack.code, 3);
        for (uint32_t k = 0; k < 4; k++) {
            auto [at, frames] = next_push();
            // Push k arrives exactly (k + 1) sector times after the Play command, e.g. the fourth
            // at t0 + 4 × 451,584.
            EXPECT_EQ(at, t0 + (k + 1) * kSectorTime) << "sector " << k;
            EXPECT_EQ(frames, generated(150 + k)) << "sector " << k;
        }
        pause();
    }
}

TEST_F(CddaDrive, ReportsAlternateAbsoluteAndRelativePositions) {
    // Mode 0x04 turns on the position reports, which arrive as INT1.
    exec(0x0E, {0x04});
    exec(0x03, {0x02});
    auto report = [&](uint32_t index) {
        const int p = left_peak(index);
        // The expected report is status 0x82, track 02, index 01, 0x00, two position bytes that
        // each case fills in, then the sector's left peak, low byte first.
        return std::vector<uint8_t>{0x82, 0x02, 0x01, 0x00, 0, 0, uint8_t(p & 0xFF), uint8_t(p >> 8)};
    };
    ASSERT_TRUE(wait_flag(8 * kSectorTime));
    std::vector<uint8_t> expect = report(155);
    // Relative to track 2's start at LBA 1,150: 1,155 − 1,150 = 5 frames, with 0x80 in byte 4 for
    // the relative form.
    expect[4] = 0x80, expect[5] = 0x05; // LBA 1,155: relative 00:00:05
    Response r = take();
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(hex(r.bytes), hex(expect));

    ASSERT_TRUE(wait_flag(12 * kSectorTime));
    expect = report(165);
    // The absolute position adds the 150-sector offset: 1,165 + 150 = 1,315 = 17 × 75 + 40,
    // written in BCD as 0x17 and 0x40.
    expect[4] = 0x17, expect[5] = 0x40; // LBA 1,165: absolute 00:17:40
    EXPECT_EQ(hex(take().bytes), hex(expect));

    // LBA 1,175 reports relative 00:00:25; left unacknowledged, it is not
    // replaced by the reports that fall due meanwhile.
    ASSERT_TRUE(wait_flag(12 * kSectorTime));
    // Twenty more sector times pass while the 1,175 report stays unacknowledged.
    machine.step(20 * kSectorTime);
    r = take();
    EXPECT_EQ(r.code, 1);
    expect = report(175);
    expect[4] = 0x80, expect[5] = 0x25;
    EXPECT_EQ(hex(r.bytes), hex(expect));
}

TEST_F(CddaDrive, TrackEndsStopOrContinue) {
    insert_three_tracks();
    struct Row {
        const char* name;
        uint8_t mode;
        uint8_t track;
        bool continues;
    } rows[] = {
        {"auto-pause", 0x02, 0x02, false}, {"into track 3", 0x00, 0x02, true}, {"last track", 0x00, 0x03, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        exec(0x0E, {row.mode});
        exec(0x03, {row.track});
        // Each track is 100 sectors, and every one of them must push a full 588-frame sector.
        for (int k = 0; k < 100; k++)
            ASSERT_EQ(next_push().second.size(), 2u * 588) << "sector " << k;
        if (row.continues) {
            EXPECT_EQ(next_push().second, generated(1000));
        } else {
            // INT4 with status 02 marks the stop at the end of a track: at the end of track 2 with
            // auto-pause, and at the end of the last track without it.
            ASSERT_TRUE(wait_flag(1));
            const Response r = take();
            EXPECT_EQ(r.code, 4);
            EXPECT_EQ(hex(r.bytes), "02");
            // After the stop, no further sector is pushed.
            EXPECT_TRUE(next_push().second.empty());
        }
        pause();
    }
}

TEST_F(CddaDrive, DataEndWaitsForTheReportsAcknowledge) {
    insert_three_tracks();
    // Mode 0x06 combines the report bit 0x04 with the auto-pause bit 0x02 used in the rows above.
    exec(0x0E, {0x06});
    exec(0x03, {0x02});
    // Track 2 covers LBA 1,000-1,099: the last report is at 1,090 (00:16:40).
    for (int k = 0; k < 100; k++) {
        next_push();
        // Reports are acknowledged only for the first 90 pushes, so the last one, at 1,090, is
        // still pending when the track ends.
        if (flag() && k < 90)
            take();
    }
    machine.step(3 * kSectorTime);
    Response r = take();
    EXPECT_EQ(r.code, 1) << hex(r.bytes);
    // 0x40 is the frames byte of 00:16:40: 1,090 + 150 = 1,240 = 16 × 75 + 40.
    EXPECT_EQ(r.bytes[5], 0x40) << hex(r.bytes);
    // The INT4 that ends the track appears one cycle after the pending report is taken.
    machine.step(1);
    r = take();
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(hex(r.bytes), "02");
}

TEST_F(CddaDrive, ABacklogPlaysSixteenSectorsAndDropsTheRest) {
    exec(0x03, {0x02});
    const uint64_t base = audio_trace_tap_total(AUDIO_TAP_CD_IN);
    // Steps twenty sector times in one go, yet only 16 sectors' frames (16 × 588 = 9,408) reach
    // the tap.
    machine.step(20 * kSectorTime);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_CD_IN) - base, 16u * 588);
    const uint64_t t = machine.now();
    // The dropped sectors are not played late: the next push comes one sector time after the step.
    EXPECT_EQ(next_push().first, t + kSectorTime);
}

} // namespace
} // namespace cdrom_test
