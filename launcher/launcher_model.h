// The launcher model: the launcher's whole state for one run of its window,
// and every operation on it. The launcher pages draw from this record and
// change it only through the launcher_model_ operations; nothing here opens a
// window or reads input, so all of it runs headless.
//
// The record owns no heap memory (texts are fixed arrays, truncated to one
// byte less than the field) and borrows pointers into the host's
// configuration for the run. Every operation runs on the launcher's UI thread
// and accepts a missing model, doing nothing (or answering the neutral value).
#pragma once

#include "launcher/launcher_records.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LAUNCHER_MAX_PLAYERS 8
#define LAUNCHER_MAX_BUTTONS 24
#define LAUNCHER_MAX_DISCS 8
#define LAUNCHER_HOTKEY_COUNT 16
#define LAUNCHER_CAMERA_COUNT 12

// The netplay lobby's work area; the lobby views own its meaning, the model
// only sets its defaults.
typedef struct LauncherLobbyState {
    bool page_open; // the netplay page was opened for a pending netplay game
    char notice[96];
    char player_name[64];
    char detail[256];
    char title[96];
    char host_port[16];
    char join_port[16];
    char status[64];
    char address[64];
    int32_t size; // players of a hosted lobby, 2..8
    int32_t pending_slot;
    int32_t pending_players;
} LauncherLobbyState;

typedef struct LauncherModel {
    // 1. Host description.
    const char* title;
    const char* subtitle;
    const char* system_name;
    bool offer_widescreen;
    bool offer_msu1;
    const char* msu1_note;
    const char* msu1_patch_path;
    bool msu1_offer_open;
    bool msu1_patch_done;
    bool has_save_path;
    const char* save_path;
    bool offer_solar;
    bool offer_integer_scale;
    bool offer_hdpack;
    const char* password_text_path;
    const char* password_aux_path;
    const char* password_save_path;
    const char* password_aux_path2;
    int32_t password_region_size;
    int32_t password_offset;
    char password_text[128];
    bool offer_zapper;
    bool zapper_mouse;
    bool zapper_crosshair;

    // 2. Memory-card status of ports 1 and 2.
    uint16_t memcard_blocks[2]; // bit i: save block i+1 in use
    bool memcard_created[2];
    bool memcard_valid[2];
    bool memcard_inspected[2];

    // 3. Host callbacks and the setup block.
    SelkaDiscVerifyFn disc_verify;
    SelkaMemcardFn memcard_inspect;
    SelkaBiosVerifyFn bios_verify;
    SelkaPersistSetupFn persist_setup;
    SelkaPersistDiscsFn persist_discs;
    void* persist_user_data;
    SelkaPrepareDiscFn prepare_disc;
    const char* prepare_label;
    const char* prepare_hint;
    bool offer_generate;
    const char* generate_label;
    const char* generate_progress_text;
    const char* generate_done_text;
    SelkaBuildStepFn generate;
    SelkaBuildStepFn rebuild;
    bool rebuild_after_generate;
    bool relaunch_after_build;
    const char* rebuild_progress_text;
    const char* rebuild_done_text;
    SelkaBuildStepFn pgo_optimize;
    const char* pgo_progress_text;
    const char* pgo_done_text;
    SelkaBuildStepFn fmv_timing_optimize;
    const char* fmv_timing_progress_text;
    const char* fmv_timing_done_text;
    bool build_required;
    bool offer_toolchain;
    SelkaToolchainReadyFn toolchain_ready;
    SelkaEnsureToolchainFn ensure_toolchain;
    SelkaToolchainUpdateFn toolchain_update_available;
    SelkaToolchainNoteFn toolchain_repair_note;
    bool build_done;
    char built_product_path[512];

    // 4. Other consoles' hardware.
    void* extra_panel_data;
    int32_t tpak_count; // 0..4
    SelkaTpakInspectFn tpak_inspect;
    uint8_t tpak_info[4][SELKA_TPAK_INFO_BYTES];
    bool tpak_info_valid[4];

    // 5. Lists and flags.
    const char* const* audio_device_labels;
    int32_t audio_device_count;
    const char* const* renderer_labels;
    int32_t renderer_count;
    bool offer_panel_extra;
    bool offer_mouse;
    bool offer_gyro;
    bool offer_scaling_filter;
    bool offer_affine_filter;
    bool offer_shader;
    bool netplay_enabled; // the flag and the record both given
    bool setup_present;
    const SelkaLauncherCNetplayCallbacks* netplay;
    const struct SelkaLauncherCModCallbacks* mod_provider;

    // 6. ROM patch state.
    bool offer_rom_patch;
    const void* rom_patch_reserved;
    const char* rom_patch_cache_dir;
    const char* rom_patch_expected_sha1;
    char rom_patch_message[256];
    char prepared_rom_path[512];
    char prepared_rom_sha1[41];

    // 7. View lists.
    const char* const* view_mode_labels;
    int32_t view_mode_count;
    bool view_mode_flag;
    uint8_t extra_panel_block[16];
    bool offer_adaptive_view;
    const char* const* layout_labels;
    int32_t layout_count;
    bool aux_flag;
    const void* aux_data;
    bool offer_assist;
    const char* const* assist_labels;
    int32_t assist_count; // 0..8
    const char* aux_text;
    int32_t player_count_min;
    int32_t player_count_max;
    int32_t default_assist_keys[8];
    int32_t default_assist_pads[8];

    // 8. Game description.
    int32_t players; // 1..8
    uint32_t rom_crc32;
    bool rom_crc32_set;
    const uint8_t (*rom_sha256)[32];
    size_t rom_sha256_count;
    const char* const* rom_sha1;
    size_t rom_sha1_count;
    bool offer_pad_mode;
    bool pad_modes_free;
    int32_t default_pad_mode; // 0..2
    bool hide_controller_panel;
    int32_t aspect_flags;
    bool offer_window_size;
    bool offer_renderer;
    bool offer_supersampling;
    bool offer_antialiasing;
    bool offer_texture_filter;
    bool offer_fmv_filter;
    bool offer_screen_kind;
    bool offer_frame_interp;
    bool offer_spu_hq;
    bool offer_rewind;
    bool offer_vsync;
    bool offer_skip_fmv;
    bool offer_turbo_loads;
    bool offer_perspective_textures;
    bool offer_bios;
    bool offer_deadzone_pct;
    bool offer_identity;
    const char* identity_hint;
    const char* media_noun;
    const char* const* language_labels;
    int32_t language_count;
    const LauncherSystemProfile* profile;

    // 9. Game image.
    bool has_rom;
    char rom_path[512];
    char rom_sha1_hex[41];
    char rom_file_name[128];
    char rom_size_text[48]; // "--" when the image yields no size
    bool rom_crc32_ok;
    bool rom_sha256_ok;
    bool rom_sha1_ok;

    // 10. Disc roster.
    const SelkaLauncherCDisc* discs;
    int32_t disc_count;                       // 0..8
    int32_t disc_selected;                    // -1 none
    char disc_paths[LAUNCHER_MAX_DISCS][512]; // the user's path per disc, empty when none
    char disc_label_buf[LAUNCHER_MAX_DISCS][32];

    // 11. Disc verification.
    char disc_serial[16];
    char disc_region[8];
    bool disc_identified;
    int32_t disc_verdict; // 0 unknown or failed, else as SelkaLauncherCDiscVerify
    int32_t disc_reserved;
    int32_t disc_netplay_ok;
    char disc_fingerprint[65];
    char disc_detail[160];

    // 12. The settings being edited and the host's factory settings.
    SelkaLauncherCSettings settings;
    SelkaLauncherCSettings defaults;

    // 13. Run state.
    bool has_defaults;
    int32_t view;          // 0..6, launcher_view_name
    int32_t result;        // 0 running, 1 play, 2 quit, 3 relaunch
    int32_t config_player; // 0..7
    bool skip_confirm_open;
    bool pgo_confirm_open;
    bool fmv_timing_confirm_open;
    bool setup_wizard_open;
    int32_t setup_wizard_step; // 0 build tools, 1 BIOS and disc
    bool toolchain_auto_download;
    bool toolchain_ok;
    bool toolchain_update_pending;
    bool toolchain_update_skipped;
    char toolchain_current_version[64];
    char toolchain_latest_version[64];
    char toolchain_zip_path[512];
    bool bios_usable;
    bool bios_known;
    bool bios_needs_generate;
    char bios_message[256];
    bool bios_switch_pending;
    char bios_pending_path[512];
    bool bios_switch_from_wizard;
    bool bios_revert_armed;
    char bios_previous_path[512];
    bool bios_play_prompt_open;
    bool job_running;
    float job_spinner;
    float job_fraction;
    char job_title[128];
    char status_text[256];
    char error_text[256];
    // The choices at the last refused PLAY, which a close of the window then
    // hands back to be kept (launcher_model_refuse_play).
    bool play_refused;
    SelkaLauncherCSettings refused_settings;
    char refused_rom_path[512];
    LauncherLobbyState lobby;
    bool restore_confirm_open;

    // 13a. The netplay views' state, all zero until a view sets it. Beside
    // `lobby`: its `title` is the name of the lobby to host, `player_name`
    // the name being edited, `host_port` the preferred port, `address` and
    // `join_port` the Direct-IP target, `size` the lobby size to host, and
    // `page_open` the lobby-connected flag that leaving view 3 clears.
    bool lan_lobby;         // in a lobby joined or hosted by LAN/Direct-IP address
    char lan_endpoint[96];  // that lobby's "address:port"
    char public_ip[64];
    bool public_ip_fetched; // asked once per launcher run
    char lobby_url[256];    // the lobby server's address as the player edits it
    char lobby_message[160];
    int32_t np_max_slots; // remembered lobby size, 0 unknown
    int32_t np_input_delay;
    int32_t np_input_prediction;
    bool np_rollback;
    bool np_force_turn;
    bool np_manual_delay;
    bool np_manual_prediction;
    bool np_settings_open;
    bool np_mods_open;
    struct {
        char address[64];
        char label[64];
    } local_addresses[8];
    int32_t local_address_count;
    char host_ip[64];      // the address offered to others, "Unavailable" when none
    char preferred_ip[64]; // the player's choice, empty for none
    int32_t lobby_selected; // row of the lobby list, -1 none
    char lobby_password[64];
    bool join_prompt_open;
    bool name_prompt_open;
    bool host_prompt_open;
    bool network_prompt_open;
    bool join_direct_open;
    int32_t host_lobby_kind; // 0 standard, 1 two-console link lobby
    char host_password[64];
    bool lan_only;
    bool lobby_connect_requested;
    uint8_t launch_record[SELKA_NETPLAY_LAUNCH_BYTES];
    bool launch_game; // a lobby launch was taken: the launcher closes and the game runs
    char mod_status[256];

    // 14. Players, capture and the label tables the binding readers fill.
    int32_t pad_sdl_id[LAUNCHER_MAX_PLAYERS];
    char pad_name[LAUNCHER_MAX_PLAYERS][64];
    bool capture_active;
    int32_t capture_button; // button 0..23, or assist shortcut
    int32_t capture_alt_slot;
    bool capture_pad;
    bool map_all_active;
    bool map_all_advanced;
    int32_t map_all_step; // 0..23
    bool capture_mouse_ok;
    bool camera_capture_active;
    int32_t camera_capture_index;
    bool capture_assist;
    bool hotkey_capture_active;
    int32_t hotkey_capture_index;
    char key_labels[LAUNCHER_MAX_PLAYERS][LAUNCHER_MAX_BUTTONS][32];
    char key_alt_labels[LAUNCHER_MAX_PLAYERS][LAUNCHER_MAX_BUTTONS][32];
    char pad_labels[LAUNCHER_MAX_PLAYERS][LAUNCHER_MAX_BUTTONS][32];
    char camera_labels[LAUNCHER_CAMERA_COUNT][32];
    char hotkey_labels[LAUNCHER_HOTKEY_COUNT][32];

    // 15. The mods page's view state; the mods themselves stay with the
    // provider (mod_provider).
    int32_t mod_feature_selected; // provider index of the feature shown
    int32_t mod_package_selected; // provider index of the package shown
    bool mod_show_packages;       // the package view instead of the features
    char mod_search[96];
    // The page's status line is mod_status above, which the lobby writes too.

    // 16. The assist tools page (offered by aux_flag). The configuration
    // carries no description, switch or speed range for it, so init leaves
    // no description, assist off and the speed range 2..2.
    const char* assist_description;
    int32_t assist_enabled; // 0 or 1
    int32_t fast_forward_speed;
    int32_t fast_forward_min; // 2 when not given
    int32_t fast_forward_max; // at least the minimum
} LauncherModel;

// ---- model, pages and names -----------------------------------------------------------

// Fills the model from the host's settings, configuration and game path
// (each may be absent): copies, clamps, repairs, picks the profile and
// decides the first-run wizard.
void launcher_model_init(LauncherModel* model, const SelkaLauncherCSettings* settings,
                         const SelkaLauncherCConfig* config, const char* game_path);
// Copies the edited settings whole into `out`; returns `out` (null without one).
SelkaLauncherCSettings* launcher_model_commit(const LauncherModel* model, SelkaLauncherCSettings* out);
// PLAY refused for `reason` (a failing mod commit): the reason becomes the
// status line, and the settings and game image chosen at this PLAY are kept
// as PLAY would hand them back, for a close that follows.
void launcher_model_refuse_play(LauncherModel* model, const char* reason);
void launcher_model_set_view(LauncherModel* model, int view);
void launcher_model_open_config(LauncherModel* model, int player);
int launcher_model_can_restore_defaults(const LauncherModel* model);
void launcher_model_request_restore_defaults(LauncherModel* model);
void launcher_model_restore_defaults(LauncherModel* model);
void launcher_model_cancel_restore_defaults(LauncherModel* model);
const char* launcher_view_name(int index);
const char* launcher_button_name(int index);
const char* launcher_hotkey_name(int index);
// 1 when equal ignoring the case of ASCII letters; 0 when either is none.
int lps_streq_ci(const char* a, const char* b);

// ---- BIOS status and switch ------------------------------------------------------------

void launcher_model_refresh_bios_status(LauncherModel* model);
// Sets the BIOS without verification (none or "" is OpenBIOS), refreshes the
// status and writes the sidecar files.
void launcher_model_set_bios_path(LauncherModel* model, const char* path);
// Keeps an accepted switch for good, after its build succeeded.
void lm_bios_commit_switch(LauncherModel* model);
// Undoes an accepted switch that is still armed.
void lm_bios_revert_uncommitted(LauncherModel* model);

// ---- sidecar files ------------------------------------------------------------------------

// Writes rom.cfg, disc.cfg and bios.cfg in the working directory, beside the
// running executable and beside the last built product, then hands the
// choice to the host's persist callback (once the job ends, while one runs).
void lm_persist_setup_sidecars(LauncherModel* model);
// Writes `text` and a newline to {dir}/{name} ({name} for an empty dir); an
// empty text removes the file. Places that cannot be written are skipped.
void lm_write_sidecar_in_dir(const char* dir, const char* name, const char* text);

// ---- game image and disc roster --------------------------------------------------------

void launcher_model_set_rom(LauncherModel* model, const char* path);
const char* launcher_model_rom_path(const LauncherModel* model);
// The prepared patched image when there is one, else the chosen image.
const char* launcher_model_effective_rom_path(const LauncherModel* model);
int launcher_model_rom_verified(const LauncherModel* model);
int launcher_model_disc_count(const LauncherModel* model);
int launcher_model_disc_selected(const LauncherModel* model);
int launcher_model_disc_number(const LauncherModel* model, int index);
const char* launcher_model_disc_label(LauncherModel* model, int index);
// The user's path for the disc, else the roster's default, else "".
const char* launcher_model_disc_path(const LauncherModel* model, int index);
void launcher_model_select_disc(LauncherModel* model, int index);
void launcher_model_set_disc_path(LauncherModel* model, int index, const char* path);
const char* launcher_model_disc_suggested_name(const LauncherModel* model, int index);
int launcher_model_disc_ready(const LauncherModel* model, int index);
int launcher_model_discs_ready_count(const LauncherModel* model);
// Finds the roster's missing discs beside the first readable one; returns
// how many it filled in.
int launcher_model_autofill_sibling_discs(LauncherModel* model);

// ---- settings cyclers and labels ----------------------------------------------------------
// Label texts that hold a number live in a buffer of the label operation,
// valid until its next call.

void launcher_model_cycle_scale(LauncherModel* model);
const char* launcher_model_scale_label(const LauncherModel* model);
void launcher_model_toggle_filter(LauncherModel* model);
void launcher_model_cycle_scaling_filter(LauncherModel* model);
const char* launcher_model_scaling_filter_label(const LauncherModel* model);
void launcher_model_toggle_affine_filter(LauncherModel* model);
void launcher_model_toggle_widescreen(LauncherModel* model);
void launcher_model_toggle_adaptive_view(LauncherModel* model);
void launcher_model_cycle_view_mode(LauncherModel* model);
const char* launcher_model_view_mode_label(const LauncherModel* model);
int launcher_model_aspect_offered(const LauncherModel* model, int aspect);
void launcher_model_cycle_aspect(LauncherModel* model);
const char* launcher_model_aspect_label(const LauncherModel* model);
void launcher_model_cycle_display_layout(LauncherModel* model);
const char* launcher_model_display_layout_label(const LauncherModel* model);
void launcher_model_ws_cells_delta(LauncherModel* model, int delta);
const char* launcher_model_ws_cells_label(const LauncherModel* model);
void launcher_model_cycle_freq(LauncherModel* model);
const char* launcher_model_freq_label(const LauncherModel* model);
void launcher_model_volume_delta(LauncherModel* model, int delta);
void launcher_model_cycle_window_size(LauncherModel* model);
const char* launcher_model_window_size_label(const LauncherModel* model);
void launcher_model_toggle_renderer(LauncherModel* model);
const char* launcher_model_renderer_label(const LauncherModel* model);
void launcher_model_cycle_supersampling(LauncherModel* model);
const char* launcher_model_supersampling_label(const LauncherModel* model);
void launcher_model_cycle_aa(LauncherModel* model);
const char* launcher_model_aa_label(const LauncherModel* model);
void launcher_model_toggle_texture_filter(LauncherModel* model);
const char* launcher_model_texture_filter_label(const LauncherModel* model);
void launcher_model_cycle_fmv_filter(LauncherModel* model);
const char* launcher_model_fmv_filter_label(const LauncherModel* model);
void launcher_model_set_shader_path(LauncherModel* model, const char* path);
void launcher_model_clear_shader_path(LauncherModel* model);
int launcher_model_toggle_geometry_correction(LauncherModel* model);
int launcher_model_geometry_correction_inert(const LauncherModel* model);
void launcher_model_toggle_perspective_texturing(LauncherModel* model);
void launcher_model_cycle_screen_kind(LauncherModel* model);
const char* launcher_model_screen_kind_label(const LauncherModel* model);
void launcher_model_toggle_frame_interp(LauncherModel* model);
void launcher_model_cycle_interp_fps(LauncherModel* model);
const char* launcher_model_interp_fps_label(const LauncherModel* model);
void launcher_model_toggle_spu_hq(LauncherModel* model);
void launcher_model_toggle_rewind_enabled(LauncherModel* model);
void launcher_model_cycle_rewind_depth(LauncherModel* model);
const char* launcher_model_rewind_depth_label(const LauncherModel* model);
void launcher_model_cycle_rewind_interval(LauncherModel* model);
const char* launcher_model_rewind_interval_label(const LauncherModel* model);
void launcher_model_cycle_vsync(LauncherModel* model);
const char* launcher_model_vsync_label(const LauncherModel* model);
void launcher_model_toggle_skip_fmv(LauncherModel* model);
int launcher_model_toggle_turbo_loads(LauncherModel* model);
void launcher_model_cycle_fullscreen(LauncherModel* model);
const char* launcher_model_fullscreen_label(const LauncherModel* model);
int launcher_model_toggle_fullscreen(LauncherModel* model);
void launcher_model_cycle_language(LauncherModel* model);
const char* launcher_model_language_label(const LauncherModel* model);
void launcher_model_cycle_deadzone_pct(LauncherModel* model);
const char* launcher_model_deadzone_pct_label(const LauncherModel* model);
void launcher_model_set_audio_device(LauncherModel* model, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* model);
void launcher_model_toggle_integer_scale(LauncherModel* model);
void launcher_model_toggle_hdpack(LauncherModel* model);
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* path);

// ---- players, input sources and capture ---------------------------------------------------

// The Map-all order of the PlayStation inputs (profile button indexes).
extern const int kPsxGamepadBindOrder[24];

void launcher_model_set_pad_mode(LauncherModel* model, int player, int mode);
int launcher_model_active_button_count(const LauncherModel* model, int player);
void launcher_model_cycle_player_src(LauncherModel* model, int player);
void launcher_model_set_source(LauncherModel* model, int player, int source, int sdl_id, const char* name,
                               const char* guid);
void launcher_model_deadzone_delta(LauncherModel* model, int player, int delta);
void launcher_model_set_mouse_source(LauncherModel* model, int on);
void launcher_model_set_mouse_sensitivity(LauncherModel* model, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel* model);
void launcher_model_toggle_mouse_invert_y(LauncherModel* model);
void launcher_model_set_mouse_bind(LauncherModel* model, int slot, int pad_input);
void launcher_model_set_gyro_sensitivity(LauncherModel* model, float value);
void launcher_model_request_skip_toggle(LauncherModel* model);
void launcher_model_skip_confirm(LauncherModel* model);
void launcher_model_skip_cancel(LauncherModel* model);
// Returns the profile's button count (12 without a profile).
int launcher_model_begin_capture(LauncherModel* model, int button);
int launcher_model_begin_capture_slot(LauncherModel* model, int button, int slot);
void launcher_model_begin_pad_capture(LauncherModel* model, int button);
void launcher_model_begin_map_all(LauncherModel* model);
void launcher_model_map_all_advance(LauncherModel* model);
void launcher_model_begin_assist_capture(LauncherModel* model, int shortcut, int pad);
void launcher_model_set_captured_key(LauncherModel* model, int key);
void launcher_model_set_captured_pad(LauncherModel* model, int code);
void launcher_model_reset_player_bindings(LauncherModel* model, int player);
void launcher_model_reset_assist_bindings(LauncherModel* model);
void launcher_model_cancel_capture(LauncherModel* model);
void launcher_model_begin_hk_capture(LauncherModel* model, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_begin_camera_capture(LauncherModel* model, int control);
void launcher_model_cancel_camera_capture(LauncherModel* model);
const char* launcher_model_player_src_label(const LauncherModel* model, int player);

// ---- memory cards and multitap --------------------------------------------------------------

void lm_inspect_memcard(LauncherModel* model, int slot);
void launcher_model_set_memcard_path(LauncherModel* model, int slot, const char* path);
void launcher_model_toggle_memcard(LauncherModel* model, int slot);
// Writes a freshly formatted card to `path` and puts it in the slot; a
// failed write changes nothing.
void launcher_model_new_memcard(LauncherModel* model, int slot, const char* path);
int launcher_model_multitap_available(const LauncherModel* model);
int launcher_model_multitap_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap(LauncherModel* model);
int launcher_model_visible_player_count(const LauncherModel* model);
int launcher_model_multitap_analog_available(const LauncherModel* model);
int launcher_model_multitap_analog_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap_analog(LauncherModel* model);

// ---- options of the cartridge consoles (inert for this host) ------------------------------

void launcher_model_set_tpak_rom(LauncherModel* model, int slot, const char* path);
void launcher_model_set_tpak_save(LauncherModel* model, int slot, const char* path);
void launcher_model_clear_tpak(LauncherModel* model, int slot);
int launcher_model_tpak_enabled(const LauncherModel* model, int slot);
void launcher_model_toggle_tpak(LauncherModel* model, int slot);
// Keeps the old save as "<save>.bak", then puts the chosen file in its place;
// 1 when done, 0 with the save untouched.
int launcher_model_import_sram(LauncherModel* model, const char* path);
// Keeps the save as "<save>.bak", then deletes it; 1 when done.
int launcher_model_clear_sram(LauncherModel* model);
// Copies `source` to `target` whole; 0 when any read or write falls short.
int lm_copy_file(const char* source, const char* target);
void launcher_model_toggle_msu1(LauncherModel* model);
void launcher_model_set_msu1_dir(LauncherModel* model, const char* path);
void launcher_model_apply_msu1_patch(LauncherModel* model);
void launcher_model_skip_msu1_patch(LauncherModel* model);
void launcher_model_set_solar_zip(LauncherModel* model, const char* text);
void launcher_model_set_solar_country(LauncherModel* model, const char* text);
void launcher_model_set_solar_source(LauncherModel* model, int live);
void launcher_model_set_solar_manual_step(LauncherModel* model, int step);
void launcher_model_set_solar_full_sun(LauncherModel* model, int value);
void launcher_model_password_reload(LauncherModel* model);
// 1 when the password was stored.
int launcher_model_password_commit(LauncherModel* model, const char* text);
void launcher_model_toggle_zapper_mouse(LauncherModel* model);
void launcher_model_toggle_zapper_crosshair(LauncherModel* model);
void launcher_model_set_rom_patch(LauncherModel* model, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* model);
void launcher_model_toggle_rom_patch(LauncherModel* model);
// 1 when PLAY may go on; 0 with the reason in rom_patch_message.
int launcher_model_prepare_rom_patch(LauncherModel* model);
// Reads a whole file into a new buffer (one byte for an empty file) that the
// caller frees; 1 on success.
int lm_read_whole_file(const char* path, uint8_t** out, size_t* out_size);
// The file name's last extension with its dot when at most 12 characters,
// else ".rom".
const char* lm_path_extension(const char* path);

#ifdef __cplusplus
}
#endif
