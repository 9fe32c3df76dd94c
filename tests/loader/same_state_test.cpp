// A native run must leave the machine exactly as the interpreter does: per
// function of the kit programs' generated libraries, the same CPU record
// (registers, HI/LO latency, load-delay scoreboard), the same RAM and the same
// guest cycle count. Both runs start from one forked image of the process, so
// the CPU record, RAM, clock, instruction cache and device schedule they start
// from are identical; each child sends back what it ended with.
#include "tests/loader/kit_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

using namespace loader_test;

namespace {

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

class SameState : public KitFixture, public ::testing::WithParamInterface<Program> {
  protected:
    void SetUp() override {
        RamFixture::SetUp();
        load_program(GetParam());
    }

    // Runs `body` in a child forked from this process and collects its end state.
    template <typename Body> EndState in_child(Body body) {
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
