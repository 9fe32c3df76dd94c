// Game-specific store rules, the 0x79D44 watch and GP0 source attribution.
#include "core/bus_filters.h"
#include "host/present.h"
#include "media/dma.h"
#include "tests/core/machine_fixture.h"

#include <gtest/gtest.h>

using fakes::Call;
using machine_test::Machine;

namespace {

// Sets the recorded store PC before storing, so the filters judge the store as coming from `pc`;
// width 4 stores a word, any other a byte.
void store_from(uint32_t pc, uint32_t address, uint32_t value, int width = 4) {
    g_debug_last_store_pc = pc;
    if (width == 4)
        psx_write_word(address, value);
    else
        psx_write_byte(address, value);
}

TEST_F(Machine, Word0StoresFromListedPcsAreDroppedOnceTheGameStarted) {
    store_from(0xBFC04E90, 0x80000000, 5);
    EXPECT_EQ(psx_read_word(0), 5u) << "before the game starts the store lands";

    // Game start clears the low scratch; the fakes are reset afterwards so only calls made by the
    // dropped store are recorded.
    fntrace_mark_game_started(&cpu);
    const uint64_t stores = g_guest_store_count;
    fakes::reset();
    store_from(0xBFC04E90, 0x80000000, 6);
    EXPECT_EQ(psx_read_word(0), 0u) << "game start zeroed the low boot scratch and the store was dropped";
    EXPECT_EQ(g_guest_store_count - stores, 1u) << "a dropped store still counts";
    EXPECT_TRUE(fakes::calls.empty()) << "a dropped store calls no hook: " << fakes::describe(fakes::calls);
    store_from(0xBFC04E90, 0x80000000, 7, 1);
    EXPECT_EQ(psx_read_word(0), 7u) << "byte stores are not filtered";

    // Every listed PC is filtered, even through the 0xA0200000 mirror of offset 0.
    for (uint32_t pc : {0x80012434u, 0x800125ACu, 0xBFC04EF0u, 0xBFC05164u, 0xBFC0D634u, 0xBFC3EEB4u, 0xBFC405E4u,
                        0xBFC40788u, 0xBFC41C50u}) {
        store_from(pc, 0xA0200000, 0x1234); // a mirror of offset 0
        EXPECT_EQ(psx_read_word(0), 7u) << std::hex << pc;
    }
    store_from(0xBFC04E90, 0x80000004, 8);
    EXPECT_EQ(psx_read_word(4), 8u) << "only offset 0 is protected from these PCs";
    store_from(0x80012438, 0x80000000, 9);
    EXPECT_EQ(psx_read_word(0), 9u) << "other PCs store normally";
}

// From this PC, stores to offsets 0x0 to 0xF are dropped and offset 0x10 lands.
TEST_F(Machine, LowScratchClearIsDroppedForTheFirstSixteenBytesOnly) {
    fntrace_mark_game_started(&cpu);
    store_from(0xBFC10A00, 0x8000000C, 0xFFFFFFFF);
    EXPECT_EQ(psx_read_word(0xC), 0u);
    store_from(0xBFC10A00, 0x80000010, 0xFFFFFFFF);
    EXPECT_EQ(psx_read_word(0x10), 0xFFFFFFFFu);
}

// A ready memory-card event control block whose status word sits at `offset`.
void put_ready_event_block(uint32_t offset, uint32_t spec) {
    // Class word sits 4 bytes before the status (0x4000, ready), spec 4 bytes after it and mode
    // 0x2000 8 bytes after it.
    psx_write_word(0x80000000 + offset - 4, 0xF0000011);
    psx_write_word(0x80000000 + offset, 0x4000);
    psx_write_word(0x80000000 + offset + 4, spec);
    psx_write_word(0x80000000 + offset + 8, 0x2000);
}

// A store that would move a ready block back to 0x2000 lands, because the protection is not
// switched on.
TEST_F(Machine, EventBlockProtectionIsOffByDefault) {
    fntrace_mark_game_started(&cpu);
    put_ready_event_block(0x7000, 0x0100);
    store_from(0xBFC117E4, 0x80007000, 0x2000);
    EXPECT_EQ(psx_read_word(0x7000), 0x2000u);
}

// 33 word stores to 0x80079D44 each get a sequence number; the ring keeps the newest 32, each with
// the old and new value, store PC, DMA state at the time and the low 32 bits of the frame count,
// so 0x100000007 is recorded as 7. Store k replaces k-1, and the first finds 0 in freshly cleared
// RAM.
TEST_F(Machine, D44WatchKeepsTheNewestThirtyTwoStores) {
    const uint64_t seq0 = g_d44_seq;
    g_dma_exec_depth = 1;
    g_dma_cur_ch = 3;
    g_dma_cur_madr = 0x1F000;
    g_dma_cur_bcr = 0x10;
    s_frame_count = 0x100000007ull;
    for (uint32_t k = 1; k <= 33; k++)
        store_from(0x80030000 + 4 * k, 0x80079D44, k);
    // A halfword store is not counted, so the sequence stays at 33.
    psx_write_half(0x80079D44, 0xFFFF); // only word stores are watched
    g_dma_exec_depth = 0;
    s_frame_count = 0;

    ASSERT_EQ(g_d44_seq - seq0, 33u);
    for (uint64_t q = g_d44_seq - 32; q < g_d44_seq; q++) {
        const D44RingEntry& e = g_d44_ring[q % BUS_FILTERS_D44_RING_SIZE];
        const uint32_t k = uint32_t(q - seq0) + 1;
        EXPECT_EQ(e.seq, q);
        EXPECT_EQ(e.new_value, k);
        EXPECT_EQ(e.old_value, k - 1);
        EXPECT_EQ(e.store_pc, 0x80030000 + 4 * k);
        EXPECT_EQ(e.dma_depth, 1);
        EXPECT_EQ(e.dma_channel, 3u);
        EXPECT_EQ(e.dma_madr, 0x1F000u);
        EXPECT_EQ(e.dma_bcr, 0x10u);
        EXPECT_EQ(e.frame, 7u);
    }
}

// With a CPU registered and the store coming from 0xBFC38B1C, the GP0 word is attributed to a0
// minus 4 as a physical address (0x80123458 becomes 0x00123454). From another PC, or with no CPU,
// the source is the port address 0x1F801810.
TEST_F(Machine, Gp0WordsAreAttributedToTheirRamSource) {
    cpu.gpr[4] = 0x80123458;
    debug_server_set_cpu(&cpu);
    store_from(0xBFC38B1C, 0x1F801810, 0xE1000600);
    store_from(0xBFC38B20, 0x1F801810, 0xE2000000);
    debug_server_set_cpu(nullptr);
    store_from(0xBFC38B1C, 0x1F801810, 0xE3000000);
    EXPECT_EQ(fakes::device_calls(), (std::vector<Call>{{"gpu_set_gp0_source", 0x00123454},
                                                        {"gpu_write_gp0", 0xE1000600},
                                                        {"gpu_set_gp0_source", 0x1F801810},
                                                        {"gpu_write_gp0", 0xE2000000},
                                                        {"gpu_set_gp0_source", 0x1F801810},
                                                        {"gpu_write_gp0", 0xE3000000}}))
        << fakes::describe(fakes::device_calls());
}

} // namespace
