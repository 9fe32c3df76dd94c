// The launcher's widget helpers over Dear ImGui 1.86: buttons, selectables,
// checkboxes, fields and text lines that a test probe can see
// (ui/test_probe.h), and the pieces later ImGui versions have built in:
// hover-time tooltips that also work on disabled items, text links,
// children sized to their content from the previous frame's height, and the
// gamepad's Start and face buttons as a bit mask.
#pragma once

#include "ui/launcher_imgui.h"

#include <stdint.h>

namespace ui {

// A button; a disabled one draws dimmed and never reports a click.
bool button(const char* label, ImVec2 size = ImVec2(0, 0), bool enabled = true);
// A disabled selectable draws dimmed and never reports a click.
bool selectable(const char* label, bool selected, ImVec2 size = ImVec2(0, 0), bool enabled = true);
// A drop-down `width` wide (0: ImGui's default) showing `preview`; true
// while open, then close it with ImGui::EndCombo. The probe sees the box as
// a "combo" under `id` and its shown text as a "preview" item.
bool begin_combo(const char* id, const char* preview, float width = 0.0f);
// Reports a click (the value itself is not changed: the model decides).
bool checkbox(const char* label, bool value);
// A one-line text field; with `enter_only` it reports only on Enter.
bool input_text(const char* id, char* buffer, size_t capacity, bool enter_only, float width);

// One line of text in a colour; `wrap` wraps at the content width from the cursor.
void text(const LauncherColor& color, const char* text, bool wrap = false);
// Text wrapped at `wrap_width` pixels from the cursor's x.
void text_wrapped_at(const LauncherColor& color, const char* text, float wrap_width);
// The model's status and error lines (a refused action's reason), wrapped,
// in the caution colour; nothing when both are empty.
void status_lines(const LauncherModel* m, const LauncherTheme& t);
// The heading of a modal or view.
void title(const LauncherColor& color, const char* text);

// When the last item is hovered (disabled items too), shows `text` as a tooltip.
void tooltip_on_hover(const char* text, bool wrap = false);
// The hover time after which the launcher's tooltips show.
constexpr float kTooltipDelay = 0.40f;
// As tooltip_on_hover, once the last item has been hovered without a break
// for `delay` seconds of ImGui's clock; wrapped at `wrap_width` pixels when
// that is positive.
void tooltip_after_delay(const char* text, float delay = kTooltipDelay, float wrap_width = 0);
// Whether `url` is a web address ("http://" or "https://", any case), the
// only kind a link opens.
bool url_opens(const char* url);
// An underlined text link that opens `url` in the desktop's browser; its
// tooltip shows the url. Any other url draws the label as plain text.
void link(const char* label, const char* url);

// A child that sizes its height to what it drew in the previous frame (its
// first frame takes `first_height`); close with end_content_child.
bool begin_content_child(const char* id, float width, float first_height, bool border = false,
                         ImGuiWindowFlags flags = 0);
void end_content_child();
// The height from the cursor to the bottom of the innermost enclosing window
// whose size does not follow its content (the page body, a fixed child).
float remaining_height();

// A modal question open while `raised`, centred each time it opens; false
// when it is not showing this frame. A modal whose flag dropped is closed.
bool begin_modal(const char* title, bool raised);
// Ends the modal body; the last action may have dropped the flag, which
// closes it in this same frame.
void end_modal(bool still_raised);

// Places the cursor for cell `index` of a grid `columns` wide whose left
// edge is at screen x `left`: `gap` pixels right of the previous cell, or,
// at a row's first cell, `gap` pixels under `row_bottom` (the lowest edge of
// the row before, which the caller raises after each cell and this resets).
void grid_cell(int index, int columns, float gap, float left, float* row_bottom);

// Vertical space of `pixels`.
void space(float pixels);

// The SDL gamepad buttons held on the first connected pad that the launcher
// lists, as a mask (bit n: button n); Start is 6, the right face button 1.
uint32_t pad_buttons_held();

} // namespace ui
