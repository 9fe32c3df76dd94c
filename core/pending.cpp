// Stand-ins for machine-core services whose modules are not built yet. Each
// entry gives the smallest behaviour that keeps its callers correct and is
// deleted when the real module lands.
#include "core/bus.h"
#include "core/clock.h"
#include "core/crossing_probe.h"
#include "core/cycles.h"
#include "core/dirty_dispatch.h"
#include "core/dispatch.h"
#include "core/exec_phase.h"
#include "core/fatal.h"
#include "core/fntrace.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/kernel_bless.h"
#include "core/lockstep.h"
#include "core/precise.h"
#include "core/stall.h"
#include "host/present.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {

// Game-start detection: only the flag; the start actions come with the
// dispatch hook.
static bool s_game_started;
void fntrace_set_game_range(uint32_t) {
    s_game_started = false;
}
bool fntrace_is_game_started(void) {
    return s_game_started;
}
void fntrace_mark_game_started(CPUState*) {
    s_game_started = true;
}

// Lockstep verifier idle: the bus never takes its record or replay paths.
int32_t g_ls_mode = 0;
int32_t g_ls_suppress_record = 0;
int32_t g_ls_replay_active = 0;
void ls_note_exception_entry(void) {}
uint32_t ls_read_hook(uint32_t, uint8_t, uint32_t value) {
    return value;
}
void ls_write_hook(uint32_t, uint8_t, uint32_t) {}

// Precise slices: never active before the interpreter exists.
int32_t g_precise_mode = 0;

// Kernel bless unconfigured: no verdicts to reset.
void psx_kernel_bless_note_store(uint32_t) {}
void psx_kernel_bless_reset_for_boot(void) {}

int g_exec_phase = 0;

int psx_exec_phase(void) {
    return g_exec_phase;
}

} // extern "C"

// ---- Clock and dispatch stamps ----

extern "C" {

// The interpreter never runs before it exists.
int dirty_ram_interp_is_active(void) {
    return 0;
}

uint64_t parity_host_cycle(void) {
    return psx_get_cycle_count();
}

uint32_t parity_host_frame(void) {
    return uint32_t(s_frame_count);
}

} // extern "C"

extern "C" {

// Dirty-RAM dispatch and call contract: nothing interpreted yet.
uint32_t g_psx_call_bail = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;
uint64_t g_psx_bail_flattened = 0;
uint64_t g_psx_bail_anomaly = 0;
int32_t g_dirty_interp_active = 0;
uint32_t g_cosim_dirty_pump_site = 0;
uint32_t g_dirty_safe_resume_pc = 0;
uint32_t g_async_rfe_resume_pc = 0;
uint64_t g_async_rfe_fire_count = 0;
uint64_t g_sentinel_reach_traps = 0;
uint32_t g_sentinel_reach_async = 0;
uint64_t g_dirty_ram_blocks_run = 0;
uint64_t g_dirty_ram_insns_run = 0;
uint64_t g_dirty_ram_unsupported_midblock = 0;
uint64_t g_dirty_pump_count = 0;
uint64_t g_dirty_pump_max_gap_insns = 0;
uint32_t g_dirty_ram_last_unsupported_entry = 0;
uint32_t g_dirty_ram_last_unsupported_entry_ra = 0;
uint32_t g_dirty_ram_last_unsupported_entry_sp = 0;
uint32_t g_dirty_ram_last_unsupported_insns = 0;
uint32_t g_dirty_ram_last_unsupported_pc = 0;
uint32_t g_dirty_ram_last_unsupported_insn = 0;
const char* g_dirty_ram_last_unsupported_reason = nullptr;
DirtyBlockLogEntry g_dirty_ram_block_log[DIRTY_RAM_BLOCK_LOG_SIZE];
uint64_t g_dirty_ram_block_log_seq = 0;
// The interpreter keeps no delayed load or interrupt bookkeeping yet.
void dirty_ram_ld_delay_discard(void) {}
void dirty_ram_irq_ambient_resync_after_restore(void) {}
// Crossing probe: no records.
int dirty_ram_re954_json(char*, int) {
    return 0;
}
int dirty_ram_xprobe_json(char*, int) {
    return 0;
}

} // extern "C"
