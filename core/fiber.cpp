// Fibers and the host threads that carry guest threads.
//
// A fiber is a user context with its own stack (getcontext/makecontext/
// swapcontext). Each stack is mapped with a guard below it: a guest thread or
// a reader that runs out of stack faults there, and the crash handler, on its
// own signal stack, reports it; a stack taken from the heap would be overrun
// into the blocks below it, failing somewhere later or not at all.
//
// The table of 32 host threads binds guest TCB addresses to fibers; entries
// are never released, so a run can carry at most 32 distinct guest threads.
// Fibers other than the main one are destroyed only when a finished entry is
// reinitialised.
#include "core/fiber.h"

#include "core/bios.h"
#include "core/dirty_dispatch.h"
#include "core/fatal.h"
#include "core/guarded_stack.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "loader/overlay_loader.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ucontext.h>

struct PsxFiber {
    ucontext_t context;
    void* stack;
    uint64_t stack_size;
    psx_fiber_entry_fn entry;
    void* arg;
};

namespace {

constexpr uint64_t kMinFiberStack = 131072;

PsxFiber* s_current_fiber = nullptr;
PsxFiber* s_main_fiber = nullptr;
PsxHostThread s_host_threads[PSX_HOST_THREAD_COUNT];
int64_t s_stack_kb_cached = -1;

void psx_fiber_trampoline(unsigned int hi, unsigned int lo) {
    PsxFiber* fiber = (PsxFiber*)(((uintptr_t)hi << 32) | (uintptr_t)lo);
    fiber->entry(fiber->arg);
    // A fiber has no successor context: returning would end the thread.
    fputs("tarnis: fiber entry returned\n", stderr);
    abort();
}

// getcontext returns twice; keeping it out of psx_fiber_create keeps that
// function's locals safe.
__attribute__((noinline)) int capture_context(ucontext_t* context) {
    return getcontext(context);
}

void restore_named(CPUState* cpu, uint32_t tcb) {
    psx_sched_set_current_tcb(cpu, tcb);
    psx_restore_context_from_tcb(cpu, tcb);
}

} // namespace

extern "C" {

PsxFiber* psx_fiber_convert_thread(void) {
    // The thread that runs fibers is the one whose overflow must still reach
    // the crash report.
    psx_crash_trace_install_signal_stack();
    if (s_current_fiber)
        return s_current_fiber;
    PsxFiber* fiber = (PsxFiber*)calloc(1, sizeof(PsxFiber));
    if (fiber)
        s_current_fiber = fiber;
    return fiber;
}

PsxFiber* psx_fiber_current(void) {
    return s_current_fiber;
}

PsxFiber* psx_fiber_create(uint64_t stack_size, psx_fiber_entry_fn entry, void* arg) {
    PsxFiber* fiber = (PsxFiber*)calloc(1, sizeof(PsxFiber));
    if (!fiber)
        return nullptr;
    const uint64_t asked = stack_size < kMinFiberStack ? kMinFiberStack : stack_size;
    fiber->stack_size = psx_guarded_stack_size(asked);
    fiber->stack = psx_guarded_stack_map(asked);
    fiber->entry = entry;
    fiber->arg = arg;
    if (!fiber->stack || capture_context(&fiber->context) != 0) {
        psx_guarded_stack_unmap(fiber->stack, fiber->stack_size);
        free(fiber);
        return nullptr;
    }
    fiber->context.uc_stack.ss_sp = fiber->stack;
    fiber->context.uc_stack.ss_size = fiber->stack_size;
    fiber->context.uc_link = nullptr;
    uintptr_t address = (uintptr_t)fiber;
    makecontext(&fiber->context, (void (*)())psx_fiber_trampoline, 2, (unsigned int)(address >> 32),
                (unsigned int)(address & 0xFFFFFFFFu));
    return fiber;
}

void psx_fiber_switch(PsxFiber* fiber) {
    if (!fiber || fiber == s_current_fiber)
        return;
    PsxFiber* previous = s_current_fiber;
    s_current_fiber = fiber;
    swapcontext(&previous->context, &fiber->context);
}

void psx_fiber_destroy(PsxFiber* fiber) {
    if (!fiber)
        return;
    psx_guarded_stack_unmap(fiber->stack, fiber->stack_size);
    free(fiber);
}

uint64_t psx_fiber_stack_size(const PsxFiber* fiber) {
    return fiber ? fiber->stack_size : 0;
}

PsxHostThread* psx_find_host_thread(uint32_t tcb) {
    for (PsxHostThread& t : s_host_threads)
        if (t.in_use && t.guest_tcb == tcb)
            return &t;
    return nullptr;
}

PsxHostThread* psx_alloc_host_thread(void) {
    for (PsxHostThread& t : s_host_threads) {
        if (!t.in_use) {
            memset(&t, 0, sizeof t);
            t.in_use = 1;
            return &t;
        }
    }
    trap_crash("BIOS thread fiber table full");
}

uint64_t psx_thread_fiber_stack_bytes(void) {
    if (s_stack_kb_cached < 0) {
        const char* v = getenv("PSX_FIBER_STACK_KB");
        int64_t kb = (v && v[0]) ? strtoll(v, nullptr, 10) : 1024;
        s_stack_kb_cached = kb < 257 ? 256 : kb;
    }
    return (uint64_t)s_stack_kb_cached * 1024;
}

void psx_thread_fiber_entry(void* arg) {
    PsxHostThread* self = (PsxHostThread*)arg;
    CPUState* cpu = self->cpu;
    debug_server_log_thread_event(10, cpu, psx_sched_current_tcb(cpu), self->guest_tcb, 0);
    if (cpu->read_word(self->guest_tcb + 0x88) == PSX_EXCEPTION_SENTINEL) {
        char message[160];
        snprintf(message, sizeof message, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                 PSX_EXCEPTION_SENTINEL, self->guest_tcb, "thread_fiber_entry dispatch");
        trap_crash(message);
    }
    psx_sched_set_current_tcb(cpu, self->guest_tcb);
    uint32_t resume_pc = psx_restore_context_from_tcb(cpu, self->guest_tcb);
    g_pc0_reason = 0;
    if (resume_pc)
        psx_dispatch(cpu, resume_pc);

    uint32_t current = psx_sched_current_tcb(cpu);
    debug_server_log_thread_event(psx_get_in_exception() ? 26 : 13, cpu, current, self->guest_tcb, g_pc0_reason);
    debug_server_log_thread_event(11, cpu, current, self->guest_tcb, resume_pc);
    self->finished = 1;
    if (self->return_fiber) {
        if (psx_sched_tcb_valid(cpu, self->return_tcb))
            restore_named(cpu, self->return_tcb);
        debug_server_log_thread_event(12, cpu, self->guest_tcb, self->return_tcb, 0);
        psx_fiber_switch(self->return_fiber);
    }
    trap_crash("BIOS thread fiber returned with no scheduler target");
}

int psx_fiber_change_thread(CPUState* cpu, uint32_t current, uint32_t target) {
    if (overlay_loader_shadow_native_thread_switch_bail())
        return 1;
    if (!s_main_fiber) {
        s_main_fiber = psx_fiber_convert_thread();
        if (!s_main_fiber)
            trap_crash("psx_fiber_convert_thread failed");
    }

    PsxHostThread* self = psx_find_host_thread(current);
    if (!self)
        self = psx_alloc_host_thread();
    self->guest_tcb = current;
    self->fiber = psx_fiber_current();
    self->cpu = cpu;
    self->in_use = 1;
    self->owns_fiber = self->fiber != s_main_fiber;
    self->finished = 0;

    bool saved = false;
    uint32_t status = psx_tcb_state(cpu, current);
    if (status == PSX_TCB_RUNNABLE) {
        psx_save_context_to_tcb(cpu, current, cpu->gpr[31]);
        saved = true;
    } else {
        if (status == PSX_TCB_FREE)
            self->finished = 1;
        debug_server_log_thread_event(6, cpu, current, target, cpu->pc);
    }

    PsxHostThread* next = psx_find_host_thread(target);
    if (!psx_sched_tcb_valid(cpu, target) || psx_tcb_state(cpu, target) != PSX_TCB_RUNNABLE) {
        debug_server_log_thread_event(7, cpu, current, target, cpu->pc);
        return psx_trap_reload_current(cpu);
    }
    if (!next)
        next = psx_alloc_host_thread();
    if (!next->fiber || next->finished) {
        if (next->finished && next->owns_fiber && next->fiber && next->fiber != psx_fiber_current())
            psx_fiber_destroy(next->fiber);
        next->guest_tcb = target;
        next->cpu = cpu;
        next->return_fiber = nullptr;
        next->return_tcb = 0;
        next->owns_fiber = 1;
        next->finished = 0;
        next->fiber = psx_fiber_create(psx_thread_fiber_stack_bytes(), psx_thread_fiber_entry, next);
        if (!next->fiber)
            trap_crash("psx_fiber_create failed for BIOS thread");
    }
    next->return_fiber = self->fiber;
    next->return_tcb = current;

    restore_named(cpu, target);
    debug_server_log_thread_event(8, cpu, current, target, cpu->pc);
    psx_fiber_switch(next->fiber);

    // This thread runs again: another thread switched back or returned.
    if (saved && psx_sched_tcb_valid(cpu, current))
        restore_named(cpu, current);
    if (g_pending_exception_longjmp && g_exception_owner_fiber == psx_fiber_current()) {
        int code = g_pending_exception_longjmp;
        g_pending_exception_longjmp = 0;
        overlay_loader_shadow_escape_fixup(psx_exception_setjmp_epoch());
        longjmp(exception_jmpbuf, code);
    }
    debug_server_log_thread_event(9, cpu, target, current, 0);
    g_pc0_reason = 2;
    cpu->pc = 0;
    return 0;
}

} // extern "C"
