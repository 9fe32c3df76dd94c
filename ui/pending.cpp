// Stand-ins for launcher-window services whose modules are not built yet.
// Each entry gives the smallest behaviour that keeps its callers correct and
// is deleted when the real module lands.
#include "ui/launcher_imgui.h"
#include "ui/netplay.h"

// The panels draw nothing yet; the pages around them still lay out.
void panel_game_draw(LauncherModel*, const LauncherTheme&) {}
void panel_identity_draw(LauncherModel*, const LauncherTheme&) {}
void panel_tpak_draw(LauncherModel*, const LauncherTheme&) {}
void panel_video_draw(LauncherModel*, const LauncherTheme&) {}
void panel_solar_draw(LauncherModel*, const LauncherTheme&) {}
void panel_hotkeys_draw(LauncherModel*, const LauncherTheme&) {}
// No panel shows option rows yet: the settings columns keep their fixed height.
bool panel_has_rows(const char*, const LauncherModel*) {
    return false;
}

// The verdict block, section headings and pictures draw nothing yet.
void draw_verdict_block(LauncherModel*, const LauncherTheme&) {}
void eyebrow(const char*) {}
void image_fit_centered(const LauncherTexture&, float, float, float) {}
