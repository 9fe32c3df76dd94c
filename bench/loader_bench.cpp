// Generated-code loader: the cost of overlay_loader_dispatch on its fast path
// (a valid candidate whose pages were not written) against calling the
// library's func_ pointer directly. The console's own call and return of a
// two-instruction leaf take 4 cycles at 33.8688 MHz, about 118 ns; the
// dispatch overhead should stay under a quarter of that.
#include "config/codegen_hash.h"
#include "core/bus.h"
#include "core/cpu_state.h"
#include "loader/overlay_loader.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sys/wait.h>
#include <time.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// The low 21 bits, kLeaf & 0x1FFFFF = 0x100000, give the RAM offset where the fixture writes the
// two guest words.
constexpr uint32_t kLeaf = 0x80100000;

// Builds a temporary cache holding one compiled library for kLeaf, its manifest and matching RAM
// contents. ready becomes true only when every step succeeds, including one real dispatch and a
// direct lookup of the same symbol; any failure just returns and leaves it false.
struct Fixture {
    std::string root;
    void (*direct)(CPUState*) = nullptr;
    CPUState cpu{};
    bool ready = false;

    Fixture() {
        char pattern[] = "/tmp/tarnis-loader-bench-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        root = pattern;
        const std::string bios = root + "/bios.bin";
        // A zero-filled BIOS image of PSX_BIOS_SIZE bytes, written only so memory_init has a file
        // to read.
        std::ofstream(bios, std::ios::binary) << std::string(PSX_BIOS_SIZE, '\0');
        memory_init(bios.c_str());
        const std::string dir = TarnisV4::overlay_cache_directories(root, "bench", 0).gcc;
        if (system(("mkdir -p '" + dir + "'").c_str()) != 0)
            return;
        const std::string so = dir + "/00100000_00000001.so";
        // The generated body writes gpr[4] + 1 into gpr[2] and sets pc to gpr[31], so a call
        // returns to the address held in gpr[31].
        std::ofstream(so + ".c") << "#include \"loader/overlay_abi.h\"\n"
                                    "unsigned overlay_abi(void) { return 21u; }\n"
                                    "void overlay_init(const OverlayRuntimeCallbacks* t) { (void)t; }\n"
                                    "void overlay_flush_cycles(void) {}\n"
                                    "void func_80100000(CPUState* cpu) { cpu->gpr[2] = cpu->gpr[4] + 1; "
                                    "cpu->pc = cpu->gpr[31]; }\n";
        if (system(("cc -shared -fPIC -O2 -I'" TARNIS_SOURCE_DIR "' -o '" + so + "' '" + so + ".c'").c_str()) != 0)
            return;
        uint8_t* ram = memory_get_ram_ptr();
        const uint32_t words[2] = {0x03E00008, 0x24820001};
        memcpy(ram + (kLeaf & 0x1FFFFF), words, sizeof words);
        // CRC-32 of the two words, as the manifest states it.
        uint32_t crc = 0xFFFFFFFFu;
        for (int i = 0; i < 8; i++) {
            crc ^= ((const uint8_t*)words)[i];
            for (int k = 0; k < 8; k++)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        char manifest[64];
        snprintf(manifest, sizeof manifest, "F 80100000 %08X\nR 80100000 8\n", ~crc);
        std::ofstream(dir + "/00100000_00000001.ranges") << manifest;
        overlay_loader_init(root.c_str(), "bench", 0);
        // This first dispatch must return 1. It loads the library, which is why the dlopen with
        // RTLD_NOLOAD below finds it already mapped.
        cpu.gpr[31] = 0x80001000;
        if (overlay_loader_dispatch(&cpu, kLeaf) != 1)
            return;
        // RTLD_NOLOAD returns a handle only for an already loaded library, so the direct pointer
        // is the same code the loader dispatches to.
        void* lib = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        direct = lib ? (void (*)(CPUState*))dlsym(lib, "func_80100000") : nullptr;
        ready = direct != nullptr;
    }
    ~Fixture() {
        if (!root.empty() && system(("rm -rf '" + root + "'").c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", root.c_str());
    }
};

// A function-local static, so setup runs once on first use and both benchmarks share the CPU state
// and library.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_DirectCall(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) {
        state.SkipWithError("no library");
        return;
    }
    for (auto _ : state) {
        // gpr[4] is reset each iteration so every call does identical work, leaving 6 in gpr[2].
        f.cpu.gpr[4] = 5;
        f.direct(&f.cpu);
        benchmark::DoNotOptimize(f.cpu.gpr[2]);
    }
}
BENCHMARK(BM_DirectCall);

void BM_DispatchFastPath(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) {
        state.SkipWithError("no library");
        return;
    }
    for (auto _ : state) {
        f.cpu.gpr[4] = 5;
        // The gap between this and BM_DirectCall is the dispatch overhead for the same function.
        benchmark::DoNotOptimize(overlay_loader_dispatch(&f.cpu, kLeaf));
    }
}
BENCHMARK(BM_DispatchFastPath);


// ---- Cold start: 64 libraries of 64 functions each ----
// Each measurement runs in a fresh child process, so nothing is mapped or
// cached by the dynamic loader beforehand. The baseline is what any loader
// must do at least: dlopen, dlsym of every export, dlclose.

constexpr int kLibraries = 64;
// 64 libraries of 64 functions each give 4096 exported entry points to resolve.
constexpr int kFunctions = 64;

struct ColdCache {
    std::string root, dir;
    std::vector<std::string> paths;
    bool ready = false;

    ColdCache() {
        char pattern[] = "/tmp/tarnis-loader-cold-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        root = pattern;
        dir = TarnisV4::overlay_cache_directories(root, "bench", 0).gcc;
        if (system(("mkdir -p '" + dir + "'").c_str()) != 0)
            return;
        for (int k = 0; k < kLibraries; k++) {
            // Each library gets its own 0x1000 region. For example, k = 2 gives 0x102000 and the
            // file 00102000_00000003.so.
            const uint32_t region = 0x100000 + uint32_t(k) * 0x1000;
            char name[64];
            snprintf(name, sizeof name, "/%08x_%08x.so", region, uint32_t(k + 1));
            const std::string so = dir + name;
            std::string c = "#include \"loader/overlay_abi.h\"\n"
                            "unsigned overlay_abi(void) { return 21u; }\n"
                            "void overlay_init(const OverlayRuntimeCallbacks* t) { (void)t; }\n"
                            "void overlay_flush_cycles(void) {}\n"
                            "void body(CPUState* cpu) { cpu->pc = cpu->gpr[31]; }\n";
            std::string m;
            char line[96];
            for (int i = 0; i < kFunctions; i++) {
                // Entries are 4 bytes apart. For k = 0 they run from 0x80100000 to 0x801000FC.
                const uint32_t entry = 0x80000000u | (region + uint32_t(i) * 4);
                snprintf(line, sizeof line, "void func_%08X(CPUState*) __attribute__((alias(\"body\")));\n", entry);
                c += line;
                snprintf(line, sizeof line, "F %08X 0\nR %08X 4\n", entry, entry);
                m += line;
            }
            std::ofstream(so + ".c") << c;
            if (system(("cc -shared -fPIC -O2 -I'" TARNIS_SOURCE_DIR "' -o '" + so + "' '" + so + ".c'").c_str()) != 0)
                return;
            // The manifest sits beside the library with ".so" replaced by ".ranges".
            std::ofstream(so.substr(0, so.size() - 3) + ".ranges") << m;
            paths.push_back(so);
        }
        ready = true;
    }
    ~ColdCache() {
        if (!root.empty() && system(("rm -rf '" + root + "'").c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", root.c_str());
    }
};

ColdCache& cold_cache() {
    static ColdCache c;
    return c;
}

double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs `work` in a child process and returns the seconds it measured.
template <typename Work>
double in_child(Work work) {
    // The pipe carries the child's elapsed seconds to the parent; -1 means the measurement failed.
    // The child leaves with _exit, so the static fixtures' destructors never run there and cannot
    // remove the temporary tree.
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const double t0 = now_seconds();
        work();
        const double elapsed = now_seconds() - t0;
        if (write(fds[1], &elapsed, sizeof elapsed) != sizeof elapsed)
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    double elapsed = -1;
    // A short read, such as a child that died before writing, yields -1.
    if (read(fds[0], &elapsed, sizeof elapsed) != sizeof elapsed)
        elapsed = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return elapsed;
}

void dlopen_baseline(const ColdCache& c) {
    for (const std::string& path : c.paths) {
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            continue;
        benchmark::DoNotOptimize(dlsym(lib, "overlay_abi"));
        benchmark::DoNotOptimize(dlsym(lib, "overlay_init"));
        benchmark::DoNotOptimize(dlsym(lib, "overlay_flush_cycles"));
        // The library's index comes from the pointer difference into paths, so it recomputes the
        // same region the cache was built with.
        const uint32_t region = 0x100000 + uint32_t(&path - c.paths.data()) * 0x1000;
        for (int i = 0; i < kFunctions; i++) {
            char name[24];
            snprintf(name, sizeof name, "func_%08X", 0x80000000u | (region + uint32_t(i) * 4));
            benchmark::DoNotOptimize(dlsym(lib, name));
        }
        dlclose(lib);
    }
}

void cold_run(benchmark::State& state, int mode) {
    ColdCache& c = cold_cache();
    if (!c.ready) {
        state.SkipWithError("no cache");
        return;
    }
    double baseline_total = 0, total = 0;
    for (auto _ : state) {
        // The baseline and the measurement each run in their own child process. Only the measured
        // time is reported as the iteration time; the baseline feeds the counters.
        const double baseline = in_child([&] { dlopen_baseline(c); });
        // The ABI marker of an earlier run would skip the preflight: every
        // run starts cold.
        unlink((c.dir + "/.abi_00000015.ok").c_str());
        const double measured = in_child([&] {
            overlay_loader_init(c.root.c_str(), "bench", 0);
            // Mode 0 times only the loader's init. Mode 1 also loads every library.
            if (mode == 1)
                for (const std::string& path : c.paths)
                    load_one_dll(path.c_str(), nullptr);
        });
        state.SetIterationTime(measured);
        baseline_total += baseline;
        total += measured;
    }
    // baseline_ms is the mean baseline per iteration. ratio compares the summed measured time with
    // the summed baseline, and is 0 when the baseline total is not above zero.
    state.counters["baseline_ms"] = baseline_total * 1e3 / double(state.iterations());
    state.counters["ratio"] = baseline_total > 0 ? total / baseline_total : 0;
}

void BM_ColdInit(benchmark::State& state) {
    cold_run(state, 0);
}
// The iteration count is fixed at five because each iteration forks twice and cold-loads all 64
// libraries in each child.
BENCHMARK(BM_ColdInit)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ColdInitAndLoadAll(benchmark::State& state) {
    cold_run(state, 1);
}
BENCHMARK(BM_ColdInitAndLoadAll)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
