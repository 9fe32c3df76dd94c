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

// Profiling commands.
void handle_phase_profile(int id, const char* line);
void handle_phase_hot(int id, const char* line);
void handle_stack_profile(int id, const char* line);
void handle_ce_profile(int id, const char* line);

// BIOS, HLE and idle commands.
void handle_bioscall_dump(int id, const char* line);
void handle_guest_tty_dump(int id, const char* line);
void handle_bios_info(int id, const char* line);
void handle_hle_dump(int id, const char* line);
void handle_vsync_query_hle(int id, const char* line);
void handle_idle_skip(int id, const char* line);

// Frame history and frame commands.
void handle_frame(int id, const char* line);
void handle_frame_fingerprint(int id, const char* line);
void handle_record_frame(int id, const char* line);
void handle_record_frame_dump(int id, const char* line);
void handle_record_reads_dump(int id, const char* line);
void handle_history(int id, const char* line);
void handle_get_frame(int id, const char* line);
void handle_frame_range(int id, const char* line);
void handle_frame_timeseries(int id, const char* line);
void handle_first_failure(int id, const char* line);
void handle_read_frame_ram(int id, const char* line);
void handle_set_snapshot(int id, const char* line);
void handle_get_snapshots(int id, const char* line);

// Screenshot, VRAM and display-ring commands.
void handle_vram_peek(int id, const char* line);
void handle_present_ring(int id, const char* line);
void handle_screenshot(int id, const char* line);
void handle_screenshot_file(int id, const char* line);
void handle_screenshot_hires(int id, const char* line);
void handle_present_shot(int id, const char* line);
void handle_present_shot_seq(int id, const char* line);
void handle_display_ring_get(int id, const char* line);
void handle_display_ring_aux(int id, const char* line);
void handle_display_ring_stats(int id, const char* line);
void handle_dump_buffer(int id, const char* line);
void handle_wide_full(int id, const char* line);
void handle_wide_shot(int id, const char* line);

// GPU state and command-history commands; the GP1 trace is allocated with
// the server's rings (1 when it exists).
int gp1_trace_allocate(void);
void handle_gpu_state(int id, const char* line);
void handle_gpu_opcodes(int id, const char* line);
void handle_gpu_ring_stats(int id, const char* line);
void handle_gpu_frame_dump(int id, const char* line);
void handle_a0_history(int id, const char* line);
void handle_c0_history(int id, const char* line);
void handle_capture_quads(int id, const char* line);
void handle_get_quads(int id, const char* line);
void handle_gp1_dump(int id, const char* line);

// Vulkan renderer commands, and one that answers nothing.
void handle_vk_perf(int id, const char* line);
void handle_synth_recurse(int id, const char* line);

// Widescreen knob and probe commands.
void handle_ws_aspect_cone_site(int id, const char* line);
void handle_ws_margin(int id, const char* line);
void handle_ws_hud_mode(int id, const char* line);
void handle_ws_aspect(int id, const char* line);
void handle_ws_nw(int id, const char* line);
void handle_ws_backdrop_ring(int id, const char* line);
void handle_ws_ui_groups(int id, const char* line);
void handle_ws_backdrop_margin(int id, const char* line);
void handle_ws_backdrop_stretch(int id, const char* line);
void handle_ws_dbg_stretch(int id, const char* line);
void handle_ws_far_threshold(int id, const char* line);
void handle_ws_dome(int id, const char* line);
void handle_ws_dome_probe(int id, const char* line);
void handle_ws_census(int id, const char* line);
void handle_qvt6_freshfix(int id, const char* line);

// Geometry correction, PGXP and GTE commands.
void handle_geom_correction(int id, const char* line);
void handle_pgxp(int id, const char* line);
void handle_gte_state(int id, const char* line);
void handle_gte_ring_dump(int id, const char* line);
void handle_gte_intpl_dump(int id, const char* line);
void handle_gte_frame_stats(int id, const char* line);
void handle_gte_latch_dump(int id, const char* line);

// Generated-code loader, overlay and data-shard commands.
void handle_data_shards(int id, const char* line);
void handle_overlay_dump(int id, const char* line);
void handle_overlay_loader_status(int id, const char* line);
void handle_overlay_candidates(int id, const char* line);
void handle_overlay_native_ring(int id, const char* line);
void handle_overlay_irq_suppress_on(int id, const char* line);
void handle_overlay_irq_suppress_off(int id, const char* line);
void handle_overlay_irq_ratelimit(int id, const char* line);
void handle_overlay_native_event_granularity(int id, const char* line);
void handle_overlay_diff_on(int id, const char* line);
void handle_overlay_diff_off(int id, const char* line);
void handle_overlay_shadow_dump(int id, const char* line);
void handle_overlay_shadow_detail(int id, const char* line);
void handle_overlay_fp_dump(int id, const char* line);
void handle_overlay_native_on(int id, const char* line);
void handle_overlay_native_off(int id, const char* line);
void handle_overlay_native_block(int id, const char* line);
void handle_overlay_cps_probe(int id, const char* line);
void handle_overlay_capture_dump(int id, const char* line);
void handle_autocompile_status(int id, const char* line);
void handle_autocompile_run(int id, const char* line);
void handle_overlay_rescan(int id, const char* line);
// Serial-port commands (listings end with an empty line).
void handle_sio_state(int id, const char* line);
void handle_sio_arm_audit(int id, const char* line);
void handle_sio_burst_stats(int id, const char* line);
void handle_pace_state(int id, const char* line);
void handle_sio_trace(int id, const char* line);
void handle_sio_trace_window(int id, const char* line);
void handle_sio_irq_dump(int id, const char* line);
void handle_sio_irq_window(int id, const char* line);
void handle_chain_trace(int id, const char* line);
void handle_sio_pc_trace(int id, const char* line);
void handle_sio_pc_window(int id, const char* line);
void handle_sio_ctrl_reg_trace(int id, const char* line);
void handle_sio_ctrl_reg_window(int id, const char* line);
void handle_sio_ctrl_reg_clear(int id, const char* line);
void handle_starv_ring(int id, const char* line);

// Interrupt, timer, DMA and MMIO commands.
// Allocates the MMIO access trace once (nothing records into it).
void mmio_trace_allocate(void);
void handle_irq_state(int id, const char* line);
void handle_vblank_rate(int id, const char* line);
void handle_cycles_to_next_event(int id, const char* line);
void handle_timers_state(int id, const char* line);
void handle_dma_state(int id, const char* line);
void handle_dma_trace_dump(int id, const char* line);
void handle_dma_trace_clear(int id, const char* line);
void handle_dma_cdrom_history(int id, const char* line);
void handle_imask_trace(int id, const char* line);
void handle_irqctx_ring(int id, const char* line);
void handle_sp_ring(int id, const char* line);
void handle_disp_ring(int id, const char* line);
void handle_d44_ring(int id, const char* line);
void handle_mmio_dump(int id, const char* line);
void handle_mmio_clear(int id, const char* line);

// CD-ROM state and trace commands.
void handle_cdrom_state(int id, const char* line);
void handle_cdrom_sector_dump(int id, const char* line);
void handle_cdrom_sector_history(int id, const char* line);
void handle_cdrom_sector_history_clear(int id, const char* line);
void handle_cdrom_command_history(int id, const char* line);
void handle_cdrom_command_history_clear(int id, const char* line);
void handle_cdrom_trace_dump(int id, const char* line);
void handle_cdrom_trace_clear(int id, const char* line);

// CD-ROM timing and load-pacing commands (replies end with an empty line).
void handle_cdrom_timing_dump(int id, const char* line);
void handle_cdrom_timing(int id, const char* line);
void handle_cdrom_bursts(int id, const char* line);
void handle_cdrom_instant_rate(int id, const char* line);
void handle_warm_cd_route(int id, const char* line);
void handle_cd_read_log(int id, const char* line);
void handle_cd_overwrite(int id, const char* line);
void handle_turbo_loads(int id, const char* line);
void handle_turbo_audio_sink(int id, const char* line);
void handle_load_transitions(int id, const char* line);

// SPU, MDEC and FMV commands (SPU errors under "err").
void handle_spu_status(int id, const char* line);
void handle_spu_voices(int id, const char* line);
void handle_spu_ram(int id, const char* line);
void handle_spu_events(int id, const char* line);
void handle_spu_events_reset(int id, const char* line);
void handle_mdec_state(int id, const char* line);
void handle_mdec_trace(int id, const char* line);
void handle_mdec_trace_clear(int id, const char* line);
void handle_fmv_state(int id, const char* line);

// Watchpoints, write and read traces, capture freeze.
// Allocates the write-trace, call-focus and MMIO read-trace rings once.
void trace_rings_allocate(void);
// The start-up tables: the 22 preset write-trace ranges, the boot and
// transition range counts, the two MMIO read ranges, no watchpoints.
void trace_tables_reset(void);
// Frame at which capture freezes (0: never); only capture_freeze uses it.
extern uint32_t g_capture_freeze_frame;
void handle_watch(int id, const char* line);
void handle_unwatch(int id, const char* line);
void handle_wtrace_arm(int id, const char* line);
void handle_wtrace_range(int id, const char* line);
void handle_wtrace_disarm(int id, const char* line);
void handle_wtrace_disarm_all(int id, const char* line);
void handle_wtrace_ranges(int id, const char* line);
void handle_wtrace_reset(int id, const char* line);
void handle_wtrace_dump(int id, const char* line);
void handle_wtrace_stats(int id, const char* line);
void handle_wtrace_boot_dump(int id, const char* line);
void handle_wtrace_boot_summary(int id, const char* line);
void handle_wtrace_boot_stats(int id, const char* line);
void handle_wtrace_boot_reset(int id, const char* line);
void handle_wtrace_all_dump(int id, const char* line);
void handle_wtrace_all_stats(int id, const char* line);
void handle_wtrace_all_reset(int id, const char* line);
void handle_wtrace_trans_dump(int id, const char* line);
void handle_wtrace_trans_stats(int id, const char* line);
void handle_wtrace_trans_reset(int id, const char* line);
void handle_call_focus_dump(int id, const char* line);
void handle_call_focus_stats(int id, const char* line);
void handle_call_focus_reset(int id, const char* line);
void handle_rtrace_arm(int id, const char* line);
void handle_rtrace_ranges(int id, const char* line);
void handle_rtrace_dump(int id, const char* line);
void handle_rtrace_stats(int id, const char* line);
void handle_rtrace_clear(int id, const char* line);
void handle_capture_freeze(int id, const char* line);

// PC probes.
// Arms the probes from PSX_VORN_INTRO_PROBE and PSX_PC_PROBE (server start).
void pc_probe_arm_from_env(void);
// Adds the addresses of a list (commas, blanks, tabs, line feeds; base 0).
void pc_probe_parse_list(const char* text);
// Adds a preset's addresses: 2 to 5 their own, any other selector the default.
void pc_probe_apply_preset(long selector);
void handle_pc_probe_arm(int id, const char* line);
void handle_pc_probe_dump(int id, const char* line);
void handle_pc_probe_clear(int id, const char* line);

// Cycle watch, dirty-RAM break and freeze check.
void handle_cyc_watch(int id, const char* line);
void handle_cyc_watch_dump(int id, const char* line);
void handle_cyc_watch_clear(int id, const char* line);
void handle_dirty_break_range(int id, const char* line);
void handle_dirty_break_clear(int id, const char* line);
void handle_dirty_break_state(int id, const char* line);
void handle_freeze_check(int id, const char* line);

// Function-entry trace commands.
// Allocates the fn_ entry and exit rings once (nothing records into them).
void fn_rings_allocate(void);
// Sets the fn_ filter from PSX_FN_FILTER ("lo,hi" and the like), else inactive.
void fn_filter_from_env(void);
void handle_fntrace_arm(int id, const char* line);
void handle_fntrace_arm_clear(int id, const char* line);
void handle_fntrace_armed(int id, const char* line);
void handle_fntrace_clear(int id, const char* line);
void handle_fntrace_dump(int id, const char* line);
void handle_fn_filter(int id, const char* line);
void handle_fn_disable(int id, const char* line);
void handle_fn_clear(int id, const char* line);
void handle_fn_stats(int id, const char* line);
void handle_fn_entry_dump(int id, const char* line);
void handle_fn_entry_tail(int id, const char* line);
void handle_fn_exit_dump(int id, const char* line);

// Instruction-log freeze and call/return watches.
void handle_insn_freeze(int id, const char* line);
void handle_insn_freeze_status(int id, const char* line);
void handle_insn_freeze_target(int id, const char* line);
void handle_insn_freeze_snapshot(int id, const char* line);
void handle_dirty_insn_gate(int id, const char* line);
void handle_s3_smear_watch(int id, const char* line);
void handle_ra_load_watch(int id, const char* line);
void handle_callret_watch(int id, const char* line);

// Crossing probe, probe trace and lockstep.
void handle_xprobe(int id, const char* line);
void handle_xprobe_arm(int id, const char* line);
void handle_xprobe_watch(int id, const char* line);
void handle_probe_trace(int id, const char* line);
void handle_probe_clear(int id, const char* line);
void handle_lockstep(int id, const char* line);
void handle_lockstep_func(int id, const char* line);

// Dirty-RAM, kernel-bless and dispatch statistics.
void handle_dirty_ram_stats(int id, const char* line);
void handle_dirty_ram_unsupported(int id, const char* line);
void handle_dirty_block_log(int id, const char* line);
void handle_dirty_flow_log(int id, const char* line);
void handle_dirty_insn_log(int id, const char* line);
void handle_dirty_insn_dump_file(int id, const char* line);
void handle_dirty_block_dump_file(int id, const char* line);
void handle_kernel_bless(int id, const char* line);
void handle_dispatch_stats(int id, const char* line);
void handle_dispatch_check(int id, const char* line);
void handle_dispatch_tail(int id, const char* line);

#ifdef __cplusplus
}
#endif
