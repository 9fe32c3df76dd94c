// Code-tracking state over the 2 MB of guest RAM, in 4 KB pages: dirty
// pages, the text-image guard, the overlay watch and the interpreter's
// executed-code bitmaps. Guest stores feed it through dirty_ram_note_store;
// the dispatcher, the generated-code loader and the capture read it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DIRTY_RAM_PAGES 512u
#define DIRTY_RAM_PAGE_WORDS 16u        // 512 page bits
#define DIRTY_RAM_RAM_WORD_WORDS 16384u // one bit per 4-byte RAM word

// Page bitmaps: page p is bit p & 31 of word p >> 5.
extern uint32_t dirty_ram_bitmap[DIRTY_RAM_PAGE_WORDS];
extern uint32_t text_modified_bitmap[DIRTY_RAM_PAGE_WORDS];
extern uint32_t text_diverged_bitmap[DIRTY_RAM_PAGE_WORDS];
extern uint32_t overlay_watch_bitmap[DIRTY_RAM_PAGE_WORDS];

// Generation of code in RAM, starts at 1; +1 on every change of the dirty record.
extern uint32_t g_dirty_ram_code_gen;
extern uint32_t g_text_diverged_pages;

// Reference bytes of the game text covering RAM [text_ref_lo, text_ref_hi);
// null while none is registered. The host owns the buffer.
extern uint8_t* text_ref_image;
extern uint32_t text_ref_lo;
extern uint32_t text_ref_hi;

// Write generation per page of the overlay watch.
extern uint32_t overlay_page_gen[DIRTY_RAM_PAGES];

// One bit per RAM word (word phys >> 7, bit (phys >> 2) & 31): executed by
// the interpreter / entered by a dirty-RAM dispatch.
extern uint32_t g_dirty_ram_exec_pc_bitmap[DIRTY_RAM_RAM_WORD_WORDS];
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[DIRTY_RAM_RAM_WORD_WORDS];
// One bit per page holding interpreted code.
extern uint32_t g_dirty_ram_exec_page_bitmap[DIRTY_RAM_PAGE_WORDS];

// Clears every bitmap, the diverged-page count and all page generations,
// then advances the code generation.
void dirty_ram_reset_for_boot(void);

// Bookkeeping a guest store of `width` bytes (4, 2 or 1) of `value` at RAM
// offset `offset` owes before it lands: dirty kernel page, text guard,
// executed-code bitmaps, overlay watch.
void dirty_ram_note_store(uint32_t offset, uint32_t width, uint32_t value);

#ifdef __cplusplus
}
#endif
