// Netplay, rollback, admission and lobby entry points. This configuration
// carries no network transport, rollback engine or lobby client: every entry
// point answers as a system in which no session is running, so that each
// netplay-only branch elsewhere stays inactive. Only the settings record,
// the pad normaliser and a few text queries do real work.
#pragma once

#include "core/cpu_state.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// What a netplay session would be started with; filled from the defaults,
// then the environment, then the command line.
typedef struct NetplayConfig {
    int32_t enabled;
    int32_t slot;         // 0
    int32_t slots;        // 2
    int32_t players;      // from the launcher's lobby
    uint32_t slot_mask;   // from the launcher's lobby
    int32_t input_player; // -1: the local slot's
    int32_t delay;        // 2 frames
    int32_t prediction;   // 4 frames
    int32_t lobby_flag;
    int32_t force_turn;
    int32_t transport;   // 0 none chosen, 1 ice, 2 lan
    int32_t mode;        // 0 delay, 1 rollback
    uint32_t session_id; // 1
    char bind[64];       // "0.0.0.0:7777"
    char peer[64];
} NetplayConfig;

// One pad sample: active-low buttons, stick bytes in the order
// sio_set_pad_sticks takes them, analog requested, noted.
typedef struct PadSample {
    uint16_t buttons;
    uint8_t s0, s1, s2, s3;
    uint8_t analog;
    uint8_t valid;
} PadSample;

void psx_netplay_config_defaults(NetplayConfig* config);
// PSX_NETPLAY, PSX_NET_SLOT, PSX_NET_SLOTS, PSX_NET_INPUT_PLAYER, PSX_NET_DELAY,
// PSX_NET_PREDICTION, PSX_NET_SESSION_ID, PSX_NET_BIND, PSX_NET_PEER,
// PSX_NET_TRANSPORT, PSX_NET_FORCE_TURN and PSX_NET_MODE, each when set.
void psx_netplay_apply_env(NetplayConfig* config);
// Sticks within 23 of the centre snap to it; a digital pad's sticks centre.
void psx_netplay_normalize_pad(PadSample* sample);

// ---- session ----
int psx_netplay_active(void);
int psx_netplay_is_resimulating(void);
int psx_netplay_is_running(void);
int psx_netplay_ice_failed(void);
int psx_netplay_input_player(void);
uint32_t psx_netplay_sim_tick(void);
int psx_netplay_cd_bisect_active(void);
int psx_netplay_needs_local_sample(void);
// 1 with the tick and both input words when the peers disagree on a
// confirmed input.
int psx_netplay_input_desync(uint32_t* tick, uint32_t* local, uint32_t* remote);
// 1 when nothing was heard of the peer for `timeout_ms` (0: the service's
// own limit).
int psx_netplay_peer_disconnected(uint32_t timeout_ms);
int psx_netplay_is_host(void);
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
int psx_netplay_in_load_barrier(void);
int psx_netplay_consume_load_apply_failed(void);
int psx_netplay_remote_lead(void);
int psx_netplay_catchup_budget(void);
uint32_t psx_netplay_resolved_through(void);
uint32_t psx_netplay_hash_confirm_through(void);
int psx_netplay_rollback_mode(void);
int psx_netplay_local_slot(void);
int psx_netplay_start(const NetplayConfig* config);
int psx_netplay_poll_admit(void);
int psx_netplay_input_delay(void);
uint32_t psx_netplay_running_liveness_timeout_ms(void);
const char* psx_netplay_transport_name(void);
void psx_netplay_diag_tick(void);
void psx_netplay_shutdown(void);
void psx_netplay_cold_reset(void);
void psx_netplay_stage_local(uint32_t sim, const PadSample* pads, int count);
void psx_netplay_pad_trace_dev(const char* where, uint32_t sim, uint16_t buttons);
void psx_netplay_on_rb_snap_loaded(void);
void psx_netplay_hc_fork_recovery_restart(void);
void psx_netplay_hc_fork_recovery_clear(void);
void psx_netplay_cd_bisect_arm(uint32_t sim);
void psx_netplay_touch_peer_liveness(void);
void psx_netplay_bind_guest_saves(void);
void psx_netplay_pump(void);
void psx_netplay_finish_frame(void);
void psx_netplay_catchup_consume_frame(void);
void psx_netplay_wait_recv(uint32_t timeout_ms);
void psx_netplay_bind_cpu(CPUState* cpu);
void psx_netplay_poll_snap(CPUState* cpu, uint32_t resume_pc);
void psx_netplay_release_pads(void);
int psx_netplay_live_pad_buttons(uint16_t* buttons);
int psx_netplay_diag_snapshot(char* text, size_t capacity, uint32_t* a, uint32_t* b);
void psx_netplay_admit_wait_info(char* text, size_t capacity, uint32_t* a, uint32_t* b);

// ---- rollback ----
int psx_netplay_rb_top_level_resume_active(void);
// Returns 1 and a PC when a rollback can recover a null PC; else 0.
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* out_pc);
int psx_netplay_rb_begin_rewind(uint32_t target);
int psx_netplay_rb_tip_extend(void);
int psx_netplay_rb_rewind_suppressed(void);
int psx_netplay_rb_fmv_defer_rewind(void);
int psx_netplay_rb_fmv_media_active(void);
int psx_netplay_rb_lockstep_no_invent(void);
int psx_netplay_rb_fmv_settle_active(void);
int psx_netplay_rb_fmv_desync_hold(void);
int psx_netplay_rb_post_fmv_heal_eligible(void);
int psx_netplay_rb_fmv_episode_unsafe(void);
int psx_netplay_rb_media_kf_probe_match(void);
int psx_netplay_rb_media_kf_on_ready(void);
int psx_netplay_rb_media_kf_busy(void);
int psx_netplay_rb_take_promote_sweep(void);
int psx_netplay_rb_fmv_unlock_grace_active(void);
int psx_netplay_rb_boot_dig0_gate(void);
int psx_netplay_rb_active(void);
int psx_netplay_rb_is_resimulating(void);
int psx_netplay_rb_tip_holding(void);
uint32_t psx_netplay_rb_episode_target(void);
int psx_netplay_rb_tip_hold_invent_slack(void);
int psx_netplay_rb_tip_hold_rereplay_pending(void);
uint32_t psx_netplay_rb_tip_hold_rereplay_from(void);
int psx_netplay_rb_tip_runway(void);
int psx_netplay_rb_ignore_peer_frame_commit(void);
int psx_netplay_rb_abort_resim_core_mismatch(void);
int psx_netplay_rb_load_pending(void);
int psx_netplay_rb_baseline_fork_cap(void);
int psx_netplay_rb_try_admit(void);
uint32_t psx_netplay_rb_confirmed_frontier(void);
uint32_t psx_netplay_rb_confirmed_remaining(void);
uint32_t psx_netplay_rb_episode_count(void);
uint32_t psx_netplay_rb_take_replay_ticks(void);
uint64_t psx_netplay_rb_replay_ticks_total(void);
int psx_netplay_rb_phase(void);
uint32_t psx_netplay_rb_snap_count(void);
// Basic-block PC a rollback session pinned for presentation, 0 when none.
uint32_t psx_netplay_rb_sticky_bb_pc(void);
uint32_t psx_netplay_rb_rtt_estimate_ms(void);
void psx_netplay_rb_bind(CPUState* cpu);
void psx_netplay_rb_start(void);
void psx_netplay_rb_shutdown(void);
void psx_netplay_rb_cold_reset(void);
void psx_netplay_rb_poll(CPUState* cpu, uint32_t resume_pc);
void psx_netplay_rb_flush_resume(void);
void psx_netplay_rb_request_snap(void);
void psx_netplay_rb_clear_fmv_desync_hold(void);
void psx_netplay_rb_request_post_fmv_heal_kf(void);
void psx_netplay_rb_poll_replay_stall(void);
void psx_netplay_rb_pump(void);
void psx_netplay_rb_boot_dig0_note_local(uint32_t digest);
void psx_netplay_rb_boot_dig0_note_peer(uint32_t digest);
void psx_netplay_rb_tip_hold_block_quiet(void);
void psx_netplay_rb_finish_frame(void);
void psx_netplay_rb_ownership_step(void);
// A copy of src with pc 0, so that a present digest ignores the basic block.
void psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* src);

// ---- admission scheduler ----
void np_sched_bind(void* session);
void np_sched_reset_session(void);
void np_sched_sync_delay_from_session(void);
void np_sched_note_remote_hit(uint32_t sim);
void np_sched_post_admit(uint32_t sim);
void np_sched_set_admit_stall(const char* tag);
void np_sched_clear_admit_stall(void);
void np_sched_note_mispredict(uint32_t sim);
void np_sched_note_episode_boundary(uint32_t sim);
void psx_netplay_timesync_on_episode_boundary(uint32_t sim);
void np_sched_arm_absurd_invent_catchup(void);
int np_sched_pre_admit(uint32_t sim);
int np_sched_real_delay_enabled(void);
const char* np_sched_admit_stall_tag(void);
uint32_t np_sched_wire_for_sim(uint32_t value, uint32_t sim);
int np_sched_on_remote_miss(int slot, uint32_t sim, uint32_t tip, uint32_t confirmed, int delay, const char** why);

// ---- lobby ----
// Records the lobby would fill; all zero without a server.
typedef struct PsxLobbyJoinInfo {
    char host[64];
    char peer[64];
    uint32_t session_id;
    int32_t slot;
    int32_t players;
    uint32_t slot_mask;
} PsxLobbyJoinInfo;
typedef struct PsxLobbyMatchCaps {
    int32_t max_slots;
    int32_t delay;
    int32_t mode;
    uint32_t flags;
} PsxLobbyMatchCaps;
typedef struct PsxLobbyTurnCredentials {
    char url[128];
    char user[64];
    char secret[64];
} PsxLobbyTurnCredentials;
typedef struct PsxLobbyBiosOffer {
    char name[64];
    uint32_t checksum;
    uint32_t offered;
} PsxLobbyBiosOffer;

int psx_lobby_connected(void);
int psx_lobby_connecting(void);
int psx_lobby_list_count(void);
int psx_lobby_list_get(int index, char* name, size_t capacity);
int psx_lobby_in_lobby(void);
int psx_lobby_is_host(void);
int psx_lobby_member_count(void);
int psx_lobby_member_get(int index, char* name, size_t capacity);
int psx_lobby_member_is_host(int index);
int psx_lobby_poll_signal(char* text, size_t capacity);
int psx_lobby_local_ready(void);
int psx_lobby_all_ready(void);
int psx_lobby_launch_pending(void);
int psx_lobby_connect(const char* url);
int psx_lobby_create(const char* name);
int psx_lobby_join(const char* id);
int psx_lobby_leave(void);
int psx_lobby_kick(const char* player_id);
int psx_lobby_move_member(const char* player_id, int slot);
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps);
int psx_lobby_member_latency_ms(int index);
int psx_lobby_send_signal(const char* to, const char* text);
int psx_lobby_request_turn_credentials(void);
int psx_lobby_set_ready(int ready);
int psx_lobby_request_start(void);
const char* psx_lobby_display_name(void);
const char* psx_lobby_player_id(void);
const char* psx_lobby_disc_fp(void);
const char* psx_lobby_host_player_id(void);
const char* psx_lobby_game_version(void);
const PsxLobbyJoinInfo* psx_lobby_join_info(void);
const PsxLobbyMatchCaps* psx_lobby_match_caps(void);
const PsxLobbyTurnCredentials* psx_lobby_turn_credentials(void);
const PsxLobbyBiosOffer* psx_lobby_bios_offer(void);
void psx_lobby_disconnect(void);
void psx_lobby_set_display_name(const char* name);
void psx_lobby_pump(void);
void psx_lobby_request_list(void);
void psx_lobby_set_game_identity(const char* game_id, const char* version);
void psx_lobby_set_disc_fp(const char* fingerprint);
void psx_lobby_set_max_slots(int slots);
void psx_lobby_resume_waiting_room_rtt(void);
void psx_lobby_clear_signals(void);
void psx_lobby_set_ice_signal_accept(int accept);
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer);
void psx_lobby_clear_launch_pending(void);
// PSX_NET_LOBBY_URL when set and not empty, else the built-in endpoint.
const char* psx_lobby_default_url(void);
// A session always settles on "openbios"; -1 when the buffer cannot hold it.
int psx_lobby_settle_session_bios(char* buffer, size_t capacity);

#ifdef __cplusplus
}
#endif
