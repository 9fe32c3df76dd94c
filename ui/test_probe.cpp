/*
 * Keeps two item lists: while armed, record appends to the frame being built, and end_frame swaps
 * that list into the finished one that find and find_text search. arm clears both lists. A single
 * stored hook is run by the frame loop through run_frame_hook.
 */
#include "ui/test_probe.h"

#include <string.h>

namespace test_probe {
namespace {

bool s_armed;
// s_building fills during a frame; s_finished holds the last completed frame, so queries never see
// a half-drawn one.
std::vector<Item> s_building, s_finished;
Hook s_hook;

} // namespace

std::string Item::visible() const {
    const size_t cut = label.find("##");
    // "Play##row2" gives "Play"; a label without "##" comes back whole.
    return cut == std::string::npos ? label : label.substr(0, cut);
}

void arm(bool on) {
    s_armed = on;
    s_building.clear();
    s_finished.clear();
}

bool armed() {
    return s_armed;
}

void begin_frame() {
    s_building.clear();
}

void end_frame() {
    if (s_armed)
        s_finished.swap(s_building);
    // After the swap this holds the previous finished frame, which is dropped here; when unarmed
    // it drops what was drawn.
    s_building.clear();
}

void record(const char* kind, const char* label, ImVec2 min, ImVec2 max, bool enabled, ImU32 color) {
    // A null label is stored as an empty string.
    if (s_armed)
        s_building.push_back(Item{kind, label ? label : "", min, max, enabled, color});
}

// Testing armed first lets unarmed frames skip the ImGui rectangle queries.
void record_last(const char* kind, const char* label, bool enabled, ImU32 color) {
    if (s_armed)
        record(kind, label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), enabled, color);
}

const std::vector<Item>& frame() {
    return s_finished;
}

const Item* find(const char* label, const char* kind) {
    // Either the whole label or its visible part matches, so "Play" finds "Play##row2"; the first
    // in draw order wins.
    for (const Item& item : s_finished)
        if ((!kind || item.kind == kind) && (item.label == label || item.visible() == label))
            return &item;
    return nullptr;
}

// Searches the full label, "##" suffix included, of text, title and tooltip items.
const Item* find_text(const char* needle) {
    for (const Item& item : s_finished)
        if ((item.kind == "text" || item.kind == "title" || item.kind == "tooltip") &&
            item.label.find(needle) != std::string::npos)
            return &item;
    return nullptr;
}

void set_frame_hook(Hook hook) {
    s_hook = hook;
}

void run_frame_hook(LauncherPlatform* platform, LauncherModel* model) {
    if (s_hook)
        s_hook(platform, model);
}

} // namespace test_probe
