// Data shards: memoised calls of guest functions whose result depends only on
// the memory they read and their four argument registers.
#pragma once

#include "core/cpu_state.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while a call is being recorded; the memory bus tests it on every
// access and then reports the access below.
extern int32_t g_ds_recording;

// Sets the folder "<cache_root>/<game_id>/datashards" that new shards are
// written to; nothing when either is null. Without it no files are written.
void ds_init(const char* cache_root, const char* game_id);

// Translated code of a marked function calls these on entry and on return.
// Enter returns 1 when the call was replayed: memory and registers are as the
// recorded call left them, its cycles are credited and pc is the caller's ra.
int psx_datashard_enter(CPUState* cpu, uint32_t key);
void psx_datashard_ret(CPUState* cpu);

// Guest bytes the recorded call reads (before writing them) and writes. An
// address outside RAM and the scratchpad but below the BIOS ROM poisons the
// recording; the BIOS ROM and above are ignored.
void ds_note_read(uint32_t address, uint32_t length);
void ds_note_write(uint32_t address, uint32_t length);
// The recording cannot be trusted: an I/O access, a DMA write into memory, a
// guest thread switch.
void ds_note_mmio(void);
void ds_note_dma_write(void);
void ds_note_thread_switch(void);

// Off at start; the debug server switches it and reads the counters
// ("\"enabled\":...", no surrounding braces). Returns the formatted length.
void ds_set_enabled(int enabled);
int ds_stats_json(char* buffer, size_t size);

#ifdef __cplusplus
}
#endif
