// CPU->VRAM and VRAM->CPU transfers through GP0 and GPUREAD: wrapping, mask
// rules, word counts, commit to the backend, abandonment by GP1(01).
#include "gpu_fixture.h"

#include <vector>

namespace {

// A0 command for a w x h rectangle at (x, y), then the data words.
void start_upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // After this third word the GPU takes the next words as pixel data, two per word.
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(y << 16 | x);
    gpu_write_gp0(h << 16 | w);
}

// The 0x1000 + 7i values are all distinct, so a misplaced pixel is caught. Bit 15 stays clear, so
// a mask check never protects one.
std::vector<uint16_t> pattern(size_t n) {
    std::vector<uint16_t> px(n);
    for (size_t i = 0; i < n; i++)
        px[i] = uint16_t(0x1000 + i * 7); // bit 15 clear
    return px;
}

// The low half goes first. An odd count pads the last word's high half with 0.
void send_pixels(const std::vector<uint16_t>& px) {
    for (size_t i = 0; i < px.size(); i += 2)
        gpu_write_gp0(px[i] | (i + 1 < px.size() ? uint32_t(px[i + 1]) << 16 : 0));
}

// Width 100 from x 1000 fills columns 1000-1023, then 0-75 of the same row. The backend still
// receives the unwrapped rectangle (1000, 0, 100, 2) in one call, with the pixels in stream order.
TEST_F(GpuTest, UploadWrapsAtTheRightEdgeAndReachesTheBackendAsOneRectangle) {
    std::vector<uint16_t> px = pattern(200);
    start_upload(1000, 0, 100, 2);
    send_pixels(px);

    for (uint32_t row = 0; row < 2; row++)
        for (uint32_t col = 0; col < 100; col++)
            ASSERT_EQ(vram_at((1000 + col) & 1023, row), px[row * 100 + col]) << "column " << col << " row " << row;
    EXPECT_EQ(vram_at(76, 0), 0) << "nothing past column 75";

    std::vector<RecordedCall> in = recording::calls_of(SLOT_VRAM_TRANSFER_IN);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].args, (std::vector<int64_t>{1000, 0, 100, 2}));
    EXPECT_EQ(in[0].pixels, px);
    EXPECT_EQ(recording::xlate_uploads, 1);
    EXPECT_EQ(recording::xlate_last[0], 1000u);
    EXPECT_EQ(recording::xlate_last[2], 100u);

    // The same area read back through GPUREAD gives the same words.
    gp0({0xC0000000, 1000, 2u << 16 | 100});
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 27));
    for (size_t i = 0; i < px.size(); i += 2)
        ASSERT_EQ(gpu_read_gpuread(), px[i] | uint32_t(px[i + 1]) << 16) << "word " << i / 2;
    EXPECT_FALSE(gpu_read_gpustat() & (1u << 27));
}

// The first upload plants 0x8000 at (10, 0). With the check mask on, the 4-pixel upload from x 9
// skips that pixel, but its value 2 is consumed. Pixel 3 therefore lands at x 11, not x 10.
TEST_F(GpuTest, CheckMaskSkipsProtectedPixelsButKeepsTheirSlot) {
    gp0({0xA0000000, 10, 0x00010001, 0x8000}); // protected pixel at (10, 0)
    gp0({0xE6000002});                         // check mask on
    start_upload(9, 0, 4, 1);
    gp0({0x00020001, 0x00040003});
    EXPECT_EQ(vram_at(9, 0), 1);
    EXPECT_EQ(vram_at(10, 0), 0x8000) << "a pixel with bit 15 set is not overwritten";
    EXPECT_EQ(vram_at(11, 0), 3) << "the skipped pixel still used its slot";
    EXPECT_EQ(vram_at(12, 0), 4);

    // With set-mask on, the uploaded pixels 1 and 2 are stored with bit 15 added.
    gp0({0xE6000001}); // set mask on, check off
    start_upload(20, 0, 2, 1);
    gp0({0x00020001});
    EXPECT_EQ(vram_at(20, 0), 0x8001);
    EXPECT_EQ(vram_at(21, 0), 0x8002);
}

// Three pixels take two words; the second word's high half, 9, is discarded. The transfer commits
// after the third pixel, so 0xE100000F is decoded as a command.
TEST_F(GpuTest, OddSizedUploadEndsAfterItsLastPixelAndTheNextWordIsACommand) {
    start_upload(0, 0, 3, 1);
    gp0({0x00020001, 0x00090003});
    EXPECT_EQ(vram_at(2, 0), 3);
    EXPECT_EQ(vram_at(3, 0), 0) << "the last high halfword is dropped";
    EXPECT_EQ(recording::calls_of(SLOT_VRAM_TRANSFER_IN).size(), 1u);
    gpu_write_gp0(0xE100000F);
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 0xFu) << "the word after the transfer is a command";

    start_upload(0, 5, 1, 1);
    gp0({0xBEEF0123});
    EXPECT_EQ(vram_at(0, 5), 0x0123);
    EXPECT_EQ(vram_at(1, 5), 0);
}

// The 2 x 1 upload puts 0xABCD at (40, 7) and 0x7777 at (41, 7). The 1 x 1 read returns a single
// word. After it, GPUREAD repeats that last word instead of the version 2 latched before the read.
// A new GP1(10) 7 sets the latch back to 2.
TEST_F(GpuTest, OnePixelReadGivesThePixelThenTheLatch) {
    gp0({0xA0000000, 7u << 16 | 40, 0x00010002, 0x7777ABCD});
    gpu_write_gp1(0x10000007); // latch = GPU version
    gp0({0xC0000000, 7u << 16 | 40, 0x00010001});
    EXPECT_EQ(gpu_read_gpuread(), 0x0000ABCDu) << "one pixel in the low half, 0 above";
    EXPECT_FALSE(gpu_read_gpustat() & (1u << 27));
    EXPECT_EQ(gpu_read_gpuread(), 0x0000ABCDu) << "with the transfer done GPUREAD returns the latch";
    gpu_write_gp1(0x10000007);
    EXPECT_EQ(gpu_read_gpuread(), 2u);
}

// Four of the 64 pixels are sent before GP1(01). The core's VRAM keeps them, but neither the
// backend nor the upload translation sees a transfer.
TEST_F(GpuTest, CommandResetAbandonsAnUploadWithoutCommit) {
    start_upload(0, 0, 8, 8);
    gp0({0x11112222, 0x33334444});
    gpu_write_gp1(0x01000000);
    gpu_write_gp0(0xE1000003);
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 3u) << "the next word after GP1(01) is a command";
    EXPECT_EQ(vram_at(0, 0), 0x2222) << "pixels already streamed stay in the core's VRAM";
    EXPECT_TRUE(recording::calls_of(SLOT_VRAM_TRANSFER_IN).empty());
    EXPECT_EQ(recording::xlate_uploads, 0);
}

// A copy from (0, 0) to (16, 16) with size 0 covers 1024 x 512. An upload with size 0 needs 1024 *
// 512 / 2 = 262144 words. One word short of that, nothing is committed; the final word commits the
// whole rectangle.
TEST_F(GpuTest, SizeFieldsOfZeroMeanWholeVram) {
    gp0({0x80000000, 0x00000000, 0x00100010, 0x00000000});
    std::vector<RecordedCall> copies = recording::calls_of(SLOT_COPY_RECT);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].args, (std::vector<int64_t>{0, 0, 16, 16, 1024, 512}));

    start_upload(0, 0, 0, 0);
    for (int i = 0; i < 1024 * 512 / 2 - 1; i++)
        gpu_write_gp0(0);
    EXPECT_TRUE(recording::calls_of(SLOT_VRAM_TRANSFER_IN).empty());
    gpu_write_gp0(0);
    std::vector<RecordedCall> in = recording::calls_of(SLOT_VRAM_TRANSFER_IN);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].args, (std::vector<int64_t>{0, 0, 1024, 512}));
}

} // namespace
