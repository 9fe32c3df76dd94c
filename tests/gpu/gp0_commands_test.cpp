// GP0 commands that reach the backend: fill, polylines, environment.
#include "gpu_fixture.h"

#include <vector>

namespace {

// Each row pairs an opcode with the word count gp0_command_word_count must report. 0x48 and 0x5F,
// the range whose polylines the tests below end with a terminator word, report -1 instead of a
// fixed length. 0xF0 and 0xFE report 0, and gpu_fatal_test shows those two end the run as unknown
// commands.
TEST_F(GpuTest, CommandWordCountsFollowTheOpcodeLayout) {
    const struct {
        uint32_t opcode;
        int32_t words;
    } cases[] = {
        {0x00, 1}, {0x02, 3}, {0x1F, 1},  {0x20, 4},  {0x24, 7}, {0x28, 5},  {0x2C, 9}, {0x30, 6},
        {0x34, 9}, {0x38, 8}, {0x3C, 12}, {0x3F, 12}, {0x40, 3}, {0x48, -1}, {0x50, 4}, {0x5F, -1},
        {0x60, 3}, {0x64, 4}, {0x68, 2},  {0x6C, 3},  {0x70, 2}, {0x74, 3},  {0x78, 2}, {0x7C, 3},
        {0x80, 4}, {0xA0, 3}, {0xDF, 3},  {0xE0, 1},  {0xEF, 1}, {0xF0, 0},  {0xFE, 0}, {0xFF, 1},
    };
    // The opcode is streamed in hex so a failure names the row that broke.
    for (const auto& c : cases)
        EXPECT_EQ(gp0_command_word_count(c.opcode), c.words) << std::hex << "opcode 0x" << c.opcode;
}

// A fill at x 0x3F5, width 1 reaches the backend as x 0x3F0, width 16. The colour byte 0xFF
// becomes 0x001F in 15 bits because 0xFF >> 3 = 31. Height 20 and y 10 pass unchanged.
TEST_F(GpuTest, FillAlignsXDownAndWidthUpToSixteen) {
    gp0({0x020000FF, 10u << 16 | 0x3F5, 20u << 16 | 1});
    std::vector<RecordedCall> fills = recording::calls_of(SLOT_FILL_RECT);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].args, (std::vector<int64_t>{0x3F0, 10, 16, 20, 0x001F}));
    // The four other counters are out parameters the call fills in; only the fill counter is
    // checked.
    uint64_t nop, fill, draw, env, copy;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    EXPECT_EQ(fill, 1u);
}

// After the opening colour and vertex, words alternate colour then vertex. Any word matching the
// terminator pattern closes the list, in either position. 0x5ABC5DEF closes it too, so the match
// is looser than the exact word 0x55555555. With only one vertex before the terminator, no line is
// drawn.
TEST_F(GpuTest, ShadedPolylineEndsOnTheTerminatorInVertexOrColourPosition) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        size_t lines;
    };
    const Case cases[] = {
        {"terminator as a vertex", {0x58000010, 0x000A000A, 0x00002000, 0x00140014, 0x00000008, 0x55555555}, 1},
        {"terminator as a colour", {0x58000010, 0x000A000A, 0x00002000, 0x00140014, 0x55555555}, 1},
        {"terminator as the second colour", {0x58000010, 0x000A000A, 0x55555555}, 0},
        {"loose terminator pattern", {0x58000010, 0x000A000A, 0x00002000, 0x00140014, 0x00005000, 0x5ABC5DEF}, 1},
    };
    // If a case's list were still open, the following GP0(E1) would be taken as list data and
    // GPUSTAT would not show 5.
    for (const Case& c : cases) {
        recording::clear();
        for (uint32_t w : c.words)
            gpu_write_gp0(w);
        gpu_write_gp0(0xE1000005);
        EXPECT_EQ(gpu_read_gpustat() & 0xF, 5u) << c.what << ": the polyline did not end";
        EXPECT_EQ(recording::calls_of(SLOT_DRAW_SHADED_LINE).size(), c.lines) << c.what;
        // Putting the draw-mode bits back to 0 stops the next case's check from passing on this
        // case's leftover 5.
        gpu_write_gp0(0xE1000000);
    }
    recording::clear();
    // Red 0x10 >> 3 gives 2 in the low field. Green 0x20 >> 3 gives 4, shifted to bit 5 as 0x80.
    gp0({0x58000010, 0x000A000A, 0x00002000, 0x00140014, 0x55555555});
    std::vector<RecordedCall> lines = recording::calls_of(SLOT_DRAW_SHADED_LINE);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].args, (std::vector<int64_t>{10, 10, 0x0002, 20, 20, 0x0080}));
}

// The draw offset's x is 11-bit two's complement, so -4 is stored as 0x7FC. The first vertex's
// 0xFE00 reads as -512, so the first segment runs from -516 to 508, 1024 pixels wide, and is
// dropped. The next segment, (508, 3) to (508, 13), is still drawn with colour 0x1F >> 3 = 3. Only
// one semi-transparency call, with (0, 0), is recorded.
TEST_F(GpuTest, PolylineSegmentsOutOfReachAreSkippedButChainOn) {
    gp0({0xE5000000 | (0x7FFu & uint32_t(-4)) | (3u << 11)}); // offset (-4, 3)
    recording::clear();
    gp0({0x48000000 | 0x1F, 0x0000FE00 & 0xFFFF, 0x00000200, 0x000A0200, 0x55555555});
    std::vector<RecordedCall> lines = recording::calls_of(SLOT_DRAW_LINE);
    ASSERT_EQ(lines.size(), 1u) << "the 1024-wide segment is not drawn";
    EXPECT_EQ(lines[0].args, (std::vector<int64_t>{508, 3, 508, 13, 0x0003}));
    std::vector<RecordedCall> semi = recording::calls_of(SLOT_SET_SEMI_TRANSPARENCY);
    ASSERT_EQ(semi.size(), 1u);
    EXPECT_EQ(semi[0].args, (std::vector<int64_t>{0, 0}));
}

// E3 and E4 arrive as separate backend calls, each repeating the full rectangle. Before E4 the
// bottom-right stays 0.
TEST_F(GpuTest, EnvironmentCommandsReachTheBackend) {
    gp0({0xE3000000 | 600u << 10 | 5, 0xE4000000 | 1023u << 10 | 700, 0xE2012345, 0xE6000002,
         0xE5000000 | 0x7C0u | 0x3FFu << 11});
    std::vector<RecordedCall> areas = recording::calls_of(SLOT_SET_DRAW_AREA);
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas[0].args, (std::vector<int64_t>{5, 600, 0, 0})) << "ten bits of y pass unchanged";
    EXPECT_EQ(areas[1].args, (std::vector<int64_t>{5, 600, 700, 1023}));
    EXPECT_EQ(recording::calls_of(SLOT_SET_TEXTURE_WINDOW).at(0).args, (std::vector<int64_t>{0x12345}));
    EXPECT_EQ(recording::calls_of(SLOT_SET_MASK_BITS).at(0).args, (std::vector<int64_t>{0, 1}));
    // 0x7C0 in 11 signed bits is -64; y 0x3FF is 1023.
    EXPECT_EQ(recording::calls_of(SLOT_SET_DRAW_OFFSET).at(0).args, (std::vector<int64_t>{-64, 1023}));

    recording::clear();
    gp0({0xE1000FFF});
    EXPECT_TRUE(recording::calls().empty()) << "GP0(E1) changes no backend state";
}

// The fixture's SetUp does not reset ws_mode or ws_full_2d, so the test restores both itself. The
// second, identical fill, made without those flags, records no wide clear, which is why exactly
// one is expected.
TEST_F(GpuTest, NativeWideFillOfADisplayedFramebufferClearsItsMargins) {
    gpu_write_gp1(0x05000000 | 320);
    ws_mode = 2;
    ws_full_2d = 1; // gameplay: the wide picture is shown
    gp0({0x02000000, 0x00000140, 0x00F00140});
    ws_full_2d = 0;
    ws_mode = 0;
    gp0({0x02000000, 0x00000140, 0x00F00140});
    std::vector<RecordedCall> clears = recording::calls_of(SLOT_WIDE_CLEAR);
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].args, (std::vector<int64_t>{320, 0, 240, 0}));
}

} // namespace
