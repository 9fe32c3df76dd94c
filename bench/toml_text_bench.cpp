// The text check every TOML file passes before the library parses it
// (UTF-8, nesting depth, dotted-key parts), against the whole parse, on two
// real loads: the full game.toml of the configuration tests, and the
// manifests of a 500-package mods folder against the folder's scan. Prints
// each check's share of its load after the table.
#include "bench/counter_reporter.h"
#include "config/toml_text.h"
#include "mods/package_manager.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kPackages = 500;

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::string& game_toml() {
    static const std::string text =
        read_text(std::string(TARNIS_SOURCE_DIR) + "/tests/fuzz/corpus/game_toml/game_config_test_0.toml");
    return text;
}

// A package as mod authors write them: a feature with options, a few
// guarded patches with conditions, an author link and a description.
std::string manifest(int n) {
    std::string text = "format_version = 5\nid = \"p" + std::to_string(n) +
                       "\"\nversion = \"1.0.0\"\nname = \"Package [" + std::to_string(n) +
                       "]\"\nauthor = \"A. Author\"\ndescription = \"\"\"\nChanges things.\n# not a comment\n\"\"\"\n"
                       "[[author_link]]\nname = \"Site\"\nurl = \"https://example.org/p\"\n\n"
                       "[[target]]\ngame_id = \"SLUS-99901\"\n\n"
                       "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n\n";
    for (const char* id : {"speed", "size", "level"}) {
        text += "[[option]]\nfeature = \"main\"\nid = \"" + std::string(id) +
                "\"\nlabel = \"L\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n\n";
    }
    for (int k = 0; k < 4; k++) {
        char address[16];
        std::snprintf(address, sizeof address, "0x%08X", 0x80010000u + unsigned(n) * 16 + unsigned(k) * 4);
        text += "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " + std::string(address) +
                "\nexpected = \"00 00 00 00\"\nreplace = \"01 02 03 04\"\nwhen = { speed = \"1\" } # first speed\n\n";
    }
    return text;
}

struct ModsFolder {
    test_support::TempDir dir{"tarnis-toml-bench"};
    std::filesystem::path root = std::filesystem::path(dir.path) / "mods";
    std::vector<std::string> manifests;

    ModsFolder() {
        for (int n = 0; n < kPackages; n++) {
            const std::filesystem::path folder = root / "packages" / ("p" + std::to_string(n)) / "1.0.0";
            std::filesystem::create_directories(folder);
            manifests.push_back(manifest(n));
            std::ofstream(folder / "manifest.toml", std::ios::binary) << manifests.back();
        }
    }
};

ModsFolder& folder() {
    static ModsFolder mods;
    return mods;
}

void BM_game_toml_parse(benchmark::State& state) {
    for (auto _ : state) {
        const toml::value root = TarnisV4::toml_text_parse(game_toml(), "game.toml");
        benchmark::DoNotOptimize(&root);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_game_toml_structure_check(benchmark::State& state) {
    for (auto _ : state) {
        TarnisV4::toml_check_structure(game_toml(), "game.toml");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_mods_scan(benchmark::State& state) {
    for (auto _ : state) {
        TarnisV4::ModPackageManager store(folder().root);
        std::string error;
        if (!store.scan(&error) || store.installed().size() != size_t(kPackages))
            state.SkipWithError(("scan failed: " + error).c_str());
        benchmark::DoNotOptimize(&store);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_mods_structure_check(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& text : folder().manifests)
            TarnisV4::toml_check_structure(text, "manifest.toml");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_game_toml_parse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_game_toml_structure_check)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_mods_scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mods_structure_check)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    folder();
    CounterReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto share = [&](const char* check, const char* load) {
        const double c = reporter[check], l = reporter[load];
        if (c > 0 && l > 0)
            std::printf("%s: %.2f %% of %s\n", check, 100.0 * l / c, load);
    };
    share("BM_game_toml_structure_check", "BM_game_toml_parse");
    share("BM_mods_structure_check", "BM_mods_scan");
    benchmark::Shutdown();
    return 0;
}
