// Data shards: recordings of the guest memory a code region reads and writes.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while a data shard is being recorded.
extern int32_t g_ds_recording;

// Starts data shards for a game's cache.
void ds_init(const char* cache_root, const char* game_id);

// Marks RAM and scratchpad bytes read before being written.
void ds_note_read(uint32_t address, uint32_t width);
void ds_note_write(uint32_t address, uint32_t width);
// DMA wrote memory: the current recording is unusable.
void ds_note_dma_write(void);

#ifdef __cplusplus
}
#endif
