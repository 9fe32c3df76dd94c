// The text check every TOML file passes before it is parsed (UTF-8,
// nesting depth, the number of values and the keys of one table), against
// the whole parse, on two real loads: the full game.toml of the
// configuration tests, and the manifests of a 500-package mods folder
// against the folder's scan. Prints each check's share of its load after
// the table.
//
// Then the worst text each reader can be handed, each in a fresh process of
// its own (this program run again with --worst=<row>,<count>): the shapes
// that cost most for their size (values on one line, values below a run of
// comment lines, empty inline tables, appends under a padded first
// [[header]], headers re-opening the tables a long header made, keys in an
// order of the text's choosing, tables made in every element of an array of
// tables, strings on one line, an inline table of quoted keys) filling each
// reader's size cap, and the largest of each
// shape the check passes (found by bisection); texts of the size cap made
// of empty inline tables, empty arrays, one-character keys and `[[a]]`
// headers, the count stepped up to what the cap holds, so that the
// dearest count shows whether it passes or not; the largest real files the
// 16 MiB readers must read (translation tables filling the cap in each
// shape their authors write, down to texts of 8 bytes in as many
// languages as there are two-letter codes, 60,000-entry tables, inline VRAM
// patches filling the cap) and the 1 MiB readers (the mod store's
// state.toml filling the cap); and the deepest nesting passed on a 256 KiB
// stack. Prints each reader's limit, each row's outcome, parse time and the
// process's peak resident memory, then the costliest real file's and the
// costliest other row's at each cap. --worst-only=TEXT runs only the rows
// whose heading or name hold TEXT. Times are the parse's wall-clock and
// processor time; the peak memory counts the text and the parse with the
// readers' tree it leaves (no reader keeps a copy of the tree: each takes
// its own records out of it), not the making of the text. Each row's
// process runs three times: its times are the least of the three (what
// the parse itself costs, less what other work on the machine took from
// it), its peak the largest.
#include "bench/counter_reporter.h"
#include "config/toml_text.h"
#include "core/fiber.h"
#include "mods/package_manager.h"
#include "tests/support/temp_dir.h"
#include "tests/support/toml_shapes.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
        const TarnisV4::TomlValue root = TarnisV4::toml_text_parse(game_toml(), "game.toml");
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

using test_support::repeated;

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

// A text growing with `n` in what it costs the library.
using Shape = std::function<std::string(size_t n)>;

struct Worst {
    std::string group; // the heading the row is printed under
    std::string what;  // "%zu" stands for n
    const Reader* reader;
    Shape text;
    size_t n = 0;         // the count the text is made with
    bool largest = false; // n is the largest the reader's check passes
    size_t stack = 0;     // 0: the bench's own thread
    bool real = false;    // a real file, which the other rows must cost no more than
};

// Keys one table may be given before each counts twice: shapes of many
// keys spread them over as many tables as it takes, each an append to one
// array of tables (different headers are limited).
constexpr size_t kKeysPerTable = 16;

// `count` lines "k0000000=1", `[[t]]` before every 16th: the costliest
// values per value counted.
std::string key_value_lines(size_t count) {
    std::string text;
    char line[32];
    for (size_t i = 0; i < count; i++) {
        if (i % kKeysPerTable == 0)
            text += "[[t]]\n";
        std::snprintf(line, sizeof line, "k%07zu=1\n", i);
        text += line;
    }
    return text;
}

// `head`, then `n` times `piece`.
Shape after(std::string head, std::string piece, std::string tail = "") {
    return [=](size_t n) { return head + repeated(piece, n) + tail; };
}

// The shapes that cost most for their size, each a function of a count:
// values on one line, values below a run of comment lines, empty inline
// tables, key-value lines, appends under a padded first [[header]], headers
// re-opening what a long header made, keys of one hash value (in no order),
// headers adding keys in no order to one table, keys in no order in large
// tables, a table or an array of tables made in each element of an array of
// tables, a line of strings and inline tables of quoted keys.
std::vector<std::pair<const char*, Shape>> shapes(size_t cap) {
    return {
        {"%zu values on one line", after("a = [", "1,", "]\n")},
        {"%zu values below %zu comment lines",
         [](size_t n) { return "a = [\n" + repeated("#\n", n) + repeated("1,", n) + "]\n"; }},
        {"%zu empty inline tables", after("a = [\n", "{},\n", "]\n")},
        {"%zu key-value lines", key_value_lines},
        {"%zu appends under a first [[header]] of 4,000 blanks",
         after("[[zz" + std::string(4000, ' ') + "]]\n", "[[zz]]\n")},
        {"%zu groups of a 4,000-byte header and 21 headers re-opening its tables", test_support::reopened_headers},
        {"%zu headers adding keys in no order to one table",
         [](size_t n) {
             std::string text;
             for (const std::string& key : test_support::random_keys(n))
                 text += "[a." + key + "]\n";
             return text;
         }},
        {"%zu keys of one hash value, in tables of 16",
         // Past the cap in bytes the count makes no longer text.
         [cap](size_t n) {
             const size_t count = std::min(n, cap / 22 + 1);
             const std::vector<std::string>& keys = test_support::colliding_keys(count);
             std::string text;
             for (size_t i = 0; i < count; i++) {
                 if (i % kKeysPerTable == 0)
                     text += "[[x]]\n";
                 text += "\"" + keys[i] + "\" = 1\n";
             }
             return text;
         }},
        {"%zu keys of 15 bytes in no order, in tables of 8,192",
         [](size_t n) {
             std::string text;
             const std::vector<std::string> keys = test_support::random_keys(n);
             for (size_t i = 0; i < n; i++) {
                 if (i % 8192 == 0)
                     text += "[[y]]\n";
                 text += keys[i].substr(0, 15) + " = 1\n";
             }
             return text;
         }},
        {"%zu elements of [[a]], each given a table [a.b]", after("", "[[a]]\n[a.b]\n")},
        {"%zu elements of [[a]], each given an array of tables [[a.b]]", after("", "[[a]]\n[[a.b]]\n")},
        {"%zu strings on one line", after("a = [", "\"\",", "]\n")},
        {"%zu quoted keys of strings in inline tables of 16",
         [](size_t n) {
             std::string text = "x = [\n";
             for (size_t i = 0; i < n; i++) {
                 if (i % kKeysPerTable == 0)
                     text += i ? "},\n{" : "{";
                 else
                     text += ",";
                 text += "\"k" + std::to_string(i) + "\"=\"\"";
             }
             return text + "}]\n";
         }},
    };
}

// `text`, then a comment up to `size` bytes.
std::string filled_with_comment(std::string text, size_t size) {
    if (text.size() + 2 <= size)
        text += "#" + std::string(size - text.size() - 2, 'c') + "\n";
    return text;
}

// How many counts the stepped shapes are tried at, up to what the cap holds.
constexpr size_t kSteps = 8;

struct SteppedShape {
    const char* what;
    Shape text;
    size_t bytes_each; // the text's bytes per count, about
};

// Empty inline tables, empty arrays, one-character keys (64 a table) and
// `[[a]]` headers, `n` of each.
std::vector<SteppedShape> stepped_shapes() {
    return {
        {"%zu empty inline tables, a comment to the cap", after("a = [\n", "{},\n", "]\n"), 4},
        {"%zu empty arrays, a comment to the cap", after("a = [\n", "[],\n", "]\n"), 4},
        {"%zu one-character keys, 64 a table, a comment to the cap",
         [](size_t n) {
             static const char kKeys[] = "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
             std::string text;
             text.reserve(n * 4 + n / 8);
             for (size_t i = 0; i < n; i++) {
                 if (i % 64 == 0)
                     text += "[[t]]\n";
                 text += kKeys[i % 64];
                 text += "=1\n";
             }
             return text;
         },
         4 + 6 / 64 + 1},
        {"%zu [[a]] headers, a comment to the cap", after("", "[[a]]\n"), 6},
    };
}

bool passes(const Reader& reader, const std::string& text) {
    if (text.size() > reader.limit)
        return false;
    try {
        TarnisV4::toml_check_structure(text, reader.path, reader.limit);
        return true;
    } catch (const TarnisV4::TomlTextError&) {
        return false;
    }
}

// The largest n whose text the reader's check passes (0 when none does).
size_t largest_passed(const Reader& reader, const Shape& shape) {
    size_t low = 0, high = 1;
    while (passes(reader, shape(high)))
        low = high, high *= 2;
    while (high - low > 1) {
        const size_t middle = low + (high - low) / 2;
        (passes(reader, shape(middle)) ? low : high) = middle;
    }
    return low;
}

const std::string& long_path() {
    static const std::string path = "/" + std::string(3999, 'p');
    return path;
}

// The rows, their counts to be found where `largest` is set.
std::vector<Worst> worst_rows() {
    static const Reader deep_installs[] = {{"", kReaders[0].limit, long_path().c_str()},
                                           {"", kReaders[1].limit, long_path().c_str()}};
    std::vector<Worst> rows;
    for (size_t r = 0; r < 2; r++) {
        const Reader& reader = kReaders[r];
        const size_t cap = size_t(reader.limit);
        const std::string group = std::string(reader.files) + ", at most " + std::to_string(cap >> 20) + " MiB:";
        const auto fill = [cap](std::string head, std::string piece, std::string tail) {
            return [=](size_t) { return filled(head, piece, tail, cap); };
        };
        rows.push_back({group, "one line of values filling the cap", &reader, fill("a = [", "1,", "]\n")});
        rows.push_back({group, "comment lines, then 20,000 values on a line, filling the cap", &reader,
                        fill("a = [\n", "#\n", repeated("1,", 20000) + "]\n")});
        rows.push_back({group, "empty inline tables filling the cap", &reader, fill("a = [\n", "{},\n", "]\n")});
        rows.push_back({group, "appends filling the cap after a first [[header]] of 856 KB", &reader,
                        fill("[[zz" + std::string(856000, ' ') + "]]\n", "[[zz]]\n", "")});
        rows.push_back({group, "strings on one line filling the cap", &reader, fill("a = [", "\"\",", "]\n")});
        rows.push_back({group, "headers re-opening what 4,000-byte headers made, filling the cap", &reader,
                        [cap](size_t) {
                            // Longer group names as their number grows.
                            const size_t group_size = test_support::reopened_headers(1).size() + 100;
                            return test_support::reopened_headers(cap / group_size);
                        }});
        // What the library costs a byte, by what the byte is part of.
        rows.push_back({group, "one basic string filling the cap", &reader, fill("a = \"", "x", "\"\n")});
        rows.push_back({group, "one literal string filling the cap", &reader, fill("a = '", "x", "'\n")});
        rows.push_back(
            {group, "one multi-line string filling the cap", &reader, fill("a = \"\"\"", "x\n", "\"\"\"\n")});
        rows.push_back({group, "a comment filling the cap", &reader, fill("#", "x", "\na = 1\n")});
        rows.push_back({group, "blanks before a value filling the cap", &reader, fill("a =", " ", "1\n")});
        rows.push_back({group, "empty lines filling the cap", &reader, fill("", "\n", "a = 1\n")});
        rows.push_back({group, "one bare key filling the cap", &reader, fill("", "k", " = 1\n")});
        rows.push_back({group, "one quoted key filling the cap", &reader, fill("\"", "k", "\" = 1\n")});
        rows.push_back({group, "45,000 keys of one hash value (1 MiB)", &reader,
                        [](size_t) { return test_support::colliding_key_table(45000); }});
        for (const auto& [what, shape] : shapes(cap))
            rows.push_back({group, std::string("largest passed: ") + what, &reader, shape, 0, true});
        rows.push_back({group, "largest passed: %zu key-value lines under a 4,000-byte path", &deep_installs[r],
                        key_value_lines, 0, true});
        // Texts of the cap, the count of what costs most stepped up to what
        // the cap holds: the dearest count that passes, and the first that
        // does not, cost the most.
        for (const auto& [what, shape, each] : stepped_shapes()) {
            const size_t most = (cap - 16) / each;
            for (size_t step = 1; step <= kSteps; step++) {
                const Shape padded = [shape = shape, cap](size_t n) { return filled_with_comment(shape(n), cap); };
                rows.push_back({group, what, &reader, padded, most * step / kSteps});
            }
        }
    }
    // The largest real files each reader must read, at its size cap.
    const Reader* large = &kReaders[1];
    const std::string real = "the largest real files of the 16 MiB readers:";
    for (const bool inline_arrays : {false, true}) {
        for (const test_support::TableShape& shape : test_support::real_table_shapes(inline_arrays, kReaders[1].limit)) {
            char what[160];
            std::snprintf(what, sizeof what, "translation table filling 16 MiB, %zu language%s, %s, %s",
                          shape.languages.size(), shape.languages.size() > 1 ? "s" : "",
                          shape.ram_addr_every == 1 ? "an address on each" : "an address on every tenth",
                          inline_arrays ? "inline arrays" : "[[entry]] tables");
            rows.push_back({real, what, large, [shape](size_t) { return test_support::translation_table(shape); }, 0,
                            false, 0, true});
        }
    }
    for (const bool inline_arrays : {false, true}) {
        std::vector<test_support::TableShape> shapes =
            test_support::short_text_table_shapes(inline_arrays, kReaders[1].limit);
        shapes.push_back(test_support::eight_byte_text_table_shape(inline_arrays, kReaders[1].limit));
        for (const test_support::TableShape& shape : shapes) {
            char what[200];
            std::snprintf(what, sizeof what, "translation table filling 16 MiB, %zu languages, texts of %u%s bytes%s%s, %s",
                          shape.languages.size(), shape.text_min,
                          shape.text_range > 1 ? ("-" + std::to_string(shape.text_min + shape.text_range - 1)).c_str() : "",
                          shape.ram_addr_every == 1 ? ", an address on each" : "", shape.term ? ", terminators" : "",
                          inline_arrays ? "inline arrays" : "[[entry]] tables");
            rows.push_back({real, what, large, [shape](size_t) { return test_support::translation_table(shape); }, 0,
                            false, 0, true});
        }
    }
    rows.push_back({real, "translation table of 60,000 entries, [[entry]] tables", large,
                    [](size_t) { return test_support::translation_table(60000, false); }, 0, false, 0, true});
    rows.push_back({real, "translation table of 60,000 entries, inline arrays", large,
                    [](size_t) { return test_support::translation_table(60000, true); }, 0, false, 0, true});
    rows.push_back({real, "inline VRAM patches of 64x64, as many as fit in 16 MiB", large,
                    test_support::inline_vram_patches_sized, 0, false, 0, true});
    const Reader* small_reader = &kReaders[0];
    const std::string real_small = "the largest real files of the 1 MiB readers:";
    const test_support::StateShape states[] = {{0, 5, 20, 16, kReaders[0].limit},
                                               {0, 10, 100, 32, kReaders[0].limit},
                                               {0, 1, 4096, 64, kReaders[0].limit},
                                               {0, 1, 4096, 5, kReaders[0].limit},
                                               {0, 1, 4096, 2, kReaders[0].limit, true}};
    for (const test_support::StateShape& shape : states) {
        char what[160];
        std::snprintf(what, sizeof what, "state.toml filling 1 MiB, features of %d options with %zu-byte ids%s",
                      shape.options, shape.id_bytes, shape.empty_values ? ", empty values" : "");
        rows.push_back({real_small, what, small_reader, [shape](size_t) { return test_support::mod_state_text(shape); },
                        0, false, 0, true});
    }
    constexpr size_t kStack = 256 * 1024;
    const Reader* small = &kReaders[0];
    const std::string deepest = "the deepest nesting passed:";
    rows.push_back({deepest, "127 nested arrays, 256 KiB stack", small,
                    [](size_t) { return "a = " + std::string(127, '[') + std::string(127, ']') + "\n"; }, 0, false,
                    kStack});
    rows.push_back({deepest, "63 nested inline tables, 256 KiB stack", small,
                    [](size_t) { return "a = " + repeated("{ b = ", 63) + "1" + repeated(" }", 63) + "\n"; }, 0, false,
                    kStack});
    rows.push_back({deepest, "a 128-part dotted key, 256 KiB stack", small,
                    [](size_t) {
                        std::string key = "k";
                        for (int i = 1; i < 128; i++)
                            key += ".k";
                        return key + " = 1\n";
                    },
                    0, false, kStack});
    rows.push_back({deepest, "42 nested arrays of inline tables, 256 KiB stack", small,
                    [](size_t) { return "a = " + repeated("[{ b = ", 42) + "1" + repeated(" }]", 42) + "\n"; }, 0,
                    false, kStack});
    return rows;
}

// Starts the count of this process's peak resident memory again from what
// it holds now: the rows measure the parse with its text in memory, not the
// making of the text.
void reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// This process's peak resident memory in KiB since the last reset. A
// spawned child's own rusage would start from its parent's.
long peak_memory_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// The values and tables in a tree, as a reader that reads every one of
// them visits them.
size_t values_in(const TarnisV4::TomlValue& value) {
    size_t count = 1;
    if (value.is_table())
        for (const auto& [key, member] : value.as_table())
            count += values_in(member);
    else if (value.is_array())
        for (const TarnisV4::TomlValue& element : value.as_array())
            count += values_in(element);
    return count;
}

// One row, in this process: "<seconds> <cpu seconds> <peak KiB> <outcome>"
// on standard output.
int run_worst(size_t index, size_t n) {
    const std::vector<Worst> rows = worst_rows();
    if (index >= rows.size())
        return 2;
    const Worst& row = rows[index];
    const std::string text = row.text(n);
    // What made the text is not the parse's: give it back first.
    test_support::colliding_keys_release();
    malloc_trim(0);
    reset_peak_memory();
    std::string outcome;
    double seconds = 0;
    double cpu_seconds = 0;
    std::function<void()> parse = [&] {
        const auto cpu_now = [] {
            timespec t{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
            return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
        };
        const double cpu_start = cpu_now();
        const auto start = std::chrono::steady_clock::now();
        try {
            const TarnisV4::TomlValue root = TarnisV4::toml_text_parse(text, row.reader->path, row.reader->limit);
            outcome = root.is_table() ? "parsed, " + std::to_string(values_in(root)) + " values" : "parsed, not a table";
        } catch (const TarnisV4::TomlTextError& e) {
            outcome = "refused: " + e.reason();
        } catch (const std::exception& e) {
            outcome = std::string("library error: ") + std::string(e.what()).substr(0, 120);
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu_seconds = cpu_now() - cpu_start;
    };
    if (row.stack) {
        // On a fiber of a guest thread's size, its stack guarded: a thread's
        // stack would also hold the program's thread-local storage, and an
        // overflow faults (the row shows it crashed) instead of running on
        // into the heap.
        struct Call {
            std::function<void()>* parse;
            PsxFiber* back;
        } call{&parse, psx_fiber_convert_thread()};
        PsxFiber* fiber = psx_fiber_create(
            row.stack,
            [](void* arg) {
                Call* c = static_cast<Call*>(arg);
                (*c->parse)();
                psx_fiber_switch(c->back);
            },
            &call);
        if (!call.back || !fiber)
            return 2;
        psx_fiber_switch(fiber);
        psx_fiber_destroy(fiber);
    } else {
        parse();
    }
    std::printf("%.3f %.3f %ld %s\n", seconds, cpu_seconds, peak_memory_kb(), outcome.c_str());
    return 0;
}

// Runs row `index` with count `n` in a process of its own: its line of
// output.
std::string spawn_worst(const char* self, size_t index, size_t n) {
    char out_path[] = "/tmp/tarnis-toml-worst-XXXXXX";
    const int out = mkstemp(out_path);
    if (out < 0)
        return "0 0 0 no temporary file";
    const std::string argument = "--worst=" + std::to_string(index) + "," + std::to_string(n);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>(argument.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    pid_t pid = 0;
    const bool spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned)
        waitpid(pid, &status, 0);
    std::ifstream in(out_path);
    std::string result;
    std::getline(in, result);
    close(out);
    unlink(out_path);
    if (!spawned || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "0 0 0 crashed or failed (status " + std::to_string(status) + ")";
    return result;
}

// The costliest row of a kind: its processor time, its peak memory, its name.
struct Costliest {
    double cpu = 0;
    long megabytes = 0;
    std::string cpu_row, memory_row;
    void add(double seconds, long mb, const std::string& row) {
        if (seconds > cpu)
            cpu = seconds, cpu_row = row;
        if (mb > megabytes)
            megabytes = mb, memory_row = row;
    }
};

// Rounds over every row, each row's process once a round: its times the
// least of its rounds, its peak the largest. A process's time swings by a
// third and more on a shared machine, in spells longer than a row takes
// (page faults cost twice as much for a while): rounds spread each row's
// runs over the whole bench, so the rows compared meet the same spells.
constexpr int kRounds = 3;

struct RowResult {
    size_t n = 0;
    double wall = 0, cpu = 0;
    long peak_kb = 0;
    std::string outcome;
};

void print_worst(const char* self, const char* only) {
    const std::vector<Worst> rows = worst_rows();
    // Real and other rows of each cap: [0] the 1 MiB readers, [1] the 16 MiB.
    Costliest real[2], other[2];
    std::printf("\nlimits: the 1 MiB readers' parse holds at most %llu bytes (%llu MiB), the 16 MiB readers' %llu bytes "
                "(%llu MiB)\n",
                (unsigned long long)TarnisV4::toml_memory_limit(TarnisV4::kTomlSmallFileLimit),
                (unsigned long long)(TarnisV4::toml_memory_limit(TarnisV4::kTomlSmallFileLimit) >> 20),
                (unsigned long long)TarnisV4::toml_memory_limit(TarnisV4::kTomlFileLimit),
                (unsigned long long)(TarnisV4::toml_memory_limit(TarnisV4::kTomlFileLimit) >> 20));
    std::vector<size_t> chosen;
    std::vector<RowResult> results(rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        if (only && rows[i].group.find(only) == std::string::npos && rows[i].what.find(only) == std::string::npos)
            continue;
        chosen.push_back(i);
        results[i].n = rows[i].largest ? largest_passed(*rows[i].reader, rows[i].text) : rows[i].n;
    }
    for (int round = 0; round < kRounds; round++) {
        for (const size_t i : chosen) {
            RowResult& row = results[i];
            // "<wall> <cpu> <peak KiB> <outcome>"
            std::istringstream result(spawn_worst(self, i, row.n));
            double wall = 0, cpu = 0;
            long peak_kb = 0;
            result >> wall >> cpu >> peak_kb >> std::ws;
            std::string outcome;
            std::getline(result, outcome);
            row.wall = round == 0 ? wall : std::min(row.wall, wall);
            row.cpu = round == 0 ? cpu : std::min(row.cpu, cpu);
            row.peak_kb = std::max(row.peak_kb, peak_kb);
            // A parse gives the same outcome every time; one that does not is shown.
            if (round == 0)
                row.outcome = outcome;
            else if (outcome != row.outcome)
                row.outcome += " | round " + std::to_string(round + 1) + ": " + outcome;
        }
    }
    std::printf("\nworst text per reader (each in a process of its own, in %d rounds: the least time, the largest "
                "peak):\n",
                kRounds);
    for (size_t k = 0; k < chosen.size(); k++) {
        const size_t i = chosen[k];
        const RowResult& row = results[i];
        if (k == 0 || rows[i].group != rows[chosen[k - 1]].group)
            std::printf("%s\n", rows[i].group.c_str());
        char what[200];
        std::snprintf(what, sizeof what, rows[i].what.c_str(), row.n, row.n);
        std::printf("  %-66s %8.3f s %8.3f s cpu %6ld MB  %s\n", what, row.wall, row.cpu, row.peak_kb / 1024,
                    row.outcome.c_str());
        const int cap = rows[i].reader->limit <= TarnisV4::kTomlSmallFileLimit ? 0 : 1;
        (rows[i].real ? real : other)[cap].add(row.cpu, row.peak_kb / 1024, what);
    }
    for (int cap = 1; cap >= 0; cap--) {
        if (real[cap].cpu <= 0 || other[cap].cpu <= 0)
            continue;
        std::printf("\nat the %s MiB cap: costliest real file %.3f s cpu (%s), %ld MB (%s)\n", cap ? "16" : "1",
                    real[cap].cpu, real[cap].cpu_row.c_str(), real[cap].megabytes, real[cap].memory_row.c_str());
        std::printf("  costliest other text %.3f s cpu, %.2fx (%s); %ld MB, %.2fx (%s)\n", other[cap].cpu,
                    other[cap].cpu / real[cap].cpu, other[cap].cpu_row.c_str(), other[cap].megabytes,
                    double(other[cap].megabytes) / double(std::max(real[cap].megabytes, 1L)),
                    other[cap].memory_row.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strncmp(argv[1], "--worst=", 8) == 0) {
        char* comma = nullptr;
        const size_t index = std::strtoul(argv[1] + 8, &comma, 10);
        return run_worst(index, *comma == ',' ? std::strtoul(comma + 1, nullptr, 10) : 0);
    }
    // --worst-only=TEXT: only the worst-text rows whose heading or name hold TEXT.
    if (argc == 2 && std::strncmp(argv[1], "--worst-only=", 13) == 0) {
        print_worst("/proc/self/exe", argv[1] + 13);
        return 0;
    }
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
    print_worst("/proc/self/exe", nullptr);
    return 0;
}
