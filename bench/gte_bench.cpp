// Throughput of gte_execute for the commands that run per vertex: RTPT
// (projection), NCDT (lighting with depth cue) and MVMVA, on a register file
// with ordinary game-like values.
#include "gpu/gte/gte.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/gte/pgxp.h"

#include <benchmark/benchmark.h>

namespace {

CPUState loaded_cpu() {
    CPUState cpu{};
    const uint32_t ctrl[32] = {0x01000F00, 0xFF800200, 0x01000E00, 0x0300FE00, 0x00000C00, 100,   0xFFFFFFCE, 2000,
                               0x0800F000, 0x04000C00, 0xF8000600, 0x02000A00, 0x0000F400, 0x100, 0x80,       0x40,
                               0x08001000, 0x04000200, 0x08001000, 0x02000400, 0x1000,     0x800, 0x400,      0x200,
                               0x00A00000, 0x00780000, 300,        0xFF00,     0x01400000, 0x155, 0x100,      0};
    for (uint32_t i = 0; i < 32; i++)
        gte_write_ctrl(&cpu, i, ctrl[i]);
    const uint32_t vectors[6] = {0xFFCE0064, 0x200, 0x0050FF38, 0x190, 0x0078001E, 0x150};
    for (uint32_t i = 0; i < 6; i++)
        gte_write_data(&cpu, i, vectors[i]);
    gte_write_data(&cpu, 6, 0x30804020);
    gte_write_data(&cpu, 8, 0x800);
    return cpu;
}

void run(benchmark::State& state, uint32_t command) {
    CPUState cpu = loaded_cpu();
    for (auto _ : state) {
        gte_execute(&cpu, command);
        benchmark::DoNotOptimize(cpu.gte_data[24]);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_gte_rtpt(benchmark::State& state) {
    run(state, 0x80030);
}

// RTPT over vertices whose projections cycle across the whole 320x240
// screen, so that the geometry-correction grid is touched everywhere:
// precise tracking off, on, and on with geometry correction.
void rtpt_cycling(benchmark::State& state, bool tracking, bool geometry) {
    CPUState cpu = loaded_cpu();
    // Identity rotation, H = 256, vertices at Z 256: screen = offset + (x, y).
    gte_write_ctrl(&cpu, 0, 0x1000);
    gte_write_ctrl(&cpu, 1, 0);
    gte_write_ctrl(&cpu, 2, 0x1000);
    gte_write_ctrl(&cpu, 3, 0);
    gte_write_ctrl(&cpu, 4, 0x1000);
    for (uint32_t i = 5; i < 8; i++)
        gte_write_ctrl(&cpu, i, 0);
    gte_write_ctrl(&cpu, 24, 0);
    gte_write_ctrl(&cpu, 25, 0);
    gte_write_ctrl(&cpu, 26, 256);
    gte_geometry_correction_set(geometry ? 1 : 0);
    gte_precision_tracking_set(tracking || geometry ? 1 : 0);
    uint32_t step = 0;
    for (auto _ : state) {
        for (uint32_t v = 0; v < 3; v++) {
            const uint32_t k = step * 3 + v;
            const uint32_t x = (k * 97) % 320, y = (k * 61) % 240;
            gte_write_data(&cpu, v * 2, y << 16 | x);
            gte_write_data(&cpu, v * 2 + 1, 256);
        }
        step++;
        gte_execute(&cpu, 0x80030);
        benchmark::DoNotOptimize(cpu.gte_data[14]);
    }
    gte_precision_tracking_set(0);
    gte_geometry_correction_set(0);
    state.SetItemsProcessed(state.iterations());
}
void BM_gte_rtpt_cycling(benchmark::State& state) {
    rtpt_cycling(state, false, false);
}
void BM_gte_rtpt_cycling_tracking(benchmark::State& state) {
    rtpt_cycling(state, true, false);
}
void BM_gte_rtpt_cycling_geometry(benchmark::State& state) {
    rtpt_cycling(state, true, true);
}
void BM_gte_ncdt(benchmark::State& state) {
    run(state, 0x80416);
}
void BM_gte_mvmva(benchmark::State& state) {
    run(state, 0x80012 | 1u << 15 | 1u << 13);
}

} // namespace

BENCHMARK(BM_gte_rtpt);
BENCHMARK(BM_gte_rtpt_cycling);
BENCHMARK(BM_gte_rtpt_cycling_tracking);
BENCHMARK(BM_gte_rtpt_cycling_geometry);
BENCHMARK(BM_gte_ncdt);
BENCHMARK(BM_gte_mvmva);
BENCHMARK_MAIN();
