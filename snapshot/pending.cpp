// Stand-ins for snapshot-subsystem services whose modules are not built
// yet: netplay reports that no session exists.
#include "snapshot/netplay.h"
#include "snapshot/savestate.h"
#include "snapshot/snapshot_services.h"

#include <stddef.h>

extern "C" {

int psx_netplay_active(void) {
    return 0;
}

uint32_t psx_netplay_sim_tick(void) {
    return 0;
}

int psx_netplay_cd_bisect_active(void) {
    return 0;
}

uint32_t psx_netplay_rb_sticky_bb_pc(void) {
    return 0;
}

// Without a session this machine is never a netplay host.
int psx_netplay_is_host(void) {
    return 0;
}

int psx_selfcheck_enabled(void) {
    return 0;
}
void psx_selfcheck_poll(CPUState*, uint32_t) {}
void psx_rewind_poll(CPUState*, uint32_t) {}
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
int psx_netplay_is_resimulating(void) {
    return 0;
}

// No self-check runs: pads are never overridden nor recorded.
int psx_selfcheck_mash_override(uint16_t*) {
    return 0;
}
void psx_selfcheck_note_pad(int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, int) {}
int psx_selfcheck_replay_input(void) {
    return 0;
}
void psx_selfcheck_finish_frame(int) {}
int psx_selfcheck_resim_active(void) {
    return 0;
}
int psx_selfcheck_input_locked(void) {
    return 0;
}
void psx_selfcheck_flush_load(void) {}
void psx_netplay_finish_frame(void) {}
// No rewind browser or save-state menu is ever open.
int psx_rewind_needs_present(void) {
    return 0;
}
int psx_savestate_menu_needs_present(void) {
    return 0;
}
// Without a rewind ring the browser never opens; the menu draws nothing.
void psx_rewind_toggle(void) {}
int psx_rewind_is_open(void) {
    return 0;
}
void psx_rewind_note_frame(void) {}
void psx_rewind_present_tick(uint32_t) {}
void psx_savestate_menu_set_state(int, int) {}

// The Start-button diagnostics are off.
int psx_start_consumer_enabled(void) {
    return 0;
}
uint32_t psx_start_consumer_offline_frame(void) {
    return 0;
}
void psx_start_consumer_note(int, uint32_t, uint16_t) {}
int psx_start_bisect_enabled(void) {
    return 0;
}
void psx_start_bisect_log(const char*, uint32_t, int, int, int, int, int, int, int) {}

// No save-state menu or rewind browser is ever open.
void psx_savestate_menu_set_runtime_ui(void*) {}
int psx_savestate_menu_set_runtime_settings(int page_open, int, int) {
    return page_open;
}
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
    *pixels = NULL;
    *width = 0;
    *height = 0;
    return 0;
}
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
    *pixels = NULL;
    *width = 0;
    *height = 0;
    return 0;
}
float psx_rewind_slide(void) {
    return 0.0f;
}
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) {
    return 0;
}

// No rewind ring or self-check yet: configuring them keeps nothing.
void psx_rewind_set_enabled(int) {}
void psx_rewind_set_depth(int) {}
void psx_rewind_set_interval(int) {}
void psx_rewind_configure(uint32_t, uint32_t) {}
void psx_rewind_shutdown(void) {}
// Without the network component there is no session to reset, bind or end.
void psx_netplay_cold_reset(void) {}
void psx_netplay_bind_guest_saves(void) {}
void psx_netplay_bind_cpu(CPUState*) {}
void psx_netplay_shutdown(void) {}
void psx_selfcheck_init(CPUState*, uint32_t, uint32_t) {}

} // extern "C"
