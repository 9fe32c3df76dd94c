// The in-game runtime menu engine: a flat list of items grouped into
// sections, a cursor over them, and navigation actions turned into calls of
// the host's callbacks. The engine owns no settings; the host reads and
// writes every value. Two renderers draw it: the software one into an
// ARGB8888 image and one into a Dear ImGui frame. Plain C entry points,
// emulation thread only, no locks; bad arguments give null or 0.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SELKA_RUNTIME_UI_BOOL = 0,
    SELKA_RUNTIME_UI_INT_RANGE = 1,
    SELKA_RUNTIME_UI_CHOICE = 2,
    SELKA_RUNTIME_UI_ACTION = 3,
    SELKA_RUNTIME_UI_TEXT = 4,
};

// Navigation actions of selka_runtime_ui_handle_input.
enum {
    SELKA_RUNTIME_UI_TOGGLE = 0,
    SELKA_RUNTIME_UI_BACK = 1,
    SELKA_RUNTIME_UI_UP = 2,
    SELKA_RUNTIME_UI_DOWN = 3,
    SELKA_RUNTIME_UI_LEFT = 4,
    SELKA_RUNTIME_UI_RIGHT = 5,
    SELKA_RUNTIME_UI_ACCEPT = 6,
};

// One item. The caller owns it and its strings; the engine keeps pointers.
typedef struct SelkaRuntimeUiItem {
    const char* key;         // what the host's callbacks compare
    const char* section;     // null or "" is the section "Settings"
    const char* label;
    const char* description; // one-line help
    int32_t kind;            // SELKA_RUNTIME_UI_*; anything else adjusts as a range
    int32_t min, max;
    int32_t step;            // below 2 steps by 1
    const char* const* choice_labels;
    uint64_t choice_count;        // 0: max - min + 1
    const int32_t* choice_values; // null: choice i is min + i
} SelkaRuntimeUiItem;

// Filled zeroed by the caller; read during create only. Fields up to
// layout_flags are kept by the menu (the texts and items must outlive it);
// the rest only select standard items (selka_runtime_ui_create_standard).
typedef struct SelkaRuntimeUiDesc {
    const char* title;    // null shows "Settings"
    const char* subtitle; // null or "" shows none
    const SelkaRuntimeUiItem* items;
    uint64_t item_count;
    void* context; // first argument of every callback
    // Stores the value in *out; nonzero on success.
    int (*get_value)(void* context, const SelkaRuntimeUiItem* item, int* out);
    // Nonzero when applied.
    int (*set_value)(void* context, const SelkaRuntimeUiItem* item, int value);
    int (*run_action)(void* context, const SelkaRuntimeUiItem* item);
    // 0 disables the item; null enables every item.
    int (*is_enabled)(void* context, const SelkaRuntimeUiItem* item);
    // Persists the settings after a successful change.
    void (*save)(void* context);
    void (*visibility_changed)(void* context, int visible);
    int (*get_text)(void* context, const SelkaRuntimeUiItem* item, char* buffer, size_t capacity);
    int (*commit_text)(void* context, const SelkaRuntimeUiItem* item, const char* text);
    const char* console_id; // selects the renderers' palette
    const char* accept_hint;
    const char* back_hint;
    uint32_t layout_flags; // bit 0: the ImGui renderer's touch layout
    uint64_t flags;        // standard items (bit table in runtime_ui_standard.cpp)
    int32_t view_mode_mask; // bit 1 offers the second view mode, bit 2 the third
    const char* view_mode_labels[3];
    int32_t window_scale_max;     // below 1 means 8
    int32_t resolution_scale_max; // below 1 means 8
    const SelkaRuntimeUiItem* extra_items; // appended after the standard ones
    uint64_t extra_item_count;
} SelkaRuntimeUiDesc;

typedef struct SelkaRuntimeUi SelkaRuntimeUi;

// The menu object. Renderers and tests read it; the operations below are the
// only writers apart from the renderers' documented ones.
struct SelkaRuntimeUi {
    const char* title;
    const char* subtitle;
    const SelkaRuntimeUiItem* items;
    uint64_t item_count;
    void* context;
    int (*get_value)(void*, const SelkaRuntimeUiItem*, int*);
    int (*set_value)(void*, const SelkaRuntimeUiItem*, int);
    int (*run_action)(void*, const SelkaRuntimeUiItem*);
    int (*is_enabled)(void*, const SelkaRuntimeUiItem*);
    void (*save)(void*);
    void (*visibility_changed)(void*, int);
    int (*get_text)(void*, const SelkaRuntimeUiItem*, char*, size_t);
    int (*commit_text)(void*, const SelkaRuntimeUiItem*, const char*);
    const char* console_id;
    const char* accept_hint;
    const char* back_hint;
    uint32_t layout_flags;
    const char** section_names; // distinct names in order of first appearance
    uint64_t section_count;     // at least 1
    uint64_t section_index;     // highlighted (list) or entered section
    uint64_t item_cursor;       // inside the entered section
    int32_t open;
    int32_t in_section;
    int32_t toast_ticks; // drawn frames the toast stays
    char toast_text[16];
    SelkaRuntimeUiItem* owned_items; // built by create_standard, freed by destroy
    const char** owned_view_labels;
    int32_t* owned_view_values;
    int32_t text_editing;
    char text_buffer[128];
};

// A closed menu on the section list at section 0; null for a null
// descriptor, no items, or no memory.
SelkaRuntimeUi* selka_runtime_ui_create(const SelkaRuntimeUiDesc* desc);
// Builds the standard items of desc->flags plus the extra items, then creates.
SelkaRuntimeUi* selka_runtime_ui_create_standard(const SelkaRuntimeUiDesc* desc);
// Reports a close first when open; null does nothing.
void selka_runtime_ui_destroy(SelkaRuntimeUi* ui);
int selka_runtime_ui_is_open(const SelkaRuntimeUi* ui);
// Starts on the section list (also when already open).
void selka_runtime_ui_open(SelkaRuntimeUi* ui);
void selka_runtime_ui_close(SelkaRuntimeUi* ui);
size_t selka_runtime_ui_section_item_count(const SelkaRuntimeUi* ui, size_t section);
const SelkaRuntimeUiItem* selka_runtime_ui_section_item(const SelkaRuntimeUi* ui, size_t section, size_t index);
// 1 when the host's is_enabled (or its absence) allows the item.
int selka_runtime_ui_item_enabled(const SelkaRuntimeUi* ui, const SelkaRuntimeUiItem* item);
// 1 with the value in *out when the host could read it.
int selka_runtime_ui_current_value(const SelkaRuntimeUi* ui, const SelkaRuntimeUiItem* item, int* out);
// Adjusts the item under the cursor: delta < 0 backward, else forward;
// activate is an accept (actions and text items need it).
void selka_runtime_ui_adjust_current(SelkaRuntimeUi* ui, int delta, int activate, int repeat);
// The item's text through get_text, "" when there is none.
void selka_runtime_ui_current_text(const SelkaRuntimeUi* ui, const SelkaRuntimeUiItem* item, char* buffer,
                                   size_t capacity);
// Stores an edited text; 1 (with the "Saved" toast and a save) when stored.
int selka_runtime_ui_commit_text(SelkaRuntimeUi* ui, const SelkaRuntimeUiItem* item, const char* text);
int selka_runtime_ui_wants_text_input(const SelkaRuntimeUi* ui);
void selka_runtime_ui_enter_section(SelkaRuntimeUi* ui, size_t section);
void selka_runtime_ui_leave_section(SelkaRuntimeUi* ui);
// One navigation action; 1 when the menu consumed it (an open menu consumes
// everything; a closed one only the toggle press that opens it).
int selka_runtime_ui_handle_input(SelkaRuntimeUi* ui, int action, int pressed, int repeat);

// Draws the open menu into the caller's ARGB8888 buffer (stride in bytes);
// nothing when the menu is closed or the arguments are invalid. Each drawn
// frame counts the toast down by one.
void selka_runtime_ui_render_argb8888(SelkaRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride_bytes);
// Draws the open menu as a window of the current Dear ImGui frame and maps
// pointer interaction and text editing onto the menu.
void selka_runtime_ui_render_imgui(SelkaRuntimeUi* ui);

#ifdef __cplusplus
}
#endif
