// The runtime menu drawn as a Dear ImGui window inside a frame the caller
// has begun, for hosts that present through ImGui. Besides drawing it maps
// pointer interaction straight onto the menu (hover moves the cursor, a
// click adjusts) and is the only path that edits text items; keyboard and
// pad navigation stay with selka_runtime_ui_handle_input. It keeps no state
// of its own between frames.
#include "ui/launcher_imgui.h"
#include "ui/runtime_ui.h"
#include "ui/runtime_ui_labels.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace {

constexpr uint32_t kTouchLayout = 1;

// The theme's metrics for this frame, scaled for the touch layout.
struct Layout {
    bool touch;
    float sm, md, lg, radius_small, radius_large, row_height;
    float margin, two_pane_width, step_gap;
};

// Touch scales every theme metric by k, chosen so that a row is 8.5% of the shorter display side,
// held between 92 and 124 pixels. A 1080-pixel side gives 91.8, raised to 92, and with a theme row
// height of 40 that makes k 2.3. The desktop layout keeps the theme's values.
Layout layout_for(const LauncherTheme& theme, bool touch, ImVec2 display) {
    const float m = std::min(display.x, display.y);
    const float k = touch ? std::clamp(0.085f * m, 92.0f, 124.0f) / theme.row_height : 1.0f;
    Layout l{};
    l.touch = touch;
    l.sm = theme.space[1] * k;
    l.md = theme.space[2] * k;
    l.lg = theme.space[3] * k;
    l.radius_small = theme.radius_small * k;
    l.radius_large = theme.radius_large * k;
    l.row_height = theme.row_height * k;
    // The touch margin is 2.5% of the shorter side but at least 20 pixels.
    l.margin = touch ? std::max(0.025f * m, 20.0f) : 24.0f;
    // From this window width on, sections and items are drawn side by side.
    l.two_pane_width = touch ? 900.0f : 640.0f;
    l.step_gap = touch ? 12.0f : 6.0f;
    return l;
}

// An index outside the sections gives "" rather than reading past section_names.
const char* section_name(const SelkaRuntimeUi* ui, uint64_t index) {
    return index < ui->section_count ? ui->section_names[index] : "";
}

// In the single pane a click enters the section; in two panes it only highlights, because the
// items already show beside the list. Hovering moves the highlight too and resets the item cursor
// only when the highlight changes, so hovering a section switches the item pane.
void draw_sections(SelkaRuntimeUi* ui, const LauncherTheme&, bool enter_on_click) {
    for (uint64_t i = 0; i < ui->section_count; i++) {
        ImGui::PushID((int)i);
        if (ImGui::Selectable(ui->section_names[i], i == ui->section_index)) {
            if (enter_on_click)
                selka_runtime_ui_enter_section(ui, (size_t)i);
            else
                ui->section_index = i;
        }
        if (ImGui::IsItemHovered() && ui->section_index != i) {
            ui->section_index = i;
            ui->item_cursor = 0;
        }
        ImGui::PopID();
    }
}

void text_editor(SelkaRuntimeUi* ui, const SelkaRuntimeUiItem& item, const Layout& l, ImVec2 row_min,
                 ImVec2 row_max) {
    const float row_w = row_max.x - row_min.x;
    // On touch the width is 42% of the row, held between 240 and 520 pixels; the field is
    // right-aligned in the row and centred vertically.
    const float w = l.touch ? std::clamp(0.42f * row_w, 240.0f, 520.0f) : 200.0f;
    const float h = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(ImVec2(row_max.x - l.md - w, row_min.y + (row_max.y - row_min.y - h) * 0.5f));
    ImGui::SetNextItemWidth(w);
    // Focus is requested only while no widget is active, so the field takes the keyboard when the
    // edit starts without taking it from a widget in use.
    if (!ImGui::IsAnyItemActive())
        ImGui::SetKeyboardFocusHere();
    const bool entered = ImGui::InputText("##edit", ui->text_buffer, sizeof ui->text_buffer,
                                          ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    // Enter commits through selka_runtime_ui_commit_text and ends the edit whether or not the host
    // stored the text.
    if (entered) {
        selka_runtime_ui_commit_text(ui, &item, ui->text_buffer);
        ui->text_editing = 0;
    } else if (ImGui::IsItemDeactivated() || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
        // Escape, or a click elsewhere: the edit is dropped.
        ui->text_editing = 0;
    }
}

// Each row is a selectable covering the row. Labels and values are drawn straight into the window
// draw list over it, and the stepper buttons or the text field are placed over its right end.
void draw_items(SelkaRuntimeUi* ui, const LauncherTheme& theme, bool touch) {
    const Layout l = layout_for(theme, touch, ImGui::GetIO().DisplaySize);
    const float step_w = touch ? std::max(0.9f * l.row_height, 76.0f) : 38.0f;
    const float step_h = touch ? std::max(0.72f * l.row_height, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
    const size_t count = selka_runtime_ui_section_item_count(ui, (size_t)ui->section_index);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (size_t i = 0; i < count; i++) {
        const SelkaRuntimeUiItem* item = selka_runtime_ui_section_item(ui, (size_t)ui->section_index, i);
        if (!item)
            break;
        char value[128];
        runtime_ui_imgui_value_text(ui, *item, value, sizeof value);
        const bool enabled = selka_runtime_ui_item_enabled(ui, item) != 0;
        const bool has_description = item->description && item->description[0];
        // Any kind outside the four named ones is a range, so SELKA_RUNTIME_UI_INT_RANGE and
        // unknown kinds get steppers.
        const bool range = item->kind != SELKA_RUNTIME_UI_BOOL && item->kind != SELKA_RUNTIME_UI_CHOICE &&
                           item->kind != SELKA_RUNTIME_UI_ACTION && item->kind != SELKA_RUNTIME_UI_TEXT;
        const bool text = item->kind == SELKA_RUNTIME_UI_TEXT;
        // Rows are lit only inside a section, so the two-pane view lights no row while the section
        // list is in use.
        const bool selected = ui->in_section && ui->item_cursor == i;
        ImGui::PushID((int)i);
        ImGui::BeginDisabled(!enabled);
        const float row_h = l.row_height + (has_description ? l.sm : 0.0f);
        // Overlap is allowed on range and text rows, so the stepper buttons and the input field
        // drawn over the row still receive clicks.
        if (ImGui::Selectable("##setting", selected, range || text ? ImGuiSelectableFlags_AllowItemOverlap : 0,
                              ImVec2(0, row_h))) {
            ui->item_cursor = i;
            ui->in_section = 1;
            // A click on a bool, choice, action or text row acts as an accept; range rows change
            // only through their "-" and "+" buttons.
            if (!range)
                selka_runtime_ui_adjust_current(ui, 1, 1, 0);
        }
        // Hovering moves the shared cursor and enters the section, so pad input after a hover acts
        // on the hovered item.
        if (ImGui::IsItemHovered()) {
            ui->item_cursor = i;
            ui->in_section = 1;
        }
        const ImVec2 row_min = ImGui::GetItemRectMin(), row_max = ImGui::GetItemRectMax();
        const bool lit = selected && enabled;
        const ImVec2 label_pos(row_min.x + l.md, row_min.y + l.sm);
        draw->AddText(label_pos, enabled ? to_u32(theme.text) : to_u32(theme.text_muted, 0.65f),
                      item->label ? item->label : "");
        const bool editing = text && selected && ui->text_editing;
        // The value is right-aligned, leaving room for the two stepper buttons and their gaps when
        // they are shown: 2 × 38 + 6 + sm pixels in the desktop layout.
        const float steps_room = range && enabled ? 2 * step_w + l.step_gap + l.sm : 0.0f;
        if (!editing) {
            const float value_w = ImGui::CalcTextSize(value).x;
            draw->AddText(ImVec2(row_max.x - l.md - steps_room - value_w, label_pos.y),
                          lit ? to_u32(theme.link) : to_u32(theme.text_muted), value);
        }
        if (has_description)
            draw->AddText(ImVec2(label_pos.x, label_pos.y + ImGui::GetTextLineHeight() + 2), to_u32(theme.text_muted),
                          item->description);
        if (editing)
            text_editor(ui, *item, l, row_min, row_max);
        // Disabled ranges show no steppers. Each button adjusts with activate set and no repeat,
        // "-" backward and "+" forward.
        if (range && enabled) {
            const float y = row_min.y + (row_max.y - row_min.y - step_h) * 0.5f;
            float x = row_max.x - l.md - 2 * step_w - l.step_gap;
            const char* labels[2] = {"-", "+"};
            for (int k = 0; k < 2; k++) {
                ImGui::SetCursorScreenPos(ImVec2(x, y));
                if (ImGui::Button(labels[k], ImVec2(step_w, step_h))) {
                    ui->item_cursor = i;
                    ui->in_section = 1;
                    selka_runtime_ui_adjust_current(ui, k == 0 ? -1 : 1, 1, 0);
                }
                x += step_w + l.step_gap;
            }
        }
        // The steppers and the editor moved the cursor, so it is put back at the row's bottom-left
        // plus item spacing for the next row.
        ImGui::SetCursorScreenPos(ImVec2(row_min.x, row_max.y + ImGui::GetStyle().ItemSpacing.y));
        ImGui::EndDisabled();
        ImGui::PopID();
    }
    // Submits an item after the last cursor move, so the child's content reaches the final row.
    ImGui::Dummy(ImVec2(0, 0));
}

} // namespace

// Text items read through get_text and show "(not set)" when empty, and actions show "OPEN". A
// value the host cannot read shows "Unavailable", as does a choice value without a label.
// "input.gyro_sensitivity" is shown in hundredths, so 150 becomes "1.50x"; other ranges and
// label-less choices print the plain number.
void runtime_ui_imgui_value_text(const SelkaRuntimeUi* ui, const SelkaRuntimeUiItem& item, char* out, size_t size) {
    if (item.kind == SELKA_RUNTIME_UI_TEXT) {
        selka_runtime_ui_current_text(ui, &item, out, size);
        if (!out[0])
            snprintf(out, size, "(not set)");
        return;
    }
    if (item.kind == SELKA_RUNTIME_UI_ACTION) {
        snprintf(out, size, "OPEN");
        return;
    }
    int value = 0;
    if (!selka_runtime_ui_current_value(ui, &item, &value)) {
        snprintf(out, size, "Unavailable");
        return;
    }
    if (item.kind == SELKA_RUNTIME_UI_BOOL) {
        snprintf(out, size, "%s", value ? "On" : "Off");
    } else if (item.kind == SELKA_RUNTIME_UI_CHOICE && item.choice_labels) {
        const char* label = runtime_ui_choice_label(item, value);
        snprintf(out, size, "%s", label ? label : "Unavailable");
    } else if (item.key && strcmp(item.key, "input.gyro_sensitivity") == 0) {
        snprintf(out, size, "%.2fx", value / 100.0);
    } else {
        snprintf(out, size, "%d", value);
    }
}

extern "C" void selka_runtime_ui_render_imgui(SelkaRuntimeUi* ui) {
    // Draws only an open menu, and only with a current ImGui context and a display of positive
    // size.
    if (!ui || !ui->open || !ImGui::GetCurrentContext())
        return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    if (display.x <= 0 || display.y <= 0)
        return;
    const LauncherTheme theme = launcher_theme_for(ui->console_id);
    const bool touch = (ui->layout_flags & kTouchLayout) != 0;
    const Layout l = layout_for(theme, touch, display);
    const float m = std::min(display.x, display.y);

    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display, 0x96000000u);

    // Touch windows fill the display minus the margins; desktop windows are capped at 780 by 680.
    ImVec2 size(display.x - 2 * l.margin, display.y - 2 * l.margin);
    if (!touch)
        size = ImVec2(std::min(780.0f, size.x), std::min(680.0f, size.y));
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, l.radius_large);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, l.radius_small);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, l.radius_small);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(l.lg, l.lg));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(l.sm, l.sm));
    // vars counts the pushed style variables, 5, or 7 with the touch scrollbar sizes, so the pop
    // at the end matches; the colours are popped by the array's length.
    int vars = 5;
    if (touch) {
        const float scrollbar = std::max(1.5f * l.lg, 30.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, scrollbar);
        ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, scrollbar);
        vars += 2;
    }
    const struct {
        ImGuiCol slot;
        ImVec4 colour;
    } colours[] = {
        {ImGuiCol_Text, to_imvec4(theme.text)},
        {ImGuiCol_TextDisabled, to_imvec4(theme.text_muted)},
        {ImGuiCol_WindowBg, to_imvec4(theme.window_bg, 0.98f)},
        {ImGuiCol_ChildBg, to_imvec4(theme.panel_bg, 0.96f)},
        {ImGuiCol_Border, to_imvec4(theme.border)},
        {ImGuiCol_Header, to_imvec4(theme.control_bg_hover)},
        {ImGuiCol_HeaderHovered, to_imvec4(theme.panel_bg_raised)},
        {ImGuiCol_HeaderActive, to_imvec4(theme.accent_pressed)},
        {ImGuiCol_Button, to_imvec4(theme.control_bg)},
        {ImGuiCol_ButtonHovered, to_imvec4(theme.control_bg_hover)},
        {ImGuiCol_ButtonActive, to_imvec4(theme.accent_pressed)},
    };
    for (const auto& c : colours)
        ImGui::PushStyleColor(c.slot, c.colour);

    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("##selka-runtime-ui", nullptr, flags)) {
        if (touch) {
            ImFont* font = ImGui::GetFont();
            // The target font size is 3.6% of the shorter side, held between 34 and 48 pixels,
            // divided by the current size and limited to 1 through 4. With a 1080-pixel side and a
            // 13-pixel font, 38.9 / 13 gives about 3.
            const float base = font->FontSize * font->Scale * ImGui::GetIO().FontGlobalScale;
            if (base > 0)
                ImGui::SetWindowFontScale(std::clamp(std::clamp(0.036f * m, 34.0f, 48.0f) / base, 1.0f, 4.0f));
        }
        const ImVec4 title_colour = to_imvec4(theme.link);
        ImGui::TextColored(title_colour, "%s", ui->title ? ui->title : "Settings");
        if (ui->subtitle && ui->subtitle[0]) {
            ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - ImGui::CalcTextSize(ui->subtitle).x);
            ImGui::TextDisabled("%s", ui->subtitle);
        }
        ImGui::Separator();

        const float button_h = touch ? std::max(0.82f * l.row_height, ImGui::GetFrameHeight()) : 0.0f;
        // The body leaves room for the footer, which holds the hint line and the Resume button.
        const float footer = touch ? 2 * l.sm + button_h : ImGui::GetTextLineHeightWithSpacing() + l.lg + 2;
        const float body_h = ImGui::GetContentRegionAvail().y - footer;
        // A window at least two_pane_width wide shows the section list beside the items. A
        // narrower one shows the list or, once a section is entered, its items with a Back button.
        if (size.x >= l.two_pane_width) {
            const float pane = touch ? std::clamp(0.2f * size.x, 280.0f, 520.0f) : 190.0f;
            ImGui::BeginChild("##sections", ImVec2(pane, body_h), true);
            draw_sections(ui, theme, false);
            ImGui::EndChild();
            ImGui::SameLine();
            ImGui::BeginChild("##items", ImVec2(0, body_h), true);
            ImGui::TextColored(title_colour, "%s", section_name(ui, ui->section_index));
            ImGui::Separator();
            draw_items(ui, theme, touch);
            ImGui::EndChild();
        } else {
            ImGui::BeginChild("##content", ImVec2(0, body_h), true);
            if (ui->in_section) {
                if (ImGui::SmallButton("< Back"))
                    selka_runtime_ui_leave_section(ui);
                ImGui::SameLine();
                ImGui::TextUnformatted(section_name(ui, ui->section_index));
                ImGui::Separator();
                draw_items(ui, theme, touch);
            } else {
                draw_sections(ui, theme, true);
            }
            ImGui::EndChild();
        }

        ImGui::Separator();
        char hint[160];
        if (touch)
            snprintf(hint, sizeof hint, "Tap a section or setting");
        else
            snprintf(hint, sizeof hint, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                     ui->accept_hint ? ui->accept_hint : "Select", ui->back_hint ? ui->back_hint : "Back");
        ImGui::TextDisabled("%s", hint);
        // This renderer counts the toast down as well, by one per drawn frame of the open menu.
        if (ui->toast_ticks > 0) {
            ImGui::SameLine();
            ImGui::TextColored(title_colour, "%s", ui->toast_text);
            ui->toast_ticks--;
        }
        const float text_w = ImGui::CalcTextSize("Resume").x;
        const ImVec2 button(touch ? std::max(320.0f, text_w + 2 * l.lg) : text_w + 2 * l.lg, button_h);
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - button.x);
        // Resume closes through selka_runtime_ui_close, which reports the change of visibility to
        // the host.
        if (ImGui::Button("Resume", button))
            selka_runtime_ui_close(ui);
    }
    // End is called whether or not Begin returned true, as ImGui requires, and the style pops
    // follow it.
    ImGui::End();
    ImGui::PopStyleColor((int)(sizeof colours / sizeof colours[0]));
    ImGui::PopStyleVar(vars);
}
