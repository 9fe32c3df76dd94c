// The guest-thread scheduler in flat mode: TCB save and restore, thread
// switches by the change-thread call, escapes and the snapshot section.
#include "core/scheduler.h"
#include "core/traps.h"
#include "tests/core/support/child.h"
#include "tests/core/support/scripted_bios.h"
#include "tests/core/threads_fixture.h"

#include <gtest/gtest.h>

namespace {

// set_up builds two threads that hand over through the change-thread call until both return.
TEST(FlatScheduler, ThreadsHandOverAndTheRunEnds) {
    static CPUState cpu;
    threads::set_up(&cpu);
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_sched_escape.code, PSX_SCHED_ESCAPE_END);
    EXPECT_EQ(g_in_scheduler_run, 0);
    // A1 B1 A2 B2 ... A6 B6 A7: B returns at 6, A at 7.
    std::string order;
    for (int i = 0; i < scripted::event_count(); i++)
        order += (char)scripted::event(i).what;
    // A1 B1 A2 B2 and so on up to A7, so event i carries the counter i/2 + 1; event 12 is A at 7.
    EXPECT_EQ(order, "ABABABABABABA");
    for (int i = 0; i < scripted::event_count(); i++) {
        const scripted::Event& e = scripted::event(i);
        EXPECT_EQ(e.a, (uint32_t)(i / 2 + 1)) << "counter kept in the TCB, event " << i;
        EXPECT_EQ(e.b, e.what == 'A' ? threads::kPcA : threads::kPcB) << "k0 is the resume PC, event " << i;
        EXPECT_EQ(e.c, e.what == 'A' ? 0x401u : 0x402u) << "SR popped on restore, event " << i;
    }
    // Within a TCB, +0x88 holds the resume PC, +0x94 the SR, and register n sits at 0x0C +
    // 4*(n-1), so s0 (r16) is at index 15 and k0 (r26) at index 25.
    EXPECT_EQ(scripted::read_word(threads::kTcbA + 0x88), threads::kPcA);
    EXPECT_EQ(scripted::read_word(threads::kTcbA + 0x94), 0x404u) << "SR pushed on save";
    EXPECT_EQ(scripted::read_word(threads::kTcbB + 0x94), 0x408u);
    EXPECT_EQ(scripted::read_word(threads::kTcbA + 0x0C + 4 * 15), 6u) << "s0 of A at its last save";
    EXPECT_EQ(scripted::read_word(threads::kTcbA + 0x0C + 4 * 25), 0u) << "the r26 slot is never written";
    EXPECT_GE(g_sched_escape_seq, 11u);
}

TEST(FlatScheduler, ChangeThreadToNonRunnableTargetReloadsCurrent) {
    static CPUState cpu;
    threads::set_up(&cpu);
    // With B marked free, a change-thread call to it (a0 = 3, a1 = target) returns 1 and reloads A
    // from its TCB instead.
    scripted::write_word(threads::kTcbB, PSX_TCB_FREE);
    scripted::write_tcb_register(threads::kTcbA, 26, 0xDEADBEEF);
    scripted::write_tcb_register(threads::kTcbA, 8, 0x11112222);
    cpu.gpr[4] = 3;
    cpu.gpr[5] = threads::kTcbB;
    cpu.pc = 0x80099000;
    EXPECT_EQ(psx_syscall(&cpu, 0), 1);
    EXPECT_EQ(cpu.pc, threads::kPcA);
    EXPECT_EQ(cpu.gpr[26], 0xDEADBEEFu) << "k0 comes from the TCB's r26 slot";
    EXPECT_EQ(cpu.gpr[8], 0x11112222u);
    EXPECT_EQ(cpu.gpr[4], 0u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x401u);

    // A call to the running thread returns in line, pc untouched.
    cpu.gpr[4] = 3;
    cpu.gpr[5] = threads::kTcbA;
    cpu.pc = 0x80077000;
    EXPECT_EQ(psx_syscall(&cpu, 0), 0);
    EXPECT_EQ(cpu.pc, 0x80077000u);
}

// Without thread tables, the code at pc runs once with pc unchanged, and the run ends.
TEST(FlatScheduler, InvalidTablesDispatchPcUnchanged) {
    static CPUState cpu;
    scripted::reset(&cpu);
    scripted::define(0x80050000, [](CPUState* c) { scripted::log('P', c->pc); });
    scripted::activate();
    cpu.pc = 0x80050000;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_sched_escape.code, PSX_SCHED_ESCAPE_END);
    ASSERT_EQ(scripted::event_count(), 1);
}

// A lobby request from guest code ends the run with the lobby code and zeroes the dispatch depth.
// The request flag is cleared afterwards so later cases start clean.
TEST(FlatScheduler, LobbyRequestEndsTheRunWithCode4) {
    static CPUState cpu;
    scripted::reset(&cpu);
    scripted::define(0x80050000, [](CPUState*) { psx_request_return_to_lobby(); });
    scripted::activate();
    cpu.pc = 0x80050000;
    g_psx_dispatch_depth = 0;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_sched_escape.code, PSX_SCHED_ESCAPE_LOBBY);
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    EXPECT_EQ(g_psx_dispatch_depth, 0) << "the escape resets the dispatch depth";
    psx_clear_return_to_lobby();
}

TEST(SchedulerSnapshot, RoundTripsAndRefusesMalformedSections) {
    static CPUState cpu;
    threads::set_up(&cpu);
    g_sched_return_tcb = threads::kTcbB;
    uint8_t section[16];
    psx_scheduler_snapshot_write(section, 16);
    // The first four section bytes hold the return TCB, little-endian.
    EXPECT_EQ(section[0] | section[1] << 8 | section[2] << 16 | (uint32_t)section[3] << 24, threads::kTcbB);
    g_sched_return_tcb = 0;
    g_sched_escape = {2, 5, 0x80001000};
    g_sched_top_level_resume = 1;
    // A read restores the return TCB and clears the escape and the top-level resume.
    ASSERT_EQ(psx_scheduler_snapshot_read(section, 16, &cpu), 1);
    EXPECT_EQ(g_sched_return_tcb, threads::kTcbB);
    EXPECT_EQ(g_sched_escape.code, 0);
    EXPECT_EQ(g_sched_escape.resume_pc, 0u);
    EXPECT_EQ(g_sched_top_level_resume, 0);

    uint8_t bad[16];
    // Any nonzero byte from 4 to 15 makes the section malformed.
    for (int byte = 4; byte < 16; byte++) {
        memcpy(bad, section, 16);
        bad[byte] = 1;
        EXPECT_EQ(psx_scheduler_snapshot_read(bad, 16, &cpu), 0) << "byte " << byte;
    }
    memcpy(bad, section, 16);
    bad[0] += 4; // not on a TCB slot
    EXPECT_EQ(psx_scheduler_snapshot_read(bad, 16, &cpu), 0);
    // A short section and a null CPU are refused as well.
    EXPECT_EQ(psx_scheduler_snapshot_read(section, 15, &cpu), 0);
    EXPECT_EQ(psx_scheduler_snapshot_read(section, 16, nullptr), 0);
    EXPECT_EQ(g_sched_return_tcb, threads::kTcbB) << "a refused section changes nothing";
}

// The fatal stop ends the process, so it runs in a child whose exit status and crash file are
// checked.
TEST(SchedulerFatal, SentinelResumePcStops) {
    child::Result r = child::run([] {
        static CPUState cpu;
        threads::set_up(&cpu);
        scripted::write_tcb(threads::kTcbA, PSX_TCB_RUNNABLE, PSX_EXCEPTION_SENTINEL);
        psx_scheduler_run(&cpu);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        child::read_file(r.directory + "/psx_crash.txt"),
        "fatal: exception sentinel 0x80000048 persisted in TCB 0x80020000 resume PC (restore_context_from_tcb)\n");
}

} // namespace
