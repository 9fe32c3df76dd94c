// shutdown_runtime's order, over recording doubles of the services it stops.
#include "core/scheduler.h"
#include "host/boot.h"
#include "host/host_shell.h"
#include "host/host_state.h"
#include "host/pacing.h"
#include "host/present_window.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {
// Each double appends its name here, so the test sees both which services were stopped and in what
// order.
std::vector<std::string> g_calls;
}

extern "C" {
void psx_netplay_shutdown(void) {
    g_calls.push_back("netplay");
}
void psx_rewind_shutdown(void) {
    g_calls.push_back("rewind");
}
void memcard_flush_all(void) {
    g_calls.push_back("memcards");
}
void autocompile_shutdown(void) {
    g_calls.push_back("autocompile");
}
void overlay_autocapture_shutdown(void) {
    g_calls.push_back("autocapture");
}
void overlay_capture_wait_pending(void) {
    g_calls.push_back("capture wait");
}
void overlay_capture_write_json(void) {
    g_calls.push_back("capture write");
}
void psx_sdl_audio_clear(uint32_t device) {
    g_calls.push_back("audio clear " + std::to_string(device));
}
void psx_sdl_audio_close(uint32_t device) {
    g_calls.push_back("audio close " + std::to_string(device));
}
void debug_server_shutdown(void) {
    g_calls.push_back("debug server");
}
// The 5 is a marker: the lobby teardown returns this call's result, which the lobby test expects.
int psx_lobby_set_ready(int ready) {
    g_calls.push_back("lobby ready " + std::to_string(ready));
    return 5;
}
void psx_lobby_clear_launch_pending(void) {
    g_calls.push_back("lobby launch cleared");
}
void psx_lobby_disconnect(void) {
    g_calls.push_back("lobby disconnect");
}
}

// The full shutdown stops the seven tool and save services first, then the audio device if one is
// open, and the debug server last.
TEST(Shutdown, StopsEveryServiceInOrder) {
    const std::vector<std::string> common_head = {"netplay",     "rewind",       "memcards",     "autocompile",
                                                  "autocapture", "capture wait", "capture write"};
    g_calls.clear();
    // A nonzero device makes the audio clear and close appear, tagged with 7.
    sdl_audio_device = 7;
    // Set only so the test can see shutdown zero the rumble.
    g_players[0].rumble_small = 1;
    shutdown_runtime();
    std::vector<std::string> expected = common_head;
    expected.insert(expected.end(), {"audio clear 7", "audio close 7", "debug server"});
    EXPECT_EQ(g_calls, expected);
    EXPECT_EQ(sdl_audio_device, 0u);
    // The device is reset to 0, which is why the second run below has no audio steps.
    EXPECT_EQ(g_players[0].rumble_small, 0);

    // Without an audio device nothing is closed.
    g_calls.clear();
    // The first run left the device at 0, so this run shows the audio steps skipped rather than
    // repeated.
    shutdown_runtime();
    expected = common_head;
    expected.push_back("debug server");
    EXPECT_EQ(g_calls, expected);
}

// Back to the lobby the game goes, the process stays: the overlay tools and
// the debug server keep running, the netplay presentation is undone.
TEST(Shutdown, LobbyTeardownKeepsTheToolsAndTheDebugServer) {
    g_calls.clear();
    sdl_audio_device = 3;
    g_netplay_vsync_forced_off = true;
    s_netplay_gl_present = s_netplay_sw_gpu_locked = s_netplay_sim_native_scale = true;
    // Raising the request first shows that the teardown clears it.
    psx_request_return_to_lobby();
    // Netplay, rewind, memcards and audio stop, then the lobby is told not ready and its pending
    // launch is cleared; autocompile, the capture steps and the debug server are never called.
    EXPECT_EQ(teardown_game_session_keep_lobby(), 5);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"netplay", "rewind", "memcards", "audio clear 3", "audio close 3",
                                                 "lobby ready 0", "lobby launch cleared"}));
    EXPECT_FALSE(g_netplay_vsync_forced_off);
    // All four netplay presentation flags must be cleared so the next session starts without them.
    EXPECT_FALSE(s_netplay_gl_present || s_netplay_sw_gpu_locked || s_netplay_sim_native_scale);
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
    EXPECT_EQ(sdl_audio_device, 0u);
}

// main's end: only a session launched from the lobby that asked to go back
// skips the exit trace and leaves the debug server running.
TEST(Shutdown, MainsEndReturnsToTheLobbyOnlyForALobbySession) {
    struct Case {
        bool from_lobby, requested;
        bool lobby_return;
    };
    // Only the first row, launched from the lobby with a request, returns to the lobby; the other
    // three take the normal exit.
    const Case cases[] = {{true, true, true}, {false, true, false}, {true, false, false}, {false, false, false}};
    for (const Case& c : cases) {
        test_support::TempDir dir;
        const std::filesystem::path before = std::filesystem::current_path();
        // Working inside a temporary directory lets the test see whether end_main_run wrote its
        // exit trace into the working directory.
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        g_calls.clear();
        g_netplay_from_lobby = c.from_lobby;
        if (c.requested)
            psx_request_return_to_lobby();
        else
            psx_clear_return_to_lobby();
        CPUState cpu{};
        EXPECT_EQ(end_main_run(&cpu), 0);
        // The trace is looked up by a relative name, so the check must come before changing back.
        const bool trace = std::filesystem::exists("psx_cps_exit_trace.json");
        ASSERT_EQ(chdir(before.c_str()), 0);
        const auto called = [&](const char* name) {
            return std::find(g_calls.begin(), g_calls.end(), name) != g_calls.end();
        };
        SCOPED_TRACE(testing::Message() << "from lobby " << c.from_lobby << ", requested " << c.requested);
        EXPECT_EQ(trace, !c.lobby_return);
        EXPECT_EQ(called("debug server"), !c.lobby_return);
        EXPECT_EQ(called("lobby disconnect"), c.lobby_return);
        EXPECT_EQ(called("autocapture"), !c.lobby_return);
        // A lobby return consumes the request; on a normal exit a raised request stays at 1.
        EXPECT_EQ(psx_return_to_lobby_requested(), c.requested && !c.lobby_return ? 1 : 0);
    }
    // The globals are reset so later tests see no lobby session or pending request.
    g_netplay_from_lobby = false;
    psx_clear_return_to_lobby();
}
