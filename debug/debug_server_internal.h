// The debug server's own seams between its transport, its dispatcher and the
// reply buffer; the server's files and the tests use them, nothing else.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Start of a command run: empties the reply and lets the primitives append.
void debug_server_command_begin(void);
// End of a command run: the reply is complete and appends stop.
void debug_server_command_end(void);
// 1 while a handler runs.
int debug_server_in_command(void);
// Gives the reply buffer its first capacity; 0 when the memory cannot be had.
int debug_server_reply_prepare(void);
// The reply of the latest run: its text (NUL-terminated, or null before any
// piece was appended) and its length in bytes.
const char* debug_server_reply(uint64_t* length);

// Runs one request line to its reply (emulation thread): the single path of
// the poll, the tests and the benchmarks.
void debug_server_dispatch(const char* line);

// Marks the running request answered before its handler returns and waits
// at most 2 s for the I/O thread to send the reply (quit uses it before it
// ends the process). Appends stop from here on.
void debug_server_deliver_reply_now(void);

// Test seams: the give-up for a request the emulation thread has not answered
// (30 s) and the deadline for a whole request line (10 s), in milliseconds;
// 0 or less restores the default. The hook runs on the emulation thread at
// the start of every dispatch with the line.
void debug_server_set_timeouts(int give_up_ms, int line_ms);
void debug_server_set_dispatch_hook(void (*hook)(const char* line));

#ifdef __cplusplus
}
#endif
