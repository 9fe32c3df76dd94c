// Stand-ins for host-shell services whose modules are not built yet. Each
// entry gives the smallest behaviour that keeps its callers correct and is
// deleted when the real module lands.
#include "core/scheduler.h"
#include "host/host_services.h"
#include "host/present.h"
#include "host/startup.h"

#include <stdio.h>

#include <stddef.h>

extern "C" {

// No netplay session exists to widen the view for.
void apply_netplay_local_viewport_aspect(int) {}

bool runtime_settings_menu_open = false;
void* g_runtime_settings_ui = NULL;

} // extern "C"

// ---- Presentation, audio and netplay start, until their Parts are built ----

#include "host/host_shell.h"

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
