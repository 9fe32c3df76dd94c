// The launcher window's drawing side: the theme every view draws with, the
// frame loop's textures and statics, the page layout with its modals, the
// first-run setup wizard, the file picker with its in-window browser, and
// the panel registry. Views are stateless draw functions over the launcher
// model; every user action is one launcher_model_ call. Everything here runs
// on the launcher's (main) thread inside one selka_launcher_run_window call.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"

#include <imgui.h>

#include <string>
#include <vector>

union SDL_Event;

// Colours are red, green, blue, alpha in 0..1; metrics in pixels.
struct LauncherColor {
    float r, g, b, a;
};

struct LauncherTheme {
    LauncherColor window_bg, window_bg_low, panel_bg, panel_bg_raised, control_bg, control_bg_hover, border;
    LauncherColor accent, accent_pressed, on_accent, link, text, text_muted, good, caution, focus, scanline;
    float space[4]; // xs, sm, md, lg
    float radius_small, radius_large, row_height, font_size, focus_thickness;
    int scanlines;
};

// Whether a console id names a PlayStation: it begins "ps" in any case.
bool launcher_console_is_playstation(const char* console_id);
// The theme for a console id: "ps" in any case picks the PlayStation
// palette; anything else (or none) the fallback, which draws scanlines.
LauncherTheme launcher_theme_for(const char* console_id);
// The ImGui style of a theme: the dark default, the theme's metrics and colours.
ImGuiStyle launcher_style_for(const LauncherTheme& theme);

inline ImVec4 to_imvec4(const LauncherColor& c, float alpha_scale = 1.0f) {
    return ImVec4(c.r, c.g, c.b, c.a * alpha_scale);
}
inline ImU32 to_u32(const LauncherColor& c, float alpha_scale = 1.0f) {
    return ImGui::ColorConvertFloat4ToU32(to_imvec4(c, alpha_scale));
}

// The theme of the running frame loop; null outside it.
extern const LauncherTheme* g_th;

// ---- translation hooks and the backend name ---------------------------------------------

extern "C" {
const char* launcher_i18n_language(void);
const char* launcher_i18n_text(const char* text);
const char* launcher_backend_name(void);
}

// ---- frame loop (launcher_frame.cpp) ------------------------------------------------------

// Returns the model's final result: 1 play, 2 quit, 3 relaunch.
int launcher_backend_run(LauncherPlatform* window, LauncherModel* model, const LauncherTheme* theme);
// `relative` resolved against the executable's folder unless absolute;
// backslashes become '/'. No existence test.
void asset(std::string& out, const char* relative);

// Routes one SDL event to the binding capture that a view started; false
// when no capture runs, so the event belongs to ImGui. `pad_nav_armed` is set
// by the first gamepad or joystick button press outside a capture.
bool launcher_route_capture_event(LauncherModel* model, const SDL_Event& event, bool* pad_nav_armed);
// The frame's check for d-pads that report no button events: while a psx
// d-pad bind waits for input, a held matching direction binds it.
void launcher_capture_pad_upkeep(LauncherModel* model);

extern LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark;
extern LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
extern LauncherTexture g_cart[5];
extern LauncherGamepadInfo g_pads[8];
extern int g_pad_count;

// Builds the font atlas from the fonts in `fonts_dir`: Lato for Latin text
// with the Japanese and symbol faces merged in, each when present; ImGui's
// own font when the main one is missing.
void launcher_build_fonts(const LauncherTheme& theme, const char* fonts_dir);
// Loads the controller picture: 32-bit TGAs keep their alpha, anything else
// is colour-keyed on its top-left pixel (tolerance 24).
LauncherTexture launcher_load_pad_picture(const char* path);

// ---- layout (launcher_layout.cpp) ---------------------------------------------------------

void draw_ui(LauncherModel* model, const LauncherTheme& theme, float window_width);
// The PLAY button's disabled tooltip, or null when PLAY is enabled.
const char* launcher_play_blocked_reason(const LauncherModel* model);
// What a click on an enabled PLAY does.
void launcher_play_pressed(LauncherModel* model);

extern bool g_game_fill_h, g_save_fill_h;

// The configuration's media noun ("Disc" here), "ROM" when it gives none.
inline const char* launcher_media_noun(const LauncherModel* model) {
    return model->media_noun && model->media_noun[0] ? model->media_noun : "ROM";
}

// ---- panel registry ---------------------------------------------------------------------

struct LauncherPanel {
    const char* id;
    int page;   // 0 dashboard, 1 settings, 2 controller configuration
    int column; // the column it was designed for; informative
    bool (*available)(const LauncherModel* model);
    void (*draw)(LauncherModel* model, const LauncherTheme& theme);
};

const LauncherPanel* launcher_panels_all();
const LauncherPanel* launcher_panel_find(const char* id);
bool launcher_panel_available(const LauncherPanel* panel, const LauncherModel* model);

void panel_game_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_controller_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_identity_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_save_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_tpak_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_video_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_audio_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_input_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_system_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_solar_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme& theme);

// The items of an open input-source drop-down for player index `player`
// (0-based), applying the one chosen; drawn inside an open combo box.
void draw_source_selectables(LauncherModel* model, int player);

// The disc verdict of disc consoles: a centred verdict line with its icon,
// the disc chooser of a multi-disc game and the checklist; `width` is the
// column's, for centring, the chooser and wrapping.
void draw_verdict_block(LauncherModel* model, const LauncherTheme& theme, float width);
// A tick (ok, in `good`) or a cross (in `caution`) at the cursor; reserves
// one text line's height square.
void state_mark(bool ok, const LauncherTheme& theme);
// The letter-spaced section heading that opens a panel, with its bar, in
// the active theme's `link` colour.
void eyebrow(const char* text);
// `texture` scaled to fit max_width x max_height and centred in
// available_width; a texture not loaded reserves the whole box.
void image_fit_centered(const LauncherTexture& texture, float max_width, float max_height, float available_width);

// Pages and pieces that other panels own.
void draw_mods(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_lobby_list(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_footer(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_modals(LauncherModel* model, const LauncherTheme& theme);
void draw_assist_page(LauncherModel* model, const LauncherTheme& theme);
void draw_credits_page(LauncherModel* model, const LauncherTheme& theme);
// Whether a settings panel has option rows to show (its child then sizes to
// its content; otherwise it keeps a fixed height).
bool panel_has_rows(const char* id, const LauncherModel* model);

// ---- video panel, shader presets, panels of other consoles ---------------------------------

// The display and video rows the configuration offers, under "DISPLAY".
void draw_display_controls(LauncherModel* model, const LauncherTheme& theme);

struct ShaderPresetEntry {
    std::string name; // shown in the list
    std::string path; // as walked under assets/shaders, relative to the working directory
};
// The presets of the last scan, sorted by name.
extern std::vector<ShaderPresetEntry> g_shader_presets;
// Rescans assets/shaders (relative to the working directory).
void refresh_shader_presets();
// The "Shader" row; `label_width` 0 puts the control after the standard gap.
void draw_shader_row(LauncherModel* model, const LauncherTheme& theme, float label_width);

// The battery-save or password row of the cartridge consoles that keep one.
void draw_save_row(LauncherModel* model, const LauncherTheme& theme);
void draw_tpak_tile(LauncherModel* model, const LauncherTheme& theme, int slot);

// ---- modals (launcher_modals.cpp, setup_wizard.cpp) -----------------------------------------

void draw_bios_switch_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_bios_play_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_pgo_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_fmv_timing_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_skip_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_restore_defaults_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme& theme);

// ---- file pickers (file_picker.cpp) -------------------------------------------------------

// ModPackage: a mod archive that the Mods page installs once chosen.
enum BuiltinPickerKind : int32_t { Game = 0, Bios = 1, Toolchain = 2, DiscSlot = 3, ModPackage = 4 };

struct BuiltinRomPicker {
    bool open = false;
    bool embedded = false;
    bool focus_file = false;
    BuiltinPickerKind kind = Game;
    char title[96] = "Select game file";
    char directory[1024] = "";
    char selected[1024] = "";
    char message[256] = "";
    std::vector<std::string> patterns;
    std::string filter_label;
};

struct PickerEntry {
    std::string path;
    bool is_dir;
};

extern BuiltinRomPicker g_rom_picker;
extern char g_pick_buf[512];
extern int g_disc_slot_target;

void request_file_picker(LauncherModel* model, BuiltinPickerKind kind, const char* title,
                         const char* const* patterns, int pattern_count, const char* filter_label, bool embedded);
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme& theme, bool in_popup);
bool builtin_picker_matches(const char* path);
// The browser's listing of one folder, folders first, then by lower-cased name.
std::vector<PickerEntry> builtin_picker_list(const char* directory, bool* failed);
void setup_url_link(const char* label, const char* url);

// `text` cut from the left to fit `width` pixels with the current font: the
// whole text when it fits, else "…" and the longest tail of whole UTF-8
// characters that fits.
std::string elide_left(const char* text, float width);
// The same rule with a caller's measure of a text's width.
std::string elide_left_measured(const char* text, float width, float (*measure)(const char* text));
// The text after the last '/' or '\' of a path (all of it without one).
const char* path_tail(const char* path);
