// The full-window menu image shown over the held game picture: the runtime
// settings page (drawn by the runtime menu engine), this module's own
// controller-route page when no engine object was given, and the save-states
// page with twelve slots, three at a time. Redrawn only when out of date.
#include "input/host_input.h"
#include "snapshot/overlay_draw.h"
#include "snapshot/savestate.h"
#include "snapshot/snapshot_services.h"
#include "ui/runtime_ui.h"

#include <stdio.h>
#include <time.h>

namespace {

// kStride is in bytes, 640 pixels of 4 bytes each, as the runtime menu renderer takes it.
constexpr int32_t kWidth = 640, kHeight = 480, kStride = kWidth * 4;
constexpr int32_t kSlots = 12;
// Thumbnails are read at 128x96 and then stretched to 136x102 inside each slot card.
constexpr int32_t kThumbW = 128, kThumbH = 96;
constexpr uint32_t kBackground = 0xFF0F1118u;
constexpr uint32_t kBand = 0xFF171B25u;
constexpr uint32_t kAccent = 0xFFFFD24Du;
constexpr uint32_t kKeyText = 0xFFB8BDC8u;
constexpr uint32_t kLight = 0xFFE2E5EBu;
constexpr uint32_t kLabel = 0xFFB2B8C2u;
constexpr uint32_t kDim = 0xFF7F8796u;
constexpr int kHotkeySaveMenu = 6, kHotkeyRuntimeMenu = 7, kHotkeyQuickSwap = 8;

// s_current records whether s_image matches this state. Each setter invalidates only when a value
// actually changes, so repeating the same state causes no redraw.
bool s_save_open;
int32_t s_slot;
bool s_runtime_open, s_swapped, s_available;
SelkaRuntimeUi* s_runtime_ui;
bool s_current;
// The one buffer handed to the presenter; its contents change on the next call that redraws.
uint32_t s_image[kWidth * kHeight];
uint32_t s_thumbs[kSlots][kThumbW * kThumbH];
bool s_have_thumb[kSlots];

// The button row at 433 lies inside the bottom band filled from row 410, which is why the circle's
// hole takes the band colour.
const OverlayImage kImage{s_image, kHeight, 433, kBand};

void invalidate() {
    s_current = false;
}

// "<key> <suffix>", the key of a hotkey action or its default.
void key_text(char* out, size_t size, int action, const char* fallback, const char* suffix) {
    // Cleared first so that, when host_keymap_label writes nothing, the fallback is used, e.g. "F7
    // MENU" for the save menu.
    char key[32];
    key[0] = '\0';
    host_keymap_label(action, key, int(sizeof key));
    snprintf(out, size, "%s %s", key[0] ? key : fallback, suffix);
}

void draw_route_page() {
    char text[64];
    fill_rect(kImage, 0, 0, kWidth, kHeight, kBackground);
    fill_rect(kImage, 0, 0, kWidth, 54, kBand);
    draw_text(kImage, 24, 16, "RUNTIME SETTINGS", kAccent, 2);
    key_text(text, sizeof text, kHotkeyRuntimeMenu, "F1", "MENU");
    draw_text(kImage, 480, 20, text, kKeyText, 1);
    draw_text(kImage, 44, 96, "CONTROLLER ROUTE", kLight, 1);
    fill_rect(kImage, 36, 124, 568, 96, 0xFF202631u);
    stroke_rect(kImage, 36, 124, 568, 96, s_available ? kAccent : 0xFF596171u);
    draw_text(kImage, 58, 146, "HOST CONTROLLER 1", kLabel, 1);
    draw_text(kImage, 58, 174, "CONNECTED TO", kDim, 1);
    if (s_available) {
        draw_text(kImage, 360, 158, s_swapped ? "PORT 2" : "PORT 1", kAccent, 2);
        draw_text(kImage, 58, 236,
                  s_swapped ? "SELVOTH MODE: CONTROLLER 1 DRIVES CONSOLE PORT 2"
                            : "NORMAL MODE: CONTROLLER 1 DRIVES CONSOLE PORT 1",
                  kLight, 1);
    } else {
        draw_text(kImage, 296, 158, "UNAVAILABLE", 0xFFFF6B6Bu, 2);
        draw_text(kImage, 58, 236, "DISABLED DURING NETPLAY OR MULTITAP", kKeyText, 1);
    }
    key_text(text, sizeof text, kHotkeyQuickSwap, "F6", "QUICK SWAP");
    draw_text(kImage, 58, 284, text, kLabel, 1);
    draw_text(kImage, 58, 316, "ENTER / LEFT / RIGHT  TOGGLE ROUTE", kLight, 1);
    draw_text(kImage, 58, 344, "ESC / BACK  RESUME GAME", kLight, 1);
    draw_text(kImage, 58, 396, "THE GAME IS PAUSED WHILE THIS MENU IS OPEN.", kDim, 1);
}

void draw_slot_card(int32_t s, int32_t k) {
    // Cards are 108 tall and 114 apart: k = 0, 1 and 2 start at y = 58, 172 and 286, and the last
    // ends at 394, above the bottom band.
    const int32_t y = 58 + 114 * k;
    const bool selected = s == s_slot;
    char text[64];
    fill_rect(kImage, 28, y, 584, 108, selected ? 0xFF2B2830u : 0xFF191D27u);
    stroke_rect(kImage, 28, y, 584, 108, selected ? kAccent : 0xFF303746u);
    snprintf(text, sizeof text, "SLOT %02d", s + 1);
    draw_text(kImage, 46, y + 18, text, selected ? kAccent : kLight, 1);
    if (s_have_thumb[s]) {
        const uint32_t* src = s_thumbs[s];
        // Nearest-neighbour scaling: dy = 101 reads source row 101 * 96 / 102 = 95 and dx = 135
        // reads column 135 * 128 / 136 = 127, so reads stay inside the thumbnail; the OR forces
        // full alpha.
        for (int32_t dy = 0; dy < 102; dy++)
            for (int32_t dx = 0; dx < 136; dx++)
                s_image[(y + 3 + dy) * kWidth + 146 + dx] =
                    src[(dy * kThumbH / 102) * kThumbW + dx * kThumbW / 136] | 0xFF000000u;
    } else {
        fill_rect(kImage, 146, y + 3, 136, 102, 0xFF242A35u);
        stroke_rect(kImage, 146, y + 3, 136, 102, 0xFF3A4352u);
        draw_text(kImage, 197, y + 46, "NEW", 0xFF707887u, 1);
    }
    int64_t mtime = 0;
    struct tm local;
    // Falls back to "NEW SLOT" when the slot has no time (result other than 1), when localtime_r
    // fails, or when strftime writes nothing.
    const bool saved = savestate_slot_mtime(uint32_t(s), &mtime) == 1;
    const time_t t = time_t(mtime);
    if (!saved || !localtime_r(&t, &local) || !strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local))
        snprintf(text, sizeof text, "NEW SLOT");
    draw_text(kImage, 306, y + 42, text, selected ? 0xFFFFFFFFu : kLabel, 1);
    if (selected)
        draw_text(kImage, 524, y + 82, "SELECT", kAccent, 1);
}

void draw_save_page() {
    char text[64];
    fill_rect(kImage, 0, 0, kWidth, kHeight, kBackground);
    fill_rect(kImage, 0, 0, kWidth, 46, kBand);
    draw_text(kImage, 24, 14, "SAVE STATES", kAccent, 2);
    key_text(text, sizeof text, kHotkeySaveMenu, "F7", "MENU");
    draw_text(kImage, 432, 18, text, kKeyText, 1);
    // Thumbnails are reread on every redraw of this page, and a redraw happens only after an
    // invalidation.
    for (int32_t s = 0; s < kSlots; s++)
        s_have_thumb[s] = savestate_read_thumb(uint32_t(s), s_thumbs[s], kThumbW, kThumbH) == 1;
    // c is the 1-based number of the first visible slot, clamped to 1..10 so three cards always
    // fit. s_slot 0 shows slots 1-3, s_slot 5 shows 5-7 with the selection in the middle, and
    // s_slot 11 shows 10-12.
    const int32_t c = s_slot < 1 ? 1 : s_slot > 10 ? 10 : s_slot;
    snprintf(text, sizeof text, "%02d-%02d / %02d", c, c + 2, kSlots);
    draw_text(kImage, 24, 42, text, kDim, 1);
    for (int32_t k = 0; k < 3; k++)
        draw_slot_card(c - 1 + k, k);
    fill_rect(kImage, 0, 410, kWidth, 70, kBand);
    draw_psx_button(kImage, 32, 'd');
    draw_text(kImage, 56, 428, "SLOT", kLight, 1);
    draw_psx_button(kImage, 132, 'x');
    draw_text(kImage, 156, 428, "LOAD", kLight, 1);
    draw_psx_button(kImage, 230, 's');
    draw_text(kImage, 254, 428, "SAVE", kLight, 1);
    draw_psx_button(kImage, 328, 'o');
    draw_text(kImage, 352, 428, "BACK", kLight, 1);
    draw_text(kImage, 32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", kKeyText, 1);
}

} // namespace

extern "C" {

void psx_savestate_menu_set_state(int open, int slot) {
    const bool o = open != 0;
    // Out-of-range slots clamp to 0..11: -3 becomes 0 and 20 becomes 11.
    const int32_t s = slot < 0 ? 0 : slot > kSlots - 1 ? kSlots - 1 : slot;
    if (o != s_save_open || s != s_slot)
        invalidate();
    s_save_open = o;
    s_slot = s;
}

void psx_savestate_menu_note_slots_changed(void) {
    invalidate();
}

// Answers whether the runtime page is open, after recording the route flags drawn by the route
// page.
int psx_savestate_menu_set_runtime_settings(int open, int swapped, int available) {
    const bool o = open != 0, sw = swapped != 0, av = available != 0;
    if (o != s_runtime_open || sw != s_swapped || av != s_available)
        invalidate();
    s_runtime_open = o;
    s_swapped = sw;
    s_available = av;
    return o ? 1 : 0;
}

// The opaque pointer is taken as the runtime menu engine; a non-null one replaces the route page
// on the next overlay call.
void psx_savestate_menu_set_runtime_ui(void* menu) {
    SelkaRuntimeUi* ui = static_cast<SelkaRuntimeUi*>(menu);
    if (ui != s_runtime_ui)
        invalidate();
    s_runtime_ui = ui;
}

void psx_savestate_menu_note_runtime_changed(void) {
    invalidate();
}

int psx_savestate_menu_needs_present(void) {
    return s_runtime_open || s_save_open ? 1 : 0;
}

int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
    const bool open = s_runtime_open || s_save_open;
    if (open) {
        // The engine page is cleared and rendered on every call, whatever s_current says. It wins
        // over the save page when both are open.
        if (s_runtime_open && s_runtime_ui) {
            fill_rect(kImage, 0, 0, kWidth, kHeight, kBackground);
            selka_runtime_ui_render_argb8888(s_runtime_ui, s_image, kWidth, kHeight, kStride);
            s_current = true;
        } else if (!s_current) {
            if (s_runtime_open)
                draw_route_page();
            else
                draw_save_page();
            s_current = true;
        }
    }
    // When both pages are closed this hands out null and 0 x 0 and keeps the old image, which is
    // redrawn only if invalidated.
    return overlay_image_out(open, s_image, kWidth, kHeight, pixels, width, height);
}

} // extern "C"
