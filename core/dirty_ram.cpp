// Code-tracking state over guest RAM, the bookkeeping each guest store owes
// it, and the questions asked of it: may compiled code run at this offset
// (dirty test), does the game text still match what was translated (text
// guard, exact range test), may a compiled BIOS kernel body run (kernel
// bless), and have watched overlay pages been written (overlay watch).
// All offsets are RAM offsets (0 to 0x1FFFFF) unless said otherwise.
#include "core/dirty_ram.h"

#include "core/bus.h"
#include "core/kernel_bless.h"
#include "loader/overlay_loader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// ---- Environment switches, read once ----

enum : int32_t { kForceInterp = 1, kShellwinInterp = 2 };

// Returns 1 when the variable is set, non-empty and does not start with '0'. So "1" and "yes"
// count as on, while "", "0" and "00" count as off.
int env_on_when_set(const char* name) {
    const char* v = getenv(name);
    return v && v[0] && v[0] != '0' ? 1 : 0;
}

// Page 37, for example, is bit 5 of word 1.
inline bool page_bit(const uint32_t* bitmap, uint32_t page) {
    return (bitmap[page >> 5] >> (page & 31)) & 1;
}
inline void set_page_bit(uint32_t* bitmap, uint32_t page) {
    bitmap[page >> 5] |= 1u << (page & 31);
}
inline void clear_page_bit(uint32_t* bitmap, uint32_t page) {
    bitmap[page >> 5] &= ~(1u << (page & 31));
}

// Pages [first, last] of a range; false for an empty or out-of-range one.
bool range_pages(uint32_t offset, uint32_t length, uint32_t* first, uint32_t* last) {
    if (offset > 0x1FFFFF || length == 0)
        return false;
    // An end past the last RAM byte, or one that wraps, is clamped to 0x1FFFFF. So offset 0x1FF000
    // with length 0x2000 gives pages 0x1FF to 0x1FF.
    uint32_t end = offset + length - 1;
    if (end < offset || end > 0x1FFFFF)
        end = 0x1FFFFF;
    *first = offset >> 12;
    *last = end >> 12;
    return true;
}

// ---- Text guard ----

struct AotRange {
    // Both bounds are inclusive and hold addresses already masked to 29 bits.
    uint32_t low, high;
};
AotRange s_aot_block_ranges[64];
// -1 means PSX_AOT_BLOCK has not been parsed yet. parse_aot_block sets it to 0 before reading, so
// it runs once even when the variable is unset.
int s_aot_block_n = -1;

bool is_aot_separator(char c) {
    return c == ' ' || c == '\t' || c == ',';
}

// Tokens are split by space, tab or comma, and each is either "n" or "lo-hi". Base 0 takes 0x hex
// and leading-zero octal. "0x80010000-0x80010FFF,0x80020000" yields {0x10000,0x10FFF} and
// {0x20000,0x20000}. A '-' with no number after it, or hi below lo, drops the token. Tokens after
// the 64th are ignored.
void parse_aot_block() {
    s_aot_block_n = 0;
    const char* v = getenv("PSX_AOT_BLOCK");
    if (!v || !v[0])
        return;
    const char* p = v;
    while (*p && s_aot_block_n < 64) {
        while (*p && is_aot_separator(*p))
            p++;
        if (!*p)
            break;
        char* end = nullptr;
        unsigned long low = strtoul(p, &end, 0);
        if (end != p) {
            unsigned long high = low;
            p = end;
            bool valid = true;
            if (*p == '-') {
                const char* q = p + 1;
                high = strtoul(q, &end, 0);
                if (end == q)
                    valid = false;
                p = end;
            }
            // Masking to 29 bits maps segment addresses onto physical ones, the same mask the
            // entry key gets in dirty_ram_text_native_ok_ranges_from.
            const uint32_t lo = uint32_t(low) & 0x1FFFFFFF, hi = uint32_t(high) & 0x1FFFFFFF;
            if (valid && hi >= lo)
                s_aot_block_ranges[s_aot_block_n++] = {lo, hi};
        }
        // Skips whatever is left of the token. In "12xyz" the 12 is kept and "xyz" is skipped; a
        // token that starts with no number is dropped whole.
        while (*p && !is_aot_separator(*p))
            p++;
    }
    fprintf(stderr, "tarnis: PSX_AOT_BLOCK armed with %d range%s\n", s_aot_block_n, s_aot_block_n == 1 ? "" : "s");
}

// True when a store wrote bytes that differ from the reference, or when the page carries a dirty
// bit. Only such pages need a byte compare.
bool page_modified_or_dirty(uint32_t page) {
    return page_bit(text_modified_bitmap, page) || page_bit(dirty_ram_bitmap, page);
}

} // namespace

extern "C" {

// The inline dirty test sends any non-zero value, -1 included, to dirty_ram_is_dirty, so the first
// call reads the environment.
int32_t g_dirty_ram_env_switches = -1;

uint32_t g_overlay_region_floor = 0x98000;
uint32_t g_text_image_lo = 0x10000;
uint64_t g_text_native_blocked;
uint64_t g_text_exact_mismatches;
uint32_t g_text_exact_last_range_lo, g_text_exact_last_range_len, g_text_exact_last_mismatch, g_text_exact_last_live,
    g_text_exact_last_ref;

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
uint32_t g_dirty_ram_pc_word_mask[DIRTY_RAM_PAGES];

// The code generation is advanced rather than reset, so a holder of an older generation sees a
// change. The registered text image, its bounds and the blocked counter are kept.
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
    memset(g_dirty_ram_pc_word_mask, 0, sizeof g_dirty_ram_pc_word_mask);
    g_dirty_ram_code_gen++;
}

// Zeroes the bitmap words of one page that the page's mask names.
static void clear_page_pc_bits(uint32_t page) {
    // The mask is read and zeroed before the loop. With mask bits 0 and 5 on page 2, words 64 and
    // 69 of both per-word bitmaps are cleared. Each bitmap word covers 128 bytes, so 32 of them
    // cover the page.
    uint32_t mask = g_dirty_ram_pc_word_mask[page];
    g_dirty_ram_pc_word_mask[page] = 0;
    while (mask) {
        const uint32_t word = page * 32 + uint32_t(__builtin_ctz(mask));
        g_dirty_ram_exec_pc_bitmap[word] = 0;
        g_dirty_ram_dispatch_pc_bitmap[word] = 0;
        mask &= mask - 1;
    }
}

// True when the `width` little-endian bytes of `value` differ from the
// reference image at RAM offset `offset` (which the caller has bounded).
static bool differs_from_text_ref(uint32_t offset, uint32_t width, uint32_t value) {
    // For width 2 and value 0x1234, ref[0] is compared with 0x34 and ref[1] with 0x12.
    const uint8_t* ref = text_ref_image + (offset - text_ref_lo);
    for (uint32_t i = 0; i < width; i++)
        if (ref[i] != uint8_t(value >> (8 * i)))
            return true;
    return false;
}

// The text guard and the executed-code bitmaps, the part of a store's
// bookkeeping that every page owes.
static inline void note_store_bitmaps(uint32_t offset, uint32_t width, uint32_t value) {
    const uint32_t page = offset >> 12;
    const uint32_t word = page >> 5;
    const uint32_t bit = 1u << (page & 31);

    // Stores only ever set the modified bit, so the compare is skipped once it is set. A store
    // that rewrites the reference bytes leaves the page unmarked. A store that runs past
    // text_ref_hi is not checked; the 64-bit sum keeps offset + width from wrapping.
    if (text_ref_image && offset >= text_ref_lo && uint64_t(offset) + width <= text_ref_hi &&
        !(text_modified_bitmap[word] & bit) && differs_from_text_ref(offset, width, value))
        text_modified_bitmap[word] |= bit;

    if (g_dirty_ram_exec_page_bitmap[word] & bit) {
        // Only words holding bits are written: code running in this page
        // sets its bits again at once.
        clear_page_pc_bits(page);
        g_dirty_ram_exec_page_bitmap[word] &= ~bit;
    }
}

// Returning 0 for the kernel area or a watched page tells the caller that the full
// dirty_ram_note_store is still owed for this store.
int dirty_ram_note_store_quiet(uint32_t offset, uint32_t width, uint32_t value) {
    const uint32_t page = offset >> 12;
    if (offset <= 0xFFFF || (overlay_watch_bitmap[page >> 5] & (1u << (page & 31))))
        return 0;
    note_store_bitmaps(offset, width, value);
    return 1;
}

void dirty_ram_note_store(uint32_t offset, uint32_t width, uint32_t value) {
    const uint32_t page = offset >> 12;
    const uint32_t word = page >> 5;
    const uint32_t bit = 1u << (page & 31);

    // Only the kernel area is tracked page by page here; the game text has
    // the reference-image guard instead.
    if (offset <= 0xFFFF) {
        // Kernel pages 0 to 15 all lie in word 0. The generation advances only on the store that
        // first marks a page, not on later stores to it.
        if (!(dirty_ram_bitmap[0] & bit)) {
            dirty_ram_bitmap[0] |= bit;
            g_dirty_ram_code_gen++;
        }
        // Every kernel-area store reaches this call, including stores to pages already marked
        // dirty.
        psx_kernel_bless_note_store(offset);
    }

    note_store_bitmaps(offset, width, value);

    // Each store to a watched page raises its generation, so an overlay_watch_pagegen_sum taken
    // over that page changes.
    if (overlay_watch_bitmap[word] & bit) {
        overlay_page_gen[page]++;
        overlay_loader_note_code_write();
        overlay_loader_active_write_check(offset, width);
    }
}

// ---- Dirty test and bulk writes ----

int dirty_ram_is_dirty(uint32_t a) {
    // Offsets beyond RAM are reported clean.
    if (a > 0x1FFFFF)
        return 0;
    if (g_dirty_ram_env_switches < 0)
        g_dirty_ram_env_switches = (env_on_when_set("PSX_FORCE_INTERP") ? kForceInterp : 0) |
                                   (env_on_when_set("PSX_SHELLWIN_INTERP") ? kShellwinInterp : 0);
    // Forced interpretation covers everything from 0x10000 up. Kernel-area offsets still fall
    // through to the page test.
    if ((g_dirty_ram_env_switches & kForceInterp) && a >= 0x10000)
        return 1;
    if ((g_dirty_ram_env_switches & kShellwinInterp) && a >= 0x30000 && a <= 0x5AFFF)
        return 1;
    return dirty_ram_region_or_page_dirty(a);
}

// Offset 0x10FF0 with length 0x20 marks pages 0x10 and 0x11. The generation advances once per
// call, not once per page.
void dirty_ram_mark_executable_range(uint32_t offset, uint32_t length) {
    uint32_t first, last;
    if (!range_pages(offset, length, &first, &last))
        return;
    psx_kernel_bless_note_range(offset, length);
    for (uint32_t page = first; page <= last; page++)
        set_page_bit(dirty_ram_bitmap, page);
    g_dirty_ram_code_gen++;
}

// Clears the dirty bits from max(g_text_image_lo, 0x10000) up to the floor. With the defaults that
// is pages 0x10 to 0x97. The lo < hi test empties the loop when the image starts at or above the
// floor. The region bounds in the dirty test still apply, and the generation is not advanced.
void dirty_ram_clear_image_baseline(void) {
    if (g_overlay_region_floor <= 0x10000)
        return;
    const uint32_t lo = g_text_image_lo > 0x10000 ? g_text_image_lo : 0x10000;
    const uint32_t hi = g_overlay_region_floor < 0x200000 ? g_overlay_region_floor : 0x200000;
    for (uint32_t page = lo >> 12; page <= (hi - 1) >> 12 && lo < hi; page++)
        clear_page_bit(dirty_ram_bitmap, page);
}

const uint32_t* dirty_ram_get_bitmap(void) {
    return dirty_ram_bitmap;
}

uint32_t dirty_ram_get_bitmap_word(uint32_t index) {
    return index < DIRTY_RAM_PAGE_WORDS ? dirty_ram_bitmap[index] : 0;
}

uint32_t dirty_ram_get_bitmap_word_count(void) {
    return DIRTY_RAM_PAGE_WORDS;
}

// Words past count keep their old values.
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count) {
    if (!words || count == 0)
        return;
    memcpy(dirty_ram_bitmap, words, (count < DIRTY_RAM_PAGE_WORDS ? count : DIRTY_RAM_PAGE_WORDS) * sizeof(uint32_t));
    g_dirty_ram_code_gen++;
}

// ---- Text guard ----

void dirty_ram_register_text_image(uint32_t low, uint8_t* bytes, uint32_t length) {
    // The range is clamped to the end of RAM: low 0x10000 with length 0x300000 gives text_ref_hi
    // 0x200000. The bitmaps and counters are cleared because they describe the previous image.
    if (low > 0x1FFFFF || !bytes || length == 0)
        return;
    const uint32_t room = 0x200000 - low;
    text_ref_image = bytes;
    text_ref_lo = low;
    text_ref_hi = low + (length < room ? length : room);
    memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_native_blocked = 0;
    g_text_diverged_pages = 0;
    g_text_exact_mismatches = 0;
    g_text_exact_last_range_lo = g_text_exact_last_range_len = g_text_exact_last_mismatch = 0;
    g_text_exact_last_live = g_text_exact_last_ref = 0;
}

int dirty_ram_text_image_registered(void) {
    return text_ref_image != nullptr;
}

// Outside the image this falls back to the dirty test. Inside it, that test and the environment
// switches are not consulted. An untouched page passes without a compare. Otherwise up to 256
// bytes from a are compared, clipped at the image end: a = text_ref_hi - 16 compares 16 bytes. A
// mismatch marks the whole page diverged, and it stays blocked until bless, re-registration or
// resync. A match leaves the modified bit set, so the next call compares again.
int dirty_ram_text_native_ok(uint32_t a) {
    if (!text_ref_image || a < text_ref_lo || a >= text_ref_hi)
        return !dirty_ram_is_dirty(a);
    const uint32_t page = a >> 12;
    if (page_bit(text_diverged_bitmap, page)) {
        g_text_native_blocked++;
        return 0;
    }
    if (!page_modified_or_dirty(page))
        return 1;
    uint32_t n = text_ref_hi - a;
    if (n > 256)
        n = 256;
    if (memcmp(memory_get_ram_ptr() + a, text_ref_image + (a - text_ref_lo), n) == 0)
        return 1;
    set_page_bit(text_diverged_bitmap, page);
    g_text_diverged_pages++;
    g_text_native_blocked++;
    return 0;
}

// Returns 1 only when the entry is not blocklisted and every range lies inside the image and
// matches it. An entry of 0 is keyed by the first range's address. With no image registered, or
// count 0, this returns 0 without counting a block.
int dirty_ram_text_native_ok_ranges_from(const DirtyRamRange* ranges, uint32_t count, uint32_t entry) {
    if (count == 0 || !ranges || !text_ref_image)
        return 0;
    uint32_t key = entry & 0x1FFFFFFF;
    if (key == 0)
        key = ranges[0].address & 0x1FFFFFFF;
    if (s_aot_block_n < 0)
        parse_aot_block();
    for (int i = 0; i < s_aot_block_n; i++)
        if (key >= s_aot_block_ranges[i].low && key <= s_aot_block_ranges[i].high)
            goto blocked;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t address = ranges[i].address & 0x1FFFFFFF;
        const uint32_t length = ranges[i].length;
        // The subtraction form of the end test cannot overflow, as address + length could.
        if (length == 0 || address < text_ref_lo || address >= text_ref_hi || length > text_ref_hi - address)
            goto blocked;
        // The first modified or dirty page triggers one compare of the whole range, and the break
        // ends the page walk. A range with no such page passes without any compare.
        for (uint32_t page = address >> 12; page <= (address + length - 1) >> 12; page++) {
            if (!page_modified_or_dirty(page))
                continue;
            const uint8_t* live = memory_get_ram_ptr() + address;
            const uint8_t* ref = text_ref_image + (address - text_ref_lo);
            if (memcmp(live, ref, length) != 0) {
                // memcmp has already reported a difference, so k stops before length.
                uint32_t k = 0;
                while (live[k] == ref[k])
                    k++;
                g_text_exact_mismatches++;
                g_text_exact_last_range_lo = address;
                g_text_exact_last_range_len = length;
                g_text_exact_last_mismatch = address + k;
                g_text_exact_last_live = live[k];
                g_text_exact_last_ref = ref[k];
                goto blocked;
            }
            break;
        }
    }
    return 1;
blocked:
    g_text_native_blocked++;
    return 0;
}

int dirty_ram_text_native_ok_ranges(const DirtyRamRange* ranges, uint32_t count) {
    return dirty_ram_text_native_ok_ranges_from(ranges, count, 0);
}

// The span [a, a + length) is clipped to the image. a = text_ref_lo - 4 with length 8 skips 4
// source bytes and updates 4. Identical bytes change nothing. New bytes replace the reference and
// clear the diverged bits of their pages. Modified bits stay set and the diverged-page count is
// not lowered.
void dirty_ram_text_bless(uint32_t a, const uint8_t* bytes, uint32_t length) {
    if (length == 0 || !bytes || !text_ref_image)
        return;
    // 64-bit bounds keep a + length from wrapping.
    uint64_t lo = a, hi = uint64_t(a) + length;
    if (lo < text_ref_lo) {
        bytes += text_ref_lo - lo;
        lo = text_ref_lo;
    }
    if (hi > text_ref_hi)
        hi = text_ref_hi;
    if (lo >= hi)
        return;
    uint8_t* ref = text_ref_image + (lo - text_ref_lo);
    const size_t n = size_t(hi - lo);
    if (memcmp(ref, bytes, n) == 0)
        return;
    memcpy(ref, bytes, n);
    for (uint32_t page = uint32_t(lo) >> 12; page <= uint32_t(hi - 1) >> 12; page++)
        clear_page_bit(text_diverged_bitmap, page);
}

// A null output is skipped, so a caller can ask for either part alone.
void dirty_ram_text_exact_mismatch_stats(uint64_t* count_out, uint32_t last_out[5]) {
    if (count_out)
        *count_out = g_text_exact_mismatches;
    if (last_out) {
        last_out[0] = g_text_exact_last_range_lo;
        last_out[1] = g_text_exact_last_range_len;
        last_out[2] = g_text_exact_last_mismatch;
        last_out[3] = g_text_exact_last_live;
        last_out[4] = g_text_exact_last_ref;
    }
}

uint64_t dirty_ram_text_native_blocked(void) {
    return g_text_native_blocked;
}

uint32_t dirty_ram_text_diverged_pages(void) {
    return g_text_diverged_pages;
}

uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index) {
    return index < DIRTY_RAM_PAGE_WORDS ? text_modified_bitmap[index] : 0;
}

uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index) {
    return index < DIRTY_RAM_PAGE_WORDS ? text_diverged_bitmap[index] : 0;
}

// The modified and diverged bits are cleared while the reference image is kept. Afterwards a page
// is compared again only once a differing store or a dirty bit marks it.
void dirty_ram_text_guard_resync_after_restore(void) {
    memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_diverged_pages = 0;
}

// ---- Overlay watch ----

void overlay_watch_set_range(uint32_t offset, uint32_t length) {
    uint32_t first, last;
    if (range_pages(offset, length, &first, &last))
        for (uint32_t page = first; page <= last; page++)
            set_page_bit(overlay_watch_bitmap, page);
}

// Whole pages are unwatched, including pages shared with a range that is still watched.
void overlay_watch_clear_range(uint32_t offset, uint32_t length) {
    uint32_t first, last;
    if (range_pages(offset, length, &first, &last))
        for (uint32_t page = first; page <= last; page++)
            clear_page_bit(overlay_watch_bitmap, page);
}

// Pages 0x98 and 0x99 with generations 3 and 5 sum to 8. The sum wraps modulo 2^32, and an empty
// range gives 0.
uint32_t overlay_watch_pagegen_sum(uint32_t offset, uint32_t length) {
    uint32_t first, last, sum = 0;
    if (range_pages(offset, length, &first, &last))
        for (uint32_t page = first; page <= last; page++)
            sum += overlay_page_gen[page];
    return sum;
}

// Every page generation advances, so a range's sum grows by its page count and any sum taken
// before the restore no longer matches. The dependent resyncs follow.
void overlay_watch_invalidate_after_ram_restore(void) {
    for (uint32_t page = 0; page < DIRTY_RAM_PAGES; page++)
        overlay_page_gen[page]++;
    overlay_loader_note_code_write();
    dirty_ram_text_guard_resync_after_restore();
    psx_kernel_bless_resync_after_restore();
    overlay_loader_resync_validation_after_restore();
}

} // extern "C"
