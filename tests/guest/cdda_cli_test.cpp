// A guest program plays the generated disc's audio track; guest-run renders
// the SPU in guest time and --wav records the CD audio through its mix. The
// track plays exactly from its first frame, without a gap, and the SPU never
// finds its CD-audio ring empty while it plays.
#include "tests/guest/cd_stream_check.h"
#include "tests/guest/cli_run.h"
#include "tests/support/discgen/discgen.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

namespace {

constexpr uint32_t kVblanks = 200;

// The generated track from its first played sector (file index 150) on, as
// the program's mix plays it.
std::vector<int16_t> track_frames(uint32_t sectors) {
    std::vector<int16_t> frames(size_t(2 * 588) * sectors);
    for (uint32_t k = 0; k < sectors; k++) {
        uint8_t raw[2352];
        discgen::audio_sector(150 + k, raw);
        for (size_t i = 0; i < 2 * 588; i++)
            frames[size_t(k) * 2 * 588 + i] = cd_stream::mixed(int16_t(raw[2 * i] | raw[2 * i + 1] << 8));
    }
    return frames;
}

TEST(CddaCli, TheAudioTrackReachesTheWavFile) {
    guest_cli::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const discgen::DiscSet set = discgen::write_two_track_set(dir.path, discgen::DiscSpec{});
    const std::string wav = dir.path + "/out.wav";
    const guest_cli::CliRun run =
        guest_cli::run_cli({std::string(TARNIS_GUEST_DIR) + "/cdda_play.exe", "--disc", set.cue, "--vblanks",
                            std::to_string(kVblanks), "--wav", wav, "--dump", "0x80100000:4"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("80100000: C0 A0 DD 0C"), std::string::npos) << run.out;

    const std::vector<int16_t> out = cd_stream::wav_samples(wav);
    ASSERT_GE(out.size() / 2, size_t(44100 + 88200)) << "too little sound rendered";
    EXPECT_EQ(cd_stream::judge_stream(out, track_frames(300)), "");
}

TEST(CddaCli, TheRingNeverRunsDryWhileTheTrackPlays) {
    guest_cli::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const discgen::DiscSet set = discgen::write_two_track_set(dir.path, discgen::DiscSpec{});
    const cd_stream::Recording rec =
        cd_stream::record(std::string(TARNIS_GUEST_DIR) + "/cdda_play.exe", set.cue, kVblanks);
    ASSERT_EQ(rec.error, "");
    EXPECT_EQ(cd_stream::judge_ring(rec.ring), "");
    EXPECT_EQ(cd_stream::judge_stream(rec.wav, track_frames(300)), "");
}

} // namespace
