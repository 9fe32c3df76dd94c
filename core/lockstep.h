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
// Non-zero while a lockstep replay runs (the replay clock and the
// instruction-cache shadow follow it).
extern int32_t g_ls_replay_active;

// The interrupt check entered a guest handler.
void ls_note_exception_entry(void);

// Record mode: called after a read; replay mode: instead of it, and the
// result is what the read returns.
uint32_t ls_read_hook(uint32_t address, uint8_t width, uint32_t value);
// Record mode: called before a store; replay mode: instead of it.
void ls_write_hook(uint32_t address, uint8_t width, uint32_t value);


#ifdef __cplusplus
}
#endif
