// The "audio", "input" and "controller_config" panels: the audio block
// (sample rate, volume, output device, high-quality SPU, language) with the
// stepper it shares with the controller page, the multitap switches, and the
// frame of the controller configuration view. Stateless: every frame redraws
// from the model, every click is one model operation.
#include "ui/settings_views.h"
#include "ui/test_probe.h"
#include "ui/widgets.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

// Stepper geometry: two 32-wide buttons around a fixed 58-wide value slot, so the "+" button stays
// in the same place whether the value reads "5%" or "100%".
constexpr float kStepButtonW = 32, kStepButtonH = 30, kStepGap = 6, kStepSlotW = 58;
constexpr float kRateButtonW = 120, kRateButtonH = 30;
constexpr float kLanguageButtonW = 140, kLanguageButtonH = 30;
// Added to the widest measured label to give the column where the audio block's controls start.
constexpr float kLabelPad = 18;
constexpr float kTooltipWrap = 320;

// Every English label in this file passes through here before it is drawn or measured, so measured
// widths match the drawn text.
const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// A muted label at the row's start; the control follows on the same line
// at the label column (or a medium gap after a label without a column).
void label_row(const LauncherTheme& t, const char* label, float column) {
    // The start is recorded before the label is drawn, so `column` is measured from the row's
    // start and not from the window's edge.
    const float x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ui::text(t.text_muted, tr(label));
    if (column > 0)
        ImGui::SameLine(x + column);
    else
        ImGui::SameLine(0, t.space[2]);
}

// Combo of output devices: "(system default)" is selected while the stored name is empty and
// clears it with null; each listed name sets that name.
void output_device_row(LauncherModel* m, const LauncherTheme& t, float column) {
    label_row(t, "Output device", column);
    // EndCombo is called only when the combo opened, so the early return keeps Begin/End paired.
    if (!ui::begin_combo("##audiodev", launcher_model_audio_device_label(m), ImGui::GetContentRegionAvail().x))
        return;
    const char* chosen = m->settings.audio_device;
    if (ui::selectable(tr("(system default)"), !chosen[0]))
        launcher_model_set_audio_device(m, nullptr);
    for (int i = 0; i < m->audio_device_count; i++) {
        const char* name = m->audio_device_labels[i];
        // Null or empty labels are skipped, so they never become choices.
        if (!name || !name[0])
            continue;
        // The index is the ImGui id, so two devices with the same name remain separate items.
        ImGui::PushID(i);
        // Selection is a string compare against the stored name, so every entry with that name
        // shows as selected.
        if (ui::selectable(name, strcmp(name, chosen) == 0))
            launcher_model_set_audio_device(m, name);
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

// The checkbox shows `enabled` and calls `toggle` once per click; the model decides the new state.
void multitap_switch(LauncherModel* m, const char* label, int enabled, void (*toggle)(LauncherModel*),
                     const char* tooltip) {
    if (ui::checkbox(label, enabled != 0))
        toggle(m);
    ui::tooltip_after_delay(tr(tooltip), kTooltipWrap);
}

} // namespace

// Writes `delta` only on a click, so a frame without a click leaves the caller's zero in place.
void stepper(const char* id, int value, const char* suffix, int* delta) {
    ImGui::PushID(id);
    if (ui::button("-", ImVec2(kStepButtonW, kStepButtonH)))
        *delta = -5;
    ImGui::SameLine(0, kStepGap);
    const float slot = ImGui::GetCursorPosX();
    char text[32];
    // Cut to 31 characters by the 32-byte buffer.
    snprintf(text, sizeof text, "%d%s", value, suffix ? suffix : "");
    // Centres the text in the slot: text 30 wide starts (58 - 30) / 2 = 14 past the slot's left
    // edge.
    ImGui::SetCursorPosX(slot + (kStepSlotW - ImGui::CalcTextSize(text).x) * 0.5f);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    test_probe::record_last("text", text, true, ImGui::GetColorU32(ImGuiCol_Text));
    // Placed at slot + 58 + 6 rather than after the text, so the "+" does not move as the value's
    // width changes.
    ImGui::SameLine(slot + kStepSlotW + kStepGap);
    if (ui::button("+", ImVec2(kStepButtonW, kStepButtonH)))
        *delta = 5;
    ImGui::PopID();
}

void draw_audio_controls(LauncherModel* m, const LauncherTheme& t) {
    eyebrow("AUDIO");
    // Width of "Sample rate" or "High-quality SPU" (the latter only when that row is shown),
    // whichever is wider; e.g. 80 and 120 give 120 + 18 = 138.
    float column = ImGui::CalcTextSize(tr("Sample rate")).x;
    if (m->offer_spu_hq)
        column = fmaxf(column, ImGui::CalcTextSize(tr("High-quality SPU")).x);
    column += kLabelPad;

    label_row(t, "Sample rate", column);
    char rate[48];
    // The "##rate" suffix keeps the button's id fixed while its visible text follows the chosen
    // rate.
    snprintf(rate, sizeof rate, "%s##rate", launcher_model_freq_label(m));
    if (ui::button(rate, ImVec2(kRateButtonW, kRateButtonH)))
        launcher_model_cycle_freq(m);

    label_row(t, "Volume", column);
    // Zeroed every frame; the model is called only when the stepper reported a click.
    int delta = 0;
    stepper("vol", m->settings.volume, "%", &delta);
    if (delta)
        launcher_model_volume_delta(m, delta);

    // The device row needs both a positive count and a label array.
    if (m->audio_device_count > 0 && m->audio_device_labels)
        output_device_row(m, t, column);

    if (m->offer_spu_hq) {
        label_row(t, "High-quality SPU", column);
        if (ui::checkbox("##spuhq", m->settings.spu_hq != 0))
            launcher_model_toggle_spu_hq(m);
    }

    // MSU-1 music belongs to cartridge consoles; this launcher's only console
    // is the PlayStation, which never shows it.

    if (m->language_count > 0) {
        ui::space(6);
        eyebrow("LOCALIZATION");
        ImGui::AlignTextToFramePadding();
        ui::text(t.text_muted, tr("Language"));
        ImGui::SameLine(0, t.space[2]);
        char language[96];
        // As with the rate button, "##language" keeps the id stable while the label changes.
        snprintf(language, sizeof language, "%s##language", launcher_model_language_label(m));
        if (ui::button(language, ImVec2(kLanguageButtonW, kLanguageButtonH)))
            launcher_model_cycle_language(m);
    }
}

void panel_audio_draw(LauncherModel* m, const LauncherTheme& t) {
    // With any optional row present the block uses ui::begin_content_child; otherwise it is a
    // bordered child filling the space with scrollbar and wheel scrolling turned off.
    const bool rows = m->offer_spu_hq || m->language_count > 0 || m->audio_device_count > 0;
    if (rows) {
        ui::begin_content_child("audio", 0, 200, true);
        draw_audio_controls(m, t);
        ui::end_content_child();
    } else {
        ImGui::BeginChild("audio", ImVec2(0, 0), true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        draw_audio_controls(m, t);
        ImGui::EndChild();
    }
}

void panel_input_draw(LauncherModel* m, const LauncherTheme& t) {
    ui::begin_content_child("input", 0, 80, true);
    eyebrow("INPUT");
    // Queried once: it decides both whether the first switch is drawn and whether a gap precedes
    // the second.
    const bool tap = launcher_model_multitap_available(m);
    if (tap)
        multitap_switch(m, "Multitap", launcher_model_multitap_enabled(m), launcher_model_toggle_multitap,
                        "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native "
                        "controller ports. Netplay lobbies with 3 or more players always use multitap.");
    if (launcher_model_multitap_analog_available(m)) {
        // The gap appears only when both switches are shown.
        if (tap)
            ui::space(t.space[1]);
        multitap_switch(m, "Multitap analog (hack)", launcher_model_multitap_analog_enabled(m),
                        launcher_model_toggle_multitap_analog,
                        "Allow DualShock sticks on multitap tap seats (not faithful — many titles expect digital "
                        "taps). Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.");
    }
    ui::end_content_child();
}

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme& t) {
    draw_controller_config_view(m, t);
}
