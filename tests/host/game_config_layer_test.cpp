// game.toml applied over the start-up context, through the real reader.
#include "host/config_layers.h"
#include "host/host_state.h"

#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/vsync_query.h"
#include "tests/config/game_config/fixture.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace {

using game_config_test::Project;

// Runs one game.toml that sets the game, netplay, recompiler, runtime and load-acceleration
// sections through the project fixture's reader and apply_game_config, then checks everywhere the
// result lands: the lines printed to stdout, the host globals, the config state and start-up
// context, and the machine's vsync-query statistics. Stdout is captured around the apply call
// only, so the checks can match whole lines.
TEST(GameConfigLayer, FullFileReachesTheHostAndTheMachine) {
    Project p(R"([game]
name = "Moonvale Tales"
id = "SLUS-99901"
exe = "GAME.EXE"
discs = ["disc/moon1.cue", "disc/Moon2.cue"]
disc_serials = ["SLUS-99901", "SLUS-99902"]

[netplay]
local_viewport = "vertical_split"
local_viewport_aspect = "16:9"
required_disc_fps = ["", "fp2"]

[recompiler]
seeds = "seeds.txt"

[runtime]
turbo_loads = true
offer_turbo_loads = false
idle_skip = false
turbo_audio_sink = true

[load_accel.vsync_query]
func = "80060000"
counter_addr = "80060004"
gpustat_ptr_addr = "80060008"
timer1_ptr_addr = "8006000C"
timer1_cache_addr = "80060010"
event_horizon_sites = ["80060100", "80060104"]
)");
    const TarnisV4::GameConfig game = p.load();
    StartupContext ctx;
    ConfigState cfg;
    // PSX_IDLE_SKIP=1 outweighs the file's idle_skip = false, hence the override line and
    // g_idle_skip_enabled of 1; the floor variable is cleared so the floor comes from the
    // executable.
    setenv("PSX_IDLE_SKIP", "1", 1);
    unsetenv("PSX_OVERLAY_REGION_FLOOR");
    testing::internal::CaptureStdout();
    apply_game_config(game, ctx, cfg);
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("PSX_IDLE_SKIP");

    EXPECT_NE(out.find("tarnis: game.toml [runtime] turbo_loads / offer_turbo_loads is DEPRECATED and ignored; load "
                       "acceleration is off unless the player enables the \"Fast Loading (host pacing)\" mod. Remove "
                       "the key from game.toml.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("tarnis: turbo_audio_sink enabled (opt-in)\n"), std::string::npos);
    EXPECT_NE(out.find("tarnis: idle_skip enabled (environment override)\n"), std::string::npos) << out;
    // The default executable: 0x800 bytes, whole pages, at 0x80010000.
    EXPECT_NE(out.find("tarnis: overlay_region_floor = 0x11000 (game text end), text_image_lo = "), std::string::npos)
        << out;
    EXPECT_NE(out.find("tarnis: loaded game config " + game.config_path.string() + " (Moonvale Tales, SLUS-99901)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(g_idle_skip_enabled, 1);
    // 0x10000 + 0x800, rounded up to the next 0x1000 page, gives 0x11000.
    EXPECT_EQ(g_overlay_region_floor, 0x11000u);
    EXPECT_EQ(g_netplay_local_viewport, 1);
    EXPECT_EQ(g_netplay_local_viewport_aspect, 1);
    // Serials are keyed by the disc file's stem in capitals, so disc/Moon2.cue maps to MOON2.
    EXPECT_EQ(g_disc_serials.at("MOON2"), "SLUS-99902");
    // Only the non-empty fingerprint is kept, so the first disc has no entry.
    EXPECT_EQ(g_disc_netplay_fps.size(), 1u);
    EXPECT_EQ(g_disc_netplay_fps.at("MOON2"), "fp2");
    EXPECT_EQ(cfg.game_id, "SLUS-99901");
    // The first listed disc becomes the start-up disc.
    ASSERT_TRUE(ctx.disc_path);
    EXPECT_EQ(*ctx.disc_path, cfg.discs[0]);
    char json[4096];
    psx_vsync_query_hle_stats_json(json, sizeof json);
    const std::string stats(json);
    // Two event_horizon_sites give two horizon sites and no extra ones.
    EXPECT_NE(stats.find("\"horizon_sites\":2,"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"extra_horizon_sites\":0,"), std::string::npos) << stats;
}

} // namespace
