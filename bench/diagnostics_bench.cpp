// Cost of the diagnostic hooks that sit on hot paths: the RAM-store hooks
// and the interrupt-raise note while disarmed (a load and a branch), the
// always-on event ring record of every device event, and the dispatch hook
// of the cycle watch and dirty-RAM break while neither is armed, against an
// out-of-line call that does nothing.
#include "debug/card_trace.h"
#include "debug/debug_hooks.h"
#include "debug/device_trace.h"
#include "debug/event_ring.h"
#include "debug/parity_trace.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ram_store_hooks_disarmed(benchmark::State& state) {
    card_data_writes_reset();
    parity_trace_arm(0);
    uint32_t offset = 0;
    for (auto _ : state) {
        parity_trace_note_write(offset, 4, 0x80010000);
        benchmark::DoNotOptimize(card_data_writes_check(offset, offset, 4));
        offset = (offset + 4) & 0x1FFFFF;
    }
}

void BM_device_trace_note_disarmed(benchmark::State& state) {
    device_trace_arm(0);
    for (auto _ : state)
        device_trace_note(2, 0x10);
}

void BM_event_ring_record(benchmark::State& state) {
    for (auto _ : state)
        event_ring_record_aux(EVENT_RING_ENQ, EVENT_RING_SRC_CDROM_CMD, 0x15);
}

// What generated code pays per dispatch at the least: a call of an
// exported function that does nothing.
__attribute__((noinline)) int empty_dispatch_hook(uint32_t target, CPUState* cpu) {
    asm volatile("" : : "r"(target), "r"(cpu) : "memory");
    return 0;
}

void BM_empty_dispatch_call(benchmark::State& state) {
    CPUState cpu{};
    uint32_t target = 0x80010000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(empty_dispatch_hook(target, &cpu));
        target += 4;
    }
}

void BM_dirty_break_hook_disarmed(benchmark::State& state) {
    CPUState cpu{};
    uint32_t target = 0x80010000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(debug_server_dirty_break_maybe_pause(target, &cpu));
        target += 4;
    }
}

} // namespace

BENCHMARK(BM_ram_store_hooks_disarmed);
BENCHMARK(BM_device_trace_note_disarmed);
BENCHMARK(BM_event_ring_record);
BENCHMARK(BM_empty_dispatch_call);
BENCHMARK(BM_dirty_break_hook_disarmed);
BENCHMARK_MAIN();
