// The dashboard's "game" panel: what will be played. The box art (or a
// drawn placeholder case), whether the chosen disc or ROM is the right one
// (the verdict block for disc consoles), the chosen file's name, and a
// full-width button that chooses another file, then the model's status and
// error lines (a refused PLAY or dialog says why there). Everything is
// redrawn from the model each frame; the only action is the file request.
#include "ui/launcher_imgui.h"
#include "ui/test_probe.h"
#include "ui/widgets.h"

#include <imgui_internal.h>

#include <stdio.h>

namespace {

// The art takes what the rest of the panel leaves, within these bounds.
constexpr float kArtMinHeight = 248, kArtMaxHeight = 368;
constexpr float kReservedDisc = 318, kReservedRom = 198;
constexpr float kReservedDiscChooser = 62, kReservedMsu1 = 198;
constexpr float kPlaceholderWidth = 0.72f; // of the art height
constexpr float kMetaKeyColumn = 76;
constexpr float kBrowseHeight = 34;

float art_height(const LauncherModel* m) {
    const bool disc_based = m->profile && m->profile->disc_based;
    float reserved = disc_based ? kReservedDisc : kReservedRom;
    if (launcher_model_disc_count(m) >= 2)
        reserved += kReservedDiscChooser;
    if (m->msu1_offer_open)
        reserved += kReservedMsu1;
    return ImClamp(ui::remaining_height() - reserved, kArtMinHeight, kArtMaxHeight);
}

// A stylised game case of unit width `u` with its body's top-left at `b`.
void draw_case(ImDrawList* dl, const LauncherTheme& t, ImVec2 b, float u) {
    const ImVec2 body_end(b.x + u, b.y + 1.04f * u);
    dl->AddRectFilled(b, body_end, to_u32(t.accent_pressed), 0.1f * u);
    for (float x : {0.2f, 0.44f, 0.68f}) {
        const ImVec2 tab(b.x + x * u, b.y - 0.052f * u);
        dl->AddRectFilled(tab, ImVec2(tab.x + 0.12f * u, tab.y + 0.104f * u), to_u32(t.accent), 0.03f * u);
    }
    dl->AddRectFilled(ImVec2(b.x + 0.16f * u, b.y + 0.312f * u),
                      ImVec2(body_end.x - 0.16f * u, body_end.y - 0.1664f * u), to_u32(t.panel_bg), 0.04f * u);
}

void draw_art(const LauncherTheme& t, float height, float available) {
    const bool art = g_boxart.id != 0 && g_boxart.width > 0 && g_boxart.height > 0;
    ImVec2 size;
    if (art) {
        const float aspect = float(g_boxart.width) / float(g_boxart.height);
        size = ImVec2(height * aspect, height);
        if (size.x > available)
            size = ImVec2(available, available / aspect);
    } else {
        size = ImVec2(ImMin(available, kPlaceholderWidth * height), height);
    }
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const ImVec2 at(cursor.x + ImMax(0.0f, (available - size.x) * 0.5f), cursor.y);
    const ImVec2 end(at.x + size.x, at.y + size.y);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (art) {
        dl->AddImageRounded((ImTextureID)(intptr_t)g_boxart.id, at, end, ImVec2(0, 0), ImVec2(1, 1),
                            IM_COL32_WHITE, 4.0f);
        dl->AddRect(at, end, to_u32(t.border), 4.0f, 0, 1.0f);
    } else {
        dl->AddRectFilled(at, end, to_u32(t.panel_bg_raised), 6.0f);
        dl->AddRect(at, end, to_u32(t.border), 6.0f, 0, 1.0f);
        const float u = 0.52f * size.x;
        draw_case(dl, t, ImVec2(at.x + (size.x - u) * 0.5f, at.y + (size.y - 1.04f * u) * 0.5f), u);
    }
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(size);
    test_probe::record_last("image", art ? "boxart" : "placeholder", true);
}

// Cartridge consoles: a tick or cross and whether the ROM is the known one.
void draw_rom_line(const LauncherModel* m, const LauncherTheme& t, float available) {
    const bool verified = m->has_rom && launcher_model_rom_verified(m);
    const char* noun = launcher_media_noun(m);
    char text[64];
    if (!m->has_rom)
        snprintf(text, sizeof text, "No %s loaded", noun);
    else
        snprintf(text, sizeof text, verified ? "%s verified" : "%s not recognized", noun);
    const float line = ImGui::GetTextLineHeight() + 6 + ImGui::CalcTextSize(text).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (available - line) * 0.5f);
    state_mark(verified, t);
    ImGui::SameLine(0, 6);
    ui::text(verified ? t.good : t.caution, text);
}

void draw_meta(const LauncherModel* m, const LauncherTheme& t) {
    if (!ImGui::BeginTable("meta", 2))
        return;
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, kMetaKeyColumn);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    const bool disc_based = m->profile && m->profile->disc_based;
    // A cartridge's region is the configuration's own text.
    if (!disc_based && m->subtitle && m->subtitle[0]) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ui::text(t.text_muted, launcher_i18n_text("Region"));
        ImGui::TableSetColumnIndex(1);
        ui::text(t.text, m->subtitle);
    }
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ui::text(t.text_muted, launcher_i18n_text("File"));
    ImGui::TableSetColumnIndex(1);
    ui::text(t.text, m->rom_file_name[0] ? m->rom_file_name : "(none)");
    ImGui::EndTable();
}

void draw_browse(LauncherModel* m, float available) {
    const char* noun = launcher_media_noun(m);
    const int number =
        launcher_model_disc_count(m) >= 2 ? launcher_model_disc_number(m, launcher_model_disc_selected(m)) : 0;
    char caption[48], title[64];
    if (number >= 1) {
        snprintf(caption, sizeof caption, "%s %s %d", launcher_i18n_text("Browse For"), launcher_i18n_text(noun),
                 number);
        snprintf(title, sizeof title, "Select %s %d", noun, number);
    } else {
        snprintf(caption, sizeof caption, "%s %s", launcher_i18n_text("Browse For"), launcher_i18n_text(noun));
        snprintf(title, sizeof title, "Select %s", noun);
    }
    if (!ui::button(caption, ImVec2(available, kBrowseHeight)))
        return;
    const LauncherSystemProfile* p = m->profile;
    const bool patterns = p && p->media_patterns && p->media_pattern_count > 0;
    request_file_picker(m, Game, title, patterns ? p->media_patterns : nullptr, patterns ? p->media_pattern_count : 0,
                        patterns ? p->media_description : nullptr, false);
}

// Cartridge consoles with an MSU-1 patch for the chosen image.
void draw_msu1_offer(LauncherModel* m, const LauncherTheme& t) {
    ui::space(10);
    ui::text(t.caution, launcher_i18n_text("MSU-1 patch available"));
    if (m->msu1_note && m->msu1_note[0])
        ui::text(t.text_muted, launcher_i18n_text(m->msu1_note), true);
    if (ui::button(launcher_i18n_text("Patch ROM")))
        launcher_model_apply_msu1_patch(m);
    ImGui::SameLine();
    if (ui::button(launcher_i18n_text("Skip (Play Unpatched)")))
        launcher_model_skip_msu1_patch(m);
}

} // namespace

void panel_game_draw(LauncherModel* m, const LauncherTheme& t) {
    const bool fill = g_game_fill_h;
    if (fill)
        ImGui::BeginChild("game", ImVec2(0, 0), true);
    else
        ui::begin_content_child("game", 0, 640, true);
    test_probe::record("child", "game", ImGui::GetWindowPos(),
                       ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(),
                              ImGui::GetWindowPos().y + ImGui::GetWindowHeight()),
                       true);
    const float available = ImGui::GetContentRegionAvail().x;
    draw_art(t, art_height(m), available);
    ui::space(10);
    if (m->profile && m->profile->disc_based)
        draw_verdict_block(m, t, available);
    else
        draw_rom_line(m, t, available);
    ui::space(10);
    draw_meta(m, t);
    ui::space(12);
    draw_browse(m, available);
    // A refused PLAY, dialog or job says why here, under what was refused.
    ui::space(6);
    ui::status_lines(m, t);
    if (m->msu1_offer_open)
        draw_msu1_offer(m, t);
    if (fill)
        ImGui::EndChild();
    else
        ui::end_content_child();
}
