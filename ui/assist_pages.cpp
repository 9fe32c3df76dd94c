// The two optional pages: assist tools (view 5), with the host's assist
// switch, the fast-forward speed and the shortcut bindings, and the credits
// (view 6). The captures the binding buttons start are completed by the
// frame loop, which also cancels them on Escape.
#include "ui/launcher_imgui.h"
#include "ui/settings_views.h"

#include "platform/sdl3.h"
#include "ui/test_probe.h"
#include "ui/widgets.h"

#include <stdio.h>

namespace {

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// Every visible string passes through launcher_i18n_text, so labels, headings and fallbacks all
// take the launcher's chosen language.
bool capturing(const LauncherModel* m, int row, bool pad) {
    // The capture must be active, be an assist capture, target this row, and match the pad flag.
    // This lets the key cell and the controller cell of one row show "listening" independently.
    return m->capture_active && m->capture_assist && m->capture_button == row && m->capture_pad == pad;
}

void draw_binding_table(LauncherModel* m, const LauncherTheme& t) {
    // aux_flag chooses only the headings, hint and reset label. The same table serves both the
    // assist controls and the host shortcuts.
    const bool assist = m->aux_flag;
    ui::space(8);
    ui::text(t.link, tr(assist ? "ASSIST CONTROLS" : "HOST SHORTCUTS"));
    ui::text(t.text_muted, tr(assist ? "Global controls; they only operate while Assist Tools is enabled."
                                     : "Press a controller button or chord."));
    if (ImGui::BeginTable("assist_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthFixed, 180.0f);
        ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180.0f);
        ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthFixed, 180.0f);
        ImGui::TableHeadersRow();
        for (int row = 0; row < m->assist_count; row++) {
            ImGui::PushID(row);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // A null label in the array shows as an empty cell rather than skipping the row.
            ui::text(t.text, tr(m->assist_labels[row] ? m->assist_labels[row] : ""));

            ImGui::TableNextColumn();
            const int key = m->settings.assist_key[row];
            // A key of 0 or below means unbound. A scancode SDL has no name for returns an empty
            // string, which also falls through to "(unbound)".
            const char* key_name = key > 0 ? SDL_GetScancodeName(SDL_Scancode(key)) : nullptr;
            const char* key_label = capturing(m, row, false)  ? tr("[ press a key... ]")
                                    : key_name && key_name[0] ? key_name
                                                              : tr("(unbound)");
            char label[96];
            // The "##key" and "##pad" suffixes, under PushID(row), give the two buttons distinct
            // ImGui IDs even when their visible text is identical, e.g. both "(unbound)".
            snprintf(label, sizeof label, "%s##key", key_label);
            if (ui::button(label, ImVec2(170, 0)))
                launcher_model_begin_assist_capture(m, row, 0);

            ImGui::TableNextColumn();
            char pad_label[48];
            if (capturing(m, row, true))
                snprintf(pad_label, sizeof pad_label, "%s", tr("[ press a button... ]"));
            else
                settings_pad_label(m->settings.assist_pad[row], pad_label, sizeof pad_label);
            snprintf(label, sizeof label, "%s##pad", pad_label);
            if (ui::button(label, ImVec2(170, 0)))
                launcher_model_begin_assist_capture(m, row, 1);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (ui::button(tr(assist ? "Reset Assist Controls" : "Reset Host Shortcuts")))
        launcher_model_reset_assist_bindings(m);
    if (m->capture_active && m->capture_assist)
        ui::text(t.caution, tr("Listening... (Esc cancels)"));
}

} // namespace

void draw_assist_page(LauncherModel* m, const LauncherTheme& t) {
    if (!m)
        return;
    ui::begin_content_child("assist_tools_page", 0, 200, true);
    eyebrow(tr("ASSIST TOOLS / CHEATS"));
    // The checkbox reports a click, and the int flag is flipped between 0 and 1 here.
    if (ui::checkbox(tr("Enable Assist Tools / Cheats"), m->assist_enabled != 0))
        m->assist_enabled = m->assist_enabled ? 0 : 1;
    ui::space(6);
    // A null or empty description from the model falls back to the generic notice.
    const char* description = m->assist_description && m->assist_description[0]
                                  ? m->assist_description
                                  : "This optional host mode enables game-specific convenience features. The game "
                                    "window should disclose when it is active.";
    ui::text(t.text_muted, tr(description), true);
    // The slider appears only for a real range; equal bounds hide it.
    if (m->fast_forward_min < m->fast_forward_max) {
        ui::space(8);
        ui::text(t.link, tr("FAST-FORWARD SPEED"));
        ui::text(t.text_muted, tr("Target emulation speed while Fast-forward is held or latched."));
        // A local copy is used so the model changes only when the slider reports an edit.
        int speed = m->fast_forward_speed;
        if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, m->fast_forward_min, m->fast_forward_max, "%dx"))
            m->fast_forward_speed = speed;
        // This is recorded on every frame the slider is drawn, changed or not.
        test_probe::record_last("slider", "##assist_fast_forward_speed", true);
    }
    // The table needs the offer flag, a positive row count and a labels array.
    if (m->offer_assist && m->assist_count > 0 && m->assist_labels)
        draw_binding_table(m, t);
    ui::end_content_child();
}

void draw_credits_page(LauncherModel* m, const LauncherTheme& t) {
    if (!m)
        return;
    ui::begin_content_child("credits_page", 0, 200, true);
    eyebrow(tr("CREDITS"));
    // Supplied credits are shown as given, without translation; only the fallback is translated.
    ui::text(t.text, m->aux_text && m->aux_text[0] ? m->aux_text : tr("Credits have not been supplied for this title."),
             true);
    ui::end_content_child();
}
