// The disc-sector patch on the drive's read path: a raw Mode 2 Form 1 sector
// against a committed plan of 2,000 disc_user writes (one 4-byte write in
// each of 2,000 sectors), for a sector the plan does not name and for one
// carrying a write, beside a 2,352-byte memcpy, the least any sector
// delivery costs. Prints the miss and the hit relative to the copy.
#include "bench/counter_reporter.h"
#include "mods/mod_runtime.h"
#include "tests/support/discgen/discgen.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The patched sectors are 100 through 2,099; sector 50 lies below that range, so the plan names no
// write for it.
constexpr uint32_t kWrites = 2000, kFirstPatched = 100, kUnpatched = 50;

struct Committed {
    test_support::TempDir dir{"tarnis-sector-bench"};
    bool ok = false;

    Committed() {
        std::string text = "format_version = 5\nid = \"bench\"\nversion = \"1.0.0\"\nname = \"Bench\"\n\n"
                           "[[target]]\ngame_id = \"*\"\n\n"
                           "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n\n";
        // Offset (100 + n) × 2048 + 64 is byte 64 of sector 100 + n's user data; n = 1000 gives
        // 2,252,864, in sector 1,100.
        for (uint32_t n = 0; n < kWrites; n++)
            text += "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = " +
                    std::to_string(uint64_t(kFirstPatched + n) * 2048 + 64) +
                    "\nexpected = \"00 00 00 00\"\nreplace = \"01 02 03 04\"\n\n";
        const std::filesystem::path root = std::filesystem::path(dir.path) / "mods";
        std::filesystem::create_directories(root / "packages/bench/1.0.0");
        std::ofstream(root / "packages/bench/1.0.0/manifest.toml") << text;
        std::string error;
        // The commit runs only when initialization succeeded, and either failure leaves its
        // message in error.
        ok = TarnisV4::mod_runtime_initialize(root, "SLUS-99901", 0x80010000, "", &error) &&
             TarnisV4::mod_runtime_commit("", &error);
        if (!ok)
            std::fprintf(stderr, "commit failed: %s\n", error.c_str());
        // Disc patches are switched on whether or not the commit succeeded; each benchmark checks
        // ok itself.
        mod_runtime_enable_disc_patches();
    }
};

// Built once on first use; main calls it before the benchmarks run, so the commit stays outside
// their timing.
Committed& committed() {
    static Committed plan;
    return plan;
}

// A raw Mode 2 Form 1 sector of zero user data.
std::vector<uint8_t> form1_sector(uint32_t lba) {
    // The 2,048 zero user bytes match the manifest's expected "00 00 00 00", so the guard holds on
    // the first pass.
    std::vector<uint8_t> user(2048, 0), raw(2352);
    discgen::mode2_form1_sector(lba, user.data(), raw.data());
    return raw;
}

void BM_patch_sector_without_entries(benchmark::State& state) {
    if (!committed().ok)
        state.SkipWithError("no plan");
    std::vector<uint8_t> sector = form1_sector(kUnpatched);
    for (auto _ : state) {
        mod_runtime_patch_disc_sector(kUnpatched, 1, sector.data(), sector.size());
        benchmark::DoNotOptimize(sector.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_patch_sector_with_a_write(benchmark::State& state) {
    if (!committed().ok)
        state.SkipWithError("no plan");
    // kFirstPatched + kWrites / 2 = 1,100, the sector whose write the manifest placed at user byte
    // 64.
    const uint32_t lba = kFirstPatched + kWrites / 2;
    std::vector<uint8_t> sector = form1_sector(lba);
    // User data starts at raw byte 24 (12 sync, 4 header, 8 subheader bytes in Mode 2 Form 1),
    // plus the 64 from the manifest offset.
    uint8_t* guarded = sector.data() + 24 + 64;
    for (auto _ : state) {
        std::memset(guarded, 0, 4); // the stock bytes again, so the guard holds
        mod_runtime_patch_disc_sector(lba, 1, sector.data(), sector.size());
        benchmark::DoNotOptimize(sector.data());
    }
    // After the loop the first guarded byte must be 0x01, the first byte of the manifest's
    // replace.
    if (guarded[0] != 1)
        state.SkipWithError("the write was not applied");
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_memcpy_sector(benchmark::State& state) {
    const std::vector<uint8_t> source = form1_sector(kUnpatched);
    std::vector<uint8_t> sector(2352);
    for (auto _ : state) {
        std::memcpy(sector.data(), source.data(), sector.size());
        benchmark::DoNotOptimize(sector.data());
        // ClobberMemory keeps the copy from being dropped as a store nobody reads.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_patch_sector_without_entries);
BENCHMARK(BM_patch_sector_with_a_write);
BENCHMARK(BM_memcpy_sector);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    committed();
    CounterReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double miss = reporter["BM_patch_sector_without_entries"], hit = reporter["BM_patch_sector_with_a_write"],
                 copy = reporter["BM_memcpy_sector"];
    // Each ratio divides copy rate by patch rate, so it is patch time over copy time: a 20 ns miss
    // against a 100 ns copy prints 0.20.
    if (miss > 0 && hit > 0 && copy > 0)
        std::printf("per sector: miss %.1f ns, hit %.1f ns, memcpy %.1f ns; miss/memcpy %.2f, hit/memcpy %.2f\n",
                    1e9 / miss, 1e9 / hit, 1e9 / copy, copy / miss, copy / hit);
    benchmark::Shutdown();
    return 0;
}
