// DMA channel 2's linked-list walker. Each node is a header word (next-node
// address in the low 24 bits, packet word count in the top 8) followed by its
// packet. The walk is a small state machine stepped by guest cycles: 8 cycles
// before each header, 5 from a non-empty header to its packet, and the
// packet's own words (plus 8 when more nodes follow) after it. Circular chains
// end at the node limit with an aborted completion instead of hanging the
// emulation. This file knows nothing of the GPU or the channel registers: the
// operations table carries both.
#include "media/dma_linked_list.h"

#include <string.h>

namespace {

constexpr uint32_t kHeaderCycles = 8;
constexpr uint32_t kPacketLeadCycles = 5;

uint32_t resolve(const GpuLinkedListOps* ops, void* ctx, uint32_t address) {
    return ops->resolve_address ? ops->resolve_address(ctx, address) : address;
}

int begin_node(const GpuLinkedListOps* ops, void* ctx, uint32_t node, uint32_t packet_words) {
    return ops->begin_node ? ops->begin_node(ctx, node, packet_words) : 1;
}

void finish(GpuLinkedListWalk* walk, const GpuLinkedListOps* ops, void* ctx) {
    walk->active = 0;
    walk->phase = 0;
    walk->cycles = 0;
    if (ops->complete)
        ops->complete(ctx, walk->aborted);
}

void abort_walk(GpuLinkedListWalk* walk, const GpuLinkedListOps* ops, void* ctx) {
    walk->aborted = 1;
    finish(walk, ops, ctx);
}

void step_header(GpuLinkedListWalk* walk, const GpuLinkedListOps* ops, void* ctx) {
    if (walk->nodes_visited >= walk->node_limit) {
        abort_walk(walk, ops, ctx);
        return;
    }
    walk->current = resolve(ops, ctx, walk->current);
    const uint32_t header = ops->read_word(ctx, walk->current);
    walk->packet_words = header >> 24;
    walk->next = header & 0xFFFFFFu;
    walk->nodes_visited++;
    walk->words++;
    if (walk->packet_words > 0) {
        walk->phase = GPU_LL_PHASE_PACKET;
        walk->node_accepted = 1;
        walk->cycles = kPacketLeadCycles;
        return;
    }
    walk->rank++;
    walk->node_accepted = uint8_t(begin_node(ops, ctx, walk->current, 0) ? 1 : 0);
    if (walk->next == GPU_LL_END) {
        finish(walk, ops, ctx);
        return;
    }
    walk->current = resolve(ops, ctx, walk->next);
    walk->cycles = kHeaderCycles;
}

void step_packet(GpuLinkedListWalk* walk, const GpuLinkedListOps* ops, void* ctx) {
    const uint32_t count = walk->packet_words;
    uint32_t address = resolve(ops, ctx, walk->current + 4);
    walk->node_accepted = uint8_t(begin_node(ops, ctx, walk->current, count) ? 1 : 0);
    if (walk->node_accepted) {
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t word = ops->read_word(ctx, address);
            if (ops->emit_word)
                ops->emit_word(ctx, address, word);
            address = resolve(ops, ctx, address + 4);
        }
    }
    walk->words += count;
    if (walk->next == GPU_LL_END) {
        walk->phase = GPU_LL_PHASE_FINISHED;
        walk->cycles = count;
    } else {
        walk->phase = GPU_LL_PHASE_HEADER;
        walk->current = resolve(ops, ctx, walk->next);
        walk->cycles = count + kHeaderCycles;
    }
}

} // namespace

extern "C" {

void dma_gpu_ll_start(GpuLinkedListWalk* walk, uint32_t address, uint32_t node_limit) {
    memset(walk, 0, sizeof *walk);
    walk->active = 1;
    walk->phase = GPU_LL_PHASE_HEADER;
    walk->start = address;
    walk->current = address;
    walk->cycles = kHeaderCycles;
    walk->node_limit = node_limit;
    walk->rank = -1;
}

void dma_gpu_ll_cancel(GpuLinkedListWalk* walk) {
    memset(walk, 0, sizeof *walk);
}

uint32_t dma_gpu_ll_cycles_to_event(const GpuLinkedListWalk* walk) {
    if (!walk->active)
        return 0xFFFFFFFFu;
    return walk->cycles > 1 ? walk->cycles : 1;
}

void dma_gpu_ll_advance(GpuLinkedListWalk* walk, uint32_t cycles, const GpuLinkedListOps* ops, void* ctx) {
    if (!ops || !ops->read_word || cycles == 0 || !walk->active)
        return;
    if (cycles < walk->cycles) {
        walk->cycles -= cycles;
        return;
    }
    // Cycles beyond the step are dropped: the DMA's event queries bring the
    // schedule back in time for the next one.
    walk->cycles = 0;
    switch (walk->phase) {
    case GPU_LL_PHASE_HEADER:
        step_header(walk, ops, ctx);
        break;
    case GPU_LL_PHASE_PACKET:
        step_packet(walk, ops, ctx);
        break;
    case GPU_LL_PHASE_FINISHED:
        finish(walk, ops, ctx);
        break;
    default:
        abort_walk(walk, ops, ctx);
        break;
    }
}

} // extern "C"
