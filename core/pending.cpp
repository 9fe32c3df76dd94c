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
#include "core/load_timing.h"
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


// Lockstep verifier idle: the bus never takes its record or replay paths.
int32_t g_ls_mode = 0;
int32_t g_ls_suppress_record = 0;
uint32_t ls_read_hook(uint32_t, uint8_t, uint32_t value) {
    return value;
}
void ls_write_hook(uint32_t, uint8_t, uint32_t) {}


// Interrupt checks: none has run, so there is no check point to report.
uint32_t psx_compiled_irq_resume_pc(void) {
    return 0;
}

uint32_t psx_last_irq_check_pc(void) {
    return 0;
}


} // extern "C"

// ---- Clock and dispatch stamps ----

extern "C" {

// The cycle clock is a plain count until the event schedule exists.
uint64_t psx_get_cycle_count(void) {
    return psx_cycle_count;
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
// Cycle counter: no fast path, no schedule, no vblanks until the event
// schedule exists.
uint64_t g_psx_cycle_fast_limit = 0;
uint64_t psx_next_service_cycle = 0;
int32_t g_event_step_conservative = 0;
uint64_t g_vblank_raise_count = 0;
void psx_set_midframe_audio_pump(void (*)(void)) {}

// Interrupt checks: no exception entry yet, so nothing is ever delivered.
void psx_check_interrupts(CPUState*) {}
void psx_check_interrupts_at(CPUState*, uint32_t) {}
int psx_interrupts_checked_at_current_cycle(uint32_t) {
    return 0;
}
void psx_rfe_mark_escape(void) {}
void psx_rfe_escape_check(CPUState*) {}

// Stall models: no latencies, nothing waits.
void psx_muldiv_stall(CPUState*) {}
void psx_muldiv_set(CPUState*, uint32_t) {}
uint32_t psx_mult_latency_s(uint32_t) {
    return 0;
}
uint32_t psx_mult_latency_u(uint32_t) {
    return 0;
}
void psx_gte_read(CPUState*, uint32_t) {}
void psx_gte_stall(CPUState*) {}

// Instruction cache off.
int32_t g_psx_icache_active = 0;
uint32_t g_psx_icache_tv[1024];
void psx_icache_fetch(CPUState*, uint32_t) {}
void psx_icache_fetch_miss(CPUState*, uint32_t) {}

// Load timing: untimed reads through the bus.
uint32_t psx_cyc_load_word(CPUState*, uint32_t address, uint32_t, uint32_t) {
    return psx_read_word(address);
}
uint32_t psx_cyc_load_half(CPUState*, uint32_t address, uint32_t, uint32_t) {
    return psx_read_half(address);
}
uint32_t psx_cyc_load_byte(CPUState*, uint32_t address, uint32_t, uint32_t) {
    return psx_read_byte(address);
}
uint32_t psx_cyc_lwc2_read(CPUState*, uint32_t address) {
    return psx_read_word(address);
}

// Lockstep replay and precise slices never run yet.
int32_t g_ls_replay_active = 0;
int32_t g_precise_mode = 0;

// Crossing probe: no records.
int dirty_ram_re954_json(char*, int) {
    return 0;
}
int dirty_ram_xprobe_json(char*, int) {
    return 0;
}

} // extern "C"
