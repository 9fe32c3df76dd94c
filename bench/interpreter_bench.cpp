// Interpreter throughput: kit guest programs run through dirty_ram_dispatch
// (by the headless runner) with the clock, load-delay and instruction-cache
// models on. Reports guest instructions per host second.
//
// The quicksort and CRC-32 programs run in a loop for the whole timed run.
// The idle case is the start file's halt loop (a branch and its delay slot),
// the densest stream of control transfers, each of which checks interrupts.
// Last, quicksort again beside the debug server's idle phase sampler, which
// wakes every millisecond (pinned to one core, it shares the interpreter's);
// the sampler cannot be stopped, so nothing runs after it.
#include "bench/counter_reporter.h"
#include "core/dirty_dispatch.h"
#include "debug/phase_sampler.h"
#include "gpu/gte/gte_precision.h"
#include "tools/guest_run/guest_runner.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void run_program(benchmark::State& state, const char* name) {
    guest_run::Options options;
    options.exe_path = std::string(TARNIS_GUEST_DIR) + "/" + name + ".exe";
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

void BM_InterpreterQuicksort(benchmark::State& state) {
    run_program(state, "quicksort_loop");
}
// The same with precise-geometry tracking following every load, store and
// ALU result.
void BM_InterpreterQuicksortTracking(benchmark::State& state) {
    gte_precision_tracking_set(1);
    run_program(state, "quicksort_loop");
    gte_precision_tracking_set(0);
}
void BM_InterpreterCrc32(benchmark::State& state) {
    run_program(state, "crc32_loop");
}
// crc32 finishes within the first vblank; the rest of the run is the halt loop.
void BM_InterpreterIdleLoop(benchmark::State& state) {
    run_program(state, "crc32");
}
void BM_InterpreterQuicksortWithSampler(benchmark::State& state) {
    if (!phase_sampler_start()) {
        state.SkipWithError("no sampler thread");
        return;
    }
    run_program(state, "quicksort_loop");
}

} // namespace

BENCHMARK(BM_InterpreterQuicksort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpreterQuicksortTracking)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpreterCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpreterIdleLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpreterQuicksortWithSampler)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CounterReporter rate("guest_insns_per_s");
    benchmark::RunSpecifiedBenchmarks(&rate);
    const double plain = rate["BM_InterpreterQuicksort"], sampled = rate["BM_InterpreterQuicksortWithSampler"];
    if (plain > 0 && sampled > 0)
        printf("phase sampler: %.4g against %.4g guest instructions/s, %.2f %% slower (target at most 3 %%); "
               "%llu samples taken\n",
               sampled, plain, 100.0 * (1.0 - sampled / plain), (unsigned long long)phase_sampler_samples_all());
    return 0;
}
