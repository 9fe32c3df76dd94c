// The snapshot ring: capacity rules, oldest-tick eviction, ownership of the
// blobs it is handed (the sanitizer build catches a double free or a leak).
#include "snapshot/snap_ring.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

namespace {

// Tying the ring to scope means every early return from a failed ASSERT still calls
// rbe_snap_ring_destroy, so the sanitizer build sees only leaks that the ring itself causes.
struct RingDeleter {
    void operator()(RbeSnapRing* r) const { rbe_snap_ring_destroy(r); }
};
using Ring = std::unique_ptr<RbeSnapRing, RingDeleter>;

// Blobs come from malloc because a successful store hands them to the ring, which frees them
// later. The fill byte lets a test tell blobs apart by reading any one byte, as back[7] == 10 does
// below.
uint8_t* blob_of(uint8_t fill, size_t size = 16) {
    uint8_t* b = static_cast<uint8_t*>(malloc(size));
    memset(b, fill, size);
    return b;
}

// The ring is probed only at these seven ticks, so the result comes back in ascending order and
// any other stored tick, such as 7, never shows up in it.
std::vector<uint32_t> ticks(const RbeSnapRing* r) {
    std::vector<uint32_t> out;
    for (uint32_t t : {0u, 5u, 10u, 20u, 30u, 40u, 0xFFFFFFFFu})
        if (rbe_snap_ring_has(r, t))
            out.push_back(t);
    return out;
}

// A request of 0 gets the default depth of 40, requests above 512 are clamped to 512, and 1 is
// kept as it is. A null ring reports 0 for depth and count, and destroy and clear accept null.
TEST(SnapRing, DepthRules) {
    for (auto [asked, got] :
         std::vector<std::pair<uint32_t, uint32_t>>{{0, 40}, {1, 1}, {512, 512}, {513, 512}, {1000, 512}}) {
        Ring r(rbe_snap_ring_create(asked));
        ASSERT_TRUE(r);
        EXPECT_EQ(rbe_snap_ring_depth(r.get()), got) << asked;
        EXPECT_EQ(rbe_snap_ring_count(r.get()), 0u);
    }
    EXPECT_EQ(rbe_snap_ring_depth(nullptr), 0u);
    EXPECT_EQ(rbe_snap_ring_count(nullptr), 0u);
    rbe_snap_ring_destroy(nullptr);
    rbe_snap_ring_clear(nullptr);
}

// Eviction picks the smallest stored tick, not the oldest insertion, and never refuses the
// incoming tick. With 10, 20 and 30 held, storing 40 leaves {20, 30, 40}, and storing 5 also
// evicts 10, which leaves {5, 20, 30}.
TEST(SnapRing, FullRingDropsTheSmallestTick) {
    for (uint32_t incoming : {40u, 5u}) {
        Ring r(rbe_snap_ring_create(3));
        for (uint32_t t : {10u, 20u, 30u})
            ASSERT_EQ(rbe_snap_ring_store(r.get(), t, blob_of(uint8_t(t)), 16), 1);
        ASSERT_EQ(rbe_snap_ring_store(r.get(), incoming, blob_of(1), 16), 1);
        std::vector<uint32_t> want = {20, 30, incoming};
        // ticks() returns ascending order, so the expectation is sorted to match it.
        std::sort(want.begin(), want.end());
        EXPECT_EQ(ticks(r.get()), want) << incoming;
        EXPECT_EQ(rbe_snap_ring_count(r.get()), 3u);
    }
}

// Oldest and newest are decided by tick value, not by store order: 0xFFFFFFFF is stored first yet
// is reported as newest.
TEST(SnapRing, ReplacePeekAndTickOrder) {
    Ring r(rbe_snap_ring_create(4));
    // An empty ring answers 0 for both, so these calls alone can't tell it from a ring whose only
    // tick is 0.
    EXPECT_EQ(rbe_snap_ring_oldest_tick(r.get()), 0u) << "empty";
    EXPECT_EQ(rbe_snap_ring_newest_tick(r.get()), 0u) << "empty";
    ASSERT_EQ(rbe_snap_ring_store(r.get(), 0xFFFFFFFFu, blob_of(0xAA, 8), 8), 1);
    ASSERT_EQ(rbe_snap_ring_store(r.get(), 10, blob_of(0x10), 16), 1);
    ASSERT_EQ(rbe_snap_ring_store(r.get(), 10, blob_of(0x11, 32), 32), 1) << "replace";
    EXPECT_EQ(rbe_snap_ring_count(r.get()), 2u) << "a replace keeps the count";
    EXPECT_EQ(rbe_snap_ring_newest_tick(r.get()), 0xFFFFFFFFu);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(r.get()), 10u);
    // The size is preset to 99 so the checks show that peek writes it both on a hit (32) and on a
    // miss (0).
    uint64_t size = 99;
    const uint8_t* p = rbe_snap_ring_peek(r.get(), 10, &size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(p[31], 0x11);
    EXPECT_TRUE(rbe_snap_ring_has(r.get(), 10)) << "peek lends";
    size = 99;
    EXPECT_EQ(rbe_snap_ring_peek(r.get(), 11, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(rbe_snap_ring_peek(r.get(), 11, nullptr), nullptr);
    EXPECT_EQ(rbe_snap_ring_peek(nullptr, 10, &size), nullptr);

    // A ring holding only tick 0 answers like an empty one.
    Ring zero(rbe_snap_ring_create(2));
    // Tick 0 is real data here, yet oldest and newest both answer 0, exactly as for an empty ring,
    // so callers need count or has to tell the two cases apart.
    ASSERT_EQ(rbe_snap_ring_store(zero.get(), 0, blob_of(0), 4), 1);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(zero.get()), 0u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(zero.get()), 0u);
}

// Each refusal (null blob, zero size, null ring) returns 0 and leaves the blob with the caller.
// The free below would be a double free under the sanitizer if the ring had taken it.
TEST(SnapRing, RefusedStoresTakeNothing) {
    Ring r(rbe_snap_ring_create(2));
    uint8_t* mine = blob_of(7);
    EXPECT_EQ(rbe_snap_ring_store(r.get(), 1, nullptr, 16), 0);
    EXPECT_EQ(rbe_snap_ring_store(r.get(), 1, mine, 0), 0);
    EXPECT_EQ(rbe_snap_ring_store(nullptr, 1, mine, 16), 0);
    EXPECT_EQ(mine[15], 7) << "still the caller's";
    free(mine);
    EXPECT_EQ(rbe_snap_ring_count(r.get()), 0u);
}

// The reclaiming store returns a displaced blob through the out-parameters instead of freeing it.
// back starts as a non-null value so the test can prove the call writes nullptr when nothing is
// displaced.
TEST(SnapRing, ReclaimingStoreHandsBackWhatItDisplaces) {
    Ring r(rbe_snap_ring_create(2));
    uint8_t* back = reinterpret_cast<uint8_t*>(1);
    uint64_t size = 99;
    ASSERT_EQ(rbe_snap_ring_store_reclaim(r.get(), 10, blob_of(10, 8), 8, &back, &size), 1);
    EXPECT_EQ(back, nullptr) << "room left: nothing displaced";
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(rbe_snap_ring_store_reclaim(r.get(), 20, blob_of(20), 16, &back, &size), 1);
    EXPECT_EQ(back, nullptr);

    // A replace hands back the tick's previous blob.
    ASSERT_EQ(rbe_snap_ring_store_reclaim(r.get(), 10, blob_of(11, 24), 24, &back, &size), 1);
    // Replacing tick 10 returns its earlier 8-byte blob filled with 10. The caller now owns that
    // blob and must free it.
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(back[7], 10);
    free(back);
    EXPECT_EQ(rbe_snap_ring_count(r.get()), 2u);

    // Full: the oldest tick's blob comes back instead of being freed.
    ASSERT_EQ(rbe_snap_ring_store_reclaim(r.get(), 30, blob_of(30), 16, &back, &size), 1);
    // With ticks 10 and 20 held in a depth-2 ring, storing 30 evicts tick 10, the smallest, and
    // returns its 24-byte blob of 11s.
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(size, 24u);
    EXPECT_EQ(back[23], 11);
    free(back);
    EXPECT_EQ(ticks(r.get()), (std::vector<uint32_t>{20, 30}));

    // Refused stores displace nothing and leave the blob with the caller.
    uint8_t* mine = blob_of(7);
    // The refused call still writes nullptr to back, so a caller can't mistake the stale value for
    // a displaced blob.
    EXPECT_EQ(rbe_snap_ring_store_reclaim(r.get(), 40, mine, 0, &back, &size), 0);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(rbe_snap_ring_store_reclaim(nullptr, 40, mine, 16, &back, &size), 0);
    EXPECT_EQ(back, nullptr);
    free(mine);
    EXPECT_EQ(ticks(r.get()), (std::vector<uint32_t>{20, 30}));
}

// drop_after(t) removes every tick strictly above t and returns how many it removed. With {0, 10,
// 30} left after dropping 20, drop_after(0) removes 10 and 30, returns 2 and leaves {0}. drop_tick
// returns 1 the first time and 0 once the tick is gone.
TEST(SnapRing, DropsAndClear) {
    Ring r(rbe_snap_ring_create(5));
    for (uint32_t t : {0u, 10u, 20u, 30u})
        rbe_snap_ring_store(r.get(), t, blob_of(uint8_t(t)), 16);
    EXPECT_EQ(rbe_snap_ring_drop_after(r.get(), 30), 0u);
    EXPECT_EQ(rbe_snap_ring_drop_after(r.get(), 99), 0u);
    EXPECT_EQ(rbe_snap_ring_drop_tick(r.get(), 20), 1);
    EXPECT_EQ(rbe_snap_ring_drop_tick(r.get(), 20), 0);
    EXPECT_EQ(rbe_snap_ring_count(r.get()), 3u);
    EXPECT_EQ(rbe_snap_ring_drop_after(r.get(), 0), 2u);
    EXPECT_EQ(ticks(r.get()), std::vector<uint32_t>{0});
    EXPECT_EQ(rbe_snap_ring_count(r.get()), 1u);
    EXPECT_EQ(rbe_snap_ring_drop_after(nullptr, 0), 0u);

    rbe_snap_ring_clear(r.get());
    EXPECT_EQ(rbe_snap_ring_count(r.get()), 0u);
    rbe_snap_ring_store(r.get(), 7, blob_of(1), 16);
    // This reads the slot array directly, so it depends on the RbeSnapRing field layout and breaks
    // if slots or their tick and used fields change.
    EXPECT_EQ(r->slots[0].tick, 7u) << "after a clear the slots fill from index 0";
    EXPECT_EQ(r->slots[0].used, 1u);
}

// Counts the callback calls through the user pointer. Setting fail makes the save callback report
// failure.
struct Calls {
    int saves = 0, loads = 0;
    bool fail = false;
    uint64_t loaded_size = 0;
};

// The save callback gets *out null and *size 0, and the ring stores the blob it returns under the
// given tick, taking ownership. A load passes the stored blob to the load callback and returns
// that callback's result (42) as is.
TEST(SnapRing, SaveAndLoadThroughCallbacks) {
    Ring r(rbe_snap_ring_create(2));
    Calls calls;
    RbeSnapCallbacks cb{&calls,
                        [](void* u, uint32_t tick, uint8_t** out, uint64_t* size) {
                            Calls* c = static_cast<Calls*>(u);
                            c->saves++;
                            EXPECT_EQ(*out, nullptr);
                            EXPECT_EQ(*size, 0u);
                            if (c->fail)
                                return 0;
                            *out = blob_of(uint8_t(tick), 24);
                            *size = 24;
                            return 1;
                        },
                        [](void* u, uint32_t, const uint8_t*, uint64_t size) {
                            Calls* c = static_cast<Calls*>(u);
                            c->loads++;
                            c->loaded_size = size;
                            return 42;
                        }};
    EXPECT_EQ(rbe_snap_ring_save(r.get(), 3, &cb), 1);
    EXPECT_EQ(rbe_snap_ring_load(r.get(), 3, &cb), 42);
    EXPECT_EQ(calls.loaded_size, 24u);
    EXPECT_TRUE(rbe_snap_ring_has(r.get(), 3)) << "a load leaves the blob in the ring";
    EXPECT_EQ(rbe_snap_ring_load(r.get(), 4, &cb), 0) << "missing tick";
    calls.fail = true;
    // A failed save callback leaves the ring without that tick.
    EXPECT_EQ(rbe_snap_ring_save(r.get(), 5, &cb), 0);
    EXPECT_FALSE(rbe_snap_ring_has(r.get(), 5));
    RbeSnapCallbacks none{};
    EXPECT_EQ(rbe_snap_ring_save(r.get(), 5, &none), 0);
    EXPECT_EQ(rbe_snap_ring_load(r.get(), 3, &none), 0);
    EXPECT_EQ(rbe_snap_ring_save(r.get(), 5, nullptr), 0);
    EXPECT_EQ(rbe_snap_ring_load(nullptr, 3, &cb), 0);
    // A missing tick, missing callbacks or a null ring never reach the load callback, so only the
    // first load was counted.
    EXPECT_EQ(calls.loads, 1);
}

} // namespace
