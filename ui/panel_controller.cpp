// The dashboard's controller cards: one card per visible player with the
// pad's picture, its pad-mode buttons, the drop-down choosing where the
// player's input comes from, "Configure" and the connection status. The
// drop-down's items are shared with the controller configuration page.
// Every choice is one model (or binding) operation; the cards keep nothing.
#include "launcher/launcher_binds.h"
#include "ui/launcher_imgui.h"
#include "ui/test_probe.h"
#include "ui/widgets.h"

#include <imgui_internal.h>

#include <stdio.h>
#include <string.h>

namespace {

// Sets how many cards share a row. With 950 pixels free and a gap of 16, (950 + 16) / (300 + 16) =
// 3.05, so panel_controller_draw makes 3 columns.
constexpr float kCardMinWidth = 300;
constexpr float kPictureWidth = 120, kPictureHeight = 78;
constexpr float kModeHeight = 28, kModeGap = 4;
constexpr float kConfigureHeight = 32;
// The status text starts 18 pixels after the dot's left edge: the dot's 10-pixel diameter plus an
// 8-pixel space.
constexpr float kDotRadius = 5, kDotOutline = 1.5f, kStatusTextOffset = 10 + 8;
// A profile that lists more modes than this shows only its first eight, because pad_modes cuts the
// list.
constexpr int kMaxModes = 8;
// Once 32 candidates are gathered, add_candidate drops every later one, whether it is a known
// profile or a connected pad.
constexpr int kMaxCandidates = 32;

// value is what launcher_model_set_pad_mode receives. In the built-in list, 1 is Analog and 2 is
// D-Pad, and the picture and lock checks compare against those numbers.
struct PadMode {
    int value;
    const char* label;
};

struct Candidate {
    char key[40];
    char label[64];
    int device_id;
    bool connected;
};

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// A profile with a null id counts as not PSX, so none of the known-pad or bind-refresh steps run
// for it.
bool is_psx(const LauncherModel* m) {
    return m->profile && m->profile->id && strcmp(m->profile->id, "psx") == 0;
}

bool has_mode_list(const LauncherModel* m) {
    return m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
}

// `out` must hold kMaxModes entries. The return value is how many were filled, at least 2 when the
// built-in list applies.
int pad_modes(const LauncherModel* m, PadMode out[kMaxModes]) {
    if (!has_mode_list(m)) {
        out[0] = {1, "Analog"};
        out[1] = {2, "D-Pad"};
        return 2;
    }
    const int n = m->profile->pad_mode_count < kMaxModes ? m->profile->pad_mode_count : kMaxModes;
    for (int i = 0; i < n; i++)
        out[i] = {m->profile->pad_modes[i].id, m->profile->pad_modes[i].label};
    return n;
}

// A keyboard cannot be an analog pad where the modes are the built-in two.
bool keyboard_digital_only(const LauncherModel* m, int player) {
    // Source 1 is the keyboard choice that draw_source_selectables sets. Source 2 is a pad, and 0
    // is none.
    return m->settings.source[player] == 1 && !has_mode_list(m);
}

// The picture for the player's pad, with the name a test probe sees.
const LauncherTexture& pad_picture(const LauncherModel* m, int player, const char** name) {
    // A profile without an analog picture always shows the generic pad, whatever the mode.
    if (!m->profile || !m->profile->pad_image_analog) {
        *name = "pad";
        return g_pad;
    }
    // The digital picture is shown when mode 2 is chosen and also when a keyboard is locked to
    // digital, even if the stored mode is 1.
    if (keyboard_digital_only(m, player) || m->settings.pad_mode[player] == 2) {
        *name = "pad_digital";
        return g_pad_digital;
    }
    *name = "pad_analog";
    return g_pad_analog;
}

// ---- source candidates --------------------------------------------------------------------

const LauncherGamepadInfo* connected_pad(const char* key) {
    // A pad with an empty identifier never matches, so an empty key can't pick up an unnamed pad.
    for (int i = 0; i < g_pad_count; i++)
        if (g_pads[i].guid[0] && strcmp(g_pads[i].guid, key) == 0)
            return &g_pads[i];
    return nullptr;
}

// The generic "Gamepad" name is treated like no name, so the candidate gets the "Controller" label
// instead.
bool usable_name(const char* name) {
    return name && name[0] && strcmp(name, "Gamepad") != 0;
}

void add_candidate(Candidate* list, int* count, const char* key, const char* name, int device_id, bool connected) {
    // An empty key is refused. When a key repeats, only its first call counts, so the order in
    // gather_candidates decides which label and device id a pad keeps.
    if (!key || !key[0] || *count >= kMaxCandidates)
        return;
    for (int i = 0; i < *count; i++)
        if (strcmp(list[i].key, key) == 0)
            return;
    Candidate& c = list[(*count)++];
    snprintf(c.key, sizeof c.key, "%s", key);
    snprintf(c.label, sizeof c.label, "%s", usable_name(name) ? name : "Controller");
    c.device_id = device_id;
    c.connected = connected;
}

// Known pad profiles first (so unplugged pads stay choosable), then the
// player's own stored pad, then every connected pad.
int gather_candidates(const LauncherModel* m, int player, Candidate* list) {
    int count = 0;
    if (is_psx(m)) {
        const int known = launcher_binds_psx_known_count();
        for (int k = 0; k < known; k++) {
            char key[40] = "", name[64] = "";
            if (!launcher_binds_psx_known_at(k, key, int(sizeof key), name, int(sizeof name)))
                continue;
            const LauncherGamepadInfo* pad = connected_pad(key);
            const char* shown = name;
            // A custom profile name wins over the pad's reported name. Otherwise a connected pad
            // shows its own name if that name is usable.
            if (pad && !launcher_binds_psx_name_is_custom(key) && usable_name(pad->name))
                shown = pad->name;
            add_candidate(list, &count, key, shown, pad ? int(pad->id) : 0, pad != nullptr);
        }
        const char* stored = m->settings.pad_guid[player];
        // The player's stored pad is added only while their source is a pad. If it is unplugged,
        // the model's saved name and SDL id stand in for the live ones.
        if (m->settings.source[player] == 2 && stored[0]) {
            const LauncherGamepadInfo* pad = connected_pad(stored);
            add_candidate(list, &count, stored, m->pad_name[player], pad ? int(pad->id) : m->pad_sdl_id[player],
                          pad != nullptr);
        }
    }
    // Connected pads come last. Any already listed as known or stored are dropped as duplicates,
    // so they keep their earlier label.
    for (int i = 0; i < g_pad_count; i++)
        add_candidate(list, &count, g_pads[i].guid, g_pads[i].name, int(g_pads[i].id), true);
    return count;
}

// Whether another visible player has this pad already.
bool taken_by_other(const LauncherModel* m, int player, const char* key) {
    const int visible = launcher_model_visible_player_count(m);
    // Only visible players count. A hidden player holding the pad does not block it here.
    for (int p = 0; p < visible && p < LAUNCHER_MAX_PLAYERS; p++)
        if (p != player && m->settings.source[p] == 2 && strcmp(m->settings.pad_guid[p], key) == 0)
            return true;
    return false;
}

// ---- one card -------------------------------------------------------------------------------

void heading(const LauncherModel* m, int player) {
    char text[64];
    if (player == 0 && m->netplay_enabled && m->netplay) {
        // This launcher's netplay record only knows the local member's slot.
        int seat = 1;
        // With no slot callback, or a negative slot, the seat stays 1. Slot 2 gives "PLAYER 3 /
        // NETPLAY".
        if (m->netplay->default_local_slot) {
            const int slot = m->netplay->default_local_slot(m->netplay->user_data);
            if (slot >= 0)
                seat = slot + 1;
        }
        snprintf(text, sizeof text, "%s %d / %s", tr("PLAYER"), seat, tr("NETPLAY"));
    } else {
        snprintf(text, sizeof text, "%s %d", tr("PLAYER"), player + 1);
    }
    eyebrow(text);
}

void picture(const LauncherModel* m, int player) {
    const char* name;
    const LauncherTexture& texture = pad_picture(m, player, &name);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // The probe's rectangle spans the full content width, not just the fitted image, and its
    // visible flag is false when the texture failed to load.
    test_probe::record("image", name, at, ImVec2(at.x + width, at.y + kPictureHeight), texture.id != 0);
    image_fit_centered(texture, kPictureWidth, kPictureHeight, width);
    ui::space(6);
}

void mode_buttons(LauncherModel* m, const LauncherTheme& t, int player) {
    // Mode buttons appear only when the model both offers pad modes and leaves them free to
    // change.
    if (!m->offer_pad_mode || !m->pad_modes_free)
        return;
    PadMode modes[kMaxModes];
    const int n = pad_modes(m, modes);
    // Splits the row evenly after the gaps. With 250 pixels and two modes, (250 - 4) / 2 = 123
    // pixels each.
    const float width = (ImGui::GetContentRegionAvail().x - float(n - 1) * kModeGap) / float(n);
    for (int k = 0; k < n; k++) {
        if (k > 0)
            ImGui::SameLine(0, kModeGap);
        ImGui::PushID(k);
        // Under the built-in modes, Analog is locked for a keyboard. Its hover and press colours
        // match the idle one, so it looks inert, and !locked is passed to ui::button.
        const bool locked = modes[k].value == 1 && keyboard_digital_only(m, player);
        const bool current = modes[k].value == m->settings.pad_mode[player];
        if (locked) {
            ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(t.control_bg));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imvec4(t.control_bg));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_imvec4(t.control_bg));
            ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(t.text_muted));
        } else if (current) {
            ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(t.accent));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imvec4(t.accent));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_imvec4(t.accent));
            ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(t.on_accent));
        } else {
            ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(t.control_bg));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imvec4(t.control_bg_hover));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_imvec4(t.accent));
            ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(t.text));
        }
        if (ui::button(tr(modes[k].label), ImVec2(width, kModeHeight), !locked))
            launcher_model_set_pad_mode(m, player, modes[k].value);
        // Each of the three branches pushes exactly four colours, so this single pop of four keeps
        // the style stack balanced.
        ImGui::PopStyleColor(4);
        ImGui::PopID();
    }
    ui::space(6);
}

void source_combo(LauncherModel* m, int player) {
    if (ui::begin_combo("##src", tr(launcher_model_player_src_label(m, player)), ImGui::GetContentRegionAvail().x)) {
        draw_source_selectables(m, player);
        ImGui::EndCombo();
    }
    ui::space(4);
}

void configure_and_status(LauncherModel* m, const LauncherTheme& t, int player) {
    const float gap = t.space[1];
    const float half = (ImGui::GetContentRegionAvail().x - gap) * 0.5f;
    if (ui::button(tr("Configure"), ImVec2(half, kConfigureHeight)))
        launcher_model_open_config(m, player);
    // Read straight after the button, so it gives the button's top-left corner. The status is then
    // drawn on the same row, in the right half.
    const ImVec2 row = ImGui::GetItemRectMin();
    const bool assigned = m->settings.source[player] != 0;
    const char* text = tr(assigned ? "connected" : "not assigned");
    const LauncherColor& color = assigned ? t.good : t.text_muted;
    const float line = ImGui::GetTextLineHeight();
    const float text_width = ImGui::CalcTextSize(text).x;
    const float status_width = kStatusTextOffset + text_width;
    const float half_x = row.x + half + gap;
    // Centres the dot and text in the right half. When they are wider than that half, ImMax pins
    // them to its left edge instead of a negative offset. Vertically, they are centred on the
    // 32-pixel button.
    const ImVec2 start(half_x + ImMax(0.0f, (half - status_width) * 0.5f), row.y + (kConfigureHeight - line) * 0.5f);
    const ImVec2 dot(start.x + kDotRadius, start.y + line * 0.5f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (assigned)
        dl->AddCircleFilled(dot, kDotRadius, to_u32(color));
    else
        dl->AddCircle(dot, kDotRadius, to_u32(color), 0, kDotOutline);
    const ImVec2 text_at(start.x + kStatusTextOffset, start.y);
    dl->AddText(text_at, to_u32(color), text);
    test_probe::record("text", text, text_at, ImVec2(text_at.x + text_width, text_at.y + line), true, to_u32(color));
    test_probe::record("dot", assigned ? "filled" : "outline", ImVec2(dot.x - kDotRadius, dot.y - kDotRadius),
                       ImVec2(dot.x + kDotRadius, dot.y + kDotRadius), true, to_u32(color));
}

void card(LauncherModel* m, const LauncherTheme& t, int player, float width) {
    // The per-player ID scope keeps "##src" and the mode buttons' IDs apart between cards.
    ImGui::PushID(player);
    char id[16];
    snprintf(id, sizeof id, "pc%d", player);
    // The outer child is 10 pixels taller than the bordered inner one, which leaves a margin under
    // each card. The two end_content_child calls close them in reverse order.
    ui::begin_content_child(id, width, 260, false, ImGuiWindowFlags_NoBackground);
    snprintf(id, sizeof id, "player%d", player);
    ui::begin_content_child(id, width, 250, true);
    heading(m, player);
    picture(m, player);
    mode_buttons(m, t, player);
    source_combo(m, player);
    configure_and_status(m, t, player);
    ui::end_content_child();
    ui::end_content_child();
    ImGui::PopID();
}

} // namespace

void draw_source_selectables(LauncherModel* m, int player) {
    if (!m)
        return;
    // Clamps out-of-range players into 0 to LAUNCHER_MAX_PLAYERS - 1, so the settings arrays are
    // never indexed outside their bounds.
    const int p = player < 0 ? 0 : player >= LAUNCHER_MAX_PLAYERS ? LAUNCHER_MAX_PLAYERS - 1 : player;
    const int source = m->settings.source[p];
    bool chosen = false, chose_pad = false;
    if (ui::selectable(tr("None"), source == 0)) {
        launcher_model_set_source(m, p, 0, 0, nullptr, nullptr);
        chosen = true;
    }
    // Only player 0 gets the mouse split. Both of its entries set source 1 through
    // launcher_model_set_mouse_source and differ only in the mouse flag.
    if (p == 0 && m->offer_mouse) {
        const bool mouse = m->settings.mouse_enabled != 0;
        if (ui::selectable(tr("Keyboard + Mouse"), source == 1 && mouse)) {
            launcher_model_set_mouse_source(m, 1);
            chosen = true;
        }
        if (ui::selectable(tr("Keyboard"), source == 1 && !mouse)) {
            launcher_model_set_mouse_source(m, 0);
            chosen = true;
        }
    } else if (ui::selectable(tr("Keyboard"), source == 1)) {
        launcher_model_set_source(m, p, 1, 0, nullptr, nullptr);
        chosen = true;
    }

    Candidate list[kMaxCandidates];
    const int count = gather_candidates(m, p, list);
    for (int k = 0; k < count; k++) {
        const Candidate& c = list[k];
        // Holds a 63-character label, a space and the translated "(disconnected)" suffix. Anything
        // longer is cut by snprintf.
        char label[96];
        if (c.connected)
            snprintf(label, sizeof label, "%s", c.label);
        else
            snprintf(label, sizeof label, "%s %s", c.label, tr("(disconnected)"));
        const bool selected = source == 2 && strcmp(m->settings.pad_guid[p], c.key) == 0;
        // The index scope keeps two candidates that share a label from sharing an ImGui ID.
        ImGui::PushID(k);
        // A pad held by another visible player is shown but disabled. The current player's own pad
        // stays choosable.
        if (ui::selectable(label, selected, ImVec2(0, 0), !taken_by_other(m, p, c.key))) {
            launcher_model_set_source(m, p, 2, c.device_id, c.label, c.key);
            chosen = chose_pad = true;
        }
        ImGui::PopID();
    }
    if (count == 0)
        ui::selectable(tr("(no gamepad connected)"), false, ImVec2(0, 0), false);

    // On PSX, a chosen pad first gets its pad profile applied. Any choice then refreshes the
    // bindings, so they reflect the new source.
    if (chosen && is_psx(m)) {
        if (chose_pad)
            launcher_binds_apply_psx_pad_profile(m, p);
        launcher_binds_refresh(m);
    }
}

void panel_controller_draw(LauncherModel* m, const LauncherTheme& t) {
    if (!m || m->hide_controller_panel)
        return;
    int n = launcher_model_visible_player_count(m);
    // At least one card is drawn even when the model reports no visible players.
    n = n < 1 ? 1 : n > LAUNCHER_MAX_PLAYERS ? LAUNCHER_MAX_PLAYERS : n;
    const float gap = t.space[2];
    const float avail = ImGui::GetContentRegionAvail().x;
    int columns = int((avail + gap) / (kCardMinWidth + gap));
    columns = columns < 1 ? 1 : columns > n ? n : columns;
    float width = (avail - float(columns - 1) * gap) / float(columns);
    // A very narrow panel would give a sub-pixel card, so the card takes the whole width instead.
    if (width < 1.0f)
        width = avail;
    const float left = ImGui::GetCursorScreenPos().x;
    float row_bottom = 0;
    for (int i = 0; i < n; i++) {
        // row_bottom holds the lowest edge of the cards placed so far, which ui::grid_cell gets
        // for placing the next cell.
        ui::grid_cell(i, columns, gap, left, &row_bottom);
        card(m, t, i, width);
        row_bottom = ImMax(row_bottom, ImGui::GetItemRectMax().y);
    }
}
