// Game-specific rules on 32-bit guest stores: stores that must not reach RAM
// for this game to run, the watch on RAM word 0x79D44 and the attribution of
// GP0 words to their RAM source.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One store to RAM word 0x79D44.
typedef struct D44RingEntry {
    uint64_t seq;
    uint32_t new_value;
    uint32_t old_value;
    uint32_t store_pc;
    int32_t dma_depth;
    uint32_t dma_channel;
    uint32_t dma_madr;
    uint32_t dma_bcr;
    uint32_t frame;
} D44RingEntry;

#define BUS_FILTERS_D44_RING_SIZE 32

// Entry with sequence q sits at q mod 32; g_d44_seq counts entries ever written.
extern D44RingEntry g_d44_ring[BUS_FILTERS_D44_RING_SIZE];
extern uint64_t g_d44_seq;

// Non-zero when a word store at RAM offset `offset` from the current store PC
// must be dropped before the address decode.
int bus_filters_drop_word_store(uint32_t offset);
// The quirk step of a RAM word store: non-zero when the store must be dropped
// (memory-card event-block protection); otherwise notes the 0x79D44 watch.
int bus_filters_ram_word_store(uint32_t offset, uint32_t value);

// Cheap pre-tests for the bus's hot path: only these stores can be concerned.
static inline int bus_filters_drop_candidate(uint32_t offset) {
    return offset <= 15;
}
static inline int bus_filters_ram_word_candidate(uint32_t offset, uint32_t value) {
    return value == 0x2000u || offset == 0x79D44u;
}
// Source address that a GP0 word written now is attributed to.
uint32_t bus_filters_gp0_source(void);

#ifdef __cplusplus
}
#endif
