// Precise slices: a native block about to run asks whether an interrupt falls
// due before it would finish; if so the interpreter runs the block instead
// and the interrupt is taken at the exact instruction.
#pragma once

#include "core/cpu_state.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while a precise slice runs guest code in the interpreter.
extern int32_t g_precise_mode;
// Slicing switched on ("PSX_PRECISE_SLICE" beginning with "1").
extern int32_t g_psx_precise_slice;

// Why the last slice ended.
enum {
    PSX_SLICE_EXIT_NONE = 0,
    PSX_SLICE_EXIT_TRANSFER = 1, // an interrupt was taken or a control transfer ended it
    PSX_SLICE_EXIT_UNSUPPORTED = 2,
    PSX_SLICE_EXIT_CALL_BAIL = 3,
    PSX_SLICE_EXIT_STEP_CAP = 4,
};
#define PSX_SLICE_STEP_CAP 200000u

// Diagnostics for the debug server.
extern uint64_t g_slice_fired;     // slices entered
extern uint64_t g_slice_irq_taken; // interrupts taken inside slices
extern uint32_t g_slice_entry_deliverable;
extern uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
extern uint32_t g_slice_last_committed; // PC at which the last in-slice interrupt was taken
extern uint32_t g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
extern uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty,
    g_slice_exit_in_text, g_slice_exit_want;

// Reads "PSX_PRECISE_SLICE" into g_psx_precise_slice (once, at machine start).
void psx_precise_slice_init_from_env(void);

// Called by a native block that is about to charge `block_cycles`; `force`
// asks for a slice whatever the distance to the next event. 0: run the block
// natively. 1: the interpreter ran from block_pc and `pc` is where execution
// continues. Only RAM blocks are sliced.
int psx_slice_block_impl(CPUState* cpu, uint32_t block_pc, uint32_t block_cycles, int force);

#ifdef __cplusplus
}
#endif
