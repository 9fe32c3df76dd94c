// Builds generated-library stand-ins for the loader tests: C source with the
// exports of the library contract, compiled by the system compiler into a
// temporary cache tree, with its ".ranges" manifest beside it. Each variant
// option leaves out or changes one part of the contract.
#pragma once

#include "core/bus.h"
#include "core/checksum.h"
#include "loader/overlay_loader.h"

#include "core/cpu_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace loader_test {

// One generated function: its KSEG0 entry, the guest words it was compiled
// from (placed at the entry) and the C body run on `CPUState* cpu`.
struct Function {
    uint32_t entry;
    std::vector<uint32_t> words;
    std::string body;
};

struct Library {
    uint32_t abi = 21;
    bool pair_export = false;
    bool pair_manifest = false;
    uint64_t pair_id = 0x1122334455667788ull;
    uint64_t manifest_pair_id = 0x1122334455667788ull;
    bool init = true;
    bool flush = true;
    bool write_manifest = true;
    bool omit_first_func = false;
    std::string extra_c; // appended to the source (constructors, tags)
    std::vector<Function> functions;
};

inline uint32_t code_crc(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++)
            bytes.push_back(uint8_t(w >> (8 * i)));
    return crc32_compute(bytes.data(), bytes.size());
}

// A fresh 0700 directory under the system temporary directory, removed at exit.
class TempDir {
  public:
    TempDir() {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarnis-loader-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        if (!mkdtemp(buffer.data()))
            ADD_FAILURE() << "mkdtemp failed";
        path_ = buffer.data();
    }
    ~TempDir() {
        const std::string command = "rm -rf '" + path_ + "'";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", path_.c_str());
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

inline void make_dirs(const std::string& path) {
    std::string partial;
    size_t at = 0;
    while (at != std::string::npos) {
        at = path.find('/', at + 1);
        partial = path.substr(0, at);
        mkdir(partial.c_str(), 0700);
    }
}

inline std::string library_source(const Library& lib) {
    std::string c = "#include \"loader/overlay_abi.h\"\n"
                    "static const OverlayRuntimeCallbacks* rt;\n"
                    "unsigned overlay_abi(void) { return " +
                    std::to_string(lib.abi) + "u; }\n";
    if (lib.pair_export)
        c += "unsigned long long overlay_pair_id(void) { return " + std::to_string(lib.pair_id) + "ull; }\n";
    if (lib.init)
        c += "void overlay_init(const OverlayRuntimeCallbacks* t) { rt = t; }\n";
    if (lib.flush)
        c += "void overlay_flush_cycles(void) {}\n";
    c += "static const OverlayRuntimeCallbacks* runtime(void) { return rt; }\n";
    for (size_t i = 0; i < lib.functions.size(); i++) {
        if (i == 0 && lib.omit_first_func)
            continue;
        char name[32];
        snprintf(name, sizeof name, "func_%08X", lib.functions[i].entry);
        c += std::string("void ") + name + "(CPUState* cpu) { (void)runtime; " + lib.functions[i].body + " }\n";
    }
    return c + lib.extra_c + "\n";
}

inline std::string manifest_text(const Library& lib) {
    std::string m = "# generated for a loader test\n";
    char line[64];
    if (lib.pair_manifest) {
        snprintf(line, sizeof line, "P %016llx\n", (unsigned long long)lib.manifest_pair_id);
        m += line;
    }
    for (const Function& f : lib.functions) {
        snprintf(line, sizeof line, "F %08X %08X\nR %08X %X\n", f.entry, code_crc(f.words), f.entry,
                 unsigned(f.words.size() * 4));
        m += line;
    }
    return m;
}

// Compiles `lib` into `path` (".so") with its manifest; false on a compiler failure.
inline bool build_library(const Library& lib, const std::string& path) {
    const std::string source = path + ".c";
    std::ofstream(source) << library_source(lib);
    const std::string command = "cc -shared -fPIC -O1 -w -I'" + std::string(TARNIS_SOURCE_DIR) + "' -o '" + path + "' '" + source + "'";
    const bool ok = system(command.c_str()) == 0;
    unlink(source.c_str());
    if (lib.write_manifest)
        std::ofstream(path.substr(0, path.size() - 3) + ".ranges") << manifest_text(lib);
    return ok;
}

// Places every function's words into guest RAM.
inline void place_code(const Library& lib) {
    uint8_t* ram = memory_get_ram_ptr();
    for (const Function& f : lib.functions)
        for (size_t i = 0; i < f.words.size(); i++) {
            const uint32_t at = (f.entry & 0x1FFFFFu) + uint32_t(i * 4);
            for (int b = 0; b < 4; b++)
                ram[at + b] = uint8_t(f.words[i] >> (8 * b));
        }
}

inline bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Whether the file is mapped into this process.
inline bool mapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    char real[4096];
    const std::string name = realpath(path.c_str(), real) ? std::string(real) : path;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos)
            return true;
    return false;
}

// Guest RAM freshly cleared through memory_init with a zero BIOS image.
class RamFixture : public ::testing::Test {
  protected:
    CPUState cpu{};
    TempDir bios_dir;

    void SetUp() override {
        const std::string bios = bios_dir.path() + "/bios.bin";
        std::ofstream(bios, std::ios::binary) << std::string(PSX_BIOS_SIZE, '\0');
        memory_init(bios.c_str());
    }
};

// Whether one of the loader's recent messages begins with `prefix`.
inline bool logged(const std::string& prefix) {
    for (int back = 0; const char* m = overlay_loader_msg_history(back); back++)
        if (std::string(m).rfind(prefix, 0) == 0)
            return true;
    return false;
}

inline std::string last_msg() {
    return overlay_loader_last_msg();
}

} // namespace loader_test
