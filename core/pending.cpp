// Stand-ins for machine-core services whose modules are not built yet. Each
// entry gives the smallest behaviour that keeps its callers correct and is
// deleted when the real module lands.
#include "core/bus.h"
#include "core/clock.h"
#include "core/dispatch.h"
#include "core/fatal.h"
#include "core/interrupts.h"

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

// Bus and dispatch stamps: translated code keeps these current once the bus
// and the dispatcher exist.
uint32_t g_debug_last_store_pc = 0;
uint32_t g_debug_current_func_addr = 0;

uint32_t i_stat = 0;
uint32_t i_mask = 0;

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

// No frame has been presented before the host's present callback exists.
uint32_t parity_host_frame(void) {
    return 0;
}

} // extern "C"
