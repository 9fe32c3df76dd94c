// The launcher's C entry: one call opens the window, lets the player choose,
// and answers play, quit, a failed window or a relaunch of the rebuilt
// product. Also the theme palettes, the boot-timing marks that the launcher
// and the host print, the keep-SDL switch and the translation hooks.
#include "launcher/launcher_binds.h"
#include "launcher/launcher_platform.h"
#include "platform/close_request.h"
#include "platform/sdl3.h"
#include "ui/launcher_imgui.h"
#include "ui/launcher_ui.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

const LauncherTheme* g_th;

namespace {

constexpr LauncherColor kGood = {0.275f, 0.89f, 0.608f, 1.0f};
constexpr LauncherColor kCaution = {0.961f, 0.698f, 0.235f, 1.0f};
constexpr LauncherColor kFocus = {0.22f, 0.882f, 0.902f, 1.0f};
constexpr LauncherColor kScanline = {0.0f, 0.0f, 0.0f, 0.18f};

LauncherTheme with_shared(LauncherTheme t, int scanlines) {
    t.good = kGood;
    t.caution = kCaution;
    t.focus = kFocus;
    t.scanline = kScanline;
    t.space[0] = 4;
    t.space[1] = 8;
    t.space[2] = 16;
    t.space[3] = 24;
    t.radius_small = 6;
    t.radius_large = 14;
    t.row_height = 44;
    t.font_size = 18;
    t.focus_thickness = 2.5f;
    t.scanlines = scanlines;
    return t;
}

LauncherTheme psx_theme() {
    LauncherTheme t{};
    t.window_bg = {0.039f, 0.047f, 0.078f, 1};
    t.window_bg_low = {0.063f, 0.078f, 0.122f, 1};
    t.panel_bg = {0.071f, 0.094f, 0.149f, 1};
    t.panel_bg_raised = {0.11f, 0.153f, 0.251f, 1};
    t.control_bg = {0.086f, 0.114f, 0.18f, 1};
    t.control_bg_hover = {0.129f, 0.176f, 0.271f, 1};
    t.border = {0.157f, 0.196f, 0.282f, 1};
    t.accent = {0.18f, 0.49f, 1, 1};
    t.accent_pressed = {0.102f, 0.353f, 0.839f, 1};
    t.on_accent = {1, 1, 1, 1};
    t.link = {0.18f, 0.49f, 1, 1};
    t.text = {0.91f, 0.925f, 0.961f, 1};
    t.text_muted = {0.494f, 0.541f, 0.639f, 1};
    return with_shared(t, 0);
}

// A neutral dark palette for consoles this host never shows.
LauncherTheme fallback_theme() {
    LauncherTheme t{};
    t.window_bg = {0.055f, 0.055f, 0.063f, 1};
    t.window_bg_low = {0.086f, 0.086f, 0.098f, 1};
    t.panel_bg = {0.106f, 0.106f, 0.122f, 1};
    t.panel_bg_raised = {0.149f, 0.149f, 0.173f, 1};
    t.control_bg = {0.125f, 0.125f, 0.145f, 1};
    t.control_bg_hover = {0.188f, 0.188f, 0.216f, 1};
    t.border = {0.227f, 0.227f, 0.259f, 1};
    t.accent = {0.533f, 0.42f, 0.906f, 1};
    t.accent_pressed = {0.427f, 0.318f, 0.784f, 1};
    t.on_accent = {1, 1, 1, 1};
    t.link = {0.612f, 0.51f, 0.949f, 1};
    t.text = {0.922f, 0.922f, 0.937f, 1};
    t.text_muted = {0.549f, 0.549f, 0.588f, 1};
    return with_shared(t, 1);
}

// ---- boot timing ------------------------------------------------------------------

int s_on = -1;
double s_t0, s_prev;

bool now_ms(double* out) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return false;
    *out = double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
    return true;
}

int read_switch() {
    const char* v = getenv("PSX_LAUNCHER_BOOT_TIMING");
    if (!v || !v[0])
        v = getenv("LNG_BOOT_TIMING");
    return v && v[0] && v[0] != '0' ? 1 : 0;
}

// SDL falls back to its off-screen driver when there is no display: a window
// there would wait for a player who cannot see it. Only a run that asks for
// that driver by name gets one.
// Asked before any window exists, so nothing is opened there at all.
// When the display is usable and video was not running, the video start-up
// made here stays up (*started_here) until the window holds its own: an X
// server resets when its last client leaves and drops the connections made
// meanwhile, so closing the program's only connection and opening the next
// could send the window itself to the off-screen driver.
bool visible_display(bool* started_here) {
    *started_here = false;
    const bool started = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (!started && !SDL_InitSubSystem(SDL_INIT_VIDEO))
        return true; // the window's own start-up reports why
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool offscreen = driver && strcmp(driver, "offscreen") == 0;
    const char* asked = getenv("SDL_VIDEODRIVER");
    const bool usable = !offscreen || (asked && strcmp(asked, "offscreen") == 0);
    if (!started && !usable)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    *started_here = !started && usable;
    return usable;
}

} // namespace

bool launcher_console_is_playstation(const char* console_id) {
    return console_id && (console_id[0] == 'p' || console_id[0] == 'P') &&
           (console_id[1] == 's' || console_id[1] == 'S');
}

LauncherTheme launcher_theme_for(const char* console_id) {
    if (launcher_console_is_playstation(console_id))
        return psx_theme();
    return fallback_theme();
}

ImGuiStyle launcher_style_for(const LauncherTheme& t) {
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    style.WindowPadding = ImVec2(t.space[3], t.space[3]);
    style.FramePadding = ImVec2(t.space[2], t.space[1]);
    style.ItemSpacing = ImVec2(t.space[2], t.space[1]);
    style.WindowRounding = style.ChildRounding = t.radius_large;
    style.FrameRounding = style.GrabRounding = t.radius_small;
    style.ChildBorderSize = style.FrameBorderSize = 1.0f;
    ImVec4* c = style.Colors;
    c[ImGuiCol_WindowBg] = c[ImGuiCol_ScrollbarBg] = to_imvec4(t.window_bg);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = to_imvec4(t.panel_bg);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = to_imvec4(t.control_bg);
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] =
        c[ImGuiCol_HeaderHovered] = c[ImGuiCol_ScrollbarGrabHovered] = to_imvec4(t.control_bg_hover);
    c[ImGuiCol_Border] = c[ImGuiCol_Separator] = c[ImGuiCol_ScrollbarGrab] = to_imvec4(t.border);
    c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = c[ImGuiCol_CheckMark] = to_imvec4(t.accent);
    c[ImGuiCol_Text] = to_imvec4(t.text);
    c[ImGuiCol_TextDisabled] = to_imvec4(t.text_muted);
    c[ImGuiCol_NavHighlight] = to_imvec4(t.focus);
    return style;
}

extern "C" {

void launcher_boot_timing_mark(const char* label) {
    if (s_on < 0) {
        s_on = read_switch();
        if (s_on && !now_ms(&s_t0))
            s_on = 0;
        s_prev = s_t0;
    }
    if (!s_on)
        return;
    double now;
    if (!now_ms(&now))
        return;
    fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", now - s_prev, now - s_t0,
            label && label[0] ? label : "?");
    fflush(stderr);
    s_prev = now;
}

void selka_launcher_set_preserve_sdl(int preserve) {
    launcher_platform_set_quit_sdl(!preserve);
}

const char* launcher_i18n_language(void) {
    return "en";
}

const char* launcher_i18n_text(const char* text) {
    return text ? text : "";
}

const char* launcher_backend_name(void) {
    return "Dear ImGui";
}

int selka_launcher_run_window(const char* title, SelkaLauncherCSettings* settings, const SelkaLauncherCConfig* config,
                              const char* /*reserved_path*/, const char* rom_path, char* out_path, int out_size) {
    selka_launcher_set_relaunch_exe(nullptr);
    launcher_boot_timing_mark("sui:run_window:enter");
    bool probe_video = false;
    if (!visible_display(&probe_video)) {
        fprintf(stderr, "[launcher] no display to show the launcher on\n");
        return SELKA_LAUNCHER_WINDOW_FAILED;
    }
    LauncherPlatform window;
    const bool opened = launcher_platform_open(&window, title ? title : "Launcher", 1100, 880);
    // The window's start-up holds video now (or has given it up); the probe's hold ends.
    if (probe_video && SDL_WasInit(SDL_INIT_VIDEO))
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (!opened)
        return SELKA_LAUNCHER_WINDOW_FAILED;

    // The model is large; it lives for this run only.
    LauncherModel* model = new LauncherModel;
    if (config) {
        launcher_platform_set_icon(&window, config->icon_path);
        launcher_model_init(model, settings, config, rom_path);
        launcher_binds_load(model, config->hotkey_config_path, config->keybinds_path);
    } else {
        launcher_model_init(model, settings, nullptr, rom_path);
        launcher_binds_load(model, nullptr, nullptr);
    }
    launcher_boot_timing_mark("sui:model+binds_ready");

    const LauncherTheme theme = launcher_theme_for(config ? config->console_id : nullptr);
    const int result = launcher_backend_run(&window, model, &theme);
    launcher_platform_close(&window);

    // A close request that came with PLAY or with the relaunch after a
    // rebuild, or while the window was going, closes the launcher all the
    // same: neither the game nor the rebuilt product starts, and the choices
    // are kept as below, as PLAY or the relaunch would have kept them.
    const bool closed = close_request_pending();
    // A close after a refused PLAY hands back what was chosen at that PLAY.
    const bool kept = result == 2 && model->play_refused;
    if (result != 1 && result != 3 && !kept) {
        delete model;
        return SELKA_LAUNCHER_QUIT;
    }
    if (settings && kept)
        *settings = model->refused_settings;
    else if (settings)
        launcher_model_commit(model, settings);
    if (out_path && out_size > 0) {
        const char* effective = kept ? model->refused_rom_path : launcher_model_effective_rom_path(model);
        snprintf(out_path, size_t(out_size), "%s",
                 effective && effective[0] ? effective : rom_path ? rom_path : "");
    }
    if (result == 3 && !closed && model->built_product_path[0])
        selka_launcher_set_relaunch_exe(model->built_product_path);
    delete model;
    if (kept || closed)
        return SELKA_LAUNCHER_QUIT_KEEP_CHOICES;
    return result == 1 ? SELKA_LAUNCHER_PLAY : SELKA_LAUNCHER_RELAUNCH;
}

} // extern "C"
