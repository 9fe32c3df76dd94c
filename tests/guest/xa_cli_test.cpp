// A guest program streams XA audio from generated discs. Two regions of 256
// sectors interleaved eight ways, one mono at 37.8 kHz and one stereo at
// 18.9 kHz, each channel its own tone: the drive's channel filter must pick
// one stream, and its tone must reach guest-run's --wav file clean from its
// first frame. Then streams the test makes itself, a random file and channel
// among fifteen noise decoys at a random place, at double speed interleaved
// 16 ways and at single speed interleaved 8 ways (exactly the playback rate):
// each must play gap-free at one lag with the SPU's CD-audio ring never dry.
#include "media/xa_audio.h"
#include "tests/guest/cd_stream_check.h"
#include "tests/guest/cli_run.h"
#include "tests/support/discgen/discgen.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <complex>
#include <random>
#include <utility>
#include <vector>

namespace {

using cd_stream::wav_samples;

constexpr uint32_t kRegionA = 600; // 00:10:00
constexpr uint32_t kRegionB = 900; // 00:14:00
constexpr uint32_t kRegionSectors = 256;
constexpr uint8_t kModeSingle = 0x48, kModeDouble = 0xC8; // XA ADPCM and the filter

// A copy of xa_stream.exe in `dir` that plays the stream of `file` and
// `channel` from `lba` with Setmode `mode`.
std::string xa_program(const std::string& dir, uint32_t lba, uint8_t file, uint8_t channel, uint8_t mode) {
    std::vector<uint8_t> exe = discgen::read_bytes(std::string(TARNIS_GUEST_DIR) + "/xa_stream.exe");
    static const uint8_t marker[4] = {'X', 'A', 'S', 'T'};
    const auto at = std::search(exe.begin(), exe.end(), marker, marker + 4);
    EXPECT_NE(at, exe.end()) << "xa_stream.exe has no parameter block";
    if (at == exe.end())
        return "";
    const uint32_t words[4] = {lba, file, channel, mode};
    for (int i = 0; i < 4; i++)
        for (int b = 0; b < 4; b++)
            at[4 + 4 * i + b] = uint8_t(words[i] >> (8 * b));
    const std::string path = dir + "/xa_stream_" + std::to_string(lba) + "_" + std::to_string(file) + "_" +
                             std::to_string(channel) + "_" + std::to_string(mode) + ".exe";
    discgen::write_bytes(path, exe);
    return path;
}

// The frames the drive hands the SPU for a stream's sectors, in order, as
// the guest program's mix plays them.
std::vector<int16_t> stream_frames(const std::vector<const std::vector<uint8_t>*>& sectors) {
    static int16_t decoded[2 * kXaMaxDecodedFrames], resampled[2 * kXaMaxOutputFrames];
    int32_t hist_l[2] = {0, 0}, hist_r[2] = {0, 0};
    std::vector<int16_t> out;
    for (const std::vector<uint8_t>* raw : sectors) {
        const uint8_t coding = (*raw)[19];
        const int n = xa_decode_sector(raw->data(), coding & 1, hist_l, hist_r, decoded);
        const int m = xa_resample(decoded, n, (coding >> 2) & 3 ? 18900 : 37800, resampled);
        for (int i = 0; i < 2 * m; i++)
            out.push_back(cd_stream::mixed(resampled[i]));
    }
    return out;
}

void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; k++, wk *= w) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

struct Spectrum {
    std::vector<double> magnitude;
    double bin_hz;
    double peak_hz() const {
        size_t best = 1;
        for (size_t k = 1; k + 1 < magnitude.size(); k++)
            if (magnitude[k] > magnitude[best])
                best = k;
        const double a = magnitude[best - 1], b = magnitude[best], c = magnitude[best + 1];
        const double shift = 0.5 * (a - c) / (a - 2 * b + c);
        return (double(best) + shift) * bin_hz;
    }
    double level_near(double hz) const {
        const long centre = lround(hz / bin_hz);
        double best = 0;
        for (long k = centre - 4; k <= centre + 4; k++)
            if (k > 0 && size_t(k) < magnitude.size())
                best = std::max(best, magnitude[size_t(k)]);
        return best;
    }
};

// One side of `frames` frames from `first`, Hann-windowed and zero-padded.
Spectrum spectrum(const std::vector<int16_t>& wav, size_t first, size_t frames, int side) {
    size_t n = 1;
    while (n < frames)
        n <<= 1;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < frames; i++) {
        const double w = 0.5 - 0.5 * cos(2 * M_PI * double(i) / double(frames - 1));
        a[i] = w * wav[2 * (first + i) + size_t(side)];
    }
    fft(a);
    Spectrum s;
    s.bin_hz = 44100.0 / double(n);
    s.magnitude.resize(n / 2);
    for (size_t k = 0; k < n / 2; k++)
        s.magnitude[k] = std::abs(a[k]);
    return s;
}

class XaCli : public ::testing::Test {
  protected:
    static guest_cli::TempDir* dir;
    static std::string cue;

    static void SetUpTestSuite() {
        dir = new guest_cli::TempDir;
        spec.data_sectors = 1300;
        spec.audio_sectors = 0;
        std::vector<discgen::XaChannelSpec> a(8), b(8);
        for (int c = 0; c < 8; c++) {
            a[size_t(c)].left_hz = c == 0 ? 1000 : c == 1 ? 2500 : 3500;
            b[size_t(c)].stereo = true;
            b[size_t(c)].half_rate = true;
            b[size_t(c)].left_hz = c == 0 ? 1000 : 2500;
            b[size_t(c)].right_hz = c == 0 ? 1500 : 3500;
        }
        discgen::xa_interleaved_region(kRegionA, kRegionSectors, a, spec.raw_sectors);
        discgen::xa_interleaved_region(kRegionB, kRegionSectors, b, spec.raw_sectors);
        cue = discgen::write_two_track_set(dir->path, spec).cue;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
        spec = discgen::DiscSpec{};
    }

    static std::vector<int16_t> run(uint32_t lba, uint8_t channel) {
        const std::string wav = dir->path + "/" + std::to_string(lba) + "_" + std::to_string(channel) + ".wav";
        const guest_cli::CliRun r =
            guest_cli::run_cli({xa_program(dir->path, lba, 1, channel, kModeSingle), "--disc", cue, "--vblanks", "180",
                                "--wav", wav, "--dump", "0x80100000:4"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("80100000: C0 10 0D 0A"), std::string::npos) << "the program did not start the read\n"
                                                                          << r.out;
        return wav_samples(wav);
    }

    // The region's sectors of one channel, in order.
    static std::vector<const std::vector<uint8_t>*> channel_sectors(uint32_t region, uint8_t channel) {
        std::vector<const std::vector<uint8_t>*> sectors;
        for (uint32_t n = channel; n < kRegionSectors; n += 8)
            sectors.push_back(&spec.raw_sectors.at(region + n));
        return sectors;
    }

    static discgen::DiscSpec spec;
};
guest_cli::TempDir* XaCli::dir = nullptr;
std::string XaCli::cue;
discgen::DiscSpec XaCli::spec;

struct Row {
    uint32_t region;
    uint8_t channel;
    double left_hz, right_hz;
};

TEST_F(XaCli, TheFilteredChannelsToneReachesTheWavFile) {
    const double tones[] = {1000, 1500, 2500, 3500};
    const Row rows[] = {{kRegionA, 0, 1000, 1000}, {kRegionA, 1, 2500, 2500}, {kRegionB, 0, 1000, 1500}};
    for (const Row& row : rows) {
        SCOPED_TRACE("region " + std::to_string(row.region) + " channel " + std::to_string(row.channel));
        const std::vector<int16_t> wav = run(row.region, row.channel);
        // From its first frame the stream plays exactly, without a gap.
        EXPECT_EQ(cd_stream::judge_stream(wav, stream_frames(channel_sectors(row.region, row.channel))), "");

        const size_t first = 44100, frames = 88200;
        ASSERT_GE(wav.size() / 2, first + frames - 441) << "too little sound rendered";
        const size_t count = std::min(frames, wav.size() / 2 - first);

        bool mono = true;
        for (size_t f = first; f < first + count; f++)
            mono &= wav[2 * f] == wav[2 * f + 1];
        EXPECT_EQ(mono, row.left_hz == row.right_hz) << "L = R exactly for a mono stream";

        for (int side = 0; side < 2; side++) {
            const double expected = side ? row.right_hz : row.left_hz;
            const Spectrum s = spectrum(wav, first, count, side);
            EXPECT_NEAR(s.peak_hz(), expected, 2.0) << "side " << side;
            const double peak = s.level_near(expected);
            for (double other : tones) {
                if (other == expected)
                    continue;
                EXPECT_LT(20 * log10(s.level_near(other) / peak), -30.0) << "side " << side << ": " << other << " Hz";
            }
        }
    }
}

// 28 sectors of one mono 37.8 kHz stream (just under 3 s): two tones and a
// chirp from 200 to 3,000 Hz.
std::vector<int16_t> tones_and_chirp() {
    constexpr int kSamples = 28 * 4032;
    constexpr double kRate = 37800, kSeconds = kSamples / kRate;
    std::vector<int16_t> s(kSamples);
    for (int n = 0; n < kSamples; n++) {
        const double t = n / kRate;
        const double chirp = 2 * M_PI * (200 * t + (3000 - 200) / (2 * kSeconds) * t * t);
        s[size_t(n)] =
            int16_t(lround(4500 * sin(2 * M_PI * 440 * t) + 3500 * sin(2 * M_PI * 1320 * t) + 3500 * sin(chirp)));
    }
    return s;
}

struct StreamDisc {
    std::string cue;
    uint32_t lba = 0; // the region's first sector
    uint8_t file = 0, channel = 0;
    size_t sectors = 0;
    std::vector<int16_t> frames; // what the drive hands the SPU, as mixed
};

// The stream at a random place, in a random slot of each group of
// `interleave` sectors, the other slots filled by noise sectors of fifteen
// other files and channels with the stream's coding.
StreamDisc make_stream_disc(const std::string& dir, uint32_t seed, uint32_t interleave) {
    std::mt19937 rng(seed);
    StreamDisc d;
    d.lba = 600 + rng() % 2000;
    d.file = uint8_t(1 + rng() % 254);
    d.channel = uint8_t(rng() % 32);
    const uint32_t slot = rng() % interleave;
    std::vector<std::pair<uint8_t, uint8_t>> decoys;
    while (decoys.size() < 15) {
        const std::pair<uint8_t, uint8_t> id{uint8_t(1 + rng() % 254), uint8_t(rng() % 32)};
        if (id != std::make_pair(d.file, d.channel) && std::find(decoys.begin(), decoys.end(), id) == decoys.end())
            decoys.push_back(id);
    }
    const std::vector<int16_t> samples = tones_and_chirp();
    d.sectors = samples.size() / 4032;
    discgen::DiscSpec spec;
    spec.audio_sectors = 0;
    spec.data_sectors = d.lba + uint32_t(d.sectors) * interleave + 64;
    discgen::XaEncoder left, right;
    uint8_t groups[18 * 128];
    size_t decoy = 0;
    std::vector<const std::vector<uint8_t>*> stream;
    for (uint32_t g = 0; g < d.sectors; g++)
        for (uint32_t i = 0; i < interleave; i++) {
            const uint32_t lba = d.lba + g * interleave + i;
            if (i == slot) {
                discgen::xa_encode_groups(&samples[g * 4032], false, left, right, groups);
                spec.raw_sectors[lba] = discgen::xa_sector(lba, d.file, d.channel, 0x00, groups);
                stream.push_back(&spec.raw_sectors[lba]);
                continue;
            }
            for (uint8_t& b : groups)
                b = uint8_t(rng());
            const auto& id = decoys[decoy++ % decoys.size()];
            spec.raw_sectors[lba] = discgen::xa_sector(lba, id.first, id.second, 0x00, groups);
        }
    d.frames = stream_frames(stream);
    d.cue = discgen::write_two_track_set(dir, spec).cue;
    return d;
}

TEST(XaStream, AStreamAtItsPlaybackRatePlaysWithoutAGapFromItsFirstFrame) {
    const struct {
        const char* what;
        uint8_t mode;
        uint32_t interleave;
    } speeds[] = {{"double speed, interleave 16", kModeDouble, 16}, {"single speed, interleave 8", kModeSingle, 8}};
    for (const auto& speed : speeds)
        for (uint32_t seed : {11u, 29u, 47u}) {
            SCOPED_TRACE(std::string(speed.what) + ", seed " + std::to_string(seed));
            guest_cli::TempDir dir;
            const StreamDisc disc = make_stream_disc(dir.path, seed, speed.interleave);
            const cd_stream::Recording rec =
                cd_stream::record(xa_program(dir.path, disc.lba, disc.file, disc.channel, speed.mode), disc.cue, 240);
            ASSERT_EQ(rec.error, "");
            ASSERT_FALSE(rec.ring.empty());
            EXPECT_EQ(rec.ring.back().pushed, disc.sectors * 4704) << "only the stream's sectors play";
            EXPECT_EQ(cd_stream::judge_ring(rec.ring), "");
            EXPECT_EQ(cd_stream::judge_stream(rec.wav, disc.frames, true), "");
        }
}

} // namespace
