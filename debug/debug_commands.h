// The command handlers of the debug server, one family per file, and the
// rings its start-up allocates. Internal to the server: the table in
// debug_commands.cpp is their only caller besides the tests.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A handler gets the request id and the whole request line (at most 8,191
// characters, already checked by the dispatcher).
typedef void (*DebugHandler)(int id, const char* line);

typedef struct DebugCommand {
    const char* name;
    DebugHandler handler;
} DebugCommand;

// Allocates the diagnostic rings once (zero-filled, never freed) and starts
// the frame history afresh.
void debug_server_allocate_rings(void);
// The folder request paths resolve in; null or "" keeps "debug".
void debug_server_set_debug_dir(const char* directory);

// General, CPU and memory commands.
void handle_ping(int id, const char* line);
void handle_quit(int id, const char* line);
void handle_xlate(int id, const char* line);
void handle_game_options(int id, const char* line);
void handle_get_registers(int id, const char* line);
void handle_read_ram(int id, const char* line);
void handle_write_ram(int id, const char* line);
void handle_mem_words(int id, const char* line);

// Guest thread, trace and EvCB commands.
void handle_thread_ctx_ring(int id, const char* line);
void handle_evcb_snapshot(int id, const char* line);
void handle_evcb_walk_dump(int id, const char* line);
void handle_evcb_walk_stats(int id, const char* line);
void handle_restore_trace(int id, const char* line);
void handle_restore_trace_window(int id, const char* line);
void handle_restore_trace_clear(int id, const char* line);
void handle_thread_trace(int id, const char* line);
void handle_thread_trace_clear(int id, const char* line);
void handle_sreg_trace_dump(int id, const char* line);
void handle_sreg_trace_find(int id, const char* line);
void handle_sreg_trace_stats(int id, const char* line);
void handle_sreg_trace_clear(int id, const char* line);
// Allocates the EvCB walk ring once; 1 when it exists.
int evcb_ring_allocate(void);

#ifdef __cplusplus
}
#endif
