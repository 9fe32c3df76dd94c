// The fatal halt: how every subsystem stops the run at a state it cannot
// continue from, leaving "psx_last_run_report.json" behind. Also the crash
// signal handlers, the exit handler and the soft exit that SIGINT, SIGTERM and
// SIGUSR1 request.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Reason of the first fatal halt (or first crash signal); null until then.
extern const char* g_psx_fatal_reason;

// Records the reason, writes the last-run report and one freeze dump, and
// ends the process with status 1; while the debug server runs it parks
// instead, serving debug requests. Never returns.
__attribute__((noreturn)) void psx_fatal_halt(const char* reason);

// Builds and writes the last-run report for `reason` (may be null).
void psx_crash_trace_dump(const char* reason);

// Names the code path that asked the process to end; `origin` must stay valid
// until exit (pass a literal). Null is ignored.
void psx_crash_trace_set_exit_origin(const char* origin);

// Sets what the crash handler asks before it reports a crash: while
// `server_gone` answers non-zero, a crash signal is taken for a graphics
// library faulting on the reply of an X server that has gone, and the run
// ends as Xlib ends it on noticing that loss first (a message, then status 1
// through the exit handlers). `server_gone` must be async-signal-safe; null
// clears it.
void psx_crash_trace_set_display_check(int (*server_gone)(void));

// Installs the crash-signal, soft-exit and exit handlers, gives the calling
// thread its signal stack (psx_crash_trace_install_signal_stack) and ignores
// the write signals (psx_ignore_write_signals); returns the result of
// registering the exit handler (0 on success).
int psx_crash_trace_install_handlers(void);

// Gives the calling thread an alternate stack for the crash handler, unless
// it has one large enough, so that a thread (or fiber) that ran out of stack
// still ends in the report. Per thread, kept until the thread ends; calling
// again does nothing. Returns 0, or -1 when no stack could be set.
int psx_crash_trace_install_signal_stack(void);

// Ignores SIGPIPE and SIGXFSZ: a write to a reader that has gone fails with
// EPIPE, one past the file-size limit with EFBIG. Children inherit this; one
// that must die at the limit resets SIGXFSZ itself.
void psx_ignore_write_signals(void);

// Called at safe points of the emulation thread: when SIGINT, SIGTERM or
// SIGUSR1 arrived, ends the process through the normal exit path with status 0.
void psx_soft_exit_poll(void);

// Guest functions entered most recently, kept by translated code.
#define PSX_RECENT_FN_COUNT 64u
extern uint32_t g_psx_recent_fn[PSX_RECENT_FN_COUNT];
extern uint32_t g_psx_recent_fn_i;
extern uint32_t g_psx_recursion_func;

#ifdef __cplusplus
}
#endif
