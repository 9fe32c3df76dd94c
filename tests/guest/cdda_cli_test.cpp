// A guest program plays the generated disc's audio track; guest-run renders
// the SPU in guest time and --wav records the CD audio through its mix.
#include "tests/guest/cli_run.h"
#include "tests/support/discgen/discgen.h"

#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<int16_t> wav_samples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples;
    if (file.size() > 44)
        for (size_t i = 44; i + 1 < file.size(); i += 2)
            samples.push_back(int16_t(file[i] | file[i + 1] << 8));
    return samples;
}

// CD volume 0x7FFF, then main volume 0x3FFF (doubled to 0x7FFE).
int16_t mixed(int16_t s) {
    return int16_t(((int32_t(s) * 32767 >> 15) * 32766) >> 15);
}

TEST(CddaCli, TheAudioTrackReachesTheWavFile) {
    guest_cli::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const discgen::DiscSet set = discgen::write_two_track_set(dir.path, discgen::DiscSpec{});
    const std::string wav = dir.path + "/out.wav";
    const guest_cli::CliRun run =
        guest_cli::run_cli({std::string(TARNIS_GUEST_DIR) + "/cdda_play.exe", "--disc", set.cue, "--vblanks", "200",
                            "--wav", wav, "--dump", "0x80100000:4"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("80100000: C0 A0 DD 0C"), std::string::npos) << run.out;

    const std::vector<int16_t> out = wav_samples(wav);
    ASSERT_GE(out.size() / 2, size_t(44100 + 88200)) << "too little sound rendered";
    // The generated track from its first played sector (file index 150) on.
    std::vector<int16_t> gen(size_t(2 * 588 * 300));
    for (uint32_t k = 0; k < 300; k++) {
        uint8_t raw[2352];
        discgen::audio_sector(150 + k, raw);
        memcpy(&gen[size_t(k) * 2 * 588], raw, sizeof raw);
    }
    // The offset at which frame 44,100 of the file matches 32 generated frames.
    const size_t w0 = 44100;
    long offset = -1;
    for (size_t n = 0; n + 32 < gen.size() / 2 && offset < 0; n++) {
        bool match = true;
        for (size_t j = 0; j < 32 && match; j++)
            match =
                out[2 * (w0 + j)] == mixed(gen[2 * (n + j)]) && out[2 * (w0 + j) + 1] == mixed(gen[2 * (n + j) + 1]);
        if (match)
            offset = long(n) - long(w0);
    }
    ASSERT_GE(offset + long(w0), 0) << "no generated frame lines up with 1 s into the file";
    for (size_t w = w0; w < w0 + 88200; w++) {
        const size_t n = size_t(long(w) + offset);
        ASSERT_LT(n, gen.size() / 2);
        ASSERT_EQ(out[2 * w], mixed(gen[2 * n])) << "frame " << w;
        ASSERT_EQ(out[2 * w + 1], mixed(gen[2 * n + 1])) << "frame " << w;
    }
}

} // namespace
