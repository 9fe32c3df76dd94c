// The software present path's per-frame pixel work on a 640 × 480 frame,
// each against a memcpy of that frame: the 60-frame smoothing blend, its
// repeat check, and the PSX_FRAME_BLEND blend.
#include "host/smooth.h"

#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

namespace {

const uint32_t kW = 640, kH = 480, kN = kW * kH;

std::vector<uint32_t> picture(uint32_t seed) {
    std::vector<uint32_t> p(kN);
    for (uint32_t i = 0; i < kN; i++)
        p[i] = 0xFF000000u | ((i * 2654435761u + seed) & 0x3F3F3Fu);
    return p;
}

void BM_memcpy_frame(benchmark::State& state) {
    const std::vector<uint32_t> a = picture(1);
    std::vector<uint32_t> b(kN);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), kN * 4);
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(BM_memcpy_frame);

// A A B B …: every second present blends (the changed-after-repeat path).
void BM_smooth_60_blend(benchmark::State& state) {
    psx_smooth_60fps_set(1);
    const std::vector<uint32_t> a = picture(1), b = picture(2);
    std::vector<uint32_t> shown(kN);
    bool flip = false;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<uint32_t>& src = flip ? a : b;
        smooth_60_reset();
        memcpy(shown.data(), (flip ? b : a).data(), kN * 4);
        smooth_60_present(shown.data(), kW, kH, true);
        smooth_60_present(shown.data(), kW, kH, true);
        memcpy(shown.data(), src.data(), kN * 4);
        state.ResumeTiming();
        smooth_60_present(shown.data(), kW, kH, true);
        benchmark::DoNotOptimize(shown.data());
        flip = !flip;
    }
    psx_smooth_60fps_set(0);
}
BENCHMARK(BM_smooth_60_blend);

// The same picture again: hash plus the full compare.
void BM_smooth_60_repeat_check(benchmark::State& state) {
    psx_smooth_60fps_set(1);
    smooth_60_reset();
    std::vector<uint32_t> a = picture(1);
    smooth_60_present(a.data(), kW, kH, true);
    for (auto _ : state) {
        smooth_60_present(a.data(), kW, kH, true);
        benchmark::DoNotOptimize(a.data());
    }
    psx_smooth_60fps_set(0);
}
BENCHMARK(BM_smooth_60_repeat_check);

void BM_frame_blend(benchmark::State& state) {
    std::vector<uint32_t> a = picture(1);
    frame_blend_present(a.data(), kN);
    for (auto _ : state) {
        frame_blend_present(a.data(), kN);
        benchmark::DoNotOptimize(a.data());
    }
}
BENCHMARK(BM_frame_blend);

} // namespace

BENCHMARK_MAIN();
