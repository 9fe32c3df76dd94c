// The Vulkan renderer's per-frame costs on a 640x480 window with swap
// interval 0: presenting a 320x240 display from VRAM at scales 1 and 4, and
// the CPU read-back after a 16x16 upload (whole pack, 1 MiB read-back).
// "frame_share" is the time over the console's 16.68 ms frame; "wait_ms" is
// the read-back's wait for the GPU per iteration. Skips without a display.
#include "platform/sdl3.h"
#include "render/vk/vk_internal.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr double kConsoleFrameSeconds = 0.01668;
std::vector<uint16_t> g_vram(1024 * 512, 0x1234);

SDL_Window* start(int scale) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_Init(SDL_INIT_VIDEO))
        return nullptr;
    SDL_Window* window = SDL_CreateWindow("vk bench", 640, 480, SDL_WINDOW_VULKAN);
    if (!window)
        return nullptr;
    vk_render::vkb_init(g_vram.data());
    vk_render::set_scale(scale);
    vk_renderer_set_present_mode(0);
    if (!vk_renderer_init_context(window)) {
        SDL_DestroyWindow(window);
        return nullptr;
    }
    return window;
}

void stop(SDL_Window* window) {
    vk_renderer_shutdown();
    SDL_DestroyWindow(window);
}

void BM_PresentVram(benchmark::State& state) {
    SDL_Window* window = start(int(state.range(0)));
    if (!window) {
        state.SkipWithError("no display or no Vulkan device");
        return;
    }
    // The first present submits the start-up's whole-VRAM upload (at scale 4
    // a 4096x2048 two-pass blit): start-up cost, not a frame's. With only a
    // few dozen iterations it would dominate the mean.
    for (int i = 0; i < 4; i++)
        vk_renderer_present_vram(0, 0, 320, 240, 0, 0);
    vk_render::p_vkDeviceWaitIdle(vk_render::device());
    for (auto _ : state)
        vk_renderer_present_vram(0, 0, 320, 240, 0, 0);
    vk_render::p_vkDeviceWaitIdle(vk_render::device());
    state.counters["frame_share"] =
        benchmark::Counter(double(state.iterations()) * kConsoleFrameSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    stop(window);
}
BENCHMARK(BM_PresentVram)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SyncCpuAfterUpload(benchmark::State& state) {
    SDL_Window* window = start(1);
    if (!window) {
        state.SkipWithError("no display or no Vulkan device");
        return;
    }
    for (auto _ : state) {
        g_vram[0] ^= 1;
        vk_render::up_add(0, 0, 15, 15);
        vk_render::flush_cpu_upload();
        vk_render::mark_pack_box(0, 0, 1023, 511);
        vk_renderer_sync_cpu();
    }
    state.counters["wait_ms"] = double(vk_render::s_perf_cur.wait_us) / 1000.0 / double(state.iterations());
    state.counters["frame_share"] =
        benchmark::Counter(double(state.iterations()) * kConsoleFrameSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    stop(window);
}
BENCHMARK(BM_SyncCpuAfterUpload)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
