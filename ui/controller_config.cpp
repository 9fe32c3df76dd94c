// The controller configuration page of one player: where the input comes
// from, the gamepad's profile (rename, delete, save), the stick deadzone,
// the 24 pad bindings with capture of one slot or of all in turn, and the
// host's shortcut chords. The view only starts a capture; the frame loop
// routes the next input to it and the model ends it. Written for this
// launcher's console, the PlayStation: the other consoles' sections (mouse,
// motion, camera, Transfer Pak, keyboard tables, light gun) never show.
#include "launcher/launcher_binds.h"
#include "platform/sdl3.h"
#include "ui/settings_views.h"
#include "ui/widgets.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr float kSourceComboW = 200;
constexpr float kDeleteW = 130;
constexpr float kFitPadding = 6;
constexpr float kRenameFieldW = 320, kRenameButtonW = 120;
constexpr float kBindButtonW = 140, kBindColumnPad = 16, kBindLabelPad = 20, kBindLabelMin = 90;
constexpr int kBindRows = 8, kBindColumns = 3;
constexpr float kSaveW = 120;
constexpr double kSavedSeconds = 2.5;
constexpr float kChordW = 170, kAssistKeyW = 105, kAssistChordW = 135, kChordGap = 8;
constexpr int kShortcutCells = 2;

// The rename dialog's state lives across frames; the rest is the model's.
bool s_rename_open;
char s_rename_buf[64];
double s_profile_saved_until = -1;

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// A button of a fixed width whose caption may not fit the width less the
// theme's frame padding ("Delete Gamepad" in 130 pixels): the padding gives
// way first, down to kFitPadding a side, then the caption is drawn smaller.
// The height stays the row's, so the button lines up with its neighbours.
bool fitted_button(const char* caption, float width, bool enabled) {
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    const float height = ImGui::GetFrameHeight();
    const float text = ImGui::CalcTextSize(caption, nullptr, true).x;
    const float side = fmaxf(kFitPadding, fminf(padding.x, (width - text) * 0.5f));
    const float room = width - 2 * side;
    ImFont* font = ImGui::GetFont();
    const float scale = font->Scale;
    if (text > room)
        font->Scale = scale * room / text;
    ImGui::PushFont(font);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(side, padding.y));
    const bool pressed = ui::button(caption, ImVec2(width, height), enabled);
    ImGui::PopStyleVar();
    font->Scale = scale;
    ImGui::PopFont();
    return pressed;
}

bool is_psx(const LauncherModel* m) {
    return m->profile && m->profile->id && strcmp(m->profile->id, "psx") == 0;
}

int config_player(const LauncherModel* m) {
    return m->config_player < 0 ? 0 : m->config_player >= LAUNCHER_MAX_PLAYERS ? LAUNCHER_MAX_PLAYERS - 1
                                                                                : m->config_player;
}

bool pad_connected(const LauncherModel* m, int p) {
    return m->settings.source[p] == 2 && m->pad_sdl_id[p] != 0;
}

const char* slot_label(const LauncherModel* m, int slot) {
    if (m->profile && m->profile->buttons)
        for (int i = 0; i < m->profile->button_count; i++)
            if (m->profile->buttons[i].index == slot)
                return m->profile->buttons[i].label;
    return "?";
}

bool pad_capture_running(const LauncherModel* m) {
    return m->capture_active && m->capture_pad && !m->capture_assist;
}

// A capture that starts while the pad still has something held waits for
// its release, so the held input is not taken as the new binding.
void wait_for_release_if_held(LauncherModel* m, int p) {
    if (m->capture_active && !launcher_input_gamepad_at_rest(uint32_t(m->pad_sdl_id[p])))
        m->map_all_advanced = true;
}

// The label of a control at the row's start; the control follows a medium gap on.
void row_label(const LauncherTheme& t, const char* label) {
    ImGui::AlignTextToFramePadding();
    ui::text(t.text_muted, tr(label));
    ImGui::SameLine(0, t.space[2]);
}

void heading(const char* text, int player) {
    char line[96];
    snprintf(line, sizeof line, "%s %d", tr(text), player + 1);
    eyebrow(line);
}

// ---- source block ----------------------------------------------------------------------

void rename_dialog(LauncherModel* m, const LauncherTheme& t, int p) {
    // Its own id scope: the dialog and the button that opens it share a title.
    ImGui::PushID("rename_dialog");
    if (ui::begin_modal("Rename Gamepad", s_rename_open)) {
        ui::text(t.text, tr("Display name for this gamepad:"));
        const bool enter = ui::input_text("##rename_pad", s_rename_buf, sizeof s_rename_buf, true, kRenameFieldW);
        if (ui::button(tr("Cancel"), ImVec2(kRenameButtonW, 0)))
            s_rename_open = false;
        ImGui::SameLine();
        const bool named = s_rename_buf[0] != '\0';
        const bool ok = ui::button(tr("OK"), ImVec2(kRenameButtonW, 0), named);
        if ((ok || enter) && named) {
            launcher_binds_rename_psx_gamepad(m, p + 1, s_rename_buf);
            s_rename_open = false;
        }
        ui::end_modal(s_rename_open);
    }
    ImGui::PopID();
}

void source_block(LauncherModel* m, const LauncherTheme& t, int p) {
    ui::begin_content_child("cfg_src", 0, 120, true);
    heading("CONTROLLER - PLAYER", p);
    row_label(t, "Input source");
    if (ui::begin_combo("##csrc", tr(launcher_model_player_src_label(m, p)), kSourceComboW)) {
        draw_source_selectables(m, p);
        ImGui::EndCombo();
    }
    if (is_psx(m)) {
        const bool pad = pad_connected(m, p);
        ImGui::SameLine(0, t.space[2]);
        if (ui::button(tr("Rename Gamepad"), ImVec2(0, 0), pad)) {
            snprintf(s_rename_buf, sizeof s_rename_buf, "%s", m->pad_name[p]);
            s_rename_open = true;
        }
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - kDeleteW);
        if (fitted_button(tr("Delete Gamepad"), kDeleteW, pad))
            launcher_binds_delete_psx_gamepad(m, p + 1);
        rename_dialog(m, t, p);
    }
    row_label(t, "Deadzone");
    int delta = 0;
    stepper("dz", m->settings.deadzone_pct[p], "%", &delta);
    if (delta)
        launcher_model_deadzone_delta(m, p, delta);
    ui::end_content_child();
}

// ---- bindings --------------------------------------------------------------------------

void binding_cell(LauncherModel* m, const LauncherTheme& t, int p, int slot, float label_w) {
    ImGui::PushID(slot);
    // Screen positions: inside a table cell SameLine's offset counts from
    // the cell, GetCursorPosX from the window.
    const float x = ImGui::GetCursorScreenPos().x;
    ImGui::AlignTextToFramePadding();
    ui::text(t.text_muted, tr(slot_label(m, slot)));
    ImGui::SameLine();
    ImGui::SetCursorScreenPos(ImVec2(x + label_w, ImGui::GetCursorScreenPos().y));
    const bool capturing = pad_capture_running(m) && m->capture_button == slot;
    const char* bound = m->pad_labels[p][slot];
    const char* shown = capturing ? (m->map_all_advanced ? "[ release button... ]" : "[ press a button... ]")
                        : bound[0] ? bound
                                   : "(unbound)";
    char label[96];
    snprintf(label, sizeof label, "%s##pad%d", capturing ? tr(shown) : shown, slot);
    if (capturing)
        ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(t.accent));
    if (ui::button(label, ImVec2(kBindButtonW, 0))) {
        m->map_all_active = false;
        m->map_all_advanced = false;
        launcher_model_begin_pad_capture(m, slot);
        wait_for_release_if_held(m, p);
    }
    if (capturing)
        ImGui::PopStyleColor();
    ImGui::PopID();
}

void binding_table(LauncherModel* m, const LauncherTheme& t, int p) {
    const int slots = m->profile ? m->profile->button_count : 0;
    float label_w = 0;
    for (int slot = 0; slot < slots; slot++)
        label_w = fmaxf(label_w, ImGui::CalcTextSize(tr(slot_label(m, slot))).x);
    label_w = fmaxf(label_w + kBindLabelPad, kBindLabelMin);
    const float column_w = label_w + kBindButtonW + kBindColumnPad;
    if (!ImGui::BeginTable("psx_pad_binds", kBindColumns, ImGuiTableFlags_SizingFixedFit))
        return;
    for (int c = 0; c < kBindColumns; c++)
        ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, column_w);
    // The Map-all order read down each column in turn.
    for (int row = 0; row < kBindRows; row++) {
        ImGui::TableNextRow();
        for (int c = 0; c < kBindColumns; c++) {
            ImGui::TableSetColumnIndex(c);
            const int slot = kPsxGamepadBindOrder[c * kBindRows + row];
            if (slot < slots)
                binding_cell(m, t, p, slot, label_w);
        }
    }
    ImGui::EndTable();
}

void capture_prompt(const LauncherModel* m, const LauncherTheme& t) {
    if (!pad_capture_running(m))
        return;
    const char* map_all = m->map_all_active ? " — Map All" : "";
    char line[160];
    if (m->map_all_advanced)
        snprintf(line, sizeof line, "%s%s", tr("Release Button (Esc cancels)"), map_all);
    else
        snprintf(line, sizeof line, "%s %s %s%s", tr("Map an input to"),
                 m->capture_button >= 0 && m->capture_button <= 23 ? tr(slot_label(m, m->capture_button)) : "?",
                 tr("(Esc cancels)"), map_all);
    ui::text(t.caution, line);
}

void bindings_block(LauncherModel* m, const LauncherTheme& t, int p) {
    ui::begin_content_child("cfg_binds", 0, 300, true);
    heading("GAMEPAD BINDINGS - PLAYER", p);
    if (!pad_connected(m, p)) {
        ui::text(t.text_muted, tr("Select a gamepad as Input source to configure bindings."));
        ui::end_content_child();
        return;
    }
    binding_table(m, t, p);
    if (ui::button(tr("Map All Bindings"))) {
        launcher_model_begin_map_all(m);
        wait_for_release_if_held(m, p);
    }
    ImGui::SameLine();
    if (ui::button(tr("Reset to Defaults")))
        launcher_binds_reset_player(m, p + 1);
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - kSaveW);
    if (fitted_button(tr("Save Profile"), kSaveW, true)) {
        launcher_binds_save_psx_gamepad(m, p + 1);
        s_profile_saved_until = ImGui::GetTime() + kSavedSeconds;
    }
    // A new ImGui context restarts its clock: a deadline further away than
    // the whole span belongs to an earlier run.
    const double left = s_profile_saved_until - ImGui::GetTime();
    if (left > 0 && left <= kSavedSeconds)
        ui::text(t.link, tr("Input Profile Saved!"));
    capture_prompt(m, t);
    ui::end_content_child();
}

// ---- host shortcuts --------------------------------------------------------------------

void shortcut_cell(LauncherModel* m, const LauncherTheme& t, int row) {
    const bool assist_tools = m->aux_flag;
    const bool capturing = m->capture_active && m->capture_assist && m->capture_button == row;
    ImGui::PushID(row);
    ImGui::AlignTextToFramePadding();
    ui::text(t.text, tr(m->assist_labels[row]));
    ImGui::SameLine(0, kChordGap);
    char label[96];
    if (assist_tools) {
        const int key = m->settings.assist_key[row];
        const char* name = key > 0 ? SDL_GetScancodeName(SDL_Scancode(key)) : "";
        snprintf(label, sizeof label, "%s##key",
                 capturing && !m->capture_pad ? tr("[ key... ]") : name && name[0] ? name : tr("(unbound)"));
        if (ui::button(label, ImVec2(kAssistKeyW, 0)))
            launcher_model_begin_assist_capture(m, row, 0);
        ImGui::SameLine(0, kChordGap);
    }
    char chord[48];
    settings_pad_label(m->settings.assist_pad[row], chord, sizeof chord);
    snprintf(label, sizeof label, "%s##chord", capturing && m->capture_pad ? tr("[ button... ]") : chord);
    if (ui::button(label, ImVec2(assist_tools ? kAssistChordW : kChordW, 0)))
        launcher_model_begin_assist_capture(m, row, 1);
    ImGui::PopID();
}

void shortcuts_block(LauncherModel* m, const LauncherTheme& t) {
    if (!m->offer_assist || m->assist_count <= 0 || !m->assist_labels)
        return;
    ui::begin_content_child("cfg_assist_binds", 0, 100, true);
    eyebrow(m->aux_flag ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS");
    ui::text(t.text_muted, tr(m->aux_flag ? "(global; requires Assist Tools)" : "(button chords supported)"));
    if (ImGui::BeginTable("controller_assist_binds", 2, ImGuiTableFlags_SizingStretchSame)) {
        const int cells = m->assist_count < kShortcutCells ? m->assist_count : kShortcutCells;
        for (int row = 0; row < cells; row++) {
            ImGui::TableNextColumn();
            shortcut_cell(m, t, row);
        }
        ImGui::EndTable();
    }
    if (m->capture_active && m->capture_assist)
        ui::text(t.caution, tr("Listening... (Esc cancels)"));
    ui::end_content_child();
}

} // namespace

void draw_controller_config_view(LauncherModel* m, const LauncherTheme& t) {
    if (!m)
        return;
    const int p = config_player(m);
    if (is_psx(m) && pad_connected(m, p) && !m->pad_name[p][0])
        launcher_binds_hydrate_psx_pad_names(m);
    source_block(m, t, p);
    ui::space(t.space[2]);
    bindings_block(m, t, p);
    ui::space(t.space[2]);
    shortcuts_block(m, t);
}
