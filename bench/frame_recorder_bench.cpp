// The frame recorder's cost to the emulation thread: one recorded frame
// with four memory windows and the display ring at the largest rectangle it
// captures, against the 16.68 ms of a frame (frame_share, target at most
// 0.1).
#include "debug/debug_server.h"
#include "debug/frame_history.h"
#include "gpu/gpu.h"
#include "tests/support/power_on.h"

#include <benchmark/benchmark.h>


namespace {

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

} // namespace

BENCHMARK(BM_RecordFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
