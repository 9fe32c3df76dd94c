// shutdown_runtime's order, over recording doubles of the services it stops.
#include "host/boot.h"
#include "host/host_shell.h"
#include "host/host_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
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
}

TEST(Shutdown, StopsEveryServiceInOrder) {
    const std::vector<std::string> common_head = {"netplay",     "rewind",       "memcards",     "autocompile",
                                                  "autocapture", "capture wait", "capture write"};
    g_calls.clear();
    sdl_audio_device = 7;
    g_players[0].rumble_small = 1;
    shutdown_runtime();
    std::vector<std::string> expected = common_head;
    expected.insert(expected.end(), {"audio clear 7", "audio close 7", "debug server"});
    EXPECT_EQ(g_calls, expected);
    EXPECT_EQ(sdl_audio_device, 0u);
    EXPECT_EQ(g_players[0].rumble_small, 0);

    // Without an audio device nothing is closed.
    g_calls.clear();
    shutdown_runtime();
    expected = common_head;
    expected.push_back("debug server");
    EXPECT_EQ(g_calls, expected);
}
