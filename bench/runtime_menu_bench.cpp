// The runtime menu's software renderer on the host's menu into a 640 x 480
// image, against a memcpy of the same 1,228,800 bytes in the same run; main
// prints the ratio and the render's share of a 16.68 ms frame.
#include "host/menus.h"
#include "ui/runtime_ui.h"

#include <benchmark/benchmark.h>

#include "counter_reporter.h"

#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

constexpr int kWidth = 640, kHeight = 480;

void BM_memcpy_image(benchmark::State& state) {
    std::vector<uint32_t> from((size_t)kWidth * kHeight, 0xFF0F1118u), to(from.size());
    for (auto _ : state) {
        memcpy(to.data(), from.data(), from.size() * 4);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate |
                                                                           benchmark::Counter::kInvert);
}

void BM_render_host_menu(benchmark::State& state) {
    const SelkaRuntimeUiDesc desc = runtime_ui_host_descriptor();
    SelkaRuntimeUi* ui = selka_runtime_ui_create_standard(&desc);
    ui->visibility_changed = nullptr; // no overlay bookkeeping in the loop
    selka_runtime_ui_open(ui);
    selka_runtime_ui_enter_section(ui, 0);
    std::vector<uint32_t> image((size_t)kWidth * kHeight, 0xFF0F1118u);
    for (auto _ : state) {
        ui->toast_ticks = 90;
        selka_runtime_ui_render_argb8888(ui, image.data(), kWidth, kHeight, kWidth * 4);
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate |
                                                                           benchmark::Counter::kInvert);
    selka_runtime_ui_destroy(ui);
}

BENCHMARK(BM_memcpy_image);
BENCHMARK(BM_render_host_menu);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CounterReporter reporter("ns");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double copy = reporter["BM_memcpy_image"], render = reporter["BM_render_host_menu"];
    if (copy > 0 && render > 0)
        printf("render %.3f ms = %.1f x memcpy, %.1f %% of a 16.68 ms frame\n", render * 1e3, render / copy,
               render * 1e3 / 16.68 * 100);
    benchmark::Shutdown();
    return 0;
}
