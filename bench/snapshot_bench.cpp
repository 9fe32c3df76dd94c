// Snapshot costs beside their floors, on a machine whose RAM is half zero
// pages and half noise: a raw capture (16 dirty VRAM rows) and a raw load
// against a memcpy of the image into a warm buffer, a compressed save and
// load against zlib's compress2 (level 1) and uncompress of the same
// payloads, and one full digest row against crc32_compute of its bytes.
// Then, on the machine a kit program leaves after 30 frames, what a slot
// load costs with its restore point: the restore point alone, the whole
// load (restore point, inflate, checks, apply) of the slot just saved, and a
// save followed by that load, each as a share of the 8.3 ms half frame.
#include "core/bus.h"
#include "core/checksum.h"
#include "core/cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gte/gte.h"
#include "gpu/renderer.h"
#include "gpu/vram_dirty.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "media/cdrom.h"
#include "media/dma.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "snapshot/boot_state.h"
#include "snapshot/digest.h"
#include "tests/support/power_on.h"
#include "tools/guest_run/guest_runner.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

namespace {

CPUState s_cpu;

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
    gpu_vram_dirty_set_tracking(1);
}

std::vector<uint8_t> image(bool raw) {
    machine();
    uint8_t* data = nullptr;
    size_t len = 0;
    if (raw)
        boot_state_save_buffer_raw(&s_cpu, 1, 2, &data, &len);
    else
        boot_state_save_buffer(&s_cpu, 1, 2, &data, &len);
    std::vector<uint8_t> v(data, data + len);
    free(data);
    return v;
}

// The payloads every image carries: RAM, VRAM and SPU RAM.
std::vector<uint8_t> payloads() {
    machine();
    std::vector<uint8_t> v(memory_get_ram_ptr(), memory_get_ram_ptr() + PSX_RAM_SIZE);
    const uint8_t* vram = reinterpret_cast<const uint8_t*>(gpu_get_vram());
    v.insert(v.end(), vram, vram + 1048576);
    v.insert(v.end(), spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    return v;
}

void BM_raw_capture(benchmark::State& state) {
    machine();
    image(true); // the mirror is valid from here on
    size_t bytes = 0;
    for (auto _ : state) {
        gpu_vram_dirty_mark_rows(100, 16);
        uint8_t* data = nullptr;
        boot_state_save_buffer_raw(&s_cpu, 1, 2, &data, &bytes);
        free(data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_memcpy_image(benchmark::State& state) {
    const std::vector<uint8_t> src = image(true);
    std::vector<uint8_t> dst(src.size(), 1);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

void BM_raw_load(benchmark::State& state) {
    const std::vector<uint8_t> src = image(true);
    FILE* quiet = freopen("/dev/null", "w", stderr);
    (void)quiet;
    for (auto _ : state)
        benchmark::DoNotOptimize(boot_state_load_buffer(src.data(), src.size(), 1, 2, &s_cpu));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

void BM_compressed_save(benchmark::State& state) {
    machine();
    size_t bytes = 0;
    for (auto _ : state) {
        uint8_t* data = nullptr;
        boot_state_save_buffer(&s_cpu, 1, 2, &data, &bytes);
        free(data);
    }
    state.counters["image_bytes"] = double(bytes);
}

void BM_zlib_compress2(benchmark::State& state) {
    const std::vector<uint8_t> src = payloads();
    std::vector<uint8_t> out(compressBound(uLong(src.size())));
    for (auto _ : state) {
        uLongf n = out.size();
        compress2(out.data(), &n, src.data(), uLong(src.size()), 1);
        benchmark::DoNotOptimize(n);
    }
}

void BM_compressed_load(benchmark::State& state) {
    const std::vector<uint8_t> src = image(false);
    FILE* quiet = freopen("/dev/null", "w", stderr);
    (void)quiet;
    for (auto _ : state)
        benchmark::DoNotOptimize(boot_state_load_buffer(src.data(), src.size(), 1, 2, &s_cpu));
}

void BM_zlib_uncompress(benchmark::State& state) {
    const std::vector<uint8_t> src = payloads();
    std::vector<uint8_t> packed(compressBound(uLong(src.size())));
    uLongf n = packed.size();
    compress2(packed.data(), &n, src.data(), uLong(src.size()), 1);
    std::vector<uint8_t> out(src.size());
    for (auto _ : state) {
        uLongf m = out.size();
        uncompress(out.data(), &m, packed.data(), n);
        benchmark::DoNotOptimize(m);
    }
}

void BM_digest_row(benchmark::State& state) {
    machine();
    CPUState copy = s_cpu;
    copy.pc = 0;
    for (auto _ : state) {
        CoreDigestParts core;
        SioDigestParts sio;
        netplay_core_digest_parts(&copy, &core);
        benchmark::DoNotOptimize(netplay_av_digest() ^ netplay_aux_digest() ^ netplay_cdrom_digest() ^
                                 netplay_spad_digest() ^ netplay_dma_digest());
        netplay_sio_digest_parts(&sio);
        benchmark::DoNotOptimize(core.core ^ sio.rest);
    }
}

void BM_crc32_of_row_bytes(benchmark::State& state) {
    std::vector<uint8_t> src = payloads();
    src.resize(src.size() + 4096 + 1024 + 16384); // icache tags, scratchpad, device sections
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32_compute(src.data(), src.size()));
}

// ---- a kit program's machine ----

CPUState s_kit_cpu;

bool kit_machine(benchmark::State& state) {
    static int ready = 0; // 0 not yet, 1 ran, -1 failed
    if (!ready) {
        guest_run::Options options;
        options.exe_path = std::string(TARNIS_GUEST_DIR) + "/snap_scene.exe";
        options.bios_path = TARNIS_GUEST_RUN_BIOS;
        options.vblanks = 30;
        guest_run::Result result;
        std::string error;
        ready = guest_run::run(options, &result, &error) && !result.unsupported ? 1 : -1;
        s_kit_cpu = result.cpu;
        if (ready < 0)
            fprintf(stderr, "kit program: %s\n", error.c_str());
    }
    if (ready < 0)
        state.SkipWithError("the kit program did not run");
    return ready > 0;
}

constexpr double kHalfFrameMs = 8.3;

// Milliseconds per iteration as a share of the half frame.
void half_frame_share(benchmark::State& state) {
    state.counters["share_of_8.3ms"] =
        benchmark::Counter(double(state.iterations()) * kHalfFrameMs / 1e3,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// What every load takes first: a raw image of the machine into storage kept
// between loads.
void BM_kit_restore_point(benchmark::State& state) {
    if (!kit_machine(state))
        return;
    uint8_t* buffer = nullptr;
    size_t capacity = 0, len = 0;
    boot_state_save_buffer_raw_reuse(&s_kit_cpu, 1, 2, &buffer, &capacity, &len);
    for (auto _ : state)
        boot_state_save_buffer_raw_reuse(&s_kit_cpu, 1, 2, &buffer, &capacity, &len);
    free(buffer);
    state.counters["image_bytes"] = double(len);
    half_frame_share(state);
}

// A slot file's load as the savestate poll runs it: restore point, inflate,
// checks and apply of the slot the kit machine was just saved to.
void BM_kit_slot_load(benchmark::State& state) {
    if (!kit_machine(state))
        return;
    uint8_t* data = nullptr;
    size_t len = 0;
    boot_state_save_buffer(&s_kit_cpu, 1, 2, &data, &len);
    const std::vector<uint8_t> slot(data, data + len);
    free(data);
    FILE* quiet = freopen("/dev/null", "w", stderr);
    (void)quiet;
    CPUState cpu = s_kit_cpu;
    for (auto _ : state)
        benchmark::DoNotOptimize(boot_state_load_checked(slot.data(), slot.size(), 1, 2, &cpu, nullptr, nullptr, 0));
    state.counters["slot_bytes"] = double(len);
    half_frame_share(state);
}

// A slot saved (compressed) and loaded again, for comparison: the save is
// the savestate's own cost, taken when the player saves, not in the load.
void BM_kit_save_then_load(benchmark::State& state) {
    if (!kit_machine(state))
        return;
    FILE* quiet = freopen("/dev/null", "w", stderr);
    (void)quiet;
    CPUState cpu = s_kit_cpu;
    for (auto _ : state) {
        uint8_t* data = nullptr;
        size_t len = 0;
        boot_state_save_buffer(&cpu, 1, 2, &data, &len);
        benchmark::DoNotOptimize(boot_state_load_checked(data, len, 1, 2, &cpu, nullptr, nullptr, 0));
        free(data);
    }
    half_frame_share(state);
}

} // namespace

BENCHMARK(BM_raw_capture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_memcpy_image)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_raw_load)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_compressed_save)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_zlib_compress2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_compressed_load)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_zlib_uncompress)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_digest_row)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_crc32_of_row_bytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_kit_restore_point)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_kit_slot_load)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_kit_save_then_load)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
