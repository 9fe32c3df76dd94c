// Stand-ins for machine-core services whose modules are not built yet. Each
// entry gives the smallest behaviour that keeps its callers correct and is
// deleted when the real module lands.
#include "core/bus.h"
#include "core/clock.h"
#include "core/crossing_probe.h"
#include "core/dirty_dispatch.h"
#include "core/fntrace.h"
#include "core/interrupts.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {

// Guest memory: RAM and scratchpad as plain arrays; only RAM is decoded.
static uint8_t s_pending_ram[0x200000];
static uint8_t s_pending_scratchpad[0x400];
uint8_t* g_psx_ram = s_pending_ram;
uint32_t g_debug_last_store_pc = 0;
uint32_t g_debug_current_func_addr = 0;

uint32_t psx_read_word(uint32_t address) {
    if ((address & 0x1FFFFFFF) >= 0x800000)
        return 0;
    uint32_t v;
    memcpy(&v, s_pending_ram + (address & 0x1FFFFC), 4);
    return v;
}
void psx_write_word(uint32_t address, uint32_t value) {
    if ((address & 0x1FFFFFFF) < 0x800000)
        memcpy(s_pending_ram + (address & 0x1FFFFC), &value, 4);
}
uint8_t* memory_get_ram_ptr(void) {
    return s_pending_ram;
}
uint8_t* memory_get_scratchpad_ptr(void) {
    return s_pending_scratchpad;
}

// Interrupt controller and exception entry: no handler ever runs.
uint32_t i_stat = 0;
uint32_t i_mask = 0;
uint32_t g_exc_escape_reason = 0;
int g_rfe_escape_pending = 0;
int g_pending_exception_longjmp = 0;
void* g_exception_owner_fiber = nullptr;
jmp_buf exception_jmpbuf;
void psx_irq_refresh_cause_ip2(void) {}
void psx_irq_arm_compiled_resume_pc(uint32_t) {}
int psx_get_in_exception(void) {
    return 0;
}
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
uint64_t psx_get_cycle_count(void) {
    return psx_cycle_count;
}
void psx_advance_cycles(uint32_t cycles) {
    psx_cycle_count += cycles;
}

// Dirty-RAM dispatch and call contract: nothing interpreted yet.
uint32_t g_psx_call_bail = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;
uint64_t g_psx_bail_flattened = 0;
uint64_t g_psx_bail_anomaly = 0;
int32_t g_exec_phase = 0;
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

// Game-start detection: the game has not started.
int fntrace_is_game_started(void) {
    return 0;
}

} // extern "C"
