#include "ui/widgets.h"

#include "platform/sdl3.h"
#include "ui/test_probe.h"

#include <imgui_internal.h>

#include <strings.h>

namespace ui {

bool button(const char* label, ImVec2 size, bool enabled) {
    if (!enabled)
        ImGui::BeginDisabled();
    const bool pressed = ImGui::Button(label, size);
    if (!enabled)
        ImGui::EndDisabled();
    test_probe::record_last("button", label, enabled);
    return pressed && enabled;
}

bool selectable(const char* label, bool selected, ImVec2 size, bool enabled) {
    const ImGuiSelectableFlags flags = ImGuiSelectableFlags_AllowDoubleClick | (enabled ? 0 : ImGuiSelectableFlags_Disabled);
    const bool pressed = ImGui::Selectable(label, selected, flags, size);
    test_probe::record_last("selectable", label, enabled);
    return pressed && enabled;
}

bool begin_combo(const char* id, const char* preview, float width) {
    if (width > 0.0f)
        ImGui::SetNextItemWidth(width);
    const bool open = ImGui::BeginCombo(id, preview);
    // The closed box is the last item only when the list is not open.
    const ImVec2 min = open ? ImGui::GetCurrentContext()->LastItemData.Rect.Min : ImGui::GetItemRectMin();
    const ImVec2 max = open ? ImGui::GetCurrentContext()->LastItemData.Rect.Max : ImGui::GetItemRectMax();
    test_probe::record("combo", id, min, max, true);
    test_probe::record("preview", preview ? preview : "", min, max, true);
    return open;
}

bool checkbox(const char* label, bool value) {
    bool shown = value;
    const bool pressed = ImGui::Checkbox(label, &shown);
    test_probe::record_last("checkbox", label, true);
    return pressed;
}

bool input_text(const char* id, char* buffer, size_t capacity, bool enter_only, float width) {
    ImGui::SetNextItemWidth(width);
    const bool changed =
        ImGui::InputText(id, buffer, capacity, enter_only ? ImGuiInputTextFlags_EnterReturnsTrue : 0);
    test_probe::record_last("input", id, true);
    return changed;
}

void text(const LauncherColor& color, const char* text, bool wrap) {
    const char* shown = text ? text : "";
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(color));
    if (wrap) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(shown);
        ImGui::PopTextWrapPos();
    } else {
        ImGui::TextUnformatted(shown);
    }
    ImGui::PopStyleColor();
    test_probe::record_last("text", shown, true, to_u32(color));
}

void status_lines(const LauncherModel* m, const LauncherTheme& t) {
    for (const char* line : {m->status_text, m->error_text})
        if (line[0])
            text(t.caution, line, true);
}

void text_wrapped_at(const LauncherColor& color, const char* text, float wrap_width) {
    const char* shown = text ? text : "";
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(color));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap_width);
    ImGui::TextUnformatted(shown);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    test_probe::record_last("text", shown, true, to_u32(color));
}

void title(const LauncherColor& color, const char* text) {
    const char* shown = text ? text : "";
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(color));
    ImGui::TextUnformatted(shown);
    ImGui::PopStyleColor();
    test_probe::record_last("title", shown, true, to_u32(color));
}

namespace {

void show_tooltip(const char* text, float wrap_width) {
    ImGui::BeginTooltip();
    if (wrap_width > 0)
        ImGui::PushTextWrapPos(wrap_width);
    ImGui::TextUnformatted(text);
    if (wrap_width > 0)
        ImGui::PopTextWrapPos();
    test_probe::record_last("tooltip", text, true);
    ImGui::EndTooltip();
}

} // namespace

void tooltip_on_hover(const char* text, bool wrap) {
    if (text && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        show_tooltip(text, wrap ? ImGui::GetFontSize() * 30.0f : 0);
}

// The item hovered last and since when: ImGui 1.86 keeps no hover timer for
// disabled items or plain text, so the widgets keep their own.
static const ImGuiContext* s_hover_context;
static ImGuiID s_hover_key;
static int s_hover_frame = -1;
static double s_hover_since;

void tooltip_after_delay(const char* text, float delay, float wrap_width) {
    if (!text || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        return;
    // Text items have no id; their window and rectangle tell them apart.
    const ImGuiContext& g = *GImGui;
    const ImRect rect = g.LastItemData.Rect;
    ImGuiID key = ImHashData(&rect, sizeof rect, g.CurrentWindow->ID);
    key = ImHashData(&g.LastItemData.ID, sizeof g.LastItemData.ID, key);
    const int frame = ImGui::GetFrameCount();
    if (&g != s_hover_context || key != s_hover_key || s_hover_frame < frame - 1) {
        s_hover_context = &g;
        s_hover_key = key;
        s_hover_since = ImGui::GetTime();
    }
    s_hover_frame = frame;
    if (ImGui::GetTime() - s_hover_since >= delay)
        show_tooltip(text, wrap_width);
}

bool url_opens(const char* url) {
    return url && (strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0);
}

void link(const char* label, const char* url) {
    // Anything but a web address (file:, a program's scheme, a bare path)
    // would have the desktop open or run it: such links stay plain text.
    if (!url_opens(url)) {
        text(g_th ? g_th->text : LauncherColor{1.0f, 1.0f, 1.0f, 1.0f}, label);
        return;
    }
    const LauncherColor& color = g_th ? g_th->link : LauncherColor{0.18f, 0.49f, 1.0f, 1.0f};
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(color));
    ImGui::TextUnformatted(label);
    ImGui::PopStyleColor();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, to_u32(color), 1.0f);
    test_probe::record_last("link", label, true);
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", url);
        test_probe::record("tooltip", url, min, max, true);
    }
    if (ImGui::IsItemClicked())
        SDL_OpenURL(url);
}

// The open content-sized children, innermost last: each one's storage key in
// its parent and its window.
struct ContentChild {
    ImGuiID key;
    ImGuiWindow* window;
};
static ImVector<ContentChild> s_content_children;

bool begin_content_child(const char* id, float width, float first_height, bool border, ImGuiWindowFlags flags) {
    const ImGuiID key = ImGui::GetID(id);
    const float height = ImGui::GetStateStorage()->GetFloat(key, first_height);
    s_content_children.push_back(ContentChild{key, nullptr});
    const bool visible = ImGui::BeginChild(id, ImVec2(width, height), border, flags | ImGuiWindowFlags_NoScrollbar);
    s_content_children.back().window = ImGui::GetCurrentWindow();
    return visible;
}

void end_content_child() {
    // What the child drew this frame, plus its padding, is next frame's
    // height. A child clipped out of sight lays nothing out: it keeps its
    // height, or it would collapse and pull its parent after it.
    ImGuiWindow* child = ImGui::GetCurrentWindow();
    const bool laid_out = !child->SkipItems;
    const float used = child->DC.CursorMaxPos.y - child->DC.CursorStartPos.y + child->WindowPadding.y * 2.0f;
    ImGui::EndChild();
    const ImGuiID key = s_content_children.back().key;
    s_content_children.pop_back();
    if (laid_out)
        ImGui::GetStateStorage()->SetFloat(key, used > 1.0f ? used : 1.0f);
}

static bool is_content_child(const ImGuiWindow* window) {
    for (const ContentChild& c : s_content_children)
        if (c.window == window)
            return true;
    return false;
}

float remaining_height() {
    // A content-sized child is as tall as what it drew last frame, so its
    // own free space would feed back into what it draws; look past it.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    while (window->ParentWindow && is_content_child(window))
        window = window->ParentWindow;
    return window->ContentRegionRect.Max.y - ImGui::GetCurrentWindow()->DC.CursorPos.y;
}

bool begin_modal(const char* title, bool raised) {
    if (!raised) {
        if (ImGui::IsPopupOpen(title)) {
            // Closing needs the popup's own stack level: open it to close it.
            if (ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
                ImGui::CloseCurrentPopup();
                ImGui::EndPopup();
            }
        }
        return false;
    }
    if (!ImGui::IsPopupOpen(title)) {
        ImGui::OpenPopup(title);
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    }
    return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

void end_modal(bool still_raised) {
    if (!still_raised)
        ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void grid_cell(int index, int columns, float gap, float left, float* row_bottom) {
    if (index % columns != 0) {
        ImGui::SameLine(0, gap);
    } else if (index > 0) {
        ImGui::SetCursorScreenPos(ImVec2(left, *row_bottom + gap));
        *row_bottom = 0;
    }
}

void space(float pixels) {
    ImGui::Dummy(ImVec2(0.0f, pixels));
}

uint32_t pad_buttons_held() {
    uint32_t mask = 0;
    for (int i = 0; i < g_pad_count; i++)
        mask |= launcher_input_gamepad_button_mask(g_pads[i].id);
    return mask;
}

} // namespace ui
