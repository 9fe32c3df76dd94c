// The unknown-dispatch ring (2 MiB static) and its 1,024-slot open-addressing
// table of distinct physical targets. Recording is a ring store and a
// bounded probe. Emulation thread only.
#include "debug/unknown_dispatch.h"

#include "core/dispatch.h"

namespace {

// A slot is occupied while its key is non-zero. unknown_dispatch_take_top can set count to 0
// without clearing key, so a taken slot stays occupied and keeps its place in the probe chain.
struct UniqueSlot {
    uint32_t key; // physical target, 0 = empty
    uint64_t count;
};

// Indexed by sequence number masked with 65,535, so the record of jump s is overwritten by jump s
// + 65,536.
UnknownDispatchRecord s_unknown_ring[UNKNOWN_DISPATCH_CAPACITY];
uint64_t s_unknown_seq = 0;
UniqueSlot s_unknown_unique[UNKNOWN_DISPATCH_UNIQUE_SLOTS];
// Number of occupied slots. It only grows until unknown_dispatch_rebuild_unique resets it, and
// zeroed counts do not lower it.
int s_unknown_unique_count = 0;

// Linear probing from bits 2..11 of the target. A full table drops the hit;
// key 0 marks an empty slot, so target 0 is never entered.
void unique_count(uint32_t phys) {
    if (phys == 0)
        return;
    // Word-aligned targets spread over the table: phys 0x1F00 starts at 0x7C0 & 0x3FF, which is
    // slot 960. The masked index in the loop wraps from slot 1,023 back to 0.
    uint32_t start = (phys >> 2) & (UNKNOWN_DISPATCH_UNIQUE_SLOTS - 1);
    for (uint32_t i = 0; i < UNKNOWN_DISPATCH_UNIQUE_SLOTS; i++) {
        UniqueSlot& slot = s_unknown_unique[(start + i) & (UNKNOWN_DISPATCH_UNIQUE_SLOTS - 1)];
        if (slot.key == phys) {
            slot.count++;
            return;
        }
        if (slot.key == 0) {
            slot.key = phys;
            slot.count = 1;
            s_unknown_unique_count++;
            return;
        }
    }
}

} // namespace

extern "C" {

void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
    // Post-increment: the first jump gets sequence 0, and s_unknown_seq then equals the number of
    // jumps recorded.
    uint64_t s = s_unknown_seq++;
    UnknownDispatchRecord& r = s_unknown_ring[s & (UNKNOWN_DISPATCH_CAPACITY - 1)];
    r.seq = s;
    r.addr = addr;
    r.phys = phys;
    r.ra = ra;
    r.a0 = a0;
    r.a1 = a1;
    r.frame = parity_host_frame();
    unique_count(phys);
}

uint64_t crash_trace_unknown_seq_get(void) {
    return s_unknown_seq;
}

void crash_trace_unknown_get(UnknownDispatchRecord* dst, uint32_t index) {
    if (dst)
        *dst = s_unknown_ring[index & (UNKNOWN_DISPATCH_CAPACITY - 1)];
}

int unknown_dispatch_unique_count(void) {
    return s_unknown_unique_count;
}

int unknown_dispatch_unique_slot(uint32_t index, uint32_t* phys, uint64_t* count) {
    if (index >= UNKNOWN_DISPATCH_UNIQUE_SLOTS || s_unknown_unique[index].key == 0)
        return 0;
    if (phys)
        *phys = s_unknown_unique[index].key;
    if (count)
        *count = s_unknown_unique[index].count;
    return 1;
}

int unknown_dispatch_take_top(uint32_t* phys, uint64_t* count) {
    int best = -1;
    for (uint32_t i = 0; i < UNKNOWN_DISPATCH_UNIQUE_SLOTS; i++) {
        const UniqueSlot& slot = s_unknown_unique[i];
        if (slot.key != 0 && slot.count > 0 && (best < 0 || slot.count > s_unknown_unique[best].count))
            best = (int)i;
    }
    if (best < 0)
        return 0;
    if (phys)
        *phys = s_unknown_unique[best].key;
    if (count)
        *count = s_unknown_unique[best].count;
    // The count is zeroed and the key kept, so repeated calls hand out targets in descending
    // order. Later hits on a taken target count up again from 0.
    s_unknown_unique[best].count = 0;
    return 1;
}

void unknown_dispatch_rebuild_unique(void) {
    for (UniqueSlot& slot : s_unknown_unique)
        slot = UniqueSlot{};
    s_unknown_unique_count = 0;
    // Replays at most the newest 65,536 jumps. With s_unknown_seq at 70,000, held is 65,536 and
    // sequences 4,464 to 69,999 are counted again.
    uint64_t held = s_unknown_seq < UNKNOWN_DISPATCH_CAPACITY ? s_unknown_seq : UNKNOWN_DISPATCH_CAPACITY;
    for (uint64_t s = s_unknown_seq - held; s < s_unknown_seq; s++)
        unique_count(s_unknown_ring[s & (UNKNOWN_DISPATCH_CAPACITY - 1)].phys);
}

} // extern "C"
