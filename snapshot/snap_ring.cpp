/*
 * Keeps snapshot blobs in a fixed array of slots that is searched linearly by tick; a slot is live
 * only while its used flag is set, and count tracks the live slots. A store replaces a tick's blob
 * in place, else fills the first free slot from the cursor onward, else evicts the smallest tick.
 * Save and load wrap store and find around the caller's callbacks. Drop and clear free the blobs
 * and zero their slots.
 */
#include "snapshot/snap_ring.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Returns the first used slot with this tick, or null for a null ring, so every public call that
// goes through find accepts a null ring.
RbeSnapSlot* find(const RbeSnapRing* ring, uint32_t tick) {
    if (!ring)
        return nullptr;
    for (uint32_t i = 0; i < ring->depth; i++)
        if (ring->slots[i].used && ring->slots[i].tick == tick)
            return &ring->slots[i];
    return nullptr;
}

void release(RbeSnapSlot* slot) {
    free(slot->blob);
    // Zeroing clears used, so the slot reads as free; the blob is freed first because its pointer
    // is wiped here.
    memset(slot, 0, sizeof *slot);
}

void release_all(RbeSnapRing* ring) {
    for (uint32_t i = 0; i < ring->depth; i++)
        release(&ring->slots[i]);
}

void put(RbeSnapRing* ring, uint32_t index, uint32_t tick, uint8_t* blob, uint64_t size) {
    RbeSnapSlot& s = ring->slots[index];
    s.used = 1;
    s.tick = tick;
    s.blob = blob;
    s.size = size;
    // The next free-slot search begins just past the slot written, wrapping: with depth 4, writing
    // index 3 leaves the cursor at 0.
    ring->cursor = (index + 1) % ring->depth;
}

void drop(RbeSnapRing* ring, RbeSnapSlot* slot) {
    release(slot);
    // The guard keeps count from wrapping below zero.
    if (ring->count)
        ring->count--;
}

} // namespace

extern "C" {

RbeSnapRing* rbe_snap_ring_create(uint32_t depth) {
    if (depth == 0)
        depth = RBE_SNAP_RING_DEFAULT_DEPTH;
    if (depth > RBE_SNAP_RING_MAX_DEPTH)
        depth = RBE_SNAP_RING_MAX_DEPTH;
    RbeSnapRing* ring = static_cast<RbeSnapRing*>(calloc(1, sizeof(RbeSnapRing)));
    if (!ring)
        return nullptr;
    ring->slots = static_cast<RbeSnapSlot*>(calloc(depth, sizeof(RbeSnapSlot)));
    // If the slot array cannot be allocated, the ring itself is freed so nothing leaks.
    if (!ring->slots) {
        free(ring);
        return nullptr;
    }
    ring->depth = depth;
    return ring;
}

void rbe_snap_ring_destroy(RbeSnapRing* ring) {
    if (!ring)
        return;
    release_all(ring);
    free(ring->slots);
    free(ring);
}

void rbe_snap_ring_clear(RbeSnapRing* ring) {
    if (!ring)
        return;
    release_all(ring);
    ring->count = 0;
    ring->cursor = 0;
}

uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring) {
    return ring ? ring->depth : 0;
}

uint32_t rbe_snap_ring_count(const RbeSnapRing* ring) {
    return ring ? ring->count : 0;
}

int rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick) {
    return find(ring, tick) ? 1 : 0;
}

int rbe_snap_ring_store_reclaim(RbeSnapRing* ring, uint32_t tick, uint8_t* blob, uint64_t size, uint8_t** out_blob,
                                uint64_t* out_size) {
    *out_blob = nullptr;
    *out_size = 0;
    if (!ring || !blob || size == 0)
        return 0;
    // Same tick: the old blob goes to the caller, and count and cursor stay unchanged.
    if (RbeSnapSlot* same = find(ring, tick)) {
        *out_blob = same->blob;
        *out_size = same->size;
        same->blob = blob;
        same->size = size;
        return 1;
    }
    // The search wraps from the cursor: with depth 4 and cursor 2 it visits 2, 3, 0, 1.
    if (ring->count < ring->depth) {
        for (uint32_t n = 0; n < ring->depth; n++) {
            const uint32_t i = (ring->cursor + n) % ring->depth;
            if (!ring->slots[i].used) {
                put(ring, i, tick, blob, size);
                ring->count++;
                return 1;
            }
        }
    }
    // Full: the oldest tick gives way, the last of equals when the
    // bookkeeping ever let two share one.
    uint32_t victim = ring->depth;
    for (uint32_t i = 0; i < ring->depth; i++)
        if (ring->slots[i].used && (victim == ring->depth || ring->slots[i].tick <= ring->slots[victim].tick))
            victim = i;
    // No used slot was found. The ring already owns the blob, so it frees it and answers 0.
    if (victim == ring->depth) {
        free(blob);
        return 0;
    }
    *out_blob = ring->slots[victim].blob;
    *out_size = ring->slots[victim].size;
    // put overwrites the victim without freeing it, since its blob was just handed out. Count
    // stays the same because the slot stays used.
    put(ring, victim, tick, blob, size);
    return 1;
}

int rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, uint8_t* blob, uint64_t size) {
    uint8_t* displaced = nullptr;
    uint64_t displaced_size = 0;
    const int stored = rbe_snap_ring_store_reclaim(ring, tick, blob, size, &displaced, &displaced_size);
    // When nothing was displaced, displaced is null and free does nothing.
    free(displaced);
    return stored;
}

const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* out_size) {
    const RbeSnapSlot* s = find(ring, tick);
    if (out_size)
        *out_size = s ? s->size : 0;
    return s ? s->blob : nullptr;
}

int rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapCallbacks* callbacks) {
    if (!ring || !callbacks || !callbacks->save)
        return 0;
    uint8_t* blob = nullptr;
    uint64_t size = 0;
    // A failed or empty save stores nothing and answers 0.
    if (!callbacks->save(callbacks->user, tick, &blob, &size) || !blob || size == 0)
        return 0;
    return rbe_snap_ring_store(ring, tick, blob, size) == 1 ? 1 : 0;
}

int rbe_snap_ring_load(const RbeSnapRing* ring, uint32_t tick, const RbeSnapCallbacks* callbacks) {
    if (!ring || !callbacks || !callbacks->load)
        return 0;
    const RbeSnapSlot* s = find(ring, tick);
    if (!s || !s->blob || s->size == 0)
        return 0;
    // The callback borrows the blob; the ring keeps it.
    return callbacks->load(callbacks->user, tick, s->blob, s->size);
}

int rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick) {
    RbeSnapSlot* s = find(ring, tick);
    if (!s)
        return 0;
    drop(ring, s);
    return 1;
}

uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick) {
    if (!ring)
        return 0;
    uint32_t dropped = 0;
    // Scans every slot, and count drops by one per freed slot.
    for (uint32_t i = 0; i < ring->depth; i++)
        if (ring->slots[i].used && ring->slots[i].tick > tick) {
            drop(ring, &ring->slots[i]);
            dropped++;
        }
    return dropped;
}

uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring) {
    if (!ring)
        return 0;
    // The flag lets the first used slot seed the minimum even when its tick is large. An empty
    // ring answers 0.
    bool any = false;
    uint32_t oldest = 0;
    for (uint32_t i = 0; i < ring->depth; i++)
        if (ring->slots[i].used && (!any || ring->slots[i].tick < oldest)) {
            oldest = ring->slots[i].tick;
            any = true;
        }
    return oldest;
}

uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring) {
    if (!ring)
        return 0;
    // Starting at 0 means an empty ring and a ring holding only tick 0 both answer 0.
    uint32_t newest = 0;
    for (uint32_t i = 0; i < ring->depth; i++)
        if (ring->slots[i].used && ring->slots[i].tick > newest)
            newest = ring->slots[i].tick;
    return newest;
}

} // extern "C"
