// The bus hot path: RAM word loads and stores through psx_read_word and
// psx_write_word, as translated code issues them (cached segment, walking a
// 64 KiB window so the data stays in cache and the decode is what is timed).
#include "core/bus.h"

#include <benchmark/benchmark.h>

namespace {

constexpr uint32_t kWindow = 0x10000;
constexpr uint32_t kBase = 0x80100000; // above the kernel area: no dirty-page bookkeeping

void BM_ram_read_word(benchmark::State& state) {
    uint32_t a = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_read_word(kBase + a));
        a = (a + 4) & (kWindow - 1);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_ram_write_word(benchmark::State& state) {
    uint32_t a = 0, v = 0;
    for (auto _ : state) {
        psx_write_word(kBase + a, v++);
        a = (a + 4) & (kWindow - 1);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_kernel_ram_write_word(benchmark::State& state) {
    uint32_t a = 0, v = 0;
    for (auto _ : state) {
        psx_write_word(0x80000000 + a, v++);
        a = (a + 4) & (kWindow - 1);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace

BENCHMARK(BM_ram_read_word);
BENCHMARK(BM_ram_write_word);
BENCHMARK(BM_kernel_ram_write_word);

BENCHMARK_MAIN();
