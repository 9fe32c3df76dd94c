// Process-wide objects of the host shell that exist before main runs: texts
// main fills for the launcher and presentation, the default controller map
// and the per-disc expectation tables.
#pragma once

#include "input/player_input.h"
#include "media/disc_identity.h"

#include <stdint.h>

#include <array>
#include <string>
#include <unordered_map>

using ControllerMap = std::array<PsxButtonMap, kPsxButtonSlots>;

extern std::string s_fps_base_title;
extern std::string g_bezel_path;
extern std::string g_runtime_settings_path;
extern int32_t g_mod_controller_mode_override; // -1: none
extern std::string s_picker_game_name;         // "Tarnis" until a game names itself
// Disc stem, upper case -> expected serial / netplay TOC fingerprint.
extern std::unordered_map<std::string, std::string> g_disc_serials;
extern std::unordered_map<std::string, std::string> g_disc_netplay_fps;
extern const std::string s_bundled_bios_rel;
extern ControllerMap controller_map;
extern std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;
extern TarnisV4::NetplayDiscExpect g_netplay_disc_expect;
extern std::string g_session_disc_fp;
extern std::string g_lnch_expected_serial;
extern std::string g_lnch_lobby_url;
// The configured whole-disc CRC-32 the launcher checks against, when known.
extern uint32_t g_lnch_expected_crc;
extern bool g_lnch_has_crc;
extern std::string g_lnch_argv0;
extern bool g_session_netplay_disc_ok;
extern std::string g_sui_keybinds_path;
extern std::string g_sui_config_ini_path;
extern PlayerInput g_players[1];

// The default map, in slot order.
ControllerMap default_controller_map();
