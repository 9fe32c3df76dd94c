// Generated-code loader: native libraries compiled from captured guest code.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Pending-cycle flush of the generated library executing now; null when none.
extern void (*g_overlay_flush_pending_cycles)(void);
// Set while a candidate library runs in a shadow run; the bus sums it per I/O access.
extern int32_t g_shadow_mmio_watch;

// A guest store hit a watched page: negative lazy-load answers are stale.
void overlay_loader_note_code_write(void);
// Blacklists an executing candidate whose code range the store hits; returns
// the nesting depth of executing candidates.
int32_t overlay_loader_active_write_check(uint32_t address, uint32_t width);

// Guest address of the generated-library function currently executing,
// 0 when no native overlay function runs.
uint32_t overlay_loader_get_inprogress(void);

// Calls into generated native code in progress; cleared on scheduler escapes.
extern int32_t g_call_unit_depth;

void overlay_loader_shadow_scheduler_escape_fixup(void);

void overlay_loader_shadow_escape_fixup(uint64_t exception_epoch);

// 1 when an open shadow comparison makes the caller abandon a thread switch.
int overlay_loader_shadow_native_thread_switch_bail(void);

int overlay_loader_load_frozen(void);

uint32_t overlay_loader_registered_count(void);

// Every out-pointer is optional.
void overlay_loader_get_status(uint32_t* active, uint32_t* valid_count, uint32_t* regions_checked, char* cache_dir,
                               uint32_t cache_dir_cap, char* game_id, uint32_t game_id_cap, uint32_t* regions,
                               uint32_t regions_cap, uint32_t* region_count, uint32_t* last_crc,
                               uint32_t* last_file_found);

void overlay_loader_get_counters(uint32_t* loads, uint32_t* invalidations, uint32_t* zero, uint64_t* disp_native,
                                 uint64_t* disp_interp, uint64_t* stale_blocked, uint32_t* last_write_pc,
                                 uint32_t* last_write_addr, uint32_t* last_write_size, uint32_t* loads_again,
                                 uint32_t* revalidations);

// Why automatic compilation is degraded, or null.
const char* autocompile_degraded_reason(void);

// Poisons a running data-shard recording at a guest thread switch.
void ds_note_thread_switch(void);

typedef struct CPUState CPUState;
// General registers, hi and lo, as the native-call log keeps them.
typedef struct OverlayRegsSnap {
    uint32_t regs[34];
} OverlayRegsSnap;
// Runs the generated native function for `target` when one exists; 1 when
// native code ran (`pc` nonzero afterwards: where it left the callee).
int overlay_loader_call_native(CPUState* cpu, uint32_t target);
// Nonzero when generated native code ran for `target`.
int overlay_loader_dispatch(CPUState* cpu, uint32_t target);
// 1 when the physical address is an exact entry of a loaded library.
int overlay_loader_is_candidate(uint32_t phys);
// The native-call log (PSX_OVERLAY_FP_LOG).
int overlay_fp_enabled(void);
int overlay_fp_log(uint32_t target, const OverlayRegsSnap* before, CPUState* cpu, int phase);
void overlay_regs_snap(OverlayRegsSnap* out, const CPUState* cpu);
// After a RAM restore every candidate is validated again before it runs.
void overlay_loader_resync_validation_after_restore(void);

// A DMA is about to overwrite guest RAM [address, address + length) that may
// hold executed code: keeps the outgoing bytes for the capture store.
void overlay_capture_before_dma(uint32_t address, uint32_t length);
// A DMA wrote `length` bytes at guest RAM `address` (host copy at `bytes`).
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes);

// Shut-down of the capture and compile tools: autocompile stops, autocapture
// stops, pending capture writes finish, then the capture file is written.
void autocompile_shutdown(void);
void overlay_autocapture_shutdown(void);
void overlay_capture_wait_pending(void);
void overlay_capture_write_json(void);

#ifdef __cplusplus
}
#endif
