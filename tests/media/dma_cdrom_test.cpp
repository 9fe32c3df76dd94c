// DMA channel 3 against the real CD-ROM drive on the device harness: the
// drive reads LBA 16 of a generated disc at double speed and the DMA
// controller drains its sector as a guest would, stepped beside the drive.
// The overlay capture is a recording double.
#include "tests/media/cdrom_fixture.h"

#include "core/bus.h"
#include "media/dma.h"

#include <string.h>

using namespace cdrom_test;

namespace {

// One recorded call to an overlay capture hook; calls to the before-DMA hook carry no bytes.
struct Capture {
    uint32_t address, length;
    std::vector<uint8_t> bytes;
};
// Filled by the C-linkage hooks below and cleared in SetUp, so each test sees only its own
// captures.
std::vector<Capture> s_before_dma, s_on_dma;

constexpr uint32_t kDpcr = 0x1F8010F0u, kDicr = 0x1F8010F4u;
constexpr uint32_t kMadr3 = 0x1F8010B0u, kBcr3 = 0x1F8010B4u, kChcr3 = 0x1F8010B8u;
// The RAM offset the sector is drained to, read back through memory_get_ram_ptr.
constexpr uint32_t kBuffer = 0x100000u;

// Reference bytes: the 2,048 user-data bytes of an LBA, taken from a default-spec image that is
// built once and reused on every call.
std::vector<uint8_t> user_data(uint32_t lba) {
    static const discgen::IsoImage image{discgen::DiscSpec{}};
    std::vector<uint8_t> out(2048);
    image.user_data(lba, out.data());
    return out;
}

class DmaFromDrive : public Drive {
  protected:
    // Hands the drive fixture the combined step callbacks, so the machine advances the drive and
    // the DMA controller together.
    DmaFromDrive() : Drive({advance_drive_and_dma, cycles_to_drive_or_dma}) {}

    void SetUp() override {
        Drive::SetUp();
        dma_init();
        s_before_dma.clear();
        s_on_dma.clear();
        log_base = cd_dma_log_get_total(); // the log outlives dma_init
        dma_write(kDpcr, 8u << 12);        // channel 3 only
        dma_write(kDicr, 0x00880000u);
    }

    // Setloc 16, Setmode 2x, ReadN, and the wait for the sector's INT1.
    void read_sector_16() {
        setloc(16);
        exec(0x0E, {0x80});
        ASSERT_EQ(exec(0x06).code, 3);
        ASSERT_TRUE(wait_flag());
        ASSERT_EQ(flag(), 1);
    }

    // Selects index 0, then sets or clears the data request bit on port 3. The DMA moves words
    // only while this bit is set.
    void request(bool on) {
        select(0);
        cdrom_write(kPort3, on ? 0x80 : 0x00);
    }

    // Points channel 3 at kBuffer with a block of 0x200 words, that is 512 × 4 = 2,048 bytes (one
    // sector's user data), then writes the control value that starts the transfer.
    void start_dma() {
        dma_write(kMadr3, kBuffer);
        dma_write(kBcr3, 0x200);
        dma_write(kChcr3, 0x11000000u);
    }

    uint32_t log_base = 0;

    // Bit 24 of the channel control register stays set while the transfer runs.
    bool dma_busy() { return dma_read(kChcr3) & (1u << 24); }

    std::vector<uint8_t> ram(uint32_t address, size_t n) {
        return std::vector<uint8_t>(memory_get_ram_ptr() + address, memory_get_ram_ptr() + address + n);
    }

    // Copies the CD-ROM DMA history ring from its first entry, using the reported total as the
    // entry count.
    std::vector<CdromDmaHistoryEntry> history() {
        CdromDmaHistoryEntry* ring = nullptr;
        const uint64_t total = dma_debug_get_cdrom_history(&ring);
        return std::vector<CdromDmaHistoryEntry>(ring, ring + total);
    }
};

} // namespace

extern "C" {

// Have C linkage so the DMA code can call them by name; each call is appended to its list for the
// tests to inspect.
void overlay_capture_before_dma(uint32_t address, uint32_t length) {
    s_before_dma.push_back({address, length, {}});
}

void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes) {
    s_on_dma.push_back({address, length, std::vector<uint8_t>(bytes, bytes + length)});
}

} // extern "C"

TEST_F(DmaFromDrive, SectorMovesOnlyWhileTheDriveOffersItAndCompletesOnce) {
    read_sector_16();
    start_dma();
    // A thousand cycles with the request bit clear must move nothing.
    machine.step(1000);
    EXPECT_EQ(dma_read(kMadr3), kBuffer) << "no word while the request bit is clear";

    request(true);
    // At one word per cycle, 100 cycles move at most 100 words (400 bytes), and the remaining 512
    // − 100 = 412 words then take one cycle each.
    machine.step(100);
    EXPECT_EQ(dma_read(kMadr3), kBuffer + 400) << "at most one word per elapsed cycle";
    const uint64_t resumed = machine.now();
    ASSERT_TRUE(machine.run_until([&] { return !dma_busy(); }, 10000));
    EXPECT_EQ(machine.now() - resumed, 412u) << "the other 412 words, one a cycle";

    EXPECT_EQ(ram(kBuffer, 2048), user_data(16));
    EXPECT_EQ(dma_read(kMadr3), kBuffer + 2048);
    EXPECT_EQ(dma_read(kDicr), 0x88880000u) << "flag 27 and the master flag";
    EXPECT_EQ(machine.raises(3).size(), 1u);
    ASSERT_EQ(s_before_dma.size(), 1u);
    EXPECT_EQ(s_before_dma[0].address, kBuffer);
    EXPECT_EQ(s_before_dma[0].length, 2048u);
    ASSERT_EQ(s_on_dma.size(), 1u);
    EXPECT_EQ(s_on_dma[0].address, kBuffer);
    EXPECT_EQ(s_on_dma[0].length, 2048u);
    EXPECT_EQ(s_on_dma[0].bytes, user_data(16)) << "the capture sees the moved sector";
    ASSERT_EQ(cd_dma_log_get_total(), log_base + 1);
    uint32_t lba = 0, address = 0, length = 0;
    cd_dma_log_get_entry(log_base, &lba, &address, &length);
    EXPECT_EQ(lba, 16u);
    EXPECT_EQ(address, kBuffer);
    EXPECT_EQ(length, 2048u);

    std::vector<CdromDmaHistoryEntry> h = history();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].lba, 16u);
    EXPECT_EQ(h[0].sector_size, 2048u);
    EXPECT_EQ(h[0].mode, 0x80u) << "the mode the sector was read in";
    EXPECT_EQ(h[0].sector_read_pos_start, 0u);
    EXPECT_EQ(h[0].sector_read_pos_end, 2048u);
    EXPECT_EQ(h[0].sector_available_start, 1u);
    EXPECT_EQ(h[0].sector_available_end, 0u);
    EXPECT_EQ(h[0].moved_words, 512u);
    EXPECT_EQ(h[0].completed, 1u);
    // The final address is the last word written, 2,044 bytes in, not the end of the buffer.
    EXPECT_EQ(h[0].final_addr, kBuffer + 2044);

    // The next sector, drained before the guest acknowledges the first flag.
    request(false);
    // Sector 17 arrives as the next INT1 while the DMA interrupt flag from sector 16 is still set.
    take();
    ASSERT_TRUE(wait_flag());
    ASSERT_EQ(flag(), 1);
    request(true);
    start_dma();
    ASSERT_TRUE(machine.run_until([&] { return !dma_busy(); }, 10000));
    EXPECT_EQ(ram(kBuffer, 2048), user_data(17));
    EXPECT_EQ(machine.raises(3).size(), 1u) << "a second completion before the acknowledge raises nothing";
    h = history();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[1].lba, 17u);
    ASSERT_EQ(cd_dma_log_get_total(), log_base + 2);
    cd_dma_log_get_entry(log_base + 1, &lba, &address, &length);
    EXPECT_EQ(lba, 16u) << "the log keeps the Setloc target";

    dma_write(kDicr, 0x08880000u);
    EXPECT_EQ(dma_read(kDicr), 0x00880000u) << "the acknowledge clears the flag and bit 31";
    EXPECT_EQ(machine.raises(3).size(), 1u);
}

TEST_F(DmaFromDrive, ClearingTheStartBitMidSectorLeavesNoFlag) {
    read_sector_16();
    request(true);
    start_dma();
    machine.step(10);
    // This is the start value with bit 24 cleared, the bit dma_busy reads, so the transfer stops
    // after 10 cycles: 10 words, 40 bytes.
    dma_write(kChcr3, 0x10000000u);
    machine.step(1000);
    EXPECT_EQ(dma_read(kMadr3), kBuffer + 40);
    EXPECT_EQ(dma_read(kDicr), 0x00880000u);
    EXPECT_TRUE(machine.raises(3).empty());
    EXPECT_TRUE(s_on_dma.empty());
    EXPECT_EQ(cd_dma_log_get_total(), log_base);
    const std::vector<CdromDmaHistoryEntry> h = history();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].completed, 0u);
    EXPECT_EQ(h[0].moved_words, 10u);
    EXPECT_EQ(h[0].sector_read_pos_end, 40u);
    EXPECT_EQ(h[0].sector_available_end, 1u) << "the rest of the sector is still there";
}
