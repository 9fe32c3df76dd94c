// The configuration layers main applies over its start-up context, each a
// step of its own: settings.toml over what the game configuration set, the
// values mods now own, the environment overrides, and the writable-state
// directory. Every step only reads and writes the context and the host's
// option variables, so each runs without main.
#pragma once

#include "host/startup.h"

#include <stdint.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Host option variables read by the present path, pacing and the menus.
extern int32_t g_video_renderer; // 0 software, 1 OpenGL, 2 Vulkan
extern int32_t g_video_scale;
extern int32_t g_video_win_w;
extern bool g_video_win_w_explicit;
extern int32_t g_video_texfilter, g_video_fmv_filter;
extern int32_t g_video_geometry_correction, g_video_perspective_texturing;
extern int32_t g_video_screen; // 0 raw, 1 crt, 2 composite, 3 trinitron
extern int32_t g_video_aspect_num, g_video_aspect_den;
extern int32_t g_video_vsync, g_low_latency_input;
extern int32_t g_frame_interpolation, g_frame_interpolation_fps, g_frame_interpolation_blend;
extern int32_t g_fullscreen, g_auto_skip_fmv;
extern int32_t g_audio_freq;
extern bool g_audio_spu_hq;
extern int32_t g_rewind_enabled, g_rewind_depth, g_rewind_interval;
extern int32_t g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu;
extern int32_t g_turbo_loads_enabled;
extern int32_t g_smooth_60fps;
extern int32_t g_video_pgxp_cpu_mode;
extern float g_video_pgxp_tolerance;
extern int32_t g_fmv_skip_total_table, g_fmv_skip_movie_id, g_fmv_skip_end_total, g_fmv_skip_no_xa,
    g_fmv_skip_no_xa_hold;
extern int32_t g_turbo_audio_sink_enabled;
extern bool g_turbo_audio_sink_config_enabled;
extern int32_t controller_deadzone, controller_anti_deadzone;
extern bool g_gl_fbo_present;
extern int32_t s_openbios_allowed;
extern int32_t g_netplay_local_viewport, g_netplay_local_viewport_aspect;
extern int32_t g_turbo_load_wall_multiplier, g_turbo_load_release_frames;
// The widescreen values of game.toml the projection refresh hands on.
extern uint32_t g_ws_anchor_addr;
extern bool g_ws_hud_sprt;
extern int32_t g_ws_native_wide; // 1: native-wide (present 1:1); 0: GTE X-squash
// Switches native-wide presentation (stored as 0/1) and derives the
// widescreen projection again at once.
extern "C" void psx_ws_set_native_wide(int on);
extern "C" int psx_ws_get_native_wide(void);
// Set by mod plugins through the mod interface; -1 means not set.
extern int32_t g_mod_load_wall_multiplier, g_mod_load_release_frames, g_mod_disc_speed_divisor, g_mod_disc_instant_rate;

// The automatic FMV-skip settings (flag, guest addresses of the frame-total
// table and of the movie id, no-XA hold) and the game.toml path in use, the
// text "(null)" when there is none. Every pointer may be null.
extern "C" void debug_get_fmv_config(int32_t* auto_skip, uint32_t* total_table, uint32_t* movie_id, int32_t* no_xa_hold,
                                     const char** path);

// What the layers after game.toml need of it, and what they decide.
struct ConfigState {
    // From game.toml (empty without one).
    std::string game_name, game_id;
    std::vector<std::string> discs;
    bool offers_vulkan = false;
    bool controller_mode_locked = false;
    int game_controller_mode = 1;
    std::string game_memcard_dir;
    // Decided by the layers.
    // settings.toml was there but could not be loaded: the player's file, to
    // be set aside before anything replaces it.
    bool settings_not_loaded = false;
    int disc_number = 1;
    bool fast_boot = false, bios_hle = false;
    std::string memcard_dir; // "" means the executable's directory
    std::string memcard_card1, memcard_card2;
    bool memcard_enable1 = true, memcard_enable2 = true;
    std::string language = "en";
    std::vector<std::string> languages;       // the game's language codes, in its order, for the launcher
    std::vector<std::string> language_labels; // their labels, in the same order
    std::string p1_device = "keyboard";
    int controller_mode = 1;
    int p1_deadzone = 3277;
    int general_deadzone = -1; // -1: not set
    std::string player_name;
    // More of game.toml.
    std::string game_region;
    int players = 1;
    std::string exe_path;
    uint32_t load_address = 0, text_size = 0, entry_pc = 0;
    bool bios_hle_keep_intro = false;
    bool openbios_allowed = true;
    bool turbo_audio_sink = false;
    std::string window_title = "Tarnis";
};

// Step B: reads <exe dir>/settings.toml; a file with a syntax error is moved
// aside to settings.toml.bad and reported on standard error, one that cannot
// be read is reported and left in place; either sets settings_not_loaded.
void apply_user_settings(StartupContext& ctx, ConfigState& cfg);
// Moves a settings file aside to `path`.bad, or to `path`.bad.1, .bad.2, ...
// the first name not taken, so no older copy is replaced. The name it now
// has, or empty when it could not be moved.
std::filesystem::path set_aside_settings_file(const std::filesystem::path& path);
// Step C: values now owned by mods go back to their defaults, each with a line.
void apply_mod_owned_clamps();
// Step D: the environment overrides, able to undo step C.
void apply_environment_overrides();
// The geometry, perspective-texturing and PGXP CPU-mode switches, each
// replaced by its environment variable when that is set and not empty, pushed
// into the GTE, the GPU and PGXP (with the PGXP tolerance) in that order.
void apply_correction_switches();
// Step E: game.toml, then settings.toml, then --memcard-dir. A --memcard-dir
// directory is created; a failure comes back in `error` (false returned).
bool apply_writable_state_dir(const StartupContext& ctx, ConfigState& cfg, std::error_code& error);

// Hotkey chords keep 0, 1..26, 100..111 and above 1000; others are `fallback`.
int32_t valid_hotkey_chord(int32_t value, int32_t fallback);

// Step F: game_options.toml beside the game configuration arms persistence
// in the writable-state directory; a file that fails to read is ignored with
// a line on standard error.
void apply_game_options(const StartupContext& ctx, const ConfigState& cfg);

namespace TarnisV4 {
struct GameConfig;
}

// Step A without the widescreen table, translation start and the overlay
// worker's inputs: the game's identity, netplay and disc tables, [runtime],
// [video], audio, controller and BIOS values, idle skip, the vsync-query
// sites and the overlay region floor, into `cfg` and the option variables.
void apply_game_config(const TarnisV4::GameConfig& game, StartupContext& ctx, ConfigState& cfg);

// Step G, after the launcher: resets the mod values, lets the plugins set
// them and applies what they chose, then the language and the command line's
// renderer, window title and writable-state directory again.
bool apply_after_launcher(const StartupContext& ctx, ConfigState& cfg, std::error_code& error);
