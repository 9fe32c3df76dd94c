// An ImGui context without a window for the launcher's tests and benchmark:
// the display size, a built font atlas (the built-in font, or the launcher's
// fonts from a folder) with a stand-in texture, and the theme's style.
#pragma once

#include "ui/launcher_imgui.h"

inline void headless_imgui_begin(const LauncherTheme& theme, float width, float height, const char* fonts_dir) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    if (fonts_dir)
        launcher_build_fonts(theme, fonts_dir);
    else
        io.Fonts->AddFontDefault();
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID((ImTextureID)(intptr_t)1);
    ImGui::GetStyle() = launcher_style_for(theme);
    g_th = &theme;
}

inline void headless_imgui_end() {
    g_th = nullptr;
    ImGui::DestroyContext();
}
