// Stand-ins for loader services whose modules are not built yet. Each entry
// gives the smallest behaviour that keeps its callers correct and is deleted
// when the real module lands.
#include "loader/data_shard.h"
#include "loader/overlay_loader.h"

#include "core/cpu_state.h"

extern "C" {

int32_t g_ds_recording = 0;

// Data shards are not recorded yet.
void ds_init(const char*, const char*) {}
void ds_note_read(uint32_t, uint32_t) {}
void ds_note_write(uint32_t, uint32_t) {}
void ds_note_dma_write(void) {}
void ds_note_thread_switch(void) {}

} // extern "C"
