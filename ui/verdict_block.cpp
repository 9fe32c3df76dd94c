// Whether the chosen disc is the right one, in a fixed shape: a centred
// verdict line with its icon, the disc chooser of a multi-disc game, and a
// checklist (serial, region, ISO header and, where netplay is offered, the
// tracks) with a tick or a cross per row. The dashboard's game panel and the
// first-run setup wizard draw it, for disc consoles only. The block reads
// what the model copied from the host's disc check and keeps nothing.
#include "ui/launcher_imgui.h"
#include "ui/test_probe.h"
#include "ui/widgets.h"

#include <stdio.h>

namespace {

constexpr float kIconScale = 1.35f; // icon height in text lines
constexpr float kIconGap = 6.0f;
constexpr float kKeyColumn = 76.0f, kMarkColumn = 28.0f;
constexpr float kMarkThickness = 2.0f;
constexpr LauncherColor kFailedRed = {0.945f, 0.322f, 0.322f, 1.0f};
constexpr const char* kNone = "—";

struct Verdict {
    const char* text;
    LauncherColor color;
    const LauncherTexture* icon;
};

Verdict verdict_of(const LauncherModel* m, const LauncherTheme& t) {
    if (!m->has_rom)
        return {"No disc selected", t.text_muted, &g_verdict_none};
    switch (m->disc_verdict) {
    case 1:
        return {"Disc verified", t.good, &g_verdict_ok};
    case 2:
        return {"Disc verified (warnings)", t.caution, &g_verdict_warn};
    case 3:
        return {"Disc verification failed", kFailedRed, &g_verdict_bad};
    default:
        return {"Disc not recognized", t.caution, &g_verdict_none};
    }
}

void draw_verdict_line(const LauncherModel* m, const LauncherTheme& t, float width) {
    const Verdict v = verdict_of(m, t);
    const char* text = launcher_i18n_text(v.text);
    const LauncherTexture& icon = *v.icon;
    const bool loaded = icon.id != 0;
    const float icon_h = ImGui::GetTextLineHeight() * kIconScale;
    const float icon_w = loaded && icon.height > 0 ? icon_h * float(icon.width) / float(icon.height) : icon_h;
    const float line_w = icon_w + kIconGap + ImGui::CalcTextSize(text).x;
    // A line wider than the column starts left of it, by half the overflow.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - line_w) * 0.5f);
    if (loaded)
        ImGui::Image((ImTextureID)(intptr_t)icon.id, ImVec2(icon_w, icon_h));
    else if (m->has_rom)
        state_mark(m->disc_verdict == 1, t);
    else
        ImGui::Dummy(ImVec2(icon_w, icon_h));
    ImGui::SameLine(0.0f, kIconGap);
    ui::text(v.color, text);
    ui::space(8);
}

void draw_disc_chooser(LauncherModel* m, const LauncherTheme& t, float width) {
    const int count = launcher_model_disc_count(m);
    const int selected = launcher_model_disc_selected(m);
    ui::text(t.text_muted, launcher_i18n_text("Disc Selection"));
    ui::space(4);
    const char* preview = selected >= 0 ? launcher_model_disc_label(m, selected) : "";
    const ImVec2 at = ImGui::GetCursorScreenPos();
    test_probe::record("combo", "##disc_selection", at, ImVec2(at.x + width, at.y + ImGui::GetFrameHeight()), true);
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##disc_selection", preview)) {
        for (int i = 0; i < count; i++) {
            ImGui::PushID(i);
            if (ui::selectable(launcher_model_disc_label(m, i), i == selected))
                launcher_model_select_disc(m, i);
            if (i == selected)
                ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ui::space(10);
}

// One checklist row; mark -1 draws none.
void checklist_row(const LauncherTheme& t, const char* name, const char* value, int mark) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ui::text(t.text_muted, launcher_i18n_text(name));
    ImGui::TableSetColumnIndex(1);
    ui::text(t.text, value);
    ImGui::TableSetColumnIndex(2);
    if (mark >= 0)
        state_mark(mark != 0, t);
}

void draw_checklist(const LauncherModel* m, const LauncherTheme& t) {
    if (!ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp))
        return;
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, kKeyColumn);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, kMarkColumn);
    if (!m->has_rom) {
        checklist_row(t, "Serial", kNone, -1);
        checklist_row(t, "Region", kNone, -1);
        checklist_row(t, "ISO header", kNone, -1);
    } else {
        // What the host's check found: the ISO header is its identified
        // flag, the track count its reserved word.
        checklist_row(t, "Serial", m->disc_serial[0] ? m->disc_serial : kNone, m->disc_serial[0] != 0);
        checklist_row(t, "Region", m->disc_region[0] ? m->disc_region : kNone, m->disc_region[0] != 0);
        checklist_row(t, "ISO header", launcher_i18n_text(m->disc_identified ? "OK" : "Mismatch"),
                      m->disc_identified);
        // A failed verdict with the three rows above passed failed the one
        // check that has no row: the boot executable the disc names is not
        // this game's. Without this row the block would read all green.
        if (m->disc_verdict == 3 && m->disc_serial[0] && m->disc_region[0] && m->disc_identified)
            checklist_row(t, "Boot file", launcher_i18n_text("Not this game's"), 0);
        if (m->netplay_enabled && (m->disc_reserved > 0 || m->disc_detail[0])) {
            char count[16];
            snprintf(count, sizeof count, "%d", int(m->disc_reserved));
            checklist_row(t, "Tracks", m->disc_reserved > 0 ? count : kNone, m->disc_netplay_ok != 0);
        }
    }
    ImGui::EndTable();
}

} // namespace

void state_mark(bool ok, const LauncherTheme& t) {
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (ok) {
        const ImVec2 tick[3] = {ImVec2(p.x + 0.16f * h, p.y + 0.5f * h), ImVec2(p.x + 0.40f * h, p.y + 0.76f * h),
                                ImVec2(p.x + 0.84f * h, p.y + 0.24f * h)};
        dl->AddPolyline(tick, 3, to_u32(t.good), 0, kMarkThickness);
    } else {
        const ImU32 color = to_u32(t.caution);
        dl->AddLine(ImVec2(p.x + 0.22f * h, p.y + 0.26f * h), ImVec2(p.x + 0.78f * h, p.y + 0.74f * h), color,
                    kMarkThickness);
        dl->AddLine(ImVec2(p.x + 0.78f * h, p.y + 0.26f * h), ImVec2(p.x + 0.22f * h, p.y + 0.74f * h), color,
                    kMarkThickness);
    }
    ImGui::Dummy(ImVec2(h, h));
    test_probe::record_last("mark", ok ? "tick" : "cross", true, to_u32(ok ? t.good : t.caution));
}

void draw_verdict_block(LauncherModel* m, const LauncherTheme& t, float width) {
    draw_verdict_line(m, t, width);
    if (launcher_model_disc_count(m) >= 2)
        draw_disc_chooser(m, t, width);
    draw_checklist(m, t);
    if (m->has_rom && m->netplay_enabled && m->disc_detail[0] && !m->disc_netplay_ok) {
        ui::space(4);
        ui::text_wrapped_at(t.caution, m->disc_detail, width);
    }
}
