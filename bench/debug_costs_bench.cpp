// What the debug server's diagnostics cost the emulation thread. The frame
// recorder with its four memory windows and the display ring at the largest
// rectangle it captures, against the 16.68 ms of a frame. And the idle phase
// sampler: the interpreter runs a kit loop (quicksort, through the headless
// runner) first with no debug server, then with the sampler thread waking
// every millisecond; pinned to one core, the sampler shares that core with
// the interpreter. The sampler cannot be stopped once started, so it comes
// last.
#include "bench/counter_reporter.h"
#include "core/dirty_dispatch.h"
#include "debug/debug_server.h"
#include "debug/frame_history.h"
#include "debug/phase_sampler.h"
#include "gpu/gpu.h"
#include "tests/support/power_on.h"
#include "tools/guest_run/guest_runner.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void run_loop(benchmark::State& state) {
    guest_run::Options options;
    options.exe_path = std::string(TARNIS_GUEST_DIR) + "/quicksort_loop.exe";
    options.bios_path = TARNIS_GUEST_RUN_BIOS;
    options.vblanks = 4;
    uint64_t instructions = 0;
    for (auto _ : state) {
        guest_run::Result result;
        std::string error;
        const uint64_t before = g_dirty_ram_insns_run;
        if (!guest_run::run(options, &result, &error) || result.unsupported) {
            state.SkipWithError(error.empty() ? "unsupported instruction" : error.c_str());
            return;
        }
        instructions += g_dirty_ram_insns_run - before;
    }
    state.counters["guest_insns_per_s"] = benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
}

void BM_RecordFrame(benchmark::State& state) {
    static CPUState cpu;
    test_support::power_on(TARNIS_GUEST_RUN_BIOS, &cpu);
    debug_server_set_cpu(&cpu);
    frame_history_allocate();
    for (int k = 0; k < 4; k++)
        frame_history_set_window(k, 0x80010000u + uint32_t(k) * 0x1000u);
    // 640 x 480 interlaced: the ring copies 640 x 256 pixels and all VRAM.
    gpu_write_gp1(0x08000027u);
    gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));
    gpu_write_gp1(0x03000000u);
    // Every display-ring slot once: the ring's memory is in place, as it is
    // after the first 64 frames of a run.
    for (uint32_t i = 0; i < DISPLAY_RING_SLOTS; i++)
        debug_server_record_frame();
    for (auto _ : state)
        debug_server_record_frame();
    const DisplayRingSlot* slots = display_ring_slots();
    if (!slots || slots[0].width != 640 || slots[0].height != 256)
        state.SkipWithError("the display ring did not capture 640 x 256");
    // Seconds per call over the 16.68 ms of a frame.
    state.counters["frame_share"] = benchmark::Counter(double(state.iterations()) * 16.68e-3,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    debug_server_set_cpu(nullptr);
}

void BM_QuicksortNoServer(benchmark::State& state) {
    run_loop(state);
}

void BM_QuicksortWithSampler(benchmark::State& state) {
    if (!phase_sampler_start()) {
        state.SkipWithError("no sampler thread");
        return;
    }
    run_loop(state);
}

} // namespace

BENCHMARK(BM_RecordFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuicksortNoServer)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_QuicksortWithSampler)->Unit(benchmark::kMillisecond)->MinTime(5.0);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CounterReporter rate("guest_insns_per_s");
    benchmark::RunSpecifiedBenchmarks(&rate);
    // The frame share is in the console table (target at most 0.1).
    const double plain = rate["BM_QuicksortNoServer/min_time:5.000"];
    const double sampled = rate["BM_QuicksortWithSampler/min_time:5.000"];
    if (plain > 0 && sampled > 0)
        printf("phase sampler: %.4g against %.4g guest instructions/s, %.2f %% slower (target at most 3 %%); "
               "%llu samples taken\n",
               sampled, plain, 100.0 * (1.0 - sampled / plain), (unsigned long long)phase_sampler_samples_all());
    return 0;
}
