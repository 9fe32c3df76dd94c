// The software present path's per-frame pixel work on a 640 × 480 frame,
// each against a memcpy of that frame: the 60-frame smoothing blend, its
// repeat check, the PSX_FRAME_BLEND blend and the CPU staging of a 15-bit
// and a 24-bit display; and the whole windowed frame body with the software
// present of a 320 × 240 display, against the 16.68 ms frame budget.
#include "gpu/gpu.h"
#include "host/config_layers.h"
#include "host/frame.h"
#include "host/host_shell.h"
#include "host/pacing.h"
#include "host/present_ring.h"
#include "host/present_window.h"
#include "host/smooth.h"
#include "platform/sdl3.h"

#include <stdlib.h>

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

GpuDisplayInfo display_640x480(bool is24) {
    GpuDisplayInfo info{};
    info.width = 640;
    info.height = info.frame_height = 480;
    info.is24 = is24;
    return info;
}

void BM_stage_15bit_scale1(benchmark::State& state) {
    gpu_init();
    const GpuDisplayInfo info = display_640x480(false);
    std::vector<uint32_t> out(kN);
    for (auto _ : state) {
        present_stage_scanout(&info, out.data(), kW, kH);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_stage_15bit_scale1);

void BM_stage_24bit_scale1(benchmark::State& state) {
    gpu_init();
    const GpuDisplayInfo info = display_640x480(true);
    std::vector<uint32_t> out(kN);
    for (auto _ : state) {
        present_stage_scanout(&info, out.data(), kW, kH);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_stage_24bit_scale1);

// The frame body of a windowed run: events, input, audio, and the software
// present of a 320 × 240 display into a 640 × 480 window (no pacing).
void BM_windowed_body_320x240(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
        state.SkipWithError("no SDL video");
        return;
    }
    gpu_init();
    gpu_write_gp1(0x08000001u); // 320 wide, 240 lines
    gpu_write_gp1(0x03000000u);
    g_headless = false;
    g_video_renderer = 0;
    g_video_scale = 1;
    g_video_win_w = 640;
    g_video_win_w_explicit = true;
    // Uncapped: the panel probe re-derives the paced period from the guest's.
    const double guest_period = g_guest_frame_period_ms, period = g_frame_period_ms;
    g_guest_frame_period_ms = g_frame_period_ms = 0;
    if (!host_window_bring_up("bench", nullptr)) {
        state.SkipWithError("no window");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(sdl_vblank_present_body());
    host_window_tear_down();
    g_guest_frame_period_ms = guest_period;
    g_frame_period_ms = period;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
BENCHMARK(BM_windowed_body_320x240);

} // namespace

BENCHMARK_MAIN();
