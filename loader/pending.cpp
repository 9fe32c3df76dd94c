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

// No autocapture yet: nothing to stop.
void overlay_autocapture_shutdown(void) {}

} // extern "C"

#include "loader/overlay_worker.h"

// No loader start-up exists yet: the worker has nothing to prepare.
void overlay_worker_run(const OverlayWorkerInputs&) {}
