// The DMA controller's registers, interrupt rules and channels, against
// recording doubles of the devices and a scripted CD-ROM drive port.
#include "tests/media/dma_doubles.h"

#include "core/interrupts.h"
#include "tests/core/support/child.h"
#include "tests/support/last_run_report.h"

#include <gtest/gtest.h>

using namespace dma_test;

namespace {

// CHCR bit 24, the start bit. A transfer in progress keeps it set, and completion or cancel clears
// it; the tests poll it to tell when a channel is done.
constexpr uint32_t kStart = 1u << 24;

// Adds nothing to DmaFixture, so each test begins with fresh RAM, a freshly initialised DMA and
// empty doubles.
class DmaChannels : public DmaFixture {};

// A 512-word sector whose words say where they belong.
void load_sector() {
    // Each word carries its own index in the low bits (0xCD000000 | i), so the test can check
    // words 0, 255 and 511 at MADR + 4*i. The drive position restarts at 0, so `drive.position`
    // counts exactly the words the controller has pulled.
    drive.words.clear();
    for (uint32_t i = 0; i < 512; i++)
        drive.words.push_back(0xCD000000u | i);
    drive.position = 0;
    drive.ready = true;
    // The drive double reports this as the setloc LBA, and the CD DMA log entry is expected to
    // record it as 16.
    drive.setloc_lba = 16;
}

void start_cdrom_read() {
    // One sector into RAM at 0x100000. BCR 0x200 is 512 words, which is 2048 bytes.
    dma_write(madr(3), 0x100000);
    dma_write(bcr(3), 0x200);
    // Sets start bit 24 and bit 28 with direction bit 0 clear, meaning device to RAM.
    // CdromTransferFromRamIsRefused shows that setting bit 0 is refused.
    dma_write(chcr(3), 0x11000000);
}

} // namespace

TEST_F(DmaChannels, ResetState) {
    // Both registers get values that differ from the reset state first, so the expectations show
    // that dma_init rewrites them rather than leaving them alone.
    dma_write(kDpcr, 0);
    dma_write(kDicr, 0x00FF807F);
    dma_init();
    EXPECT_EQ(dma_read(kDpcr), 0x07654321u);
    EXPECT_EQ(dma_read(kDicr), 0u);
    EXPECT_EQ(dma_get_dpcr(), 0x07654321u);
    const uint64_t before = g_io_openbus_reads;
    // 0x1F8010F8 lies past DICR. It reads 0 and is counted as exactly one open-bus read.
    EXPECT_EQ(dma_read(0x1F8010F8), 0u);
    EXPECT_EQ(g_io_openbus_reads, before + 1);
    EXPECT_EQ(dma_read(madr(0) + 12), 0u) << "the fourth word of a channel block reads 0";
}

TEST_F(DmaChannels, CdromTransferIsPacedByCyclesAndTheDrive) {
    dma_write(kDpcr, dpcr_enabling({3}));
    // Bit 23 is the master enable and bit 19 enables channel 3 (bit 16 + channel), so completion
    // can set flag bit 27 and master flag bit 31.
    dma_write(kDicr, 0x00880000);
    load_sector();
    start_cdrom_read();
    EXPECT_TRUE(dma_cdrom_transfer_active());
    EXPECT_EQ(drive.position, 0u) << "nothing moves before cycles pass";

    dma_advance(100);
    EXPECT_EQ(drive.position, 100u) << "at most one word per elapsed cycle";
    // Each word advances MADR by 4 bytes: 100 words give 0x100000 + 400.
    EXPECT_EQ(dma_read(madr(3)), 0x100000u + 400);
    drive.ready = false;
    // While `drive.ready` is false, cdrom_dma_ready returns 0, so none of these 1000 cycles moves
    // a word.
    dma_advance(1000);
    EXPECT_EQ(drive.position, 100u) << "no word while the drive offers none";
    drive.ready = true;
    dma_advance(400);
    // 100 + 400 = 500. The 1000 idle cycles are not banked; only the 400 cycles that follow move
    // words.
    EXPECT_EQ(drive.position, 500u) << "the budget saved while the drive was idle is lost";
    // 512 - 500 = 12 words remain, one per cycle, so completion is 12 cycles away.
    EXPECT_EQ(dma_cycles_to_irq(8), 12u);
    dma_advance(12);

    EXPECT_EQ(dma_read(chcr(3)) & kStart, 0u);
    // Flag bit 27 (0x08000000) and master flag bit 31 are now set on top of the enables.
    EXPECT_EQ(dma_read(kDicr), 0x88880000u);
    EXPECT_EQ(seen.dma_irqs, 1u);
    EXPECT_FALSE(dma_cdrom_transfer_active());
    for (uint32_t i : {0u, 255u, 511u})
        EXPECT_EQ(ram_word(0x100000 + 4 * i), 0xCD000000u | i) << "word " << i;
    ASSERT_EQ(seen.before_dma.size(), 1u);
    EXPECT_EQ(seen.before_dma[0].address, 0x100000u);
    // The capture reports the whole sector as one block of 512 * 4 = 2048 bytes.
    EXPECT_EQ(seen.before_dma[0].length, 2048u);
    ASSERT_EQ(seen.on_dma.size(), 1u);
    EXPECT_EQ(seen.on_dma[0].address, 0x100000u);
    EXPECT_EQ(seen.on_dma[0].length, 2048u);
    EXPECT_EQ(seen.on_dma_first[0], 0xCD000000u);
    ASSERT_EQ(cd_dma_log_get_total(), 1u);
    uint32_t lba = 0, address = 0, length = 0;
    cd_dma_log_get_entry(0, &lba, &address, &length);
    EXPECT_EQ(lba, 16u);
    EXPECT_EQ(address, 0x100000u);
    EXPECT_EQ(length, 2048u);
    cd_dma_log_get_entry(1, &lba, &address, &length);
    // Asking past the log's single entry yields LBA 0xFFFFFFFF.
    EXPECT_EQ(lba, 0xFFFFFFFFu);
    CdromDmaHistoryEntry* history = nullptr;
    ASSERT_EQ(dma_debug_get_cdrom_history(&history), 1u);
    EXPECT_EQ(history[0].moved_words, 512u);
    EXPECT_EQ(history[0].completed, 1u);
    // Index 15 holds word 511, so `last_words` keeps the sector's final words with the newest at
    // the end.
    EXPECT_EQ(history[0].last_words[15], 0xCD0001FFu);

    // A second completion before the acknowledge raises nothing more.
    load_sector();
    start_cdrom_read();
    // 512 cycles are enough for a full sector at one word per cycle.
    dma_advance(512);
    EXPECT_EQ(dma_read(chcr(3)) & kStart, 0u);
    // Flag 27 and bit 31 were still set from the first completion, so this second completion
    // raises no new interrupt.
    EXPECT_EQ(seen.dma_irqs, 1u);
    // Writing 1 to flag bit 27 clears it, and the enable bits in the same write are kept. With no
    // flag left, bit 31 drops too.
    dma_write(kDicr, 0x08880000);
    EXPECT_EQ(dma_read(kDicr), 0x00880000u) << "the acknowledge clears the flag and bit 31";
    EXPECT_EQ(seen.dma_irqs, 1u);
}

TEST_F(DmaChannels, CancelledCdromTransferLeavesNoFlag) {
    dma_write(kDpcr, dpcr_enabling({3}));
    dma_write(kDicr, 0x00880000);
    load_sector();
    start_cdrom_read();
    dma_advance(10);
    // Clears start bit 24 while keeping bit 28. The transfer stops after the 10 words already
    // moved.
    dma_write(chcr(3), 0x10000000);
    dma_advance(1000);
    EXPECT_EQ(drive.position, 10u);
    EXPECT_EQ(dma_read(kDicr), 0x00880000u);
    EXPECT_EQ(seen.dma_irqs, 0u);
    // A cancelled transfer sets no flag, raises nothing and makes no after-transfer capture, and
    // it leaves no pending event.
    EXPECT_TRUE(seen.on_dma.empty());
    CdromDmaHistoryEntry* history = nullptr;
    ASSERT_EQ(dma_debug_get_cdrom_history(&history), 1u);
    EXPECT_EQ(history[0].completed, 0u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST_F(DmaChannels, CdromTransferFromRamIsRefused) {
    dma_write(kDpcr, dpcr_enabling({3}));
    dma_write(kDicr, 0x00880000);
    // Direction bit 0 set means from RAM. The controller clears bits 24 and 28 at once and keeps
    // only bit 0, and no flag is set.
    dma_write(chcr(3), 0x11000001);
    EXPECT_EQ(dma_read(chcr(3)), 0x00000001u);
    EXPECT_EQ(dma_read(kDicr), 0x00880000u);
}

TEST_F(DmaChannels, ForceBitRaisesOnceWhileMasterFlagIsClear) {
    // Bit 15 is the force bit. Setting it raises the DMA line and sets master flag bit 31 even
    // with every enable clear.
    dma_write(kDicr, 0x00008000);
    EXPECT_EQ(seen.dma_irqs, 1u);
    EXPECT_EQ(dma_read(kDicr), 0x80008000u);
    // Bit 31 is already set, so the same write raises nothing. A raise happens only when bit 31
    // goes from clear to set.
    dma_write(kDicr, 0x00008000);
    EXPECT_EQ(seen.dma_irqs, 1u) << "the master flag was already set";
}

TEST_F(DmaChannels, EnablingMasterWithAFlagLeftRaises) {
    // A flag set while the master enable was on stays when the guest turns the master off.
    dma_write(kDpcr, dpcr_enabling({6}));
    // Master enable bit 23 plus channel 6 enable bit 22. The one-entry ordering-table clear
    // completes during the CHCR write, which sets flag bit 30.
    dma_write(kDicr, 0x00C00000);
    dma_write(bcr(6), 1);
    dma_write(chcr(6), 0x11000002);
    EXPECT_EQ(seen.dma_irqs, 1u);
    dma_write_masked(kDicr, 0, 0x00FF0000); // master and enables off; the flag stays
    // Only flag bit 30 is left. Bit 31 drops with the master enable.
    EXPECT_EQ(dma_read(kDicr), 0x40000000u);
    dma_write_masked(kDicr, 0x00800000, 0x00FF0000);
    // Re-enabling the master while flag 30 is still set raises again, even though channel 6's own
    // enable bit stays clear.
    EXPECT_EQ(seen.dma_irqs, 2u);
    EXPECT_EQ(dma_read(kDicr), 0xC0800000u);
}

TEST_F(DmaChannels, ByteStoreToTopByteClearsOnlyFlagsWrittenAsOne) {
    dma_write(kDpcr, dpcr_enabling({2, 6}));
    // Enables channels 6 (bit 22) and 2 (bit 18) under the master. The low bits 0x3F are carried
    // through every later write.
    dma_write(kDicr, 0x00C4003F);
    dma_write(bcr(6), 1);
    dma_write(chcr(6), 0x11000002);
    dma_write(chcr(2), 0x01000000); // to RAM outside sync mode 1: completes at once
    // Flags 30 and 26 are set, and so is bit 31.
    EXPECT_EQ(dma_read(kDicr), 0xC4C4003Fu);
    // A store to the top byte alone clears only flag 26, the one written as 1. Flag 30 keeps bit
    // 31 set.
    dma_write_masked(kDicr, 0x04u << 24, 0xFFu << 24);
    EXPECT_EQ(dma_read(kDicr), 0xC0C4003Fu);
    // Clearing flag 30, the last flag, drops bit 31 as well.
    dma_write_masked(kDicr, 0x40u << 24, 0xFFu << 24);
    EXPECT_EQ(dma_read(kDicr), 0x00C4003Fu);
}

TEST_F(DmaChannels, OrderingTableClear) {
    dma_write(kDpcr, dpcr_enabling({6}));
    // Sentinels surround the table, so the expectations show that exactly the four entries 0xF4 to
    // 0x100 are written.
    for (uint32_t a = 0xF0; a <= 0x104; a += 4)
        psx_write_word(a, 0xDEADBEEF);
    dma_write(madr(6), 0x100);
    dma_write(bcr(6), 4);
    dma_write(chcr(6), 0x11000002);
    const struct {
        uint32_t address, word;
    } expected[] = {{0x104, 0xDEADBEEF}, {0x100, 0xFC},      {0xFC, 0xF8},
                    {0xF8, 0xF4},        {0xF4, 0x00FFFFFF}, {0xF0, 0xDEADBEEF}};
    for (auto e : expected)
        EXPECT_EQ(ram_word(e.address), e.word) << std::hex << "at 0x" << e.address;
    // MADR reads back unchanged. CHCR keeps only bit 1 once bits 24 and 28 clear.
    EXPECT_EQ(dma_read(madr(6)), 0x100u);
    EXPECT_EQ(dma_read(chcr(6)), 0x00000002u);
}

// Each transfer into RAM is shown to the overlay capture before and after,
// lowest address first, in two pieces when it wraps past the end of RAM;
// transfers out of RAM are not.
TEST_F(DmaChannels, TransfersIntoRamAreShownToTheCapture) {
    dma_write(kDpcr, dpcr_enabling({2, 4, 5, 6}));
    struct Case {
        const char* what;
        int channel;
        uint32_t madr, bcr, chcr;
        std::vector<std::pair<uint32_t, uint32_t>> pieces;
        uint32_t first_word;
    };
    const Case cases[] = {
        {"ordering-table clear runs downwards", 6, 0x100, 4, 0x11000002, {{0xF4, 16}}, 0x00FFFFFFu},
        {"ordering table wrapping below address 0", 6, 0x4, 4, 0x11000002, {{0x1FFFF8, 8}, {0, 8}}, 0x00FFFFFFu},
        {"SPU to RAM", 4, 0x3000, 2, 0x01000000, {{0x3000, 8}}, 0x12345678u},
        {"GPU to RAM", 2, 0x5000, 0x00020004, 0x01000200, {{0x5000, 32}}, 0x5A5A0000u},
        {"PIO to RAM", 5, 0x6000, 2, 0x01000000, {{0x6000, 8}}, 0},
        {"SPU from RAM", 4, 0x3000, 2, 0x01000001, {}, 0},
        {"GPU from RAM", 2, 0x5000, 0x00010001, 0x01000201, {}, 0},
    };
    for (const Case& c : cases) {
        // reset() clears only the doubles. DMA registers and RAM keep what earlier cases wrote.
        reset();
        dma_write(madr(c.channel), c.madr);
        dma_write(bcr(c.channel), c.bcr);
        dma_write(chcr(c.channel), c.chcr);
        ASSERT_EQ(seen.before_dma.size(), c.pieces.size()) << c.what;
        ASSERT_EQ(seen.on_dma.size(), c.pieces.size()) << c.what;
        for (size_t i = 0; i < c.pieces.size(); i++) {
            EXPECT_EQ(seen.before_dma[i].address, c.pieces[i].first) << c.what;
            EXPECT_EQ(seen.before_dma[i].length, c.pieces[i].second) << c.what;
            EXPECT_EQ(seen.on_dma[i].address, c.pieces[i].first) << c.what;
            EXPECT_EQ(seen.on_dma[i].length, c.pieces[i].second) << c.what;
        }
        if (!c.pieces.empty())
            EXPECT_EQ(seen.on_dma_first[0], c.first_word) << c.what << ": the block as written";
    }
}

TEST_F(DmaChannels, SpuBlockCompletesAfter48CyclesPerWord) {
    dma_write(kDpcr, dpcr_enabling({4}));
    // Bit 20 enables channel 4 under the master.
    dma_write(kDicr, 0x00900000);
    for (uint32_t i = 0; i < 256; i++)
        psx_write_word(0x2000 + 4 * i, i);
    dma_write(madr(4), 0x2000);
    // One block of 0x100 words. All 256 words reach the SPU during the CHCR write, and MADR ends
    // 1024 bytes on, at 0x2400.
    dma_write(bcr(4), 0x00010100);
    dma_write(chcr(4), 0x01000201);
    ASSERT_EQ(seen.spu_written.size(), 256u) << "the words move at the start write";
    EXPECT_EQ(seen.spu_written[255], 255u);
    EXPECT_EQ(dma_read(madr(4)), 0x2400u);
    // 256 words * 48 cycles = 12288.
    EXPECT_EQ(dma_cycles_to_irq(8), 12288u);
    EXPECT_EQ(dma_cycles_to_irq(0), 0xFFFFFFFFu);
    dma_advance(12287);
    EXPECT_NE(dma_read(chcr(4)) & kStart, 0u);
    // The 12288th cycle completes the transfer: the start bit clears and the interrupt is raised
    // once.
    dma_advance(1);
    EXPECT_EQ(dma_read(chcr(4)) & kStart, 0u);
    EXPECT_EQ(seen.dma_irqs, 1u);

    dma_write(madr(4), 0x3000);
    dma_write(bcr(4), 2);
    dma_write(chcr(4), 0x01000000); // SPU to RAM
    // In the SPU-to-RAM direction, each word comes from spu_dma_read, which returns 0x12345678.
    EXPECT_EQ(ram_word(0x3004), 0x12345678u);
}

TEST_F(DmaChannels, GpuBlockReachesGp0AtOnceAndCompletesLater) {
    dma_write(kDpcr, dpcr_enabling({2}));
    for (uint32_t i = 0; i < 64; i++)
        psx_write_word(0x4000 + 4 * i, 0xA0000000u + i);
    dma_write(madr(2), 0x4000);
    // 0x10 words per block * 4 blocks = 64 words. All of them reach GP0 at once, and MADR advances
    // 0x100 bytes.
    dma_write(bcr(2), 0x00040010);
    dma_write(chcr(2), 0x01000201);
    ASSERT_EQ(seen.gp0.size(), 64u);
    EXPECT_EQ(seen.gp0[63], 0xA000003Fu);
    EXPECT_EQ(dma_read(madr(2)), 0x4100u);
    // Completion follows 64 cycles later, one per word.
    EXPECT_EQ(cycles_until_done(2, 1000), 64u);

    // Raw product: a zero half completes at once without data.
    dma_write(madr(2), 0x80004001);
    // Block count 0 gives a product of 0 words. The transfer completes at once and sends nothing.
    dma_write(bcr(2), 0x00000010);
    dma_write(chcr(2), 0x01000201);
    EXPECT_EQ(seen.gp0.size(), 64u);
    EXPECT_EQ(dma_read(chcr(2)) & kStart, 0u);
    EXPECT_EQ(dma_read(madr(2)), 0x4000u);
}

TEST_F(DmaChannels, SecondStartOfARunningMdecOutChangesNothing) {
    dma_write(kDpcr, dpcr_enabling({1}));
    dma_write(madr(1), 0x8000);
    dma_write(bcr(1), 0x00020020);
    // BCR 0x00020020 is 64 words, MDEC to RAM. The MDEC read-ready double always returns 0, so no
    // word ever moves.
    dma_write(chcr(1), 0x01000200);
    DmaDebugState first{};
    dma_debug_get_state(&first);
    EXPECT_EQ(first.channels[1].active, 1u);
    EXPECT_EQ(first.channels[1].words_left, 64u);
    dma_advance(100);
    dma_write(bcr(1), 0x00010010);
    // A second start while the transfer runs is ignored: the new BCR length is not taken, and the
    // out-start hook is not called again.
    dma_write(chcr(1), 0x01000200);
    DmaDebugState second{};
    dma_debug_get_state(&second);
    EXPECT_EQ(second.channels[1].words_left, 64u);
    EXPECT_EQ(seen.mdec_out_starts, 1u);
}

TEST_F(DmaChannels, DisabledChannelDoesNotStart) {
    dma_write(kDpcr, 0);
    dma_write(bcr(6), 4);
    dma_write(madr(6), 0x100);
    // With DPCR 0 no channel is enabled. CHCR keeps its start bit and nothing is written to RAM.
    dma_write(chcr(6), 0x11000002);
    EXPECT_EQ(dma_read(chcr(6)), 0x11000002u);
    EXPECT_EQ(ram_word(0x100), 0u);
}

TEST_F(DmaChannels, SyncModeOneAtTheLengthLimitCompletes) {
    dma_write(kDpcr, dpcr_enabling({5}));
    // 0x1000 words * 0x80 blocks = 0x80000 words, which is 2 MB. This is the longest length
    // accepted.
    dma_write(bcr(5), 0x00801000);
    dma_write(chcr(5), 0x01000201);
    EXPECT_EQ(dma_read(chcr(5)) & kStart, 0u);
    EXPECT_EQ(dma_read(madr(5)), 0u) << "0x80000 words wrap once around RAM";
}

TEST_F(DmaChannels, SnapshotRoundTripsAndRefusesWrongLength) {
    dma_write(kDpcr, dpcr_enabling({4}));
    dma_write(kDicr, 0x00900000);
    dma_write(bcr(4), 16);
    // SPU from RAM in sync mode 0: 16 words, with completion due 16 * 48 cycles later.
    dma_write(chcr(4), 0x01000001);
    std::vector<uint8_t> saved(dma_snapshot_bytes());
    ASSERT_EQ(saved.size(), 249u);
    dma_snapshot_write(saved.data());
    // A length one byte short, or a null buffer, is refused with 0.
    EXPECT_EQ(dma_snapshot_read(saved.data(), 248), 0);
    EXPECT_EQ(dma_snapshot_read(nullptr, 249), 0);
    // The snapshot is restored over a freshly initialised controller. The pending completion and
    // DICR both come back from it.
    dma_init();
    ASSERT_EQ(dma_snapshot_read(saved.data(), 249), 1);
    EXPECT_EQ(dma_cycles_to_irq(8), 16u * 48);
    dma_advance(16 * 48);
    EXPECT_EQ(dma_read(kDicr), 0x90900000u);
}

// A section no running machine writes: a paced transfer longer than any
// start accepts, more words left than it began with, or a flag that is
// neither 0 nor 1, or a GPU packet longer than a node header can count. Such
// sections once made the next advance move billions of words in one call;
// they are refused and change nothing.
TEST_F(DmaChannels, SnapshotRefusesTransfersNoStartCouldMake) {
    dma_write(kDpcr, dpcr_enabling({0}));
    dma_write(bcr(0), 0x00100010);
    dma_write(chcr(0), 0x01000201);
    std::vector<uint8_t> good(dma_snapshot_bytes());
    dma_snapshot_write(good.data());
    // Field offsets: 7 channels of 12 bytes, DPCR, DICR, then the MDEC-in
    // transfer (active, started, total, left, budget, start); the delayed
    // completions are the last 63 bytes.
    // The GPU walk follows the three paced transfers (flags, then words).
    constexpr size_t kActive = 92, kTotal = 94, kLeft = 98, kBudget = 102, kDelayed = 249 - 63;
    constexpr size_t kWalk = 146, kWalkPacketWords = kWalk + 4 + 12;
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            b[at + i] = uint8_t(v >> (8 * i));
    };
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        bool word;
    };
    const Case cases[] = {
        {"total beyond the length limit", kTotal, 0x00080001u, true},
        {"more left than the total", kLeft, 0x00000101u, true},
        {"active flag 2", kActive, 2, false},
        {"started flag 0xFF", kActive + 1, 0xFF, false},
        {"delayed completion flag 2", kDelayed, 2, false},
        {"GPU packet of 256 words", kWalkPacketWords, 256, true},
        {"GPU walk active flag 2", kWalk, 2, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        if (c.word)
            put32(bad, c.at, c.value);
        else
            bad[c.at] = uint8_t(c.value);
        EXPECT_EQ(dma_snapshot_read(bad.data(), 249), 0) << c.what;
        std::vector<uint8_t> after(dma_snapshot_bytes());
        dma_snapshot_write(after.data());
        // A refused section leaves the state exactly as it was: a fresh snapshot matches `good`
        // byte for byte.
        EXPECT_EQ(after, good) << c.what;
    }

    // The longest transfer a start accepts, with a saturated cycle budget,
    // is taken: one advance moves its 0x80000 words and no more.
    std::vector<uint8_t> longest = good;
    put32(longest, kTotal, 0x00080000u);
    put32(longest, kLeft, 0x00080000u);
    put32(longest, kBudget, 0xFFFFFFFFu);
    ASSERT_EQ(dma_snapshot_read(longest.data(), 249), 1);
    // The decoder has room for twice the transfer, so only the transfer's own length limits the
    // move.
    seen.mdec_in_room = 0x00100000u;
    // Even with the budget saturated, a single cycle's advance stops at the 0x80000 words left.
    dma_advance(1);
    EXPECT_EQ(seen.mdec_in.size(), 0x00080000u);
    EXPECT_EQ(dma_read(chcr(0)) & kStart, 0u);
}

TEST_F(DmaChannels, InsaneLengthHaltsWithItsReason) {
    child::Result r = child::run([] {
        dma_write(kDpcr, dpcr_enabling({5}));
        // 0x1000 * 0x81 = 0x81000 words, over the 0x80000 limit. The child process is expected to
        // exit with status 1 and to write the reason into its run report.
        dma_write(bcr(5), 0x00811000);
        dma_write(chcr(5), 0x01000201);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test_support::last_run_report_reason(r.directory + "/psx_last_run_report.json"),
              "DMA ch5 insane transfer length 0x81000 words (MADR=0x00000000 BCR=0x00811000 CHCR=0x01000201)");
}

TEST_F(DmaChannels, MdecInMovesOneWordPerCycleWhileTheDecoderTakesThem) {
    dma_write(kDpcr, dpcr_enabling({0}));
    // Bit 16 enables channel 0 under the master.
    dma_write(kDicr, 0x00810000);
    for (uint32_t i = 0; i < 64; i++)
        psx_write_word(0x6000 + 4 * i, 0x3A000000u + i);
    seen.mdec_in_room = 20;
    dma_write(madr(0), 0x6000);
    dma_write(bcr(0), 0x00040010);
    dma_write(chcr(0), 0x01000201);
    // One word per cycle, so the next event is 1 cycle away.
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(10);
    EXPECT_EQ(seen.mdec_in.size(), 10u);
    dma_advance(100);
    EXPECT_EQ(seen.mdec_in.size(), 20u) << "no more than the decoder takes";
    // 20 words * 4 = 80 bytes past the start.
    EXPECT_EQ(dma_read(madr(0)), 0x6000u + 80);
    // With no room left, mdec_dma_write_ready returns 0 and the controller schedules nothing.
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu) << "a full decoder leaves nothing due";
    seen.mdec_in_room = 1000;
    // 64 - 20 = 44 words remain, one per cycle.
    dma_advance(44);
    ASSERT_EQ(seen.mdec_in.size(), 64u);
    EXPECT_EQ(seen.mdec_in[63], 0x3A00003Fu);
    EXPECT_EQ(dma_read(chcr(0)) & kStart, 0u);
    // Flag bit 24 and bit 31 are set.
    EXPECT_EQ(dma_read(kDicr), 0x81810000u);
}

TEST_F(DmaChannels, DeliverableIrqCountsOnlyEnabledChannels) {
    dma_write(kDpcr, dpcr_enabling({2, 4}));
    // Only channel 2's enable is set. Channel 4 still completes, but its flag raises nothing.
    dma_write(kDicr, 0x00840000); // channel 2 only
    dma_write(bcr(4), 4);
    // Channel 4's completion is due after 4 * 48 = 192 cycles.
    dma_write(chcr(4), 0x01000001);
    dma_write(bcr(2), 0x00010008);
    // Channel 2 moves 8 words in sync mode 1, due after 8 cycles.
    dma_write(chcr(2), 0x01000201);
    EXPECT_EQ(dma_cycles_to_irq(8), 8u);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(8), 8u);
    dma_advance(8);
    // 192 - 8 = 184 cycles until channel 4's completion.
    EXPECT_EQ(dma_cycles_to_irq(8), 4u * 48 - 8);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(8), 0xFFFFFFFFu) << "channel 4's completion raises nothing";
    EXPECT_EQ(dma_cycles_to_deliverable_irq(0), 0xFFFFFFFFu);
}
