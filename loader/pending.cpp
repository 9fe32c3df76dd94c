// Stand-ins for the generated-code loader while its modules are not built:
// no library runs, nothing is recorded.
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

} // extern "C"
