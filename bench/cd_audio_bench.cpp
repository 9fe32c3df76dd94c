// CD audio paths against real time: an XA sector decoded, resampled and put
// through the volume matrix (a double-speed sector lasts 6.67 ms), and one
// second of 44,100 Hz through the resampling ring to 48,000 Hz.
#include "media/resample_ring.h"
#include "media/xa_audio.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

std::vector<uint8_t> noisy_sector() {
    std::vector<uint8_t> raw(2352);
    uint32_t x = 12345;
    for (size_t i = 24; i < 24 + 18 * 128; i++) {
        x = x * 1103515245u + 12345u;
        raw[i] = uint8_t(x >> 16);
    }
    for (int g = 0; g < 18; g++)
        for (int u = 0; u < 8; u++)
            raw[24 + g * 128 + 4 + u] = uint8_t((u & 3) << 4 | 4); // filters 0-3, range 4
    return raw;
}

void xa_sector(benchmark::State& state, bool stereo, int rate) {
    const std::vector<uint8_t> raw = noisy_sector();
    static int16_t decoded[2 * kXaMaxDecodedFrames];
    static int16_t out[2 * kXaMaxOutputFrames];
    const uint8_t vol[4] = {0x60, 0x10, 0x10, 0x60};
    int32_t hl[2] = {0, 0}, hr[2] = {0, 0};
    for (auto _ : state) {
        const int n = xa_decode_sector(raw.data(), stereo, hl, hr, decoded);
        const int m = xa_resample(decoded, n, rate, out);
        cd_volume_matrix(out, m, vol);
        benchmark::DoNotOptimize(out[m - 1]);
    }
    // One sector every 6.67 ms at double speed.
    state.counters["x_realtime"] =
        benchmark::Counter(double(state.iterations()) * (1.0 / 150), benchmark::Counter::kIsRate);
}

void BM_XaStereo378(benchmark::State& state) {
    xa_sector(state, true, 37800);
}
void BM_XaMono189(benchmark::State& state) {
    xa_sector(state, false, 18900);
}
BENCHMARK(BM_XaStereo378);
BENCHMARK(BM_XaMono189);

void BM_RingSecond(benchmark::State& state) {
    RabConfig cfg;
    rab_config_defaults(&cfg);
    cfg.in_rate = 44100;
    RabRing ring;
    rab_init(&ring, &cfg);
    std::vector<int16_t> in(2 * 1024, 1000), out(2 * 1024);
    for (int i = 0; i < 8; i++)
        rab_push(&ring, in.data(), 1024);
    for (auto _ : state) {
        // One second: 44,100 frames in, 48,000 out, in 1,024-frame calls,
        // interleaved so the fill stays near the target.
        int pushed = 0, pulled = 0;
        while (pulled < 48000) {
            while (double(pushed) * 48000 / 44100 <= pulled + 1024 && pushed < 44100) {
                const int n = 44100 - pushed < 1024 ? 44100 - pushed : 1024;
                rab_push(&ring, in.data(), n);
                pushed += n;
            }
            const int n = 48000 - pulled < 1024 ? 48000 - pulled : 1024;
            rab_pull(&ring, out.data(), n);
            pulled += n;
        }
        benchmark::DoNotOptimize(out[0]);
    }
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    rab_free(&ring);
}
BENCHMARK(BM_RingSecond)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
