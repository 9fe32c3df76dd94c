// The cycle clock and the interrupt check's common path: psx_cyc_charge(1)
// and psx_advance_cycles as translated code issues them (devices are the
// runtime's idle stand-ins, so the schedule cost is the look-ahead service),
// and psx_check_interrupts with nothing pending and with SR masking a pending
// line.
#include "core/clock.h"
#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "gpu/gpu.h"

#include <benchmark/benchmark.h>

namespace {

void BM_cyc_charge_1(benchmark::State& state) {
    psx_cycles_reset_for_boot();
    for (auto _ : state)
        psx_cyc_charge(1);
    benchmark::DoNotOptimize(psx_get_cycle_count());
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_advance_cycles_7(benchmark::State& state) {
    psx_cycles_reset_for_boot();
    for (auto _ : state)
        psx_advance_cycles(7);
    benchmark::DoNotOptimize(psx_get_cycle_count());
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void run_check(benchmark::State& state, uint32_t stat, uint32_t sr) {
    static CPUState cpu;
    static bool ready = (gpu_init(), true); // vblanks fall due while the check runs
    benchmark::DoNotOptimize(ready);
    psx_cycles_reset_for_boot();
    interrupts_init();
    i_mask = stat; // nothing pending stays so when vblank raises its line
    i_stat = stat;
    cpu.cop0[PSX_COP0_SR] = sr;
    for (auto _ : state) {
        psx_cyc_charge(3);
        psx_check_interrupts(&cpu);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_check_nothing_pending(benchmark::State& state) {
    run_check(state, 0, 0x401);
}

void BM_check_masked_by_sr(benchmark::State& state) {
    run_check(state, 1, 0x400);
}

} // namespace

BENCHMARK(BM_cyc_charge_1);
BENCHMARK(BM_advance_cycles_7);
BENCHMARK(BM_check_nothing_pending);
BENCHMARK(BM_check_masked_by_sr);
BENCHMARK_MAIN();
