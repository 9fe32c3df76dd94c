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

#include <fstream>
#include <string>

namespace {

constexpr uint32_t kLeaf = 0x80100000;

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
        std::ofstream(bios, std::ios::binary) << std::string(PSX_BIOS_SIZE, '\0');
        memory_init(bios.c_str());
        const std::string dir = TarnisV4::overlay_cache_directories(root, "bench", 0).gcc;
        if (system(("mkdir -p '" + dir + "'").c_str()) != 0)
            return;
        const std::string so = dir + "/00100000_00000001.so";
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
        cpu.gpr[31] = 0x80001000;
        if (overlay_loader_dispatch(&cpu, kLeaf) != 1)
            return;
        void* lib = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        direct = lib ? (void (*)(CPUState*))dlsym(lib, "func_80100000") : nullptr;
        ready = direct != nullptr;
    }
    ~Fixture() {
        if (!root.empty() && system(("rm -rf '" + root + "'").c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", root.c_str());
    }
};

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
        benchmark::DoNotOptimize(overlay_loader_dispatch(&f.cpu, kLeaf));
    }
}
BENCHMARK(BM_DispatchFastPath);

} // namespace

BENCHMARK_MAIN();
