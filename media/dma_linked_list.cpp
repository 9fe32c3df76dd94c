// DMA channel 2's linked-list walker. Each node is a header word (next-node
// address in the low 24 bits, packet word count in the top 8) followed by its
// packet. The walk is a small state machine stepped by guest cycles: 8 cycles
// before each header, 5 from a non-empty header to its packet, and the
// packet's own words (plus 8 when more nodes follow) after it. Circular chains
// end at the node limit with an aborted completion instead of hanging the
// emulation. This file knows nothing of the GPU or the channel registers: the
// operations table carries both.
//
// A frame's ordering table is thousands of nodes, and every header and packet
// word is a resolve and a read. When the table's memory slots are the DMA's
// own guest-memory ones (always, in the running system), the steps are
// compiled with those two inlined, which leaves one call per packet word (the
// emit) instead of three, and a packet inside RAM is sent as one run of
// bytes; any other table goes through its pointers.
#include "media/dma_linked_list.h"

#include "core/bus.h"

#include <string.h>

namespace {

constexpr uint32_t kHeaderCycles = 8;
constexpr uint32_t kPacketLeadCycles = 5;

// Memory through the table's slots; an empty resolve slot uses addresses as they are.
struct TableMemory {
    const GpuLinkedListOps* ops;
    void* ctx;
    uint32_t resolve(uint32_t address) const {
        return ops->resolve_address ? ops->resolve_address(ctx, address) : address;
    }
    uint32_t read(uint32_t address) const { return ops->read_word(ctx, address); }
    static const uint8_t* run(uint32_t, uint32_t) { return nullptr; }
};

// gpu_ll_resolve_address and gpu_ll_read_word, inlined.
struct GuestMemory {
    // A packet that starts in RAM and ends before its top reads as one run
    // of bytes: resolving each next word would give the next address.
    static const uint8_t* run(uint32_t address, uint32_t count) {
        return address < PSX_RAM_SIZE && PSX_RAM_SIZE - address >= 4 * count ? g_psx_ram + address : nullptr;
    }
    static uint32_t resolve(uint32_t address) {
        // Below the GPU-DMA arena an address can only wrap into RAM, which
        // needs no call into the bus.
        if ((address & 0xFFFFFCu) < 0xF00000u)
            return address & (PSX_RAM_SIZE - 4);
        return psx_mod_gpu_dma_resolve_address(address);
    }
    // RAM is read as the DMA's other bulk paths read it, without the hooks
    // the bus keeps for the CPU's own accesses; the arena goes through the bus.
    static uint32_t read(uint32_t address) {
        if (address < PSX_RAM_SIZE) {
            uint32_t word;
            memcpy(&word, g_psx_ram + address, sizeof word);
            return word;
        }
        return psx_read_word(address);
    }
};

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

// Steps are kept out of line so that the advance call, which mostly counts
// down, and each kind of step pay only for the registers they use.
template <class Memory>
__attribute__((noinline)) void step_header(GpuLinkedListWalk* walk, const GpuLinkedListOps* ops, void* ctx,
                                           const Memory memory) {
    if (walk->nodes_visited >= walk->node_limit) {
        abort_walk(walk, ops, ctx);
        return;
    }
    const uint32_t node = memory.resolve(walk->current);
    const uint32_t header = memory.read(node);
    const uint32_t packet_words = header >> 24;
    walk->current = node;
    walk->packet_words = packet_words;
    walk->next = header & 0xFFFFFFu;
    walk->nodes_visited++;
    walk->words++;
    if (packet_words > 0) {
        walk->phase = GPU_LL_PHASE_PACKET;
        walk->node_accepted = 1;
        walk->cycles = kPacketLeadCycles;
        return;
    }
    walk->rank++;
    walk->node_accepted = uint8_t(begin_node(ops, ctx, node, 0) ? 1 : 0);
    if (walk->next == GPU_LL_END) {
        finish(walk, ops, ctx);
        return;
    }
    walk->current = memory.resolve(walk->next);
    walk->cycles = kHeaderCycles;
}

template <class Memory>
void send_packet(const GpuLinkedListOps* ops, void* ctx, const Memory& memory, uint32_t address, uint32_t count) {
    void (*const emit)(void*, uint32_t, uint32_t) = ops->emit_word;
    if (const uint8_t* bytes = memory.run(address, count)) {
        if (!emit)
            return;
        for (uint32_t i = 0; i < count; i++, address += 4, bytes += 4) {
            uint32_t word;
            memcpy(&word, bytes, sizeof word);
            emit(ctx, address, word);
        }
        return;
    }
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t word = memory.read(address);
        if (emit)
            emit(ctx, address, word);
        address = memory.resolve(address + 4);
    }
}

template <class Memory>
__attribute__((noinline)) void step_packet(GpuLinkedListWalk* walk, const GpuLinkedListOps* ops, void* ctx,
                                           const Memory memory) {
    const uint32_t count = walk->packet_words;
    const uint32_t node = walk->current;
    const uint32_t first = memory.resolve(node + 4);
    const bool accepted = begin_node(ops, ctx, node, count) != 0;
    walk->node_accepted = uint8_t(accepted ? 1 : 0);
    if (accepted)
        send_packet(ops, ctx, memory, first, count);
    walk->words += count;
    if (walk->next == GPU_LL_END) {
        walk->phase = GPU_LL_PHASE_FINISHED;
        walk->cycles = count;
    } else {
        walk->phase = GPU_LL_PHASE_HEADER;
        walk->current = memory.resolve(walk->next);
        walk->cycles = count + kHeaderCycles;
    }
}

template <class Memory>
inline void step(GpuLinkedListWalk* walk, const GpuLinkedListOps* ops, void* ctx, const Memory& memory) {
    switch (walk->phase) {
    case GPU_LL_PHASE_HEADER:
        step_header(walk, ops, ctx, memory);
        break;
    case GPU_LL_PHASE_PACKET:
        step_packet(walk, ops, ctx, memory);
        break;
    case GPU_LL_PHASE_FINISHED:
        finish(walk, ops, ctx);
        break;
    default:
        abort_walk(walk, ops, ctx);
        break;
    }
}

} // namespace

extern "C" {

uint32_t gpu_ll_resolve_address(void*, uint32_t address) {
    return GuestMemory::resolve(address);
}

uint32_t gpu_ll_read_word(void*, uint32_t address) {
    return GuestMemory::read(address);
}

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
    if (ops->resolve_address == gpu_ll_resolve_address && ops->read_word == gpu_ll_read_word)
        step(walk, ops, ctx, GuestMemory{});
    else
        step(walk, ops, ctx, TableMemory{ops, ctx});
}

} // extern "C"
