// MDEC decode throughput: one 320x240 frame (300 colour macroblocks, about
// ten non-zero AC coefficients a block, as a video encoder leaves them) fed
// through mdec_dma_write_words and drained through mdec_dma_read_words, at
// 24-bit and 15-bit depth, and the same 1,800 blocks decoded as monochrome
// blocks at 8 and 4 bits. Prints, after the usual table, how many times the
// console's fastest drain pace each depth reaches: DMA 1 at 14 cycles a word
// and 33,868,800 Hz, 12,600 macroblocks a second at depth 2, 18,900 at depth
// 3, 151,200 blocks at depth 1 and 302,400 at depth 0.
#include "media/mdec.h"

#include "bench/counter_reporter.h"

#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMacroblocks = 300;
constexpr double kClockHz = 33868800.0;
constexpr double kCyclesPerWord = 14.0;

void send(const std::vector<uint32_t>& words) {
    uint32_t taken = mdec_dma_write_words(words.data(), uint32_t(words.size()));
    if (taken != words.size())
        abort();
}

// The usual video tables: a JPEG-like luminance/colour quantiser and the DCT
// basis in 1.15 fixed point (0x5A82 in the first row).
void load_tables() {
    std::vector<uint32_t> quant{0x40000001};
    uint8_t bytes[128];
    for (int i = 0; i < 64; i++) {
        bytes[i] = uint8_t(2 + (i % 8) + 2 * (i / 8));
        bytes[64 + i] = uint8_t(3 + 3 * (i % 8) + (i / 8));
    }
    for (int i = 0; i < 128; i += 4)
        quant.push_back(uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                        uint32_t(bytes[i + 3]) << 24);
    send(quant);
    std::vector<uint32_t> scale{0x60000000};
    uint16_t t[64];
    for (int k = 0; k < 8; k++)
        for (int n = 0; n < 8; n++) {
            double c = k == 0 ? sqrt(0.5) : cos((2 * n + 1) * k * M_PI / 16);
            t[8 * k + n] = uint16_t(int16_t(lround(c * 32767)));
        }
    for (int i = 0; i < 64; i += 2)
        scale.push_back(uint32_t(t[i]) | uint32_t(t[i + 1]) << 16);
    send(scale);
}

// The test side's encoder: each block a DC word with the quantiser scale, ten
// run/level pairs spread over the zig-zag order, the end code.
std::vector<uint32_t> encode_frame(uint32_t command) {
    std::mt19937 rng(20261213);
    std::vector<uint16_t> h;
    for (uint32_t mb = 0; mb < kMacroblocks * 6; mb++) {
        h.push_back(uint16_t(6u << 10 | (uint32_t(int(rng() % 600) - 300) & 0x3FF)));
        uint32_t k = 0;
        for (int i = 0; i < 10; i++) {
            uint32_t run = rng() % 5;
            if (k + run + 1 > 63)
                break;
            k += run + 1;
            int level = int(rng() % 41) - 20;
            if (level == 0)
                level = 1;
            h.push_back(uint16_t(run << 10 | (uint32_t(level) & 0x3FF)));
        }
        h.push_back(0xFE00);
    }
    if (h.size() & 1)
        h.push_back(0xFE00);
    std::vector<uint32_t> words{command | uint32_t(h.size() / 2)};
    for (size_t i = 0; i < h.size(); i += 2)
        words.push_back(uint32_t(h[i]) | uint32_t(h[i + 1]) << 16);
    return words;
}

// `units` macroblocks (colour) or blocks (monochrome) of `words_per_unit` each.
void run(benchmark::State& state, uint32_t command, uint32_t units, uint32_t words_per_unit) {
    mdec_init();
    load_tables();
    const std::vector<uint32_t> frame = encode_frame(command);
    std::vector<uint32_t> out(units * words_per_unit);
    for (auto _ : state) {
        send(frame);
        uint32_t drained = mdec_dma_read_words(out.data(), uint32_t(out.size()));
        if (drained != out.size() || mdec_dma_read_ready()) {
            state.SkipWithError("decoder output has the wrong size");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * units);
}

void BM_mdec_frame_depth24(benchmark::State& state) {
    run(state, 0x30000000, kMacroblocks, 192);
}
void BM_mdec_frame_depth15(benchmark::State& state) {
    run(state, 0x38000000, kMacroblocks, 128);
}
void BM_mdec_blocks_depth8(benchmark::State& state) {
    run(state, 0x28000000, kMacroblocks * 6, 16);
}
void BM_mdec_blocks_depth4(benchmark::State& state) {
    run(state, 0x20000000, kMacroblocks * 6, 8);
}

BENCHMARK(BM_mdec_frame_depth24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_mdec_frame_depth15)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_mdec_blocks_depth8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_mdec_blocks_depth4)->Unit(benchmark::kMicrosecond);


} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CounterReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct {
        const char* name;
        int depth;
        double words;
    } depths[] = {{"BM_mdec_frame_depth24", 2, 192},
                  {"BM_mdec_frame_depth15", 3, 128},
                  {"BM_mdec_blocks_depth8", 1, 16},
                  {"BM_mdec_blocks_depth4", 0, 8}};
    for (const auto& d : depths) {
        double rate = reporter[d.name];
        if (rate <= 0)
            continue;
        double console = kClockHz / (kCyclesPerWord * d.words);
        printf("depth %d: %.0f %s/s, console drain %.0f/s, ratio %.1f (target 20)\n", d.depth, rate,
               d.depth >= 2 ? "macroblocks" : "blocks", console, rate / console);
    }
    benchmark::Shutdown();
    return 0;
}
