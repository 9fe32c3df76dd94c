// The option rows of the Mods page (feature and package forms), their four
// editors, and the author line with its links.
//
// The text and integer editors keep what the user types between frames and
// commit only when the edit ends (leaving the field, Enter, a step button),
// so the provider, which resolves the whole selection on each change, is
// called once per edit rather than once per keystroke.
#include "ui/mods_page.h"

#include "ui/test_probe.h"
#include "ui/widgets.h"

#include <imgui_internal.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_map>

namespace {

constexpr float kEditorX = 260.0f;
constexpr float kEditorWidth = 230.0f;

// What the integer field shows and the option text it was taken from (or
// the text last committed): an outside change of the option replaces an
// uncommitted number.
struct ModIntegerEditState {
    int64_t value = 0;
    std::string source;
};

// A widget's id without marking it alive: ImGui::GetID would, and an
// integer field whose id is alive before its group begins hides its own
// activity from the group (ImGui then asserts when the value changes).
ImGuiID widget_id(const char* label) {
    return ImGui::GetCurrentWindow()->GetIDNoKeepAlive(label);
}

std::unordered_map<ImGuiID, ModIntegerEditState>& integer_edits() {
    static std::unordered_map<ImGuiID, ModIntegerEditState> edits = [] {
        std::unordered_map<ImGuiID, ModIntegerEditState> map;
        map.max_load_factor(1.0f);
        return map;
    }();
    return edits;
}

// The one text field being edited: its text and its widget id (0 for none).
char s_text_edit[128];
ImGuiID s_text_owner;

void label_then_editor_column(const char* label) {
    ui::text(g_th ? g_th->text : LauncherColor{1, 1, 1, 1}, label);
    ImGui::SameLine(kEditorX);
    ImGui::SetNextItemWidth(kEditorWidth);
}

void copy_text(char* out, size_t out_size, const char* text) {
    if (out && out_size > 0)
        snprintf(out, out_size, "%s", text ? text : "");
}

// The stored integer text as a number: malformed or out-of-range text is
// `min`, an empty one 0; then clamped to [min, max].
int64_t parse_integer(const char* text, int64_t min, int64_t max) {
    int64_t number = 0;
    if (text[0]) {
        errno = 0;
        char* end = nullptr;
        const long long parsed = strtoll(text, &end, 10);
        number = errno == ERANGE || *end != '\0' ? min : int64_t(parsed);
    }
    if (number > max)
        number = max;
    if (number < min)
        number = min;
    return number;
}

bool draw_boolean_option(const SelkaLauncherCModOption& option, char* out, size_t out_size) {
    const bool ticked = strcmp(option.value, "true") == 0;
    if (!ui::checkbox(option.label, ticked))
        return false;
    copy_text(out, out_size, ticked ? "false" : "true");
    return true;
}

// `get(index, &choice)` fetches a choice; it may be null.
template <typename Get>
bool draw_choice_option(const SelkaLauncherCModOption& option, Get get, char* out, size_t out_size) {
    label_then_editor_column(option.label);
    std::string preview = option.value;
    for (int i = 0; i < option.choice_count; i++) {
        SelkaLauncherCModChoice choice{};
        if (get(i, &choice) && strcmp(choice.value, option.value) == 0) {
            preview = choice.label[0] ? choice.label : choice.value;
            break;
        }
    }
    bool changed = false;
    const bool open = ImGui::BeginCombo("##choice", preview.c_str());
    test_probe::record_last("combo", (preview + "##choice").c_str(), true);
    if (open) {
        for (int i = 0; i < option.choice_count; i++) {
            SelkaLauncherCModChoice choice{};
            if (!get(i, &choice))
                continue;
            ImGui::PushID(i);
            const bool current = strcmp(choice.value, option.value) == 0;
            if (ui::selectable(choice.label, current)) {
                copy_text(out, out_size, choice.value);
                changed = true;
            }
            if (current)
                ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return changed;
}

// Draws the editor of the option's type; true with the new value in `out`
// when it changed. `get_choice` serves the choice editor.
template <typename Get> bool draw_editor(const SelkaLauncherCModOption& option, Get get_choice, char* out) {
    switch (option.type) {
    case 3:
        return draw_mod_text_option(option, out, 128);
    case 1:
        return draw_choice_option(option, get_choice, out, 128);
    case 0:
        return draw_boolean_option(option, out, 128);
    default:
        return draw_mod_integer_option(option, out, 128);
    }
}

void show_description(const SelkaLauncherCModOption& option) {
    if (!option.description[0])
        return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
    ImGui::TextUnformatted(option.description);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
    test_probe::record("tooltip", option.description, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), true);
}

// One option row: the editor of its type, the description as tooltip, and
// a changed value handed to `store` (false: the provider's error is shown).
// A row that honours `disabled` draws a disabled option dimmed, without
// tooltip (the default hover test skips disabled items), and never stores.
template <typename Get, typename Store>
void draw_option_row(LauncherModel* model, const SelkaLauncherCModOption& option, bool honour_disabled,
                     Get get_choice, Store store) {
    ImGui::PushID(option.id);
    char value[128];
    copy_text(value, sizeof value, option.value);
    const bool disabled = honour_disabled && option.disabled != 0;
    if (disabled)
        ImGui::BeginDisabled();
    const bool changed = draw_editor(option, get_choice, value);
    const bool hovered = ImGui::IsItemHovered();
    if (disabled)
        ImGui::EndDisabled();
    if (hovered)
        show_description(option);
    if (changed && !disabled && !store(value))
        mod_note_error(model);
    ImGui::PopID();
}

} // namespace

int64_t mod_snap_integer(int64_t value, int64_t min, int64_t max, int64_t step) {
    if (value > max)
        value = max;
    if (value < min)
        value = min;
    // value - min overflows a signed subtraction for wide ranges (min near
    // INT64_MIN); as unsigned it is exact, since value >= min.
    const uint64_t grid = step < 2 ? 1 : uint64_t(step);
    const uint64_t offset = uint64_t(value) - uint64_t(min);
    return int64_t(uint64_t(value) - offset % grid);
}

bool draw_mod_text_option(const SelkaLauncherCModOption& option, char* out, size_t out_size) {
    label_then_editor_column(option.label);
    const ImGuiID id = widget_id("##text");
    // Fields not being edited show their stored value, from a scratch copy:
    // the text being typed elsewhere stays as it is.
    static char stored[128];
    char* buffer = s_text_owner == id ? s_text_edit : stored;
    if (buffer == stored)
        snprintf(stored, sizeof stored, "%s", option.value);
    ImGui::InputText("##text", buffer, 128);
    test_probe::record_last("input", "##text", true);
    if (ImGui::IsItemActivated()) {
        if (buffer != s_text_edit)
            memcpy(s_text_edit, buffer, sizeof s_text_edit);
        s_text_owner = id;
    }
    bool committed = false;
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        copy_text(out, out_size, s_text_owner == id ? s_text_edit : buffer);
        committed = true;
    }
    if (ImGui::IsItemDeactivated() && s_text_owner == id)
        s_text_owner = 0;
    return committed;
}

bool draw_mod_integer_option(const SelkaLauncherCModOption& option, char* out, size_t out_size) {
    label_then_editor_column(option.label);
    ModIntegerEditState& state = integer_edits()[widget_id("##integer")];
    if (state.source != option.value) {
        state.value = parse_integer(option.value, option.min, option.max);
        state.source = option.value;
    }
    const int64_t step = option.step < 2 ? 1 : option.step;
    const bool changed = ImGui::InputScalar("##integer", ImGuiDataType_S64, &state.value, &step, nullptr, nullptr, 0);
    const bool commit = ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
    if (test_probe::armed()) {
        // The field, and its step buttons at its right end.
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        const float button = ImGui::GetFrameHeight(), gap = ImGui::GetStyle().ItemInnerSpacing.x;
        // The field under the number it shows, as drawn.
        test_probe::record("input", (std::to_string(state.value) + "##integer").c_str(), min, max, true);
        test_probe::record("button", "-##integer", ImVec2(max.x - 2 * button - gap, min.y),
                           ImVec2(max.x - button - gap, max.y), true);
        test_probe::record("button", "+##integer", ImVec2(max.x - button, min.y), max, true);
    }
    if (!commit)
        return false;
    state.value = mod_snap_integer(state.value, option.min, option.max, option.step);
    char text[128];
    snprintf(text, sizeof text, "%lld", static_cast<long long>(state.value));
    state.source = text;
    copy_text(out, out_size, text);
    return true;
}

void draw_mod_feature_option(LauncherModel* model, const SelkaLauncherCModFeature& feature,
                             const SelkaLauncherCModOption& option) {
    const SelkaLauncherCModCallbacks* p = model->mod_provider;
    draw_option_row(
        model, option, true,
        [&](int i, SelkaLauncherCModChoice* choice) {
            return p->feature_choice_get &&
                   p->feature_choice_get(p->user_data, feature.package_id, feature.id, option.id, i, choice);
        },
        [&](const char* value) {
            return p->feature_set_option &&
                   p->feature_set_option(p->user_data, feature.package_id, feature.id, option.id, value);
        });
}

void draw_mod_package_option(LauncherModel* model, const SelkaLauncherCModPackage& package,
                             const SelkaLauncherCModOption& option) {
    const SelkaLauncherCModCallbacks* p = model->mod_provider;
    draw_option_row(
        model, option, false,
        [&](int i, SelkaLauncherCModChoice* choice) {
            return p->choice_get && p->choice_get(p->user_data, package.id, option.id, i, choice);
        },
        [&](const char* value) {
            return p->package_set_option && p->package_set_option(p->user_data, package.id, option.id, value);
        });
}

void draw_linkified_mod_author(const char* author, const SelkaLauncherCModAuthorLink* links, int count,
                               const LauncherTheme& theme) {
    if (!author || !author[0])
        return;
    ui::text(theme.text_muted, launcher_i18n_text("by: "));
    ImGui::SameLine(0, 0);
    const std::string text = author;
    size_t at = 0;
    for (;;) {
        // The link whose name occurs first from `at`; the earlier one on a tie.
        const SelkaLauncherCModAuthorLink* found = nullptr;
        size_t found_at = std::string::npos;
        for (int i = 0; links && i < count; i++) {
            if (!links[i].name[0] || !links[i].url[0])
                continue;
            const size_t where = text.find(links[i].name, at);
            if (where < found_at) {
                found = &links[i];
                found_at = where;
            }
        }
        if (!found) {
            ui::text(theme.text_muted, text.c_str() + at);
            return;
        }
        if (found_at > at) {
            ui::text(theme.text_muted, text.substr(at, found_at - at).c_str());
            ImGui::SameLine(0, 0);
        }
        ui::link(found->name, found->url);
        at = found_at + strlen(found->name);
        if (at >= text.size())
            return;
        ImGui::SameLine(0, 0);
    }
}
