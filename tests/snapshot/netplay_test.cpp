// The netplay entry points of a build without a network component: every
// one answers "no session", and the few with behaviour do what main and the
// self-check rely on.
#include "snapshot/netplay.h"

#include "input/sio.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Pairs a function's name, used in failure messages, with a call that returns its answer widened
// to long long.
struct Answer {
    const char* name;
    std::function<long long()> call;
};

// ANS turns the function name into a string and wraps the call in a lambda with no captures that
// casts the result to long long. Entry points with different return types can then share one
// table.
#define ANS(f, ...)                                                                                                    \
    Answer {                                                                                                           \
#f, [] { return (long long)f(__VA_ARGS__); }                                                                   \
    }
// VOID does the same for functions that return nothing and reports 0, so they can go through
// expect_all too.
#define VOID(f, ...)                                                                                                   \
    Answer {                                                                                                           \
#f, [] { f(__VA_ARGS__); return 0LL; }                                                                                 \
    }

// Calls every entry in table order and names each one whose answer differs from want. A failing
// entry does not stop the ones after it.
void expect_all(const std::vector<Answer>& table, long long want) {
    for (const Answer& a : table)
        EXPECT_EQ(a.call(), want) << a.name;
}

TEST(Netplay, EveryEntryPointAnswersNoSession) {
    // The address of this zeroed state goes into the static pointer c, because the lambdas made by
    // VOID capture nothing and can only reach variables with static storage.
    CPUState cpu{};
    static CPUState* c = &cpu;
    // Queries and requests that answer 0 when there is no session, including those given null,
    // zero or small sample arguments.
    expect_all({ANS(psx_netplay_active),
                ANS(psx_netplay_is_resimulating),
                ANS(psx_netplay_is_running),
                ANS(psx_netplay_ice_failed),
                ANS(psx_netplay_input_player),
                ANS(psx_netplay_sim_tick),
                ANS(psx_netplay_cd_bisect_active),
                ANS(psx_netplay_needs_local_sample),
                ANS(psx_netplay_input_desync, nullptr, nullptr, nullptr),
                ANS(psx_netplay_peer_disconnected, 0),
                ANS(psx_netplay_is_host),
                ANS(psx_netplay_request_save, 1),
                ANS(psx_netplay_request_load, 1),
                ANS(psx_netplay_in_load_barrier),
                ANS(psx_netplay_consume_load_apply_failed),
                ANS(psx_netplay_remote_lead),
                ANS(psx_netplay_catchup_budget),
                ANS(psx_netplay_resolved_through),
                ANS(psx_netplay_hash_confirm_through),
                ANS(psx_netplay_rollback_mode),
                ANS(psx_netplay_rb_top_level_resume_active),
                ANS(psx_netplay_rb_begin_rewind, 5),
                ANS(psx_netplay_rb_tip_extend),
                ANS(psx_netplay_rb_rewind_suppressed),
                ANS(psx_netplay_rb_fmv_defer_rewind),
                ANS(psx_netplay_rb_fmv_media_active),
                ANS(psx_netplay_rb_lockstep_no_invent),
                ANS(psx_netplay_rb_fmv_settle_active),
                ANS(psx_netplay_rb_fmv_desync_hold),
                ANS(psx_netplay_rb_post_fmv_heal_eligible),
                ANS(psx_netplay_rb_fmv_episode_unsafe),
                ANS(psx_netplay_rb_media_kf_probe_match),
                ANS(psx_netplay_rb_media_kf_on_ready),
                ANS(psx_netplay_rb_media_kf_busy),
                ANS(psx_netplay_rb_take_promote_sweep),
                ANS(psx_netplay_rb_fmv_unlock_grace_active),
                ANS(psx_netplay_rb_boot_dig0_gate),
                ANS(psx_netplay_rb_active),
                ANS(psx_netplay_rb_is_resimulating),
                ANS(psx_netplay_rb_tip_holding),
                ANS(psx_netplay_rb_episode_target),
                ANS(psx_netplay_rb_tip_hold_invent_slack),
                ANS(psx_netplay_rb_tip_hold_rereplay_pending),
                ANS(psx_netplay_rb_tip_hold_rereplay_from),
                ANS(psx_netplay_rb_tip_runway),
                ANS(psx_netplay_rb_ignore_peer_frame_commit),
                ANS(psx_netplay_rb_abort_resim_core_mismatch),
                ANS(psx_netplay_rb_load_pending),
                ANS(psx_netplay_rb_baseline_fork_cap),
                ANS(psx_netplay_rb_try_admit),
                ANS(psx_netplay_rb_confirmed_frontier),
                ANS(psx_netplay_rb_confirmed_remaining),
                ANS(psx_netplay_rb_episode_count),
                ANS(psx_netplay_rb_take_replay_ticks),
                ANS(psx_netplay_rb_replay_ticks_total),
                ANS(psx_netplay_rb_phase),
                ANS(psx_netplay_rb_snap_count),
                ANS(psx_netplay_rb_sticky_bb_pc),
                ANS(psx_netplay_rb_rtt_estimate_ms),
                ANS(np_sched_pre_admit, 3),
                ANS(psx_lobby_connected),
                ANS(psx_lobby_connecting),
                ANS(psx_lobby_list_count),
                ANS(psx_lobby_list_get, 0, nullptr, 0),
                ANS(psx_lobby_in_lobby),
                ANS(psx_lobby_is_host),
                ANS(psx_lobby_member_count),
                ANS(psx_lobby_member_get, 0, nullptr, 0),
                ANS(psx_lobby_member_is_host, 0),
                ANS(psx_lobby_poll_signal, nullptr, 0),
                ANS(psx_lobby_local_ready),
                ANS(psx_lobby_all_ready),
                ANS(psx_lobby_launch_pending)},
               0);
    // Calls that start a session or act on a lobby answer -1 here, and so does the local slot
    // query.
    expect_all({ANS(psx_netplay_local_slot), ANS(psx_netplay_start, nullptr), ANS(psx_lobby_connect, "ws://x"),
                ANS(psx_lobby_create, "r"), ANS(psx_lobby_join, "r"), ANS(psx_lobby_leave), ANS(psx_lobby_kick, "p"),
                ANS(psx_lobby_move_member, "p", 1), ANS(psx_lobby_set_match_caps, nullptr),
                ANS(psx_lobby_member_latency_ms, 0), ANS(psx_lobby_send_signal, "p", "t"),
                ANS(psx_lobby_request_turn_credentials), ANS(psx_lobby_set_ready, 1), ANS(psx_lobby_request_start)},
               -1);
    // These two answer 1 rather than 0.
    expect_all({ANS(psx_netplay_poll_admit), ANS(np_sched_real_delay_enabled)}, 1);
    // Fixed answers that do not depend on a session: input delay 2 and a 1500 ms liveness timeout.
    EXPECT_EQ(psx_netplay_input_delay(), 2);
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500u);
    // The first argument comes back unchanged; the second plays no part in the result.
    EXPECT_EQ(np_sched_wire_for_sim(0xDEADBEEFu, 9), 0xDEADBEEFu);
    // Even a config filled in by the defaults cannot start a session, so the answer is -1.
    NetplayConfig any{};
    psx_netplay_config_defaults(&any);
    EXPECT_EQ(psx_netplay_start(&any), -1);
    // The transport name is "none" and the version "0.1.1". Every other string is empty, and
    // EXPECT_STREQ also rules out a null pointer here.
    for (auto [name, text, want] : std::vector<std::tuple<const char*, const char*, const char*>>{
             {"transport", psx_netplay_transport_name(), "none"},
             {"stall tag", np_sched_admit_stall_tag(), ""},
             {"display name", psx_lobby_display_name(), ""},
             {"player id", psx_lobby_player_id(), ""},
             {"disc fp", psx_lobby_disc_fp(), ""},
             {"host id", psx_lobby_host_player_id(), ""},
             {"version", psx_lobby_game_version(), "0.1.1"}})
        EXPECT_STREQ(text, want) << name;
    // Each struct accessor returns a non-null pointer whose bytes are all zero over the full size
    // of its type.
    for (const auto& [name, p, n] : std::vector<std::tuple<const char*, const void*, size_t>>{
             {"join", psx_lobby_join_info(), sizeof(PsxLobbyJoinInfo)},
             {"caps", psx_lobby_match_caps(), sizeof(PsxLobbyMatchCaps)},
             {"turn", psx_lobby_turn_credentials(), sizeof(PsxLobbyTurnCredentials)},
             {"bios", psx_lobby_bios_offer(), sizeof(PsxLobbyBiosOffer)}}) {
        ASSERT_NE(p, nullptr) << name;
        // A zero-filled vector of n bytes is the reference for memcmp.
        const std::vector<uint8_t> zero(n, 0);
        EXPECT_EQ(memcmp(p, zero.data(), n), 0) << name;
    }
    // The do-nothing entry points run without effect on what is asked later.
    expect_all({VOID(psx_netplay_diag_tick),
                VOID(psx_netplay_shutdown),
                VOID(psx_netplay_cold_reset),
                VOID(psx_netplay_stage_local, 1, nullptr, 0),
                VOID(psx_netplay_pad_trace_dev, "x", 1, 0),
                VOID(psx_netplay_on_rb_snap_loaded),
                VOID(psx_netplay_hc_fork_recovery_restart),
                VOID(psx_netplay_hc_fork_recovery_clear),
                VOID(psx_netplay_cd_bisect_arm, 1),
                VOID(psx_netplay_touch_peer_liveness),
                VOID(psx_netplay_bind_guest_saves),
                VOID(psx_netplay_pump),
                VOID(psx_netplay_finish_frame),
                VOID(psx_netplay_catchup_consume_frame),
                VOID(psx_netplay_wait_recv, 5),
                VOID(psx_netplay_bind_cpu, c),
                VOID(psx_netplay_poll_snap, c, 4),
                VOID(psx_netplay_rb_bind, c),
                VOID(psx_netplay_rb_start),
                VOID(psx_netplay_rb_shutdown),
                VOID(psx_netplay_rb_cold_reset),
                VOID(psx_netplay_rb_poll, c, 4),
                VOID(psx_netplay_rb_flush_resume),
                VOID(psx_netplay_rb_request_snap),
                VOID(psx_netplay_rb_clear_fmv_desync_hold),
                VOID(psx_netplay_rb_request_post_fmv_heal_kf),
                VOID(psx_netplay_rb_poll_replay_stall),
                VOID(psx_netplay_rb_pump),
                VOID(psx_netplay_rb_boot_dig0_note_local, 1),
                VOID(psx_netplay_rb_boot_dig0_note_peer, 1),
                VOID(psx_netplay_rb_tip_hold_block_quiet),
                VOID(psx_netplay_rb_finish_frame),
                VOID(psx_netplay_rb_ownership_step),
                VOID(np_sched_bind, nullptr),
                VOID(np_sched_reset_session),
                VOID(np_sched_sync_delay_from_session),
                VOID(np_sched_note_remote_hit, 1),
                VOID(np_sched_post_admit, 1),
                VOID(np_sched_set_admit_stall, "t"),
                VOID(np_sched_clear_admit_stall),
                VOID(np_sched_note_mispredict, 1),
                VOID(np_sched_note_episode_boundary, 1),
                VOID(psx_netplay_timesync_on_episode_boundary, 1),
                VOID(np_sched_arm_absurd_invent_catchup),
                VOID(psx_lobby_disconnect),
                VOID(psx_lobby_set_display_name, "n"),
                VOID(psx_lobby_pump),
                VOID(psx_lobby_request_list),
                VOID(psx_lobby_set_game_identity, "g", "v"),
                VOID(psx_lobby_set_disc_fp, "f"),
                VOID(psx_lobby_set_max_slots, 4),
                VOID(psx_lobby_resume_waiting_room_rtt),
                VOID(psx_lobby_clear_signals),
                VOID(psx_lobby_set_ice_signal_accept, 1),
                VOID(psx_lobby_set_bios_offer, nullptr),
                VOID(psx_lobby_clear_launch_pending)},
               0);
    // After all the no-op calls, shutdown and the lobby setters among them (the display name was
    // set to "n"), the earlier answers still hold: inactive, with an empty name.
    EXPECT_EQ(psx_netplay_active(), 0);
    EXPECT_STREQ(psx_lobby_display_name(), "");
}

// Entry points with output parameters: what each one writes, and what it leaves alone.
TEST(Netplay, WritingEntryPointsFillWhatTheyAreGiven) {
    uint32_t recovered = 0x1234;
    CPUState cpu{};
    // Returns 0 and does not write its output, so the value set beforehand is still there.
    EXPECT_EQ(psx_netplay_rb_recover_null_pc(&cpu, &recovered), 0);
    EXPECT_EQ(recovered, 0x1234u) << "pc untouched";

    const char* why = nullptr;
    // Returns 1 and points why at "stub"; a null why pointer is allowed.
    EXPECT_EQ(np_sched_on_remote_miss(0, 1, 2, 3, 4, &why), 1);
    EXPECT_STREQ(why, "stub");
    EXPECT_EQ(np_sched_on_remote_miss(0, 1, 2, 3, 4, nullptr), 1);

    char text[96];
    uint32_t a = 7, b = 9;
    // The buffer is filled with 'x' so the test can see that a terminator was really written.
    memset(text, 'x', sizeof text);
    // Writes "off" and sets both counters to 0, from 7 and 9.
    psx_netplay_admit_wait_info(text, sizeof text, &a, &b);
    EXPECT_STREQ(text, "off");
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
    char one = 'x';
    // With capacity 1 only the terminator fits, and null counters are skipped.
    psx_netplay_admit_wait_info(&one, 1, nullptr, nullptr);
    EXPECT_EQ(one, '\0') << "a 1-byte text holds only the terminator";
    char two[2] = {'x', 'x'};
    a = b = 5;
    // With 2 bytes, "off" is cut to "o" plus the terminator. The call returns 0, zeroes a, and
    // accepts the null second counter.
    EXPECT_EQ(psx_netplay_diag_snapshot(two, 2, &a, nullptr), 0);
    EXPECT_STREQ(two, "o");
    EXPECT_EQ(a, 0u);
    // A null buffer with size 0 and null counters must be accepted.
    psx_netplay_diag_snapshot(nullptr, 0, nullptr, nullptr);

    uint16_t buttons = 0x1234;
    // Returns 0 and sets all 16 bits of the buttons, whatever they held before; null is accepted.
    EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 0);
    EXPECT_EQ(buttons, 0xFFFF);
    EXPECT_EQ(psx_netplay_live_pad_buttons(nullptr), 0);

    // Copies src into dst but clears pc. With src.pc at 0x80012344, dst.pc comes out 0, and once
    // src.pc is also zeroed the two states match byte for byte.
    CPUState src{}, dst{};
    src.pc = 0x80012344u;
    for (int i = 0; i < 32; i++)
        src.gpr[i] = 0x1000u + uint32_t(i);
    psx_netplay_rb_cpu_for_present_digest(&dst, &src);
    EXPECT_EQ(dst.pc, 0u);
    src.pc = 0;
    EXPECT_EQ(memcmp(&dst, &src, sizeof src), 0);
    // Either pointer may be null.
    psx_netplay_rb_cpu_for_present_digest(nullptr, &src);
    psx_netplay_rb_cpu_for_present_digest(&dst, nullptr);

    char bios[16];
    memset(bios, 'z', sizeof bios);
    // "openbios" needs 9 bytes with its terminator. Capacity 8 answers -1 and writes nothing, 9
    // answers 0, and a null buffer answers -1.
    EXPECT_EQ(psx_lobby_settle_session_bios(bios, 8), -1);
    EXPECT_EQ(bios[0], 'z') << "buffer untouched";
    EXPECT_EQ(psx_lobby_settle_session_bios(nullptr, 16), -1);
    EXPECT_EQ(psx_lobby_settle_session_bios(bios, 9), 0);
    EXPECT_STREQ(bios, "openbios");
}

TEST(Netplay, PadNormaliserCentresNearStickAndDigitalPads) {
    // On the analog sample, 105 and 151 become 128 while 104 and 152 are kept, which marks the
    // edges of the band that snaps to centre from both sides. Buttons pass through unchanged and
    // valid ends as 1.
    PadSample analog{0xFFF7, 104, 105, 151, 152, 1, 0};
    psx_netplay_normalize_pad(&analog);
    EXPECT_EQ((std::vector<int>{analog.s0, analog.s1, analog.s2, analog.s3}), (std::vector<int>{104, 128, 128, 152}));
    EXPECT_EQ(analog.valid, 1);
    EXPECT_EQ(analog.buttons, 0xFFF7);
    PadSample digital{0xFFFF, 104, 105, 151, 152, 0, 0};
    // The digital sample has all four stick values set to 128 whatever they held, and valid is set
    // to 1.
    psx_netplay_normalize_pad(&digital);
    EXPECT_EQ((std::vector<int>{digital.s0, digital.s1, digital.s2, digital.s3}),
              (std::vector<int>{128, 128, 128, 128}));
    EXPECT_EQ(digital.valid, 1);
    // A null sample is accepted.
    psx_netplay_normalize_pad(nullptr);
}

TEST(Netplay, ReleasingPadsPutsPadOneAtRest) {
    sio_init();
    // Pad one starts from 0x0000; after the release it reads 0xFFFF.
    sio_set_pad_state_slot(0, 0x0000);
    psx_netplay_release_pads();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
}

using test_support::ScopedEnv;

// Fills in the defaults first and then applies the environment, so any variable that is set
// overrides its default.
NetplayConfig from_env() {
    NetplayConfig c;
    psx_netplay_config_defaults(&c);
    psx_netplay_apply_env(&c);
    return c;
}

TEST(Netplay, DefaultsAndEnvironment) {
    // With none of the variables set, the defaults come through unchanged; bind defaults to port
    // 7777 on all interfaces, and peer is empty.
    const NetplayConfig d = from_env();
    EXPECT_EQ(d.enabled, 0);
    EXPECT_EQ(d.slot, 0);
    EXPECT_EQ(d.slots, 2);
    EXPECT_EQ(d.players, 0);
    EXPECT_EQ(d.slot_mask, 0u);
    EXPECT_EQ(d.input_player, -1);
    EXPECT_EQ(d.delay, 2);
    EXPECT_EQ(d.prediction, 4);
    EXPECT_EQ(d.lobby_flag, 0);
    EXPECT_EQ(d.force_turn, 0);
    EXPECT_EQ(d.transport, 0);
    EXPECT_EQ(d.mode, 0);
    EXPECT_EQ(d.session_id, 1u);
    EXPECT_STREQ(d.bind, "0.0.0.0:7777");
    EXPECT_STREQ(d.peer, "");
    // Both functions must accept null.
    psx_netplay_config_defaults(nullptr);
    psx_netplay_apply_env(nullptr);

    // One row per variable and value: the field to read back and the value expected.
    struct Row {
        const char* var;
        const char* value;
        std::function<long long(const NetplayConfig&)> field;
        long long want;
    };
    const auto enabled = [](const NetplayConfig& c) { return (long long)c.enabled; };
    const auto transport = [](const NetplayConfig& c) { return (long long)c.transport; };
    const auto mode = [](const NetplayConfig& c) { return (long long)c.mode; };
    const auto delay = [](const NetplayConfig& c) { return (long long)c.delay; };
    // Parsing seen through the rows: "0x" and "" leave netplay off while "x" turns it on. Delay
    // keeps a negative value and reads the leading digits of "7abc". 4294967297 (2^32 + 1) ends as
    // 1 in the 32-bit session id. Transport matches "ICE" only in upper case but "lan" in either
    // case.
    for (const Row& r : std::vector<Row>{
             {"PSX_NETPLAY", "0", enabled, 0},
             {"PSX_NETPLAY", "0x", enabled, 0},
             {"PSX_NETPLAY", "x", enabled, 1},
             {"PSX_NETPLAY", "1", enabled, 1},
             {"PSX_NETPLAY", "", enabled, 0},
             {"PSX_NET_DELAY", "-3", delay, -3},
             {"PSX_NET_DELAY", "7abc", delay, 7},
             {"PSX_NET_SLOT", "3", [](const NetplayConfig& c) { return (long long)c.slot; }, 3},
             {"PSX_NET_SLOTS", "4", [](const NetplayConfig& c) { return (long long)c.slots; }, 4},
             {"PSX_NET_INPUT_PLAYER", "1", [](const NetplayConfig& c) { return (long long)c.input_player; }, 1},
             {"PSX_NET_PREDICTION", "9", [](const NetplayConfig& c) { return (long long)c.prediction; }, 9},
             {"PSX_NET_SESSION_ID", "4294967297", [](const NetplayConfig& c) { return (long long)c.session_id; }, 1},
             {"PSX_NET_TRANSPORT", "Ice", transport, 0},
             {"PSX_NET_TRANSPORT", "ICE", transport, 1},
             {"PSX_NET_TRANSPORT", "lan", transport, 2},
             {"PSX_NET_TRANSPORT", "LAN", transport, 2},
             {"PSX_NET_FORCE_TURN", "yes", [](const NetplayConfig& c) { return (long long)c.force_turn; }, 1},
             {"PSX_NET_MODE", "rb", mode, 1},
             {"PSX_NET_MODE", "rollback", mode, 1},
             {"PSX_NET_MODE", "sync", mode, 0},
         }) {
        // Sets one row's variable only for the length of the loop body, then reads the one field
        // back from a fresh config.
        ScopedEnv env(r.var, r.value);
        EXPECT_EQ(r.field(from_env()), r.want) << r.var << "=" << r.value;
    }
    {
        // "delay" sets the mode back over a rollback default.
        NetplayConfig c;
        psx_netplay_config_defaults(&c);
        c.mode = 1;
        // The mode is set to 1 by hand before the environment is applied, so "delay-sync" must
        // actively set it back to 0.
        ScopedEnv env("PSX_NET_MODE", "delay-sync");
        psx_netplay_apply_env(&c);
        EXPECT_EQ(c.mode, 0);
    }
    // A 100-character bind value keeps only its first 63 characters, while a short peer value is
    // copied whole.
    const std::string long_bind(100, 'b');
    ScopedEnv bind("PSX_NET_BIND", long_bind.c_str());
    ScopedEnv peer("PSX_NET_PEER", "10.0.0.2:7777");
    const NetplayConfig c = from_env();
    EXPECT_EQ(std::string(c.bind), long_bind.substr(0, 63));
    EXPECT_STREQ(c.peer, "10.0.0.2:7777");
}

TEST(Netplay, LobbyEndpoint) {
    {
        // An empty PSX_NET_LOBBY_URL gives the local default, the same as after the inner scope
        // ends; a non-empty value is returned as given.
        ScopedEnv env("PSX_NET_LOBBY_URL", "");
        EXPECT_STREQ(psx_lobby_default_url(), "ws://127.0.0.1:8765");
    }
    EXPECT_STREQ(psx_lobby_default_url(), "ws://127.0.0.1:8765");
    ScopedEnv env("PSX_NET_LOBBY_URL", "wss://lobby.example:9");
    EXPECT_STREQ(psx_lobby_default_url(), "wss://lobby.example:9");
}

} // namespace
