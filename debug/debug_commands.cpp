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
#include "debug/text_buffer.h"

#include <string.h>

namespace {

// Dispatch walks this table front to back and runs the first entry whose name matches, so a name
// listed twice only ever reaches its first handler. Some names share a handler as aliases:
// dump_ram with read_ram, wtrace_add with wtrace_arm, wtrace_del with wtrace_disarm, and
// wtrace_clear with wtrace_reset. The nullptr pair ends the scan and must stay last.
const DebugCommand s_commands[] = {
    {"phase_profile", handle_phase_profile},
    {"data_shards", handle_data_shards},
    {"vsync_query_hle", handle_vsync_query_hle},
    {"phase_hot", handle_phase_hot},
    {"idle_skip", handle_idle_skip},
    {"starv_ring", handle_starv_ring},
    {"warm_cd_route", handle_warm_cd_route},
    {"lockstep", handle_lockstep},
    {"lockstep_func", handle_lockstep_func},
    {"ping", handle_ping},
    {"xlate", handle_xlate},
    {"parity_dump", handle_parity_dump},
    {"parity_ctl", handle_parity_ctl},
    {"devtrace_dump", handle_devtrace_dump},
    {"devtrace_ctl", handle_devtrace_ctl},
    {"latency", handle_latency},
    {"vk_perf", handle_vk_perf},
    {"game_options", handle_game_options},
    {"stack_profile", handle_stack_profile},
    {"ce_profile", handle_ce_profile},
    {"frame", handle_frame},
    {"frame_fingerprint", handle_frame_fingerprint},
    {"record_frame", handle_record_frame},
    {"record_frame_dump", handle_record_frame_dump},
    {"record_reads_dump", handle_record_reads_dump},
    {"xprobe", handle_xprobe},
    {"xprobe_arm", handle_xprobe_arm},
    {"xprobe_watch", handle_xprobe_watch},
    {"get_registers", handle_get_registers},
    {"read_ram", handle_read_ram},
    {"dump_ram", handle_read_ram},
    {"write_ram", handle_write_ram},
    {"gpu_state", handle_gpu_state},
    {"geom_correction", handle_geom_correction},
    {"pgxp", handle_pgxp},
    {"ws_aspect_cone_site", handle_ws_aspect_cone_site},
    {"ws_margin", handle_ws_margin},
    {"ws_hud_mode", handle_ws_hud_mode},
    {"ws_aspect", handle_ws_aspect},
    {"ws_nw", handle_ws_nw},
    {"ws_backdrop_ring", handle_ws_backdrop_ring},
    {"ws_ui_groups", handle_ws_ui_groups},
    {"ws_backdrop_margin", handle_ws_backdrop_margin},
    {"ws_backdrop_stretch", handle_ws_backdrop_stretch},
    {"ws_dbg_stretch", handle_ws_dbg_stretch},
    {"ws_far_threshold", handle_ws_far_threshold},
    {"ws_dome", handle_ws_dome},
    {"ws_dome_probe", handle_ws_dome_probe},
    {"ws_census", handle_ws_census},
    {"qvt6_freshfix", handle_qvt6_freshfix},
    {"kernel_bless", handle_kernel_bless},
    {"mem_words", handle_mem_words},
    {"vram_peek", handle_vram_peek},
    {"gl_coh_ring", handle_gl_coh_ring},
    {"gl_present_ring", handle_gl_present_ring},
    {"present_ring", handle_present_ring},
    {"frame_perf", handle_frame_perf},
    {"gl_ws_ablate", handle_gl_ws_ablate},
    {"gl_interp", handle_gl_interp},
    {"gl_wide_fast", handle_gl_wide_fast},
    {"synth_recurse", handle_synth_recurse},
    {"gl_fbo_peek", handle_gl_fbo_peek},
    {"gl_vram_diff", handle_gl_vram_diff},
    {"irq_state", handle_irq_state},
    {"vblank_rate", handle_vblank_rate},
    {"cycles_to_next_event", handle_cycles_to_next_event},
    {"timers_state", handle_timers_state},
    {"cdrom_state", handle_cdrom_state},
    {"cdrom_sector_dump", handle_cdrom_sector_dump},
    {"cdrom_sector_history", handle_cdrom_sector_history},
    {"cdrom_sector_history_clear", handle_cdrom_sector_history_clear},
    {"cdrom_command_history", handle_cdrom_command_history},
    {"cdrom_command_history_clear", handle_cdrom_command_history_clear},
    {"cdrom_trace_dump", handle_cdrom_trace_dump},
    {"cdrom_trace_clear", handle_cdrom_trace_clear},
    {"dma_state", handle_dma_state},
    {"dma_trace_dump", handle_dma_trace_dump},
    {"dma_trace_clear", handle_dma_trace_clear},
    {"dma_cdrom_history", handle_dma_cdrom_history},
    {"sio_state", handle_sio_state},
    {"mc_status", handle_mc_status},
    {"spu_status", handle_spu_status},
    {"spu_voices", handle_spu_voices},
    {"spu_ram", handle_spu_ram},
    {"spu_events", handle_spu_events},
    {"spu_events_reset", handle_spu_events_reset},
    {"audio_stats", handle_audio_stats},
    {"audio_wav", handle_audio_wav},
    {"audio_events", handle_audio_events},
    {"card_buffer_dump", handle_card_buffer_dump},
    {"sio_arm_audit", handle_sio_arm_audit},
    {"sio_burst_stats", handle_sio_burst_stats},
    {"pace_state", handle_pace_state},
    {"chain_trace", handle_chain_trace},
    {"sio_trace", handle_sio_trace},
    {"sio_trace_window", handle_sio_trace_window},
    {"sio_pc_trace", handle_sio_pc_trace},
    {"sio_pc_window", handle_sio_pc_window},
    {"sio_ctrl_reg_trace", handle_sio_ctrl_reg_trace},
    {"sio_ctrl_reg_window", handle_sio_ctrl_reg_window},
    {"sio_ctrl_reg_clear", handle_sio_ctrl_reg_clear},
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
    {"probe_trace", handle_probe_trace},
    {"probe_clear", handle_probe_clear},
    {"dirty_ram_stats", handle_dirty_ram_stats},
    {"dirty_ram_unsupported", handle_dirty_ram_unsupported},
    {"dirty_block_log", handle_dirty_block_log},
    {"dirty_flow_log", handle_dirty_flow_log},
    {"dirty_insn_log", handle_dirty_insn_log},
    {"dirty_insn_dump_file", handle_dirty_insn_dump_file},
    {"dirty_block_dump_file", handle_dirty_block_dump_file},
    {"fntrace_arm", handle_fntrace_arm},
    {"fntrace_arm_clear", handle_fntrace_arm_clear},
    {"fntrace_armed", handle_fntrace_armed},
    {"fntrace_clear", handle_fntrace_clear},
    {"fntrace_dump", handle_fntrace_dump},
    {"unknown_dispatch_log", handle_unknown_dispatch_log},
    {"bioscall_dump", handle_bioscall_dump},
    {"guest_tty_dump", handle_guest_tty_dump},
    {"bios_info", handle_bios_info},
    {"hle_dump", handle_hle_dump},
    {"card_trace_dump", handle_card_trace_dump},
    {"card_txn_dump", handle_card_txn_dump},
    {"card_read_summary", handle_card_read_summary},
    {"card_read_summary_reset", handle_card_read_summary_reset},
    {"card_data_writes", handle_card_data_writes},
    {"card_data_writes_reset", handle_card_data_writes_reset},
    {"sio_irq_dump", handle_sio_irq_dump},
    {"sio_irq_window", handle_sio_irq_window},
    {"evcb_snapshot", handle_evcb_snapshot},
    {"evcb_walk_dump", handle_evcb_walk_dump},
    {"evcb_walk_stats", handle_evcb_walk_stats},
    {"imask_trace", handle_imask_trace},
    {"card_handoff", handle_card_handoff},
    {"gp1_dump", handle_gp1_dump},
    {"watch", handle_watch},
    {"unwatch", handle_unwatch},
    {"wtrace_arm", handle_wtrace_arm},
    {"wtrace_disarm", handle_wtrace_disarm},
    {"wtrace_disarm_all", handle_wtrace_disarm_all},
    {"wtrace_reset", handle_wtrace_reset},
    {"wtrace_ranges", handle_wtrace_ranges},
    {"wtrace_dump", handle_wtrace_dump},
    {"cdrom_timing_dump", handle_cdrom_timing_dump},
    {"wtrace_stats", handle_wtrace_stats},
    {"wtrace_boot_dump", handle_wtrace_boot_dump},
    {"wtrace_boot_summary", handle_wtrace_boot_summary},
    {"wtrace_boot_stats", handle_wtrace_boot_stats},
    {"wtrace_boot_reset", handle_wtrace_boot_reset},
    {"wtrace_all_dump", handle_wtrace_all_dump},
    {"wtrace_all_stats", handle_wtrace_all_stats},
    {"wtrace_all_reset", handle_wtrace_all_reset},
    {"wtrace_trans_dump", handle_wtrace_trans_dump},
    {"wtrace_trans_stats", handle_wtrace_trans_stats},
    {"wtrace_trans_reset", handle_wtrace_trans_reset},
    {"call_focus_dump", handle_call_focus_dump},
    {"call_focus_stats", handle_call_focus_stats},
    {"call_focus_reset", handle_call_focus_reset},
    {"wtrace_range", handle_wtrace_range},
    {"wtrace_add", handle_wtrace_arm},
    {"wtrace_del", handle_wtrace_disarm},
    {"wtrace_clear", handle_wtrace_reset},
    {"freeze_check", handle_freeze_check},
    {"d44_ring", handle_d44_ring},
    {"irqctx_ring", handle_irqctx_ring},
    {"sp_ring", handle_sp_ring},
    {"disp_ring", handle_disp_ring},
    {"cyc_watch", handle_cyc_watch},
    {"cyc_watch_dump", handle_cyc_watch_dump},
    {"cyc_watch_clear", handle_cyc_watch_clear},
    {"pc_probe_arm", handle_pc_probe_arm},
    {"pc_probe_dump", handle_pc_probe_dump},
    {"pc_probe_clear", handle_pc_probe_clear},
    {"mmio_dump", handle_mmio_dump},
    {"mmio_clear", handle_mmio_clear},
    {"capture_freeze", handle_capture_freeze},
    {"rtrace_dump", handle_rtrace_dump},
    {"rtrace_clear", handle_rtrace_clear},
    {"rtrace_arm", handle_rtrace_arm},
    {"rtrace_ranges", handle_rtrace_ranges},
    {"rtrace_stats", handle_rtrace_stats},
    {"mdec_state", handle_mdec_state},
    {"mdec_trace", handle_mdec_trace},
    {"fmv_state", handle_fmv_state},
    {"mdec_trace_clear", handle_mdec_trace_clear},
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
    {"history", handle_history},
    {"get_frame", handle_get_frame},
    {"frame_range", handle_frame_range},
    {"frame_timeseries", handle_frame_timeseries},
    {"first_failure", handle_first_failure},
    {"read_frame_ram", handle_read_frame_ram},
    {"set_snapshot", handle_set_snapshot},
    {"get_snapshots", handle_get_snapshots},
    {"screenshot", handle_screenshot},
    {"screenshot_file", handle_screenshot_file},
    {"screenshot_hires", handle_screenshot_hires},
    {"present_shot", handle_present_shot},
    {"present_shot_seq", handle_present_shot_seq},
    {"display_ring_get", handle_display_ring_get},
    {"display_ring_aux", handle_display_ring_aux},
    {"display_ring_stats", handle_display_ring_stats},
    {"dump_buffer", handle_dump_buffer},
    {"wide_full", handle_wide_full},
    {"wide_shot", handle_wide_shot},
    {"gpu_opcodes", handle_gpu_opcodes},
    {"gpu_ring_stats", handle_gpu_ring_stats},
    {"gpu_frame_dump", handle_gpu_frame_dump},
    {"a0_history", handle_a0_history},
    {"c0_history", handle_c0_history},
    {"capture_quads", handle_capture_quads},
    {"get_quads", handle_get_quads},
    {"gte_state", handle_gte_state},
    {"gte_ring_dump", handle_gte_ring_dump},
    {"gte_intpl_dump", handle_gte_intpl_dump},
    {"gte_frame_stats", handle_gte_frame_stats},
    {"gte_latch_dump", handle_gte_latch_dump},
    {"dirty_break_range", handle_dirty_break_range},
    {"dirty_break_clear", handle_dirty_break_clear},
    {"dirty_break_state", handle_dirty_break_state},
    {"quit", handle_quit},
    {"dispatch_stats", handle_dispatch_stats},
    {"dispatch_check", handle_dispatch_check},
    {"dispatch_tail", handle_dispatch_tail},
    {"card_mgr_trace", handle_card_mgr_trace},
    {"card_mgr_clear", handle_card_mgr_clear},
    {"overlay_dump", handle_overlay_dump},
    {"overlay_loader_status", handle_overlay_loader_status},
    {"overlay_candidates", handle_overlay_candidates},
    {"overlay_native_ring", handle_overlay_native_ring},
    {"overlay_irq_suppress_on", handle_overlay_irq_suppress_on},
    {"overlay_irq_suppress_off", handle_overlay_irq_suppress_off},
    {"overlay_irq_ratelimit", handle_overlay_irq_ratelimit},
    {"overlay_native_event_granularity", handle_overlay_native_event_granularity},
    {"event_ring_dump", handle_event_ring_dump},
    {"event_ring_tail", handle_event_ring_tail},
    {"event_ring_clear", handle_event_ring_clear},
    {"overlay_diff_on", handle_overlay_diff_on},
    {"overlay_diff_off", handle_overlay_diff_off},
    {"overlay_shadow_dump", handle_overlay_shadow_dump},
    {"overlay_shadow_detail", handle_overlay_shadow_detail},
    {"overlay_fp_dump", handle_overlay_fp_dump},
    {"overlay_native_on", handle_overlay_native_on},
    {"overlay_native_off", handle_overlay_native_off},
    {"overlay_native_block", handle_overlay_native_block},
    {"overlay_cps_probe", handle_overlay_cps_probe},
    {"overlay_capture_dump", handle_overlay_capture_dump},
    {"autocompile_status", handle_autocompile_status},
    {"autocompile_run", handle_autocompile_run},
    {"overlay_rescan", handle_overlay_rescan},
    {"fn_filter", handle_fn_filter},
    {"fn_disable", handle_fn_disable},
    {"fn_clear", handle_fn_clear},
    {"fn_stats", handle_fn_stats},
    {"fn_entry_dump", handle_fn_entry_dump},
    {"fn_entry_tail", handle_fn_entry_tail},
    {"fn_exit_dump", handle_fn_exit_dump},
    {"cd_read_log", handle_cd_read_log},
    {"dirty_insn_gate", handle_dirty_insn_gate},
    {"insn_freeze", handle_insn_freeze},
    {"insn_freeze_status", handle_insn_freeze_status},
    {"insn_freeze_target", handle_insn_freeze_target},
    {"s3_smear_watch", handle_s3_smear_watch},
    {"callret_watch", handle_callret_watch},
    {"insn_freeze_snapshot", handle_insn_freeze_snapshot},
    {"ra_load_watch", handle_ra_load_watch},
    {"cdrom_instant_rate", handle_cdrom_instant_rate},
    {"cd_overwrite", handle_cd_overwrite},
    {"cdrom_bursts", handle_cdrom_bursts},
    {"cdrom_timing", handle_cdrom_timing},
    {"turbo_loads", handle_turbo_loads},
    {"turbo_audio_sink", handle_turbo_audio_sink},
    {"load_transitions", handle_load_transitions},
    {nullptr, nullptr},
};

// Called with every dispatched line before any parsing, even an empty, null or malformed one. It
// is set or cleared only through debug_server_set_dispatch_hook.
void (*s_dispatch_hook)(const char* line) = nullptr;
// Set just before the table lookup and left at the last request's id afterwards.
// debug_server_abandon_command uses it to answer the request whose handler cannot finish.
int s_running_id = 0; // the id of the request whose handler runs

// The command a line names: its "cmd" value, or for a line without one its
// first 63 characters less trailing blanks (a bare "get_registers").
void command_name(const char* line, char* name, size_t size) {
    // A "cmd" key wins. json_get_str fills name and the bare-line fallback below is skipped.
    if (json_get_str(line, "cmd", name, size))
        return;
    // Copies at most size - 1 characters, so with the 64-byte name a longer bare line is cut at 63
    // and always ends in a terminator. Only spaces and carriage returns are trimmed: "ping \r"
    // gives "ping", but a trailing tab stays and the name then matches no entry.
    size_t n = strnlen(line, size - 1);
    memcpy(name, line, n);
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\r'))
        n--;
    name[n] = '\0';
}

} // namespace

extern "C" {

// Sets up the frame history and the trace rings (EVCB, GP1, general trace, function and MMIO) that
// the command handlers read, one allocator after another.
void debug_server_allocate_rings(void) {
    frame_history_allocate();
    evcb_ring_allocate();
    gp1_trace_allocate();
    trace_rings_allocate();
    fn_rings_allocate();
    mmio_trace_allocate();
}

// Answers the running request with an error when its handler will not return. Outside a command it
// does nothing, so a stray call cannot produce a reply.
void debug_server_abandon_command(const char* reason) {
    if (!debug_server_in_command())
        return;
    // The handler never returns: its partial reply gives way to the error,
    // and the request is answered so that the server serves others again.
    debug_server_command_begin();
    // A fixed 512-byte reply built by hand. The reason is JSON-escaped with a limit of 400, so
    // quotes or backslashes in it keep the line valid.
    char text[512];
    size_t len = 0;
    text[0] = '\0';
    // Uses s_running_id, the id the dispatcher recorded, because the abandoned handler's own id is
    // not reachable from here.
    text_appendf(text, sizeof text, &len, "{\"id\":%d,\"ok\":false,\"error\":\"", s_running_id);
    text_append_json_escaped(text, sizeof text, &len, reason, 400);
    text_appendf(text, sizeof text, &len, "\"}");
    debug_server_send_line(text);
    // Ends the suppression the dispatcher began before the handler, since the dispatcher's own
    // ls_suppress_end after the handler is never reached.
    ls_suppress_end();
    // Sends the reply at once rather than waiting for debug_server_command_end, which the
    // dispatcher never reaches for this request.
    debug_server_deliver_reply_now();
}

// Replaces any earlier hook; passing nullptr stops the calls.
void debug_server_set_dispatch_hook(void (*hook)(const char* line)) {
    s_dispatch_hook = hook;
}

void debug_server_dispatch(const char* line) {
    // Every line, even an empty or null one, is bracketed by command_begin and command_end, so the
    // hook's work and any reply fall inside the same command.
    debug_server_command_begin();
    if (s_dispatch_hook)
        s_dispatch_hook(line);
    // A null or empty line gets no reply at all, though the hook has already seen it.
    if (line && line[0] != '\0') {
        if (!debug_request_well_formed(line)) {
            // A malformed request is answered with id 0, since no id is read from it.
            debug_server_send_line("{\"id\":0,\"ok\":false,\"error\":\"malformed request\"}");
        } else {
            char name[64];
            command_name(line, name, sizeof name);
            // A missing id is answered as 0. It is recorded before the lookup so even an unknown
            // command runs with the right id.
            const int id = json_get_int(line, "id", 0);
            s_running_id = id;
            const DebugCommand* command = s_commands;
            // A linear scan of s_commands by exact, case-sensitive name. Stopping on the nullptr
            // entry means no match.
            while (command->name && strcmp(command->name, name) != 0)
                command++;
            if (!command->name) {
                send_error(id, "unknown command");
            } else {
                // The handlers' guest-memory reads are the host's, not the guest's.
                ls_suppress_begin();
                // The handler writes its own reply. If it abandons the command instead,
                // debug_server_abandon_command ends the suppression and delivers the error.
                command->handler(id, line);
                ls_suppress_end();
            }
        }
    }
    // Closes the command for every path: malformed, unknown, handled or empty.
    debug_server_command_end();
}

} // extern "C"
