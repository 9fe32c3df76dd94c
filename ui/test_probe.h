// A test's view into the launcher's frames. When armed, the widget helpers
// (ui/widgets.h) record each item they draw (its kind, label, rectangle,
// state and text colour) for the frame; after the frame is rendered and
// before it is presented, an installed hook may read the finished frame's
// items and the back buffer, and push input for the next frame. Unarmed it
// records nothing and costs one test per widget.
#pragma once

#include "launcher/launcher_platform.h"

#include <imgui.h>

#include <string>
#include <vector>

namespace test_probe {

struct Item {
    // "button", "link", "selectable", "checkbox", "input", "text", "tooltip",
    // "title", or "combo" (labelled with its preview)
    std::string kind;
    std::string label; // as drawn, with any "##" suffix
    ImVec2 min, max;
    bool enabled;
    ImU32 color; // text colour of "text" and "title" items, else 0
    // The part shown to the user: the label up to "##".
    std::string visible() const;
};

void arm(bool on);
bool armed();
// The items of the frame being drawn are dropped; recording starts afresh.
void begin_frame();
// The items recorded so far become the finished frame's.
void end_frame();
void record(const char* kind, const char* label, ImVec2 min, ImVec2 max, bool enabled, ImU32 color = 0);
// The last ImGui item's rectangle under `kind` and `label`.
void record_last(const char* kind, const char* label, bool enabled, ImU32 color = 0);
const std::vector<Item>& frame();
// The first finished item whose label or visible part is `label` (any kind
// when `kind` is null); null when none.
const Item* find(const char* label, const char* kind = nullptr);
// The first finished "text" item whose visible text contains `needle`.
const Item* find_text(const char* needle);

using Hook = void (*)(LauncherPlatform* platform, LauncherModel* model);
// Called by the frame loop after each frame is rendered, before presenting.
void set_frame_hook(Hook hook);
void run_frame_hook(LauncherPlatform* platform, LauncherModel* model);

} // namespace test_probe
