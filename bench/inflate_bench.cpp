// The mod installer's Deflate decoder beside zlib's inflate, on the same raw
// streams: 4 MiB of this repository's sources at levels 6 and 9, and 4 MiB
// of random bytes at level 1 (mostly stored and literal-heavy blocks).
// Prints our rate as a share of zlib's for each stream after the table.
#include "mods/inflate.h"

#include "bench/counter_reporter.h"
#include "tests/support/source_text.h"
#include "tests/support/zlib_reference.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Both test buffers are this size, 4u << 20 = 4,194,304 bytes, so the sources stream and the
// random stream expand to the same output length.
constexpr size_t kSize = 4u << 20;

struct Stream {
    const char* name;
    std::vector<uint8_t> plain;
    std::vector<uint8_t> deflated;
};

// The streams are built once, on the first call, through a function-local static. Both benchmarks
// and main therefore share the same vectors, and that first call comes before any timed loop. The
// order of entries is the index that DenseRange(0, 2) passes in, so 0 is sources_level6 and 2 is
// random_level1.
const std::vector<Stream>& streams() {
    static const std::vector<Stream> all = [] {
        const std::vector<uint8_t> sources = test_support::source_text(TARNIS_SOURCE_DIR, kSize);
        std::vector<uint8_t> random(kSize);
        // A fixed seed makes the random stream the same bytes on every run, so rates can be
        // compared between runs.
        std::mt19937_64 rng(3);
        for (auto& b : random)
            b = uint8_t(rng());
        std::vector<Stream> out;
        out.push_back({"sources_level6", sources, test_support::zlib_deflate(sources, 6)});
        out.push_back({"sources_level9", sources, test_support::zlib_deflate(sources, 9)});
        out.push_back({"random_level1", random, test_support::zlib_deflate(random, 1)});
        return out;
    }();
    return all;
}

void BM_inflate_deflate(benchmark::State& state) {
    const Stream& stream = streams()[size_t(state.range(0))];
    std::vector<uint8_t> out;
    for (auto _ : state) {
        // The output vector is reused across iterations, and the plain size is passed as the
        // expected output length. Only the return status is checked, not the decoded bytes.
        if (!TarnisV4::inflate_deflate(stream.deflated.data(), stream.deflated.size(), stream.plain.size(), out))
            state.SkipWithError("stream refused");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.plain.size()));
    state.SetLabel(stream.name);
}

void BM_zlib_inflate(benchmark::State& state) {
    const Stream& stream = streams()[size_t(state.range(0))];
    std::vector<uint8_t> out(stream.plain.size());
    for (auto _ : state) {
        z_stream z{};
        // Window bits of -15 select raw deflate with a 32 KiB window and no zlib header or
        // trailer.
        inflateInit2(&z, -15);
        z.next_in = const_cast<uint8_t*>(stream.deflated.data());
        z.avail_in = uInt(stream.deflated.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        // The whole input and an output buffer of exactly the plain size go into one Z_FINISH
        // call. Any result other than Z_STREAM_END counts as a refusal.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END)
            state.SkipWithError("stream refused");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.plain.size()));
    state.SetLabel(stream.name);
}

BENCHMARK(BM_inflate_deflate)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zlib_inflate)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CounterReporter reporter("bytes_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The reporter is keyed by the benchmark name plus "/index", for example "BM_zlib_inflate/1"
    // for sources_level9. A row is printed only when both rates are above zero.
    for (size_t i = 0; i < streams().size(); i++) {
        const std::string arg = "/" + std::to_string(i);
        const double ours = reporter["BM_inflate_deflate" + arg];
        const double zlib = reporter["BM_zlib_inflate" + arg];
        if (ours > 0 && zlib > 0)
            std::printf("%-15s inflate_deflate %7.1f MB/s, zlib inflate %7.1f MB/s, ratio %.2f\n", streams()[i].name,
                        ours / 1e6, zlib / 1e6, ours / zlib);
    }
    benchmark::Shutdown();
    return 0;
}
