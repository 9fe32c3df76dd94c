// Stand-ins for loader services whose modules are not built yet. Each entry
// gives the smallest behaviour that keeps its callers correct and is deleted
// when the real module lands.
#include "loader/data_shard.h"
#include "loader/overlay_loader.h"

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

// No generated library is ever loaded yet, so none is ever running.
uint32_t overlay_loader_get_inprogress(void) {
    return 0;
}

} // extern "C"
