// Rewind's costs: one capture (raw snapshot, thumbnail and store, as the
// interrupt check's poll takes it) beside a memcpy of the image's bytes into
// a warm buffer, reported also as a share of a 16.68 ms frame, once the ring
// is full and for the first captures into an empty one; and resident
// memory per second of history, the RSS growth over 50 captures (depth 50)
// beside (image bytes + 49,156 thumbnail bytes) x captures per second, at
// intervals 15 and 1.
#include "core/bus.h"
#include "core/cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gte/gte.h"
#include "gpu/renderer.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "media/cdrom.h"
#include "media/dma.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "snapshot/boot_state.h"
#include "snapshot/rewind.h"
#include "tests/support/power_on.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <vector>

extern "C" void host_osd_push(const char*, int) {}

namespace {

CPUState s_cpu;
constexpr double kFrameNs = 16.68e6;
constexpr double kThumbRecordBytes = 49156.0;

void machine() {
    static bool ready = false;
    if (ready)
        return;
    ready = true;
    test_support::power_on(TARNIS_GUEST_RUN_BIOS, &s_cpu, 0x80010000u);
    std::mt19937 rng(7);
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t page = 0; page < PSX_RAM_SIZE; page += 4096)
        if ((page >> 12) & 1)
            for (uint32_t i = 0; i < 4096; i += 4) {
                const uint32_t v = rng();
                memcpy(ram + page + i, &v, 4);
            }
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x08000001u);
}

size_t image_bytes() {
    uint8_t* data = nullptr;
    size_t len = 0;
    boot_state_save_buffer_raw(&s_cpu, 1, 0x80010000u, &data, &len);
    free(data);
    return len;
}

// Resident set size in bytes, from /proc/self/statm.
double rss_bytes() {
    FILE* f = fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

void configure(uint32_t interval) {
    static bool set = false;
    if (!set) {
        psx_rewind_set_enabled(1);
        psx_rewind_set_depth(50);
        psx_rewind_set_interval(interval);
        set = true;
    } else {
        psx_rewind_set_interval(interval);
    }
    psx_rewind_configure(1, 0x80010000u);
}

void capture_once(uint32_t interval) {
    for (uint32_t f = 0; f < interval; f++)
        psx_rewind_note_frame();
    psx_rewind_poll(&s_cpu, s_cpu.pc);
}

// Seconds per memcpy of the image's bytes into a warm buffer.
double memcpy_seconds(size_t n) {
    std::vector<uint8_t> src(n, 1), dst(n, 0);
    memcpy(dst.data(), src.data(), n);
    const int reps = 200;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; i++) {
        memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
}

// Counters of a capture loop: its share of a frame and its ratio to a
// memcpy of the image's bytes, measured here beside it.
void capture_counters(benchmark::State& state, double seconds_per_capture) {
    const double copy = memcpy_seconds(image_bytes());
    state.counters["frame_share"] = seconds_per_capture / (kFrameNs * 1e-9);
    state.counters["memcpy_us"] = copy * 1e6;
    state.counters["vs_memcpy"] = seconds_per_capture / copy;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image_bytes()));
}

// The steady state: the ring already holds its depth, so every capture
// displaces the oldest snapshot, as it does after the first 50 captures of
// a session.
void BM_RewindCapture(benchmark::State& state) {
    machine();
    configure(1);
    for (int i = 0; i < 50; i++)
        capture_once(1);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        capture_once(1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    capture_counters(state, seconds / double(state.iterations()));
    psx_rewind_shutdown();
}
BENCHMARK(BM_RewindCapture)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The first captures of a session, into an empty ring: each takes memory
// the process did not have yet, so every page of its image is faulted in.
void BM_RewindCaptureFirst(benchmark::State& state) {
    machine();
    psx_rewind_shutdown();
    configure(1);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        capture_once(1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    capture_counters(state, seconds / double(state.iterations()));
    psx_rewind_shutdown();
}
BENCHMARK(BM_RewindCaptureFirst)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20);

void BM_MemcpyImage(benchmark::State& state) {
    machine();
    const size_t n = image_bytes();
    std::vector<uint8_t> src(n, 1), dst(n, 0);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_MemcpyImage)->Unit(benchmark::kMicrosecond);

// One iteration: 50 captures into a fresh ring. Counters: the RSS growth per
// second of history and its ceiling (image + thumbnail record) per capture
// times captures per second.
void BM_RewindHistoryRss(benchmark::State& state) {
    machine();
    const uint32_t interval = uint32_t(state.range(0));
    const double image = double(image_bytes());
    double growth = 0;
    for (auto _ : state) {
        psx_rewind_shutdown();
        const double before = rss_bytes();
        configure(interval);
        for (int i = 0; i < 50; i++)
            capture_once(interval);
        growth = rss_bytes() - before;
    }
    const double seconds = 50.0 * interval / 60.0;
    state.counters["rss_per_s"] = growth / seconds;
    state.counters["ceiling_per_s"] = (image + kThumbRecordBytes) * (60.0 / interval);
    state.counters["ratio"] = (growth / seconds) / ((image + kThumbRecordBytes) * (60.0 / interval));
    psx_rewind_shutdown();
}
BENCHMARK(BM_RewindHistoryRss)->Arg(15)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace


BENCHMARK_MAIN();
