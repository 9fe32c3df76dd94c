// The settings page's "hotkeys" panel: the in-game hotkeys the console
// profile uses, each with a button showing its key. Pressing one starts the
// model's hotkey capture; the frame loop then takes the next key.
#include "ui/launcher_imgui.h"
#include "ui/widgets.h"

#include <algorithm>

namespace {

// Hotkeys 11 to 13 drive another console's solar sensor.
constexpr unsigned kSolarHotkeys = 0x3800;
constexpr float kCellW = 280, kKeyButtonW = 130;

unsigned hotkey_mask(const LauncherModel* m) {
    unsigned mask = m->profile ? m->profile->hotkey_mask : 0x07FF;
    if (m->offer_solar)
        mask |= kSolarHotkeys;
    return mask;
}

} // namespace

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme& t) {
    // The column count follows the width the page gives the panel.
    const float given = ImGui::GetContentRegionAvail().x;
    ui::begin_content_child("hotkeys", given, 120, true);
    eyebrow("HOTKEYS");
    const unsigned mask = hotkey_mask(m);
    float widest = 0;
    for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++)
        if (mask & (1u << i))
            widest = std::max(widest, ImGui::CalcTextSize(launcher_i18n_text(launcher_hotkey_name(i))).x);
    const float label_w = widest + 16.0f;
    const int columns = std::max(1, std::min(3, int(given / kCellW)));
    if (ImGui::BeginTable("hk", columns)) {
        for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++) {
            if (!(mask & (1u << i)))
                continue;
            ImGui::TableNextColumn();
            ImGui::PushID(i);
            const float cell_x = ImGui::GetCursorScreenPos().x;
            ImGui::AlignTextToFramePadding();
            ui::text(t.text_muted, launcher_i18n_text(launcher_hotkey_name(i)));
            ImGui::SameLine();
            ImGui::SetCursorScreenPos(ImVec2(cell_x + label_w, ImGui::GetCursorScreenPos().y));
            const bool capturing = m->hotkey_capture_active && m->hotkey_capture_index == i;
            const char* key = m->hotkey_labels[i];
            const char* caption = capturing ? launcher_i18n_text("[ press... ]")
                                  : key[0]  ? key
                                            : launcher_i18n_text("(unbound)");
            if (capturing)
                ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(t.accent));
            if (ui::button(caption, ImVec2(kKeyButtonW, 0)))
                launcher_model_begin_hk_capture(m, i);
            if (capturing)
                ImGui::PopStyleColor();
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ui::end_content_child();
}
