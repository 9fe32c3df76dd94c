// Guest programs stream XA audio from a generated disc: two regions of 256
// sectors interleaved eight ways, one mono at 37.8 kHz and one stereo at
// 18.9 kHz, each channel its own tone. The drive's channel filter must pick
// one stream, and its tone must reach guest-run's --wav file clean.
#include "tests/guest/cli_run.h"
#include "tests/support/discgen/discgen.h"

#include <gtest/gtest.h>

#include <math.h>

#include <complex>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr uint32_t kRegionA = 600; // 00:10:00
constexpr uint32_t kRegionB = 900; // 00:14:00
constexpr uint32_t kRegionSectors = 256;

std::vector<int16_t> wav_samples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples;
    for (size_t i = 44; i + 1 < file.size(); i += 2)
        samples.push_back(int16_t(file[i] | file[i + 1] << 8));
    return samples;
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
        discgen::DiscSpec spec;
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
    }

    std::vector<int16_t> run(const char* program) {
        const std::string wav = dir->path + "/" + program + ".wav";
        const guest_cli::CliRun r =
            guest_cli::run_cli({std::string(TARNIS_GUEST_DIR) + "/" + program + ".exe", "--disc", cue, "--vblanks",
                                "180", "--wav", wav, "--dump", "0x80100000:4"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("80100000: C0 10 0D 0A"), std::string::npos) << "the program did not start the read\n"
                                                                          << r.out;
        return wav_samples(wav);
    }
};
guest_cli::TempDir* XaCli::dir = nullptr;
std::string XaCli::cue;

struct Row {
    const char* program;
    double left_hz, right_hz;
};

TEST_F(XaCli, TheFilteredChannelsToneReachesTheWavFile) {
    const double tones[] = {1000, 1500, 2500, 3500};
    const Row rows[] = {{"xa_stream_a0", 1000, 1000}, {"xa_stream_a1", 2500, 2500}, {"xa_stream_b0", 1000, 1500}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.program);
        const std::vector<int16_t> wav = run(row.program);
        const size_t first = 44100, frames = 88200;
        ASSERT_GE(wav.size() / 2, first + frames - 441) << "too little sound rendered";
        const size_t count = std::min(frames, wav.size() / 2 - first);

        size_t zero_run = 0, longest = 0;
        bool mono = true;
        for (size_t f = first; f < first + count; f++) {
            zero_run = (wav[2 * f] == 0 && wav[2 * f + 1] == 0) ? zero_run + 1 : 0;
            longest = std::max(longest, zero_run);
            mono &= wav[2 * f] == wav[2 * f + 1];
        }
        EXPECT_LE(longest, 4u) << "a gap in the stream";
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

} // namespace
