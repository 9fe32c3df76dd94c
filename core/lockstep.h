// Lockstep verifier: records guest memory traffic and replays it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 off, 1 record, 2 replay.
extern int32_t g_ls_mode;
// Nesting count; while positive, host-side guest memory accesses are not recorded.
extern int32_t g_ls_suppress_record;

// Record mode: called after a read; replay mode: instead of it, and the
// result is what the read returns.
uint32_t ls_read_hook(uint32_t address, uint8_t width, uint32_t value);
// Record mode: called before a store; replay mode: instead of it.
void ls_write_hook(uint32_t address, uint8_t width, uint32_t value);

// Non-zero while a lockstep replay runs: no cycles are charged.
extern int32_t g_ls_replay_active;
// Non-zero while a precise slice runs.
extern int32_t g_precise_mode;

#ifdef __cplusplus
}
#endif
