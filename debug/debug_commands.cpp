// The command table and the dispatcher: one request line in, its reply out.
// The table keeps the server's published order; families of commands are
// inserted in their places as they are built, and a name not in the table
// answers "unknown command".
#include "debug/debug_commands.h"

#include "core/lockstep.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug/frame_history.h"

#include <string.h>

namespace {

const DebugCommand s_commands[] = {
    {"ping", handle_ping},
    {"xlate", handle_xlate},
    {"parity_dump", handle_parity_dump},
    {"parity_ctl", handle_parity_ctl},
    {"devtrace_dump", handle_devtrace_dump},
    {"devtrace_ctl", handle_devtrace_ctl},
    {"latency", handle_latency},
    {"game_options", handle_game_options},
    {"get_registers", handle_get_registers},
    {"read_ram", handle_read_ram},
    {"dump_ram", handle_read_ram},
    {"write_ram", handle_write_ram},
    {"mem_words", handle_mem_words},
    {"gl_coh_ring", handle_gl_coh_ring},
    {"gl_present_ring", handle_gl_present_ring},
    {"frame_perf", handle_frame_perf},
    {"gl_ws_ablate", handle_gl_ws_ablate},
    {"gl_interp", handle_gl_interp},
    {"gl_wide_fast", handle_gl_wide_fast},
    {"gl_fbo_peek", handle_gl_fbo_peek},
    {"gl_vram_diff", handle_gl_vram_diff},
    {"mc_status", handle_mc_status},
    {"audio_stats", handle_audio_stats},
    {"audio_wav", handle_audio_wav},
    {"audio_events", handle_audio_events},
    {"card_buffer_dump", handle_card_buffer_dump},
    {"restore_trace", handle_restore_trace},
    {"restore_trace_window", handle_restore_trace_window},
    {"restore_trace_clear", handle_restore_trace_clear},
    {"thread_trace", handle_thread_trace},
    {"thread_trace_clear", handle_thread_trace_clear},
    {"thread_ctx_ring", handle_thread_ctx_ring},
    {"sreg_trace_dump", handle_sreg_trace_dump},
    {"sreg_trace_find", handle_sreg_trace_find},
    {"sreg_trace_stats", handle_sreg_trace_stats},
    {"sreg_trace_clear", handle_sreg_trace_clear},
    {"unknown_dispatch_log", handle_unknown_dispatch_log},
    {"card_trace_dump", handle_card_trace_dump},
    {"card_txn_dump", handle_card_txn_dump},
    {"card_read_summary", handle_card_read_summary},
    {"card_read_summary_reset", handle_card_read_summary_reset},
    {"card_data_writes", handle_card_data_writes},
    {"card_data_writes_reset", handle_card_data_writes_reset},
    {"evcb_snapshot", handle_evcb_snapshot},
    {"evcb_walk_dump", handle_evcb_walk_dump},
    {"evcb_walk_stats", handle_evcb_walk_stats},
    {"card_handoff", handle_card_handoff},
    {"set_input", handle_set_input},
    {"press", handle_press},
    {"pad_status", handle_pad_status},
    {"clear_input", handle_clear_input},
    {"input_route_clear", handle_input_route_clear},
    {"input_route_append", handle_input_route_append},
    {"input_route_start", handle_input_route_start},
    {"input_route_stop", handle_input_route_stop},
    {"input_route_status", handle_input_route_status},
    {"savestate", handle_savestate},
    {"savestate_status", handle_savestate_status},
    {"turbo", handle_turbo},
    {"turbo_state", handle_turbo_state},
    {"pause", handle_pause},
    {"continue", handle_continue},
    {"step", handle_step},
    {"run_to_frame", handle_run_to_frame},
    {"quit", handle_quit},
    {"card_mgr_trace", handle_card_mgr_trace},
    {"card_mgr_clear", handle_card_mgr_clear},
    {"event_ring_dump", handle_event_ring_dump},
    {"event_ring_tail", handle_event_ring_tail},
    {"event_ring_clear", handle_event_ring_clear},
    {nullptr, nullptr},
};

void (*s_dispatch_hook)(const char* line) = nullptr;

// The command a line names: its "cmd" value, or for a line without one its
// first 63 characters less trailing blanks (a bare "get_registers").
void command_name(const char* line, char* name, size_t size) {
    if (json_get_str(line, "cmd", name, size))
        return;
    size_t n = strnlen(line, size - 1);
    memcpy(name, line, n);
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\r'))
        n--;
    name[n] = '\0';
}

} // namespace

extern "C" {

void debug_server_allocate_rings(void) {
    frame_history_allocate();
    evcb_ring_allocate();
}

void debug_server_set_dispatch_hook(void (*hook)(const char* line)) {
    s_dispatch_hook = hook;
}

void debug_server_dispatch(const char* line) {
    debug_server_command_begin();
    if (s_dispatch_hook)
        s_dispatch_hook(line);
    if (line && line[0] != '\0') {
        if (!debug_request_well_formed(line)) {
            debug_server_send_line("{\"id\":0,\"ok\":false,\"error\":\"malformed request\"}");
        } else {
            char name[64];
            command_name(line, name, sizeof name);
            const int id = json_get_int(line, "id", 0);
            const DebugCommand* command = s_commands;
            while (command->name && strcmp(command->name, name) != 0)
                command++;
            if (!command->name) {
                send_error(id, "unknown command");
            } else {
                // The handlers' guest-memory reads are the host's, not the guest's.
                ls_suppress_begin();
                command->handler(id, line);
                ls_suppress_end();
            }
        }
    }
    debug_server_command_end();
}

} // extern "C"
