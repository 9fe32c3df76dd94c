// The settings page's system panel: which BIOS image the game boots (or the
// bundled OpenBIOS), the file choice for another one, the way back to
// OpenBIOS, and, where the host can rebuild the game, the profile-guided
// "Optimize FMV Playback" rebuild. The model checks and adopts every choice.
#include "launcher/model_setup.h"
#include "ui/launcher_imgui.h"
#include "ui/widgets.h"

#include <imgui_internal.h>

#include <string.h>

namespace {

// `bios_row` passes the count 2 alongside this list, so the two must change together.
const char* const kBiosPatterns[] = {"*.bin", "*.rom"};
constexpr float kBrowseWidth = 96, kRowHeight = 34;
constexpr float kMinValueWidth = 50;
// Pushed for the whole panel in `panel_system_draw`, so every button and row here uses this
// padding.
const ImVec2 kControlPadding(14, 8);

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

bool profile_is(const LauncherModel* m, const char* id) {
    // Returns false when there is no profile or no id, so those cases get neither the PSX nor the
    // GBA rows.
    return m->profile && m->profile->id && strcmp(m->profile->id, id) == 0;
}

// The BIOS row: label, the chosen image (elided from the left) and "Browse"
// at the row's right end. Returns the value column's x in window space.
float bios_row(LauncherModel* m, const LauncherTheme& t, bool gba) {
    ImGui::AlignTextToFramePadding();
    ui::text(t.text_muted, tr("BIOS"));
    ImGui::SameLine(0, t.space[2]);
    const float value_x = ImGui::GetCursorPosX();
    const float right = ImGui::GetWindowContentRegionMax().x;
    // The path column ends one gap before "Browse", but keeps at least 50 pixels. For example,
    // right edge 500, value x 120 and gap 8 give 500 - 120 - 96 - 8 = 276.
    const float width = ImMax(kMinValueWidth, right - value_x - kBrowseWidth - t.space[1]);
    const char* path = m->settings.bios_path;
    if (path[0])
        ui::text(t.text, elide_left(path, width).c_str());
    else
        ui::text(t.text_muted, elide_left(gba ? tr("Retail GBA BIOS required") : "OpenBIOS", width).c_str());
    ImGui::SameLine();
    ImGui::SetCursorPosX(right - kBrowseWidth);
    if (ui::button(tr("Browse"), ImVec2(kBrowseWidth, kRowHeight)))
        request_file_picker(m, Bios, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file",
                            kBiosPatterns, 2, "BIOS image (.bin .rom)", false);
    // Returned so the next row's button lines up under the path.
    return value_x;
}

void back_to_default_row(LauncherModel* m, bool psx, bool gba, float value_x) {
    const bool chosen = m->settings.bios_path[0] != '\0';
    // PSX always gets the row. Other profiles get it only once a BIOS file is chosen, as a "Clear"
    // button.
    if (!psx && !chosen)
        return;
    ImGui::SetCursorPosX(value_x);
    if (psx) {
        // Disabled while nothing is chosen, since OpenBIOS is already in use. An empty path
        // selects the bundled image.
        if (ui::button(tr("Use OpenBIOS"), ImVec2(0, kRowHeight), chosen))
            launcher_model_request_bios_path(m, "");
        ui::tooltip_on_hover(
            tr(chosen ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected."));
        return;
    }
    if (ui::button(tr("Clear"), ImVec2(0, kRowHeight)))
        launcher_model_request_bios_path(m, "");
    ui::tooltip_on_hover(tr(gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                                : "Stop using this BIOS and go back to the one included with this build."));
}

void optimize_row(LauncherModel* m, const LauncherTheme& t) {
    ui::space(14);
    ui::text(t.text_muted,
             tr("Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe for rollback "
                "netplay — each peer may optimize independently."),
             true);
    ui::space(8);
    // All four conditions are needed. "--" as the size text is treated as no usable disc, and a
    // running job blocks starting another.
    const bool ready = m->has_rom && m->rom_path[0] && strcmp(m->rom_size_text, "--") != 0 && !m->job_running;
    if (ui::button(tr("Optimize FMV Playback"), ImVec2(0, kRowHeight), ready))
        launcher_model_request_pgo_optimize(m);
    if (ready)
        ui::tooltip_on_hover(
            tr("Instrument → play intro (~3 min) → rebuild with PGO. Uses existing generated C (no setup wizard)."));
    else
        ui::tooltip_on_hover(tr(m->job_running ? "A build job is already running." : "Select a disc image first."));
}

} // namespace

void panel_system_draw(LauncherModel* m, const LauncherTheme& t) {
    if (!m)
        return;
    const bool psx = profile_is(m, "psx"), gba = profile_is(m, "gba");
    ui::begin_content_child("system", 0, 120, true);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, kControlPadding);
    eyebrow("SYSTEM");
    const float value_x = bios_row(m, t, gba);
    back_to_default_row(m, psx, gba, value_x);
    // The rebuild row appears only for the PSX profile when the model offers PGO optimization.
    if (psx && m->pgo_optimize)
        optimize_row(m, t);
    // Pops the padding pushed at the start of the panel; the two must stay paired.
    ImGui::PopStyleVar();
    ui::end_content_child();
}
