// Stand-ins for launcher-window services whose modules are not built yet.
// Each entry gives the smallest behaviour that keeps its callers correct and
// is deleted when the real module lands.
#include "ui/launcher_imgui.h"
#include "ui/netplay.h"

// The mods page and the assist and credits pages are empty: this host
// offers neither assist tools nor credits.
void draw_mods(LauncherModel*, const LauncherTheme&) {}
void draw_assist_page(LauncherModel*, const LauncherTheme&) {}
void draw_credits_page(LauncherModel*, const LauncherTheme&) {}

// The lobby's mod list shows no option rows until the mod option editors land.
void draw_mod_feature_option(LauncherModel*, const SelkaLauncherCModFeature&, const SelkaLauncherCModOption&) {}
