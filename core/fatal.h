// The fatal halt: how every subsystem stops the run at a state it cannot
// continue from, leaving "psx_last_run_report.json" behind.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Reason of the first fatal halt (or first crash signal); null until then.
extern const char* g_psx_fatal_reason;

// Records the reason, writes the last-run report and ends the process with
// status 1 (or parks serving debug requests while the debug server runs).
__attribute__((noreturn)) void psx_fatal_halt(const char* reason);

// Builds and writes the last-run report for `reason` (may be null).
void psx_crash_trace_dump(const char* reason);

#ifdef __cplusplus
}
#endif
