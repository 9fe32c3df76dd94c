// The linked-list DMA walk over one frame's ordering table: 4,096 entries
// with 2,000 packets of 4 to 12 words, walked step by step as the event
// schedule would drive it, with the DMA's own operations except GP0 (a
// counting emit slot, so that the GPU's work is not what is timed). Prints
// the host time of one walk against the guest time the walk stands for at
// 33,868,800 Hz; the target is a ratio of at most 0.1.
#include "core/bus.h"
#include "media/dma.h"
#include "media/dma_linked_list.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

namespace {

constexpr uint32_t kOrderingTable = 0x100000;
constexpr uint32_t kEntries = 4096;
constexpr uint32_t kPackets = 2000;
constexpr uint32_t kPacketBase = 0x110000;
constexpr double kGuestHz = 33868800.0;

uint64_t s_emitted;
uint64_t s_guest_cycles; // of one walk
double s_host_seconds;   // per walk, from the last measured run

void count_word(void*, uint32_t, uint32_t word) {
    s_emitted += word & 1;
}

void put_word(uint32_t address, uint32_t word) {
    memcpy(memory_get_ram_ptr() + address, &word, 4);
}

uint32_t get_word(uint32_t address) {
    uint32_t word;
    memcpy(&word, memory_get_ram_ptr() + address, 4);
    return word;
}

// Clears the table as DMA6 would, then links the packets into it.
void build_frame() {
    for (uint32_t i = 0; i < kEntries; i++)
        put_word(kOrderingTable + 4 * i, i == 0 ? GPU_LL_END : kOrderingTable + 4 * (i - 1));
    uint32_t seed = 0x2545F491u;
    uint32_t address = kPacketBase;
    for (uint32_t p = 0; p < kPackets; p++) {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t words = 4 + (seed >> 24) % 9;
        const uint32_t entry = (seed >> 8) % kEntries;
        const uint32_t slot = kOrderingTable + 4 * entry;
        put_word(address, words << 24 | (get_word(slot) & 0xFFFFFFu));
        for (uint32_t w = 1; w <= words; w++)
            put_word(address + 4 * w, 0x20000000u | p << 4 | w);
        put_word(slot, address);
        address += 4 * (words + 1);
    }
}

uint64_t walk_once(const GpuLinkedListOps* ops) {
    GpuLinkedListWalk walk;
    dma_gpu_ll_start(&walk, kOrderingTable + 4 * (kEntries - 1), GPU_LL_NODE_LIMIT);
    uint64_t cycles = 0;
    for (;;) {
        const uint32_t due = dma_gpu_ll_cycles_to_event(&walk);
        if (due == 0xFFFFFFFFu)
            break;
        cycles += due;
        dma_gpu_ll_advance(&walk, due, ops, nullptr);
    }
    return cycles;
}

void BM_linked_list_frame(benchmark::State& state) {
    dma_init();
    build_frame();
    GpuLinkedListOps ops = gpu_ll_ops;
    ops.emit_word = count_word;
    s_guest_cycles = walk_once(&ops);
    for (auto _ : state)
        benchmark::DoNotOptimize(walk_once(&ops));
    state.counters["walk_guest_us"] = double(s_guest_cycles) / kGuestHz * 1e6;
}

// Records the host time per walk of each finished run, for the ratio line.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.iterations > 0)
                s_host_seconds = run.real_accumulated_time / double(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK(BM_linked_list_frame)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double guest_seconds = double(s_guest_cycles) / kGuestHz;
    if (guest_seconds > 0)
        printf("ratio (host time / guest time of one walk): %.4f (target at most 0.1; %llu guest cycles)\n",
               s_host_seconds / guest_seconds, (unsigned long long)s_guest_cycles);
    return 0;
}
