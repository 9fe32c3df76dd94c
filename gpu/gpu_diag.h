// The GPU's diagnostic recorders as the GP0 path feeds them: the command
// ring, the primitive census and the VRAM upload/download histories.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One ring entry for a command (or polyline start) of n words.
void gp0_ring_record(const uint32_t* words, int32_t n);
// One census record for the drawing command in the command buffer.
void gpu_census_note_primitive(void);
// CPU->VRAM history: open a record at setup, then every data word.
void gpu_a0_history_open(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void gpu_a0_history_note_word(uint32_t word);
// VRAM->CPU history: open at setup, note every GPUREAD word, close at the end.
void gpu_c0_history_open(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void gpu_c0_history_note_read(uint32_t word);
void gpu_c0_history_close(void);

#ifdef __cplusplus
}
#endif
