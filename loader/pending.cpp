// Stand-ins for loader services whose modules are not built yet. Each entry
// gives the smallest behaviour that keeps its callers correct and is deleted
// when the real module lands.
#include "loader/data_shard.h"
#include "loader/overlay_loader.h"

#include "core/cpu_state.h"

#include <string.h>

extern "C" {

void (*g_overlay_flush_pending_cycles)(void) = nullptr;
int32_t g_shadow_mmio_watch = 0;
int32_t g_ds_recording = 0;

void overlay_loader_note_code_write(void) {}
int32_t overlay_loader_active_write_check(uint32_t, uint32_t) {
    return 0;
}

void ds_note_read(uint32_t, uint32_t) {}
void ds_note_write(uint32_t, uint32_t) {}
void ds_note_dma_write(void) {}

// Nothing is captured until the capture store exists.
void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}

// No generated library is ever loaded yet, so none is ever running.
uint32_t overlay_loader_get_inprogress(void) {
    return 0;
}

int32_t g_call_unit_depth = 0;
int overlay_loader_call_unit_depth(void) {
    return g_call_unit_depth;
}
void overlay_loader_shadow_scheduler_escape_fixup(void) {}
void overlay_loader_shadow_escape_fixup(uint64_t) {}
int overlay_loader_shadow_native_thread_switch_bail(void) {
    return 0;
}
int overlay_loader_load_frozen(void) {
    return 0;
}
uint32_t overlay_loader_registered_count(void) {
    return 0;
}
void overlay_loader_get_status(uint32_t* active, uint32_t* valid_count, uint32_t* regions_checked, char* cache_dir,
                               uint32_t cache_dir_cap, char* game_id, uint32_t game_id_cap, uint32_t*, uint32_t,
                               uint32_t* region_count, uint32_t* last_crc, uint32_t* last_file_found) {
    if (active)
        *active = 0;
    if (valid_count)
        *valid_count = 0;
    if (regions_checked)
        *regions_checked = 0;
    if (cache_dir && cache_dir_cap)
        cache_dir[0] = 0;
    if (game_id && game_id_cap)
        game_id[0] = 0;
    if (region_count)
        *region_count = 0;
    if (last_crc)
        *last_crc = 0;
    if (last_file_found)
        *last_file_found = 0;
}
void overlay_loader_get_counters(uint32_t* loads, uint32_t* invalidations, uint32_t* zero, uint64_t* disp_native,
                                 uint64_t* disp_interp, uint64_t* stale_blocked, uint32_t* last_write_pc,
                                 uint32_t* last_write_addr, uint32_t* last_write_size, uint32_t* loads_again,
                                 uint32_t* revalidations) {
    uint32_t* words[] = {loads,           invalidations,   zero,        last_write_pc,
                         last_write_addr, last_write_size, loads_again, revalidations};
    for (uint32_t* w : words)
        if (w)
            *w = 0;
    uint64_t* counts[] = {disp_native, disp_interp, stale_blocked};
    for (uint64_t* c : counts)
        if (c)
            *c = 0;
}
const char* autocompile_degraded_reason(void) {
    return nullptr;
}
void ds_note_thread_switch(void) {}

// No library is loaded: nothing runs natively and the log stays off.
int overlay_loader_call_native(CPUState*, uint32_t) {
    return 0;
}
int overlay_loader_dispatch(CPUState*, uint32_t) {
    return 0;
}
int overlay_loader_is_candidate(uint32_t) {
    return 0;
}
int overlay_fp_enabled(void) {
    return 0;
}
int overlay_fp_log(uint32_t, const OverlayRegsSnap*, CPUState*, int) {
    return 0;
}
void overlay_loader_resync_validation_after_restore(void) {}

void overlay_regs_snap(OverlayRegsSnap* out, const CPUState* cpu) {
    memcpy(out->regs, cpu->gpr, sizeof cpu->gpr);
    out->regs[32] = cpu->hi;
    out->regs[33] = cpu->lo;
}

// No compile tier and no capture store yet: nothing to stop or write.
void autocompile_shutdown(void) {}
void overlay_autocapture_shutdown(void) {}
void overlay_capture_wait_pending(void) {}
void overlay_capture_write_json(void) {}

} // extern "C"

#include "loader/overlay_worker.h"

// No loader start-up exists yet: the worker has nothing to prepare.
void overlay_worker_run(const OverlayWorkerInputs&) {}
