// What the devices and the renderers use of the determinism self-check,
// the Start-button diagnostics and the save-state and rewind overlays.
#pragma once

#include "core/cpu_state.h"
#include "snapshot/rewind.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// While a self-check mash window runs, stores a pad word and returns nonzero.
int psx_selfcheck_mash_override(uint16_t* pad);
// Stages a port's pad sample for the self-check's recording phases.
void psx_selfcheck_note_pad(int port, uint16_t pad, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int analog);

// Start-button diagnostics (PSX_START_CONSUMER, PSX_START_BISECT).
int psx_start_consumer_enabled(void);
uint32_t psx_start_consumer_offline_frame(void);
void psx_start_consumer_note(int slot, uint32_t sim, uint16_t buttons);
int psx_start_bisect_enabled(void);
// One line per Start sample: the Start state at four stages of the input
// path (negative: not available), then three flags.
void psx_start_bisect_log(const char* path, uint32_t sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim);
// Bisection switches of the netplay barrier; read, but without a session
// they change nothing.
int psx_start_bisect_no_gc_update_in_admit(void);
int psx_start_bisect_no_tiphold_capture(void);
int psx_start_bisect_no_catchup(void);
int psx_start_bisect_no_replay_produce(void);
int psx_start_bisect_spin_log(void);

// Overlay menu pages (640 x 480 ARGB) and the rewind strip (640 x 176 ARGB).
void psx_savestate_menu_set_runtime_ui(void* menu);
int psx_savestate_menu_set_runtime_settings(int page_open, int route_swapped, int swap_available);
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// The save-states page: open flag and selected slot (clamped to 0..11).
void psx_savestate_menu_set_state(int open, int slot);
// A slot was written or loaded, or a runtime setting changed: redraw.
void psx_savestate_menu_note_slots_changed(void);
void psx_savestate_menu_note_runtime_changed(void);
// Whether the rewind browser or the save-state menu must be presented now.
int psx_savestate_menu_needs_present(void);

// ---- the frame path ----

// Recorded input replaces live input while this is non-zero.
int psx_selfcheck_replay_input(void);
void psx_selfcheck_finish_frame(int flags);
// While the self-check resimulates: no audio step and no pacing.
int psx_selfcheck_resim_active(void);
int psx_selfcheck_input_locked(void);
// 1 from the opening of a window to its end.
int psx_selfcheck_defer_present(void);
void psx_selfcheck_flush_load(void);
void psx_netplay_finish_frame(void);

// ---- start-up and shut-down of main ----

// Savestates: the disc scope of a multi-disc game (0 for one disc), then
// the writable-state directory and the identity a state must match.
void savestate_set_disc_scope(int disc_number);
void savestate_configure(const char* state_dir, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t bios_wordsum);
// Stages a load of `slot` for the first safe point; non-zero when staged.
int savestate_request_load(int slot);
// Netplay state of one run: cleared at boot, bound to the guest, shut down.
void psx_netplay_cold_reset(void);
void psx_netplay_bind_guest_saves(void);
void psx_netplay_bind_cpu(CPUState* cpu);
void psx_netplay_shutdown(void);
void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);

#ifdef __cplusplus
}
#endif
