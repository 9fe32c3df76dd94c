// Function-dispatch hook and game-start detection. Translated code calls
// fntrace_record on entry to every guest function it dispatches; the hook
// feeds the mod runtime, text translation, the parity trace, the bail
// ledger and three diagnostic rings, and detects the start of the game.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// Arms game-start detection for the game executable's entry; the game counts
// as not started until that entry is dispatched.
void fntrace_set_game_range(uint32_t entry);
// False during the BIOS boot, true from the first dispatch of the game's entry.
bool fntrace_is_game_started(void);
// Runs the game-start actions once.
void fntrace_mark_game_started(CPUState* cpu);
// The detection, for every dispatched PC (also the dirty-RAM dispatch's).
void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t pc);

// The per-dispatch hook of translated code.
void fntrace_record(CPUState* cpu, uint32_t pc);

// Questions about the game executable's text; this build carries no
// description of it, so all three answer false.
bool psx_game_address_in_text(uint32_t pc);
bool psx_game_text_native_ok(uint32_t pc);
bool psx_game_text_native_ok_full(void);

// Function-entry trace arming: 0xFFFFFFFF records every dispatch, 0 clears
// everything, any other value adds a target (at most 32).
void fntrace_arm(uint32_t value);
void fntrace_arm_clear(void);
uint32_t fntrace_arm_count(void);
uint32_t fntrace_arm_get(uint32_t index); // 0 for index >= count
// Arms from a list in the named variable: numbers (base detected) and "all",
// separated by spaces, tabs, line breaks, commas and semicolons.
void fntrace_arm_from_env(const char* variable);
bool fntrace_arm_record_all(void);
void fntrace_clear(void);

typedef struct FntraceDispTail {
    uint64_t cycle;
    uint32_t pc, ra, sp;
} FntraceDispTail;
typedef struct FntraceSpdom {
    uint64_t seq, cycle;
    uint32_t prev_sp, new_sp, pc, ra, tcb, frame;
} FntraceSpdom;
typedef struct FntraceEntry {
    uint32_t frame, pc, ra, a0, a1, a2, a3, s3, sp;
} FntraceEntry;

#define FNTRACE_DISP_TAIL_SIZE 128u
#define FNTRACE_SPDOM_SIZE 512u
#define FNTRACE_RING_SIZE 4194304u

extern FntraceDispTail g_disp_tail[FNTRACE_DISP_TAIL_SIZE];
extern uint64_t g_disp_tail_seq;
extern FntraceSpdom g_spdom_ring[FNTRACE_SPDOM_SIZE];
extern uint64_t g_spdom_seq;
// Allocated on first use (about 151 MB); null until a dispatch is recorded.
extern FntraceEntry* g_fntrace_ring;
extern uint64_t g_fntrace_seq;

#ifdef __cplusplus
}
#endif
