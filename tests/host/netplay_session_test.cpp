// The host's netplay side in process, over a session double: the service's
// entry points, the disc identity, the split-screen query and the lobby are
// recording stand-ins the cases set, so the paths that only a real session
// reaches run here. The switches read once per process (PSX_NETPLAY_TIMING,
// PSX_NET_FMV_PRESENT_DIV) have one ctest entry per setting.
#include "core/cycles.h"
#include "core/scheduler.h"
#include "host/config_layers.h"
#include "host/frame.h"
#include "host/host_services.h"
#include "host/host_shell.h"
#include "host/host_state.h"
#include "host/netplay_session.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "host/pacing.h"
#include "host/present_window.h"
#include "host/startup.h"
#include "media/disc_identity.h"
#include "platform/sdl3.h"
#include "tests/core/support/child.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Runs the host's netplay session code in process. The extern "C" functions below answer session
// queries from the single g_s and append each side effect (shutdown, viewport, lobby, disc
// fingerprint, debug server) to g_s.calls, and identify_disc returns g_s.identity. Every test
// calls reset_session first and then sets only the fields its path reads. The tests cover the
// start and its refusals, the split-screen aspect, first-tick admission, the soft exit inside and
// outside the lobby, and the presentation holds, crops and timing. Two tests take their
// expectation from PSX_NETPLAY_TIMING or PSX_NET_FMV_PRESENT_DIV in the environment.
struct SessionDouble {
    int active = 0;
    int slot = 0;
    int split = 0; // the last frame was a vertical split screen
    // This is what psx_netplay_start returns. A value of 0 also marks the session active; any
    // other value leaves it inactive.
    int start_result = 0;
    // Appears in the printed start line. The value "ice" makes that line show peer=(ice) instead
    // of the configured peer.
    const char* transport = "udp";
    // Returned as the current simulation tick. The catch-up log line reports it, and the
    // resimulation test compares it with the watermark.
    uint32_t sim = 0;
    int resimulating = 0, fmv_media = 0;
    // The number of confirmed frames still to replay. A value of 100 makes the resimulation test
    // take one live catch-up present.
    uint32_t confirmed_remaining = 0;
    // When set, psx_netplay_poll_admit returns 0 and psx_netplay_peer_disconnected returns it.
    int peer_gone = 0;
    // Lets a test show that the barrier returned without polling even once.
    int poll_admit_calls = 0;
    int depth24 = 0, mdec_active = 0;
    // The number of SDL_RenderPresent calls, which is how the hold test sees each repeated frame.
    int renders_presented = 0;
    // Holds a copy of each config passed to psx_netplay_start, including starts that fail.
    std::vector<NetplayConfig> started;
    std::vector<std::string> calls;
    // Returned as is by identify_disc. reset_session makes it pass with fingerprint ab12.
    TarnisV4::DiscIdentity identity;
};
SessionDouble g_s;

// Puts g_s back to its defaults with a disc that passes the online check. It also clears the
// presentation state, the viewport and disc globals, and any pending return-to-lobby request, so
// no test sees a previous test's session. g_headless keeps windowing off except in the one test
// that opens a window.
void reset_session() {
    g_s = SessionDouble{};
    g_s.identity.netplay_ok = true;
    g_s.identity.toc_fingerprint = "ab12";
    netplay_presentation_reset_for_test();
    g_netplay_from_lobby = true; // an exit outside the lobby would end this process
    g_netplay_vsync_forced_off = false;
    g_netplay_local_viewport = 0;
    g_netplay_local_viewport_aspect = 0;
    g_session_disc_fp.clear();
    g_session_netplay_disc_ok = false;
    g_headless = true;
    psx_clear_return_to_lobby();
}

// Checks whether any recorded call equals the given string exactly; the order of calls is ignored.
bool called(const std::string& call) {
    for (const std::string& c : g_s.calls)
        if (c == call)
            return true;
    return false;
}

} // namespace

extern "C" {
int psx_netplay_active(void) {
    return g_s.active;
}
int psx_netplay_local_slot(void) {
    return g_s.slot;
}
// Copies the config before the result is known, so a refused start is still recorded.
int psx_netplay_start(const NetplayConfig* config) {
    g_s.started.push_back(*config);
    if (g_s.start_result == 0)
        g_s.active = 1;
    return g_s.start_result;
}
const char* psx_netplay_transport_name(void) {
    return g_s.transport;
}
// Shutdown also marks the session inactive, so later queries see it as ended.
void psx_netplay_shutdown(void) {
    g_s.calls.push_back("netplay shutdown");
    g_s.active = 0;
}
uint32_t psx_netplay_sim_tick(void) {
    return g_s.sim;
}
int psx_netplay_is_resimulating(void) {
    return g_s.resimulating;
}
int psx_netplay_rb_fmv_media_active(void) {
    return g_s.fmv_media;
}
uint32_t psx_netplay_rb_confirmed_remaining(void) {
    return g_s.confirmed_remaining;
}
// Each call is counted, and admission succeeds unless the peer is gone.
int psx_netplay_poll_admit(void) {
    g_s.poll_admit_calls++;
    return !g_s.peer_gone;
}
int psx_netplay_peer_disconnected(uint32_t) {
    return g_s.peer_gone;
}
int32_t gpu_last_frame_vertical_split_screen(void) {
    return g_s.split;
}
void gpu_ws_set_netplay_local_viewport(int32_t enabled, int32_t viewport) {
    g_s.calls.push_back("viewport " + std::to_string(enabled) + " " + std::to_string(viewport));
}
int32_t gpu_display_is_depth24(void) {
    return g_s.depth24;
}
int mdec_recently_active(uint32_t) {
    return g_s.mdec_active;
}
void psx_lobby_set_disc_fp(const char* fingerprint) {
    g_s.calls.push_back(std::string("disc fp ") + fingerprint);
}
void psx_lobby_disconnect(void) {
    g_s.calls.push_back("lobby disconnect");
}
void debug_server_shutdown(void) {
    g_s.calls.push_back("debug server shutdown");
}
// Counts what reaches the window; nothing is shown.
void SDL_RenderPresent(SDL_Renderer*) {
    g_s.renders_presented++;
}
}

namespace TarnisV4 {
// Records the path and whether an expectation was passed. The start test expects one, and the ICE
// test checks that its empty path produces no call with one.
DiscIdentity identify_disc(const std::string& path, const std::string&, uint32_t, bool, bool,
                           const NetplayDiscExpect* expect) {
    g_s.calls.push_back("identify " + path + (expect ? " with expectation" : ""));
    return g_s.identity;
}
} // namespace TarnisV4

// ---- start --------------------------------------------------------------------------------

// What the service is started with: the command line's input player is
// replaced by 0 and the slot count by 1, whatever was asked.
TEST(NetplayStart, StartsWithInputPlayerZeroAndOneSlot) {
    // Resets the session before parsing the command line.
    reset_session();
    StartupContext ctx;
    const char* args[] = {"host", "--netplay", "--net-input-player", "3", "--net-bind", "127.0.0.1:7000",
                          "--net-peer", "10.0.0.2:7000", "--net-delay", "4"};
    // Parses a real command line, so the test also confirms that input player 3 reaches the config
    // before the start replaces it.
    parse_command_line(ctx, int(sizeof args / sizeof *args), const_cast<char**>(args));
    ASSERT_EQ(ctx.netplay.input_player, 3);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(netplay_session_start(ctx.netplay, "/discs/game.cue"));
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    // Whatever the command line asked for, the service receives input player 0 and a slot count of
    // 1, while the bind address passes through unchanged.
    ASSERT_EQ(g_s.started.size(), 1u);
    EXPECT_EQ(g_s.started[0].input_player, 0);
    EXPECT_EQ(g_s.started[0].slots, 1);
    EXPECT_STREQ(g_s.started[0].bind, "127.0.0.1:7000");
    EXPECT_TRUE(called("identify /discs/game.cue with expectation"));
    EXPECT_TRUE(called("disc fp ab12"));
    // The fingerprint from identify_disc is stored, sent to the lobby, and the disc is marked fit
    // for netplay.
    EXPECT_EQ(g_session_disc_fp, "ab12");
    EXPECT_TRUE(g_session_netplay_disc_ok);
    EXPECT_NE(out.find("tarnis: netplay transport=udp slot=0 input_player=0 delay=4 force_turn=0 bind=127.0.0.1:7000 "
                       "peer=10.0.0.2:7000 session=1\n"),
              std::string::npos)
        << out;
    // The successful start applies the split-screen aspect again: off here.
    EXPECT_TRUE(called("viewport 0 0"));
}

TEST(NetplayStart, AnIceTransportNamesNoPeer) {
    reset_session();
    g_s.transport = "ice";
    g_session_netplay_disc_ok = true;
    g_session_disc_fp = "cd34";
    NetplayConfig config;
    psx_netplay_config_defaults(&config);
    strcpy(config.peer, "10.0.0.2:7000");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(netplay_session_start(config, ""));
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("bind=0.0.0.0:7777 peer=(ice) session=1\n"), std::string::npos) << out;
    EXPECT_FALSE(called("identify  with expectation")) << "no disc to identify";
}

// Each refusal, on standard error, before the service is asked.
TEST(NetplayStart, RefusesADiscThatFailsTheOnlinePolicy) {
    // A disc is refused when the policy fails or the fingerprint is empty. With an empty reason
    // the message uses the generic text in parentheses, and a given reason replaces that text.
    struct Case {
        const char* what;
        bool netplay_ok;
        const char* reason;
        const char* fingerprint;
        const char* expected;
    };
    const Case cases[] = {
        {"failed without a reason", false, "", "ab12",
         "tarnis: netplay refused — disc mount not valid for online (TOC fingerprint missing or policy failed)\n"},
        {"passed without a fingerprint", true, "", "",
         "tarnis: netplay refused — disc mount not valid for online (TOC fingerprint missing or policy failed)\n"},
        {"failed with a reason", false, "Disc lead-out LBA 1 != required 2.", "ab12",
         "tarnis: netplay refused — disc mount not valid for online (Disc lead-out LBA 1 != required 2.)\n"},
    };
    for (const Case& c : cases) {
        reset_session();
        g_s.identity.netplay_ok = c.netplay_ok;
        g_s.identity.netplay_error = c.reason;
        g_s.identity.toc_fingerprint = c.fingerprint;
        NetplayConfig config;
        psx_netplay_config_defaults(&config);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(netplay_session_start(config, "/discs/game.cue")) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.expected) << c.what;
        // The service is never started and the ok flag stays false, yet the fingerprint, even an
        // empty one, is stored and announced to the lobby.
        EXPECT_TRUE(g_s.started.empty()) << c.what;
        EXPECT_FALSE(g_session_netplay_disc_ok) << c.what;
        EXPECT_EQ(g_session_disc_fp, c.fingerprint) << c.what << ": the fingerprint is still kept and announced";
        EXPECT_TRUE(called(std::string("disc fp ") + c.fingerprint)) << c.what;
    }
}

// A nonzero start result goes to stderr with the slot, bind and peer. Nothing is printed to stdout
// and the viewport is not touched.
TEST(NetplayStart, TheStartFailureNamesTheResultAndTheEndpoints) {
    reset_session();
    g_s.start_result = -7;
    g_session_netplay_disc_ok = true;
    g_session_disc_fp = "cd34";
    NetplayConfig config;
    psx_netplay_config_defaults(&config);
    config.slot = 1;
    strcpy(config.peer, "10.0.0.2:7000");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(netplay_session_start(config, ""));
    fflush(stdout);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "tarnis: netplay start failed (-7) — built without selka-net, or bind/peer invalid (slot=1 "
                   "bind=0.0.0.0:7777 peer=10.0.0.2:7000)\n");
    EXPECT_EQ(out, "");
    EXPECT_FALSE(called("viewport 0 0")) << "a failed start leaves the view alone";
}

// The split-screen aspect a game asks for, applied with netplay on and off.
TEST(NetplayStart, SplitScreenAspect) {
    struct Case {
        int viewport, aspect, enabled;
        const char* viewport_call;
        const char* out;
        int num, den;
        bool adaptive;
    };
    const Case cases[] = {
        {1, 3, 1, "viewport 1 1",
         "tarnis: mod selected fixed display aspect 16:9\n"
         "tarnis: mod selected adaptive display aspect (initial 16:9, range 4:3 through 21:9)\n",
         16, 9, true},
        {1, 1, 1, "viewport 1 1", "tarnis: mod selected fixed display aspect 16:9\n", 16, 9, false},
        {1, 2, 1, "viewport 1 1", "tarnis: mod selected fixed display aspect 21:9\n", 21, 9, false},
        {1, 3, 0, "viewport 0 0", "", 4, 3, false},
        {0, 3, 1, "viewport 0 0", "", 4, 3, false},
        {1, 0, 1, "viewport 0 0", "", 4, 3, false},
    };
    for (const Case& c : cases) {
        reset_session();
        g_s.slot = 1;
        g_netplay_local_viewport = c.viewport;
        g_netplay_local_viewport_aspect = c.aspect;
        // Each case starts from fixed 4:3 and non-adaptive, which is what the cases that make no
        // change expect.
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
        g_ws_adaptive_view = false;
        testing::internal::CaptureStdout();
        apply_netplay_local_viewport_aspect(c.enabled);
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        SCOPED_TRACE(testing::Message() << "viewport " << c.viewport << " aspect " << c.aspect << " enabled "
                                        << c.enabled);
        // Exactly one viewport call is expected, even in the cases that turn the viewport off.
        EXPECT_EQ(g_s.calls, std::vector<std::string>{c.viewport_call});
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(g_video_aspect_num, c.num);
        EXPECT_EQ(g_video_aspect_den, c.den);
        EXPECT_EQ(g_ws_adaptive_view, c.adaptive);
    }
    // The cases change the aspect globals, so 4:3 is put back for later tests.
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_ws_adaptive_view = false;
}

// ---- first tick and the session's end -----------------------------------------------------

TEST(NetplayAdmission, TheFirstTickArmsTheLockstep) {
    // At sim tick 0 the admission prints the wait, forces idle skip off and arms the lockstep with
    // vsync off. Afterwards the vsync flag is set and both idle skip and automatic FMV skipping
    // are 0.
    reset_session();
    g_s.active = 1;
    g_s.sim = 0;
    g_idle_skip_enabled = 1;
    g_auto_skip_fmv = 1;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(netplay_first_tick_admission());
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "tarnis: netplay waiting for peer START + tick-0 admit…\n"
                   "tarnis: netplay — idle_skip forced off\n"
                   "tarnis: netplay lockstep armed (sim_tick=0, vsync off)\n");
    EXPECT_TRUE(g_netplay_vsync_forced_off);
    EXPECT_EQ(g_idle_skip_enabled, 0);
    EXPECT_EQ(g_auto_skip_fmv, 0);
    // Reset so later tests do not start with vsync forced off.
    g_netplay_vsync_forced_off = false;
}

// A peer lost before tick 0, in a lobby session: the game is torn down, the
// lobby left, and main ends with status 0.
TEST(NetplayAdmission, APeerLostBeforeTheFirstTickReturnsToTheLobby) {
    // A gone peer makes the admission fail. Because g_netplay_from_lobby is true, the session goes
    // back to the lobby: the lobby disconnect is recorded, the debug server is left running, and
    // the return request is already cleared when the call returns.
    reset_session();
    g_s.active = 1;
    g_s.peer_gone = 1;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(netplay_first_tick_admission());
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("tarnis: netplay ended (netplay_peer_disconnect) — returning to lobby\n"), std::string::npos)
        << out;
    EXPECT_TRUE(called("lobby disconnect"));
    EXPECT_FALSE(called("debug server shutdown"));
    EXPECT_EQ(psx_return_to_lobby_requested(), 0) << "the teardown clears the request";
}

TEST(NetplaySoftExit, FromTheLobbyTheProcessGoesOn) {
    reset_session();
    g_s.active = 1;
    g_netplay_vsync_forced_off = true;
    // Tries both a named origin and null; null prints "?" in the message. The request is cleared
    // before each pass, so each call must set it again.
    for (const char* origin : {"x", (const char*)nullptr}) {
        psx_clear_return_to_lobby();
        testing::internal::CaptureStdout();
        netplay_soft_exit(origin);
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, std::string("tarnis: netplay ended (") + (origin ? origin : "?") + ") — returning to lobby\n");
        EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    }
    // After the exits the vsync flag is off and the service shutdown is recorded.
    EXPECT_FALSE(g_netplay_vsync_forced_off) << "the swap interval is the user's again";
    EXPECT_TRUE(called("netplay shutdown"));
    EXPECT_FALSE(called("debug server shutdown"));
    psx_clear_return_to_lobby();
}

TEST(NetplaySoftExit, OutsideTheLobbyTheProcessEndsWithStatusZero) {
    // Runs in a child process because the exit ends the process outside the lobby. If the call
    // returned, _exit(3) would give status 3, so status 0 shows the end came from
    // netplay_soft_exit.
    const child::Result r = child::run([] {
        reset_session();
        g_s.active = 1;
        g_netplay_from_lobby = false;
        netplay_soft_exit("netplay_escape");
        _exit(3); // not reached
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.stderr_text;
}

// ---- presentation -------------------------------------------------------------------------

TEST(NetplayPresentation, WithoutASessionNothingHappens) {
    // With no session active, every presentation hook does nothing, even though split, slot 0 and
    // the viewport option would crop during a session.
    reset_session();
    g_s.active = 0;
    g_s.slot = 0;
    g_s.split = 1;
    g_netplay_local_viewport = 1;
    netplay_barrier_admit();
    EXPECT_EQ(g_s.poll_admit_calls, 0) << "the barrier returned at once";
    EXPECT_EQ(netplay_local_viewport_slot(), -1);
    uint32_t pixels[6] = {1, 2, 3, 4, 5, 6};
    int width = 3;
    EXPECT_FALSE(crop_present_to_netplay_local_viewport(pixels, &width, 2));
    EXPECT_EQ(width, 3);
    EXPECT_EQ(std::vector<uint32_t>(pixels, pixels + 6), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    netplay_note_present();
    netplay_note_present();
    EXPECT_EQ(netplay_timing().gap_count, 0u);
    // Admission without a session succeeds at once and does not force vsync off.
    EXPECT_TRUE(netplay_first_tick_admission());
    EXPECT_FALSE(g_netplay_vsync_forced_off);
    EXPECT_FALSE(netplay_fmv_present_hold());
}

// The cases bound the interval to 8 through 33 ms. 0, -5 and 7.4 give 8; 50 and 33.4 give 33;
// 16.68 rounds to 17; 20 stays 20.
TEST(NetplayPresentation, HoldInterval) {
    const struct {
        double period_ms;
        uint32_t interval_ms;
    } cases[] = {{16.68, 17}, {0, 8}, {50, 33}, {20, 20}, {7.4, 8}, {33.4, 33}, {-5, 8}};
    for (const auto& c : cases)
        EXPECT_EQ(netplay_hold_interval_ms(c.period_ms), c.interval_ms) << c.period_ms << " ms";
}

// The held software frame is shown again once per hold interval, and only
// once a frame exists to show.
TEST(NetplayPresentation, HeldFrameIsShownAgainOncePerInterval) {
    // Needs a real SDL video subsystem and a software window. Renderer 0 with no GL or Vulkan
    // active makes the software hold the path that presents.
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    reset_session();
    g_s.active = 1;
    g_headless = false;
    g_video_renderer = 0;
    g_video_scale = 1;
    g_video_win_w = 640;
    g_video_win_w_explicit = true;
    gr_set_backend(0);
    gpu_init();
    ASSERT_TRUE(host_window_bring_up("netplay hold", nullptr));
    ASSERT_FALSE(g_gl_active || g_vk_active);
    const double period = g_frame_period_ms;
    // A period of 16.68 ms gives a 17 ms hold interval, as the HoldInterval cases show.
    g_frame_period_ms = 16.68;

    netplay_hold_last_present_tick_at(1000);
    EXPECT_EQ(g_s.renders_presented, 0) << "no frame to hold yet";
    gpu_write_gp1(0x08000001u); // 320 x 240
    gpu_write_gp1(0x03000000u); // display on
    // Shows one frame and keeps it as the held software frame.
    present_frame();
    ASSERT_EQ(g_s.renders_presented, 1);
    ASSERT_TRUE(present_sw_hold_valid());
    // Traced: the hold at 1000 shows the frame again. 1010 and 1016 are under 17 ms later and show
    // nothing. 1017 is exactly 17 ms later and shows it. 1020 is 3 ms later and does not. 1040 is
    // 23 ms after 1017 and shows it.
    const struct {
        uint64_t now_ms;
        int presented;
    } steps[] = {{1000, 2}, {1010, 2}, {1016, 2}, {1017, 3}, {1020, 3}, {1040, 4}};
    for (const auto& s : steps) {
        netplay_hold_last_present_tick_at(s.now_ms);
        EXPECT_EQ(g_s.renders_presented, s.presented) << "at " << s.now_ms;
    }
    // Restores the period and tears the window down so later tests run headless again.
    g_frame_period_ms = period;
    host_window_tear_down();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    g_headless = true;
}

// With 24 frames left the catch-up never presents live; with 25 it presents live at most once per
// 150 ms. 1000 presents, 1001 and 1149 do not, 1150 is 150 ms later and presents, 1200 does not,
// and 1400 does.
TEST(NetplayPresentation, CatchUpPresentsLiveAtMostEvery150Ms) {
    reset_session();
    g_s.sim = 40;
    testing::internal::CaptureStderr();
    for (uint64_t t : {1000, 5000, 100000})
        EXPECT_FALSE(netplay_replay_catchup_should_live_present_at(24, t)) << "24 frames left at " << t;
    const struct {
        uint64_t now_ms;
        bool live;
    } steps[] = {{1000, true}, {1001, false}, {1149, false}, {1150, true}, {1200, false}, {1400, true}};
    for (const auto& s : steps)
        EXPECT_EQ(netplay_replay_catchup_should_live_present_at(25, s.now_ms), s.live) << "at " << s.now_ms;
    g_s.sim = 41;
    EXPECT_TRUE(netplay_replay_catchup_should_live_present_at(300, 2000));
    // Three live presents at sim 40 log one line, and moving to sim 41 logs a second line.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "tarnis: rb catchup frontier_rem=25 sim=40 target=0 present=live\n"
                   "tarnis: rb catchup frontier_rem=300 sim=41 target=0 present=live\n")
        << "one line per simulation tick";
}

// The local half of a vertical split screen, for each slot: of a row of 5
// columns slot 0 keeps 0-1 and slot 1 keeps 3-4, rows packed.
TEST(NetplayPresentation, CropKeepsTheLocalHalf) {
    // rows is a 5 by 2 image. Slot 0 keeps columns 0-1 and slot 1 keeps 3-4, while column 2 is
    // dropped. Slot 2 or -1, no split, or the option off leave the image whole with width 5 and
    // slot -1.
    struct Case {
        int slot, split, option;
        bool cropped;
        std::vector<uint32_t> pixels;
    };
    const std::vector<uint32_t> rows = {0, 1, 2, 3, 4, 10, 11, 12, 13, 14};
    const Case cases[] = {
        {0, 1, 1, true, {0, 1, 10, 11}},
        {1, 1, 1, true, {3, 4, 13, 14}},
        {2, 1, 1, false, rows},
        {-1, 1, 1, false, rows},
        {0, 0, 1, false, rows},
        {0, 1, 0, false, rows},
    };
    for (const Case& c : cases) {
        reset_session();
        g_s.active = 1;
        g_s.slot = c.slot;
        g_s.split = c.split;
        g_netplay_local_viewport = c.option;
        std::vector<uint32_t> pixels = rows;
        int width = 5;
        SCOPED_TRACE(testing::Message() << "slot " << c.slot << " split " << c.split << " option " << c.option);
        EXPECT_EQ(netplay_local_viewport_slot(), c.cropped ? c.slot : -1);
        EXPECT_EQ(crop_present_to_netplay_local_viewport(pixels.data(), &width, 2), c.cropped);
        EXPECT_EQ(width, c.cropped ? 2 : 5);
        // Only the first width*2 values are compared, because a crop packs the kept rows at the
        // front and leaves the tail as it was.
        pixels.resize(size_t(width) * 2);
        EXPECT_EQ(pixels, c.cropped ? c.pixels : rows);
    }
    reset_session();
    g_s.active = 1;
    g_s.split = 1;
    g_netplay_local_viewport = 1;
    uint32_t one = 7;
    int width = 1;
    // A width of 1 is refused even with the split, option and session all on.
    EXPECT_FALSE(crop_present_to_netplay_local_viewport(&one, &width, 1)) << "one column has no halves";
}

// A re-simulated frame is shown only when it is new and live catch-up allows;
// a shown frame moves the watermark.
TEST(NetplayPresentation, ResimulatedFramesAreHeldUntilNew) {
    // Traced: a normal frame at sim 10 is shown and sets the watermark to 10. During resimulation,
    // 8 and 10 are held. 11 is shown and moves the watermark to 11. 12 during FMV media is held,
    // and 0xFFFFFFFF is also held. Sim 9 with 100 left is shown once without moving the watermark,
    // then held. A normal frame at 0 is shown and leaves 11.
    reset_session();
    g_s.active = 1;
    const struct {
        int resimulating, fmv_media;
        uint32_t sim, remaining;
        bool held;
        uint32_t watermark;
    } steps[] = {
        {0, 0, 10, 0, false, 10},          {1, 0, 8, 0, true, 10},          {1, 0, 10, 0, true, 10},
        {1, 0, 11, 0, false, 11},          {1, 1, 12, 0, true, 11},         {1, 0, 0xFFFFFFFFu, 0, true, 11},
        {1, 0, 9, 100, false, 11}, // far behind: one live catch-up present
        {1, 0, 9, 100, true, 11},  // and not again within 150 ms
        {0, 0, 0, 0, false, 11},
    };
    // Captures stderr to keep the catch-up log lines out of the test output; they are read and
    // discarded after the loop.
    testing::internal::CaptureStderr();
    for (const auto& s : steps) {
        g_s.resimulating = s.resimulating;
        g_s.fmv_media = s.fmv_media;
        g_s.sim = s.sim;
        g_s.confirmed_remaining = s.remaining;
        EXPECT_EQ(netplay_resim_present_hold(), s.held) << "sim " << s.sim;
        EXPECT_EQ(s_netplay_present_sim_watermark, s.watermark) << "sim " << s.sim;
    }
    testing::internal::GetCapturedStderr();
}

// PSX_NET_FMV_PRESENT_DIV: a number 1..8, anything else 2; one frame in d of
// a 24-bit movie is presented.
TEST(NetplayPresentation, FmvPresentDivisor) {
    // Unset gives 2, "3" and "1" are used as given, "9" is out of range and "4x" is not a plain
    // number, so both give 2. A setting missing from the table fails the test.
    const char* setting = getenv("PSX_NET_FMV_PRESENT_DIV");
    const struct {
        const char* setting;
        int divisor;
    } table[] = {{nullptr, 2}, {"3", 3}, {"1", 1}, {"9", 2}, {"4x", 2}};
    int divisor = -1;
    for (const auto& t : table)
        if ((!setting && !t.setting) || (setting && t.setting && !strcmp(setting, t.setting)))
            divisor = t.divisor;
    ASSERT_NE(divisor, -1) << "no expectation for PSX_NET_FMV_PRESENT_DIV=" << setting;
    reset_session();
    g_s.active = 1;
    g_s.depth24 = 1;
    g_s.mdec_active = 1;
    std::string pattern, expected;
    // Over 12 frames of a 24-bit movie, frame 0 is presented and then every divisor-th frame. With
    // 3 the pattern is PhhPhhPhhPhh.
    for (int frame = 0; frame < 12; frame++) {
        pattern += netplay_fmv_present_hold() ? 'h' : 'P';
        expected += frame % divisor == 0 ? 'P' : 'h';
    }
    EXPECT_EQ(pattern, expected) << "divisor " << divisor;
    // Not a movie, or not 24-bit: every frame is presented.
    for (const auto& [depth24, mdec] : {std::pair{0, 1}, std::pair{1, 0}}) {
        g_s.depth24 = depth24;
        g_s.mdec_active = mdec;
        for (int frame = 0; frame < 4; frame++)
            EXPECT_FALSE(netplay_fmv_present_hold());
    }
}

// PSX_NETPLAY_TIMING: presents during a session record their gaps, at most
// 128 between two reports; without the switch nothing is recorded.
TEST(NetplayPresentation, PresentGaps) {
    const char* setting = getenv("PSX_NETPLAY_TIMING");
    // The switch counts as on for any non-empty value that does not start with '0'.
    const bool on = setting && setting[0] && setting[0] != '0';
    reset_session();
    g_s.active = 1;
    // 200 presents give 199 gaps, of which at most 128 are kept.
    for (int i = 0; i < 200; i++)
        netplay_note_present();
    EXPECT_EQ(netplay_timing().gap_count, on ? 128u : 0u);
    netplay_timing_clear();
    netplay_note_present();
    // After clearing, one more present records a gap because the previous present's time is still
    // kept.
    EXPECT_EQ(netplay_timing().gap_count, on ? 1u : 0u) << "the stamp outlives a report";
    g_s.active = 0;
    netplay_note_present();
    // With the session inactive, a present adds nothing to the count.
    EXPECT_EQ(netplay_timing().gap_count, on ? 1u : 0u) << "nothing without a session";
}
