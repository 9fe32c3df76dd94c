// The SPU interrupt, sound-RAM transfers through the data port and a real
// DMA channel 4, the CD-audio ring and the capture buffers.
#include "tests/media/spu_fixture.h"

#include "core/bus.h"
#include "core/interrupts.h"

namespace {

using namespace spu_test;

// Registers of DMA channel 4, the channel these tests drive; kChcrBusy is CHCR bit 24, set by each
// start write below and read back while the transfer is still busy.
constexpr uint32_t kDmaMadr = 0x1F8010C0u;
constexpr uint32_t kDmaBcr = 0x1F8010C4u;
constexpr uint32_t kDmaChcr = 0x1F8010C8u;
constexpr uint32_t kDmaDpcr = 0x1F8010F0u;
constexpr uint32_t kChcrBusy = 1u << 24;

// Collects the detail of every device-trace entry raised for interrupt source 9, oldest first,
// which is the bit these tests also read in i_stat; each detail is the sound-RAM address that
// matched.
std::vector<uint32_t> irq_details(device_harness::Harness& harness) {
    std::vector<uint32_t> details;
    for (const DeviceTraceEntry& e : harness.raises(9))
        details.push_back(e.detail);
    return details;
}

// The IRQ address register takes addresses in 8-byte units, so kBlock >> 3 aims it at the voice's
// block and the first frame's fetch matches; after that one raise, a second needs control bit 6
// cleared and set again.
TEST_F(SpuTest, BlockFetchRaisesTheInterruptOnceUntilReArmed) {
    put_block(kBlock, 0x00, 0x07, filled(0x77));
    reg(0x1A4, kBlock >> 3);
    reg(0x1AA, kEnable | 0x40);
    setup_voice(0, kBlock);
    key_on(0);
    render(1);
    EXPECT_EQ(irq_details(harness), std::vector<uint32_t>{kBlock});
    EXPECT_TRUE(i_stat & (1u << 9));
    EXPECT_EQ(reg(0x1AE) & 0x40, 0x40) << "SPUSTAT shows the latch";
    // The event log records the match too, with voice 0xFF instead of a voice number and the
    // matched address.
    ASSERT_FALSE(events().empty());
    EXPECT_EQ(events().back().kind, SPU_EVENT_IRQ);
    EXPECT_EQ(events().back().voice, 0xFF);
    EXPECT_EQ(events().back().address, kBlock);

    // At one sample per frame a 28-sample block is fetched once every 28 frames, so 56 frames give
    // two more matches.
    render(28 * 2); // two more fetches of the looping block
    EXPECT_EQ(irq_details(harness).size(), 1u) << "the latch holds further matches";

    // Clearing bit 6 both drops the SPUSTAT latch bit and re-arms the match, and the looping block
    // is fetched again within the next 28 frames.
    reg(0x1AA, kEnable);
    EXPECT_EQ(reg(0x1AE) & 0x40, 0) << "control bit 6 clear clears the latch";
    reg(0x1AA, kEnable | 0x40);
    render(28);
    EXPECT_EQ(irq_details(harness), (std::vector<uint32_t>{kBlock, kBlock}));
}

// Register writes re-test the IRQ address against the transfer address, both in 8-byte units:
// 0x300 << 3 gives the 0x1800 detail and 0x500 << 3 gives 0x2800. Setting bit 6 while the IRQ
// address is 0x1800 and the transfer address is still 0 raises nothing, so the list holds only 0
// and 0x1800.
TEST_F(SpuTest, RegisterWritesApplyTheInterruptTest) {
    reg(0x1AA, kEnable | 0x40);
    EXPECT_EQ(irq_details(harness), std::vector<uint32_t>{0}) << "IRQ address 0 matches transfer address 0";
    reg(0x1AA, kEnable);
    reg(0x1A4, 0x300);
    reg(0x1AA, kEnable | 0x40);
    reg(0x1A6, 0x300);
    EXPECT_EQ(irq_details(harness), (std::vector<uint32_t>{0, 0x1800})) << "transfer address equal to the IRQ address";

    // The IRQ address written onto the transfer address, and the enable bit
    // set while they match, fire too.
    reg(0x1AA, kEnable);
    // The transfer address moves to 0x2800 while bit 6 is clear, and setting bit 6 then finds the
    // IRQ address still at 0x1800; only the IRQ address write makes them match.
    reg(0x1A6, 0x500);
    reg(0x1AA, kEnable | 0x40);
    reg(0x1A4, 0x500);
    EXPECT_EQ(irq_details(harness), (std::vector<uint32_t>{0, 0x1800, 0x2800}));
    // Both addresses now stand at 0x2800, so toggling bit 6 alone gives the fourth raise.
    reg(0x1AA, kEnable);
    reg(0x1AA, kEnable | 0x40);
    EXPECT_EQ(irq_details(harness).size(), 4u) << "setting bit 6 tests the transfer address";

    // Disabled: nothing, whatever matches.
    reg(0x1AA, kEnable);
    // Rewriting the equal transfer address with bit 6 clear leaves the count at four.
    reg(0x1A6, 0x500);
    EXPECT_EQ(irq_details(harness).size(), 4u);
}

// 0xE000 << 3 plus 0x10 << 3 is the 0x70080 the reverb read reaches, and the IRQ address is put
// there; the read alone, with no reverb write, must raise.
TEST_F(SpuTest, ReverbReadRaisesTheInterruptWithWritesDisabled) {
    reg(0x1A2, 0xE000);
    reg(0x1E0, 0x10); // dLSAME: 0x70080
    reg(0x1A4, 0x70080 >> 3);
    reg(0x1AA, kEnable | 0x40); // bit 7 clear: the unit reads but never writes
    render(1);
    EXPECT_TRUE(irq_details(harness).empty()) << "a hold frame touches nothing";
    // Only the second frame's reverb pass touches the address, giving exactly one raise.
    render(1);
    EXPECT_EQ(irq_details(harness), std::vector<uint32_t>{0x70080});
}

// 4 KiB of a pattern, as halfwords through the data port or words by DMA.
std::vector<uint8_t> pattern_bytes() {
    // Byte i is i * 7 + (i >> 8), truncated; for example i = 256 gives 1792 + 1 = 0x701, stored as
    // 0x01.
    std::vector<uint8_t> bytes(4096);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = uint8_t(i * 7 + (i >> 8));
    return bytes;
}

TEST_F(SpuTest, DataPortAndDmaFillSoundRamAlike) {
    const std::vector<uint8_t> bytes = pattern_bytes();
    reg(0x1AA, kEnable);
    // Transfer address 0x2000 >> 3 starts both fills at sound-RAM 0x2000; the loop sends the bytes
    // two at a time, low byte first, 2048 port writes in all.
    reg(0x1A6, 0x2000 >> 3);
    for (size_t i = 0; i < bytes.size(); i += 2)
        reg(0x1A8, bytes[i] | bytes[i + 1] << 8);
    // All of sound RAM after the port fill, kept to compare byte for byte with the DMA fill.
    const std::vector<uint8_t> by_port(spu_get_ram_ptr(), spu_get_ram_ptr() + SPU_RAM_BYTES);
    EXPECT_EQ(reg(0x1A8), bytes[4094] | bytes[4095] << 8) << "the port reads back the register, not RAM";

    // spu_init resets the SPU so the DMA fill starts from the same state; the same 4 KiB sit in
    // guest RAM at 0x10000.
    spu_init();
    memcpy(memory_get_ram_ptr() + 0x10000, bytes.data(), bytes.size());
    reg(0x1AA, kEnable);
    reg(0x1A6, 0x2000 >> 3);
    dma_write(kDmaDpcr, dma_read(kDmaDpcr) | (8u << 16));
    dma_write(kDmaMadr, 0x10000);
    // BCR asks for 64 blocks of 16 words, 1024 words or 4096 bytes, the pattern's size; CHCR
    // 0x01000201 sets bit 0 for the copy into the SPU, while the read back below uses 0x01000200
    // with bit 0 clear.
    dma_write(kDmaBcr, (64u << 16) | 16u);
    dma_write(kDmaChcr, 0x01000201u);
    EXPECT_TRUE(std::equal(by_port.begin(), by_port.end(), spu_get_ram_ptr())) << "byte-identical sound RAM";
    // The words move at the start write, so the transfer address already reads 0x2000 + 4096 =
    // 0x3000 while CHCR is still busy.
    EXPECT_EQ(u32_at(section(), kTransferAddr), 0x3000u);

    // And back out, into other guest RAM, once the first transfer completed.
    ASSERT_TRUE(harness.run_until([] { return !(dma_read(kDmaChcr) & kChcrBusy); }, 1024 * 48));
    reg(0x1A6, 0x2000 >> 3);
    dma_write(kDmaMadr, 0x20000);
    dma_write(kDmaChcr, 0x01000200u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), memory_get_ram_ptr() + 0x20000)) << "DMA from the SPU";
}

// Starting from transfer address 0, 16 blocks of 16 words move 256 words, 1024 bytes, at once;
// busy clears at 256 * 48 = 12288 cycles and not one cycle earlier.
TEST_F(SpuTest, DmaOfTwoHundredFiftySixWordsCompletesAfterTwelveThousandCycles) {
    dma_write(kDmaDpcr, dma_read(kDmaDpcr) | (8u << 16));
    dma_write(kDmaMadr, 0x10000);
    dma_write(kDmaBcr, (16u << 16) | 16u);
    dma_write(kDmaChcr, 0x01000201u);
    EXPECT_EQ(u32_at(section(), kTransferAddr), 1024u) << "the words move at the start write";
    harness.step(12287);
    EXPECT_TRUE(dma_read(kDmaChcr) & kChcrBusy);
    harness.step(1);
    EXPECT_FALSE(dma_read(kDmaChcr) & kChcrBusy);
}

// 0xFFFF in 8-byte units is 0x7FFF8, so the two words land at 0x7FFF8 and 0x7FFFC and the next
// address, 0x80000, wraps to 0.
TEST_F(SpuTest, TransfersAtTheEndOfRamAreDroppedAndWrap) {
    uint8_t* ram = spu_get_ram_ptr();
    ram[0] = 0xAA;
    ram[0x7FFFF] = 0xBB;
    reg(0x1A6, 0xFFFF); // 0x7FFF8
    spu_dma_write(0x11111111u);
    spu_dma_write(0x22222222u); // 0x7FFFC: the last word that fits
    EXPECT_EQ(ram16(0x7FFFC), 0x2222);
    EXPECT_EQ(u32_at(section(), kTransferAddr), 0u) << "wrapped";

    // The snapshot section with the transfer address patched to 0x7FFFE is loaded twice, giving
    // the write and the read the same starting state.
    std::vector<uint8_t> s = section();
    put_u32_at(s, kTransferAddr, 0x7FFFE);
    ASSERT_EQ(spu_snapshot_read(s.data(), int(s.size())), 1);
    // A word at 0x7FFFE would cover 0x7FFFE to 0x80001, so nothing is written: 0x7FFFF keeps the
    // 0x22 from the earlier word. The address still advances by 4 and wraps, 0x80002 to 2.
    spu_dma_write(0x33333333u);
    EXPECT_EQ(ram[0x7FFFF], 0x22) << "a word crossing the end is dropped";
    EXPECT_EQ(ram[0], 0xAA) << "and does not wrap into the start";
    EXPECT_EQ(u32_at(section(), kTransferAddr), 2u);

    ASSERT_EQ(spu_snapshot_read(s.data(), int(s.size())), 1);
    EXPECT_EQ(spu_dma_read(), 0u) << "a read crossing the end gives 0";
    EXPECT_EQ(u32_at(section(), kTransferAddr), 2u);
}

// Interleaved stereo frames: frame n holds n & 0x7FFF on the left and -(n & 0x3FFF) on the right,
// so a captured halfword tells which frame it came from.
std::vector<int16_t> numbered_frames(uint32_t first, uint32_t count) {
    std::vector<int16_t> frames(size_t(count) * 2);
    for (uint32_t i = 0; i < count; i++) {
        frames[size_t(i) * 2] = int16_t((first + i) & 0x7FFF);
        frames[size_t(i) * 2 + 1] = int16_t(-int32_t((first + i) & 0x3FFF));
    }
    return frames;
}

// The ring holds 352800 frames. Pushing 400000 keeps the newest and counts 400000 - 352800 = 47200
// as overflow, so the first frame rendered is frame 47200. CD capture writes the left channel from
// 0x000 and the right from 0x400.
TEST_F(SpuTest, CdRingKeepsTheNewestFramesAndCountsOverflow) {
    reg(0x1AA, kEnable);
    const std::vector<int16_t> big = numbered_frames(0, 400000);
    spu_cd_audio_push(big.data(), 400000);
    EXPECT_EQ(debug_info().cd_frame_count, 352800u);
    EXPECT_EQ(debug_info().cd_overflow_frames, 47200u);
    render(1);
    EXPECT_EQ(ram16(0x000), 47200 & 0x7FFF) << "the oldest frame kept is frame 47,200";
    EXPECT_EQ(int16_t(ram16(0x400)), -(47200 & 0x3FFF));

    // After the reset, 352790 + 100 frames overflow the ring by 90. Frames 90 to 352889 remain,
    // and push_frames counts all 352890.
    spu_cd_audio_reset();
    EXPECT_EQ(debug_info().cd_overflow_frames, 0u);
    const std::vector<int16_t> most = numbered_frames(0, 352790);
    spu_cd_audio_push(most.data(), 352790);
    const std::vector<int16_t> more = numbered_frames(352790, 100);
    spu_cd_audio_push(more.data(), 100);
    EXPECT_EQ(debug_info().cd_frame_count, 352800u);
    EXPECT_EQ(debug_info().cd_overflow_frames, 90u);
    EXPECT_EQ(debug_info().cd_push_frames, 352890u);
    render(1);
    EXPECT_EQ(ram16(0x002), 90) << "the 90 oldest were dropped";
    // The capture position carries on from the first half, so frame 90 went to position 1 (byte
    // 0x002). After 352799 more frames the newest, 352889, sits at position 352800, byte 705600 &
    // 0x3FF = 0x40, holding 352889 & 0x7FFF = 25209.
    render(352800 - 1);
    EXPECT_EQ(ram16(uint32_t(1 + 352799) * 2 & 0x3FF), 352889 & 0x7FFF) << "the newest frame comes last";
    EXPECT_EQ(debug_info().cd_frame_count, 0u);
}

// Control bit 0 turns CD audio on. Frames rendered with it on and the ring empty count as
// underflow only once something has been pushed since the reset; draining with it off counts
// nothing.
TEST_F(SpuTest, CdRingUnderflowCountsOnlyWhenEnabledAndFed) {
    reg(0x1AA, kEnable | 0x01);
    render(100);
    EXPECT_EQ(debug_info().cd_underflow_frames, 0u) << "nothing pushed since the reset";

    reg(0x1AA, kEnable);
    const std::vector<int16_t> frames = numbered_frames(1, 100);
    spu_cd_audio_push(frames.data(), 100);
    render(150);
    EXPECT_EQ(debug_info().cd_frame_count, 0u) << "drained with CD audio disabled";
    EXPECT_EQ(debug_info().cd_underflow_frames, 0u);

    // Ten pushed frames cover ten of the 25 rendered frames, leaving 25 - 10 = 15 underflows.
    reg(0x1AA, kEnable | 0x01);
    spu_cd_audio_push(frames.data(), 10);
    render(25);
    EXPECT_EQ(debug_info().cd_underflow_frames, 15u);

    // A null buffer, a zero count and a negative count are each ignored, so push_frames stays at
    // the 100 + 10 pushed above.
    spu_cd_audio_push(nullptr, 10);
    spu_cd_audio_push(frames.data(), 0);
    spu_cd_audio_push(frames.data(), -5);
    EXPECT_EQ(debug_info().cd_push_frames, 110u) << "empty pushes change nothing";
}

// Capture takes the CD ring even with control bit 0 clear, and takes voices 1 and 3 before their
// volume. The four buffers begin at 0x000, 0x400, 0x800 and 0xC00, one halfword per frame, and the
// IRQ address is aimed at 0x800, voice 1's buffer.
TEST_F(SpuTest, CaptureBuffersTakeRawCdAndVoicesOneAndThree) {
    put_block(kBlock, 0x00, 0x07, filled(0x77));
    put_block(kBlock + 16, 0x00, 0x07, filled(0x99));
    reg(0x1A4, 0x800 >> 3);
    reg(0x1AA, kEnable | 0x40); // CD audio off: the ring still feeds the capture
    reg(0x1B0, 0x4000);
    setup_voice(1, kBlock);
    setup_voice(3, kBlock + 16);
    // Keys on voices 1 and 3 in one write, through mask bits 1 and 3.
    reg(0x188, (1u << 1) | (1u << 3));
    std::vector<int16_t> cd(40);
    for (int i = 0; i < 20; i++) {
        cd[size_t(i) * 2] = int16_t(100 + i);
        cd[size_t(i) * 2 + 1] = int16_t(-200 - i);
    }
    spu_cd_audio_push(cd.data(), 20);
    render(10);
    // Ten frames fill halfwords 0 to 9, so byte 18 holds frame 9: 100 + 9 on the left and -200 - 9
    // on the right.
    EXPECT_EQ(ram16(0x000 + 18), 109);
    EXPECT_EQ(int16_t(ram16(0x400 + 18)), -209);
    EXPECT_EQ(int16_t(ram16(0x800 + 18)), 28559) << "voice 1 before its volume";
    EXPECT_EQ(int16_t(ram16(0xC00 + 18)), -28560) << "voice 3 before its volume";
    // Voice 1's first captured sample is 0 because its envelope has not risen on frame 1, yet that
    // write to 0x800 is the one that raises.
    EXPECT_EQ(ram16(0x800), 0) << "frame 1: envelope still 0";
    EXPECT_EQ(irq_details(harness), std::vector<uint32_t>{0x800}) << "capture writes are tested";
    // The position counts bytes: ten frames of two bytes give 20, and 512 frames reach 0x400 and
    // wrap to 0.
    EXPECT_EQ(u32_at(section(), kCapturePos), 20u);
    render(512 - 10);
    EXPECT_EQ(u32_at(section(), kCapturePos), 0u) << "wraps after 512 frames";
}

} // namespace
