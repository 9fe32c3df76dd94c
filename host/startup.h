// The start-up context: what main learns from its command line and the
// environment, kept in one record so each start-up step can run on its own.
#pragma once

#include "snapshot/netplay.h"

#include <stdint.h>

#include <optional>
#include <string>

// Process-wide: no window and no audio device.
extern bool g_headless;
// The game configuration in use, "" when there is none.
extern std::string g_active_config_path;

struct StartupContext {
    std::string argv0;
    std::string bios_path = "bios/SCPH5552.BIN";
    bool bios_explicit = false;
    bool bios_selected = false; // further positional words are refused
    std::optional<std::string> game_config_path;
    std::optional<std::string> disc_path;
    bool disc_path_from_command_line = false;
    std::optional<std::string> memcard_dir;
    std::optional<std::string> window_title;
    int renderer_override = -1; // 0 software, 1 OpenGL, 2 Vulkan
    int debug_port = -1;        // --debug-port 0..65535 (0: the default port); -1 when not asked
    bool force_launcher = false;
    bool skip_launcher = false;
    bool headless = false;
    bool no_launcher_env = false; // PSX_NO_LAUNCHER present, whatever its value
    NetplayConfig netplay{};
};

// Fills `ctx` from argv and the environment read at start-up; sets
// g_headless and g_active_config_path. Never fails: unknown options and
// options missing their value are ignored.
void parse_command_line(StartupContext& ctx, int argc, char** argv);

// Whether the launcher is skipped by the command line or the environment.
bool launcher_skipped_by_command_line(const StartupContext& ctx);

// "on": set, not empty and not beginning with '0'.
bool env_on(const char* name);
// A switch the environment decides when set: unset leaves `fallback`, set
// means env_on (so set but empty is off).
bool env_flag_or(const char* name, bool fallback);
// strtoul base 0, low 32 bits; `fallback` when unset or empty.
uint32_t env_unsigned(const char* name, uint32_t fallback);
