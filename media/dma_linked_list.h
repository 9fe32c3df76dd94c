// DMA channel 2's linked-list walker: sends the GPU a chain of packets in
// guest RAM in steps paced by guest cycles, so that the packets arrive over
// time and the channel completes late, as on the console.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Field order is the snapshot order.
typedef struct GpuLinkedListWalk {
    uint8_t active;
    uint8_t phase; // GPU_LL_PHASE_*
    uint8_t node_accepted;
    uint8_t aborted; // the node limit was reached
    uint32_t start;
    uint32_t current; // address of the current node's header
    uint32_t next;    // next-node address from the current header
    uint32_t packet_words;
    uint32_t cycles; // guest cycles until the next step
    uint32_t nodes_visited;
    uint32_t node_limit;
    uint32_t words; // headers plus packet words walked
    int32_t rank;   // empty nodes walked, from -1: the ordering-table rank
} GpuLinkedListWalk;

enum {
    GPU_LL_PHASE_HEADER = 1,
    GPU_LL_PHASE_PACKET = 2,
    GPU_LL_PHASE_FINISHED = 3,
};

#define GPU_LL_NODE_LIMIT 0x40000u
#define GPU_LL_END 0x00FFFFFFu

// What the walker calls; every slot but read_word may be null: addresses are
// then used as they are, every node is accepted, packet words are read and
// dropped and completion does nothing further.
typedef struct GpuLinkedListOps {
    uint32_t (*resolve_address)(void* ctx, uint32_t address);
    uint32_t (*read_word)(void* ctx, uint32_t address);
    int (*begin_node)(void* ctx, uint32_t node, uint32_t packet_words); // 0 = skip the packet
    void (*emit_word)(void* ctx, uint32_t address, uint32_t word);
    void (*complete)(void* ctx, int aborted);
} GpuLinkedListOps;

// The DMA controller's operations: guest RAM to GP0, completing channel 2.
extern const GpuLinkedListOps gpu_ll_ops;

// Its guest-memory slots: an address as psx_mod_gpu_dma_resolve_address maps
// it (the GPU-DMA arena, else RAM), and the word there (RAM read directly,
// the arena through psx_read_word). A table with both walks without calling
// them through its pointers.
uint32_t gpu_ll_resolve_address(void* ctx, uint32_t address);
uint32_t gpu_ll_read_word(void* ctx, uint32_t address);

void dma_gpu_ll_start(GpuLinkedListWalk* walk, uint32_t address, uint32_t node_limit);
// Forgets the walk without completing it.
void dma_gpu_ll_cancel(GpuLinkedListWalk* walk);
// 0xFFFFFFFF when inactive, else the cycles to the next step (at least 1).
uint32_t dma_gpu_ll_cycles_to_event(const GpuLinkedListWalk* walk);
// Counts `cycles` down; when the next step falls due, runs exactly that step.
void dma_gpu_ll_advance(GpuLinkedListWalk* walk, uint32_t cycles, const GpuLinkedListOps* ops, void* ctx);

#ifdef __cplusplus
}
#endif
