// Stand-ins for machine-core services whose modules are not built yet. Each
// entry gives the smallest behaviour that keeps its callers correct and is
// deleted when the real module lands.
#include "core/exec_phase.h"
#include "core/fatal.h"
#include "core/stall.h"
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

// Interrupt controller: no guest runs yet, so there is no handler to be in
// and no check point to report.
void psx_irq_raise(int, int) {}

bool psx_get_in_exception(void) {
    return false;
}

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
