// Code-tracking state over guest RAM and the bookkeeping each guest store
// owes it. The questions asked of this state (may compiled code run here?)
// are answered by the dispatcher's modules; this file keeps the records
// current as RAM changes.
#include "core/dirty_ram.h"

#include "core/kernel_bless.h"
#include "loader/overlay_loader.h"

#include <string.h>

extern "C" {

uint32_t dirty_ram_bitmap[DIRTY_RAM_PAGE_WORDS];
uint32_t text_modified_bitmap[DIRTY_RAM_PAGE_WORDS];
uint32_t text_diverged_bitmap[DIRTY_RAM_PAGE_WORDS];
uint32_t overlay_watch_bitmap[DIRTY_RAM_PAGE_WORDS];
uint32_t g_dirty_ram_code_gen = 1;
uint32_t g_text_diverged_pages;
uint8_t* text_ref_image;
uint32_t text_ref_lo;
uint32_t text_ref_hi;
uint32_t overlay_page_gen[DIRTY_RAM_PAGES];
uint32_t g_dirty_ram_exec_pc_bitmap[DIRTY_RAM_RAM_WORD_WORDS];
uint32_t g_dirty_ram_dispatch_pc_bitmap[DIRTY_RAM_RAM_WORD_WORDS];
uint32_t g_dirty_ram_exec_page_bitmap[DIRTY_RAM_PAGE_WORDS];

void dirty_ram_reset_for_boot(void) {
    memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    memset(overlay_watch_bitmap, 0, sizeof overlay_watch_bitmap);
    g_text_diverged_pages = 0;
    memset(overlay_page_gen, 0, sizeof overlay_page_gen);
    memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    g_dirty_ram_code_gen++;
}

// True when the `width` little-endian bytes of `value` differ from the
// reference image at RAM offset `offset` (which the caller has bounded).
static bool differs_from_text_ref(uint32_t offset, uint32_t width, uint32_t value) {
    const uint8_t* ref = text_ref_image + (offset - text_ref_lo);
    for (uint32_t i = 0; i < width; i++)
        if (ref[i] != uint8_t(value >> (8 * i)))
            return true;
    return false;
}

void dirty_ram_note_store(uint32_t offset, uint32_t width, uint32_t value) {
    const uint32_t page = offset >> 12;
    const uint32_t word = page >> 5;
    const uint32_t bit = 1u << (page & 31);

    // Only the kernel area is tracked page by page here; the game text has
    // the reference-image guard instead.
    if (offset <= 0xFFFF) {
        if (!(dirty_ram_bitmap[0] & bit)) {
            dirty_ram_bitmap[0] |= bit;
            g_dirty_ram_code_gen++;
        }
        psx_kernel_bless_note_store(offset);
    }

    if (text_ref_image && offset >= text_ref_lo && uint64_t(offset) + width <= text_ref_hi &&
        !(text_modified_bitmap[word] & bit) && differs_from_text_ref(offset, width, value))
        text_modified_bitmap[word] |= bit;

    if (g_dirty_ram_exec_page_bitmap[word] & bit) {
        // A page is 1,024 RAM words: 32 bitmap words of the per-word bitmaps.
        memset(&g_dirty_ram_exec_pc_bitmap[page * 32], 0, 32 * sizeof(uint32_t));
        memset(&g_dirty_ram_dispatch_pc_bitmap[page * 32], 0, 32 * sizeof(uint32_t));
        g_dirty_ram_exec_page_bitmap[word] &= ~bit;
    }

    if (overlay_watch_bitmap[word] & bit) {
        overlay_page_gen[page]++;
        overlay_loader_note_code_write();
        overlay_loader_active_write_check(offset, width);
    }
}

} // extern "C"
