// MDEC video decoder.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The decoder's registers and progress, in the order the debug server prints them.
typedef struct MdecDebugState {
    uint32_t command;
    uint32_t expected_halfwords;
    uint32_t input_count;
    uint32_t output_size;
    uint32_t output_pos;
    uint32_t output_depth;
    uint32_t output_signed;
    uint32_t output_bit15;
    uint32_t busy;
    uint32_t input_full;
    uint32_t enable_dma_in;
    uint32_t enable_dma_out;
    uint32_t last_status;
    uint32_t decode_macroblocks;
    uint32_t decode_blocks;
    uint32_t decode_stop_reason;
    uint32_t decode_input_pos;
    uint32_t decode_input_end;
    uint32_t dma_in_words;
    uint32_t dma_out_words;
    uint32_t dma_read_underflows;
} MdecDebugState;

// Clears the decoder (tables all 1, 15-bit depth) and checks the fast IDCT and
// colour converter against the reference formulas; a mismatch aborts.
void mdec_init(void);

// 0x1F801820: data port (pops decoder output); 0x1F801824: status word.
uint32_t mdec_read(uint32_t address);
// 0x1F801820: command or parameter word; 0x1F801824: control word.
void mdec_write(uint32_t address, uint32_t value);

// DMA channel 0 (into the decoder). The bulk form stops as soon as output is
// pending and returns the number of words it took.
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_words(const uint32_t* src, uint32_t n);
// DMA channel 1 (out of the decoder). The bulk form copies while output is
// pending and returns the number of words copied.
uint32_t mdec_dma_read_word(void);
uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t n);
// 1 when input is accepted: no output pending, and no command collecting or
// parameters still missing.
int mdec_dma_write_ready(void);
// 1 while decoded output waits to be read.
int mdec_dma_read_ready(void);

// Decode commands run since start-up (never reset).
uint32_t mdec_get_decode_count(void);
// 1 when the last colour decode lies at most n frames (plus half a frame) back.
int mdec_recently_active(uint32_t n);
// Guest cycles since the last colour decode; -1 when there was none.
int64_t mdec_color_age_cycles(void);

void mdec_debug_get_state(MdecDebugState* out);
// The decoder keeps no event log: both report 0.
uint64_t mdec_debug_get_event_total(void);
uint32_t mdec_debug_copy_events(uint64_t first, uint64_t end, void* out, uint32_t max);
void mdec_debug_clear(void);
void mdec_debug_dma_in_start(uint32_t address);
void mdec_debug_dma_in_end(uint32_t address, uint32_t words);
void mdec_debug_dma_out_start(uint32_t address);
void mdec_debug_dma_out_end(uint32_t address, uint32_t words);

// Snapshot section: 340 bytes, the queued parameter halfwords, the output.
uint32_t mdec_snapshot_bytes(void);
// Writes mdec_snapshot_bytes() bytes; nothing for a null buffer.
void mdec_snapshot_write(uint8_t* buffer);
// 1 when restored; 0 when refused, with the decoder unchanged.
int mdec_snapshot_read(const uint8_t* buffer, uint32_t length);

#ifdef __cplusplus
}
#endif
