// What the host shell uses of the launcher window: the settings block the
// player edits, the configuration record the host fills, and the calls that
// run the window.
#pragma once

#include "launcher/launcher.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SelkaLauncherCLobbyLaunch {
    uint32_t present;
    int32_t local_slot, input_player;
    uint32_t session_id;
    int32_t delay, prediction;
    uint32_t force_turn, rollback;
    int32_t peer_count;
    uint32_t peer_mask;
    char bind[64];
    char peer[64];
} SelkaLauncherCLobbyLaunch;

typedef struct SelkaLauncherCSettings {
    int32_t window_size_step; // 1..4
    int32_t fullscreen;
    int32_t texture_filtering;
    int32_t widescreen_16_9;
    int32_t aspect_code; // 0 4:3, 1 16:9, 2 21:9
    int32_t audio_frequency;
    int32_t volume;
    int32_t input_source; // 0 none, 1 keyboard, 2 gamepad
    char input_device[40];
    int32_t controller_mode; // 1 analog, 2 digital
    int32_t deadzone_percent;
    char player_name[64];
    int32_t renderer;
    int32_t window_width;
    int32_t supersampling;
    int32_t antialiasing;
    int32_t fmv_filter_plus_one;
    int32_t geometry_correction, perspective_texturing;
    int32_t screen_model;
    int32_t frame_interpolation, frame_interpolation_fps;
    int32_t spu_enhancement;
    int32_t rewind_enabled, rewind_depth, rewind_interval;
    int32_t hotkey_rewind, hotkey_save_state_menu;
    int32_t skip_fmv, turbo_loads;
    int32_t language_index;
    char bios_path[512];
    char memcard_path[2][512];
    int32_t memcard_enabled[2];
    int32_t multitap, multitap_analog;
    int32_t disc_number;
    SelkaLauncherCLobbyLaunch lobby;
} SelkaLauncherCSettings;

typedef struct SelkaLauncherCDisc {
    int32_t number; // 1-based
    const char* label;
    const char* path;
} SelkaLauncherCDisc;

typedef struct SelkaLauncherCConfig {
    const char* game_name;
    const char* region_hint;
    const char* console_id;
    const char* system_name;
    const char* media_noun;
    const SelkaLauncherCDisc* discs;
    int32_t disc_count;
    const char* keybinds_path;
    const char* config_ini_path;
    int32_t bios_selectable;
    int32_t vulkan_offered;
    const char* const* renderer_labels;
    int32_t renderer_count;
    const char* const* host_shortcut_labels;
    int32_t host_shortcut_count;
    SelkaDiscVerifyFn disc_verify;
    SelkaMemcardFn memcard_inspect;
    SelkaBiosVerifyFn bios_verify;
    SelkaPrepareDiscFn prepare_disc;
    const char* prepare_disc_label;
    const char* prepare_disc_help;
    const void* mod_provider;
    const char* icon_path;
    int32_t needs_setup;
} SelkaLauncherCConfig;

// A start-up timing line on standard error when PSX_LAUNCHER_BOOT_TIMING is on.
void launcher_boot_timing_mark(const char* label);
// Closing the launcher window leaves SDL initialised.
void selka_launcher_set_preserve_sdl(int on);
// 0 play, 1 quit, 2 the window failed to open, 3 relaunch after
// generate/rebuild. Edits `settings` in place; the chosen disc path goes
// into `result` (`result_size` bytes).
int selka_launcher_run_window(const char* title, SelkaLauncherCSettings* settings, const SelkaLauncherCConfig* config,
                              const char* unused, const char* initial_disc, char* result, int result_size);

#ifdef __cplusplus
}
#endif
