// The host shell's process-wide objects and their start values.
#include "host/host_state.h"

std::string s_fps_base_title;
std::string g_bezel_path;
std::string g_runtime_settings_path;
int32_t g_mod_controller_mode_override = -1;
std::string s_picker_game_name = "Tarnis";
std::unordered_map<std::string, std::string> g_disc_serials;
std::unordered_map<std::string, std::string> g_disc_netplay_fps;
const std::string s_bundled_bios_rel = "bios/openbios.bin";
// Filled at static initialization by calling default_controller_map, so it needs no other object
// to be initialized first.
ControllerMap controller_map = default_controller_map();
std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;
TarnisV4::NetplayDiscExpect g_netplay_disc_expect;
std::string g_session_disc_fp;
std::string g_lnch_expected_serial;
std::string g_lnch_lobby_url;
// Only meaningful while g_lnch_has_crc is true; the flag, not this value, says whether a CRC is
// known.
uint32_t g_lnch_expected_crc = 0;
bool g_lnch_has_crc = false;
std::string g_lnch_argv0;
bool g_session_netplay_disc_ok = false;
std::string g_sui_keybinds_path;
std::string g_sui_config_ini_path;
PlayerInput g_players[1];

ControllerMap default_controller_map() {
    // Twenty-four entries are listed in slot order. The sixteen buttons each carry a distinct
    // single-bit value first. The eight stick entries carry 0 there. The four left-stick entries
    // repeat the matching d-pad value in their last field (ls_up has 0x0010, like up), and the
    // right-stick ones carry 0.
    return ControllerMap{{
        {0x0010, "up", {}, 0},    {0x0040, "down", {}, 0},    {0x0080, "left", {}, 0},    {0x0020, "right", {}, 0},
        {0x4000, "cross", {}, 0}, {0x2000, "circle", {}, 0},  {0x8000, "square", {}, 0},  {0x1000, "triangle", {}, 0},
        {0x0400, "l1", {}, 0},    {0x0800, "r1", {}, 0},      {0x0100, "l2", {}, 0},      {0x0200, "r2", {}, 0},
        {0x0002, "l3", {}, 0},    {0x0004, "r3", {}, 0},      {0x0008, "start", {}, 0},   {0x0001, "select", {}, 0},
        {0, "ls_up", {}, 0x0010}, {0, "ls_down", {}, 0x0040}, {0, "ls_left", {}, 0x0080}, {0, "ls_right", {}, 0x0020},
        {0, "rs_up", {}, 0},      {0, "rs_down", {}, 0},      {0, "rs_left", {}, 0},      {0, "rs_right", {}, 0},
    }};
}
