// Kernel bless: the BIOS copies its kernel from ROM into low RAM, and the
// compiled kernel bodies are valid only while their RAM copy equals the ROM
// bytes. Each body is compared once and keeps its verdict until a store or
// a bulk write inside the kernel-bless window resets it. The window and the
// body table come from the active BIOS backend and are read lazily after
// every reset, so a backend activated after memory_init is seen.
#include "core/kernel_bless.h"

#include "core/bios.h"
#include "core/bus.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// ---- Kernel bless ----

int kbless_enabled = -1;
uint32_t s_kb_lo, s_kb_span, s_kb_rom_off;
uint8_t kbless_state[4096];
uint64_t kbless_native_hits, kbless_verifies, kbless_mismatches, kbless_invalidations;

uint32_t kbless_body_count() {
    return psx_bios_kernel_bodies ? psx_bios_kernel_body_count : 0;
}

// A body's bytes as RAM offsets [first, end).
void kbless_body_range(uint32_t index, uint32_t* first, uint32_t* end) {
    const BiosKernelBody& body = psx_bios_kernel_bodies[index];
    *first = body.entry_pc & 0x1FFFFF;
    *end = *first + body.size;
}

void kbless_configure() {
    const char* v = getenv("PSX_KERNEL_BLESS");
    kbless_enabled = v && v[0] == '0' ? 0 : 1;
    if (kbless_body_count() > 4096)
        kbless_enabled = 0;
    s_kb_lo = psx_bios_image.kbless_ram_lo;
    s_kb_span = psx_bios_image.kbless_ram_hi - psx_bios_image.kbless_ram_lo;
    s_kb_rom_off = psx_bios_image.kbless_rom_off;
    if (s_kb_span == 0)
        kbless_enabled = 0;
    if (s_kb_span != 0 && uint64_t(s_kb_rom_off) + s_kb_span > PSX_BIOS_SIZE) {
        fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n", s_kb_rom_off,
                s_kb_span, PSX_BIOS_SIZE);
        exit(1);
    }
}

bool kbless_active_with_bodies() {
    const uint32_t n = kbless_body_count();
    return kbless_enabled == 1 && n >= 1 && n <= 4096;
}

void kbless_reset_all_verdicts() {
    const uint32_t n = kbless_body_count();
    for (uint32_t i = 0; i < n && i < 4096; i++)
        if (kbless_state[i]) {
            kbless_state[i] = 0;
            kbless_invalidations++;
        }
}

void kernel_bless_note_store(uint32_t offset) {
    if (!kbless_active_with_bodies() || offset < s_kb_lo || offset - s_kb_lo >= s_kb_span)
        return;
    const uint32_t n = kbless_body_count();
    for (uint32_t i = 0; i < n; i++) {
        uint32_t first, end;
        kbless_body_range(i, &first, &end);
        if (first <= offset && offset < end && kbless_state[i]) {
            kbless_state[i] = 0;
            kbless_invalidations++;
        }
    }
}

// True when [offset, offset + length) overlaps the window (end saturating).
bool kbless_overlaps_window(uint32_t offset, uint32_t length) {
    uint64_t end = uint64_t(offset) + length;
    if (end > 0xFFFFFFFFu)
        end = 0xFFFFFFFFu;
    return offset < uint64_t(s_kb_lo) + s_kb_span && end > s_kb_lo;
}

} // namespace

extern "C" {

// ---- Kernel bless ----

void psx_kernel_bless_note_store(uint32_t offset) {
    kernel_bless_note_store(offset);
}


int psx_kernel_bless_dispatchable(uint32_t entry) {
    if (kbless_enabled < 0)
        kbless_configure();
    entry &= 0x1FFFFFFF;
    if (kbless_enabled != 1 || entry < s_kb_lo || entry - s_kb_lo >= s_kb_span)
        return 0;
    const uint32_t n = kbless_body_count();
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if ((psx_bios_kernel_bodies[mid].entry_pc & 0x1FFFFFFF) < entry)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo >= n || (psx_bios_kernel_bodies[lo].entry_pc & 0x1FFFFFFF) != entry)
        return 0;
    switch (kbless_state[lo]) {
    case 1:
        kbless_native_hits++;
        return 1;
    case 2:
        return 0;
    default:
        break;
    }
    kbless_verifies++;
    uint32_t first, end;
    kbless_body_range(lo, &first, &end);
    // A body the header places outside the window has no ROM bytes to be
    // compared with: it never runs natively.
    const bool inside = first >= s_kb_lo && end > first && end <= s_kb_lo + s_kb_span;
    if (inside &&
        memcmp(memory_get_ram_ptr() + first, memory_get_bios_ptr() + s_kb_rom_off + (first - s_kb_lo), end - first) == 0) {
        kbless_state[lo] = 1;
        kbless_native_hits++;
        return 1;
    }
    kbless_state[lo] = 2;
    kbless_mismatches++;
    return 0;
}

void psx_kernel_bless_note_range(uint32_t offset, uint32_t length) {
    if (length == 0 || !kbless_active_with_bodies() || !kbless_overlaps_window(offset, length))
        return;
    kbless_reset_all_verdicts();
}

void psx_kernel_bless_stats(uint64_t out[6]) {
    const uint32_t n = kbless_body_count();
    uint64_t blessed = 0, mismatched = 0;
    for (uint32_t i = 0; i < n && i < 4096; i++) {
        blessed += kbless_state[i] == 1;
        mismatched += kbless_state[i] == 2;
    }
    out[0] = n;
    out[1] = blessed;
    out[2] = mismatched;
    out[3] = kbless_native_hits;
    out[4] = kbless_verifies;
    out[5] = kbless_invalidations;
}

void psx_kernel_bless_resync_after_restore(void) {
    memset(kbless_state, 0, sizeof kbless_state);
}

void psx_kernel_bless_reset_for_boot(void) {
    kbless_enabled = -1;
    s_kb_lo = s_kb_span = s_kb_rom_off = 0;
    memset(kbless_state, 0, sizeof kbless_state);
}

} // extern "C"
