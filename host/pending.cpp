// Stand-ins for host-shell services whose modules are not built yet. Each
// entry gives the smallest behaviour that keeps its callers correct and is
// deleted when the real module lands.
#include "core/scheduler.h"
#include "host/host_services.h"
#include "host/present.h"
#include "host/runtime_diag.h"
#include "host/startup.h"

#include <stdio.h>

#include <stddef.h>

extern "C" {

// No netplay session exists to widen the view for.
void apply_netplay_local_viewport_aspect(int) {}

// No on-screen display, renderer restaging or input guard yet: savestate
// results reach the player only through the savestate's own messages. The
// post-load probe is armed all the same.
void psx_frontend_on_savestate_loaded(void) {
    post_load_probe_arm();
}
// A self-check reload: only the netplay layer has anything to forget.
void psx_frontend_on_rb_snap_loaded(void) {
    psx_netplay_on_rb_snap_loaded();
}
void psx_frontend_on_savestate_notify(int, int, int) {}

uint32_t g_savestate_input_guard_min_until = 0;
uint32_t g_savestate_input_guard_max_until = 0;
bool runtime_settings_menu_open = false;
void* g_runtime_settings_ui = NULL;

} // extern "C"

// ---- Presentation, audio and netplay start, until their Parts are built ----

#include "host/frame.h"
#include "host/host_shell.h"

// Mods cannot register frame hooks until their function interface is built;
// the registry exists so the frame body runs whatever is in it.
ModFrameHooks& mod_frame_hooks() {
    static ModFrameHooks registry;
    return registry;
}

// The mod-facing widescreen projection is not built: nothing to refresh.
int32_t g_ws_projection_mode = 0;
void refresh_widescreen_projection(void) {}

// The runtime settings menu is not built: its hotkey opens nothing.
void runtime_settings_menu_toggle(void) {}

// Netplay sessions never exist in this build: nothing to leave, no present
// to account for.
void netplay_soft_exit(const char*) {}
void netplay_note_present(void) {}

// Built without the network component: no session can start.
bool netplay_session_start(NetplayConfig& config) {
    printf("tarnis: netplay start failed (%d) — built without selka-net, or bind/peer invalid (slot=%d bind=%s "
           "peer=%s)\n",
           -1, config.slot, config.bind, config.peer);
    return false;
}
