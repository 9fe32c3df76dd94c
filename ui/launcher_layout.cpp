// One launcher frame: the background, the full-window launcher window with
// its header (brand mark, title, page buttons), the body of the current
// view assembled from the panel registry, the footer with PLAY, and every
// modal whose flag the model raises.
#include "launcher/model_setup.h"
#include "mods/launcher_mods.h"
#include "ui/launcher_imgui.h"
#include "ui/test_probe.h"
#include "ui/widgets.h"

#include <imgui_internal.h>

#include <stdio.h>
#include <string.h>

// Both flags are raised only while draw_dashboard draws one panel (the game panel when it takes
// the left column's full height, the save panel inside a tall right column) and are cleared right
// after, so at any other time they read false.
bool g_game_fill_h, g_save_fill_h;

namespace {

// The nav buttons sit right-aligned in the header: n of them span n*kNavW + (n-1)*kNavGap, so four
// dashboard buttons take 4*110 + 3*6 = 458 px.
constexpr float kNavW = 110, kNavH = 34, kNavGap = 6;
// The footer puts PLAY flush with the right edge of the content region, at its width minus kPlayW.
constexpr float kPlayW = 210, kPlayH = 46;

bool avail_identity(const LauncherModel* m) {
    return m->offer_identity;
}
// Disc-based profiles always get the save panel; other profiles get it only once a save path
// exists.
bool avail_save(const LauncherModel* m) {
    // Save kind 2 is the memory cards of disc consoles; kind 1 a battery save.
    if (m->profile && m->profile->disc_based)
        return true;
    return m->has_save_path;
}
bool avail_tpak(const LauncherModel* m) {
    return m->tpak_count > 0;
}
// The input panel is offered when either multitap variant, plain or analog, is available.
bool avail_input(const LauncherModel* m) {
    return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m);
}
bool avail_system(const LauncherModel* m) {
    return m->offer_bios;
}
bool avail_solar(const LauncherModel* m) {
    return m->offer_solar;
}

// launcher_panel_find scans this front to back, so the first entry with a given id wins; the
// all-null entry ends every scan and must stay last. A null predicate makes the panel available
// whenever a profile lists it.
const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 2, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

// A panel of the list when the registry has it and it applies.
const LauncherPanel* present(const LauncherModel* m, const char* id) {
    // An unknown or null id gives null here, and launcher_panel_available refuses null, so callers
    // get null rather than a dangling panel.
    const LauncherPanel* p = launcher_panel_find(id);
    return launcher_panel_available(p, m) ? p : nullptr;
}

// A null list ends the loop at once, so a model without a profile lists nothing and the views
// built from that list stay empty.
bool listed(const char* const* list, const char* id) {
    for (; list && *list; list++)
        if (strcmp(*list, id) == 0)
            return true;
    return false;
}

// Draws into the background list, under every window. Two vertical gradients meet at 42% of the
// viewport height, with window_bg at top and bottom fading to window_bg_low at the seam; on a 720
// px viewport the seam lies 302.4 px down. A 90 px accent band fades from 10% alpha to none.
void draw_background(const LauncherTheme& t) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    const ImVec2 p0 = vp->Pos, p1(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y);
    const float mid = p0.y + vp->Size.y * 0.42f;
    const ImU32 top = to_u32(t.window_bg), low = to_u32(t.window_bg_low);
    bg->AddRectFilledMultiColor(p0, ImVec2(p1.x, mid), top, top, low, low);
    bg->AddRectFilledMultiColor(ImVec2(p0.x, mid), p1, low, low, top, top);
    bg->AddRectFilledMultiColor(p0, ImVec2(p1.x, p0.y + 90.0f), to_u32(t.accent, 0.1f), to_u32(t.accent, 0.1f),
                                to_u32(t.accent, 0.0f), to_u32(t.accent, 0.0f));
    // Scanlines go to the foreground list so they also cover the launcher window and its modals:
    // one 1 px line every 3 px, which makes 240 lines on a 720 px viewport.
    if (t.scanlines) {
        ImDrawList* fg = ImGui::GetForegroundDrawList();
        for (float y = p0.y; y < p1.y; y += 3.0f)
            fg->AddRectFilled(ImVec2(p0.x, y), ImVec2(p1.x, y + 1.0f), to_u32(t.scanline));
    }
}

void draw_header(LauncherModel* m, const LauncherTheme& t) {
    const float line = ImGui::GetTextLineHeight();
    // block_h is the height of the title group: a 1.55-scaled title line, item spacing and a
    // second line. With a 16 px line and 4 px spacing that is 24.8 + 4 + 16 = 44.8 px, and the
    // brand mark is centered vertically in it.
    const float block_h = line * 1.55f + ImGui::GetStyle().ItemSpacing.y + line;
    const ImVec2 row = ImGui::GetCursorScreenPos();
    if (g_brand.id) {
        ImVec2 box(44, 33);
        // With a profile brand image the box is 32 px high and as wide as the aspect gives, capped
        // at 130, so a 200x100 image gets a 64x32 box. Otherwise the 44x33 box applies, and the
        // same image scales by min(44/200, 33/100) = 0.22 to 44x22.
        if (m->profile && m->profile->brand_image && m->profile->brand_image[0] && g_brand.height > 0) {
            box = ImVec2(float(g_brand.width) * 32.0f / float(g_brand.height), 32.0f);
            if (box.x > 130)
                box.x = 130;
        }
        const float scale = ImMin(box.x / float(g_brand.width), box.y / float(g_brand.height));
        const ImVec2 size(float(g_brand.width) * scale, float(g_brand.height) * scale);
        ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + (block_h - size.y) * 0.5f));
        ImGui::Image((ImTextureID)(intptr_t)g_brand.id, size);
        ImGui::SameLine();
        // Back to the row's top so the title group starts level with the top of the header, not
        // with the centered image.
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row.y));
    }
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(1.55f);
    ui::title(t.text, launcher_i18n_text(m->title));
    ImGui::SetWindowFontScale(1.0f);
    if (g_wordmark.id) {
        ui::space(2);
        image_fit_centered(g_wordmark, 240, 20, 240);
    } else if (m->subtitle && m->subtitle[0]) {
        ui::text(t.text_muted, launcher_i18n_text(m->subtitle));
    }
    ImGui::EndGroup();
    // The group's bottom edge, kept for placing the header rule below it.
    const float header_bottom = ImGui::GetItemRectMax().y;

    // Four slots cover the most the dashboard adds (Settings, Mods, Assist Tools, Credits); every
    // other view gets a single Back to view 0.
    struct Nav {
        const char* label;
        int view;
    } navs[4];
    int n = 0;
    if (m->view == 0) {
        navs[n++] = {"Settings", 1};
        if (m->mod_provider)
            navs[n++] = {"Mods", 4};
        if (m->aux_flag)
            navs[n++] = {"Assist Tools", 5};
        if (m->aux_text && m->aux_text[0])
            navs[n++] = {"Credits", 6};
    } else {
        navs[n++] = {"< Back", 0};
    }
    const float content_w = ImGui::GetContentRegionMax().x;
    // Each branch above adds at least one button, so n is at least 1. With a 1280 px content width
    // and two buttons, x = 1280 - 220 - 6 = 1054.
    float x = content_w - float(n) * kNavW - float(n - 1) * kNavGap;
    // On the netplay lobby view a 170 px player-name button sits left of the nav row, one gap
    // away; pressing it seeds the lobby's name from settings before the prompt opens.
    if (m->view == 3 && m->netplay_enabled) {
        const char* name = m->settings.player_name[0] ? m->settings.player_name : "Set player name";
        ImGui::SetCursorPos(ImVec2(x - kNavGap - 170, row.y - ImGui::GetWindowPos().y + 6));
        if (ui::button(launcher_i18n_text(name), ImVec2(170, kNavH))) {
            snprintf(m->lobby.player_name, sizeof m->lobby.player_name, "%s", m->settings.player_name);
            m->name_prompt_open = true;
        }
    }
    for (int i = 0; i < n; i++) {
        // SetCursorPos takes window-local coordinates that include scroll, so the row's screen y
        // minus the window's y plus the scroll puts every button on the header row, 6 px down.
        ImGui::SetCursorPos(ImVec2(x, row.y - ImGui::GetWindowPos().y + ImGui::GetScrollY() + 6));
        if (ui::button(launcher_i18n_text(navs[i].label), ImVec2(kNavW, kNavH)))
            launcher_model_set_view(m, navs[i].view);
        x += kNavW + kNavGap;
    }

    // The header rule with its soft glow over the left half.
    const float y = ImMax(header_bottom, row.y + 6 + kNavH) + 8.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float left = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMin().x;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const float half = left + (right - left) * 0.5f;
    // Three overlapping rounded rects, spread 6, 4 and 2 px and more opaque the closer they hug
    // the line, stack their alpha into a glow over the left half. The line itself is 2 px tall and
    // fades from 0.9 alpha at the left to 0.15 at the right.
    const float glow_alpha[3] = {1.0f / 60.0f, 1.0f / 30.0f, 0.05f};
    const float grow[3] = {6, 4, 2};
    for (int i = 0; i < 3; i++)
        dl->AddRectFilled(ImVec2(left - grow[i], y - grow[i]), ImVec2(half + grow[i], y + 2 + grow[i]),
                          to_u32(t.link, glow_alpha[i]), grow[i]);
    dl->AddRectFilledMultiColor(ImVec2(left, y), ImVec2(right, y + 2), to_u32(t.link, 0.9f), to_u32(t.link, 0.15f),
                                to_u32(t.link, 0.15f), to_u32(t.link, 0.9f));
    // The body starts just under the rule, plus 12 px.
    ImGui::SetCursorScreenPos(ImVec2(left, y + 2));
    ui::space(12);
}

// A null panel, or a panel without a draw function, draws nothing, so callers can pass present()'s
// result unchecked.
void draw_panel(const LauncherPanel* p, LauncherModel* m, const LauncherTheme& t) {
    if (p && p->draw)
        p->draw(m, t);
}

// A dashboard panel shows only when the profile's dashboard list names it and it is available.
// Under 820 px the shown panels stack in one column in this fixed order, whatever order the list
// has.
void draw_dashboard(LauncherModel* m, const LauncherTheme& t, float window_width) {
    const char* const* list = m->profile ? m->profile->panels_dashboard : nullptr;
    const LauncherPanel* game = listed(list, "game") ? present(m, "game") : nullptr;
    const LauncherPanel* controller = listed(list, "controller") ? present(m, "controller") : nullptr;
    const LauncherPanel* identity = listed(list, "identity") ? present(m, "identity") : nullptr;
    const LauncherPanel* save = listed(list, "save") ? present(m, "save") : nullptr;
    const LauncherPanel* tpak = listed(list, "tpak") ? present(m, "tpak") : nullptr;
    if (window_width < 820) {
        const LauncherPanel* order[] = {game, controller, identity, save, tpak};
        for (const LauncherPanel* p : order)
            if (p) {
                draw_panel(p, m, t);
                ImGui::Spacing();
            }
        return;
    }
    // Without save or tpak the game panel gets a plain 400 px child as tall as the space left, and
    // g_game_fill_h tells it so while it draws.
    const bool game_fills = !save && !tpak;
    g_game_fill_h = game_fills;
    const float avail_h = ImGui::GetContentRegionAvail().y;
    if (game_fills) {
        ImGui::BeginChild("dash_l", ImVec2(400, avail_h), false, ImGuiWindowFlags_NoBackground);
        test_probe::record("child", "dash_l", ImGui::GetWindowPos(),
                           ImVec2(ImGui::GetWindowPos().x + 400, ImGui::GetWindowPos().y + avail_h), true);
        draw_panel(game, m, t);
        ImGui::EndChild();
    } else {
        ui::begin_content_child("dash_l", 400, 80, false, ImGuiWindowFlags_NoBackground);
        test_probe::record("child", "dash_l", ImGui::GetWindowPos(),
                           ImVec2(ImGui::GetWindowPos().x + 400, ImGui::GetWindowPos().y + ImGui::GetWindowHeight()),
                           true);
        draw_panel(game, m, t);
        ui::end_content_child();
    }
    g_game_fill_h = false;
    // The right column goes beside the 400 px left child.
    ImGui::SameLine();
    // With the save panel and at least three visible players, the right column becomes a
    // fixed-height child without a scrollbar, and the controller panel gets its own scrolling
    // child inside it.
    const bool tall = save && launcher_model_visible_player_count(m) >= 3;
    if (tall) {
        const float h = ImMax(80.0f, ImGui::GetContentRegionAvail().y);
        ImGui::BeginChild("dash_r", ImVec2(0, h), false, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    } else {
        ui::begin_content_child("dash_r", 0, 80, false, ImGuiWindowFlags_NoBackground);
    }
    test_probe::record("child", "dash_r", ImGui::GetWindowPos(),
                       ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(),
                              ImGui::GetWindowPos().y + ImGui::GetWindowHeight()),
                       true);
    if (tall) {
        // The controller child keeps 300 px plus one gap free under it for the panels below, and
        // never shrinks below 100 px: with 600 px left and a 16 px gap it is 284 px.
        const float h = ImMax(100.0f, ImGui::GetContentRegionAvail().y - 300 - t.space[2]);
        ImGui::BeginChild("dash_ctrl", ImVec2(0, h), false, ImGuiWindowFlags_NoBackground);
        draw_panel(controller, m, t);
        ImGui::EndChild();
    } else {
        draw_panel(controller, m, t);
    }
    if (identity) {
        ui::space(t.space[2]);
        draw_panel(identity, m, t);
    }
    if (save) {
        ui::space(t.space[2]);
        // g_save_fill_h is true only in the tall layout and only while the save panel draws.
        g_save_fill_h = tall;
        draw_panel(save, m, t);
        g_save_fill_h = false;
    }
    // The end call must match the begin chosen for dash_r above, or ImGui's child stack goes out
    // of balance.
    if (tall)
        ImGui::EndChild();
    else
        ui::end_content_child();
    // tpak is drawn after dash_r closes, so it lands in the body under both columns rather than in
    // the right column.
    if (tpak) {
        ui::space(t.space[2]);
        draw_panel(tpak, m, t);
    }
}

// Panels for which panel_has_rows holds go in a content child; the others go in a plain child 240
// px high and w wide.
void settings_child(const char* id, const LauncherPanel* p, LauncherModel* m, const LauncherTheme& t, float w) {
    if (panel_has_rows(p->id, m)) {
        ui::begin_content_child(id, w, 240, false, ImGuiWindowFlags_NoBackground);
        draw_panel(p, m, t);
        ui::end_content_child();
    } else {
        ImGui::BeginChild(id, ImVec2(w, 240), false, ImGuiWindowFlags_NoBackground);
        draw_panel(p, m, t);
        ImGui::EndChild();
    }
}

// Video fills the left half and audio the right. Each half is the width left after one gap,
// halved: 1000 px wide with a 16 px gap gives 492 px.
void draw_settings(LauncherModel* m, const LauncherTheme& t) {
    const char* const* list = m->profile ? m->profile->panels_settings : nullptr;
    const LauncherPanel* video = listed(list, "video") ? present(m, "video") : nullptr;
    const LauncherPanel* audio = listed(list, "audio") ? present(m, "audio") : nullptr;
    const float half = (ImGui::GetContentRegionAvail().x - t.space[2]) * 0.5f;
    const float top = ImGui::GetCursorPosY();
    float left_bottom = top, right_bottom = top;
    if (video) {
        settings_child("set_l", video, m, t, half);
        left_bottom = ImGui::GetCursorPosY();
    }
    // With audio shown, the remaining settings panels stack under it in the right column; without
    // audio they draw full width one after another.
    const bool right_column = audio != nullptr;
    if (audio) {
        if (video)
            ImGui::SameLine();
        const float x = ImGui::GetCursorPosX();
        settings_child("set_r", audio, m, t, half);
        // The cursor now sits below the taller of the two children on this
        // line; the right column goes on below its own child.
        right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY() +
                       ImGui::GetStyle().ItemSpacing.y;
        // The profile's settings list sets the order, and only page-1 panels other than video and
        // audio stack here. Outside the psx profile, hotkeys is skipped here and drawn full width
        // at the end instead.
        for (const char* const* id = list; id && *id; id++) {
            const LauncherPanel* p = present(m, *id);
            if (!p || p->page != 1 || p == video || p == audio)
                continue;
            if (m->profile && strcmp(m->profile->id, "psx") != 0 && strcmp(p->id, "hotkeys") == 0)
                continue;
            // Each stacked child starts at the right column's x, one gap below the last. The id
            // set_r_<panel id> keeps each child's ImGui state apart, and snprintf cuts it to 63
            // characters.
            ImGui::SetCursorPos(ImVec2(x, right_bottom + t.space[2]));
            char child[64];
            snprintf(child, sizeof child, "set_r_%s", p->id);
            ui::begin_content_child(child, half, 120, false, ImGuiWindowFlags_NoBackground);
            draw_panel(p, m, t);
            ui::end_content_child();
            // After the child the cursor sits on the next line, which becomes the new bottom of
            // the right column.
            right_bottom = ImGui::GetCursorPosY();
        }
        // Carry on below the taller column, so what follows overlaps neither.
        ImGui::SetCursorPosY(ImMax(left_bottom, right_bottom));
    }
    if (!right_column)
        for (const char* const* id = list; id && *id; id++) {
            const LauncherPanel* p = present(m, *id);
            if (p && p->page == 1 && p != video)
                draw_panel(p, m, t);
        }
    // This applies only in the two-column layout and outside the psx profile: hotkeys, kept out of
    // the right column above, draws full width under both columns.
    if (right_column && m->profile && strcmp(m->profile->id, "psx") != 0)
        if (const LauncherPanel* hk = listed(list, "hotkeys") ? present(m, "hotkeys") : nullptr)
            draw_panel(hk, m, t);
}

// The dashboard's game panel and the Mods page carry the status line; the
// other pages with PLAY show it above themselves, where scrolling the page
// cannot hide it, so a PLAY refused there says why at once.
bool status_above_body(const LauncherModel* m) {
    return m->view != 0 && m->view != 3 && m->view != 4;
}

void draw_body(LauncherModel* m, const LauncherTheme& t, float window_width) {
    if (status_above_body(m))
        ui::status_lines(m, t);
    // The body leaves 92 px under it for the footer, whose 46 px button row starts 23.75 px below
    // the footer rule; the body is never less than 80 px tall.
    const float h = ImMax(80.0f, ImGui::GetContentRegionAvail().y - 92.0f);
    ImGui::BeginChild("body", ImVec2(0, h), false, ImGuiWindowFlags_NoBackground);
    switch (m->view) {
    case 0:
        draw_dashboard(m, t, window_width);
        break;
    case 1:
        draw_settings(m, t);
        break;
    case 2:
        // The controller view draws its profile list in order; names that are unknown or
        // unavailable give null and draw nothing.
        for (const char* const* id = m->profile ? m->profile->panels_controller : nullptr; id && *id; id++)
            draw_panel(present(m, *id), m, t);
        break;
    case 3:
        // Without netplay the lobby view's body stays empty.
        if (m->netplay_enabled)
            draw_netplay_lobby_list(m, t);
        break;
    case 4:
        draw_mods(m, t);
        break;
    case 5:
        draw_assist_page(m, t);
        break;
    case 6:
        draw_credits_page(m, t);
        break;
    default:
        break;
    }
    ImGui::EndChild();
}

// PLAY drawn by hand: glow, gradient fill, border, focus ring, triangle and label.
bool play_button(LauncherModel* m, const LauncherTheme& t, bool enabled) {
    // The button is an invisible hit area, and its look is drawn from the position taken before
    // it. A disabled PLAY is wrapped in BeginDisabled so it takes no input, and the result is also
    // masked by enabled.
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    if (!enabled)
        ImGui::BeginDisabled();
    const bool pressed = ImGui::InvisibleButton("##play", ImVec2(kPlayW, kPlayH));
    // An enabled PLAY is the window's default focus. ImGui takes a default
    // only while a window appears; the page's navigation starts a frame
    // later, so PLAY answers every request for one.
    if (enabled) {
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        const bool appearing = window->Appearing;
        window->Appearing = true;
        ImGui::SetItemDefaultFocus();
        // The real flag is put back so nothing else this frame sees the window as appearing.
        window->Appearing = appearing;
    }
    const bool hovered = ImGui::IsItemHovered();
    // The focus ring is not drawn while ImGui hides its navigation highlight, as it does after
    // mouse use.
    const bool focused = ImGui::IsItemFocused() && !ImGui::GetCurrentContext()->NavDisableHighlight;
    if (!enabled)
        ImGui::EndDisabled();
    test_probe::record_last("button", "##play", enabled);
    const ImVec2 end(pos.x + kPlayW, pos.y + kPlayH);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Every alpha below is multiplied by dim, so a disabled PLAY fades by the style's
    // DisabledAlpha.
    const float dim = enabled ? 1.0f : ImGui::GetStyle().DisabledAlpha;
    const float base = hovered ? 0.16f : 0.1f;
    // Six glow rects, 12, 10 … 2 px outside the button, get alpha k/6 of base from the outside in,
    // so the glow thickens toward the edge. Hovered and enabled, the outermost is 0.16/6 ≈ 0.027
    // and the innermost 0.16.
    for (int k = 1; k <= 6; k++) {
        const float grow = float(14 - 2 * k);
        dl->AddRectFilled(ImVec2(pos.x - grow, pos.y - grow), ImVec2(end.x + grow, end.y + grow),
                          to_u32(t.accent, float(k) / 6.0f * base * dim), t.radius_small + grow);
    }
    // A solid rounded accent_pressed base lies under a fill that fades from accent at the top to
    // accent_pressed at the bottom, clipped to the button.
    dl->AddRectFilled(pos, end, to_u32(t.accent_pressed, dim), t.radius_small);
    dl->PushClipRect(pos, end, true);
    dl->AddRectFilledMultiColor(pos, end, to_u32(t.accent, dim), to_u32(t.accent, dim), to_u32(t.accent_pressed, dim),
                                to_u32(t.accent_pressed, dim));
    dl->PopClipRect();
    dl->AddRect(pos, end, to_u32(t.accent, (hovered ? 0.9f : 0.5f) * dim), t.radius_small);
    if (focused) {
        // The ring's inner edge lies 2 px outside the button.
        const float ring = 2.0f + t.focus_thickness * 0.5f;
        // With a 2 px focus_thickness the ring's path lies 3 px out, and the stroke spans 2 to 4
        // px from the button.
        dl->AddRect(ImVec2(pos.x - ring, pos.y - ring), ImVec2(end.x + ring, end.y + ring), to_u32(t.focus),
                    t.radius_small + ring, 0, t.focus_thickness);
    }
    const char* label = launcher_i18n_text("PLAY");
    const ImVec2 text = ImGui::CalcTextSize(label);
    const float tri_w = 11.0f, tri_h = 12.1f, gap = 10.0f;
    // Triangle, gap and label are centered as one unit: with a 40 px label the unit is 61 px wide
    // and starts (210 - 61) / 2 = 74.5 px in.
    const float x = pos.x + (kPlayW - (tri_w + gap + text.x)) * 0.5f;
    const float cy = pos.y + kPlayH * 0.5f;
    dl->AddTriangleFilled(ImVec2(x, cy - tri_h * 0.5f), ImVec2(x, cy + tri_h * 0.5f), ImVec2(x + tri_w, cy),
                          to_u32(t.on_accent, dim));
    dl->AddText(ImVec2(x + tri_w + gap, cy - text.y * 0.5f), to_u32(t.on_accent, dim), label);
    // The tooltip gives launcher_play_blocked_reason's text, which is null only when PLAY is
    // enabled, the same test draw_footer uses.
    if (!enabled)
        ui::tooltip_on_hover(launcher_play_blocked_reason(m));
    return pressed && enabled;
}

void draw_footer(LauncherModel* m, const LauncherTheme& t) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // The 1.5 px top rule fades from a faint border colour at the left to the link colour at the
    // right; the button row starts 22.25 px under it.
    dl->AddRectFilledMultiColor(start, ImVec2(start.x + width, start.y + 1.5f), to_u32(t.border, 0.2f),
                                to_u32(t.link, 0.7f), to_u32(t.link, 0.7f), to_u32(t.border, 0.2f));
    const float row_y = start.y + 1.5f + 22.25f;
    // The settings view offers Restore Defaults when the model allows it, and the dashboard offers
    // the skip checkbox, centered on the 46 px PLAY row. Both only send requests to the model
    // rather than changing settings here.
    if (m->view == 1 && launcher_model_can_restore_defaults(m)) {
        ImGui::SetCursorScreenPos(ImVec2(start.x, row_y + 6));
        if (ui::button(launcher_i18n_text("Restore Defaults"), ImVec2(150, 34)))
            launcher_model_request_restore_defaults(m);
    } else if (m->view == 0) {
        const float frame_h = ImGui::GetFrameHeight();
        ImGui::SetCursorScreenPos(ImVec2(start.x, row_y + (46 - frame_h) * 0.5f));
        if (ui::checkbox(launcher_i18n_text("Skip launcher on boot"), m->settings.skip_launcher != 0))
            launcher_model_request_skip_toggle(m);
    }
    // The lobby view draws its own footer and has no PLAY.
    if (m->view == 3) {
        draw_netplay_footer(m, t);
        return;
    }
    // Start, the right face button and Backspace move focus to the footer's buttons.
    static uint32_t s_pad_last;
    const uint32_t pad = ui::pad_buttons_held();
    const uint32_t pressed_now = pad & ~s_pad_last;
    s_pad_last = pad;
    const bool to_footer = (pressed_now & ((1u << 6) | (1u << 1))) ||
                           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false);
    const float play_x = start.x + width - kPlayW;
    // NETPLAY appears on views 0 to 2, 12 px left of PLAY; with netplay on, a footer jump focuses
    // it instead of PLAY. Pressing it clears the lobby-connected flag, sets the connecting message
    // and opens the lobby view.
    if (m->netplay_enabled && m->view <= 2) {
        ImGui::SetCursorScreenPos(ImVec2(play_x - 12 - 170, row_y));
        if (to_footer)
            ImGui::SetKeyboardFocusHere();
        if (ui::button(launcher_i18n_text("NETPLAY"), ImVec2(170, 46))) {
            m->lobby.page_open = false; // the lobby-connected flag
            snprintf(m->lobby_message, sizeof m->lobby_message, "%s", "Connecting to lobby server…");
            launcher_model_set_view(m, 3);
        }
    }
    ImGui::SetCursorScreenPos(ImVec2(play_x, row_y));
    // PLAY is also enabled while the BIOS blocks play, so a press reaches launcher_play_pressed,
    // which then opens the BIOS prompt instead of launching.
    const bool enabled = launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m);
    if (to_footer && enabled && !m->netplay_enabled)
        ImGui::SetKeyboardFocusHere();
    if (play_button(m, t, enabled))
        launcher_play_pressed(m);
}

void draw_modals(LauncherModel* m, const LauncherTheme& t) {
    // The setup state is polled only while the wizard is open or a job runs. While a job runs,
    // only its progress modal draws and every later modal waits.
    if (m->setup_present && (m->setup_wizard_open || m->job_running)) {
        launcher_model_poll_prepare_disc(m);
        if (m->job_running) {
            draw_setup_progress_modal(m, t);
            return;
        }
        if (m->setup_wizard_open)
            draw_setup_wizard_modal(m, t);
    }
    draw_bios_switch_modal(m, t);
    draw_bios_play_modal(m, t);
    draw_pgo_modal(m, t);
    draw_fmv_timing_modal(m, t);
    // The built-in file picker shows as its own centered 720 px modal unless it is embedded. The
    // text after ## is part of the popup's id but not its title, and the popup is reopened in any
    // frame it is found closed while the picker is open.
    if (g_rom_picker.open && !g_rom_picker.embedded) {
        const char* id = g_rom_picker.kind == Bios         ? "Select BIOS file##builtin"
                         : g_rom_picker.kind == Toolchain  ? "Select toolchain zip##builtin"
                         : g_rom_picker.kind == ModPackage ? "Install Mod Package##builtin"
                                                           : "Select game file##builtin";
        if (!ImGui::IsPopupOpen(id))
            ImGui::OpenPopup(id);
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSize(ImVec2(720, 0));
        if (ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize)) {
            draw_builtin_rom_picker_contents(m, t, true);
            ImGui::EndPopup();
        }
    }
    draw_skip_modal(m, t);
    if (m->netplay_enabled)
        draw_netplay_modals(m, t);
    draw_restore_defaults_modal(m, t);
}

} // namespace

const LauncherPanel* launcher_panels_all() {
    // Returns the registry with its null-id terminator, which callers use to stop.
    return kPanelRegistry;
}

const LauncherPanel* launcher_panel_find(const char* id) {
    if (!id)
        return nullptr;
    // The first match wins; a null id is refused above so that strcmp never gets null.
    for (const LauncherPanel* p = kPanelRegistry; p->id; p++)
        if (strcmp(p->id, id) == 0)
            return p;
    return nullptr;
}

bool launcher_panel_available(const LauncherPanel* p, const LauncherModel* m) {
    if (!p)
        return false;
    // A panel without a predicate is always available.
    return !p->available || p->available(m);
}

const char* launcher_play_blocked_reason(const LauncherModel* m) {
    // This is null exactly when PLAY is enabled, as draw_footer decides it.
    if (launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m))
        return nullptr;
    // The returned text lives in a static buffer that stays valid until the next call formats a
    // new one; the order of the checks below sets which reason wins.
    static char text[128];
    if (m->offer_bios && !m->bios_usable)
        return "Select a valid BIOS first (or Use OpenBIOS when this build allows it).";
    // A disc counts as known only with a ROM and a serial that is neither empty nor "--". For
    // disc-based profiles, a disc_verdict of 0 or 3 asks for a verified disc.
    const bool known_disc = m->has_rom && m->disc_serial[0] && strcmp(m->disc_serial, "--") != 0;
    const bool verify = m->profile && m->profile->disc_based;
    if (known_disc && verify && (m->disc_verdict == 3 || m->disc_verdict == 0)) {
        snprintf(text, sizeof text, "Select a verified %s first", launcher_media_noun(m));
        return text;
    }
    if (known_disc && m->job_running)
        return "Wait for the current setup job to finish";
    snprintf(text, sizeof text, "Select a valid %s first", launcher_media_noun(m));
    return text;
}

void launcher_play_pressed(LauncherModel* m) {
    // The BIOS check comes first: it opens the BIOS prompt and nothing else runs.
    if (launcher_model_bios_blocks_play(m)) {
        launcher_model_bios_play_prompt(m);
        return;
    }
    // When the ROM patch cannot be prepared and patching is on, the Mods view (4) opens; with
    // patching off, PLAY just does nothing.
    if (!launcher_model_prepare_rom_patch(m)) {
        if (m->settings.rom_patch_enabled)
            launcher_model_set_view(m, 4);
        return;
    }
    const SelkaLauncherCModCallbacks* mods = m->mod_provider;
    // A mod provider with a commit hook must accept the effective ROM path. On refusal, its last
    // error goes to launcher_model_refuse_play, or a generic text when it has no error or the
    // error is empty.
    if (mods && mods->commit && !mods->commit(mods->user_data, launcher_model_effective_rom_path(m))) {
        const char* error = mods->last_error ? mods->last_error(mods->user_data) : nullptr;
        launcher_model_refuse_play(m, error && error[0] ? error : "The mod operation failed.");
        return;
    }
    // result 1 is set only here, after every check has passed.
    m->result = 1;
}

void draw_ui(LauncherModel* m, const LauncherTheme& t, float window_width) {
    // The background goes first into the background list. The full-viewport window has no
    // background of its own, so the gradients show through, and NoBringToFrontOnFocus keeps it
    // from rising over other windows.
    draw_background(t);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;
    ImGui::Begin("##launcher", nullptr, flags);
    draw_header(m, t);
    // The body sizes itself to leave room for the footer, so the three must draw in this order;
    // the modals come last, inside the same window.
    draw_body(m, t, window_width);
    draw_footer(m, t);
    draw_modals(m, t);
    ImGui::End();
}
