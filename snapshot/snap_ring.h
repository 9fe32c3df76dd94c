// A fixed-capacity store of snapshot blobs keyed by a 32-bit tick. When full
// it makes room by dropping the smallest tick. The ring owns every blob it is
// handed (malloc'd; released with free) and lends them out by peek and load.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RbeSnapSlot {
    uint32_t used;
    uint32_t tick;
    uint8_t* blob;
    uint64_t size;
} RbeSnapSlot;

typedef struct RbeSnapRing {
    RbeSnapSlot* slots;
    uint32_t depth;
    uint32_t count;
    uint32_t cursor; // where the search for a free slot begins
} RbeSnapRing;

typedef struct RbeSnapCallbacks {
    void* user;
    // A new malloc'd blob for the tick; nonzero on success. A failing save
    // leaves no blob behind.
    int (*save)(void* user, uint32_t tick, uint8_t** out_blob, uint64_t* out_size);
    int (*load)(void* user, uint32_t tick, const uint8_t* blob, uint64_t size);
} RbeSnapCallbacks;

#define RBE_SNAP_RING_DEFAULT_DEPTH 40u
#define RBE_SNAP_RING_MAX_DEPTH 512u

// Depth 0 means 40; above 512 is cut to 512. Null when memory is short.
RbeSnapRing* rbe_snap_ring_create(uint32_t depth);
void rbe_snap_ring_destroy(RbeSnapRing* ring);
void rbe_snap_ring_clear(RbeSnapRing* ring);
uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring);
int rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick);
// 1 when stored. A null blob or size 0 answers 0 and leaves the blob with the
// caller; otherwise the ring owns it from here on, stored or not.
int rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, uint8_t* blob, uint64_t size);
// The same, handing the blob the store displaces (the tick's previous one,
// or the oldest when the ring was full) to the caller instead of freeing
// it, so that its storage can take the next snapshot: *out_blob and
// *out_size, null and 0 when nothing was displaced.
int rbe_snap_ring_store_reclaim(RbeSnapRing* ring, uint32_t tick, uint8_t* blob, uint64_t size, uint8_t** out_blob,
                                uint64_t* out_size);
const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* out_size);
int rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapCallbacks* callbacks);
int rbe_snap_ring_load(const RbeSnapRing* ring, uint32_t tick, const RbeSnapCallbacks* callbacks);
int rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick);
// Drops every snapshot newer than `tick`; answers how many.
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick);
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring);

#ifdef __cplusplus
}
#endif
