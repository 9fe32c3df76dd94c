// Stand-ins for machine-core services whose modules are not built yet. Each
// entry gives the smallest behaviour that keeps its callers correct and is
// deleted when the real module lands.
#include "core/bus.h"
#include "core/fatal.h"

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

// Until the bus lands there is no guest memory to read: every byte is 0.
uint32_t psx_read_byte(uint32_t address) {
    (void)address;
    return 0;
}

} // extern "C"
