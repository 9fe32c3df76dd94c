// Panels for features of other consoles: the online identity, the Transfer
// Pak tiles, the solar sensor and the battery-save or password row. This
// program's PlayStation configuration offers none of them, so they only keep
// the registry complete; they work through the same model operations.
#include "ui/launcher_imgui.h"
#include "ui/widgets.h"

#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// Pixel height of the row buttons and the side of the square stepper buttons, so "-", "+", Edit,
// Save and Import line up in one row.
constexpr float kRowH = 30;

// Both pattern lists hold two entries, and that count is passed as a literal 2 to every
// launcher_pick_file call, so adding a pattern means changing those calls too.
const char* const kRomPatterns[] = {"*.gb", "*.gbc"};
const char* const kSavePatterns[] = {"*.srm", "*.sav"};

// A null or empty path is false without calling stat; otherwise any path stat accepts counts, a
// directory included.
bool file_exists(const char* path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0;
}

void muted_label(const LauncherTheme& t, const char* text) {
    ImGui::AlignTextToFramePadding();
    ui::text(t.text_muted, tr(text));
}

// A number with "-" and "+" buttons; returns the step taken (-1, 0 or 1).
int stepper(const char* id, const char* shown) {
    // Scoping by id keeps the "-" and "+" buttons of different steppers apart, since they share
    // labels. If both buttons report a click in one frame, "+" wins because it is checked last.
    ImGui::PushID(id);
    int step = 0;
    if (ui::button("-", ImVec2(kRowH, kRowH)))
        step = -1;
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(shown);
    ImGui::SameLine();
    if (ui::button("+", ImVec2(kRowH, kRowH)))
        step = 1;
    ImGui::PopID();
    return step;
}

// The password being edited, between "Edit" and "Save" or "Cancel".
bool s_password_editing;
// The draft lives outside the model and is filled from m->password_text on Edit, so Cancel leaves
// the model untouched; a single draft is shared by every password row.
char s_password_edit[128];

// Draws one of two states each frame: the stored password (or "(Not set)") with Edit, or the draft
// field with Save and Cancel. The early return keeps both from drawing in the same frame.
void password_row(LauncherModel* m, const LauncherTheme& t) {
    muted_label(t, "Password");
    ImGui::SameLine(0.0f, t.space[2]);
    if (s_password_editing) {
        ui::input_text("##password", s_password_edit, sizeof s_password_edit, false, 200);
        ImGui::SameLine();
        // The commit runs only on the click frame; when launcher_model_password_commit returns
        // false the field stays open with the draft for another try.
        if (ui::button(tr("Save"), ImVec2(0, kRowH)) && launcher_model_password_commit(m, s_password_edit))
            s_password_editing = false;
        ImGui::SameLine();
        if (ui::button(tr("Cancel"), ImVec2(0, kRowH)))
            s_password_editing = false;
        return;
    }
    ImGui::AlignTextToFramePadding();
    ui::text(m->password_text[0] ? t.text : t.text_muted, m->password_text[0] ? m->password_text : tr("(Not set)"));
    ImGui::SameLine();
    if (ui::button(tr("Edit"), ImVec2(0, kRowH))) {
        snprintf(s_password_edit, sizeof s_password_edit, "%s", m->password_text);
        s_password_editing = true;
    }
}

void battery_row(LauncherModel* m, const LauncherTheme& t) {
    muted_label(t, "Battery save");
    ImGui::SameLine(0.0f, t.space[2]);
    // Checked by stat every frame, so a save file that appears or vanishes on disk shows on the
    // next frame.
    const bool present = file_exists(m->save_path);
    ImGui::AlignTextToFramePadding();
    ui::text(present ? t.text : t.text_muted, present ? path_tail(m->save_path) : tr("no save yet"));
    ImGui::SameLine();
    if (ui::button(tr("Import"), ImVec2(0, kRowH))) {
        // The import runs only when launcher_pick_file returns true, so a cancelled dialog leaves
        // the save untouched.
        char picked[512] = "";
        if (launcher_pick_file("Import SRAM save", kSavePatterns, 2, "Battery save (.srm .sav)", picked, sizeof picked))
            launcher_model_import_sram(m, picked);
    }
    ImGui::SameLine();
    // present goes to the Clear button, so its state follows whether the save file exists.
    if (ui::button(tr("Clear"), ImVec2(0, kRowH), present))
        launcher_model_clear_sram(m);
}

} // namespace

void panel_identity_draw(LauncherModel* m, const LauncherTheme& t) {
    ui::begin_content_child("identity", ImGui::GetContentRegionAvail().x, 100, true);
    eyebrow("ONLINE");
    muted_label(t, "Player name");
    ImGui::SameLine(0.0f, t.space[2]);
    ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x));
    // Edits m->settings.player_name in place, with no model operation; the hint shows while it is
    // empty.
    ImGui::InputTextWithHint("##identity_name", tr("console default"), m->settings.player_name,
                             sizeof m->settings.player_name);
    ui::tooltip_after_delay(tr("The name other players see online (the console nickname). Leave empty for the "
                               "default."));
    ui::end_content_child();
}

void draw_tpak_tile(LauncherModel* m, const LauncherTheme& t, int slot) {
    // The bound caps tpak_count at 4, so a negative slot or one past the shown tiles draws
    // nothing.
    if (slot < 0 || slot >= std::min(m->tpak_count, 4))
        return;
    // Every tile uses the same labels, so the slot ID keeps Insert, Configure and Clear of
    // different tiles apart.
    ImGui::PushID(slot);
    ui::begin_content_child("tpak_tile", ImGui::GetContentRegionAvail().x, 120, true);
    char heading[32];
    snprintf(heading, sizeof heading, "%s %d", tr("TRANSFER PAK"), slot + 1);
    eyebrow(heading);
    const char* rom = m->settings.tpak_rom[slot];
    // Read before the checkbox, so a click toggles through the model instead of writing the value
    // here.
    const bool on = launcher_model_tpak_enabled(m, slot) != 0;
    image_fit_centered(g_cart[rom[0] ? 1 : 0], 64, 64, ImGui::GetContentRegionAvail().x);
    ImGui::AlignTextToFramePadding();
    ui::text(rom[0] ? t.text : t.text_muted, rom[0] ? path_tail(rom) : tr("Empty"));
    if (ui::checkbox(tr("Enabled"), on))
        launcher_model_toggle_tpak(m, slot);
    if (ui::button(tr("Insert..."), ImVec2(0, kRowH))) {
        char picked[512] = "";
        if (launcher_pick_file("Select Game Boy cartridge", kRomPatterns, 2, "Game Boy ROM (.gb .gbc)", picked,
                               sizeof picked))
            launcher_model_set_tpak_rom(m, slot, picked);
    }
    ImGui::SameLine();
    // The cartridge's save file goes with it into the pak.
    if (ui::button(tr("Configure"), ImVec2(0, kRowH), rom[0] != '\0')) {
        char picked[512] = "";
        if (launcher_pick_file("Select cartridge save", kSavePatterns, 2, "Battery save (.srm .sav)", picked,
                               sizeof picked))
            launcher_model_set_tpak_save(m, slot, picked);
    }
    ImGui::SameLine();
    if (ui::button(tr("Clear"), ImVec2(0, kRowH), rom[0] != '\0'))
        launcher_model_clear_tpak(m, slot);
    ui::end_content_child();
    ImGui::PopID();
}

void panel_tpak_draw(LauncherModel* m, const LauncherTheme& t) {
    const int count = std::min(m->tpak_count, 4);
    if (count <= 0)
        return;
    const float gap = t.space[2];
    // Equal cells with count - 1 gaps between them: 800 pixels, a gap of 8 and four paks give (800
    // - 24) / 4 = 194 per cell.
    const float width = (ImGui::GetContentRegionAvail().x - gap * float(count - 1)) / float(count);
    for (int slot = 0; slot < count; slot++) {
        if (slot > 0)
            ImGui::SameLine(0.0f, gap);
        ImGui::PushID(slot);
        ui::begin_content_child("tpak_cell", width, 160, false, ImGuiWindowFlags_NoBackground);
        draw_tpak_tile(m, t, slot);
        ui::end_content_child();
        ImGui::PopID();
    }
}

void panel_solar_draw(LauncherModel* m, const LauncherTheme& t) {
    ui::begin_content_child("solar", ImGui::GetContentRegionAvail().x, 160, true);
    eyebrow("SOLAR SENSOR");
    const SelkaLauncherCSettings& s = m->settings;
    muted_label(t, "Light source");
    ImGui::SameLine(0.0f, t.space[2]);
    // Only solar_source 1 is Live; any other value shows Fixed selected, together with the manual
    // level.
    if (ui::selectable(tr("Live"), s.solar_source == 1, ImVec2(60, 0)))
        launcher_model_set_solar_source(m, 1);
    ImGui::SameLine();
    if (ui::selectable(tr("Fixed"), s.solar_source != 1, ImVec2(60, 0)))
        launcher_model_set_solar_source(m, 0);
    if (s.solar_source != 1) {
        muted_label(t, "Level");
        ImGui::SameLine(0.0f, t.space[2]);
        char level[16];
        snprintf(level, sizeof level, "%d / 8", s.solar_manual_step);
        // The model receives the current level plus or minus one, so 3 becomes 2 or 4; any limit
        // on the level is the model's.
        if (const int step = stepper("level", level))
            launcher_model_set_solar_manual_step(m, s.solar_manual_step + step);
    } else {
        // The copies are sized like the settings fields and edited instead of them, so the
        // settings change only through the setters when input_text reports a change.
        char zip[sizeof s.solar_zip], country[sizeof s.solar_country];
        snprintf(zip, sizeof zip, "%s", s.solar_zip);
        snprintf(country, sizeof country, "%s", s.solar_country);
        muted_label(t, "Postal code");
        ImGui::SameLine(0.0f, t.space[2]);
        if (ui::input_text("##solar_zip", zip, sizeof zip, false, 120))
            launcher_model_set_solar_zip(m, zip);
        ImGui::SameLine(0.0f, t.space[2]);
        muted_label(t, "Country");
        ImGui::SameLine(0.0f, t.space[2]);
        if (ui::input_text("##solar_country", country, sizeof country, false, 60))
            launcher_model_set_solar_country(m, country);
        muted_label(t, "Full sun");
        ImGui::SameLine(0.0f, t.space[2]);
        char sun[32];
        snprintf(sun, sizeof sun, "%d W/m²", s.solar_full_sun);
        if (const int step = stepper("full_sun", sun))
            launcher_model_set_solar_full_sun(m, s.solar_full_sun + 50 * step);
    }
    ui::end_content_child();
}

// A battery save path takes precedence. Otherwise the password row appears only when either
// password path is non-null and non-empty, and with neither nothing is drawn.
void draw_save_row(LauncherModel* m, const LauncherTheme& t) {
    if (m->has_save_path)
        battery_row(m, t);
    else if ((m->password_text_path && m->password_text_path[0]) || (m->password_save_path && m->password_save_path[0]))
        password_row(m, t);
}
