// The text check every TOML file passes before the library parses it
// (UTF-8, nesting depth, dotted-key parts, the number of values and the
// library's line scanning), against the whole parse, on two real loads: the
// full game.toml of the configuration tests, and the manifests of a
// 500-package mods folder against the folder's scan. Prints each check's
// share of its load after the table.
//
// Then the worst text each reader can be handed, each in a fresh process of
// its own (this program run again with --worst=<row>): the three shapes that
// cost the library most (values on one line, values below a run of comment
// lines, empty inline tables) filling each reader's size cap, the largest of
// each shape the check passes, the most key-value lines it passes, and the
// deepest nesting it passes on a 256 KiB stack. Prints each row's outcome,
// parse time and the process's peak resident memory.
#include "bench/counter_reporter.h"
#include "config/toml_text.h"
#include "mods/package_manager.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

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

// ---- the worst text each reader takes ----

std::string repeated(const std::string& piece, size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; i++)
        text += piece;
    return text;
}

// `piece` repeated after `head` up to `size` bytes, then `tail`.
std::string filled(const std::string& head, const std::string& piece, const std::string& tail, size_t size) {
    return head + repeated(piece, (size - head.size() - tail.size()) / piece.size()) + tail;
}

struct Reader {
    const char* files;
    uint64_t limit;
    const char* path; // a path as long as real installs give them
};

const Reader kReaders[] = {
    {"settings.toml, state.toml, manifest.toml", TarnisV4::kTomlSmallFileLimit,
     "/home/player/.local/share/tarnis/mods/packages/a-package-name/1.0.0/manifest.toml"},
    {"game.toml, BIOS profiles, game_options.toml, translation tables", TarnisV4::kTomlFileLimit,
     "/home/player/games/moonvale-tales/out/translations/en-dialogue.toml"},
};

struct Worst {
    std::string group; // the heading the row is printed under
    std::string what;
    const Reader* reader;
    std::function<std::string()> text;
    size_t stack = 0; // 0: the bench's own thread
};

// `count` lines "k0000000=1" on: the costliest values per value counted.
std::string key_value_lines(int count) {
    std::string text;
    char line[32];
    for (int i = 0; i < count; i++) {
        std::snprintf(line, sizeof line, "k%07d=1\n", i);
        text += line;
    }
    return text;
}

std::vector<Worst> worst_rows() {
    std::vector<Worst> rows;
    for (const Reader& reader : kReaders) {
        const size_t cap = size_t(reader.limit);
        const std::string group = std::string(reader.files) + ", at most " + std::to_string(cap >> 20) + " MiB:";
        rows.push_back({group, "one line of values filling the cap", &reader,
                        [cap] { return filled("a = [", "1,", "]\n", cap); }});
        rows.push_back({group, "comment lines, then 20,000 values on a line, filling the cap", &reader,
                        [cap] { return filled("a = [\n", "#\n", repeated("1,", 20000) + "]\n", cap); }});
        rows.push_back({group, "empty inline tables filling the cap", &reader,
                        [cap] { return filled("a = [\n", "{},\n", "]\n", cap); }});
    }
    // The largest of each shape the check passes (found by trying), and the
    // values that cost the library most per value counted.
    const std::string passed = "the largest text of each shape passed:";
    const Reader* small = &kReaders[0];
    rows.push_back(
        {passed, "6,685 empty strings on one line", small, [] { return "a = [" + repeated("\"\",", 6685) + "]\n"; }});
    rows.push_back({passed, "2,791 keys of empty strings in one inline table", small, [] {
                        std::string text = "a = {";
                        for (int i = 0; i < 2791; i++)
                            text += (i ? ",k" : "k") + std::to_string(i) + "=\"\"";
                        return text + "}\n";
                    }});
    rows.push_back({passed, "1,403 values below 1,403 comment lines", small,
                    [] { return "a = [\n" + repeated("#\n", 1403) + repeated("1,", 1403) + "]\n"; }});
    rows.push_back(
        {passed, "31,998 empty inline tables", small, [] { return "a = [\n" + repeated("{},\n", 31998) + "]\n"; }});
    rows.push_back({passed, "63,999 key-value lines", &kReaders[1], [] { return key_value_lines(63999); }});
    // Each value's region copies the name: under the longest path, fewer pass.
    static const std::string long_path = "/" + std::string(3999, 'p');
    static const Reader deep_install = {"", TarnisV4::kTomlFileLimit, long_path.c_str()};
    rows.push_back({passed, "40,072 key-value lines under a 4,000-byte path", &deep_install,
                    [] { return key_value_lines(40072); }});
    constexpr size_t kStack = 256 * 1024;
    rows.push_back({passed, "127 nested arrays, 256 KiB stack", small,
                    [] { return "a = " + std::string(127, '[') + std::string(127, ']') + "\n"; }, kStack});
    rows.push_back({passed, "63 nested inline tables, 256 KiB stack", small,
                    [] { return "a = " + repeated("{ b = ", 63) + "1" + repeated(" }", 63) + "\n"; }, kStack});
    rows.push_back({passed, "42 nested arrays of inline tables, 256 KiB stack", small,
                    [] { return "a = " + repeated("[{ b = ", 42) + "1" + repeated(" }]", 42) + "\n"; }, kStack});
    return rows;
}

// One row, in this process: "<seconds> <outcome>" on standard output.
int run_worst(size_t index) {
    const std::vector<Worst> rows = worst_rows();
    if (index >= rows.size())
        return 2;
    const Worst& row = rows[index];
    const std::string text = row.text();
    std::string outcome;
    double seconds = 0;
    std::function<void()> parse = [&] {
        const auto start = std::chrono::steady_clock::now();
        try {
            const toml::value root = TarnisV4::toml_text_parse(text, row.reader->path, row.reader->limit);
            const toml::value copy = root; // readers copy what they keep
            outcome = copy.is_table() ? "parsed" : "parsed, not a table";
        } catch (const TarnisV4::TomlTextError& e) {
            outcome = "refused: " + e.reason();
        } catch (const std::exception& e) {
            outcome = std::string("library error: ") + e.what();
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    if (row.stack) {
        // On a context of its own, as the guest's thread fibers run: a
        // thread's stack would also hold the program's thread-local storage.
        static std::function<void()>* call;
        static ucontext_t caller, context;
        call = &parse;
        std::vector<char> stack(row.stack);
        getcontext(&context);
        context.uc_stack.ss_sp = stack.data();
        context.uc_stack.ss_size = stack.size();
        context.uc_link = &caller;
        makecontext(
            &context, [] { (*call)(); }, 0);
        swapcontext(&caller, &context);
    } else {
        parse();
    }
    std::printf("%.3f %s\n", seconds, outcome.c_str());
    return 0;
}

// Runs row `index` in a process of its own: its line of output, and its
// peak resident memory in `usage`.
std::string spawn_worst(const char* self, size_t index, struct rusage& usage) {
    char out_path[] = "/tmp/tarnis-toml-worst-XXXXXX";
    const int out = mkstemp(out_path);
    if (out < 0)
        return "0 no temporary file";
    const std::string argument = "--worst=" + std::to_string(index);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>(argument.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    pid_t pid = 0;
    const bool spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned)
        wait4(pid, &status, 0, &usage);
    std::ifstream in(out_path);
    std::string result;
    std::getline(in, result);
    close(out);
    unlink(out_path);
    if (!spawned || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "0 crashed or failed (status " + std::to_string(status) + ")";
    return result;
}

void print_worst(const char* self) {
    const std::vector<Worst> rows = worst_rows();
    std::printf("\nworst text per reader (each in a process of its own):\n");
    for (size_t i = 0; i < rows.size(); i++) {
        if (i == 0 || rows[i].group != rows[i - 1].group)
            std::printf("%s\n", rows[i].group.c_str());
        struct rusage usage {};
        const std::string result = spawn_worst(self, i, usage);
        const size_t space = result.find(' ');
        std::printf("  %-62s %8s s %6ld MB  %s\n", rows[i].what.c_str(), result.substr(0, space).c_str(),
                    usage.ru_maxrss / 1024, result.substr(space + 1).c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strncmp(argv[1], "--worst=", 8) == 0)
        return run_worst(std::strtoul(argv[1] + 8, nullptr, 10));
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
    print_worst("/proc/self/exe");
    return 0;
}
