// Crossing probe, dispatch-site records and the instruction-log marker:
// diagnostics of the boundary between native code and the dispatcher. The
// debug server reads and arms them; the last-run report carries their JSON.
#pragma once

#include "core/cpu_state.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Crossing probe ----

// Crossings per frame above which the run stops (0 = off), host-stack
// kilobytes (reported only) and the first frame at which a trip may fire.
extern int32_t g_xprobe_frame_trip;
extern int32_t g_xprobe_stk_kb;
extern int32_t g_xprobe_warmup;
// Mixed interpreted/native nesting depth. Nothing raises it yet; the probe
// reads it and resets it to 0 at each new frame.
extern int32_t g_mixed_depth;

// Records one crossing of a generated library into the dispatcher for a
// watched target (is_return 0 before the call, 1 after it). Too many
// crossings in one frame stop the run. Returns 0; the probed dispatch
// callback passes it on.
int dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t ret, uint8_t is_return);
// Sets the three thresholds and clears the tripped flag.
void dirty_ram_xprobe_arm(int32_t frame_trip, int32_t stk_kb, int32_t warmup);
// Replaces the watch list: numbers in base 0 separated by blanks, tabs,
// commas or semicolons, masked to physical addresses, at most 32; the first
// text that is not a number ends the list. Null empties it.
void dirty_ram_xprobe_watch_set(const char* list);
// 1 and entry i (out may be null) for 0 <= i < count, else 0.
int dirty_ram_xprobe_watch_get(int i, uint32_t* out);
int dirty_ram_xprobe_watch_count(void);
// Whether addr & 0x1FFFFFFF is watched; the first call without a list set
// reads PSX_XPROBE_WATCH.
bool g_xprobe_watch(uint32_t addr);

// ---- Dispatch-site records ----

// Per-frame dispatch counts of the fixed guest targets; dirty_ram_dispatch
// notes every target it is asked for.
void dirty_ram_site_records_note(uint32_t target);

// ---- JSON ----
//
// Both writers fill buf (size bytes) with whole records only, always leave
// it terminated and return the bytes written (at most size - 1). The probe's
// object is written only when it can be closed; the site records bring their
// own keys and trailing separators, for insertion into an enclosing object.
int dirty_ram_xprobe_json(char* buf, int size);
int dirty_ram_re954_json(char* buf, int size);

// ---- Instruction-log slot ----

typedef struct DirtyInsnLogEntry {
    uint64_t seq;
    uint32_t pc, insn, next_pc, target, before_s0, after_s0, sp, ra;
    uint32_t v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1;
    uint32_t current_tcb, task_ptr, task_mode, task_submode, frame;
    uint8_t transferred; // marker kinds are 200 and above
} DirtyInsnLogEntry;

extern DirtyInsnLogEntry g_dirty_ram_insn_log;
extern uint64_t g_dirty_ram_insn_log_seq;

// Writes a marker record (kind + 200) into the log slot unless the log is
// frozen (g_insn_log_frozen).
void dirty_ram_log_marker(uint32_t pc, uint32_t target, uint8_t kind);

#ifdef __cplusplus
}
#endif
