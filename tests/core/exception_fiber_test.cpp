// Guest threads on fibers (PSX_HLE_SCHEDULER=0): an exception escape raised
// on another fiber than the one that entered the handler is handed to that
// owner fiber, which performs it where it resumes, in its change-thread call.
// Each run is a child process, since the switch is read once per process.
#include "core/clock.h"
#include "core/fiber.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "tests/core/support/child.h"
#include "tests/core/support/scripted_bios.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

namespace {

constexpr uint32_t kTcbA = scripted::kThreadTcbA;
constexpr uint32_t kTcbB = scripted::kThreadTcbB;
constexpr uint32_t kPcA = scripted::kThreadPcA;
constexpr uint32_t kPcB = scripted::kThreadPcB;
constexpr uint32_t kHandler = scripted::kThreadHandler;
constexpr uint32_t kResume = kPcA + 0x100;

void* s_handler_fiber;

void thread_a(CPUState* cpu) {
    i_mask = 1;
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(cpu, kResume);
    scripted::log('R', uint32_t(psx_get_in_exception()), uint32_t(psx_exception_nest_depth()),
                  uint32_t(g_pending_exception_longjmp));
}

// Thread B runs inside the handler's call chain, on its own fiber; its
// change-thread call inside an exception reloads the current thread and
// escapes from the handler.
void thread_b(CPUState* cpu) {
    scripted::log('B', uint32_t(psx_get_in_exception()), psx_fiber_current() != s_handler_fiber);
    cpu->gpr[4] = 3;
    cpu->gpr[5] = kTcbA;
    cpu->gpr[31] = kPcB;
    psx_syscall(cpu, 0);
    scripted::log('Y'); // not reached
}

// The handler hands over to thread B in the middle of its call chain, as a
// fiber-mode change-thread does.
void handler(CPUState* cpu) {
    s_handler_fiber = psx_fiber_current();
    scripted::log('H');
    i_stat = 0;
    cpu->gpr[31] = kPcA + 0x300;
    psx_fiber_change_thread(cpu, kTcbA, kTcbB);
    scripted::log('X'); // not reached: the escape lands in the exception entry
}

// Runs thread A in fiber mode and writes what happened to result.txt.
void run_and_write(bool convert_first) {
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    static CPUState cpu;
    scripted::two_thread_scene(&cpu, thread_a, thread_b, handler);
    psx_cycles_reset_for_boot();
    interrupts_init();
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    cpu.pc = 0xBFC00000;
    if (convert_first)
        psx_fiber_convert_thread();
    psx_scheduler_run(&cpu);

    FILE* f = fopen("result.txt", "w");
    fprintf(f, "code %d\n", g_sched_escape.code);
    for (int i = 0; i < scripted::event_count(); i++) {
        const scripted::Event& e = scripted::event(i);
        fprintf(f, "%c %u %u %u\n", char(e.what), e.a, e.b, e.c);
    }
    PsxHostThread* a = psx_find_host_thread(kTcbA);
    fprintf(f, "on A's fiber %d\n", a && psx_fiber_current() == a->fiber);
    fprintf(f, "handler on A's fiber %d\n", a && s_handler_fiber == a->fiber);
    fprintf(f, "in exception %d pending %d\n", psx_get_in_exception(), g_pending_exception_longjmp);
    fclose(f);
}

TEST(ExceptionFiberHandOff, EscapeFromAnotherFiberLandsInTheOwnersEntry) {
    const char* expected = "code 3\n"
                           "H 0 0 0\n"
                           "B 1 1 0\n"
                           "R 0 0 0\n"
                           "on A's fiber 1\n"
                           "handler on A's fiber 1\n"
                           "in exception 0 pending 0\n";
    for (bool convert_first : {true, false}) {
        SCOPED_TRACE(convert_first ? "host thread converted before the interrupt"
                                   : "first fiber created inside the handler");
        child::Result r = child::run([&] { run_and_write(convert_first); });
        ASSERT_EQ(r.status, 0) << r.stderr_text;
        EXPECT_EQ(child::read_file(r.directory + "/result.txt"), expected);
    }
}

} // namespace
