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
// Per page, the words of both per-word bitmaps (bit i: word page * 32 + i)
// that may hold bits, so that a store into the page clears only those.
extern uint32_t g_dirty_ram_pc_word_mask[DIRTY_RAM_PAGES];

// Sets the bit of RAM word `phys` in one of the per-word bitmaps.
static inline void dirty_ram_set_pc_bit(uint32_t* bitmap, uint32_t phys) {
    bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31);
    g_dirty_ram_pc_word_mask[phys >> 12] |= 1u << ((phys >> 7) & 31);
}

// Clears every bitmap, the diverged-page count and all page generations,
// then advances the code generation.
void dirty_ram_reset_for_boot(void);

// Bookkeeping a guest store of `width` bytes (4, 2 or 1) of `value` at RAM
// offset `offset` owes before it lands: dirty kernel page, text guard,
// executed-code bitmaps, overlay watch.
void dirty_ram_note_store(uint32_t offset, uint32_t width, uint32_t value);
// dirty_ram_note_store where it only updates bitmaps: outside the kernel
// area, on a page no overlay watches. 0, with nothing done, elsewhere.
int dirty_ram_note_store_quiet(uint32_t offset, uint32_t width, uint32_t value);

// Region bounds set by the host: RAM at or above the floor is always dirty,
// and so is RAM from 0x10000 up to below the text image's load address.
extern uint32_t g_overlay_region_floor;
extern uint32_t g_text_image_lo;

// 1 when compiled code may not run at RAM offset `offset`.
int dirty_ram_is_dirty(uint32_t offset);

// PSX_FORCE_INTERP (bit 0) and PSX_SHELLWIN_INTERP (bit 1); -1 until read.
extern int32_t g_dirty_ram_env_switches;

// The region bounds and the page bit, the part of the dirty test that
// applies when neither switch is on.
static inline int dirty_ram_region_or_page_dirty(uint32_t offset) {
    if (offset >= g_overlay_region_floor || (offset >= 0x10000 && offset < g_text_image_lo))
        return 1;
    return (dirty_ram_bitmap[offset >> 17] >> ((offset >> 12) & 31)) & 1;
}

// dirty_ram_is_dirty, inline for the interpreter's dispatch loop, which asks
// at every control transfer.
static inline int dirty_ram_is_dirty_inline(uint32_t offset) {
    if (offset > 0x1FFFFF)
        return 0;
    if (__builtin_expect(g_dirty_ram_env_switches != 0, 0))
        return dirty_ram_is_dirty(offset);
    return dirty_ram_region_or_page_dirty(offset);
}

// Code-bearing bytes were written in bulk (DMA, mods, shards, the dispatcher).
void dirty_ram_mark_executable_range(uint32_t offset, uint32_t length);
// At game start: the translated image counts as clean.
void dirty_ram_clear_image_baseline(void);
const uint32_t* dirty_ram_get_bitmap(void);
uint32_t dirty_ram_get_bitmap_word(uint32_t index); // 0 for index > 15
uint32_t dirty_ram_get_bitmap_word_count(void);
// Snapshot restore: copies min(count, 16) words, then advances the generation.
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count);

// Text-image guard.
typedef struct DirtyRamRange {
    uint32_t address; // guest address
    uint32_t length;
} DirtyRamRange;
void dirty_ram_register_text_image(uint32_t low, uint8_t* bytes, uint32_t length);
int dirty_ram_text_image_registered(void);
int dirty_ram_text_native_ok(uint32_t offset);
int dirty_ram_text_native_ok_ranges_from(const DirtyRamRange* ranges, uint32_t count, uint32_t entry);
int dirty_ram_text_native_ok_ranges(const DirtyRamRange* ranges, uint32_t count);
void dirty_ram_text_bless(uint32_t offset, const uint8_t* bytes, uint32_t length);
// last_out: range address, range length, first differing offset, RAM byte, reference byte.
void dirty_ram_text_exact_mismatch_stats(uint64_t* count_out, uint32_t last_out[5]);
uint64_t dirty_ram_text_native_blocked(void);
uint32_t dirty_ram_text_diverged_pages(void);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index);
void dirty_ram_text_guard_resync_after_restore(void);
extern uint64_t g_text_native_blocked;
extern uint64_t g_text_exact_mismatches;
extern uint32_t g_text_exact_last_range_lo, g_text_exact_last_range_len, g_text_exact_last_mismatch,
    g_text_exact_last_live, g_text_exact_last_ref;

// Overlay watch.
void overlay_watch_set_range(uint32_t offset, uint32_t length);
void overlay_watch_clear_range(uint32_t offset, uint32_t length);
uint32_t overlay_watch_pagegen_sum(uint32_t offset, uint32_t length);
void overlay_watch_invalidate_after_ram_restore(void);

#ifdef __cplusplus
}
#endif
