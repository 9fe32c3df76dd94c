// The "Shader" row of the video panel: GLSL presets found under
// assets/shaders (relative to the working directory, where the player drops
// them), any shader file through the native dialog, the folder itself, and
// clearing the choice. The folder is walked afresh every frame the row is
// drawn; preset folders are small.
#include "platform/sdl3.h"
#include "ui/launcher_imgui.h"
#include "ui/test_probe.h"
#include "ui/widgets.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

namespace fs = std::filesystem;

const char* const kShaderPatterns[] = {"*.glsl", "*.glslp"};
const char* const kShaderRoot = "assets/shaders";

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

bool is_shader_file(const fs::path& path) {
    const std::string ext = path.extension().string();
    return lps_streq_ci(ext.c_str(), ".glsl") || lps_streq_ci(ext.c_str(), ".glslp");
}

// "crt/royale-hq_w2" reads "Crt Royale Hq W2".
std::string display_name(const fs::path& relative) {
    std::string name = fs::path(relative).replace_extension().generic_string();
    for (char& c : name)
        if (c == '-' || c == '/' || c == '_')
            c = ' ';
    bool word_start = true;
    for (char& c : name) {
        const bool blank = isspace(static_cast<unsigned char>(c)) != 0;
        if (!blank && word_start)
            c = char(toupper(static_cast<unsigned char>(c)));
        word_start = blank;
    }
    return name;
}

// Hidden and private files and folders (a component beginning "." or "_")
// are the player's own business; a link leading out of the folder gives a
// ".." component and is skipped the same way.
bool is_hidden(const fs::path& relative) {
    for (const fs::path& part : relative) {
        const std::string text = part.string();
        if (!text.empty() && (text[0] == '.' || text[0] == '_'))
            return true;
    }
    return false;
}

// A file URL of an absolute path: bytes other than letters, digits, "/"
// and "-._~" are percent-encoded, so blanks and non-ASCII names survive.
std::string file_url(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (isalnum(c) || strchr("/-._~", c)) {
            url += char(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

} // namespace

void refresh_shader_presets() {
    g_shader_presets.clear();
    const fs::path root = fs::path("assets") / "shaders";
    std::error_code ec;
    if (!fs::exists(fs::status(root, ec)) || ec)
        return;
    const fs::path canonical_root = fs::weakly_canonical(root, ec);
    if (ec)
        return;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const bool regular = entry.is_regular_file(ec);
        if (ec)
            break;
        if (!regular || !is_shader_file(entry.path()))
            continue;
        std::error_code file_ec;
        const fs::path canonical = fs::weakly_canonical(entry.path(), file_ec);
        if (file_ec)
            continue;
        const fs::path relative = canonical.lexically_relative(canonical_root);
        if (relative.empty() || is_hidden(relative))
            continue;
        g_shader_presets.push_back({display_name(relative), entry.path().string()});
    }
    std::sort(g_shader_presets.begin(), g_shader_presets.end(),
              [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) {
                  // Names that differ only in their first letters' case (a.glsl
                  // and A.glsl) fall back to the paths' byte order.
                  return a.name != b.name ? a.name < b.name : a.path < b.path;
              });
}

void draw_shader_row(LauncherModel* m, const LauncherTheme& t, float label_width) {
    if (!m || !m->offer_shader)
        return;
    constexpr float kBrowseW = 78, kFolderW = 72, kClearW = 64, kRowH = 30;
    const float gap = t.space[1];
    const float start = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ui::text(t.text_muted, tr("Shader"));
    if (label_width > 0)
        ImGui::SameLine(start + label_width);
    else
        ImGui::SameLine(0.0f, t.space[2]);

    refresh_shader_presets();
    const char* path = m->settings.shader_path;
    const ShaderPresetEntry* chosen = nullptr;
    for (const ShaderPresetEntry& p : g_shader_presets)
        if (p.path == path) {
            chosen = &p;
            break;
        }
    const char* preview = chosen ? chosen->name.c_str() : tr(path[0] ? "Custom" : "None");

    ImGui::PushID("shader");
    ImGui::SetNextItemWidth(
        std::max(120.0f, ImGui::GetContentRegionAvail().x - kBrowseW - kFolderW - kClearW - 3 * gap));
    const bool open = ImGui::BeginCombo("##shader_preset", preview);
    test_probe::record_last("combo", preview, true);
    if (open) {
        refresh_shader_presets();
        if (ui::selectable(tr("None"), !path[0]))
            launcher_model_clear_shader_path(m);
        bool matched = false;
        for (size_t i = 0; i < g_shader_presets.size(); i++) {
            // The list may change under the loop: copy what a choice needs.
            const ShaderPresetEntry preset = g_shader_presets[i];
            const bool selected = preset.path == path;
            matched = matched || selected;
            ImGui::PushID(int(i));
            if (ui::selectable(preset.name.c_str(), selected))
                launcher_model_set_shader_path(m, preset.path.c_str());
            ui::tooltip_after_delay(preset.path.c_str());
            ImGui::PopID();
        }
        if (path[0] && !matched) {
            // A path from elsewhere: shown as the choice, never chosen from here.
            ImGui::BeginDisabled();
            ImGui::Selectable(tr("Custom"), true);
            ImGui::EndDisabled();
            test_probe::record_last("selectable", tr("Custom"), false);
        }
        ImGui::EndCombo();
    } else if (path[0]) {
        ui::tooltip_after_delay(path);
    }

    ImGui::SameLine(0.0f, gap);
    if (ui::button(tr("Browse"), ImVec2(kBrowseW, kRowH))) {
        char picked[512] = "";
        if (launcher_pick_file("Select GLSL shader", kShaderPatterns, 2, "GLSL shader (.glsl .glslp)", picked,
                               sizeof picked))
            launcher_model_set_shader_path(m, picked);
    }
    ImGui::SameLine(0.0f, gap);
    if (ui::button(tr("Folder"), ImVec2(kFolderW, kRowH))) {
        std::error_code ec;
        fs::create_directories(kShaderRoot, ec);
        // ImGui 1.86 has no open-in-shell hook; SDL's URL opener is what
        // later versions' SDL backend installs as one.
        const fs::path folder = fs::absolute(kShaderRoot, ec);
        if (!ec)
            SDL_OpenURL(file_url(folder.generic_string()).c_str());
    }
    ui::tooltip_after_delay("Open assets/shaders to add presets.");
    ImGui::SameLine(0.0f, gap);
    if (ui::button(tr("Clear"), ImVec2(kClearW, kRowH), path[0] != '\0'))
        launcher_model_clear_shader_path(m);
    ImGui::PopID();
}
