// Launcher frames without a window: an ImGui context with the built-in font
// and the psx theme, frames drawn by draw_ui with the test probe armed, and
// a mouse the test moves and presses through ImGui's input state. Widgets
// are found by label in the last finished frame.
#pragma once

#include "tests/ui/doubles.h"
#include "tests/ui/headless_imgui.h"
#include "ui/launcher_imgui.h"
#include "ui/test_probe.h"

#include <gtest/gtest.h>

#include <string>

namespace ui_test {

// The first finished item whose label ends in `suffix` ("##rate", "##pad6").
inline const test_probe::Item* find_suffix(const char* suffix) {
    const std::string tail = suffix;
    for (const test_probe::Item& i : test_probe::frame())
        if (i.label.size() >= tail.size() && i.label.compare(i.label.size() - tail.size(), tail.size(), tail) == 0)
            return &i;
    return nullptr;
}

// The last drawn item of that label in the finished frame: modals draw
// after the page, whose buttons may share their labels.
inline const test_probe::Item* last(const char* label) {
    const test_probe::Item* found = nullptr;
    for (const test_probe::Item& i : test_probe::frame())
        if (i.label == label || i.visible() == label)
            found = &i;
    return found;
}

struct Frames {
    LauncherTheme theme = launcher_theme_for("psx");
    float width;

    explicit Frames(float w = 1100, float h = 880) : width(w) {
        headless_imgui_begin(theme, w, h, nullptr);
        test_probe::arm(true);
        ImGui::GetIO().MousePos = ImVec2(1, 1);
    }
    ~Frames() {
        test_probe::arm(false);
        headless_imgui_end();
    }
    Frames(const Frames&) = delete;
    Frames& operator=(const Frames&) = delete;

    void frame(LauncherModel* m, int count = 1) {
        for (int i = 0; i < count; i++) {
            ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
            ImGui::NewFrame();
            test_probe::begin_frame();
            draw_ui(m, theme, width);
            ImGui::Render();
            test_probe::end_frame();
        }
    }
    const test_probe::Item* find(const char* label) const { return test_probe::find(label); }
    static ImVec2 centre(const test_probe::Item& item) {
        return ImVec2((item.min.x + item.max.x) * 0.5f, (item.min.y + item.max.y) * 0.5f);
    }
    // Presses and releases the mouse over the widget; false when it is not
    // drawn or disabled.
    bool click(LauncherModel* m, const char* label) { return click_item(m, find(label)); }
    bool click_item(LauncherModel* m, const test_probe::Item* item) {
        if (!item || !item->enabled)
            return false;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = centre(*item);
        frame(m);
        io.MouseDown[0] = true;
        frame(m);
        io.MouseDown[0] = false;
        frame(m, 2);
        return true;
    }
    // Two clicks on the widget, as quick as a double click; the second lands
    // where the first did, whatever shows there by then.
    bool double_click(LauncherModel* m, const char* label) {
        const test_probe::Item* item = find(label);
        if (!item || !item->enabled)
            return false;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = centre(*item);
        frame(m);
        for (int click = 0; click < 2; click++) {
            io.MouseDown[0] = true;
            frame(m);
            io.MouseDown[0] = false;
            frame(m);
        }
        frame(m);
        return true;
    }
    // Rests the mouse on the widget and returns the tooltip shown, or "".
    std::string hover(LauncherModel* m, const char* label) {
        const test_probe::Item* item = find(label);
        if (!item)
            return "<no " + std::string(label) + ">";
        ImGui::GetIO().MousePos = centre(*item);
        frame(m, 3);
        for (const test_probe::Item& i : test_probe::frame())
            if (i.kind == "tooltip")
                return i.label;
        return "";
    }
    bool has_text(const char* needle) const { return test_probe::find_text(needle) != nullptr; }
    ImU32 text_color(const char* needle) const {
        const test_probe::Item* i = test_probe::find_text(needle);
        return i ? i->color : 0;
    }
};

} // namespace ui_test
