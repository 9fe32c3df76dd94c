// A fixture over the kit programs' generated libraries: the program in
// guest RAM, overlay_gen's library of its named functions in a fresh cache,
// the loader started, and helpers to call one function natively or through
// the interpreter.
#pragma once

#include "config/codegen_hash.h"
#include "config/ps1_exe.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/dirty_dispatch.h"
#include "core/dirty_ram.h"
#include "core/icache.h"
#include "loader/overlay_loader.h"
#include "tests/core/support/interp_backend.h"
#include "tests/loader/library_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <string.h>

namespace loader_test {

constexpr uint32_t kReturn = 0x80001000; // where each call returns to; never run
constexpr uint32_t kStack = 0x801FFF00;

struct Call {
    const char* symbol;
    uint32_t a0, a1;
};

struct Program {
    const char* name;
    std::vector<Call> calls;
};

class KitFixture : public RamFixture {
  protected:
    TempDir root;
    Program program;

    void load_program(const Program& p, const std::vector<std::string>& gen_options = {}) {
        program = p;
        std::string error;
        auto exe = Tarnis::PS1ExeParser::parse_file(std::string(TARNIS_GUEST_DIR) + "/" + p.name + ".exe", error);
        ASSERT_TRUE(exe) << error;
        const uint32_t load = exe->header.load_address & 0x1FFFFFFF;
        // Pseudo-random data everywhere the program's data may lie, so that
        // sorting and summing see real values.
        uint8_t* ram = memory_get_ram_ptr();
        uint32_t seed = 0x2545F491;
        for (uint32_t i = 0; i < PSX_RAM_SIZE; i++) {
            seed = seed * 1103515245u + 12345u;
            ram[i] = uint8_t(seed >> 16);
        }
        memcpy(ram + load, exe->payload.data(), exe->payload.size());
        dirty_ram_mark_executable_range(load, uint32_t(exe->payload.size()));
        gp = exe->header.initial_gp;

        psx_cpu_reset(&cpu);
        interp_backend::activate();
        psx_icache_reset();
        dirty_ram_ld_delay_discard();

        const std::string dir = TarnisV4::overlay_cache_directories(root.path(), "kit", 0).gcc;
        make_dirs(dir);
        std::string command = std::string("'") + TARNIS_OVERLAY_GEN + "' --elf '" + TARNIS_GUEST_DIR + "/" + p.name +
                              ".elf' --out '" + dir + "'";
        for (const Call& c : p.calls)
            command += std::string(" --func '") + c.symbol + "'";
        for (const std::string& o : gen_options)
            command += " " + o;
        command += " > /dev/null";
        ASSERT_EQ(system(command.c_str()), 0) << command;
        overlay_loader_init(root.path().c_str(), "kit", 0);
    }

    uint32_t gp = 0;

    uint32_t entry_of(const char* symbol) {
        // The manifest lists the functions in --func order.
        std::ifstream manifest(ranges_path());
        std::vector<uint32_t> entries;
        std::string line;
        while (std::getline(manifest, line))
            if (line.rfind("F ", 0) == 0)
                entries.push_back(uint32_t(strtoul(line.c_str() + 2, nullptr, 16)));
        const std::vector<Call>& calls = program.calls;
        for (size_t i = 0; i < calls.size() && i < entries.size(); i++)
            if (strcmp(calls[i].symbol, symbol) == 0)
                return entries[i];
        ADD_FAILURE() << "no manifest entry for " << symbol;
        return 0;
    }

    std::string ranges_path() {
        const std::string dir = TarnisV4::overlay_cache_directories(root.path(), "kit", 0).gcc;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().extension() == ".ranges")
                return e.path().string();
        return {};
    }

    void prepare(const Call& c) {
        cpu.pc = 0;
        cpu.gpr[4] = c.a0;
        cpu.gpr[5] = c.a1;
        cpu.gpr[28] = gp;
        cpu.gpr[29] = kStack;
        cpu.gpr[30] = kStack;
        cpu.gpr[31] = kReturn;
    }

    // The interpreter's run of one call, native execution off, resumed after
    // instruction-guard yields as the BIOS backend would.
    void interpret(uint32_t entry) {
        overlay_loader_set_native_exec(0);
        uint32_t pc = entry;
        while (pc != 0 && (pc & 0x1FFFFFFF) != (kReturn & 0x1FFFFFFF)) {
            ASSERT_EQ(dirty_ram_dispatch(&cpu, pc, kReturn), 1) << std::hex << pc;
            pc = cpu.pc;
        }
        overlay_loader_set_native_exec(1);
    }
};

} // namespace loader_test
