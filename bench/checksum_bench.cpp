// CRC-32 throughput of the runtime's crc32_compute (folded with carry-less
// multiplies where the processor has them) beside zlib's, on the same 64 MiB
// buffer; prints the ratio after the usual table.
#include "core/checksum.h"

#include "bench/counter_reporter.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// The 64 MiB buffer is filled once, on the first call, and shared by both benchmarks, so each
// times the same bytes and the fill stays out of the timed loops.
const std::vector<uint8_t>& buffer() {
    static std::vector<uint8_t> data = [] {
        std::vector<uint8_t> v(64u << 20);
        std::mt19937_64 rng(1);
        // Each 64-bit draw fills eight bytes, lowest byte first; 64 MiB is a multiple of 8, so i +
        // k never runs past the end.
        for (size_t i = 0; i < v.size(); i += 8) {
            uint64_t x = rng();
            for (int k = 0; k < 8; k++)
                v[i + k] = uint8_t(x >> (8 * k));
        }
        return v;
    }();
    return data;
}

void BM_crc32_compute(benchmark::State& state) {
    const auto& data = buffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32_compute(data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_zlib_crc32(benchmark::State& state) {
    const auto& data = buffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(::crc32_z(0, data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

BENCHMARK(BM_crc32_compute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zlib_crc32)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CounterReporter reporter("bytes_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The reporter gives 0 for a run that was filtered out, so the check below prints the ratio
    // only when both ran.
    double ours = reporter["BM_crc32_compute"];
    double zlib = reporter["BM_zlib_crc32"];
    if (ours > 0 && zlib > 0)
        printf("crc32_compute %.2f GB/s, zlib crc32 %.2f GB/s, ratio %.2f\n", ours / 1e9, zlib / 1e9, ours / zlib);
    benchmark::Shutdown();
    return 0;
}
