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
#include "gpu/software/sw_renderer.h"
#include "platform/sdl3.h"
#include "render/vk/vk_internal.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

const int32_t kPage4 = 8; // x 512, 4-bit

SDL_Window* g_window = nullptr;

bool open_window() {
    if (g_window)
        return true;
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_Init(SDL_INIT_VIDEO))
        return false;
    g_window = SDL_CreateWindow("vk raster bench", 64, 64, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
    return g_window != nullptr;
}

void textures() {
    uint16_t* vram = gpu_get_vram();
    for (int y = 0; y < 256; y++)
        for (int x = 512; x < 768; x++)
            vram[y * 1024 + x] = uint16_t((x * 7 + y * 13) | 1);
    for (int i = 0; i < 16; i++)
        vram[480 * 1024 + i] = uint16_t(i * 0x0842 + 1);
    gr_set_draw_area(0, 0, 1023, 511);
}

void frame(bool semi_sprites) {
    for (int i = 0; i < 2000; i++) {
        int32_t x = (i * 37) % 306, y = (i * 53) % 226;
        if (i & 1)
            gr_draw_textured_triangle(x, y, 0, 0, x + 14, y, 14, 0, x, y + 14, 0, 14, 0, 480, kPage4);
        else
            gr_draw_shaded_textured_triangle(x, y, 0, 0, 0x808080, x + 14, y, 14, 0, 0x404040, x, y + 14, 0, 14,
                                             0xFFFFFF, 0, 480, kPage4, 0);
    }
    gr_set_semi_transparency(semi_sprites ? 1 : 0, 0);
    for (int i = 0; i < 200; i++)
        gr_draw_textured_rect((i * 41) % 304, (i * 29) % 224, 16, 16, 0, 0, 0, 480, kPage4);
    gr_set_semi_transparency(0, 0);
}

// What a present does before it reads the VRAM image.
void end_frame() {
    vk_render::flush_cpu_upload();
    vk_render::flush_textured();
    vk_render::flush_geometry();
    vk_render::vk_gpu_sync_internal();
}

double software_frame_seconds(int32_t scale, bool semi) {
    gr_set_backend(0);
    gpu_init();
    sw_renderer_set_scale(scale);
    textures();
    const int frames = 20;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; i++)
        frame(semi);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / frames;
    sw_renderer_set_scale(1);
    return seconds;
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
