// The typical frame of the software rasteriser's benchmark (2,000 small
// textured triangles, half Gouraud-shaded, and 200 16x16 sprites) drawn
// through the renderer switch on Vulkan, each frame ended as a present ends
// it (uploads, both batches, the sync point), against the same frame on
// software in the same run. Counters per frame: textured and geometry
// batches, pack passes, upload replays and syncs; "vs_software" is the
// Vulkan frame time over the software one at the same scale. Skips without
// a display or a Vulkan device.
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "bench/typical_frame.h"
#include "platform/sdl3.h"
#include "render/vk/vk_internal.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

SDL_Window* g_window = nullptr;

bool open_window() {
    if (g_window)
        return true;
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_Init(SDL_INIT_VIDEO))
        return false;
    g_window = SDL_CreateWindow("vk raster bench", 64, 64, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
    return g_window != nullptr;
}

using typical_frame::frame;
using typical_frame::software_frame_seconds;
using typical_frame::textures;

// What a present does before it reads the VRAM image.
void end_frame() {
    vk_render::flush_cpu_upload();
    vk_render::flush_textured();
    vk_render::flush_geometry();
    vk_render::vk_gpu_sync_internal();
}

void BM_TypicalFrame(benchmark::State& state) {
    const int32_t scale = int32_t(state.range(0));
    const bool semi = state.range(1) != 0;
    if (!open_window()) {
        state.SkipWithError("no display for Vulkan");
        return;
    }
    const double software = software_frame_seconds(scale, semi);
    gr_set_backend(2);
    gr_set_scale(scale);
    vk_renderer_set_present_mode(0);
    if (!vk_renderer_init_context(g_window)) {
        state.SkipWithError("Vulkan did not start");
        gr_set_backend(0);
        return;
    }
    gpu_init();
    textures();
    vk_renderer_restage_vram_after_savestate();
    // The first frame records the pipelines it needs: start-up, not a frame.
    frame(semi);
    end_frame();

    vk_render::perf_reset();
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        frame(semi);
        end_frame();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double n = double(state.iterations());
    const vk_render::FrameRecord& r = vk_render::s_perf_cur;
    state.counters["tex"] = double(r.tex) / n;
    state.counters["geo"] = double(r.geo) / n;
    state.counters["pack"] = double(r.pack) / n;
    state.counters["upload"] = double(r.upload) / n;
    state.counters["sync"] = double(r.sync) / n;
    state.counters["software_ms"] = software * 1e3;
    state.counters["vs_software"] = seconds / n / software;
    vk_renderer_shutdown();
    gr_set_backend(0);
}
BENCHMARK(BM_TypicalFrame)->ArgNames({"scale", "semi"})->ArgsProduct({{1, 4}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
