// The GPU's diagnostic recorders as the GP0 path feeds them (the command
// ring, the primitive census, the VRAM upload/download histories) and the
// getters the debug server and tools read them through.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// One recorded GP0 command (104 bytes).
typedef struct Gp0RingEntry {
    uint32_t frame;  // s_frame_count, low 32 bits
    uint32_t seq;    // low 32 bits of the ring sequence
    uint32_t source; // guest address of the first word, 0xFFFFFFFF outside a linked list
    uint32_t pc;     // guest PC of the last store
    uint32_t func;   // guest function being executed
    uint32_t ra;
    uint8_t opcode;
    uint8_t word_count; // n clamped to 1..255
    uint16_t ot_rank;   // ordering-table segment, 0xFFFF outside a linked list
    uint32_t words[12];
    uint32_t call_sites[6]; // VRAM->VRAM copies only
    uint32_t copy_sp;
} Gp0RingEntry;

// Ordering-table segment of the command being executed (-1 outside a
// linked list), kept by the linked-list rank hooks.
extern int16_t gp0_ot_rank;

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

uint64_t gpu_gp0_ring_total(void);
uint32_t gpu_gp0_ring_capacity(void);
int32_t gpu_gp0_ring_max_words(void);
// Held entries of one frame, oldest first, at most max.
int32_t gpu_gp0_ring_dump_frame(uint32_t frame, Gp0RingEntry* out, int32_t max);
// Frames of the oldest and newest held entries (0, 0 when empty).
void gpu_gp0_ring_frame_span(uint32_t* oldest, uint32_t* newest);

// left, top, right, bottom, offset x, offset y.
void gpu_get_draw_area(int32_t out[6]);
uint16_t gpu_vram_peek(uint32_t x, uint32_t y);

int32_t gpu_get_a0_count(void);
int gpu_get_a0_history(int32_t i, int32_t* x, int32_t* y, int32_t* w, int32_t* h, int32_t* word0, int32_t* word1,
                       int32_t* words);
int gpu_get_a0_extra(int32_t i, int32_t* func, int32_t* sp, int32_t* ra, int32_t* s1, uint32_t stack[10]);
int gpu_get_a0_src(int32_t i, int32_t* s2, int32_t* a0, int32_t* a1, int32_t* frame);
int32_t gpu_get_c0_count(void);
int gpu_get_c0_history(int32_t i, int32_t* x, int32_t* y, int32_t* w, int32_t* h, int32_t* func, int32_t* sp,
                       int32_t* s1, int32_t* word0, int32_t* word1, int32_t* reads);

void gpu_ws_census_set(int32_t on);
uint64_t gpu_ws_census_seq(void);
// CSV of the held records with first_frame <= frame <= last_frame: rows
// written, -1 when the file cannot be created, 0 when nothing was recorded.
int32_t gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char* path);
// The same CSV, header included, to an open stream: rows written or -1.
int32_t gpu_ws_census_write(uint32_t first_frame, uint32_t last_frame, FILE* f);

#ifdef __cplusplus
}
#endif
