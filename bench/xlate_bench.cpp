// Text translation's hooks on their hot paths: the dispatch hook, which runs
// at every guest function entry, disarmed and armed against an out-of-line
// empty call and against the least work a string lookup needs (one scan and
// hash of the string); and the VRAM upload hook with 1,000 patches that lie
// outside the upload, against the 64x64 GP0 transfer that precedes it.
// Prints the ratios after the usual table.
#include "bench/counter_reporter.h"
#include "core/bus.h"
#include "core/cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "translate/text_xlate.h"

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr uint32_t kString = 0x80100001u;

// The game folder of the tables, removed when the benchmarks are done.
std::string g_base;

// A table folder holding `text` as its only table, loaded.
void load_tables(const std::string& text) {
    if (g_base.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnis-xlate-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            g_base = pattern;
    }
    const std::string& base = g_base;
    // Each benchmark runs several times: load (and print the summary) once.
    static std::string loaded;
    static bool any = false;
    if (any && text == loaded)
        return;
    any = true;
    loaded = text;
    std::filesystem::create_directories(base + "/translations");
    std::ofstream(base + "/translations/table.toml") << text;
    text_xlate_init(base.c_str(), "en");
}

// 32 hiragana and a terminator, after a 00 byte; no table holds them.
void place_string() {
    uint8_t* ram = memory_get_ram_ptr();
    ram[(kString - 1) & 0x1FFFFF] = 0;
    for (uint32_t i = 0; i < 64; i += 2) {
        ram[(kString + i) & 0x1FFFFF] = 0x82;
        ram[(kString + i + 1) & 0x1FFFFF] = uint8_t(0xA0 + i / 2);
    }
    ram[(kString + 64) & 0x1FFFFF] = 0;
}

CPUState cpu_with(uint32_t a0) {
    CPUState cpu = {};
    cpu.gpr[4] = a0;
    cpu.gpr[5] = 0x12345678u;
    cpu.gpr[6] = 0xDEADBEEFu;
    cpu.gpr[7] = 0x7FFF0000u;
    cpu.gpr[29] = 0x801FFF00u;
    return cpu;
}

// Seconds per iteration (CPU time), the figure the ratios compare.
void per_call(benchmark::State& state) {
    state.counters["per_call"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

__attribute__((noinline)) void empty_hook(CPUState* cpu, uint32_t pc) {
    benchmark::DoNotOptimize(cpu);
    benchmark::DoNotOptimize(pc);
}

void BM_EmptyCall(benchmark::State& state) {
    CPUState cpu = cpu_with(0xFFFFFFFFu);
    for (auto _ : state)
        empty_hook(&cpu, 0x80012340u);
    per_call(state);
}
BENCHMARK(BM_EmptyCall);

const char* const kTable = "[[entry]]\nsrc_hex = \"8341834383458347\"\nen = \"Hi\"\n";

// The dispatch hook: with no tables and capture off, armed with no argument
// register holding an address, and armed with a0 at a string no table holds.
enum class HookCase { kDisarmed, kArmedNoPointers, kArmedUnknownString };

void BM_Hook(benchmark::State& state, HookCase hook_case) {
    load_tables(hook_case == HookCase::kDisarmed ? "" : kTable);
    place_string();
    CPUState cpu = cpu_with(hook_case == HookCase::kArmedUnknownString ? kString : 0xFFFFFFFFu);
    for (auto _ : state) {
        text_xlate_on_dispatch(&cpu, 0x80012340u);
        benchmark::DoNotOptimize(cpu.gpr[4]);
    }
    per_call(state);
}
BENCHMARK_CAPTURE(BM_Hook, disarmed, HookCase::kDisarmed);
BENCHMARK_CAPTURE(BM_Hook, armed_no_pointers, HookCase::kArmedNoPointers);
BENCHMARK_CAPTURE(BM_Hook, armed_unknown_string, HookCase::kArmedUnknownString);

// The least a lookup of that string needs: read it up to its terminator and
// hash it.
void BM_ScanAndHash(benchmark::State& state) {
    place_string();
    const uint8_t* ram = memory_get_ram_ptr();
    uint32_t address = kString;
    benchmark::DoNotOptimize(address);
    for (auto _ : state) {
        uint64_t h = 0xCBF29CE484222325ull;
        for (uint32_t a = address; ram[a & 0x1FFFFF] != 0; a++)
            h = (h ^ ram[a & 0x1FFFFF]) * 0x100000001B3ull;
        benchmark::DoNotOptimize(h);
    }
    per_call(state);
}
BENCHMARK(BM_ScanAndHash);

// The transfer of a 64x64 block at (0, 0) through the GP0 port, nothing to
// patch.
void BM_Gp0Transfer64x64(benchmark::State& state) {
    load_tables("");
    gr_set_backend(0);
    gpu_init();
    for (auto _ : state) {
        gpu_write_gp0(0xA0000000u);
        gpu_write_gp0(0);
        gpu_write_gp0(64u << 16 | 64u);
        for (uint32_t i = 0; i < 64 * 64 / 2; i++)
            gpu_write_gp0(i * 0x00010001u);
    }
    per_call(state);
}
BENCHMARK(BM_Gp0Transfer64x64);

// The upload hook for that block with 1,000 patches elsewhere in VRAM.
void BM_UploadHookPatchesOutside(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 1000; i++)
        text += "[[vram_patch]]\nx = " + std::to_string(64 + (i % 60) * 16) + "\ny = " + std::to_string(i / 60 * 16) +
                "\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"03000400\"\n";
    load_tables(text);
    gr_set_backend(0);
    gpu_init();
    for (auto _ : state)
        text_xlate_vram_upload(0, 0, 64, 64);
    per_call(state);
}
BENCHMARK(BM_UploadHookPatchesOutside);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CounterReporter reporter("per_call");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double empty = reporter["BM_EmptyCall"];
    const double scan = reporter["BM_ScanAndHash"];
    const double transfer = reporter["BM_Gp0Transfer64x64"];
    if (empty > 0)
        printf("dispatch hook against an empty call: disarmed %.2fx, armed with no pointers %.2fx\n",
               reporter["BM_Hook/disarmed"] / empty, reporter["BM_Hook/armed_no_pointers"] / empty);
    if (scan > 0)
        printf("armed hook on a 64-byte string not in the table against a scan and hash of it: %.2fx\n",
               reporter["BM_Hook/armed_unknown_string"] / scan);
    if (transfer > 0)
        printf("upload hook with 1,000 patches outside against the 64x64 transfer: %.3fx\n",
               reporter["BM_UploadHookPatchesOutside"] / transfer);
    benchmark::Shutdown();
    std::error_code ec;
    if (!g_base.empty())
        std::filesystem::remove_all(g_base, ec);
    return 0;
}
