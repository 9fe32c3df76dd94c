// Two guest threads that hand over to each other with the change-thread call.
// Thread A hands over while its counter (s0, kept in its TCB) is at most 6,
// thread B while its counter is at most 5; B then returns, handing control
// back to A, which returns and ends the run. The same scenario runs flat and
// on fibers.
#pragma once

#include "core/scheduler.h"
#include "core/traps.h"
#include "tests/core/support/scripted_bios.h"

#include <stdio.h>

namespace threads {

constexpr uint32_t kPcb = 0x80010000;
constexpr uint32_t kArray = 0x80020000;
constexpr uint32_t kTcbA = kArray;
constexpr uint32_t kTcbB = kArray + 192;
constexpr uint32_t kPcA = 0x80030000;
constexpr uint32_t kPcB = 0x80031000;

inline void hand_over(CPUState* cpu, uint32_t self_pc, uint32_t to, uint32_t limit, uint32_t tag) {
    for (;;) {
        cpu->gpr[16]++;
        scripted::log(tag, cpu->gpr[16], cpu->gpr[26], cpu->cop0[PSX_COP0_SR]);
        if (cpu->gpr[16] > limit)
            return;
        cpu->gpr[4] = 3;
        cpu->gpr[5] = to;
        cpu->gpr[31] = self_pc; // the thread resumes where the call returns
        cpu->pc = self_pc + 0x40;
        psx_syscall(cpu, 0);
    }
}

inline void thread_a(CPUState* cpu) {
    hand_over(cpu, kPcA, kTcbB, 6, 'A');
}
inline void thread_b(CPUState* cpu) {
    hand_over(cpu, kPcB, kTcbA, 5, 'B');
}

inline void set_up(CPUState* cpu) {
    scripted::reset(cpu);
    scripted::define(kPcA, thread_a);
    scripted::define(kPcB, thread_b);
    scripted::activate();
    scripted::write_kernel_tables(kPcb, kArray, 2, kTcbA);
    scripted::write_tcb(kTcbA, PSX_TCB_RUNNABLE, kPcA);
    scripted::write_tcb(kTcbB, PSX_TCB_RUNNABLE, kPcB);
    scripted::write_word(kTcbA + 0x94, 0x404); // interrupts enabled, pushed form
    scripted::write_word(kTcbB + 0x94, 0x408);
    scripted::write_tcb_register(kTcbA, 17, 0xAAAA0001);
    scripted::write_tcb_register(kTcbB, 17, 0xBBBB0001);
    cpu->pc = 0xBFC00000;
}

// Runs the scenario and writes the event log, the final escape code and both
// TCBs as text, for comparison between modes.
inline void run_and_write(const char* path) {
    static CPUState cpu;
    set_up(&cpu);
    psx_scheduler_run(&cpu);
    FILE* f = fopen(path, "w");
    fprintf(f, "code %d\n", g_sched_escape.code);
    for (int i = 0; i < scripted::event_count(); i++) {
        const scripted::Event& e = scripted::event(i);
        fprintf(f, "%c %u %08X %08X\n", (char)e.what, e.a, e.b, e.c);
    }
    for (uint32_t tcb : {kTcbA, kTcbB})
        for (uint32_t off = 0; off < 192; off += 4)
            fprintf(f, "%08X+%02X %08X\n", tcb, off, scripted::read_word(tcb + off));
    fclose(f);
}

} // namespace threads
