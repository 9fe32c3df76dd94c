// What the configuration layers hand to other subsystems, seen through
// recording doubles that replace the runtime's stand-ins in this binary.
#include "host/config_layers.h"
#include "host/host_services.h"
#include "host/host_state.h"

#include "input/sio.h"
#include "mods/mod_runtime.h"
#include "translate/text_xlate.h"
#include "tests/config/game_config/fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_calls;
int g_plugin_multiplier = -1, g_plugin_release = -1, g_plugin_mode = -1;

} // namespace

extern "C" {
void text_xlate_init(const char* id, const char* language) {
    g_calls.push_back(std::string("text_xlate_init ") + id + " " + language);
}
void text_xlate_set_language(const char* language) {
    g_calls.push_back(std::string("text_xlate_set_language ") + language);
}
void sio_set_multitap_port(int port) {
    g_calls.push_back("sio_set_multitap_port " + std::to_string(port));
}
int sio_set_multitap_analog(int on) {
    g_calls.push_back("sio_set_multitap_analog " + std::to_string(on));
    return 0;
}
void sio_set_legacy_cfg(int on) {
    g_calls.push_back("sio_set_legacy_cfg " + std::to_string(on));
}
void mod_runtime_activate_plugins(void) {
    g_calls.push_back("mod_runtime_activate_plugins");
    g_mod_load_wall_multiplier = g_plugin_multiplier;
    g_mod_load_release_frames = g_plugin_release;
    g_mod_controller_mode_override = g_plugin_mode;
}
void apply_netplay_local_viewport_aspect(int enabled) {
    g_calls.push_back("apply_netplay_local_viewport_aspect " + std::to_string(enabled));
}
}

namespace {

using game_config_test::Project;

TEST(ConfigReceivers, GameConfigurationReachesTranslationAndSerialPort) {
    Project p(game_config_test::kMinimal.substr(0, game_config_test::kMinimal.find("[recompiler]")) +
              "id = \"SLUS-99901\"\n[recompiler]\nseeds = \"seeds.txt\"\n[localization]\ndefault = \"fr\"\n"
              "[controller]\nmultitap_port = 2\nlegacy_pad_config = true\n");
    const TarnisV4::GameConfig game = p.load();
    StartupContext ctx;
    ConfigState cfg;
    g_calls.clear();
    testing::internal::CaptureStdout();
    apply_game_config(game, ctx, cfg);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"text_xlate_init SLUS-99901 fr", "sio_set_multitap_port 1",
                                                 "sio_set_legacy_cfg 1"}));
}

TEST(ConfigReceivers, AfterLauncherAppliesWhatPluginsChose) {
    StartupContext ctx;
    ctx.renderer_override = 0;
    ctx.window_title = "Custom";
    ctx.netplay.enabled = 1;
    ConfigState cfg;
    cfg.language = "de";
    cfg.turbo_audio_sink = false;
    std::error_code ec;

    g_plugin_multiplier = 4;
    g_plugin_release = 8;
    g_plugin_mode = 2;
    g_calls.clear();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(apply_after_launcher(ctx, cfg, ec));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tarnis: mod selected 4x load acceleration (8 release frames)\n");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"mod_runtime_activate_plugins", "apply_netplay_local_viewport_aspect 1",
                                                 "text_xlate_set_language de"}));
    EXPECT_EQ(g_turbo_loads_enabled, 1);
    EXPECT_EQ(g_turbo_load_wall_multiplier, 4);
    EXPECT_EQ(g_turbo_load_release_frames, 8);
    EXPECT_EQ(g_turbo_audio_sink_enabled, 1);
    EXPECT_EQ(cfg.controller_mode, 2);
    EXPECT_EQ(g_video_renderer, 0);
    EXPECT_EQ(cfg.window_title, "Custom");

    g_plugin_multiplier = 0;
    g_plugin_release = 3;
    g_plugin_mode = -1;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(apply_after_launcher(ctx, cfg, ec));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tarnis: mod selected uncapped load acceleration (3 release frames)\n");
    EXPECT_EQ(g_turbo_audio_sink_enabled, 0);

    // No plugin choice: load acceleration stays off, the values are reset.
    g_plugin_multiplier = -1;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(apply_after_launcher(ctx, cfg, ec));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_turbo_loads_enabled, 0);
    EXPECT_EQ(g_turbo_load_release_frames, 6);
    EXPECT_EQ(g_mod_disc_speed_divisor, -1);
}

} // namespace
