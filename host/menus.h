// The in-game menus that hold the guest inside the present callback: the
// save-state menu (twelve slots), the runtime settings menu (live settings
// and session tools, drawn by the runtime menu engine) and the rewind
// browser. The host runs their modal loops, feeds them navigation, and
// re-presents the held frame with the overlay until they close. Emulation
// thread only.
#pragma once

#include "ui/runtime_ui.h"

#include <stdint.h>

// The runtime menu's context: the first field is the menu object.
struct PsxRuntimeUiContext {
    SelkaRuntimeUi* menu;
};
extern PsxRuntimeUiContext g_runtime_ui_context;

// Opens the save-state menu on the slot it last closed on, or closes it
// ("Save states closed"). `opening_key` (0 for a pad) is ignored by the
// menu until its release.
void savestate_menu_toggle(int32_t opening_key);
bool savestate_menu_is_open(void);
uint32_t savestate_menu_slot(void);
// Saves or loads the selected slot; an accepted request closes the menu.
void savestate_menu_submit(bool save);

// Opens the runtime settings menu (created on first use), or closes it.
void runtime_settings_menu_toggle(int32_t opening_key);
// Closes it, shows "Runtime settings closed".
void runtime_settings_menu_close(void);

// Runs the modal loop of whichever menu is open until it closes; returns at
// once when none is. Every loop ends with the input guard armed.
void host_menus_hold(void);
// Advances the rewind strip's slide; once the strip has slid away, the next
// frame is presented whole, so no row of it stays on a still picture.
void rewind_slide_step(void);
// Advances the rewind browser's clock and re-presents the held frame.
void rewind_pause_present(void);
// Re-presents the held frame with the overlays through the active presenter.
void present_held_frame(void);

// The runtime menu's host callbacks (the context is unused: the host owns
// every setting).
int runtime_ui_get_value(void* context, const SelkaRuntimeUiItem* item, int* out);
int runtime_ui_set_value(void* context, const SelkaRuntimeUiItem* item, int value);
int runtime_ui_run_action(void* context, const SelkaRuntimeUiItem* item);
int runtime_ui_is_enabled(void* context, const SelkaRuntimeUiItem* item);
void runtime_ui_save(void* context);
void runtime_ui_visibility_changed(void* context, int visible);
// Picks and mounts another disc; true when it was mounted.
bool runtime_ui_change_disc(void);
// The descriptor the host creates its menu from (its items are static).
SelkaRuntimeUiDesc runtime_ui_host_descriptor(void);

// Closes every menu, destroys the runtime menu and forgets the slot.
void host_menus_reset_for_test(void);
