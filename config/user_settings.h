// The player's settings.toml, beside the executable: it overrides game.toml
// and the command line overrides it. The reader is tolerant (a bad key is
// skipped, the rest is read); the writer composes fixed text itself and
// writes only the settings whose flag is raised.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace TarnisV4 {

struct UserSettings {
    // The file exists but is not readable as TOML; every other member then
    // holds its initial value. The text says why, naming the file, for the
    // caller's warning.
    bool parse_error = false;
    std::string parse_error_text;
    // With parse_error: the file itself could not be read (not a regular
    // file, larger than 16 MiB, not readable), rather than text that is not
    // valid TOML. The user's file is then left where it is.
    bool unreadable = false;

    bool has_renderer = false;
    int32_t renderer = 1; // 0 software, 1 opengl, 2 vulkan
    bool has_supersampling = false;
    int32_t supersampling = 1;
    bool has_window_width = false;
    int32_t window_width = 1280;
    bool has_antialiasing = false;
    bool antialiasing = true;
    bool has_texture_filtering = false;
    int32_t texture_filtering = 0; // 0 nearest, 1 bilinear
    bool has_fmv_filter = false;
    int32_t fmv_filter = 0; // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    bool has_geometry_correction = false;
    bool geometry_correction = false;
    bool has_perspective_texturing = false;
    bool perspective_texturing = false;
    bool has_crt_filter = false;
    int32_t crt_filter = 0; // 0 raw, 1 crt, 2 composite, 3 trinitron
    bool has_auto_skip_fmv = false;
    bool auto_skip_fmv = false;
    bool has_turbo_loads = false;
    bool turbo_loads = false; // obsolete: read, never written
    bool has_fast_boot = false;
    bool fast_boot = false;
    bool has_bios_hle = false;
    bool bios_hle = false;
    bool has_fullscreen = false;
    int32_t fullscreen = 0; // 0 windowed, 1 borderless, 2 exclusive
    bool has_low_latency_input = false;
    bool low_latency_input = true;
    bool has_vsync = false;
    int32_t vsync = 1; // 1 on, 0 off, -1 adaptive
    bool has_frame_interpolation = false;
    bool frame_interpolation = false;
    bool has_frame_interpolation_fps = false;
    int32_t frame_interpolation_fps = 0;
    bool has_skip_launcher = false;
    bool skip_launcher = false;
    bool has_netplay_player_name = false;
    std::string netplay_player_name;
    bool has_netplay_lobby_url = false;
    std::string netplay_lobby_url;
    bool has_aspect_ratio = false;
    int32_t aspect_num = 4;
    int32_t aspect_den = 3;
    bool has_adaptive_view = false;
    bool adaptive_view = false;
    bool has_rewind = false;
    bool rewind = false;
    bool has_rewind_depth = false;
    int32_t rewind_depth = 50; // 50, 100, 150 or 200
    bool has_rewind_interval = false;
    int32_t rewind_interval = 15; // 1, 4, 8, 12 or 15
    // Gamepad hotkey codes; 1000 and above: 1000 + a mask of buttons held
    // together.
    bool has_rewind_pad = false;
    int32_t rewind_pad = 1272;
    bool has_save_state_menu_pad = false;
    int32_t save_state_menu_pad = 2040;
    bool has_volume = false;
    int32_t volume = 100;
    bool has_spu_hq = false;
    bool spu_hq = false;
    bool has_frequency = false;
    int32_t frequency = 44100;
    bool has_bios_path = false;
    std::filesystem::path bios_path;
    bool has_disc_path = false;
    std::filesystem::path disc_path;
    bool has_disc_selected = false;
    int32_t disc_selected = 1; // 1-based disc of a multi-disc game
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_memcard_card1 = false;
    std::filesystem::path memcard_card1;
    bool has_memcard_card2 = false;
    std::filesystem::path memcard_card2;
    bool has_memcard_enable1 = false;
    bool memcard_enable1 = true;
    bool has_memcard_enable2 = false;
    bool memcard_enable2 = true;
    // Per player, index 0 is player 1.
    bool has_player_device[5] = {};
    std::string player_device[5] = {"keyboard", "none", "none", "none", "none"};
    bool has_player_mode[5] = {};
    int32_t player_mode[5] = {1, 1, 1, 1, 1}; // 1 analog, 2 digital
    bool has_player_deadzone[5] = {};
    int32_t player_deadzone[5] = {3277, 3277, 3277, 3277, 3277};
    bool has_deadzone = false;
    int32_t deadzone = 3277;
    bool has_multitap = false;
    bool multitap = true;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_language = false;
    std::string language = "en";
    bool has_lurano_timing_mode = false;
    std::string lurano_timing_mode = "stock";
    bool has_lurano_timing_extra_early = false;
    int32_t lurano_timing_extra_early = 0;
    bool has_lurano_timing_extra_late = false;
    int32_t lurano_timing_extra_late = 0;
};

// Never fails: a missing file gives initial values with every flag clear;
// a file that is not valid TOML sets parse_error, one that cannot be read
// sets unreadable as well.
UserSettings load_user_settings(const std::filesystem::path& path);

// Writes the flagged settings as fixed text, replacing the file atomically.
// False when the file cannot be written; the old file is then untouched.
bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings);

} // namespace TarnisV4
