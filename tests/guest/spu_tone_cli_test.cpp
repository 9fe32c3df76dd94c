// A guest program uploads one looping ADPCM block by DMA and keys a voice
// on; guest-run renders the SPU in guest time and writes it with --wav.
#include "tests/guest/cli_run.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using guest_cli::TempDir;

// The header as python3's wave module reads it: "rate channels width frames".
std::string wave_header(const std::string& path) {
    // The path is put inside single quotes so the shell passes it as one argument. If popen fails,
    // the result is empty, so the caller's sscanf matches nothing and its assertion fails.
    const std::string command = "python3 -c \"import sys, wave; w = wave.open(sys.argv[1], 'rb'); "
                                "print(w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes())\" '" +
                                path + "'";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    return out;
}

// The interleaved samples of the file's data chunk.
std::vector<int16_t> wav_samples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples;
    // Skips the 12-byte RIFF header so that the walk starts at the first chunk. Each chunk is a
    // 4-byte id and a little-endian 32-bit size, followed by its body.
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint32_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | uint32_t(file[at + 7]) << 24;
        if (std::string(file.begin() + long(at), file.begin() + long(at) + 4) == "data") {
            // Stops at the chunk's declared end or at the end of the file, whichever comes first.
            // A truncated data chunk still gives every whole sample it holds.
            for (size_t i = at + 8; i + 1 < at + 8 + size && i + 1 < file.size(); i += 2)
                samples.push_back(int16_t(file[i] | file[i + 1] << 8));
            break;
        }
        // An odd-sized body is followed by a pad byte, so a 7-byte chunk advances the walk by 8 +
        // 7 + 1 = 16.
        at += 8 + size + (size & 1);
    }
    return samples;
}

TEST(SpuToneCli, RendersTheLoopingBlockAsASquareWave) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string wav = dir.path + "/out.wav";
    const guest_cli::CliRun run = guest_cli::run_cli(
        {std::string(TARNIS_GUEST_DIR) + "/spu_tone.exe", "--vblanks", "20", "--wav", wav, "--dump", "0x80100000:4"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("80100000: 0D F0 DE C0"), std::string::npos) << "the program keyed the voice on";

    const std::string header = wave_header(wav);
    int rate = 0, channels = 0, width = 0;
    unsigned long wave_frames = 0;
    ASSERT_EQ(sscanf(header.c_str(), "%d %d %d %lu", &rate, &channels, &width, &wave_frames), 4) << header;
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(width, 2);

    const std::vector<int16_t> samples = wav_samples(wav);
    const size_t frames = samples.size() / 2;
    EXPECT_EQ(frames, wave_frames);
    size_t nonsilent = 0, start = frames;
    for (size_t f = 0; f < frames; f++)
        if ((samples[f * 2] || samples[f * 2 + 1]) && ++nonsilent == 64) {
            start = f;
            break;
        }
    // The window needs 2000 frames, plus one period of 28 beyond them to compare each frame
    // against.
    ASSERT_LT(start + 2000 + 28, frames) << "too little sound rendered";
    // The plateaus are the values held longest; the Gaussian filter's edges
    // overshoot them by a step or two.
    std::map<int16_t, int> count;
    for (size_t f = start; f < start + 2000; f++) {
        for (int side = 0; side < 2; side++) {
            const int16_t s = samples[f * 2 + size_t(side)];
            // At pitch 0x1000 the voice plays one sample per 44,100 Hz frame, so the 14 high and
            // 14 low samples repeat every 28 frames.
            ASSERT_EQ(s, samples[(f + 28) * 2 + size_t(side)]) << "period of 28 frames at frame " << f;
        }
        ASSERT_EQ(samples[f * 2], samples[f * 2 + 1]) << "both channels alike at frame " << f;
        count[samples[f * 2]]++;
    }
    int16_t high = 0, low = 0;
    // Picks the most frequent positive and negative values. Because the comparison is strict, a
    // tie keeps the value met first, which is the lower one.
    for (const auto& [value, n] : count) {
        if (value > 0 && n > count[high])
            high = value;
        if (value < 0 && n > count[low])
            low = value;
    }
    EXPECT_EQ(high, 28555) << "plateau: 32,640 x 0x7000 >> 15 through envelope, voice and main volume";
    EXPECT_EQ(low, -28558);
}

TEST(SpuToneCli, AnUnwritableWavFailsTheRun) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string err;
    const guest_cli::CliRun run = guest_cli::run_cli(
        {std::string(TARNIS_GUEST_DIR) + "/spu_tone.exe", "--vblanks", "2", "--wav", dir.path + "/missing/out.wav"},
        &err);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(err.find("cannot write the rendered sound"), std::string::npos) << err;
}

} // namespace
