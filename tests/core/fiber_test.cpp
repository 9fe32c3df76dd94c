// Guest threads on fibers (PSX_HLE_SCHEDULER=0). Each mode runs in its own
// child process, since the switch is read once per process.
#include "core/fiber.h"
#include "core/scheduler.h"
#include "tests/core/support/child.h"
#include "tests/core/support/scripted_bios.h"
#include "tests/core/threads_fixture.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace {

TEST(FiberScheduler, MatchesTheFlatSchedulerExactly) {
    child::Result flat = child::run([] {
        setenv("PSX_HLE_SCHEDULER", "1", 1);
        threads::run_and_write("result.txt");
    });
    child::Result fibers = child::run([] {
        setenv("PSX_HLE_SCHEDULER", "0", 1);
        threads::run_and_write("result.txt");
    });
    ASSERT_EQ(flat.status, 0) << flat.stderr_text;
    ASSERT_EQ(fibers.status, 0) << fibers.stderr_text;
    std::string a = child::read_file(flat.directory + "/result.txt");
    std::string b = child::read_file(fibers.directory + "/result.txt");
    EXPECT_EQ(a.substr(0, 7), "code 3\n");
    EXPECT_NE(a.find("A 7 "), std::string::npos);
    EXPECT_EQ(a, b);
}

constexpr uint32_t kManyArray = 0x80020000;
constexpr uint32_t kHub = 0x80040000;
constexpr uint32_t kSpoke = 0x80041000;

void hub(CPUState* cpu) {
    for (uint32_t i = 1; i <= 33; i++) {
        cpu->gpr[4] = 3;
        cpu->gpr[5] = kManyArray + 192 * i;
        cpu->gpr[31] = kHub;
        psx_syscall(cpu, 0);
    }
}

void spoke(CPUState* cpu) {
    cpu->gpr[4] = 3;
    cpu->gpr[5] = kManyArray;
    cpu->gpr[31] = kSpoke;
    psx_syscall(cpu, 0);
}

TEST(FiberScheduler, ThirtyThirdThreadFillsTheTable) {
    child::Result r = child::run([] {
        setenv("PSX_HLE_SCHEDULER", "0", 1);
        static CPUState cpu;
        scripted::reset(&cpu);
        scripted::define(kHub, hub);
        scripted::define(kSpoke, spoke);
        scripted::activate();
        scripted::write_kernel_tables(0x80010000, kManyArray, 34, kManyArray);
        scripted::write_tcb(kManyArray, PSX_TCB_RUNNABLE, kHub);
        for (uint32_t i = 1; i < 34; i++)
            scripted::write_tcb(kManyArray + 192 * i, PSX_TCB_RUNNABLE, kSpoke);
        psx_scheduler_run(&cpu);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(child::read_file(r.directory + "/psx_crash.txt"), "BIOS thread fiber table full\n");
}

TEST(Fibers, StackSizesFollowTheSwitchAndTheFloor) {
    struct Case {
        const char* value;
        uint64_t bytes;
    };
    const Case cases[] = {
        {nullptr, 1024 * 1024}, {"", 1024 * 1024}, {"64", 256 * 1024}, {"2048", 2048 * 1024}, {"300kb", 300 * 1024}};
    for (const Case& c : cases) {
        child::Result r = child::run([&] {
            if (c.value)
                setenv("PSX_FIBER_STACK_KB", c.value, 1);
            _exit(psx_thread_fiber_stack_bytes() == c.bytes ? 0 : 1);
        });
        EXPECT_EQ(r.status, 0) << (c.value ? c.value : "(unset)");
    }
    PsxFiber* small = psx_fiber_create(
        4096, [](void*) {}, nullptr);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(psx_fiber_stack_size(small), 131072u);
    psx_fiber_destroy(small);
}

} // namespace
