// The MIPS R3000A interpreter: runs guest code for which no valid
// translation exists, one instruction at a time, with the same cycle,
// load-timing and instruction-cache accounting as translated code. Its only
// callers are the dirty-RAM dispatch, precise slices and the lockstep
// verifier; translated code never enters it directly.
#pragma once

#include "core/bus.h"
#include "core/cpu_state.h"

#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

// The last executed instruction could not be interpreted: where, which word
// and why. Callers clear g_unsupported_seen before each step and test it after.
extern bool g_unsupported_seen;
extern uint32_t g_unsupported_pc;
extern uint32_t g_unsupported_insn;
extern const char* g_unsupported_reason;
extern uint64_t g_dirty_ram_aborts;
// Outcome code of the last non-local call made for JAL/JALR.
extern int32_t g_nl_exit_code;

// Executes `insn` located at `pc`. *next is set to pc + 4 first. 0: continue
// at *next; 1: continue at cpu->pc (or the instruction was unsupported, which
// g_unsupported_seen tells).
int exec_one_fetched(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next);
// The same step through its full sequence, which every case takes: the
// kernel load delay, cache misses, device services and lockstep replay.
// exec_one_fetched leaves the common case to a shortcut without a stack
// frame; both give the same result.
int exec_one_fetched_full(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next);

// Executes the instruction at `pc` as the delay slot of the branch at
// `pc - 4`. Returns 1 when the slot redirected execution (an exception
// entered its vector, or a system call moved `pc`): the branch must not
// apply its target. Branches and jumps are refused ("control-transfer in
// delay slot").
int exec_delay_slot(CPUState* cpu, uint32_t pc);

// Instruction fetch. Physical addresses below 0x800000 read RAM at
// phys & 0x1FFFFF; anything else is not code the interpreter can run.
uint32_t fetch_word(uint32_t phys);
// Reports a fetch at `pc` that is not in RAM as the unsupported instruction
// "fetch outside RAM".
void interp_fetch_outside(uint32_t pc);
// 1 and the word when `pc` can be fetched; otherwise 0, with the fetch
// reported by interp_fetch_outside. Inline: the dispatch loop fetches every
// interpreted instruction through it.
static inline int interp_fetch(uint32_t pc, uint32_t* word) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (__builtin_expect(phys >= 0x800000u, 0)) {
        interp_fetch_outside(pc);
        return 0;
    }
    memcpy(word, g_psx_ram + (phys & 0x1FFFFCu), 4);
    return 1;
}

// The decoded path, for the dispatch loop. It runs user-code instructions
// from a cache of decoded RAM words with exactly the effects of
// exec_one_fetched, as long as each is a plain one: an ALU operation, a RAM
// load or store, a conditional branch, J or JR, with the clock and cache
// models in their common case. Between two of them it does the dispatch
// loop's own step (count, next PC) while the next PC is neither `ret`
// (when nonzero) nor outside `page` (a dirty one) and fewer than `guard`
// instructions have run; after a branch, where dirty_ram_transfer_quiet
// takes the loop's step, it goes on at the target's page (`page` and
// `page_dirty` then name it).
typedef struct InterpRunBounds {
    uint32_t ret;
    uint32_t page; // physical address >> 12
    bool page_dirty;
    bool kernel_start; // the dispatch began in kernel code: every transfer ends it
    uint32_t guard;
} InterpRunBounds;
// -1: the instruction at *pc has not run; exec_one_fetched must run it.
// Otherwise the result of the instruction at *pc, as exec_one_fetched gives
// it, with *next set; the loop finishes it. *count advances by the
// instructions run before it.
int interp_run_decoded(CPUState* cpu, uint32_t* pc, uint32_t* next, InterpRunBounds* bounds, uint32_t* count);
// On by default. Off, every instruction takes exec_one_fetched: the
// reference path that tests compare the decoded path against.
void interp_decoded_set_enabled(bool on);
bool interp_decoded_enabled(void);

// Plausibility of an instruction word for a dispatch into clean RAM.
bool dirty_ram_word_looks_decodable(uint32_t word);

// Commits a pending kernel delayed load (translated code calls it before it
// runs on from interpreted code).
void dirty_ram_ld_delay_flush(CPUState* cpu);
// Drops a pending delayed load (after a snapshot restore).
void dirty_ram_ld_delay_discard(void);

#ifdef __cplusplus
}
#endif
