// MDEC video decoder.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0x1F801820: data port (pops decoder output); 0x1F801824: status word.
uint32_t mdec_read(uint32_t address);
// 0x1F801820: command or parameter word; 0x1F801824: control word.
void mdec_write(uint32_t address, uint32_t value);

// ---- DMA channel 0 and 1 ports ---------------------------------------------

// 1 while the decoder takes input words.
int mdec_dma_write_ready(void);
void mdec_dma_write_word(uint32_t word);
// Hands up to `count` words; returns how many were taken.
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);
// 1 while decoded output is waiting.
int mdec_dma_read_ready(void);
uint32_t mdec_dma_read_word(void);
// Channel start and end, for the decoder's diagnostics.
void mdec_debug_dma_in_start(uint32_t address);
void mdec_debug_dma_in_end(uint32_t address, uint32_t total_words);
void mdec_debug_dma_out_start(uint32_t address);
void mdec_debug_dma_out_end(uint32_t address, uint32_t total_words);

#ifdef __cplusplus
}
#endif
