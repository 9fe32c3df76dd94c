// Lockstep verifier: records the guest memory traffic of native code and
// replays it in the interpreter, which serves as the reference.
#pragma once

#include "core/cpu_state.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 off, 1 record, 2 replay.
extern int32_t g_ls_mode;
// Nesting count; while positive, host-side guest memory accesses are not recorded.
extern int32_t g_ls_suppress_record;
// Non-zero while a lockstep replay runs (the replay clock and the
// instruction-cache shadow follow it).
extern int32_t g_ls_replay_active;
// Translated code may set it to keep block leaders from starting recordings;
// the runtime never does.
extern int32_t g_ls_dirty_observe;

// The interrupt check entered a guest handler.
void ls_note_exception_entry(void);

// Record mode: called after a read; replay mode: instead of it, and the
// result is what the read returns.
uint32_t ls_read_hook(uint32_t address, uint8_t width, uint32_t value);
// Record mode: called before a store; replay mode: instead of it.
void ls_write_hook(uint32_t address, uint8_t width, uint32_t value);

// Hooks of translated code: every basic-block leader, and around functions.
// The block at a leader is recorded while it runs and replayed at the next
// leader; a function is recorded from its first leader and replayed at its
// exit, where its registers are compared too. `returned` = 0 says the
// function left by another way than its return.
void ls_at_leader(uint32_t block_phys, const CPUState* ctx);
void ls_func_enter(uint32_t entry_pc, const CPUState* ctx);
void ls_func_exit(uint32_t entry_pc, const CPUState* ctx, int returned);

// Shadow interface of the generated-code loader: record an interpreted run,
// then replay a native run against it. Every out-pointer may be null.
// record_begin / replay_begin: 1 when started, 0 when something else holds
// the trace (or, for the replay, the recording overflowed).
// record_end: 1 when no record was dropped. replay_end: 1 when every record
// was replayed and nothing differed.
int ls_shadow_record_begin(void);
int ls_shadow_record_end(uint32_t* count, uint32_t* saw_exception);
int ls_shadow_replay_begin(void);
int ls_shadow_replay_end(uint32_t* position, uint32_t* kind, uint32_t* pc, uint32_t* address, uint32_t* expected,
                         uint32_t* actual);
void ls_shadow_abort(void);

// Brackets host-side guest memory accesses (the debug server's reads).
void ls_suppress_begin(void);
void ls_suppress_end(void);

// Debug-server controls. Windows are host frame numbers, inclusive; hi = 0
// turns the level off.
void ls_set_window(uint32_t lo, uint32_t hi);
void ls_set_record_only(int on);
void ls_func_set_window(uint32_t lo, uint32_t hi);
void ls_func_set_record_only(int on);
// The first divergence of each level as one JSON object, cut to `size`
// bytes (always terminated, the trace list closed whenever the header fits);
// returns the bytes written.
int ls_get_diverge_json(char* buf, int size);
int ls_get_func_json(char* buf, int size);
// Block recordings that could not be checked: the recording overflowed, or
// the replay met an instruction it cannot run.
uint64_t ls_get_blocks_skipped(void);

// Test hook: forgets recordings, divergences, windows and counters.
void ls_reset_for_test(void);

#ifdef __cplusplus
}
#endif
