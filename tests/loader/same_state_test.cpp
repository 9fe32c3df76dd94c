// A native run must leave the machine exactly as the interpreter does: per
// function of the kit programs' generated libraries, the same CPU record
// (registers, HI/LO latency, load-delay scoreboard), the same RAM and the same
// guest cycle count. Both runs start from one forked image of the process, so
// the CPU record, RAM, clock, instruction cache and device schedule they start
// from are identical; each child sends back what it ended with.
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

#include <fstream>
#include <string>
#include <vector>

#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace loader_test;

namespace {

constexpr uint32_t kReturn = 0x80001000;   // where each call returns to; never run
constexpr uint32_t kStack = 0x801FFF00;

struct Call {
    const char* symbol;
    uint32_t a0, a1;
};

struct Program {
    const char* name;
    std::vector<Call> calls;
};

struct EndState {
    CPUState cpu{};
    uint64_t cycles = 0;
    std::vector<uint8_t> ram;
};

bool write_all(int fd, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size) {
        const ssize_t n = write(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool read_all(int fd, void* data, size_t size) {
    uint8_t* p = static_cast<uint8_t*>(data);
    while (size) {
        const ssize_t n = read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

class SameState : public RamFixture, public ::testing::WithParamInterface<Program> {
  protected:
    TempDir root;
    std::string library;

    void SetUp() override {
        RamFixture::SetUp();
        const Program& p = GetParam();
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
        const std::vector<Call>& calls = GetParam().calls;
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

    // Runs `body` in a child forked from this process and collects its end state.
    template <typename Body>
    EndState in_child(Body body) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            body();
            const uint64_t cycles = psx_get_cycle_count();
            const bool ok = write_all(fds[1], &cpu, sizeof cpu) && write_all(fds[1], &cycles, sizeof cycles) &&
                            write_all(fds[1], memory_get_ram_ptr(), PSX_RAM_SIZE);
            _exit(ok ? 0 : 1);
        }
        close(fds[1]);
        EndState s;
        s.ram.resize(PSX_RAM_SIZE);
        const bool ok = read_all(fds[0], &s.cpu, sizeof s.cpu) && read_all(fds[0], &s.cycles, sizeof s.cycles) &&
                        read_all(fds[0], s.ram.data(), PSX_RAM_SIZE);
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(ok && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not finish its run";
        return s;
    }

    void expect_same(const Call& c, const char* when) {
        SCOPED_TRACE(std::string(c.symbol) + ", " + when);
        const uint32_t entry = entry_of(c.symbol);
        prepare(c);
        const uint64_t start = psx_get_cycle_count();
        const EndState native = in_child([&] {
            if (overlay_loader_dispatch(&cpu, entry) != 1)
                _exit(2);
        });
        const EndState interp = in_child([&] { interpret(entry); });
        EXPECT_EQ(native.cpu.pc, kReturn);
        EXPECT_EQ(interp.cpu.pc, kReturn);
        for (int r = 0; r < 32; r++)
            EXPECT_EQ(native.cpu.gpr[r], interp.cpu.gpr[r]) << "r" << r;
        EXPECT_EQ(native.cpu.muldiv_ready_cycle, interp.cpu.muldiv_ready_cycle);
        EXPECT_EQ(memcmp(native.cpu.load_countdown, interp.cpu.load_countdown, sizeof native.cpu.load_countdown), 0)
            << "load-delay scoreboard";
        EXPECT_EQ(memcmp(&native.cpu, &interp.cpu, sizeof(CPUState)), 0) << "CPU record bytes";
        EXPECT_GT(interp.cycles, start);
        EXPECT_EQ(native.cycles - start, interp.cycles - start) << "guest cycles";
        size_t differing = 0, first = 0;
        for (size_t i = 0; i < PSX_RAM_SIZE; i++)
            if (native.ram[i] != interp.ram[i] && differing++ == 0)
                first = i;
        EXPECT_EQ(differing, 0u) << "RAM bytes differ from 0x" << std::hex << first;
    }
};

TEST_P(SameState, NativeRunEndsAsTheInterpretersRun) {
    for (const Call& c : GetParam().calls) {
        // Cold instruction cache and empty scoreboard first, then again after
        // an interpreted warm-up left cache lines and a load in flight.
        expect_same(c, "cold");
        prepare(c);
        interpret(entry_of(c.symbol));
        expect_same(c, "warm");
    }
}

INSTANTIATE_TEST_SUITE_P(Kit, SameState,
                         ::testing::Values(Program{"crc32", {{"main", 0, 0}}},
                                           Program{"quicksort", {{"quicksort.constprop.0", 0, 999}, {"main", 0, 0}}},
                                           Program{"overlay_patch", {{"f", 5, 0}}},
                                           Program{"overlay_selfmod", {{"g", 5, 0}, {"r", 0, 0}}}),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

} // namespace
