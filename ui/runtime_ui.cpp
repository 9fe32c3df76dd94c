// The runtime menu engine: sections, cursor and navigation over the host's
// items, and the adjustments that become calls of the host's callbacks. It
// draws nothing (the renderers read the menu object) and owns no setting:
// a value exists only as the host's get_value answers it. Item arithmetic is
// done in 64 bits so that a range at INT_MAX or a value below a choice's
// minimum cannot overflow or index outside the choices.
#include "ui/runtime_ui.h"
#include "ui/runtime_ui_labels.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr int32_t kToastTicks = 90;

const char* section_name_of(const SelkaRuntimeUiItem& item) {
    return item.section && item.section[0] ? item.section : "Settings";
}

// Names are compared by content, so equal section strings from different items fall into one
// section; section must be below section_count.
bool in_section(const SelkaRuntimeUi* ui, const SelkaRuntimeUiItem& item, size_t section) {
    return strcmp(section_name_of(item), ui->section_names[section]) == 0;
}

void show_toast(SelkaRuntimeUi* ui, const char* text) {
    snprintf(ui->toast_text, sizeof ui->toast_text, "%s", text);
    ui->toast_ticks = kToastTicks;
}

// text_editing is cleared even on a closed menu. visibility_changed fires only on an
// open-to-closed change, so repeated closes report once. section_index survives, so reopening
// highlights the same section.
void close_menu(SelkaRuntimeUi* ui) {
    ui->text_editing = 0;
    if (!ui->open)
        return;
    ui->open = 0;
    ui->in_section = 0;
    if (ui->visibility_changed)
        ui->visibility_changed(ui->context, 0);
}

// A cursor moved one step over n entries, wrapping both ways.
uint64_t wrap_step(uint64_t cursor, uint64_t n, bool up) {
    if (n == 0)
        return 0;
    // With n = 3, up from 0 gives 2, and a cursor past the end, such as 5 after the list shrank,
    // lands on 2; down from 2 or beyond gives 0.
    if (up)
        return cursor == 0 || cursor > n ? n - 1 : cursor - 1;
    return cursor + 1 >= n ? 0 : cursor + 1;
}

// The number of choices, choice_count or the span of the range without one,
// as a 32-bit count (a span past INT32_MAX counts as none).
int64_t choice_count_of(const SelkaRuntimeUiItem& item) {
    // The span is computed in 64 bits: min 0 and max 4 give 5, while min -1 and max INT32_MAX give
    // 2^31, which the 32-bit cast turns negative, so the item has no choices.
    const uint64_t n = item.choice_count ? item.choice_count : (uint64_t)((int64_t)item.max - item.min + 1);
    return (int32_t)(uint32_t)n;
}

// The C++ remainder keeps the sign of a, so -1 % 5 is -1 and adding n makes it 4; n must be
// positive, which next_value checks.
int64_t floor_mod(int64_t a, int64_t n) {
    const int64_t r = a % n;
    return r < 0 ? r + n : r;
}

// The adjusted value of a value item, or false when nothing changes.
bool next_value(const SelkaRuntimeUiItem& item, int value, int delta, int repeat, int* out) {
    const int64_t dir = delta < 0 ? -1 : 1;
    if (item.kind == SELKA_RUNTIME_UI_CHOICE) {
        const int64_t n = choice_count_of(item);
        if (n <= 0)
            return false;
        // When choice_values is null, the offset from min wraps: with min 1, five choices and
        // value 5, forward gives 1 + (4 + 5 + 1) mod 5 = 1. A value below min still lands inside:
        // -3 with min 0 goes forward to 3.
        if (item.choice_values) {
            // A value missing from choice_values is taken as index 0, so forward gives the second
            // choice. With values {10, 20, 30} and value 30, forward gives (2 + 3 + 1) mod 3 = 0,
            // that is 10.
            int64_t i = 0;
            for (int64_t k = 0; k < n; k++) {
                if (item.choice_values[k] == value) {
                    i = k;
                    break;
                }
            }
            *out = item.choice_values[floor_mod(i + n + dir, n)];
        } else {
            *out = (int)(item.min + floor_mod((int64_t)value - item.min + n + dir, n));
        }
        return true;
    }
    if (item.kind == SELKA_RUNTIME_UI_BOOL) {
        // Held repeats never flip a bool, so holding a direction does not toggle it on every
        // repeat; any nonzero value becomes 0.
        if (repeat)
            return false;
        *out = value == 0 ? 1 : 0;
        return true;
    }
    // A step of 0 or less becomes 1, and ranges clamp instead of wrapping: with min 0, max 10 and
    // step 3, a value of 9 goes forward to 12 and is clamped to 10.
    const int64_t step = item.step < 2 ? 1 : item.step;
    int64_t next = (int64_t)value + dir * step;
    if (next < item.min)
        next = item.min;
    if (next > item.max)
        next = item.max;
    *out = (int)next;
    return true;
}

} // namespace

// Null without labels or for a value that matches no choice. Without choice_values the index value
// - min is taken in 64 bits, so a value far below min gives a negative index instead of wrapping.
const char* runtime_ui_choice_label(const SelkaRuntimeUiItem& item, int value) {
    if (!item.choice_labels)
        return nullptr;
    const int64_t n = choice_count_of(item);
    int64_t index = -1;
    if (item.choice_values) {
        for (int64_t k = 0; k < n && index < 0; k++)
            if (item.choice_values[k] == value)
                index = k;
    } else {
        index = (int64_t)value - item.min;
    }
    return index >= 0 && index < n ? item.choice_labels[index] : nullptr;
}

extern "C" {

SelkaRuntimeUi* selka_runtime_ui_create(const SelkaRuntimeUiDesc* desc) {
    if (!desc || !desc->items || desc->item_count == 0)
        return nullptr;
    SelkaRuntimeUi* ui = (SelkaRuntimeUi*)calloc(1, sizeof(SelkaRuntimeUi));
    if (!ui)
        return nullptr;
    ui->section_names = (const char**)calloc((size_t)desc->item_count, sizeof(const char*));
    if (!ui->section_names) {
        free(ui);
        return nullptr;
    }
    // Only pointers are kept: the items, their strings and the texts must outlive the menu, while
    // the descriptor itself may go once create returns.
    ui->title = desc->title;
    ui->subtitle = desc->subtitle;
    ui->items = desc->items;
    ui->item_count = desc->item_count;
    ui->context = desc->context;
    ui->get_value = desc->get_value;
    ui->set_value = desc->set_value;
    ui->run_action = desc->run_action;
    ui->is_enabled = desc->is_enabled;
    ui->save = desc->save;
    ui->visibility_changed = desc->visibility_changed;
    ui->get_text = desc->get_text;
    ui->commit_text = desc->commit_text;
    ui->console_id = desc->console_id;
    ui->accept_hint = desc->accept_hint;
    ui->back_hint = desc->back_hint;
    ui->layout_flags = desc->layout_flags;
    for (uint64_t i = 0; i < desc->item_count; i++) {
        const char* name = section_name_of(desc->items[i]);
        bool known = false;
        for (uint64_t s = 0; s < ui->section_count && !known; s++)
            known = strcmp(ui->section_names[s], name) == 0;
        if (!known)
            ui->section_names[ui->section_count++] = name;
    }
    return ui;
}

void selka_runtime_ui_destroy(SelkaRuntimeUi* ui) {
    if (!ui)
        return;
    // Closing first reports visibility 0 to the host when the menu was open. The owned arrays are
    // null unless create_standard filled them, and free does nothing on null.
    close_menu(ui);
    free(ui->section_names);
    free(ui->owned_items);
    free(ui->owned_view_labels);
    free(ui->owned_view_values);
    free(ui);
}

int selka_runtime_ui_is_open(const SelkaRuntimeUi* ui) {
    return ui && ui->open ? 1 : 0;
}

void selka_runtime_ui_open(SelkaRuntimeUi* ui) {
    if (!ui)
        return;
    ui->in_section = 0;
    ui->item_cursor = 0;
    // visibility_changed fires only when the menu was closed before.
    if (ui->open)
        return;
    ui->open = 1;
    if (ui->visibility_changed)
        ui->visibility_changed(ui->context, 1);
}

void selka_runtime_ui_close(SelkaRuntimeUi* ui) {
    if (ui)
        close_menu(ui);
}

size_t selka_runtime_ui_section_item_count(const SelkaRuntimeUi* ui, size_t section) {
    if (!ui || section >= ui->section_count)
        return 0;
    size_t n = 0;
    for (uint64_t i = 0; i < ui->item_count; i++)
        n += in_section(ui, ui->items[i], section);
    return n;
}

const SelkaRuntimeUiItem* selka_runtime_ui_section_item(const SelkaRuntimeUi* ui, size_t section, size_t index) {
    if (!ui || section >= ui->section_count)
        return nullptr;
    for (uint64_t i = 0; i < ui->item_count; i++) {
        if (in_section(ui, ui->items[i], section) && index-- == 0)
            return &ui->items[i];
    }
    return nullptr;
}

int selka_runtime_ui_item_enabled(const SelkaRuntimeUi* ui, const SelkaRuntimeUiItem* item) {
    if (!ui)
        return 0;
    return !ui->is_enabled || ui->is_enabled(ui->context, item) ? 1 : 0;
}

int selka_runtime_ui_current_value(const SelkaRuntimeUi* ui, const SelkaRuntimeUiItem* item, int* out) {
    if (!ui || !ui->get_value || !out)
        return 0;
    return ui->get_value(ui->context, item, out) ? 1 : 0;
}

void selka_runtime_ui_adjust_current(SelkaRuntimeUi* ui, int delta, int activate, int repeat) {
    if (!ui || ui->section_index >= ui->section_count || ui->item_count == 0)
        return;
    const SelkaRuntimeUiItem* item =
        selka_runtime_ui_section_item(ui, (size_t)ui->section_index, (size_t)ui->item_cursor);
    if (!item)
        return;
    if (ui->is_enabled && !ui->is_enabled(ui->context, item))
        return;
    // Text items only start an edit, on a fresh accept. The buffer is zeroed, filled by get_text
    // and emptied when that fails, and its last byte is forced to a terminator in case the host
    // filled it; the ImGui renderer then shows the editor.
    if (item->kind == SELKA_RUNTIME_UI_TEXT) {
        if (!activate || repeat)
            return;
        memset(ui->text_buffer, 0, sizeof ui->text_buffer);
        if (ui->get_text && !ui->get_text(ui->context, item, ui->text_buffer, sizeof ui->text_buffer))
            ui->text_buffer[0] = '\0';
        ui->text_buffer[sizeof ui->text_buffer - 1] = '\0';
        ui->text_editing = 1;
        return;
    }
    if (item->kind == SELKA_RUNTIME_UI_ACTION) {
        // "Done" appears only when run_action returns nonzero; delta plays no part here.
        if (activate && !repeat && ui->run_action && ui->run_action(ui->context, item))
            show_toast(ui, "Done");
        return;
    }
    // Value items need both callbacks. The current value is read from the host, not stored, and a
    // step that changes nothing, such as a range already at max, neither calls set_value nor
    // saves.
    if (!ui->set_value || !ui->get_value)
        return;
    int value = 0;
    if (!ui->get_value(ui->context, item, &value))
        return;
    int next = value;
    if (!next_value(*item, value, delta, repeat, &next) || next == value)
        return;
    if (ui->set_value(ui->context, item, next)) {
        show_toast(ui, "Saved");
        if (ui->save)
            ui->save(ui->context);
    }
}

void selka_runtime_ui_current_text(const SelkaRuntimeUi* ui, const SelkaRuntimeUiItem* item, char* buffer,
                                   size_t capacity) {
    if (!buffer || capacity == 0)
        return;
    // The buffer is emptied before any check and its last byte is forced to a terminator, so every
    // return leaves a terminated string, even when get_text fills all capacity bytes.
    buffer[0] = '\0';
    if (!ui || !item || !ui->get_text)
        return;
    if (!ui->get_text(ui->context, item, buffer, capacity))
        buffer[0] = '\0';
    buffer[capacity - 1] = '\0';
}

int selka_runtime_ui_commit_text(SelkaRuntimeUi* ui, const SelkaRuntimeUiItem* item, const char* text) {
    // A missing argument or callback, or a rejection by the host, returns 0 without a toast or a
    // save; text_editing is left for the renderer to clear.
    if (!ui || !item || !text || !ui->commit_text || !ui->commit_text(ui->context, item, text))
        return 0;
    show_toast(ui, "Saved");
    if (ui->save)
        ui->save(ui->context);
    return 1;
}

int selka_runtime_ui_wants_text_input(const SelkaRuntimeUi* ui) {
    return ui && ui->open && ui->text_editing ? 1 : 0;
}

void selka_runtime_ui_enter_section(SelkaRuntimeUi* ui, size_t section) {
    if (!ui || section >= ui->section_count)
        return;
    ui->section_index = section;
    ui->item_cursor = 0;
    ui->in_section = 1;
}

void selka_runtime_ui_leave_section(SelkaRuntimeUi* ui) {
    if (!ui)
        return;
    ui->in_section = 0;
    ui->item_cursor = 0;
}

int selka_runtime_ui_handle_input(SelkaRuntimeUi* ui, int action, int pressed, int repeat) {
    if (!ui)
        return 0;
    // A closed menu ignores everything but a fresh toggle press, which opens it on the section
    // list; section_index keeps its last value.
    if (!ui->open) {
        if (action != SELKA_RUNTIME_UI_TOGGLE || !pressed || repeat)
            return 0;
        ui->item_cursor = 0;
        ui->open = 1;
        ui->in_section = 0;
        if (ui->visibility_changed)
            ui->visibility_changed(ui->context, 1);
        return 1;
    }
    if (!pressed)
        return 1;
    switch (action) {
    case SELKA_RUNTIME_UI_TOGGLE:
        // Toggle and Back ignore repeats, so a held button closes the menu only once.
        if (!repeat)
            close_menu(ui);
        break;
    case SELKA_RUNTIME_UI_BACK:
        if (repeat)
            break;
        if (ui->in_section) {
            ui->in_section = 0;
            ui->item_cursor = 0;
        } else {
            close_menu(ui);
        }
        break;
    case SELKA_RUNTIME_UI_UP:
    case SELKA_RUNTIME_UI_DOWN: {
        const bool up = action == SELKA_RUNTIME_UI_UP;
        // Inside a section, Up and Down move the item cursor over that section's items; otherwise
        // they move the section highlight. Both wrap.
        if (ui->in_section)
            ui->item_cursor =
                wrap_step(ui->item_cursor, selka_runtime_ui_section_item_count(ui, (size_t)ui->section_index), up);
        else
            ui->section_index = wrap_step(ui->section_index, ui->section_count, up);
        break;
    }
    case SELKA_RUNTIME_UI_LEFT:
    case SELKA_RUNTIME_UI_RIGHT:
        // Left and Right act only inside a section and pass repeat on, so a held direction keeps
        // stepping ranges and choices but never flips a bool.
        if (ui->in_section)
            selka_runtime_ui_adjust_current(ui, action == SELKA_RUNTIME_UI_LEFT ? -1 : 1, 0, repeat);
        break;
    case SELKA_RUNTIME_UI_ACCEPT:
        // Accept adjusts the item forward with activate set; on the section list it enters the
        // highlighted section.
        if (ui->in_section) {
            selka_runtime_ui_adjust_current(ui, 1, 1, repeat);
        } else if (!repeat && ui->section_index < ui->section_count) {
            ui->item_cursor = 0;
            ui->in_section = 1;
        }
        break;
    default:
        break;
    }
    return 1;
}

} // extern "C"
