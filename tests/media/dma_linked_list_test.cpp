// Channel 2's linked-list walk through the DMA registers: pacing, rank,
// the node limit, cancel, addresses outside RAM and a walk carried across a
// snapshot; and the walker itself over a table of its own.
#include "tests/media/dma_doubles.h"

#include "media/dma_linked_list.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

using namespace dma_test;

namespace {

// CHCR start bit 24, which stays set while the walk runs.
constexpr uint32_t kStart = 1u << 24;
// Offset of the walk's rank in the DMA section.
constexpr size_t kRankOffset = 84 + 8 + 3 * 18 + 4 + 8 * 4;

class DmaLinkedList : public DmaFixture {
  protected:
    void SetUp() override {
        DmaFixture::SetUp();
        dma_write(kDpcr, dpcr_enabling({2}));
        // Master enable plus channel 2's enable, so completion sets flag bit 26 and bit 31.
        dma_write(kDicr, 0x00840000);
    }

    // Writes a node at `address`: header, then `words` packet words.
    static void node(uint32_t address, uint32_t next, const std::vector<uint32_t>& words) {
        // The top byte holds the packet word count and the low 24 bits hold the next node's
        // address. The value 0xFFFFFF ends the chain.
        psx_write_word(address, uint32_t(words.size()) << 24 | next);
        for (size_t i = 0; i < words.size(); i++)
            psx_write_word(address + 4 + 4 * uint32_t(i), words[i]);
    }

    static void start_walk(uint32_t first) {
        dma_write(madr(2), first);
        dma_write(bcr(2), 0);
        // Bits 9 and 10 equal 2 select the linked-list mode. Bit 0 is set for from RAM, and bit 24
        // starts the walk.
        dma_write(chcr(2), 0x01000401);
    }

    static int32_t saved_rank() {
        std::vector<uint8_t> section(dma_snapshot_bytes());
        dma_snapshot_write(section.data());
        int32_t rank = 0;
        // Reads the walk's rank straight out of a fresh snapshot, at the offset computed above.
        memcpy(&rank, section.data() + kRankOffset, 4);
        return rank;
    }

    // The three-node chain of 2, 0 and 3 packet words.
    static void three_nodes() {
        node(0x1000, 0x2000, {0x11, 0x12});
        node(0x2000, 0x3000, {});
        node(0x3000, 0xFFFFFF, {0x31, 0x32, 0x33});
    }
};

} // namespace

TEST_F(DmaLinkedList, SingleEmptyNodeCompletesAfterEightCycles) {
    node(0x1000, 0xFFFFFF, {});
    start_walk(0x1000);
    EXPECT_EQ(dma_cycles_to_irq(8), 8u);
    // A header costs 8 cycles, and the end marker is left in MADR.
    EXPECT_EQ(cycles_until_done(2, 100), 8u);
    EXPECT_EQ(dma_read(madr(2)), 0x00FFFFFFu);
    EXPECT_EQ(dma_read(kDicr), 0x84840000u);
    EXPECT_EQ(seen.dma_irqs, 1u);
    EXPECT_EQ(seen.ll_begins, 1u);
    EXPECT_EQ(seen.ll_ends, 1u);
}

TEST_F(DmaLinkedList, ChainIsPacedPerHeaderAndPacketWord) {
    three_nodes();
    start_walk(0x1000);
    EXPECT_TRUE(seen.gp0.empty()) << "nothing is sent at the start write";
    // Headers cost 8 cycles and non-empty packets cost 5 plus 1 per word: (8+5+2) + 8 + (8+5+3) =
    // 39.
    EXPECT_EQ(cycles_until_done(2, 1000), 39u);
    EXPECT_EQ(seen.gp0, (std::vector<uint32_t>{0x11, 0x12, 0x31, 0x32, 0x33}));
    EXPECT_EQ(saved_rank(), 0);
    EXPECT_EQ(dma_read(madr(2)), 0x00FFFFFFu);
    EXPECT_EQ(seen.ll_nodes, 3u);
}

TEST_F(DmaLinkedList, LargeAdvanceRunsOneStepOnly) {
    three_nodes();
    start_walk(0x1000);
    // However many cycles are given, one advance runs a single step, so this step reads only the
    // first header.
    dma_advance(1000);
    EXPECT_TRUE(seen.gp0.empty()) << "the first step reads the first header only";
    // The first node's packet step is due 5 cycles later.
    EXPECT_EQ(dma_cycles_to_internal_event(), 5u);
    dma_advance(1000);
    EXPECT_EQ(seen.gp0.size(), 2u);
}

TEST_F(DmaLinkedList, SelfLinkedNodeAbortsAtTheNodeLimit) {
    node(0x1000, 0x1000, {});
    start_walk(0x1000);
    uint64_t steps = 0;
    while (dma_read(chcr(2)) & kStart) {
        const uint32_t due = dma_cycles_to_internal_event();
        ASSERT_NE(due, 0xFFFFFFFFu);
        dma_advance(due);
        // The bound stops a runaway walk from hanging the test.
        ASSERT_LT(++steps, 0x40010u) << "the walk never ended";
    }
    // 0x40000 header steps reach the node limit, and one more step aborts. The abort still
    // completes the transfer and raises once.
    EXPECT_EQ(steps, 0x40001u) << "0x40000 headers, then the aborting step";
    EXPECT_EQ(dma_read(madr(2)), 0x1000u);
    EXPECT_EQ(seen.dma_irqs, 1u);
}

TEST_F(DmaLinkedList, CancelCompletesNothing) {
    three_nodes();
    start_walk(0x1000);
    dma_advance(8);
    // Clearing the start bit after the first header sends no packet word and sets no flag. The end
    // hook still runs once.
    dma_write(chcr(2), 0x00000401);
    for (int i = 0; i < 10; i++)
        dma_advance(100);
    EXPECT_TRUE(seen.gp0.empty());
    EXPECT_EQ(dma_read(kDicr), 0x00840000u);
    EXPECT_EQ(seen.dma_irqs, 0u);
    EXPECT_EQ(seen.ll_ends, 1u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST_F(DmaLinkedList, WalkResumesFromASnapshot) {
    node(0x1000, 0x2000, {0x11, 0x12});
    node(0x2000, 0x3000, {});
    node(0x3000, 0x4000, {});
    node(0x4000, 0xFFFFFF, {0x41, 0x42, 0x43});

    start_walk(0x1000);
    const uint32_t whole = cycles_until_done(2, 1000);
    const std::vector<uint32_t> all = seen.gp0;
    ASSERT_EQ(all.size(), 5u);

    // dma_init clears DPCR and DICR, so both are written again, and reset() empties the doubles
    // before the second run.
    dma_init();
    dma_write(kDpcr, dpcr_enabling({2}));
    dma_write(kDicr, 0x00840000);
    reset();
    start_walk(0x1000);
    dma_advance(8);  // first header
    dma_advance(5);  // its packet
    dma_advance(10); // second (empty) header: rank 0
    ASSERT_EQ(seen.gp0.size(), 2u);
    // 8 + 5 + 10 cycles were advanced; 15 of them cover node 1 and 8 cover node 2.
    const uint32_t elapsed = 23;
    std::vector<uint8_t> section(dma_snapshot_bytes());
    dma_snapshot_write(section.data());

    dma_init();
    reset();
    // Restoring reopens the walk: the begin hook runs once and the saved rank 0 is handed to the
    // rank hook.
    ASSERT_EQ(dma_snapshot_read(section.data(), uint32_t(section.size())), 1);
    ASSERT_EQ(seen.restored_rank, (std::vector<int32_t>{0}));
    EXPECT_EQ(seen.ll_begins, 1u);
    // The resumed walk needs exactly the cycles the uninterrupted run had left and sends only the
    // remaining words.
    EXPECT_EQ(elapsed + cycles_until_done(2, 1000), whole);
    EXPECT_EQ(seen.gp0, std::vector<uint32_t>(all.begin() + 2, all.end()));
    EXPECT_EQ(saved_rank(), 1);
    EXPECT_EQ(dma_read(kDicr), 0x84840000u);
}

TEST_F(DmaLinkedList, AddressesWrapIntoRamOrReachTheGpuDmaArena) {
    const uint32_t arena = psx_mod_gpu_dma_memory_alloc(16, 4);
    ASSERT_NE(arena, 0u);
    // A header holds only 24 address bits, so the arena address is stored in truncated form and
    // the walker must still reach the arena.
    const uint32_t arena_node = arena & 0xFFFFFFu;
    // A RAM mirror above 2 MB wraps back to 0x2000; the last node and its
    // packet lie in the arena, outside RAM.
    node(0x1000, 0x802000, {0xA1});
    node(0x2000, arena_node, {});
    psx_write_word(arena, 2u << 24 | 0xFFFFFF);
    psx_write_word(arena + 4, 0xC1);
    psx_write_word(arena + 8, 0xC2);
    start_walk(0x1000);
    ASSERT_NE(cycles_until_done(2, 1000), ~0u);
    EXPECT_EQ(seen.gp0, (std::vector<uint32_t>{0xA1, 0xC1, 0xC2}));
    EXPECT_EQ(dma_read(madr(2)), 0x00FFFFFFu);
}

TEST_F(DmaLinkedList, PacketAtTheTopOfRamWrapsToItsStart) {
    psx_write_word(0x1FFFF8, 3u << 24 | 0xFFFFFF);
    psx_write_word(0x1FFFFC, 0xE1);
    psx_write_word(0x000000, 0xE2);
    psx_write_word(0x000004, 0xE3);
    // The header sits at 0x1FFFF8. Its packet starts in the last word of RAM and continues at
    // addresses 0 and 4.
    start_walk(0x1FFFF8);
    ASSERT_NE(cycles_until_done(2, 1000), ~0u);
    EXPECT_EQ(seen.gp0, (std::vector<uint32_t>{0xE1, 0xE2, 0xE3}));
}

namespace {

// A table of the walker's own: words from a map, no resolve slot, every
// word and node recorded.
struct TableWalk {
    std::map<uint32_t, uint32_t> memory;
    std::vector<std::pair<uint32_t, uint32_t>> emitted; // address, word
    std::vector<uint32_t> nodes;
    // begin() refuses a packet whose word count equals this value, and -1 refuses none.
    int refuse_packets_of = -1;
    int completions = 0;

    static TableWalk& of(void* ctx) { return *static_cast<TableWalk*>(ctx); }
    // map::operator[] yields 0 for any address never written.
    static uint32_t read(void* ctx, uint32_t address) { return of(ctx).memory[address]; }
    static int begin(void* ctx, uint32_t node, uint32_t words) {
        of(ctx).nodes.push_back(node);
        return int(words) != of(ctx).refuse_packets_of;
    }
    static void emit(void* ctx, uint32_t address, uint32_t word) { of(ctx).emitted.push_back({address, word}); }
    static void complete(void* ctx, int) { of(ctx).completions++; }
};

} // namespace

TEST(DmaLinkedListTable, AnyTableWalksThroughItsOwnSlots) {
    TableWalk t;
    // Without a resolve slot the addresses stay as they are, above 2 MB too.
    t.memory = {{0xABC000, 2u << 24 | 0xABC100},
                {0xABC004, 0x21},
                {0xABC008, 0x22},
                {0xABC100, 1u << 24 | 0xFFFFFF},
                {0xABC104, 0x31}};
    t.refuse_packets_of = 1;
    const GpuLinkedListOps ops = {nullptr, TableWalk::read, TableWalk::begin, TableWalk::emit, TableWalk::complete};
    GpuLinkedListWalk walk;
    dma_gpu_ll_start(&walk, 0xABC000, GPU_LL_NODE_LIMIT);
    uint64_t cycles = 0;
    // Jumps straight to each event until the walker reports that none is due.
    for (uint32_t due; (due = dma_gpu_ll_cycles_to_event(&walk)) != 0xFFFFFFFFu;) {
        cycles += due;
        dma_gpu_ll_advance(&walk, due, &ops, &t);
    }
    // Node 1 with 2 words costs 8+5+2, and node 2 with its refused 1-word packet costs 8+5+1.
    EXPECT_EQ(cycles, 8u + 5 + 2 + 8 + 5 + 1);
    EXPECT_EQ(t.emitted, (std::vector<std::pair<uint32_t, uint32_t>>{{0xABC004, 0x21}, {0xABC008, 0x22}}))
        << "the refused one-word packet is not sent";
    EXPECT_EQ(t.nodes, (std::vector<uint32_t>{0xABC000, 0xABC100}));
    // The count of 5 includes the refused packet's word.
    EXPECT_EQ(walk.words, 5u) << "a refused packet's words are still walked";
    EXPECT_EQ(t.completions, 1);
}
