// Netplay entry points without a network component: no session is ever
// running, so every query answers "nothing happening" and every action is
// refused or ignored. The settings record, the pad normaliser, the lobby
// endpoint and the session BIOS choice do real work.
#include "snapshot/netplay.h"

#include "input/sio.h"

#include <stdlib.h>
#include <string.h>

namespace {

// An unset variable and an empty one both count as absent, so setting a variable to "" leaves the
// current setting unchanged.
const char* env_value(const char* name) {
    const char* v = getenv(name);
    return v && v[0] ? v : nullptr;
}

// Copies at most capacity - 1 bytes and always terminates the result, truncating longer text. A
// null dst or zero capacity writes nothing; src must not be null.
void copy_text(char* dst, size_t capacity, const char* src) {
    if (!dst || !capacity)
        return;
    strncpy(dst, src, capacity - 1);
    dst[capacity - 1] = '\0';
}

// Parses base 10 with no validation: text that is not a number, such as "abc", stores 0. The long
// result is narrowed to int32_t. An unset or empty variable leaves *out untouched.
void env_int(const char* name, int32_t* out) {
    if (const char* v = env_value(name))
        *out = int32_t(strtol(v, nullptr, 10));
}

// Nobody runs the lobby server on the player's own machine unless they
// start it: an unconfigured client then fails to connect rather than
// reaching out to a third party.
constexpr const char* kDefaultLobbyUrl = "ws://127.0.0.1:8765";

// Zero-initialised records that live for the whole process. The lobby getters hand out pointers to
// them, so callers always get a valid, unchanging, all-zero record.
const PsxLobbyJoinInfo s_join_info{};
const PsxLobbyMatchCaps s_match_caps{};
const PsxLobbyTurnCredentials s_turn_credentials{};
const PsxLobbyBiosOffer s_bios_offer{};

} // namespace

extern "C" {

// Zeroes the whole record, then sets the fields that have nonzero defaults. Every other field
// (enabled, slot, peer, transport, mode, force_turn) starts as 0 or empty. Call this before
// psx_netplay_apply_env, which only overrides variables that are set.
void psx_netplay_config_defaults(NetplayConfig* config) {
    if (!config)
        return;
    memset(config, 0, sizeof *config);
    config->slots = 2;
    config->input_player = -1;
    config->delay = 2;
    config->prediction = 4;
    config->session_id = 1;
    copy_text(config->bind, sizeof config->bind, "0.0.0.0:7777");
}

// Each setting is changed only when its variable is set and non-empty. enabled and force_turn can
// only be switched on here: any value not starting with '0' sets them, so "no" enables and "0" or
// "00" leave them as they were.
void psx_netplay_apply_env(NetplayConfig* config) {
    if (!config)
        return;
    if (const char* v = env_value("PSX_NETPLAY"))
        if (v[0] != '0')
            config->enabled = 1;
    env_int("PSX_NET_SLOT", &config->slot);
    env_int("PSX_NET_SLOTS", &config->slots);
    env_int("PSX_NET_INPUT_PLAYER", &config->input_player);
    env_int("PSX_NET_DELAY", &config->delay);
    env_int("PSX_NET_PREDICTION", &config->prediction);
    if (const char* v = env_value("PSX_NET_SESSION_ID"))
        config->session_id = uint32_t(strtoul(v, nullptr, 10));
    if (const char* v = env_value("PSX_NET_BIND"))
        copy_text(config->bind, sizeof config->bind, v);
    if (const char* v = env_value("PSX_NET_PEER"))
        copy_text(config->peer, sizeof config->peer, v);
    // Maps "ice" to 1 and "lan" to 2, matching only the all-lowercase or all-uppercase spelling. A
    // mixed spelling such as "Ice", or any other value, keeps the previous transport.
    if (const char* v = env_value("PSX_NET_TRANSPORT")) {
        if (!strcmp(v, "ice") || !strcmp(v, "ICE"))
            config->transport = 1;
        else if (!strcmp(v, "lan") || !strcmp(v, "LAN"))
            config->transport = 2;
    }
    if (const char* v = env_value("PSX_NET_FORCE_TURN"))
        if (v[0] != '0')
            config->force_turn = 1;
    // Maps "rollback" or "rb" to 1 and "delay" or "delay-sync" to 0. Anything else keeps the
    // previous mode.
    if (const char* v = env_value("PSX_NET_MODE")) {
        if (!strcmp(v, "rollback") || !strcmp(v, "rb"))
            config->mode = 1;
        else if (!strcmp(v, "delay") || !strcmp(v, "delay-sync"))
            config->mode = 0;
    }
}

// Always marks the sample valid. On a digital pad all four stick bytes are centred at 0x80. On an
// analog pad only values from 105 to 151 inclusive are snapped to 0x80, so 140 becomes 0x80 while
// 160 and 100 pass through unchanged.
void psx_netplay_normalize_pad(PadSample* sample) {
    if (!sample)
        return;
    sample->valid = 1;
    uint8_t* sticks[4] = {&sample->s0, &sample->s1, &sample->s2, &sample->s3};
    for (uint8_t* s : sticks)
        if (!sample->analog || (*s >= 105 && *s <= 151))
            *s = 0x80;
}

// ---- session ----
int psx_netplay_active(void) {
    return 0;
}
int psx_netplay_is_resimulating(void) {
    return 0;
}
int psx_netplay_is_running(void) {
    return 0;
}
int psx_netplay_ice_failed(void) {
    return 0;
}
int psx_netplay_input_player(void) {
    return 0;
}
uint32_t psx_netplay_sim_tick(void) {
    return 0;
}
int psx_netplay_cd_bisect_active(void) {
    return 0;
}
int psx_netplay_needs_local_sample(void) {
    return 0;
}
int psx_netplay_input_desync(uint32_t*, uint32_t*, uint32_t*) {
    return 0;
}
int psx_netplay_peer_disconnected(uint32_t) {
    return 0;
}
int psx_netplay_is_host(void) {
    return 0;
}
int psx_netplay_request_save(int) {
    return 0;
}
int psx_netplay_request_load(int) {
    return 0;
}
int psx_netplay_in_load_barrier(void) {
    return 0;
}
int psx_netplay_consume_load_apply_failed(void) {
    return 0;
}
int psx_netplay_remote_lead(void) {
    return 0;
}
int psx_netplay_catchup_budget(void) {
    return 0;
}
uint32_t psx_netplay_resolved_through(void) {
    return 0;
}
uint32_t psx_netplay_hash_confirm_through(void) {
    return 0;
}
int psx_netplay_rollback_mode(void) {
    return 0;
}
// -1 reports that no local slot is assigned, unlike the 0 the other queries return.
int psx_netplay_local_slot(void) {
    return -1;
}
// Starting a session is always refused with -1, so enabled settings never lead to a running
// session.
int psx_netplay_start(const NetplayConfig*) {
    return -1;
}
// Admission is always granted, so a caller that waits for it continues at once.
int psx_netplay_poll_admit(void) {
    return 1;
}
// Matches the delay that psx_netplay_config_defaults sets.
int psx_netplay_input_delay(void) {
    return 2;
}
// A fixed 1500 ms, returned even though no session exists to time out.
uint32_t psx_netplay_running_liveness_timeout_ms(void) {
    return 1500;
}
const char* psx_netplay_transport_name(void) {
    return "none";
}
void psx_netplay_diag_tick(void) {}
void psx_netplay_shutdown(void) {}
void psx_netplay_cold_reset(void) {}
void psx_netplay_stage_local(uint32_t, const PadSample*, int) {}
void psx_netplay_pad_trace_dev(const char*, uint32_t, uint16_t) {}
void psx_netplay_on_rb_snap_loaded(void) {}
void psx_netplay_hc_fork_recovery_restart(void) {}
void psx_netplay_hc_fork_recovery_clear(void) {}
void psx_netplay_cd_bisect_arm(uint32_t) {}
void psx_netplay_touch_peer_liveness(void) {}
void psx_netplay_bind_guest_saves(void) {}
void psx_netplay_pump(void) {}
void psx_netplay_finish_frame(void) {}
void psx_netplay_catchup_consume_frame(void) {}
void psx_netplay_wait_recv(uint32_t) {}
void psx_netplay_bind_cpu(CPUState*) {}
void psx_netplay_poll_snap(CPUState*, uint32_t) {}

// Calls into the SIO code with 1, the one session action here with an effect on the machine.
void psx_netplay_release_pads(void) {
    sio_netplay_canonicalize_session_pads(1);
}

// Reports all 16 bits set and returns 0. A null pointer is skipped.
int psx_netplay_live_pad_buttons(uint16_t* buttons) {
    if (buttons)
        *buttons = 0xFFFF;
    return 0;
}

// Writes "off" through copy_text, so a null or zero-capacity text buffer is skipped, and zeroes
// whichever counters were passed. The return value is always 0.
int psx_netplay_diag_snapshot(char* text, size_t capacity, uint32_t* a, uint32_t* b) {
    copy_text(text, capacity, "off");
    if (a)
        *a = 0;
    if (b)
        *b = 0;
    return 0;
}

// Produces exactly the same output as the diagnostic snapshot.
void psx_netplay_admit_wait_info(char* text, size_t capacity, uint32_t* a, uint32_t* b) {
    psx_netplay_diag_snapshot(text, capacity, a, b);
}

// ---- rollback ----
int psx_netplay_rb_top_level_resume_active(void) {
    return 0;
}
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) {
    return 0;
}
int psx_netplay_rb_begin_rewind(uint32_t) {
    return 0;
}
int psx_netplay_rb_tip_extend(void) {
    return 0;
}
int psx_netplay_rb_rewind_suppressed(void) {
    return 0;
}
int psx_netplay_rb_fmv_defer_rewind(void) {
    return 0;
}
int psx_netplay_rb_fmv_media_active(void) {
    return 0;
}
int psx_netplay_rb_lockstep_no_invent(void) {
    return 0;
}
int psx_netplay_rb_fmv_settle_active(void) {
    return 0;
}
int psx_netplay_rb_fmv_desync_hold(void) {
    return 0;
}
int psx_netplay_rb_post_fmv_heal_eligible(void) {
    return 0;
}
int psx_netplay_rb_fmv_episode_unsafe(void) {
    return 0;
}
int psx_netplay_rb_media_kf_probe_match(void) {
    return 0;
}
int psx_netplay_rb_media_kf_on_ready(void) {
    return 0;
}
int psx_netplay_rb_media_kf_busy(void) {
    return 0;
}
int psx_netplay_rb_take_promote_sweep(void) {
    return 0;
}
int psx_netplay_rb_fmv_unlock_grace_active(void) {
    return 0;
}
int psx_netplay_rb_boot_dig0_gate(void) {
    return 0;
}
int psx_netplay_rb_active(void) {
    return 0;
}
int psx_netplay_rb_is_resimulating(void) {
    return 0;
}
int psx_netplay_rb_tip_holding(void) {
    return 0;
}
uint32_t psx_netplay_rb_episode_target(void) {
    return 0;
}
int psx_netplay_rb_tip_hold_invent_slack(void) {
    return 0;
}
int psx_netplay_rb_tip_hold_rereplay_pending(void) {
    return 0;
}
uint32_t psx_netplay_rb_tip_hold_rereplay_from(void) {
    return 0;
}
int psx_netplay_rb_tip_runway(void) {
    return 0;
}
int psx_netplay_rb_ignore_peer_frame_commit(void) {
    return 0;
}
int psx_netplay_rb_abort_resim_core_mismatch(void) {
    return 0;
}
int psx_netplay_rb_load_pending(void) {
    return 0;
}
int psx_netplay_rb_baseline_fork_cap(void) {
    return 0;
}
int psx_netplay_rb_try_admit(void) {
    return 0;
}
uint32_t psx_netplay_rb_confirmed_frontier(void) {
    return 0;
}
uint32_t psx_netplay_rb_confirmed_remaining(void) {
    return 0;
}
uint32_t psx_netplay_rb_episode_count(void) {
    return 0;
}
uint32_t psx_netplay_rb_take_replay_ticks(void) {
    return 0;
}
uint64_t psx_netplay_rb_replay_ticks_total(void) {
    return 0;
}
int psx_netplay_rb_phase(void) {
    return 0;
}
uint32_t psx_netplay_rb_snap_count(void) {
    return 0;
}
uint32_t psx_netplay_rb_sticky_bb_pc(void) {
    return 0;
}
uint32_t psx_netplay_rb_rtt_estimate_ms(void) {
    return 0;
}
void psx_netplay_rb_bind(CPUState*) {}
void psx_netplay_rb_start(void) {}
void psx_netplay_rb_shutdown(void) {}
void psx_netplay_rb_cold_reset(void) {}
void psx_netplay_rb_poll(CPUState*, uint32_t) {}
void psx_netplay_rb_flush_resume(void) {}
void psx_netplay_rb_request_snap(void) {}
void psx_netplay_rb_clear_fmv_desync_hold(void) {}
void psx_netplay_rb_request_post_fmv_heal_kf(void) {}
void psx_netplay_rb_poll_replay_stall(void) {}
void psx_netplay_rb_pump(void) {}
void psx_netplay_rb_boot_dig0_note_local(uint32_t) {}
void psx_netplay_rb_boot_dig0_note_peer(uint32_t) {}
void psx_netplay_rb_tip_hold_block_quiet(void) {}
void psx_netplay_rb_finish_frame(void) {}
void psx_netplay_rb_ownership_step(void) {}

// Copies the whole CPU record, then clears only pc, so a digest taken over dst differs from one
// over src only through the pc. Does nothing if either pointer is null.
void psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* src) {
    if (!dst || !src)
        return;
    *dst = *src;
    dst->pc = 0;
}

// ---- admission scheduler ----
void np_sched_bind(void*) {}
void np_sched_reset_session(void) {}
void np_sched_sync_delay_from_session(void) {}
void np_sched_note_remote_hit(uint32_t) {}
void np_sched_post_admit(uint32_t) {}
void np_sched_set_admit_stall(const char*) {}
void np_sched_clear_admit_stall(void) {}
void np_sched_note_mispredict(uint32_t) {}
void np_sched_note_episode_boundary(uint32_t) {}
void psx_netplay_timesync_on_episode_boundary(uint32_t) {}
void np_sched_arm_absurd_invent_catchup(void) {}
// Reports 0 for every frame.
int np_sched_pre_admit(uint32_t) {
    return 0;
}
// Reports the real delay as enabled.
int np_sched_real_delay_enabled(void) {
    return 1;
}
const char* np_sched_admit_stall_tag(void) {
    return "";
}
// Passes the value through unchanged; the second argument is ignored.
uint32_t np_sched_wire_for_sim(uint32_t value, uint32_t) {
    return value;
}

// Always returns 1 and, when asked, gives "stub" as the reason.
int np_sched_on_remote_miss(int, uint32_t, uint32_t, uint32_t, int, const char** why) {
    if (why)
        *why = "stub";
    return 1;
}

// ---- lobby ----
int psx_lobby_connected(void) {
    return 0;
}
int psx_lobby_connecting(void) {
    return 0;
}
int psx_lobby_list_count(void) {
    return 0;
}
int psx_lobby_list_get(int, char*, size_t) {
    return 0;
}
int psx_lobby_in_lobby(void) {
    return 0;
}
int psx_lobby_is_host(void) {
    return 0;
}
int psx_lobby_member_count(void) {
    return 0;
}
int psx_lobby_member_get(int, char*, size_t) {
    return 0;
}
int psx_lobby_member_is_host(int) {
    return 0;
}
int psx_lobby_poll_signal(char*, size_t) {
    return 0;
}
int psx_lobby_local_ready(void) {
    return 0;
}
int psx_lobby_all_ready(void) {
    return 0;
}
int psx_lobby_launch_pending(void) {
    return 0;
}
int psx_lobby_connect(const char*) {
    return -1;
}
int psx_lobby_create(const char*) {
    return -1;
}
int psx_lobby_join(const char*) {
    return -1;
}
int psx_lobby_leave(void) {
    return -1;
}
int psx_lobby_kick(const char*) {
    return -1;
}
int psx_lobby_move_member(const char*, int) {
    return -1;
}
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps*) {
    return -1;
}
int psx_lobby_member_latency_ms(int) {
    return -1;
}
int psx_lobby_send_signal(const char*, const char*) {
    return -1;
}
int psx_lobby_request_turn_credentials(void) {
    return -1;
}
int psx_lobby_set_ready(int) {
    return -1;
}
int psx_lobby_request_start(void) {
    return -1;
}
const char* psx_lobby_display_name(void) {
    return "";
}
const char* psx_lobby_player_id(void) {
    return "";
}
const char* psx_lobby_disc_fp(void) {
    return "";
}
const char* psx_lobby_host_player_id(void) {
    return "";
}
const char* psx_lobby_game_version(void) {
    return "0.1.1";
}
// Each of these four getters returns its all-zero record from the anonymous namespace.
const PsxLobbyJoinInfo* psx_lobby_join_info(void) {
    return &s_join_info;
}
const PsxLobbyMatchCaps* psx_lobby_match_caps(void) {
    return &s_match_caps;
}
const PsxLobbyTurnCredentials* psx_lobby_turn_credentials(void) {
    return &s_turn_credentials;
}
const PsxLobbyBiosOffer* psx_lobby_bios_offer(void) {
    return &s_bios_offer;
}
void psx_lobby_disconnect(void) {}
void psx_lobby_set_display_name(const char*) {}
void psx_lobby_pump(void) {}
void psx_lobby_request_list(void) {}
void psx_lobby_set_game_identity(const char*, const char*) {}
void psx_lobby_set_disc_fp(const char*) {}
void psx_lobby_set_max_slots(int) {}
void psx_lobby_resume_waiting_room_rtt(void) {}
void psx_lobby_clear_signals(void) {}
void psx_lobby_set_ice_signal_accept(int) {}
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer*) {}
void psx_lobby_clear_launch_pending(void) {}

// A non-empty PSX_NET_LOBBY_URL wins; otherwise the loopback default is used.
const char* psx_lobby_default_url(void) {
    if (const char* v = env_value("PSX_NET_LOBBY_URL"))
        return v;
    return kDefaultLobbyUrl;
}

// Needs room for "openbios" plus its terminator, 9 bytes, so the name is never cut short. Returns
// -1 for a null or smaller buffer without writing, and 0 after writing the name.
int psx_lobby_settle_session_bios(char* buffer, size_t capacity) {
    if (!buffer || capacity < 9)
        return -1;
    copy_text(buffer, capacity, "openbios");
    return 0;
}

} // extern "C"
