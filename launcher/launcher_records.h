// The launcher's C interface records: the host's description of one launcher
// run (SelkaLauncherCConfig), the flat settings block the player edits
// (SelkaLauncherCSettings), the small records the host's callbacks fill, and
// the constant per-console system profiles.
//
// Host and launcher are built apart and meet only through these layouts, so
// every field keeps its place, width and order (LP64, natural alignment);
// tests/launcher pins the sizes and offsets from C and C++ alike. Texts are
// UTF-8 and always zero-terminated; an "int flag" is a 32-bit int read as
// false when zero. All records belong to the host: the launcher keeps
// borrowed pointers into them for one run and never frees them.
#pragma once

#include "launcher/netplay_callbacks.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct LauncherModel;
struct SelkaLauncherCModCallbacks; // the mods page's table, defined by the mod provider
struct SelkaLauncherCSettings;

// ---- callback records ------------------------------------------------------------

// Filled by `bios_verify`; the caller zeroes it first.
typedef struct SelkaLauncherCBiosVerify {
    int32_t usable;       // the image can be used
    int32_t crc_mismatch; // the host's: 524,288 bytes but not the image it expects
    char message[160];
    int32_t needs_generate; // usable, but no translated BIOS for it is built in
} SelkaLauncherCBiosVerify;

// Filled by `disc_verify` (and a profile's `verify_media`); zeroed first.
typedef struct SelkaLauncherCDiscVerify {
    char serial[16];
    char region[8];
    int32_t identified;
    int32_t verdict; // 1 the expected disc, 2 the expected game in another dump, 3 wrong or unreadable
    int32_t reserved;
    int32_t netplay_ok;
    char netplay_fingerprint[65];
    char netplay_detail[163];
} SelkaLauncherCDiscVerify;

// Filled by `memcard_inspect`; zeroed first.
typedef struct SelkaLauncherCMemcard {
    int32_t valid;          // a well-formed card image
    uint32_t host_info;     // the host's own summary
    uint8_t block_used[15]; // save blocks 1..15, nonzero when in use
} SelkaLauncherCMemcard;

// One disc of the game's roster (at most 8).
typedef struct SelkaLauncherCDisc {
    int32_t number;    // shown to the user; 0 or less: position + 1
    const char* label; // none: "Disc %d"
    const char* path;  // the disc's default image
} SelkaLauncherCDisc;


#define SELKA_TPAK_INFO_BYTES 152

typedef int (*SelkaBiosVerifyFn)(const char* path, SelkaLauncherCBiosVerify* out);
typedef int (*SelkaDiscVerifyFn)(const char* path, SelkaLauncherCDiscVerify* out);
typedef int (*SelkaMemcardFn)(const char* path, SelkaLauncherCMemcard* out);
typedef int (*SelkaTpakInspectFn)(const char* cartridge, const char* save, uint8_t info[SELKA_TPAK_INFO_BYTES]);
// Converts `source`; the image to boot goes into `out`, a reason into `error`.
typedef int (*SelkaPrepareDiscFn)(const char* source, char* out, uint32_t out_size, char* error, uint32_t error_size);
// A job's progress: text or none, fraction negative when unknown.
typedef void (*SelkaProgressFn)(void* user, const char* text, float fraction);
// The setup host's generate, rebuild and optimisation steps.
typedef int (*SelkaBuildStepFn)(const char* disc, char* out, uint32_t out_size, char* error, uint32_t error_size,
                                SelkaProgressFn progress, void* progress_user);
typedef int (*SelkaToolchainReadyFn)(void);
// mode: 0 install from `archive`, 1 download the tools, 2 download an update.
typedef int (*SelkaEnsureToolchainFn)(int mode, const char* archive, char* error, uint32_t error_size,
                                      SelkaProgressFn progress, void* progress_user);
typedef int (*SelkaToolchainUpdateFn)(char* current, uint32_t current_size, char* latest, uint32_t latest_size);
typedef const char* (*SelkaToolchainNoteFn)(void);
typedef int (*SelkaPersistSetupFn)(void* user, const char* disc, const char* bios);
typedef int (*SelkaPersistDiscsFn)(void* user, const char* const* paths, int count, const char* bios);

// ---- the host's description of one run ------------------------------------------------

// Zeroed by the host before it fills it; a zero callback is an absent one.
typedef struct SelkaLauncherCConfig {
    const char* title;    // none: "Unknown Game"
    const char* subtitle; // also the fallback region text of the default disc verdict
    uint32_t rom_crc32;
    int32_t rom_crc32_set;
    const uint8_t (*rom_sha256)[32];
    size_t rom_sha256_count;
    const char* const* rom_sha1; // 40 hexadecimal digits each
    size_t rom_sha1_count;
    int32_t offer_widescreen;
    int32_t players; // 0 means 2; clamped 1..8
    int32_t offer_msu1;
    const char* msu1_note;
    const char* msu1_patch_path;
    const char* save_path;
    const char* system_name; // picks the system profile
    const char* console_id;
    const char* hotkey_config_path;
    const char* keybinds_path;
    int32_t offer_pad_mode;
    int32_t pad_modes_free;
    int32_t default_pad_mode; // 0..2: 1 analog, 2 digital
    int32_t hide_controller_panel;
    int32_t aspect_flags; // bit 1: 16:9 allowed, bit 2: 21:9 allowed
    int32_t offer_window_size;
    int32_t offer_renderer;
    int32_t offer_supersampling;
    int32_t offer_antialiasing;
    int32_t offer_texture_filter;
    int32_t offer_screen_kind;
    int32_t offer_frame_interp;
    int32_t offer_spu_hq;
    int32_t offer_skip_fmv;
    int32_t offer_turbo_loads;
    int32_t offer_bios;
    int32_t offer_deadzone_pct;
    const char* media_noun; // none: "ROM"
    const char* const* language_labels;
    int32_t language_count;
    SelkaDiscVerifyFn disc_verify;
    SelkaMemcardFn memcard_inspect;
    void* extra_panel_data;
    const char* const* view_mode_labels;
    int32_t view_mode_count;
    int32_t view_mode_flag;
    const char* const* audio_device_labels;
    int32_t audio_device_count;
    const char* const* renderer_labels;
    int32_t renderer_count;
    int32_t tpak_count; // 0..4
    SelkaTpakInspectFn tpak_inspect;
    int32_t offer_panel_extra;
    int32_t offer_mouse;
    int32_t offer_integer_scale;
    int32_t offer_hdpack;
    const char* password_text_path;
    const char* password_aux_path;
    const char* password_save_path;
    const char* password_aux_path2;
    int32_t password_region_size; // 0 or less: 2048
    int32_t password_offset;
    int32_t offer_zapper;
    int32_t offer_solar;
    int32_t offer_adaptive_view;
    int32_t netplay_enabled;
    const SelkaLauncherCNetplayCallbacks* netplay;
    int32_t open_netplay_at_start;
    const char* netplay_notice;
    int32_t setup_required;
    SelkaBiosVerifyFn bios_verify;
    SelkaPrepareDiscFn prepare_disc;
    const char* prepare_label;
    const char* prepare_hint;
    const void* prepare_reserved;
    SelkaPersistSetupFn persist_setup;
    void* persist_user_data;
    const struct SelkaLauncherCModCallbacks* mod_provider;
    int32_t offer_gyro;
    int32_t offer_scaling_filter;
    int32_t offer_affine_filter;
    const char* const* layout_labels;
    int32_t layout_count;
    // The setup block, read only with `setup_present` (FMV optimisation and
    // timing excepted).
    int32_t offer_generate;
    const char* generate_label;
    const char* generate_progress_text;
    const char* generate_done_text;
    SelkaBuildStepFn generate;
    SelkaBuildStepFn rebuild;
    int32_t rebuild_after_generate;
    int32_t relaunch_after_build;
    const char* rebuild_progress_text;
    const char* rebuild_done_text;
    SelkaBuildStepFn pgo_optimize;
    const char* pgo_progress_text;
    const char* pgo_done_text;
    SelkaBuildStepFn fmv_timing_optimize;
    const char* fmv_timing_progress_text;
    const char* fmv_timing_done_text;
    int32_t build_required;
    int32_t offer_toolchain;
    SelkaToolchainReadyFn toolchain_ready;
    SelkaEnsureToolchainFn ensure_toolchain;
    int32_t offer_perspective_textures;
    int32_t offer_rewind;
    int32_t offer_vsync;
    int32_t setup_present;
    SelkaToolchainUpdateFn toolchain_update_available;
    SelkaToolchainNoteFn toolchain_repair_note;
    uint8_t extra_panel_block[16];
    const struct SelkaLauncherCSettings* default_settings; // enables restoring the defaults
    int32_t aux_flag;
    const void* aux_data;
    const char* aux_text;
    int32_t offer_assist;
    const char* const* assist_labels;
    int32_t assist_count; // 0..8
    int32_t offer_identity;
    const char* identity_hint;
    int32_t offer_shader;
    int32_t offer_fmv_filter;
    const int32_t* default_assist_keys; // 8 entries each
    const int32_t* default_assist_pads;
    int32_t player_count_min;
    int32_t player_count_max;
    int32_t offer_rom_patch;
    const void* rom_patch_reserved;
    const char* rom_patch_cache_dir;
    const char* rom_patch_expected_sha1;
    const SelkaLauncherCDisc* discs;
    int32_t disc_count;
    const char* icon_path;
    SelkaPersistDiscsFn persist_discs;
} SelkaLauncherCConfig;

// ---- the settings block ----------------------------------------------------------------

// Copied whole in both directions. The host_* areas are the host's own and
// travel unchanged.
typedef struct SelkaLauncherCSettings {
    int32_t output_mode;  // the host writes 2; a shader preset sets 2
    int32_t window_scale; // 1..6
    int32_t fullscreen;   // 0 off, 1 borderless, 2 exclusive
    int32_t host_reserved0;
    int32_t linear_filter;
    int32_t widescreen;
    int32_t host_reserved1[2];
    int32_t audio_rate; // 32040, 32000, 44100 or 48000
    int32_t volume;     // 0..100
    int32_t source[8];  // per player: 0 none, 1 keyboard, 2 gamepad
    int32_t deadzone_pct[8];
    int32_t skip_launcher;
    int32_t msu1_enabled;
    char msu1_dir[512];
    int32_t pad_mode[8]; // 1 analog, 2 digital, or a profile pad-mode id
    int32_t aspect;      // 0 4:3, 1 16:9, 2 21:9, or a view-mode index
    int32_t window_width;
    int32_t renderer; // index into renderer_labels
    int32_t supersampling;
    int32_t antialiasing; // 0, 2, 4 or 8 samples
    int32_t texture_filter;
    int32_t screen_kind; // 0 Raw, 1 CRT, 2 Composite, 3 Trinitron
    int32_t frame_interp;
    int32_t interp_fps; // 0 display refresh, 90, 120, 144, 165, 240
    int32_t spu_hq;
    int32_t skip_fmv;
    int32_t turbo_loads;
    int32_t language;    // index into language_labels
    char bios_path[512]; // empty: OpenBIOS
    char memcard_path[2][512];
    int32_t memcard_enabled[2];
    char audio_device[128]; // empty: the system default
    char tpak_rom[4][512];
    char tpak_save[4][512];
    int32_t tpak_enabled[4]; // positive on, negative off, 0 on with a cartridge
    int32_t mouse_enabled;
    float mouse_sensitivity; // 0.01..0.5
    int32_t mouse_invert_x;
    int32_t mouse_invert_y;
    int32_t mouse_bind[3]; // pad input of mouse buttons 1..3; -1 unbound
    int32_t integer_scale;
    int32_t hdpack_enabled;
    char hdpack_dir[512];
    int32_t ws_cells; // 1..16, 0 read as 8
    int32_t adaptive_view;
    char player_name[64];
    uint8_t host_netplay[180];
    char pad_guid[8][40];
    float gyro_sensitivity; // 0.25..4
    int32_t sharp_fractional;
    int32_t affine_filter;
    char solar_zip[16];
    char solar_country[8];
    int32_t solar_source; // 1 live, 0 fixed level
    int32_t solar_manual_step;
    int32_t solar_full_sun; // W/m², 300..1200
    int32_t layout;
    int32_t geometry_correction;
    int32_t perspective_textures;
    int32_t multitap;
    int32_t multitap_analog;
    int32_t host_reserved2;
    int32_t key_bind[8][24]; // SDL scancodes
    int32_t pad_bind[8][24];
    int32_t player_count;
    int32_t assist_key[8];
    int32_t assist_pad[8]; // the host's gamepad chord codes
    int32_t rewind_depth;
    int32_t rewind_interval;
    uint8_t host_reserved3[64];
    char shader_path[512];
    int32_t fmv_filter; // 1 Nearest, 2 Bilinear, 3 Sharp, 4 Bicubic
    int32_t vsync;      // 1 On, 2 Off, 3 Adaptive
    int32_t rom_patch_enabled;
    char rom_patch_path[512];
    char rom_patch_source[512];
    char rom_patch_sha1[41];
    char rom_patch_crc32[9];
    int32_t rewind_enabled;
    int32_t disc_number; // 1-based, 0 none
} SelkaLauncherCSettings;

// ---- system profiles ---------------------------------------------------------------------

typedef struct LauncherButton {
    const char* label;
    int32_t index;
} LauncherButton;

typedef struct LauncherPadMode {
    int32_t id;
    const char* label;
    int32_t button_count; // bindable buttons in this mode
} LauncherPadMode;

// One constant record per console. Text lists end with a null entry.
typedef struct LauncherSystemProfile {
    const char* id;
    const char* display_name;
    const char* asset_id;
    const char* media_noun;
    const LauncherButton* buttons; // in binding order
    int32_t button_count;
    const char* pad_image;
    const char* pad_image_analog;
    const char* pad_image_digital;
    int32_t max_players;
    const LauncherPadMode* pad_modes;
    int32_t pad_mode_count;
    int32_t ws_cells_supported;
    int32_t disc_based;
    // Identifies the game image of `model`; nonzero when it filled `out`.
    int (*verify_media)(struct LauncherModel* model, SelkaLauncherCDiscVerify* out);
    const char* const* panels_dashboard;
    const char* const* panels_settings;
    const char* const* panels_controller;
    const char* const* screen_kind_labels;
    int32_t screen_kind_count;
    const char* const* media_patterns;
    int32_t media_pattern_count;
    const char* media_description;
    const char* const* renderer_pair; // two texts, or none
    const char* brand_image;
    uint16_t hotkey_mask; // bit i: the launcher lists hotkey i
} LauncherSystemProfile;

extern const LauncherSystemProfile kSystemProfilePsx;
extern const LauncherSystemProfile kSystemProfileSnes;
extern const LauncherSystemProfile kSystemProfileN64;
extern const LauncherSystemProfile kSystemProfileGenesis;
extern const LauncherSystemProfile kSystemProfileGba;
extern const LauncherSystemProfile kSystemProfileNes;
extern const LauncherSystemProfile kSystemProfileGbc;
extern const LauncherSystemProfile kSystemProfileGb;
extern const LauncherSystemProfile kSystemProfileNds;
extern const LauncherSystemProfile kSystemProfileSms;
extern const LauncherSystemProfile kSystemProfileVb;

// The launcher entry's results (selka_launcher_run_window).
enum {
    SELKA_LAUNCHER_PLAY = 0,
    SELKA_LAUNCHER_QUIT = 1,
    SELKA_LAUNCHER_WINDOW_FAILED = 2,
    SELKA_LAUNCHER_RELAUNCH = 3,
    // Closed after a refused PLAY, or asked to close as PLAY or the relaunch
    // after a rebuild was accepted: the settings block and the game path hold
    // the choices made then, to be kept as a play keeps them.
    SELKA_LAUNCHER_QUIT_KEEP_CHOICES = 4,
};

#ifdef __cplusplus
}
#endif
