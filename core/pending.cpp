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
#include "core/stall.h"
#include "host/present.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {

// No cycle batching yet: devices are always current.
void psx_devices_mmio_sync(void) {}

// No exception entry yet: no guest handler ever runs.
int psx_get_in_exception(void) {
    return 0;
}

// No instruction-cache model yet.
void psx_icache_reset(void) {}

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
uint32_t ls_read_hook(uint32_t, uint8_t, uint32_t value) {
    return value;
}
void ls_write_hook(uint32_t, uint8_t, uint32_t) {}

// Kernel bless unconfigured: no verdicts to reset.
void psx_kernel_bless_note_store(uint32_t) {}
void psx_kernel_bless_reset_for_boot(void) {}

// Interrupt checks: none has run, so there is no check point to report.
uint32_t psx_compiled_irq_resume_pc(void) {
    return 0;
}

uint32_t psx_last_irq_check_pc(void) {
    return 0;
}

int g_exec_phase = 0;

int psx_exec_phase(void) {
    return g_exec_phase;
}

} // extern "C"

// ---- Clock and dispatch stamps ----

extern "C" {

// The cycle clock is a plain count until the event schedule exists.
uint64_t psx_get_cycle_count(void) {
    return psx_cycle_count;
}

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

// ---- Stall model ----

extern "C" {

// No guest clock yet: commands take no time and nothing waits.
uint32_t psx_gte_cmd_latency(uint32_t) {
    return 0;
}

uint64_t psx_gte_set(CPUState*, uint32_t) {
    return 0;
}

// Interrupt controller and exception entry: no handler ever runs.
uint32_t g_exc_escape_reason = 0;
int g_rfe_escape_pending = 0;
int g_pending_exception_longjmp = 0;
void* g_exception_owner_fiber = nullptr;
jmp_buf exception_jmpbuf;
void psx_irq_arm_compiled_resume_pc(uint32_t) {}
uint64_t psx_exception_setjmp_epoch(void) {
    return 0;
}
int psx_defer_switch_pending(void) {
    return 0;
}
void psx_exception_longjmp(void) {
    // Unreachable while no handler runs: every caller checks the flag first.
    fputs("tarnis: exception escape with no exception entry armed\n", stderr);
    abort();
}
void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, uint32_t* in_exception,
                         uint64_t* cooldown_left, uint64_t* exception_entries, uint64_t* reentry_blocks) {
    if (total_checks)
        *total_checks = 0;
    if (dispatch_count)
        *dispatch_count = 0;
    if (in_exception)
        *in_exception = 0;
    if (cooldown_left)
        *cooldown_left = 0;
    if (exception_entries)
        *exception_entries = 0;
    if (reentry_blocks)
        *reentry_blocks = 0;
}
// Cycle counter: a plain count, no devices to service.
uint64_t psx_cycle_count = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
int32_t g_psx_cyc_bb_defer = 0;
uint32_t* g_psx_cyc_local_acc = nullptr;
int32_t psx_in_device_service = 0;
void psx_advance_cycles(uint32_t cycles) {
    psx_cycle_count += cycles;
}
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
// Crossing probe: no records.
int dirty_ram_re954_json(char*, int) {
    return 0;
}
int dirty_ram_xprobe_json(char*, int) {
    return 0;
}

} // extern "C"
