// The launcher hand-off: whether the launcher window runs, what main hands
// it, and how the player's choices come back into the option variables,
// settings.toml and the sidecar files.
#pragma once

#include "config/user_settings.h"
#include "host/config_layers.h"
#include "host/startup.h"
#include "ui/launcher_ui.h"

#include <functional>
#include <string>

// A netplay launch from the lobby, kept in the settings block's host area
// (`host_netplay`): the launcher carries it unchanged.
struct SelkaLauncherCLobbyLaunch {
    uint32_t present;
    int32_t local_slot, input_player;
    uint32_t session_id;
    int32_t delay, prediction;
    uint32_t force_turn, rollback;
    int32_t peer_count;
    uint32_t peer_mask;
    char bind[64];
    char peer[64];
};
static_assert(sizeof(SelkaLauncherCLobbyLaunch) <= sizeof(SelkaLauncherCSettings::host_netplay),
              "the lobby launch fits the host's netplay area");

enum class LauncherOutcome {
    Continue, // skipped, failed to open, or play with its choices applied
    Quit,     // status 0
    Relaunch, // the hand-over to the rebuilt product returned: status 1
};

// Runs the launcher when it is not skipped. `join_worker` joins the overlay
// worker before a quit or relaunch ends the program.
LauncherOutcome run_launcher(StartupContext& ctx, ConfigState& cfg, const std::function<void()>& join_worker);

// ---- Conversions between the option values and the settings block ----------------

int launcher_window_size_step(int window_width);
int launcher_deadzone_percent(int deadzone);
int deadzone_from_launcher_percent(int percent);
// "(USA)", "(Europe)", "(Japan)" or "" for a game id without a known prefix;
// a configured region text wins.
std::string launcher_region_hint(const std::string& region, const std::string& game_id);

// The snapshot of the effective values that a play result saves.
TarnisV4::UserSettings launcher_snapshot(const StartupContext& ctx, const ConfigState& cfg);
void fill_launcher_settings(const TarnisV4::UserSettings& snap, const ConfigState& cfg, bool settings_sets_renderer,
                            SelkaLauncherCSettings* block);
// A play result: the block's values into the snapshot, the option variables
// and `ctx`/`cfg`; writes bios.cfg, disc.cfg and settings.toml, after setting
// aside a settings.toml that start-up could not load.
void apply_launcher_play(const SelkaLauncherCSettings& block, const char* chosen_disc, StartupContext& ctx,
                         ConfigState& cfg, TarnisV4::UserSettings& snap);
