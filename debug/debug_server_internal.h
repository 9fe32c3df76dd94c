// The debug server's own seams between its dispatcher and the reply buffer;
// the dispatcher and the tests use them, nothing else.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Start of a command run: empties the reply and lets the primitives append.
void debug_server_command_begin(void);
// End of a command run: the reply is complete and appends stop.
void debug_server_command_end(void);
// The reply of the latest run: its text (NUL-terminated, or null before any
// piece was appended) and its length in bytes.
const char* debug_server_reply(uint64_t* length);

#ifdef __cplusplus
}
#endif
