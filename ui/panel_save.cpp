// The dashboard's save panel: one card per memory-card slot with the card's
// picture, its "Enabled" switch, the card file's name, how many of its 15
// blocks hold saves, and "Browse" and "New" for the card file. Creating a
// card over a file that already holds one asks first: formatting it would
// lose every save on it. Consoles without memory cards get a "SAVES" section.
#include "ui/launcher_imgui.h"
#include "ui/test_probe.h"
#include "ui/widgets.h"

#include <imgui_internal.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace {

const char* const kCardPatterns[] = {"*.mcd", "*.mcr", "*.mc"};
constexpr int kSlots = 2;
constexpr int kBlocks = 15;
constexpr float kCardMaxWidth = 300;
constexpr float kPictureHeight = 108, kPictureMinHeight = 92, kPictureMaxHeight = 200;
constexpr float kPictureAspect = 37.0f / 41.0f; // the card picture's width over its height
constexpr float kTextColumnGap = 14;
constexpr float kBlockMaxSize = 18, kBlockGap = 4, kBlockRounding = 3;
constexpr float kDisabledAlpha = 0.4f;
constexpr float kFillMinHeight = 180; // fill mode needs more room than this
constexpr float kButtonHeight = 32;
// Before anything has been read from a card, a decorative usage.
constexpr uint16_t kExampleMask[kSlots] = {0x25, 0x09};

// The pending "Replace memory card?" question: the slot and the chosen file.
struct ReplaceQuestion {
    // A slot of -1 means no question is pending. `replace_question` opens its modal only while the
    // slot is 0 or more, and it sets the slot back to -1 on either answer.
    int slot = -1;
    // Sized like the 512-byte buffer that `create` fills from the save dialog, so the copied path
    // always fits.
    char path[512] = "";
};
// Kept at file scope so the question outlives the frame in which "New" was pressed. `create` fills
// it and `replace_question` answers it on later frames. There is only one pending question, so a
// second confirmation request replaces the first.
ReplaceQuestion s_replace;

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// The order matters. A card read as valid shows its real blocks. A card that was inspected but is
// not valid shows as empty. Only a card that has never been read falls back to the example
// pattern.
uint16_t block_mask(const LauncherModel* m, int slot) {
    if (m->memcard_valid[slot])
        return m->memcard_blocks[slot];
    if (m->memcard_inspected[slot])
        return 0;
    return kExampleMask[slot];
}

// Counts only bits 0 to 14, so any higher bits in the mask are ignored. For example, 0x25 (binary
// 100101) gives 3 and 0x09 (binary 1001) gives 2.
int used_blocks(uint16_t mask) {
    int used = 0;
    for (int b = 0; b < kBlocks; b++)
        used += (mask >> b) & 1;
    return used;
}

// The file-name part of the card's path, or "Memory Card N".
void card_name(const LauncherModel* m, int slot, char* out, size_t size) {
    const char* path = m->settings.memcard_path[slot];
    if (!path[0]) {
        // The output is capped at 40 bytes, including the terminator, even when the caller's
        // buffer is larger; `slot_card` passes 64. The number shown is the slot plus one, so slot
        // 0 reads "Memory Card 1".
        snprintf(out, size < 40 ? size : 40, "%s %d", tr("Memory Card"), slot + 1);
        return;
    }
    const char* name = path;
    // Both '/' and '\\' count as separators, and the text after the last one wins. A path that
    // ends in a separator therefore yields an empty name.
    for (const char* c = path; *c; c++)
        if (*c == '/' || *c == '\\')
            name = c + 1;
    snprintf(out, size < 40 ? size : 40, "%s", name);
}

// Whether formatting `path` would destroy a card that is already there.
bool holds_data(const char* path) {
    struct stat st;
    // A missing file, a non-regular file or an empty file all return false. In those cases
    // `create` formats the file straight away without asking.
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// Browse and New use the desktop's dialog only; without one they say so in
// the status line instead of doing nothing.
bool dialog_available(LauncherModel* m) {
    if (launcher_native_file_picker_available())
        return true;
    // The status line tells the user why nothing happened. The caller returns without opening any
    // picker.
    snprintf(m->status_text, sizeof m->status_text, "%s", LAUNCHER_NO_FILE_DIALOG_TEXT);
    return false;
}

void browse(LauncherModel* m, int slot) {
    if (!dialog_available(m))
        return;
    char path[512] = "";
    // The pattern count 3 must match the size of `kCardPatterns`. If the dialog is cancelled (it
    // returns false), the slot's path stays as it was.
    if (launcher_pick_file("Select memory card image", kCardPatterns, 3, "PS1 memory card (.mcd .mcr .mc)", path,
                           int(sizeof path)))
        launcher_model_set_memcard_path(m, slot, path);
}

void create(LauncherModel* m, int slot) {
    if (!dialog_available(m))
        return;
    char path[512] = "";
    if (!launcher_pick_save_file("Create new memory card", kCardPatterns, 3, "PS1 memory card (.mcd)", path,
                                 int(sizeof path)))
        return;
    // A non-empty existing file is not formatted here. The slot and path are parked in
    // `s_replace`, and `replace_question` formats the file only after the user presses "Replace".
    if (holds_data(path)) {
        s_replace.slot = slot;
        snprintf(s_replace.path, sizeof s_replace.path, "%s", path);
        return;
    }
    // Reached only for a new, empty or non-regular file, which is formatted immediately.
    launcher_model_new_memcard(m, slot, path);
}

void block_strip(const LauncherModel* m, const LauncherTheme& t, int slot, uint16_t mask) {
    const bool enabled = m->settings.memcard_enabled[slot] != 0;
    // A disabled slot's strip is drawn at 40% of the current alpha, on top of any fade already
    // applied.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : kDisabledAlpha));
    // Fits 15 squares and 14 gaps into the available width, capped at 18. For example, width 300
    // gives (300 - 56) / 15 = 16.3, while width 400 gives 22.9, capped to 18.
    const float size = ImMin(kBlockMaxSize, (ImGui::GetContentRegionAvail().x - 14 * kBlockGap) / kBlocks);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (int b = 0; b < kBlocks; b++) {
        const ImVec2 min(at.x + float(b) * (size + kBlockGap), at.y), max(min.x + size, min.y + size);
        // Bit b lit in the mask fills block b with the accent colour; an unlit bit fills it with
        // the control background.
        const ImU32 fill = ImGui::GetColorU32(to_imvec4((mask >> b) & 1 ? t.accent : t.control_bg));
        dl->AddRectFilled(min, max, fill, kBlockRounding);
        dl->AddRect(min, max, ImGui::GetColorU32(to_imvec4(t.border)), kBlockRounding, 0, 1.0f);
        char label[32];
        snprintf(label, sizeof label, "card %d block %d", slot + 1, b + 1);
        // Records each block's rectangle, enabled state and fill colour under a stable label such
        // as "card 1 block 3", so tests can find it.
        test_probe::record("block", label, min, max, enabled, fill);
    }
    // The squares go straight to the draw list, which does not move the cursor. This dummy
    // reserves the strip's full width and height so that later items sit below it.
    ImGui::Dummy(ImVec2(float(kBlocks) * size + 14 * kBlockGap, size));
    ImGui::PopStyleVar();
}

void slot_card(LauncherModel* m, const LauncherTheme& t, int slot, float width, bool fill, float fill_height) {
    // Scopes the widget IDs per slot, so the two cards' "Enabled", "Browse" and "New" widgets do
    // not collide.
    ImGui::PushID(slot);
    char outer[16], inner[16];
    snprintf(outer, sizeof outer, "mcc%d", slot);
    snprintf(inner, sizeof inner, "mcp%d", slot);
    // Fill mode nests two plain children of the full `fill_height` and disables scrolling.
    // Otherwise both children go through `ui::begin_content_child`.
    if (fill) {
        const ImGuiWindowFlags still = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
        ImGui::BeginChild(outer, ImVec2(width, fill_height), false, still | ImGuiWindowFlags_NoBackground);
        ImGui::BeginChild(inner, ImVec2(width, fill_height), true, still);
    } else {
        ui::begin_content_child(outer, width, 240, false, ImGuiWindowFlags_NoBackground);
        ui::begin_content_child(inner, width, 230, true);
    }

    const bool enabled = m->settings.memcard_enabled[slot] != 0;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    float picture = kPictureHeight;
    // Takes the smaller of the height that half the card width allows at the picture's aspect and
    // the room left after 110 pixels for the rest, then clamps to 92..200. For example, width 300
    // and 250 free pixels give min(166, 140) = 140.
    if (fill)
        picture = ImClamp(ImMin(width * 0.5f * (1.0f / kPictureAspect),
                                ImGui::GetContentRegionAvail().y - 110),
                          kPictureMinHeight, kPictureMaxHeight);
    // A loaded picture keeps its own width-to-height ratio at the chosen height. Without a
    // texture, a blank space of the default aspect holds the layout.
    if (g_memcard.id && g_memcard.height > 0)
        ImGui::Image((ImTextureID)(intptr_t)g_memcard.id,
                     ImVec2(picture * float(g_memcard.width) / float(g_memcard.height), picture));
    else
        ImGui::Dummy(ImVec2(picture * kPictureAspect, picture));
    // The checkbox, name and usage lines start 14 pixels to the right of whatever item was just
    // drawn, the picture or its placeholder.
    const float text_x = ImGui::GetItemRectMax().x + kTextColumnGap;

    ImGui::SetCursorScreenPos(ImVec2(text_x, top.y));
    // Shows the value read before the click. The model toggles the setting, and this frame's name
    // colour still uses the old value.
    if (ui::checkbox(tr("Enabled"), enabled))
        launcher_model_toggle_memcard(m, slot);
    float y = top.y + ImGui::GetFrameHeight() + 10;
    ImGui::SetCursorScreenPos(ImVec2(text_x, y));
    char name[64];
    card_name(m, slot, name, sizeof name);
    ui::text(enabled ? t.accent : t.text_muted, name);
    y += ImGui::GetTextLineHeight() + 6;
    ImGui::SetCursorScreenPos(ImVec2(text_x, y));
    const uint16_t mask = block_mask(m, slot);
    char used[16];
    snprintf(used, sizeof used, "%d / 15", used_blocks(mask));
    ui::text(t.text_muted, used);

    // The strip is placed below the picture, starting from the card's left edge, regardless of how
    // tall the text column turned out.
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + picture + 14));
    block_strip(m, t, slot, mask);
    const float remaining = ImGui::GetContentRegionAvail().y - ImGui::GetStyle().ItemSpacing.y * 2;
    // In fill mode, the spacer takes all the height left except the buttons, pinning them to the
    // bottom, but never less than 16 pixels.
    ui::space(fill ? ImMax(16.0f, remaining - kButtonHeight) : 16.0f);

    const float gap = t.space[1];
    // The two buttons share the width equally after one gap.
    const float button = (ImGui::GetContentRegionAvail().x - gap) * 0.5f;
    if (ui::button(tr("Browse"), ImVec2(button, kButtonHeight)))
        browse(m, slot);
    ImGui::SameLine(0, gap);
    if (ui::button(tr("New"), ImVec2(button, kButtonHeight)))
        create(m, slot);

    // Must close the children the same way they were opened above, or the ImGui window stack goes
    // out of balance.
    if (fill) {
        ImGui::EndChild();
        ImGui::EndChild();
    } else {
        ui::end_content_child();
        ui::end_content_child();
    }
    ImGui::PopID();
}

void replace_question(LauncherModel* m, const LauncherTheme& t) {
    // The second argument keeps the modal open while a question is pending.
    if (!ui::begin_modal("Replace memory card?", s_replace.slot >= 0))
        return;
    ui::text_wrapped_at(t.text,
                        tr("This file already holds a memory card. A new card replaces it, and every save on it "
                           "is lost."),
                        420);
    ui::space(6);
    ui::text_wrapped_at(t.text_muted, s_replace.path, 420);
    ui::space(12);
    if (ui::button(tr("Replace"), ImVec2(120, 32))) {
        // Formats the parked file for the parked slot, then clears the question so the modal
        // closes.
        launcher_model_new_memcard(m, s_replace.slot, s_replace.path);
        s_replace.slot = -1;
    }
    ImGui::SameLine();
    if (ui::button(tr("Cancel"), ImVec2(110, 32)))
        s_replace.slot = -1;
    ui::end_modal(s_replace.slot >= 0);
}

} // namespace

void panel_save_draw(LauncherModel* m, const LauncherTheme& t) {
    if (!m)
        return;
    // Memory cards belong to the disc consoles; the others keep a battery
    // save or a password.
    if (!m->profile || !m->profile->disc_based) {
        // A missing profile, or a profile that is not disc-based, shows the save row instead of
        // cards.
        ui::begin_content_child("save", 0, 80, true);
        eyebrow("SAVES");
        draw_save_row(m, t);
        ui::end_content_child();
        // The flag is cleared on every path, so fill mode holds only in frames where the flag is
        // set again before this call.
        g_save_fill_h = false;
        return;
    }
    const float gap = t.space[1];
    const float avail = ImGui::GetContentRegionAvail().x;
    const float width = ImMin(avail, kCardMaxWidth);
    // Counts how many cards with their gaps fit, clamped to 1..2. For example, a width of 700 with
    // gap 8 gives (700 + 8) / (300 + 8) = 2.3, so 2 columns; a width of 450 gives 1.
    int columns = int((avail + gap) / (width + gap));
    columns = columns < 1 ? 1 : columns > kSlots ? kSlots : columns;
    const bool fill = g_save_fill_h && ImGui::GetContentRegionAvail().y > kFillMinHeight;
    // Measured before any card is drawn, so both cards in fill mode get the same height.
    const float fill_height = ImGui::GetContentRegionAvail().y;
    const float left = ImGui::GetCursorScreenPos().x;
    float row_bottom = 0;
    for (int u = 0; u < kSlots; u++) {
        // `row_bottom` carries the lowest card edge seen so far into the placement of the next
        // cell.
        ui::grid_cell(u, columns, gap, left, &row_bottom);
        slot_card(m, t, u, width, fill, fill_height);
        row_bottom = ImMax(row_bottom, ImGui::GetItemRectMax().y);
    }
    // Drawn after the cards, so a question raised by this frame's "New" press is already pending
    // here.
    replace_question(m, t);
    g_save_fill_h = false;
}
