// The two drawing pieces every launcher panel shares: the letter-spaced
// section heading with its bar that opens a panel ("DISPLAY", "SYSTEM", a
// player card's heading), and a picture scaled to fit a box and centred in
// the column. A picture not loaded reserves its whole box, so what follows
// does not move when the art arrives later.
#include "ui/launcher_imgui.h"
#include "ui/test_probe.h"

#include <algorithm>

namespace {

constexpr float kBarWidth = 3.0f, kBarRounding = 1.5f;
constexpr float kBarTop = 0.12f, kBarBottom = 0.9f; // of the line height
constexpr float kTextIndent = 10.0f, kLetterSpacing = 2.2f;

// The PlayStation link colour, for a heading drawn outside the frame loop.
constexpr LauncherColor kFallbackLink = {0.18f, 0.49f, 1.0f, 1.0f};

// The byte after the UTF-8 character that starts at `p`: continuation bytes
// belong to the character before them.
const char* next_character(const char* p) {
    do
        p++;
    while ((static_cast<unsigned char>(*p) & 0xC0) == 0x80);
    return p;
}

} // namespace

void eyebrow(const char* text) {
    const char* shown = launcher_i18n_text(text ? text : "");
    if (!shown)
        shown = "";
    const ImU32 color = to_u32(g_th ? g_th->link : kFallbackLink);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetTextLineHeight();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(at.x, at.y + kBarTop * h), ImVec2(at.x + kBarWidth, at.y + kBarBottom * h), color,
                      kBarRounding);
    // Letter spacing goes between whole characters: a multi-byte one is
    // drawn and measured as one glyph.
    float x = at.x + kTextIndent, end = at.x;
    for (const char* p = shown; *p;) {
        const char* next = next_character(p);
        dl->AddText(ImVec2(x, at.y), color, p, next);
        x += ImGui::CalcTextSize(p, next).x + kLetterSpacing;
        end = x;
        p = next;
    }
    test_probe::record("text", shown, at, ImVec2(end, at.y + h), true, color);
    ImGui::Dummy(ImVec2(end - at.x, h));
    ImGui::Spacing();
}

void image_fit_centered(const LauncherTexture& texture, float max_width, float max_height, float available_width) {
    const bool loaded = texture.id != 0 && texture.width > 0 && texture.height > 0;
    ImVec2 size(max_width, max_height);
    if (loaded) {
        const float scale = std::min(max_width / float(texture.width), max_height / float(texture.height));
        size = ImVec2(float(texture.width) * scale, float(texture.height) * scale);
    }
    const float indent = (available_width - size.x) * 0.5f;
    if (indent > 0)
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
    if (loaded)
        ImGui::Image((ImTextureID)(intptr_t)texture.id, size);
    else
        ImGui::Dummy(size);
}
