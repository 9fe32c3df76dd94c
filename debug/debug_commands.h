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

// Input injection, run-control and savestate commands.
void handle_set_input(int id, const char* line);
void handle_press(int id, const char* line);
void handle_pad_status(int id, const char* line);
void handle_clear_input(int id, const char* line);
void handle_input_route_clear(int id, const char* line);
void handle_input_route_append(int id, const char* line);
void handle_input_route_start(int id, const char* line);
void handle_input_route_stop(int id, const char* line);
void handle_input_route_status(int id, const char* line);
void handle_savestate(int id, const char* line);
void handle_savestate_status(int id, const char* line);
void handle_turbo(int id, const char* line);
void handle_turbo_state(int id, const char* line);
void handle_pause(int id, const char* line);
void handle_continue(int id, const char* line);
void handle_step(int id, const char* line);
void handle_run_to_frame(int id, const char* line);

// Recorder commands: event ring, device trace, latency, parity trace and
// unknown dispatch.
void handle_event_ring_dump(int id, const char* line);
void handle_event_ring_tail(int id, const char* line);
void handle_event_ring_clear(int id, const char* line);
void handle_devtrace_dump(int id, const char* line);
void handle_devtrace_ctl(int id, const char* line);
void handle_latency(int id, const char* line);
void handle_parity_dump(int id, const char* line);
void handle_parity_ctl(int id, const char* line);
void handle_unknown_dispatch_log(int id, const char* line);

// Audio commands (errors under "err").
void handle_audio_stats(int id, const char* line);
void handle_audio_wav(int id, const char* line);
void handle_audio_events(int id, const char* line);

// Memory-card commands.
struct CardTxnRecord;
// Sends one card transaction as a JSON object (one reply piece).
void emit_card_txn_json(const struct CardTxnRecord* record, int live);
void handle_card_read_summary(int id, const char* line);
void handle_card_read_summary_reset(int id, const char* line);
void handle_card_data_writes(int id, const char* line);
void handle_card_data_writes_reset(int id, const char* line);
void handle_card_txn_dump(int id, const char* line);
void handle_card_handoff(int id, const char* line);
void handle_card_buffer_dump(int id, const char* line);
void handle_mc_status(int id, const char* line);
void handle_card_trace_dump(int id, const char* line);
void handle_card_mgr_trace(int id, const char* line);
void handle_card_mgr_clear(int id, const char* line);

// OpenGL renderer commands: rings, read-back, comparison, blending state and
// experiment switches.
void handle_gl_coh_ring(int id, const char* line);
void handle_gl_present_ring(int id, const char* line);
void handle_frame_perf(int id, const char* line);
void handle_gl_ws_ablate(int id, const char* line);
void handle_gl_interp(int id, const char* line);
void handle_gl_wide_fast(int id, const char* line);
void handle_gl_fbo_peek(int id, const char* line);
void handle_gl_vram_diff(int id, const char* line);

#ifdef __cplusplus
}
#endif
