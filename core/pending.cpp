// Stand-ins for machine-core services whose modules are not built yet. Each
// entry gives the smallest behaviour that keeps its callers correct and is
// deleted when the real module lands.
#include "core/clock.h"
#include "core/cycles.h"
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

extern "C" {

const char* g_psx_fatal_reason = nullptr;

// Writes a report with the reason alone, escaped as JSON text.
void psx_crash_trace_dump(const char* reason) {
    FILE* f = fopen("psx_last_run_report.json", "w");
    if (!f)
        return;
    fputs("{\"reason\":\"", f);
    const char* r = (reason && *reason) ? reason : "(unknown)";
    for (; *r; r++) {
        if (*r == '\\' || *r == '"')
            fputc('\\', f);
        if ((unsigned char)*r >= 0x20)
            fputc(*r, f);
    }
    fputs("\"}\n", f);
    fclose(f);
}

void psx_fatal_halt(const char* reason) {
    if (!g_psx_fatal_reason) {
        g_psx_fatal_reason = reason ? reason : "(fatal)";
        psx_crash_trace_dump(g_psx_fatal_reason);
    }
    exit(1);
}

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

// No guest time passes before the cycle clock exists.
uint64_t psx_get_cycle_count(void) {
    return 0;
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

} // extern "C"
