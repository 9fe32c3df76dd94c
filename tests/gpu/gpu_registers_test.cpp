// GPUSTAT, GPUREAD and the GP1 registers, and the display record derived
// from them.
#include "gpu_fixture.h"

#include <string>
#include <vector>

namespace {

// One cumulative step: its GP0 words are written, then its GP1 words, then the named port is read
// and compared. Steps never reset state between them, so each builds on the last.
struct RegisterStep {
    const char* what;
    std::vector<uint32_t> gp0;
    std::vector<uint32_t> gp1;
    enum { STAT, READ } port;
    uint32_t expected;
};

// GP1(04) 1 adds bit 25 and sets bits 29-30 to 1: 0x14800000 becomes 0x36800000. GP1(03) 0 clears
// bit 23. E1's 0xFFF lands as 0x7FF in bits 0-10 plus bit 15. E6 3 then adds bits 11-12 for
// 0x9FFF. 0x1F000008 is still answered as a GP1(10) request.
TEST_F(GpuTest, RegisterSequenceReadsBackAsTheHardwareReports) {
    const RegisterStep steps[] = {
        {"after init", {}, {}, RegisterStep::STAT, 0x14800000},
        {"GP1(08) all mode bits", {}, {0x080000FF}, RegisterStep::STAT, 0x14FF4000},
        {"GP1 0x40000000 resets (bits 30-31 ignored)", {}, {0x40000000}, RegisterStep::STAT, 0x14800000},
        {"GP1(08) again", {}, {0x080000FF}, RegisterStep::STAT, 0x14FF4000},
        {"GP1 0x00000000 resets", {}, {0x00000000}, RegisterStep::STAT, 0x14800000},
        {"GP1(04) FIFO sets bit 25 and bits 29-30 = 1", {}, {0x04000001}, RegisterStep::STAT, 0x36800000},
        {"GP1(04) GPU->CPU", {}, {0x04000003}, RegisterStep::STAT, 0x76800000},
        {"GP1(04) off", {}, {0x04000000}, RegisterStep::STAT, 0x14800000},
        {"GP1(03) enables the display", {}, {0x03000000}, RegisterStep::STAT, 0x14000000},
        {"GP0(E1) draw mode bits 0-11", {0xE1000FFF}, {}, RegisterStep::STAT, 0x140087FF},
        {"GP0(E6) mask bits", {0xE6000003}, {}, RegisterStep::STAT, 0x14009FFF},
        {"GP1(10) 5 answers the draw offset", {0xE5001FC0}, {0x10000005}, RegisterStep::READ, 0x00001FC0},
        {"GP1(10) 6 leaves the latch", {}, {0x10000006}, RegisterStep::READ, 0x00001FC0},
        {"GP1(10) 7 is the GPU version", {}, {0x10000007}, RegisterStep::READ, 2},
        {"GP1(10) 3 answers the draw area top-left",
         {0xE3000000 | 300u << 10 | 17},
         {0x10000003},
         RegisterStep::READ,
         300u << 10 | 17},
        {"GP1(10) 2 answers the texture window", {0xE20ABCDE}, {0x10000002}, RegisterStep::READ, 0x0ABCDE},
        {"GP1(10) 8 answers 0", {}, {0x1F000008}, RegisterStep::READ, 0},
    };
    for (const RegisterStep& step : steps) {
        for (uint32_t w : step.gp0)
            gpu_write_gp0(w);
        for (uint32_t w : step.gp1)
            gpu_write_gp1(w);
        // A READ step relies on the latch the step's GP1(10) just set.
        uint32_t got = step.port == RegisterStep::STAT ? gpu_read_gpustat() : gpu_read_gpuread();
        EXPECT_EQ(got, step.expected) << step.what << std::hex << ": got 0x" << got;
    }
}

// The pixel at (0, 0) survives the GP1(00) reset, and the backend's init slot is called exactly
// once.
TEST_F(GpuTest, ResetDoesNotClearVramButReinitialisesTheBackend) {
    gp0({0xA0000000, 0x00000000, 0x00010001, 0x00001234});
    recording::clear();
    gpu_write_gp1(0x00000000);
    EXPECT_EQ(vram_at(0, 0), 0x1234);
    EXPECT_EQ(recording::calls_of(SLOT_INIT).size(), 1u);
}

// A repeated base is not added again. After 0, 320, 640, 320 and 100 the list is 0, 320, 640, 100;
// 200 then pushes out 0.
TEST_F(GpuTest, DisplayedFramebuffersKeepTheLastFourInDisplayOrder) {
    for (uint32_t x : {0u, 320u, 640u, 320u, 100u, 200u})
        gpu_write_gp1(0x05000000 | x);
    ASSERT_EQ(ws_fb_n, 4);
    EXPECT_EQ(std::vector<int32_t>(ws_fb_base, ws_fb_base + 4), (std::vector<int32_t>{320, 640, 100, 200}));
}

struct DisplayCase {
    const char* what;
    std::vector<uint32_t> gp1;
    int32_t width, height, frame_height;
};

// Each case starts from a GP1(00) reset. The 368 mode measures 364 over 2560 clocks and falls back
// to 368 with an empty range. An empty horizontal range (x2 0x100 below x1 0x200) gives 320. In
// 24-bit mode the picture is 200 - 40 = 160 lines, while the frame stays 240.
TEST_F(GpuTest, DisplayInfoFollowsModeAndRanges) {
    const DisplayCase cases[] = {
        {"reset: 256 dots over 0x200..0xC00, NTSC 16..256", {}, 256, 240, 240},
        {"640 dots with x2 - x1 = 2560", {0x08000003, 0x06000000 | 0xC00u << 12 | 0x200}, 640, 240, 240},
        {"368 mode over 2560 clocks", {0x08000040}, 364, 240, 240},
        {"368 mode with an empty range", {0x08000040, 0x06000000}, 368, 240, 240},
        {"empty horizontal range takes the default", {0x08000001, 0x06000000 | 0x100u << 12 | 0x200}, 320, 240, 240},
        {"y2 <= y1 gives 240 in PAL", {0x08000009, 0x07000000 | 50u << 10 | 100}, 320, 240, 240},
        {"PAL 20..308", {0x08000009, 0x07000000 | 308u << 10 | 20}, 320, 288, 288},
        {"interlaced 480 doubles", {0x08000005, 0x07000000 | 256u << 10 | 16}, 320, 480, 480},
        {"24-bit keeps the frame height", {0x08000011, 0x07000000 | 200u << 10 | 40}, 320, 160, 240},
    };
    for (const DisplayCase& c : cases) {
        gpu_write_gp1(0);
        for (uint32_t w : c.gp1)
            gpu_write_gp1(w);
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        EXPECT_EQ(info.width, c.width) << c.what;
        EXPECT_EQ(info.height, c.height) << c.what;
        EXPECT_EQ(info.frame_height, c.frame_height) << c.what;
    }
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    EXPECT_EQ(info.top_offset, 24) << "24-bit picture starting at line 40 of NTSC";
    EXPECT_EQ(info.is24, 1);
}

TEST_F(GpuTest, TwentyFourBitRowsReadPackedBytesAndStopAtTheRowEnd) {
    // Bytes 0..5 of row 3: 0x11 0x22 0x33 0x44 0x55 0x66.
    gp0({0xA0000000, 0x00030000, 0x00010003, 0x44332211, 0x00006655});
    // Positional fields in the same order as the initialiser below: x, y, width, then is24 in the
    // ninth place.
    GpuDisplayInfo info = {0, 3, 320, 240, 240, 0, 0, 0, 1, 0};
    uint32_t out[3];
    // The first byte of each triple is the top byte of the 0xFF-alpha word: bytes 11 22 33 give
    // 0xFF112233.
    gpu_depth24_present_row(&info, 0, out, 3);
    EXPECT_EQ(out[0], 0xFF112233u);
    EXPECT_EQ(out[1], 0xFF445566u);

    // At x 1023 the row holds one halfword, two bytes, so no pixel is complete and every output is
    // opaque black.
    info.x = 1023;
    std::vector<uint32_t> row(8, 0);
    gpu_depth24_present_row(&info, 0, row.data(), uint32_t(row.size()));
    for (uint32_t px : row)
        EXPECT_EQ(px, 0xFF000000u) << "a row starting at x 1023 has no whole pixel";

    // The last byte triple that fits: x = 1022 leaves bytes 2044..2046.
    info.x = 1022;
    // Bytes 2044-2046 form the first pixel. The second would start at byte 2047, past the row, so
    // it is black.
    gpu_depth24_present_row(&info, 0, row.data(), 2);
    EXPECT_EQ(row[1], 0xFF000000u);
}

// 0x7C1F holds 31 in the low field and 31 in bits 10-14. Each is shifted left by 3 to 0xF8, giving
// 0xFFF800F8.
TEST_F(GpuTest, DisplayPixelShiftsFifteenBitColoursOnARawScreen) {
    gpu_write_gp1(0x08000001);
    gp0({0xA0000000, 0x00000005, 0x00010001, 0x00007C1F}); // red 31, blue 31 at (5, 0)
    EXPECT_EQ(gpu_set_screen_kind(7), 0u) << "unknown kinds mean raw";
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 5, 0), 0xFFF800F8u);
}

// With screen kind 1, black VRAM comes out as 13 in each channel rather than 0. The kind is put
// back because the fixture's SetUp does not reset it.
TEST_F(GpuTest, DisplayPixelGoesThroughTheCrtColourModel) {
    EXPECT_EQ(gpu_set_screen_kind(1), 1u);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    uint8_t r = 0, g = 0, b = 0;
    gpu_display_pixel_rgb(&info, 0, 0, &r, &g, &b); // VRAM is black after init
    EXPECT_EQ(r, 13);
    EXPECT_EQ(g, 13);
    EXPECT_EQ(b, 13);
    gpu_set_screen_kind(0);
}

// The row read-out the CPU presenters stage with must give exactly the
// pixels of the per-pixel read-out: across the VRAM edges (15-bit rows wrap
// at column 1024 and 512 lines; 24-bit rows end black at the row's end), at
// widths and origins off the converters' lane sizes, with the mask bit set,
// and through the screen-colour model.
TEST_F(GpuTest, DisplayRowsMatchThePixelReadOut) {
    // A fixed-seed linear congruential fill makes each run's VRAM the same. Taking the high 16
    // bits gives values with bit 15 both set and clear.
    uint16_t* v = gpu_get_vram();
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < 1024 * 512; i++) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = uint16_t(seed >> 16);
    }
    struct Case {
        int32_t x, y, width, is24;
        uint32_t screen;
    } cases[] = {
        {0, 0, 640, 0, 0},    {3, 7, 257, 0, 0},     {900, 0, 320, 0, 0}, {1023, 500, 640, 0, 0},
        {1020, 511, 5, 0, 0}, {900, 300, 368, 0, 1}, {0, 0, 640, 1, 0},   {1, 9, 257, 1, 0},
        {700, 0, 640, 1, 0},  {1000, 5, 20, 1, 0},   {1022, 5, 3, 1, 0},  {1019, 5, 3, 1, 0},
    };
    for (const Case& c : cases) {
        gpu_set_screen_kind(c.screen);
        const GpuDisplayInfo info = {c.x, c.y, c.width, 240, 240, 0, 0, 0, c.is24, 0};
        for (uint32_t y : {0u, 1u, 11u, 239u}) {
            // The row is one element longer than the width and prefilled with 0x12345678, so any
            // write past the width shows. Reports are capped at three mismatches per row.
            std::vector<uint32_t> row(size_t(c.width) + 1, 0x12345678u);
            gpu_display_row_argb(&info, y, row.data(), uint32_t(c.width));
            int wrong = 0;
            for (int32_t x = 0; x < c.width && wrong < 3; x++)
                if (row[size_t(x)] != gpu_display_pixel_argb(&info, x, y)) {
                    ADD_FAILURE() << "x " << c.x << " y " << c.y << " width " << c.width << " 24-bit " << c.is24
                                  << " screen " << c.screen << ": pixel " << x << " of row " << y;
                    wrong++;
                }
            EXPECT_EQ(row[size_t(c.width)], 0x12345678u) << "wrote past the row, x " << c.x << " width " << c.width;
        }
    }
    gpu_set_screen_kind(0);
}

// A 300 x 1 upload is 300 halfwords, or 600 bytes, which hold 200 24-bit pixels, so the limit from
// x 0 is 200. From x 300 there is nothing. A new vertical range counts as a new mode and resets
// the edge to 0. The present hold then ticks true three times before it ends.
TEST_F(GpuTest, TwentyFourBitUploadEdgeGrowsWithWideUploadsAndResetsOnHeightChange) {
    gpu_write_gp1(0x08000011);                        // 24-bit
    gpu_write_gp1(0x07000000 | 256u << 10 | 16);      // height 240 recorded
    gp0({0xA0000000, 0x00000000, 0x00010000 | 300u}); // 300x1
    for (int i = 0; i < 150; i++)
        gpu_write_gp0(0);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 1000), 200u) << "300 halfwords hold 200 24-bit pixels";
    EXPECT_EQ(gpu_depth24_rgb_limit(300, 10), 0u);
    gpu_write_gp1(0x07000000 | 200u << 10 | 16); // new height: new mode
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 1000), 0u);
    EXPECT_TRUE(gpu_depth24_present_hold_tick());
    EXPECT_TRUE(gpu_depth24_present_hold_tick());
    EXPECT_TRUE(gpu_depth24_present_hold_tick());
    EXPECT_FALSE(gpu_depth24_present_hold_tick());
}

} // namespace
