// GPU diagnostics and the automatic UI squash under kit programs run in
// process: the upload and read histories that gpu_textures and gpu_readback
// leave, and a linked-list DMA whose interface sprites the squash moves,
// checked on VRAM and on the command ring's ordering-table ranks.
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_ui_squash.h"
#include "tools/guest_run/guest_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The word each of these programs leaves at the start of the result page, 0x80100000, once it has
// run to its end; the squash tests read it back before judging VRAM.
constexpr uint32_t kDoneMagic = 0xC0DEF00Du;

// Runs a kit program in this process for three vblanks. A nonzero ws_mode also sets a 16:9 ratio
// and passes the mode on. The ASSERTs here return only from this helper, so on failure the calling
// test goes on and its own checks report what is missing.
void run_program(const char* name, int32_t ws_mode = 0) {
    guest_run::Options options;
    options.exe_path = std::string(TARNIS_GUEST_DIR) + "/" + name + ".exe";
    options.bios_path = TARNIS_GUEST_RUN_BIOS;
    options.vblanks = 3;
    if (ws_mode) {
        options.ws_num = 16;
        options.ws_den = 9;
        options.ws_mode = ws_mode;
    }
    guest_run::Result result;
    std::string error;
    ASSERT_TRUE(guest_run::run(options, &result, &error)) << error;
    ASSERT_FALSE(result.unsupported) << name;
}

struct Box {
    int32_t x, y, w;
};

// VRAM as the test expects it: black with solid green boxes, 16 lines tall.
void expect_picture(const std::vector<Box>& boxes) {
    // The expected picture is packed 320 to a row, while VRAM rows are 1024 halfwords wide, hence
    // the two indexings below; 0x03E0 is the 15-bit colour with all five green bits set.
    std::vector<uint16_t> expected(320 * 240, 0);
    for (const Box& b : boxes)
        for (int32_t y = b.y; y < b.y + 16; y++)
            for (int32_t x = b.x; x < b.x + b.w; x++)
                expected[size_t(y * 320 + x)] = 0x03E0;
    const uint16_t* vram = gpu_get_vram();
    int mismatches = 0;
    for (int32_t y = 0; y < 240; y++)
        for (int32_t x = 0; x < 320; x++)
            if (vram[y * 1024 + x] != expected[size_t(y * 320 + x)] && mismatches++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is 0x" << std::hex << vram[y * 1024 + x];
    EXPECT_EQ(mismatches, 0);
}

TEST(GuestGpuDiag, TexturesLeaveTheirUploadsInTheHistory) {
    // The history already holds whatever earlier runs in this process left, so the count is taken
    // first and each entry is read at an offset from it.
    const int32_t before = gpu_get_a0_count();
    run_program("gpu_textures");
    ASSERT_EQ(gpu_get_a0_count(), before + 2);
    int32_t x, y, w, h, w0, w1, words;
    ASSERT_TRUE(gpu_get_a0_history(before, &x, &y, &w, &h, &w0, &w1, &words));
    // A 16x1 upload is 16 halfwords, two to a word, so 8 words; the 4x16 texture below is 64
    // halfwords, so 32.
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h, words}), (std::vector<int32_t>{0, 480, 16, 1, 8})) << "the CLUT";
    EXPECT_EQ(uint32_t(w0), 0x001F0000u);
    ASSERT_TRUE(gpu_get_a0_history(before + 1, &x, &y, &w, &h, &w0, &w1, &words));
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h, words}), (std::vector<int32_t>{64, 0, 4, 16, 32})) << "the texture";
    int32_t s2, a0, a1, frame;
    // Only that a source is recorded for the texture upload is checked, not its values.
    EXPECT_TRUE(gpu_get_a0_src(before + 1, &s2, &a0, &a1, &frame));
}

TEST(GuestGpuDiag, ReadbackLeavesItsReadsInTheHistory) {
    const int32_t uploads = gpu_get_a0_count();
    const int32_t reads = gpu_get_c0_count();
    run_program("gpu_readback");
    ASSERT_EQ(gpu_get_a0_count(), uploads + 1);
    // The reads are 4x2, so 8 halfwords in 4 words, and 3x1, whose 3 halfwords round up to 2
    // words.
    ASSERT_EQ(gpu_get_c0_count(), reads + 2);
    int32_t x, y, w, h, func, sp, s1, w0, w1, n;
    ASSERT_TRUE(gpu_get_c0_history(reads, &x, &y, &w, &h, &func, &sp, &s1, &w0, &w1, &n));
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h, n}), (std::vector<int32_t>{220, 60, 4, 2, 4}));
    ASSERT_TRUE(gpu_get_c0_history(reads + 1, &x, &y, &w, &h, &func, &sp, &s1, &w0, &w1, &n));
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h, n}), (std::vector<int32_t>{201, 51, 3, 1, 2}));
}

TEST(GuestGpuDiag, LinkedListDmaSquashesTheInterfaceGroups) {
    // Both settings outlive the run, so the test switches them back off at its end.
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_ui_squash(1);
    run_program("gpu_ui_squash", 1);
    ASSERT_EQ(guest_run::read_word(0x80100000u), kDoneMagic);
    // Compared with the unsquashed picture below, each interface box shrinks from 16 to 12 wide,
    // three quarters. Left-hand ones keep a scaled distance from the left edge (8 becomes 6),
    // right-hand ones from the right edge (272, 48 from 320, becomes 284, 36 from it). The box at
    // (100, 100) is untouched.
    expect_picture({{100, 100, 16}, {6, 20, 12}, {20, 20, 12}, {270, 20, 12}, {284, 20, 12}, {297, 20, 12}});

    // Each sprite's ordering-table rank in the command ring is its segment.
    uint32_t oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    // Each frame in the ring's span is dumped into a buffer of up to 4096 entries, and only the
    // sprite entries' ranks are kept, in drawing order.
    std::vector<Gp0RingEntry> entries(4096);
    std::vector<uint16_t> ranks;
    for (uint32_t f = oldest; f <= newest; f++) {
        const int32_t n = gpu_gp0_ring_dump_frame(f, entries.data(), int32_t(entries.size()));
        for (int32_t i = 0; i < n; i++)
            if (entries[size_t(i)].opcode == 0x7D)
                ranks.push_back(entries[size_t(i)].ot_rank);
    }
    EXPECT_EQ(ranks, (std::vector<uint16_t>{0, 7, 7, 7, 7, 7}));
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_set_full_2d(0);
}

TEST(GuestGpuDiag, WithoutTheSquashEverySpriteStaysPut) {
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_ui_squash(0);
    run_program("gpu_ui_squash", 1);
    ASSERT_EQ(guest_run::read_word(0x80100000u), kDoneMagic);
    // The same program without the squash: every box at the place and the 16-wide size it was
    // drawn with.
    expect_picture({{100, 100, 16}, {8, 20, 16}, {26, 20, 16}, {254, 20, 16}, {272, 20, 16}, {290, 20, 16}});
    gpu_ws_set_full_2d(0);
}

} // namespace
