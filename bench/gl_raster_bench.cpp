// The typical frame of the software rasteriser's benchmark (2,000 small
// textured triangles, half Gouraud-shaded, and 200 16x16 sprites) drawn
// through the renderer switch on OpenGL, each frame ending with the uploads
// flushed and glFinish, against the same frame on software in the same run.
// Counters per frame: textured draws, pack passes, upload passes and new
// batches for semi-transparency; "vs_software" is the OpenGL frame time
// over the software one at the same scale. Skips without a display.
#include "bench/typical_frame.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "platform/sdl3.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <chrono>

namespace {

SDL_Window* g_window = nullptr;

bool open_window() {
    if (g_window)
        return true;
    if (!SDL_Init(SDL_INIT_VIDEO))
        return false;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    g_window = SDL_CreateWindow("gl bench", 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    return g_window != nullptr;
}

using typical_frame::frame;
using typical_frame::software_frame_seconds;
using typical_frame::textures;

// The same coverage with one flat colour: the floor of what llvmpipe's
// rasteriser and its simplest shader take for these fragments.
void flat_frame() {
    for (int i = 0; i < 2000; i++) {
        int32_t x = (i * 37) % 306, y = (i * 53) % 226;
        gr_draw_flat_triangle(x, y, x + 14, y, x, y + 14, uint16_t(i & 0x7FFF));
    }
    for (int i = 0; i < 200; i++)
        gr_draw_flat_rect((i * 41) % 304, (i * 29) % 224, 16, 16, 0x1234);
}

// OpenGL as the drawing backend at `scale` on a fresh machine; false (the
// benchmark skipped) when no context comes up.
bool start_opengl(benchmark::State& state, int32_t scale) {
    gl_renderer_shutdown();
    gl_renderer_set_swap_interval(0);
    gr_set_backend(1);
    gr_set_scale(scale);
    if (!gl_renderer_init_context(g_window)) {
        state.SkipWithError("OpenGL did not start");
        return false;
    }
    gpu_init();
    return true;
}

void BM_GlTypicalFrame(benchmark::State& state) {
    const int32_t scale = int32_t(state.range(0));
    const bool semi = state.range(1) != 0;
    if (!open_window()) {
        state.SkipWithError("no display for OpenGL");
        return;
    }
    const double software = software_frame_seconds(scale, semi);
    if (!start_opengl(state, scale))
        return;
    textures();
    gl_renderer_flush_cpu_uploads();
    glFinish();

    const gl_render::State& st = gl_render::g_state;
    const uint64_t draws = st.draws.textured_draws, packs = st.draws.pack_passes, uploads = st.draws.upload_passes;
    const uint64_t semi_breaks = st.batch_reasons[0];
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        frame(semi);
        gl_renderer_flush_cpu_uploads();
        glFinish();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double n = double(state.iterations());
    state.counters["textured_draws"] = double(st.draws.textured_draws - draws) / n;
    state.counters["pack_passes"] = double(st.draws.pack_passes - packs) / n;
    state.counters["upload_passes"] = double(st.draws.upload_passes - uploads) / n;
    state.counters["semi_breaks"] = double(st.batch_reasons[0] - semi_breaks) / n;
    state.counters["software_ms"] = software * 1e3;
    state.counters["vs_software"] = seconds / n / software;
    gl_renderer_shutdown();
}
BENCHMARK(BM_GlTypicalFrame)->ArgNames({"scale", "semi"})->ArgsProduct({{1, 4}, {0, 1}})->Unit(benchmark::kMillisecond);

// The typical frame's coverage drawn flat on OpenGL, against the software
// rasteriser's textured frame: when this floor is already above the target
// ratio, llvmpipe's fill rate, not the renderer, sets the textured frame's.
void BM_GlFlatFloor(benchmark::State& state) {
    const int32_t scale = int32_t(state.range(0));
    if (!open_window()) {
        state.SkipWithError("no display for OpenGL");
        return;
    }
    const double software = software_frame_seconds(scale, false);
    if (!start_opengl(state, scale))
        return;
    gr_set_draw_area(0, 0, 1023, 511);
    gl_renderer_flush_cpu_uploads();
    glFinish();
    const uint64_t batches = gl_render::g_state.draws.flat_batches;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        flat_frame();
        gl_renderer_flush_cpu_uploads();
        glFinish();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double n = double(state.iterations());
    state.counters["flat_batches"] = double(gl_render::g_state.draws.flat_batches - batches) / n;
    state.counters["software_textured_ms"] = software * 1e3;
    state.counters["vs_software"] = seconds / n / software;
    gl_renderer_shutdown();
}
BENCHMARK(BM_GlFlatFloor)->ArgName("scale")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// A 320x240 VRAM rectangle presented at scale 2 and 4 into a hidden
// 1280x960 window: drawn (the rectangle changed) and skipped (nothing
// changed). The skipped present must cost under a hundredth of a drawn one.
double g_drawn_present_seconds[5] = {};

void BM_GlPresentVram(benchmark::State& state) {
    const bool skipped = state.range(0) != 0;
    const int32_t scale = int32_t(state.range(1));
    if (!open_window()) {
        state.SkipWithError("no display for OpenGL");
        return;
    }
    gl_renderer_shutdown();
    SDL_SetWindowSize(g_window, 1280, 960);
    gl_renderer_set_swap_interval(0);
    gr_set_backend(1);
    gr_set_scale(scale);
    if (!gl_renderer_init_context(g_window)) {
        state.SkipWithError("OpenGL did not start");
        return;
    }
    gpu_init();
    gr_fill_rect(0, 0, 320, 240, 0x7C1F);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    uint64_t swaps = 0, skips = 0;
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
    double seconds = 0;
    for (auto _ : state) {
        if (!skipped) {
            state.PauseTiming();
            gr_fill_rect(8, 8, 16, 16, uint16_t(state.iterations() & 0x7FFF));
            gl_renderer_flush_cpu_uploads();
            glFinish();
            state.ResumeTiming();
        }
        const auto t0 = std::chrono::steady_clock::now();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        glFinish();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
    const double n = double(state.iterations());
    state.counters["swaps"] = double(swaps) / n;
    state.counters["skipped"] = double(skips) / n;
    if (!skipped)
        g_drawn_present_seconds[scale] = seconds / n;
    else if (g_drawn_present_seconds[scale] > 0)
        state.counters["vs_drawn"] = seconds / n / g_drawn_present_seconds[scale];
    gl_renderer_shutdown();
    SDL_SetWindowSize(g_window, 64, 64);
}
BENCHMARK(BM_GlPresentVram)
    ->ArgNames({"skipped", "scale"})
    ->ArgsProduct({{0, 1}, {2, 4}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
