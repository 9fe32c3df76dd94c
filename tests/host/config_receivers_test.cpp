// What the configuration layers hand to other subsystems, seen through
// recording doubles that replace the runtime's stand-ins in this binary.
#include "host/config_layers.h"
#include "host/host_services.h"
#include "host/host_state.h"

#include "input/sio.h"
#include "mods/mod_runtime.h"
#include "tests/config/game_config/fixture.h"
#include "translate/text_xlate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Replaces the translation, serial-port, plugin, netplay and widescreen receivers with extern "C"
// functions that each append one string to g_calls, then checks what apply_game_config and
// apply_after_launcher send them. Each test clears g_calls just before the call under test and
// compares the whole list, or its widescreen subset, against an expected list, so the order of
// calls is checked along with the calls themselves. The plugin double copies g_plugin_multiplier,
// g_plugin_release and g_plugin_mode into the mod runtime's globals, which lets a test set what
// plugins chose. All tests share one process, so host globals a test changes are set back where a
// later test reads them.
std::vector<std::string> g_calls;
// All three start at -1, which the last launcher case shows to mean that no plugin made a choice.
int g_plugin_multiplier = -1, g_plugin_release = -1, g_plugin_mode = -1;

} // namespace

extern "C" {
// Records both arguments, so the test sees which directory the translation tables come from and
// which language was chosen.
void text_xlate_init(const char* base_dir, const char* language) {
    g_calls.push_back(std::string("text_xlate_init ") + base_dir + " " + language);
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
// Writes the values the test chose into the mod runtime's globals, where apply_after_launcher
// finds them once this call returns.
void mod_runtime_activate_plugins(void) {
    g_calls.push_back("mod_runtime_activate_plugins");
    g_mod_load_wall_multiplier = g_plugin_multiplier;
    g_mod_load_release_frames = g_plugin_release;
    g_mod_controller_mode_override = g_plugin_mode;
}
void apply_netplay_local_viewport_aspect(int enabled) {
    g_calls.push_back("apply_netplay_local_viewport_aspect " + std::to_string(enabled));
}

// The widescreen receivers, recorded by name.
void gpu_ws_set_auto_ui_squash(int32_t) {
    g_calls.push_back("gpu_ws_set_auto_ui_squash");
}
void gpu_ws_set_full_2d(int32_t) {
    g_calls.push_back("gpu_ws_set_full_2d");
}
void gpu_ws_set_gte_game_mode(int32_t) {
    g_calls.push_back("gpu_ws_set_gte_game_mode");
}
void gpu_ws_set_precise_nclip(int32_t) {
    g_calls.push_back("gpu_ws_set_precise_nclip");
}
void gpu_ws_set_nw_hud_corners(int32_t) {
    g_calls.push_back("gpu_ws_set_nw_hud_corners");
}
void gpu_ws_set_nw_backdrop(int32_t) {
    g_calls.push_back("gpu_ws_set_nw_backdrop");
}
void gpu_ws_set_nw_flat_backdrop(int32_t) {
    g_calls.push_back("gpu_ws_set_nw_flat_backdrop");
}
void gpu_ws_set_nw_phase_backdrop(int32_t) {
    g_calls.push_back("gpu_ws_set_nw_phase_backdrop");
}
void gpu_ws_set_clear_reveal(int32_t) {
    g_calls.push_back("gpu_ws_set_clear_reveal");
}
void gpu_ws_set_cull_guard_pixels(int32_t) {
    g_calls.push_back("gpu_ws_set_cull_guard_pixels");
}
void gpu_ws_set_activation_guard_pixels(int32_t) {
    g_calls.push_back("gpu_ws_set_activation_guard_pixels");
}
void gl_renderer_set_wide_fast(int) {
    g_calls.push_back("gl_renderer_set_wide_fast");
}
// Arguments are ignored here and in the receivers below, so the tests check which receivers run
// and in what order, not what values they get.
void gpu_ws_bg2d_configure(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t, uint32_t, int32_t) {
    g_calls.push_back("gpu_ws_bg2d_configure");
}
void gpu_ws_set_gameplay_state_gate(uint32_t, const int32_t*, int32_t) {
    g_calls.push_back("gpu_ws_set_gameplay_state_gate");
}
void gpu_ws_set_nw_left_hud_packet_range(uint32_t, uint32_t) {
    g_calls.push_back("gpu_ws_set_nw_left_hud_packet_range");
}
void gpu_ws_set_nw_textured_edges(int32_t, int32_t) {
    g_calls.push_back("gpu_ws_set_nw_textured_edges");
}
void gpu_ws_set_signed_x_bound_sites(const uint32_t*, const uint32_t*, int32_t) {
    g_calls.push_back("gpu_ws_set_signed_x_bound_sites");
}
void gpu_ws_set_explicit_cull_sites(const uint32_t*, int32_t, const uint32_t*, int32_t, const uint32_t*, int32_t) {
    g_calls.push_back("gpu_ws_set_explicit_cull_sites");
}
void gpu_ws_set_slti_lower_cull_sites(const uint32_t*, int32_t) {
    g_calls.push_back("gpu_ws_set_slti_lower_cull_sites");
}
void gpu_ws_set_negsub_cull_sites(const uint32_t*, int32_t) {
    g_calls.push_back("gpu_ws_set_negsub_cull_sites");
}
void gpu_ws_set_vxrange_cull_sites(const uint32_t*, int32_t) {
    g_calls.push_back("gpu_ws_set_vxrange_cull_sites");
}
void gpu_ws_set_depth_cull_sites(const uint32_t*, int32_t) {
    g_calls.push_back("gpu_ws_set_depth_cull_sites");
}
void gpu_ws_set_plane_nx_sites(const uint32_t*, int32_t) {
    g_calls.push_back("gpu_ws_set_plane_nx_sites");
}
void gpu_ws_set_xclip_load_sites(const uint32_t*, int32_t) {
    g_calls.push_back("gpu_ws_set_xclip_load_sites");
}
void psx_ws_set_backdrop_sites(const uint32_t*, int32_t) {
    g_calls.push_back("psx_ws_set_backdrop_sites");
}
void gpu_ws_set_cull_keep_sites(const uint32_t*, const uint32_t*, const uint32_t*, int32_t) {
    g_calls.push_back("gpu_ws_set_cull_keep_sites");
}
void gpu_ws_set_angle_sites(const uint32_t*, const uint32_t*, int32_t) {
    g_calls.push_back("gpu_ws_set_angle_sites");
}
void gpu_ws_set_aspect_cone(const uint32_t*, const uint32_t*, const int32_t*, const uint8_t*, const uint8_t*,
                            const uint8_t*, const uint8_t*, const uint8_t*, int32_t, uint32_t, uint32_t, int32_t,
                            int32_t, const uint32_t[3], const uint32_t[3], const uint32_t[3]) {
    g_calls.push_back("gpu_ws_set_aspect_cone");
}
void gte_ws_configure_dome_sites(const uint32_t*, int) {
    g_calls.push_back("gte_ws_configure_dome_sites");
}
void gpu_ws_set_auto_hooks(int32_t, int32_t) {
    g_calls.push_back("gpu_ws_set_auto_hooks");
}
void gpu_ws_set_cull_imms(const int32_t*, int32_t, const int32_t*, int32_t) {
    g_calls.push_back("gpu_ws_set_cull_imms");
}
}

namespace {

using game_config_test::Project;

// The order in which apply_game_config calls the widescreen receivers; the first test expects it
// between the translation init and the serial-port calls, and the second expects it whatever the
// [widescreen] table holds.
const std::vector<std::string> kWidescreenOrder = {"gpu_ws_set_auto_ui_squash",
                                                   "gpu_ws_set_full_2d",
                                                   "gpu_ws_bg2d_configure",
                                                   "gpu_ws_set_gte_game_mode",
                                                   "gpu_ws_set_precise_nclip",
                                                   "gpu_ws_set_gameplay_state_gate",
                                                   "gpu_ws_set_nw_hud_corners",
                                                   "gpu_ws_set_nw_left_hud_packet_range",
                                                   "gpu_ws_set_nw_backdrop",
                                                   "gpu_ws_set_nw_flat_backdrop",
                                                   "gpu_ws_set_nw_phase_backdrop",
                                                   "gpu_ws_set_nw_textured_edges",
                                                   "gl_renderer_set_wide_fast",
                                                   "gpu_ws_set_signed_x_bound_sites",
                                                   "gpu_ws_set_clear_reveal",
                                                   "gpu_ws_set_cull_guard_pixels",
                                                   "gpu_ws_set_activation_guard_pixels",
                                                   "gpu_ws_set_explicit_cull_sites",
                                                   "gpu_ws_set_slti_lower_cull_sites",
                                                   "gpu_ws_set_negsub_cull_sites",
                                                   "gpu_ws_set_vxrange_cull_sites",
                                                   "gpu_ws_set_depth_cull_sites",
                                                   "gpu_ws_set_plane_nx_sites",
                                                   "gpu_ws_set_xclip_load_sites",
                                                   "gpu_ws_set_cull_keep_sites",
                                                   "gpu_ws_set_angle_sites",
                                                   "gpu_ws_set_aspect_cone",
                                                   "gte_ws_configure_dome_sites",
                                                   "gpu_ws_set_auto_hooks",
                                                   "gpu_ws_set_cull_imms",
                                                   "psx_ws_set_backdrop_sites"};

TEST(ConfigReceivers, GameConfigurationReachesTranslationAndSerialPort) {
    // Cuts the minimal config at its [recompiler] header, so the id key lands in the table before
    // it, then writes a new [recompiler] table and adds [localization] and [controller] tables.
    Project p(game_config_test::kMinimal.substr(0, game_config_test::kMinimal.find("[recompiler]")) +
              "id = \"SLUS-99901\"\n[recompiler]\nseeds = \"seeds.txt\"\n[localization]\ndefault = \"fr\"\n"
              "[controller]\nmultitap_port = 2\nlegacy_pad_config = true\n");
    const TarnisV4::GameConfig game = p.load();
    StartupContext ctx;
    ConfigState cfg;
    // Cleared after loading, so only the calls made by apply_game_config are compared.
    g_calls.clear();
    // Stdout is captured and thrown away, keeping the config's log lines out of the test output.
    testing::internal::CaptureStdout();
    apply_game_config(game, ctx, cfg);
    testing::internal::GetCapturedStdout();
    // Translation tables are looked up in the game's output directory.
    std::vector<std::string> expected = {"text_xlate_init " + (p.root / "generated").string() + " fr"};
    expected.insert(expected.end(), kWidescreenOrder.begin(), kWidescreenOrder.end());
    // multitap_port = 2 in the config reaches the receiver as 1, and legacy_pad_config = true as
    // 1.
    expected.insert(expected.end(), {"sio_set_multitap_port 1", "sio_set_legacy_cfg 1"});
    EXPECT_EQ(g_calls, expected);
    // With no [widescreen] table, native wide stays 1 and the anchor address stays 0.
    EXPECT_EQ(g_ws_native_wide, 1);
    EXPECT_EQ(g_ws_anchor_addr, 0u);
}

// The widescreen values reach the host's own variables; the table's lists go
// to their receivers in the order above whatever they hold.
TEST(ConfigReceivers, WidescreenTableSetsTheHostsValues) {
    // Both values differ from the defaults, so the checks below show that the table was read.
    Project p(game_config_test::kMinimal + "\n[widescreen]\nnative_wide = false\nhud_sprt_squash = true\n");
    const TarnisV4::GameConfig game = p.load();
    StartupContext ctx;
    ConfigState cfg;
    g_calls.clear();
    testing::internal::CaptureStdout();
    apply_game_config(game, ctx, cfg);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_ws_native_wide, 0);
    EXPECT_TRUE(g_ws_hud_sprt);
    std::vector<std::string> seen;
    // Keeps only the widescreen names, so the translation and serial calls around them don't
    // affect the order check.
    for (const std::string& call : g_calls)
        if (std::find(kWidescreenOrder.begin(), kWidescreenOrder.end(), call) != kWidescreenOrder.end())
            seen.push_back(call);
    EXPECT_EQ(seen, kWidescreenOrder);
    // Restores the defaults, because the first test expects g_ws_native_wide to be 1.
    g_ws_native_wide = 1;
    g_ws_hud_sprt = false;
}

TEST(ConfigReceivers, AfterLauncherAppliesWhatPluginsChose) {
    StartupContext ctx;
    // Each context field set here has its own effect below: renderer 0 reaches g_video_renderer,
    // the title is kept in cfg, and netplay 1 reaches the viewport receiver.
    ctx.renderer_override = 0;
    ctx.window_title = "Custom";
    ctx.netplay.enabled = 1;
    ConfigState cfg;
    cfg.language = "de";
    cfg.turbo_audio_sink = false;
    std::error_code ec;

    // The plugin picks 4x load acceleration, 8 release frames and controller mode 2.
    g_plugin_multiplier = 4;
    g_plugin_release = 8;
    g_plugin_mode = 2;
    g_calls.clear();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(apply_after_launcher(ctx, cfg, ec));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tarnis: mod selected 4x load acceleration (8 release frames)\n");
    // Plugins are activated first; the netplay aspect and the language from cfg follow.
    EXPECT_EQ(g_calls,
              (std::vector<std::string>{"mod_runtime_activate_plugins", "apply_netplay_local_viewport_aspect 1",
                                        "text_xlate_set_language de"}));
    EXPECT_EQ(g_turbo_loads_enabled, 1);
    EXPECT_EQ(g_turbo_load_wall_multiplier, 4);
    EXPECT_EQ(g_turbo_load_release_frames, 8);
    // The sink flag reads 1 after a 4x choice even though cfg.turbo_audio_sink is false; the
    // uncapped case below expects 0.
    EXPECT_EQ(g_turbo_audio_sink_enabled, 1);
    // The plugin's controller mode is written into cfg, not into a host global.
    EXPECT_EQ(cfg.controller_mode, 2);
    EXPECT_EQ(g_video_renderer, 0);
    EXPECT_EQ(cfg.window_title, "Custom");

    // A multiplier of 0 is reported as uncapped, with the plugin's release frames still used.
    g_plugin_multiplier = 0;
    g_plugin_release = 3;
    g_plugin_mode = -1;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(apply_after_launcher(ctx, cfg, ec));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tarnis: mod selected uncapped load acceleration (3 release frames)\n");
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
