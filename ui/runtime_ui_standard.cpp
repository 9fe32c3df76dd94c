// The standard runtime menu items: a fixed catalogue of display, graphics,
// audio and system settings selected by flag bits, followed by the caller's
// own items. The catalogue fixes keys, sections, ranges and choices; the
// host gives the items their values by key. The menu owns the item array
// and the view-mode tables built here; destroy frees them.
#include "ui/runtime_ui.h"

#include <stdlib.h>

namespace {

// Labels for choice items whose values step by one from min, so value v shows entry v - min.
const char* const kFullscreenChoices[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilterChoices[] = {"Nearest", "Linear"};
const char* const kFmvFilterChoices[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};
// Used for each view mode whose label the caller leaves null, indexed by mode 0, 1, 2.
const char* const kViewModeDefaults[] = {"Native", "16:9 fixed", "Adaptive"};

// bit is the position in desc->flags that selects item; item is copied as a template.
struct CatalogueEntry {
    int bit;
    SelkaRuntimeUiItem item;
};

// Bits whose catalogue item is patched at create: the two scale maxima from the description, and
// view mode's labels and value table.
constexpr int kWindowScaleBit = 1, kViewModeBit = 2, kResolutionScaleBit = 7;

// In append order: bit 16 comes between bits 6 and 7.
const CatalogueEntry kCatalogue[] = {
    {0,
     {"display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", SELKA_RUNTIME_UI_CHOICE,
      0, 2, 1, kFullscreenChoices, 3, nullptr}},
    {1,
     {"display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.",
      SELKA_RUNTIME_UI_INT_RANGE, 1, 8, 1, nullptr, 0, nullptr}},
    {2,
     {"display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.",
      SELKA_RUNTIME_UI_CHOICE, 0, 2, 1, nullptr, 0, nullptr}},
    {3,
     {"display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.",
      SELKA_RUNTIME_UI_BOOL, 0, 1, 1, nullptr, 0, nullptr}},
    {4,
     {"graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.",
      SELKA_RUNTIME_UI_BOOL, 0, 1, 1, nullptr, 0, nullptr}},
    {5,
     {"graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.", SELKA_RUNTIME_UI_BOOL, 0,
      1, 1, nullptr, 0, nullptr}},
    {6,
     {"graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.",
      SELKA_RUNTIME_UI_CHOICE, 0, 1, 1, kTextureFilterChoices, 2, nullptr}},
    {16,
     {"graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.",
      SELKA_RUNTIME_UI_CHOICE, 0, 3, 1, kFmvFilterChoices, 4, nullptr}},
    {7,
     {"graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.",
      SELKA_RUNTIME_UI_INT_RANGE, 1, 8, 1, nullptr, 0, nullptr}},
    {8,
     {"graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction.",
      SELKA_RUNTIME_UI_BOOL, 0, 1, 1, nullptr, 0, nullptr}},
    {9,
     {"graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.",
      SELKA_RUNTIME_UI_BOOL, 0, 1, 1, nullptr, 0, nullptr}},
    {10,
     {"audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", SELKA_RUNTIME_UI_BOOL, 0, 1, 1, nullptr,
      0, nullptr}},
    {11,
     {"audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", SELKA_RUNTIME_UI_INT_RANGE, 0, 100, 5,
      nullptr, 0, nullptr}},
    {12,
     {"system.resume", "System", "Resume game", "Close settings and return to the game.", SELKA_RUNTIME_UI_ACTION, 0,
      0, 0, nullptr, 0, nullptr}},
    {13,
     {"system.save_state", "System", "Save state", "Save the current state.", SELKA_RUNTIME_UI_ACTION, 0, 0, 0,
      nullptr, 0, nullptr}},
    {14,
     {"system.load_state", "System", "Load state", "Load the current state slot.", SELKA_RUNTIME_UI_ACTION, 0, 0, 0,
      nullptr, 0, nullptr}},
    {15,
     {"system.reset", "System", "Reset game", "Reset the emulated machine.", SELKA_RUNTIME_UI_ACTION, 0, 0, 0,
      nullptr, 0, nullptr}},
};

// A limit under 1, including an unset zero, falls back to 8, the catalogue's own maximum.
int32_t scale_max(int32_t wanted) {
    return wanted < 1 ? 8 : wanted;
}

} // namespace

extern "C" SelkaRuntimeUi* selka_runtime_ui_create_standard(const SelkaRuntimeUiDesc* desc) {
    if (!desc)
        return nullptr;
    const uint64_t flags = desc->flags;
    // Extra items count only when their pointer is non-null, so a count with a null array adds
    // nothing.
    const uint64_t extras = desc->extra_items ? desc->extra_item_count : 0;
    // n only bounds the allocation; the menu receives filled, the number actually written, as its
    // item count.
    const uint64_t n = (uint64_t)__builtin_popcountll(flags) + extras;
    if (n == 0)
        return nullptr;
    SelkaRuntimeUiItem* items = (SelkaRuntimeUiItem*)calloc((size_t)n, sizeof(SelkaRuntimeUiItem));
    if (!items)
        return nullptr;
    const char** view_labels = nullptr;
    int32_t* view_values = nullptr;
    size_t view_count = 0;
    if (flags & (1ull << kViewModeBit)) {
        const int32_t mask = desc->view_mode_mask;
        // Mode 0 is always listed; bits 1 and 2 of the mask add modes 1 and 2. Mask 0b100 gives k
        // = 2 with values 0 and 2, so value 2 is found at index 1.
        const size_t k = 1 + ((mask >> 1) & 1) + ((mask >> 2) & 1);
        view_labels = (const char**)calloc(k, sizeof(const char*));
        view_values = (int32_t*)calloc(k, sizeof(int32_t));
        // Everything allocated so far is released; free accepts null for whichever allocation
        // failed.
        if (!view_labels || !view_values) {
            free(view_labels);
            free(view_values);
            free(items);
            return nullptr;
        }
        for (int32_t mode = 0; mode < 3; mode++) {
            if (mode > 0 && !(mask & (1 << mode)))
                continue;
            // A caller label overrides the default for its own mode only.
            view_labels[view_count] = desc->view_mode_labels[mode] ? desc->view_mode_labels[mode] : kViewModeDefaults[mode];
            view_values[view_count++] = mode;
        }
    }
    uint64_t filled = 0;
    for (const CatalogueEntry& entry : kCatalogue) {
        if (!(flags & (1ull << entry.bit)))
            continue;
        // A copy, so patching leaves the shared catalogue untouched.
        SelkaRuntimeUiItem item = entry.item;
        if (entry.bit == kWindowScaleBit)
            item.max = scale_max(desc->window_scale_max);
        else if (entry.bit == kResolutionScaleBit)
            item.max = scale_max(desc->resolution_scale_max);
        else if (entry.bit == kViewModeBit) {
            item.choice_labels = view_labels;
            item.choice_count = view_count;
            // The value table makes the label lookup search by value instead of using value - min,
            // which the gaps in a filtered mode list need.
            item.choice_values = view_values;
        }
        items[filled++] = item;
    }
    // Caller items follow the catalogue in their given order; each struct is copied, but the
    // strings it points to are not.
    for (uint64_t i = 0; i < extras; i++)
        items[filled++] = desc->extra_items[i];

    // Only the kept fields matter to create; the selection fields ride along.
    SelkaRuntimeUiDesc copy = *desc;
    copy.items = items;
    copy.item_count = filled;
    // Ownership never passed when create fails, so the three arrays are freed here.
    SelkaRuntimeUi* ui = selka_runtime_ui_create(&copy);
    if (!ui) {
        free(view_labels);
        free(view_values);
        free(items);
        return nullptr;
    }
    // The menu takes the arrays only after a successful create; view_labels and view_values stay
    // null when view mode is off.
    ui->owned_items = items;
    ui->owned_view_labels = view_labels;
    ui->owned_view_values = view_values;
    return ui;
}
