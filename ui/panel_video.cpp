// The settings page's "video" panel: one labelled row per display option
// that the host's configuration offers, each bound to one launcher model
// operation. Which rows exist is decided by the offer flags alone; a host
// offering only window and filtering options gets the compact list.
#include "ui/launcher_imgui.h"
#include "ui/widgets.h"

#include <string.h>

#include <algorithm>

namespace {

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// Options beyond the window and its filtering: any of them selects the full list.
bool offers_renderer_level(const LauncherModel* m) {
    // Any one of these flags switches the panel to the full list. Window scale, fullscreen,
    // layout, integer scaling, scaling filter, affine filter, shader and HD pack all fit the
    // compact list.
    return m->offer_window_size || m->offer_renderer || m->offer_supersampling || m->offer_antialiasing ||
           m->offer_texture_filter || m->offer_screen_kind || m->offer_fmv_filter || m->offer_frame_interp ||
           m->offer_skip_fmv || m->offer_perspective_textures || m->offer_rewind || m->offer_vsync;
}

bool offers_layouts(const LauncherModel* m) {
    // Needs both a label array and a positive count, so a count without labels hides the layout
    // row.
    return m->layout_labels && m->layout_count > 0;
}

bool offers_any_row(const LauncherModel* m) {
    // `panel_has_rows` uses this to decide whether the video panel has anything to show.
    return offers_renderer_level(m) || m->offer_integer_scale || m->offer_scaling_filter || m->offer_affine_filter ||
           m->offer_shader || m->offer_hdpack || offers_layouts(m);
}

bool offers_audio_rows(const LauncherModel* m) {
    return m->offer_spu_hq || m->language_count > 0 || m->audio_device_count > 0;
}

// The row's label in the muted colour, aligned with the controls beside it.
void label(const LauncherTheme& t, const char* text) {
    // Lowers the text baseline to match framed controls on the same line.
    ImGui::AlignTextToFramePadding();
    ui::text(t.text_muted, tr(text));
}

// A full-list row: the label, the standard gap, then the control.
void row_label(const LauncherTheme& t, const char* text) {
    label(t, text);
    // Full-list controls are not aligned into a column; each one sits a fixed gap after its own
    // label.
    ImGui::SameLine(0.0f, t.space[2]);
}

// A button row whose caption is the model's label; true when pressed.
bool button_row(const LauncherTheme& t, const char* text, const char* scope, const char* caption, ImVec2 size,
                bool enabled = true) {
    row_label(t, text);
    // Pushes the scope, or the label when no scope is given, onto the ID stack. Rows whose model
    // captions match, such as two "Off" buttons, therefore get distinct IDs.
    ImGui::PushID(scope ? scope : text);
    const bool pressed = ui::button(tr(caption), size, enabled);
    ImGui::PopID();
    return pressed;
}

bool checkbox_row(const LauncherTheme& t, const char* text, const char* id, bool value) {
    row_label(t, text);
    // Callers pass a "##" id, so the checkbox shows no text of its own beside the row label.
    return ui::checkbox(id, value);
}

void hdpack_row_full(LauncherModel* m, const LauncherTheme& t) {
    if (ui::checkbox("HD textures", m->settings.hdpack_enabled != 0))
        launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0.0f, 14.0f);
    const char* dir = m->settings.hdpack_dir;
    // Shows only the folder's last path component, elided to fit. The full path appears in a
    // tooltip.
    const char* shown = dir[0] ? path_tail(dir) : tr("(none selected)");
    ui::text(t.text_muted, elide_left(shown, ImGui::GetContentRegionAvail().x).c_str());
    if (dir[0])
        ui::tooltip_after_delay(dir);
}

void hdpack_row_compact(LauncherModel* m, const LauncherTheme& t) {
    constexpr float kBrowseW = 78, kBrowseH = 30;
    if (ui::checkbox("HD texture pack", m->settings.hdpack_enabled != 0))
        launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0.0f, 14.0f);
    // The right edge in window coordinates, used to pin "Browse" to the row's end.
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    const float width = std::max(50.0f, ImGui::GetContentRegionAvail().x - kBrowseW - t.space[1]);
    const char* dir = m->settings.hdpack_dir;
    ImGui::AlignTextToFramePadding();
    ui::text(t.text_muted, elide_left(dir[0] ? dir : tr("(not set)"), width).c_str());
    // Puts "Browse" at the right edge, or directly after the text if the text already reaches past
    // that point.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - kBrowseW));
    if (ui::button(tr("Browse"), ImVec2(kBrowseW, kBrowseH))) {
        char chosen[512] = "";
        // Only a confirmed, non-empty folder is handed to the model.
        if (launcher_pick_folder("Select HD pack folder (contains hires.txt)", chosen, sizeof chosen) && chosen[0])
            launcher_model_set_hdpack_dir(m, chosen);
    }
}

void compact_list(LauncherModel* m, const LauncherTheme& t) {
    // The column starts from "Linear filtering" and widens for each offered row label.
    float widest = ImGui::CalcTextSize(tr("Linear filtering")).x;
    auto widen = [&widest](bool offered, const char* text) {
        if (offered)
            widest = std::max(widest, ImGui::CalcTextSize(tr(text)).x);
    };
    widen(m->offer_scaling_filter, "Scaling filter");
    widen(m->offer_affine_filter, "Affine background smoothing");
    widen(m->offer_shader, "Shader");
    widen(m->offer_integer_scale, "Integer scaling");
    // The control column begins 18 pixels past the widest label.
    const float column = widest + 18.0f;
    const float start = ImGui::GetCursorPosX();
    auto at_column = [&](const char* text) {
        label(t, text);
        // A fixed x position, so every control in the compact list lines up in one column.
        ImGui::SameLine(start + column);
    };
    auto button_at_column = [&](const char* text, const char* scope, const char* caption, ImVec2 size) {
        at_column(text);
        ImGui::PushID(scope);
        const bool pressed = ui::button(tr(caption), size);
        ImGui::PopID();
        return pressed;
    };

    // The window scale and fullscreen rows are always present in the compact list.
    if (button_at_column("Window scale", "window_scale", launcher_model_scale_label(m), ImVec2(120, 30)))
        launcher_model_cycle_scale(m);
    if (button_at_column("Fullscreen", "fullscreen", launcher_model_fullscreen_label(m), ImVec2(120, 30)))
        launcher_model_cycle_fullscreen(m);
    if (offers_layouts(m) &&
        button_at_column("Screen layout", "screen_layout", launcher_model_display_layout_label(m), ImVec2(180, 30)))
        launcher_model_cycle_display_layout(m);
    if (m->offer_integer_scale) {
        at_column("Integer scaling");
        if (ui::checkbox("##intscale", m->settings.integer_scale != 0))
            launcher_model_toggle_integer_scale(m);
    }
    // Exactly one of the scaling-filter button and the linear-filtering checkbox is shown.
    if (m->offer_scaling_filter) {
        if (button_at_column("Scaling filter", "scaling_filter", launcher_model_scaling_filter_label(m),
                             ImVec2(180, 30)))
            launcher_model_cycle_scaling_filter(m);
    } else {
        at_column("Linear filtering");
        if (ui::checkbox("##filter", m->settings.linear_filter != 0))
            launcher_model_toggle_filter(m);
    }
    if (m->offer_affine_filter) {
        at_column("Affine background smoothing");
        if (ui::checkbox("##affine_filter", m->settings.affine_filter != 0))
            launcher_model_toggle_affine_filter(m);
    }
    // Receives the column offset so the shader control aligns with the rest; the full list passes
    // 0.
    draw_shader_row(m, t, column);
    if (m->offer_hdpack)
        hdpack_row_compact(m, t);
}

void full_list(LauncherModel* m, const LauncherTheme& t) {
    const SelkaLauncherCSettings& s = m->settings;
    // A window size option, when offered, takes the place of window scale.
    if (m->offer_window_size) {
        if (button_row(t, "Window size", nullptr, launcher_model_window_size_label(m), ImVec2(150, 30)))
            launcher_model_cycle_window_size(m);
    } else if (button_row(t, "Window scale", "window_scale", launcher_model_scale_label(m), ImVec2(120, 30))) {
        launcher_model_cycle_scale(m);
    }
    if (m->offer_integer_scale && checkbox_row(t, "Integer scaling", "##intscale", s.integer_scale != 0))
        launcher_model_toggle_integer_scale(m);
    if (m->offer_renderer && button_row(t, "Renderer", nullptr, launcher_model_renderer_label(m), ImVec2(220, 30)))
        launcher_model_toggle_renderer(m);
    if (m->offer_supersampling) {
        if (button_row(t, "Supersampling", "supersampling", launcher_model_supersampling_label(m), ImVec2(120, 30)))
            launcher_model_cycle_supersampling(m);
        ui::tooltip_after_delay("Internal-resolution SSAA.\nOffline: full software/GL supersampling.\n"
                                "Netplay (OpenGL): present quality via GPU FBO;\n"
                                "CPU VRAM authority stays at 1x for snaps/digests.");
    }
    if (button_row(t, "Fullscreen", "fullscreen", launcher_model_fullscreen_label(m), ImVec2(120, 30)))
        launcher_model_cycle_fullscreen(m);
    if (offers_layouts(m) &&
        button_row(t, "Screen layout", "screen_layout", launcher_model_display_layout_label(m), ImVec2(180, 30)))
        launcher_model_cycle_display_layout(m);
    // Precedence is scaling filter, then texture filter, then the linear checkbox, so exactly one
    // filtering row appears.
    if (m->offer_scaling_filter) {
        if (button_row(t, "Scaling filter", nullptr, launcher_model_scaling_filter_label(m), ImVec2(180, 30)))
            launcher_model_cycle_scaling_filter(m);
    } else if (m->offer_texture_filter) {
        if (button_row(t, "Texture filtering", nullptr, launcher_model_texture_filter_label(m), ImVec2(120, 30)))
            launcher_model_toggle_texture_filter(m);
    } else if (checkbox_row(t, "Linear filtering", "##filter", s.linear_filter != 0)) {
        launcher_model_toggle_filter(m);
    }
    if (m->offer_antialiasing &&
        button_row(t, "Antialiasing", "antialiasing", launcher_model_aa_label(m), ImVec2(90, 30)))
        launcher_model_cycle_aa(m);
    if (m->offer_fmv_filter) {
        // Without antialiasing the video is shown with hard pixels whatever the FMV filter says.
        const bool hard_pixels = m->offer_antialiasing && s.antialiasing == 0;
        // With hard pixels the caption reads "Nearest" and the button is disabled, whatever the
        // stored FMV filter is.
        const char* caption = hard_pixels ? "Nearest" : launcher_model_fmv_filter_label(m);
        if (button_row(t, "FMV filtering", "fmv_filter", caption, ImVec2(120, 30), !hard_pixels))
            launcher_model_cycle_fmv_filter(m);
        if (hard_pixels)
            ui::tooltip_after_delay("Antialiasing is off, so video is presented with hard pixels.");
    }
    if (m->offer_affine_filter &&
        checkbox_row(t, "Affine background smoothing", "##affine_filter", s.affine_filter != 0))
        launcher_model_toggle_affine_filter(m);
    draw_shader_row(m, t, 0.0f);
    if (m->offer_perspective_textures) {
        if (checkbox_row(t, "Perspective textures", "##persptex", s.perspective_textures != 0))
            launcher_model_toggle_perspective_texturing(m);
        ui::tooltip_after_delay("Interpolates textures with perspective, which stops large floors and walls from "
                                "warping as the camera moves.\n\nApplied only to polygons the runtime can prove "
                                "came from the 3D pipeline, so 2D art and menus are left alone.",
                                0.0f, true);
    }
    if (m->offer_screen_kind &&
        button_row(t, "Screen model", nullptr, launcher_model_screen_kind_label(m), ImVec2(220, 30)))
        launcher_model_cycle_screen_kind(m);
    // Interpolation is hidden with renderer 0, and its target row appears only while interpolation
    // is on.
    if (m->offer_frame_interp && s.renderer != 0) {
        if (checkbox_row(t, "Frame interpolation", "##fi", s.frame_interp != 0))
            launcher_model_toggle_frame_interp(m);
        if (m->settings.frame_interp &&
            button_row(t, "Presentation target", nullptr, launcher_model_interp_fps_label(m), ImVec2(150, 30)))
            launcher_model_cycle_interp_fps(m);
    }
    if (m->offer_vsync) {
        if (button_row(t, "VSync", nullptr, launcher_model_vsync_label(m), ImVec2(120, 30)))
            launcher_model_cycle_vsync(m);
        ui::tooltip_after_delay(
            "On: the swap waits for the panel — no tearing.\n"
            "Off: swap immediately — lowest display latency, may tear.\n"
            "Adaptive: vsync while the game keeps up, immediate when it drops below the refresh rate.\n\n"
            "The runtime still paces frames to the console's own rate either way, so Off does not run the game fast.");
    }
    if (m->offer_skip_fmv && checkbox_row(t, "Skip FMVs", "##skipfmv", s.skip_fmv != 0))
        launcher_model_toggle_skip_fmv(m);
    if (m->offer_rewind) {
        if (checkbox_row(t, "Rewind", "##rewind_enabled", s.rewind_enabled != 0))
            launcher_model_toggle_rewind_enabled(m);
        ui::tooltip_after_delay("Rewind the last few seconds of play (F8, or Select+R3).\n"
                                "Off by default: it keeps whole-machine snapshots in memory,\n"
                                "which costs hundreds of MB and a capture every few frames.\n"
                                "Turning it off frees that immediately.");
        // Read after the checkbox, so a click dims the two rows in the same frame.
        const bool on = m->settings.rewind_enabled != 0;
        // Both buffer rows stay visible but are disabled while rewind is off.
        if (button_row(t, "Rewind buffer", nullptr, launcher_model_rewind_depth_label(m), ImVec2(100, 30), on))
            launcher_model_cycle_rewind_depth(m);
        ui::tooltip_after_delay("How many local rewind snapshots to keep (50 / 100 / 150 / 200).\n"
                                "Each one is a few MB of machine state.\nTakes effect on the next launch.");
        if (button_row(t, "Rewind interval", nullptr, launcher_model_rewind_interval_label(m), ImVec2(100, 30), on))
            launcher_model_cycle_rewind_interval(m);
        ui::tooltip_after_delay("Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\n"
                                "FMV still densifies toward 4 when this is sparser.\nTakes effect on the next launch.");
    }
    if (m->offer_hdpack)
        hdpack_row_full(m, t);
}

} // namespace

// Returns a pointer into the same string, after the last '/' or '\\'. For example, "a/b\\c.bin"
// gives "c.bin", and a trailing separator gives "".
const char* path_tail(const char* path) {
    const char* tail = path;
    for (const char* c = path; *c; c++)
        if (*c == '/' || *c == '\\')
            tail = c + 1;
    return tail;
}

void draw_display_controls(LauncherModel* m, const LauncherTheme& t) {
    eyebrow("DISPLAY");
    // The same test that `offers_any_row` starts with picks the full list over the compact one.
    if (offers_renderer_level(m))
        full_list(m, t);
    else
        compact_list(m, t);
}

void panel_video_draw(LauncherModel* m, const LauncherTheme& t) {
    const ImVec2 given = ImGui::GetContentRegionAvail();
    if (offers_any_row(m)) {
        // A height of at least 1 is passed even when the space left is 0. With no rows offered,
        // the compact list is drawn in a plain child with scrolling disabled.
        ui::begin_content_child("disp", given.x, std::max(given.y, 1.0f), true);
        draw_display_controls(m, t);
        ui::end_content_child();
    } else {
        ImGui::BeginChild("disp", given, true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        draw_display_controls(m, t);
        ImGui::EndChild();
    }
}

// A null id or model, or any id other than "video" and "audio", yields false.
bool panel_has_rows(const char* id, const LauncherModel* m) {
    if (!id || !m)
        return false;
    if (strcmp(id, "video") == 0)
        return offers_any_row(m);
    if (strcmp(id, "audio") == 0)
        return offers_audio_rows(m);
    return false;
}
