// The GP0 port's hot path on the software backend: a CPU->VRAM upload
// streamed word by word, and a burst of fill commands.
#include "gpu/gpu.h"
#include "gpu/renderer.h"

#include <benchmark/benchmark.h>

namespace {

void BM_Gp0UploadStream(benchmark::State& state) {
    gr_set_backend(0);
    gpu_init();
    const uint32_t w = 320, h = 240;
    for (auto _ : state) {
        gpu_write_gp0(0xA0000000);
        gpu_write_gp0(0);
        gpu_write_gp0(h << 16 | w);
        for (uint32_t i = 0; i < w * h / 2; i++)
            gpu_write_gp0(i * 0x00010001u);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 2);
}
BENCHMARK(BM_Gp0UploadStream);

void BM_Gp0UploadWithMaskCheck(benchmark::State& state) {
    gr_set_backend(0);
    gpu_init();
    gpu_write_gp0(0xE6000003);
    const uint32_t w = 320, h = 240;
    for (auto _ : state) {
        gpu_write_gp0(0xA0000000);
        gpu_write_gp0(0);
        gpu_write_gp0(h << 16 | w);
        for (uint32_t i = 0; i < w * h / 2; i++)
            gpu_write_gp0(i * 0x00010001u);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 2);
}
BENCHMARK(BM_Gp0UploadWithMaskCheck);

void BM_Gp0FillCommands(benchmark::State& state) {
    gr_set_backend(0);
    gpu_init();
    uint32_t n = 0;
    for (auto _ : state) {
        gpu_write_gp0(0x02000000 | (n & 0xFFFFFF));
        gpu_write_gp0((n & 0xFF) << 16 | (n & 0x3F0));
        gpu_write_gp0(16u << 16 | 16);
        n++;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Gp0FillCommands);

} // namespace

BENCHMARK_MAIN();
