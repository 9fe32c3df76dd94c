// Resolution of a large selection, as the launcher runs it after every change:
// 200 installed packages scanned from a generated mods folder, each with one
// enabled feature, three options, four 4-byte main_exe writes at addresses of
// its own and a 16 KiB disc_user overlay. Beside it, the floor every
// resolution pays: reading and hashing the same 200 payloads. Prints both
// times and their ratio after the table.
#include "bench/counter_reporter.h"
#include "mods/package_manager.h"
#include "mods/rules.h"
#include "mods/safe_files.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Every package's target carries this same 64-character disc hash, and BM_resolve passes it too,
// so each of the 200 packages applies to the disc being resolved.
constexpr int kPackages = 200;
constexpr size_t kPayloadBytes = 16 * 1024;
const std::string kDisc(64, 'd');

// Parent folders are created first and the file is truncated, so writing into a leftover package
// folder overwrites it rather than failing.
void put(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Each package gets four writes in a 16-byte window of its own, so no two packages touch the same
// address; for n = 2, k = 3 the address is 0x80010000 + 32 + 12 = 0x8001002C, and the 11 bytes of
// "0x%08X" fit the 16-byte buffer.
std::string manifest(int n, const std::string& payload_sha256) {
    char address[16];
    std::string patches;
    for (int k = 0; k < 4; k++) {
        std::snprintf(address, sizeof address, "0x%08X", 0x80010000u + unsigned(n) * 16 + unsigned(k) * 4);
        patches += "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " + std::string(address) +
                   "\nexpected = \"00 00 00 00\"\nreplace = \"01 02 03 04\"\n\n";
    }
    std::string options;
    for (const char* id : {"speed", "size", "level"}) {
        options += "[[option]]\nfeature = \"main\"\nid = \"" + std::string(id) +
                   "\"\nlabel = \"L\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n\n";
    }
    return "format_version = 5\nid = \"p" + std::to_string(n) + "\"\nversion = \"1.0.0\"\nname = \"P\"\n\n" +
           "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + kDisc + "\"\n\n" +
           "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n\n" + options + patches +
           "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = " +
           std::to_string(size_t(n) * kPayloadBytes) + "\nfile = \"overlay.bin\"\nsha256 = \"" + payload_sha256 +
           "\"\n";
}

// The TempDir member is declared before the store, so it exists by the time the store's
// constructor reads its path.
struct ModsFolder {
    test_support::TempDir dir{"tarnis-mod-bench"};
    TarnisV4::ModPackageManager store;
    std::vector<std::filesystem::path> payloads;

    ModsFolder() : store(std::filesystem::path(dir.path) / "mods") {
        std::mt19937 rng(7);
        // The generator is seeded with a constant, so the payload bytes are the same on every run;
        // char(rng()) keeps only the low byte.
        for (int n = 0; n < kPackages; n++) {
            std::string payload(kPayloadBytes, '\0');
            for (char& c : payload)
                c = char(rng());
            const std::filesystem::path folder = store.root() / "packages" / ("p" + std::to_string(n)) / "1.0.0";
            put(folder / "overlay.bin", payload);
            // The manifest's sha256 is the fingerprint of the exact payload written beside it, so
            // each overlay's recorded hash matches its file.
            put(folder / "manifest.toml", manifest(n, TarnisV4::fingerprint_text(payload)));
            payloads.push_back(folder / "overlay.bin");
        }
        // A failed scan is only printed; BM_resolve then sees the wrong plan and reports the error
        // there.
        std::string error;
        if (!store.scan(&error))
            std::fprintf(stderr, "scan failed: %s\n", error.c_str());
    }
};

// A function-local static, so the 200-package folder is written and scanned once, however many
// benchmarks use it.
ModsFolder& folder() {
    static ModsFolder mods;
    return mods;
}

void BM_resolve(benchmark::State& state) {
    const TarnisV4::ModPackageManager& store = folder().store;
    for (auto _ : state) {
        TarnisV4::ModResolution plan = store.resolve("SLUS-99901", "", kDisc);
        // The expected plan has one overlay per package and four writes per package, 200 and 800.
        if (!plan.ok || plan.overlays.size() != size_t(kPackages) || plan.writes.size() != size_t(kPackages) * 4)
            state.SkipWithError("the plan is not the expected one");
        benchmark::DoNotOptimize(plan.fingerprint.data());
    }
    // One item is one full resolution, so main turns items_per_second into milliseconds with 1e3 /
    // rate.
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_read_and_hash_payloads(benchmark::State& state) {
    const std::vector<std::filesystem::path>& payloads = folder().payloads;
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        for (const std::filesystem::path& path : payloads) {
            if (!TarnisV4::read_file(path, bytes, nullptr))
                state.SkipWithError("payload unreadable");
            const std::string sha256 =
                TarnisV4::fingerprint_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            benchmark::DoNotOptimize(sha256.data());
        }
    }
    // One item is a pass over all 200 payloads, the same unit as one resolution.
    state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_resolve)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_and_hash_payloads)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Building the folder here keeps the writing and scanning of 200 packages out of every
    // benchmark's timing.
    folder();
    CounterReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double resolve = reporter["BM_resolve"], reference = reporter["BM_read_and_hash_payloads"];
    // The summary is printed only when both benchmarks reported a positive rate; the ratio of
    // rates is resolve time over reference time, so 200/s against 500/s prints 2.50.
    if (resolve > 0 && reference > 0)
        std::printf("resolve %.2f ms, read and hash of the payloads %.2f ms, ratio %.2f\n", 1e3 / resolve,
                    1e3 / reference, reference / resolve);
    benchmark::Shutdown();
    return 0;
}
