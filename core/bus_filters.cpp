// Game-specific rules on 32-bit guest stores. After the game has started, a
// few BIOS and game stores must not clobber the first 16 bytes of RAM, and
// (optionally) one BIOS store must not return a ready memory-card event block
// to busy; RAM word 0x79D44 is watched for diagnostics; GP0 words are
// attributed to the RAM they were copied from.
#include "core/bus_filters.h"

#include "core/bus.h"
#include "core/fntrace.h"
#include "debug/debug_server.h"
#include "host/present.h"
#include "media/dma.h"

#include <stdlib.h>

namespace {

int32_t s_vesk_evcb_protect = -1;

constexpr uint32_t kLowScratchClearPc = 0xBFC10A00u;
constexpr uint32_t kWord0StorePcs[] = {0x80012434u, 0x800125ACu, 0xBFC04E90u, 0xBFC04EF0u, 0xBFC05164u,
                                       0xBFC0D634u, 0xBFC3EEB4u, 0xBFC405E4u, 0xBFC40788u, 0xBFC41C50u};
constexpr uint32_t kEvcbDeliverPc = 0xBFC117E4u;
constexpr uint32_t kEvcbBusy = 0x2000u;
constexpr uint32_t kD44Offset = 0x79D44u;
constexpr uint32_t kGp0Port = 0x1F801810u;
constexpr uint32_t kGp0FeedPc = 0xBFC38B1Cu;

bool evcb_protect_enabled() {
    if (s_vesk_evcb_protect < 0) {
        const char* v = getenv("PSX_VESK_CARD_EVCB_PROTECT");
        s_vesk_evcb_protect = (v && v[0] == '1') ? 1 : 0;
    }
    return s_vesk_evcb_protect == 1;
}

// A RAM word at any offset; one that runs past the end of RAM wraps to its
// start, since the block test probes up to 12 bytes beyond the stored word.
uint32_t ram_word(const uint8_t* ram, uint32_t offset) {
    uint32_t v = 0;
    for (uint32_t k = 0; k < 4; k++)
        v |= uint32_t(ram[(offset + k) & (PSX_RAM_SIZE - 1)]) << (8 * k);
    return v;
}

// The store of 0x2000 at `offset` would turn a ready memory-card event
// control block (class, status, spec, mode words) back to busy.
bool is_ready_card_event_block(const uint8_t* ram, uint32_t offset) {
    if (ram_word(ram, offset - 4) != 0xF0000011u || ram_word(ram, offset) != 0x4000u ||
        ram_word(ram, offset + 8) != 0x2000u)
        return false;
    switch (ram_word(ram, offset + 4)) {
    case 0x0004u:
    case 0x0100u:
    case 0x0200u:
    case 0x2000u:
    case 0x8000u:
        return true;
    default:
        return false;
    }
}

void d44_note(uint32_t new_value, uint32_t old_value) {
    D44RingEntry& e = g_d44_ring[g_d44_seq % BUS_FILTERS_D44_RING_SIZE];
    e.seq = g_d44_seq;
    e.new_value = new_value;
    e.old_value = old_value;
    e.store_pc = g_debug_last_store_pc;
    e.dma_depth = g_dma_exec_depth;
    e.dma_channel = g_dma_cur_ch;
    e.dma_madr = g_dma_cur_madr;
    e.dma_bcr = g_dma_cur_bcr;
    e.frame = uint32_t(s_frame_count);
    g_d44_seq++;
}

} // namespace

extern "C" {

D44RingEntry g_d44_ring[BUS_FILTERS_D44_RING_SIZE];
uint64_t g_d44_seq;

int bus_filters_drop_word_store(uint32_t offset) {
    if (offset > 15)
        return 0;
    if (!fntrace_is_game_started())
        return 0;
    const uint32_t pc = g_debug_last_store_pc;
    if (pc == kLowScratchClearPc)
        return 1;
    if (offset == 0)
        for (uint32_t p : kWord0StorePcs)
            if (pc == p)
                return 1;
    return 0;
}

int bus_filters_ram_word_store(uint32_t offset, uint32_t value) {
    const uint8_t* ram = memory_get_ram_ptr();
    if (value == kEvcbBusy && offset >= 4 && offset <= 0x1FFFF7 && g_debug_last_store_pc == kEvcbDeliverPc &&
        evcb_protect_enabled() && fntrace_is_game_started() && is_ready_card_event_block(ram, offset))
        return 1;
    if (offset == kD44Offset)
        d44_note(value, ram_word(ram, offset));
    return 0;
}

uint32_t bus_filters_gp0_source(void) {
    if (g_debug_last_store_pc == kGp0FeedPc && debug_cpu_ptr)
        return (debug_cpu_ptr->gpr[4] - 4) & 0x1FFFFCu;
    return kGp0Port;
}

} // extern "C"
