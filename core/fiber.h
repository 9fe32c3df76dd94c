// Fibers for guest threads. With the flat scheduler off, every guest thread
// runs on a host fiber of its own so that a change-thread call can suspend it
// in the middle of its host call chain. All fibers belong to the emulation
// thread; exactly one runs at a time.
#pragma once

#include "core/cpu_state.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxFiber PsxFiber;
typedef void (*psx_fiber_entry_fn)(void* arg);

PsxFiber* psx_fiber_convert_thread(void);
PsxFiber* psx_fiber_current(void);
// Stack of max(size, 128 KiB) rounded up to whole pages, with a guard below
// it; null on failure.
PsxFiber* psx_fiber_create(uint64_t stack_size, psx_fiber_entry_fn entry, void* arg);
void psx_fiber_switch(PsxFiber* fiber);
void psx_fiber_destroy(PsxFiber* fiber);
uint64_t psx_fiber_stack_size(const PsxFiber* fiber);

typedef struct PsxHostThread {
    uint32_t guest_tcb;
    PsxFiber* fiber;
    PsxFiber* return_fiber; // switched to when the thread's code returns
    uint32_t return_tcb;    // made current again at that moment
    CPUState* cpu;
    uint32_t in_use;
    uint32_t owns_fiber;
    uint32_t finished; // the fiber must be recreated before reuse
} PsxHostThread;

#define PSX_HOST_THREAD_COUNT 32

PsxHostThread* psx_find_host_thread(uint32_t tcb);
PsxHostThread* psx_alloc_host_thread(void);
void psx_thread_fiber_entry(void* host_thread);

// Stack bytes of each guest-thread fiber, from "PSX_FIBER_STACK_KB".
uint64_t psx_thread_fiber_stack_bytes(void);

// The fiber branch of the change-thread call between two valid, different TCBs.
int psx_fiber_change_thread(CPUState* cpu, uint32_t current, uint32_t target);

#ifdef __cplusplus
}
#endif
