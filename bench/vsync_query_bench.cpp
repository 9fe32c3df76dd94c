// The native vsync-query routine against the same guest routine run by the
// dirty-RAM dispatch, one call per iteration from the same machine state
// (warm instruction cache, no event horizon). The interpreted run is what a
// call costs when the native routine declines; the ratio of the two times is
// what the native path saves per call of the game's loading loop.
#include "core/bus.h"
#include "core/clock.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dirty_dispatch.h"
#include "core/interrupts.h"
#include "core/timers.h"
#include "core/vsync_query.h"
#include "gpu/gpu.h"

#include <benchmark/benchmark.h>

#include <string.h>

#include <algorithm>
#include <chrono>

namespace {

constexpr uint32_t kFunc = 0x800A0000u; // above the overlay floor: interpreted when dispatched
constexpr uint32_t kGpuStatPtr = 0x80090100u;
constexpr uint32_t kTimer1Ptr = 0x80090104u;
constexpr uint32_t kCounter = 0x80090108u;
constexpr uint32_t kTimer1Cache = 0x8009010Cu;
constexpr uint32_t kStack = 0x801FF000u;
constexpr uint32_t kReturn = 0x80030010u;

uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}

void put(uint32_t address, uint32_t value) {
    memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), &value, 4);
}

// The game's routine: query path, a jump over the wait path, the epilogue.
void place_routine() {
    const uint32_t lui = 0x0F, lw = 0x23, sw = 0x2B, addiu = 0x09;
    const uint32_t words[][2] = {
        {0, i_type(lui, 0, 2, 0x8009)},
        {4, i_type(lw, 2, 2, kGpuStatPtr)},
        {8, i_type(lui, 0, 3, 0x8009)},
        {12, i_type(lw, 3, 3, kTimer1Ptr)},
        {16, i_type(addiu, 29, 29, 0xFFE0)},
        {20, i_type(sw, 29, 31, 24)},
        {24, i_type(sw, 29, 17, 20)},
        {28, i_type(sw, 29, 16, 16)},
        {32, i_type(lw, 2, 16, 0)},
        {36, i_type(lw, 3, 2, 0)},
        {40, i_type(lui, 0, 3, 0x8009)},
        {44, i_type(lw, 3, 3, kTimer1Cache)},
        {48, 0},
        {52, 2u << 21 | 3u << 16 | 2u << 11 | 0x23},
        {56, i_type(0x05, 4, 0, 1)},
        {60, i_type(0x0C, 2, 17, 0xFFFF)},
        {64, i_type(lui, 0, 2, 0x8009)},
        {68, i_type(lw, 2, 2, kCounter)},
        {72, 0x02u << 26 | ((kFunc + 304) >> 2 & 0x03FFFFFFu)},
        {76, 0},
        {304, i_type(lw, 29, 31, 24)},
        {308, i_type(lw, 29, 17, 20)},
        {312, i_type(lw, 29, 16, 16)},
        {316, i_type(addiu, 29, 29, 32)},
        {320, 31u << 21 | 0x08},
        {324, 0},
    };
    for (const auto& w : words)
        put(kFunc + w[0], w[1]);
    put(kGpuStatPtr, 0x1F801814u);
    put(kTimer1Ptr, 0x1F801110u);
    put(kCounter, 0x1234u);
    put(kTimer1Cache, 0x5678u);
}

CPUState s_cpu;

void prepare() {
    psx_cpu_reset(&s_cpu);
    gpu_init();
    timers_init();
    psx_cycles_reset_for_boot();
    interrupts_init();
    place_routine();
}

inline void enter_state() {
    s_cpu.gpr[4] = 0xFFFFFFFFu;
    s_cpu.gpr[29] = kStack;
    s_cpu.gpr[31] = kReturn;
    s_cpu.pc = kFunc;
}

void BM_VsyncQueryNative(benchmark::State& state) {
    prepare();
    for (auto _ : state) {
        enter_state();
        if (!psx_vsync_query_hle_enter(&s_cpu, kFunc, kCounter, kGpuStatPtr, kTimer1Ptr, kTimer1Cache) ||
            s_cpu.pc != kReturn) {
            state.SkipWithError("the native routine declined");
            return;
        }
        benchmark::DoNotOptimize(s_cpu.gpr[2]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_VsyncQueryInterpreted(benchmark::State& state) {
    prepare();
    for (auto _ : state) {
        enter_state();
        if (!dirty_ram_dispatch(&s_cpu, kFunc, kReturn) || s_cpu.pc != kReturn) {
            state.SkipWithError("the interpreted routine did not return");
            return;
        }
        benchmark::DoNotOptimize(s_cpu.gpr[2]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// Both paths in alternating batches, so that both see the same machine load;
// the ratio of the fastest batches is the saving per call.
void BM_VsyncQueryRatio(benchmark::State& state) {
    constexpr int kBatch = 256;
    using Clock = std::chrono::steady_clock;
    prepare();
    double native_total = 0, interpreted_total = 0;
    double native_best = 1e30, interpreted_best = 1e30;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        for (int i = 0; i < kBatch; i++) {
            enter_state();
            psx_vsync_query_hle_enter(&s_cpu, kFunc, kCounter, kGpuStatPtr, kTimer1Ptr, kTimer1Cache);
        }
        Clock::time_point t1 = Clock::now();
        for (int i = 0; i < kBatch; i++) {
            enter_state();
            dirty_ram_dispatch(&s_cpu, kFunc, kReturn);
        }
        Clock::time_point t2 = Clock::now();
        const double native = std::chrono::duration<double, std::nano>(t1 - t0).count() / kBatch;
        const double interpreted = std::chrono::duration<double, std::nano>(t2 - t1).count() / kBatch;
        native_total += native;
        interpreted_total += interpreted;
        native_best = std::min(native_best, native);
        interpreted_best = std::min(interpreted_best, interpreted);
    }
    state.counters["native_ns"] = native_best;
    state.counters["interpreted_ns"] = interpreted_best;
    state.counters["ratio_best"] = interpreted_best / native_best;
    state.counters["ratio_mean"] = interpreted_total / native_total;
}

} // namespace

BENCHMARK(BM_VsyncQueryNative);
BENCHMARK(BM_VsyncQueryInterpreted);
BENCHMARK(BM_VsyncQueryRatio);
BENCHMARK_MAIN();
