// The GPU's diagnostic rings over the real bus and the recording backend:
// what the GP0 ring keeps per command (words, clamps, wrap, the copy call
// sites), the upload and read histories, and the primitive census with its
// CSV; and the ordering-table hints that generated code notes.
#include "core/bus.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/ot_hints.h"
#include "gpu/widescreen/ws_state.h"
#include "host/present.h"
#include "recording_backend.h"
#include "tests/gpu/gpu_fixture.h"

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Guest RAM is the bus's own static array: the GPU and the bus suffice.
class GpuDiag : public GpuTest {
  protected:
    // Zeroes the 0x200000 bytes of guest RAM, so stack scans see no values left by earlier tests.
    // It also detaches any CPU and sets frame 100, the frame newest() dumps from.
    void SetUp() override {
        GpuTest::SetUp();
        memset(memory_get_ram_ptr(), 0, 0x200000);
        debug_server_set_cpu(nullptr);
        s_frame_count = 100;
        gpu_ws_census_set(1);
    }
    // The CopyCallSites guest CPUState is a fixture member, so its pointer is dropped before the
    // fixture is destroyed.
    void TearDown() override { debug_server_set_cpu(nullptr); }

    // The newest ring entry.
    static Gp0RingEntry newest() {
        // Dumps up to 4096 entries of the current frame and returns the last. If there is none,
        // the expectation fails and an empty entry is returned.
        std::vector<Gp0RingEntry> all(4096);
        int32_t n = gpu_gp0_ring_dump_frame(uint32_t(s_frame_count), all.data(), int32_t(all.size()));
        EXPECT_GT(n, 0);
        return n > 0 ? all[size_t(n - 1)] : Gp0RingEntry{};
    }

    // mkdtemp rewrites the XXXXXX in place in the string's buffer, so pattern already holds the
    // created path. On failure, the expectation records it and the unchanged pattern is returned.
    static std::string temp_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "gpu_diag_XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        return pattern;
    }
};

// A frame number no other test uses ensures the 0x3C command is the newest entry of its frame. It
// is stored whole, 12 words. Source is all ones because the words came through the port, not
// through a linked list.
TEST_F(GpuDiag, RingKeepsTwelveWordsOfACommandAndOneOfAPolylineStart) {
    s_frame_count = 7001;
    const uint32_t quad[12] = {0x3C112233, 0x00100010, 0x7F000000, 0x00445566, 0x00100040, 0x00080000,
                               0x00778899, 0x00400010, 0x00000008, 0x00AABBCC, 0x00400040, 0x00000808};
    for (uint32_t w : quad)
        gpu_write_gp0(w);
    Gp0RingEntry e = newest();
    EXPECT_EQ(e.opcode, 0x3C);
    EXPECT_EQ(e.word_count, 12);
    EXPECT_EQ(0, memcmp(e.words, quad, sizeof quad));
    EXPECT_EQ(e.ot_rank, 0xFFFF) << "outside a linked list";
    EXPECT_EQ(e.source, 0xFFFFFFFFu);

    // A polyline start keeps only its first word. words[1] staying 0 shows the vertices and
    // terminator are not stored with it.
    gp0({0x48FFFFFF, 0x00100010, 0x00200020, 0x55555555});
    e = newest();
    EXPECT_EQ(e.opcode, 0x48);
    EXPECT_EQ(e.word_count, 1);
    EXPECT_EQ(e.words[0], 0x48FFFFFFu);
    EXPECT_EQ(e.words[1], 0u);
}

// 300 words are counted as 255 but store 12 words, as words[11] shows. A count of -1 is recorded
// as count 1.
TEST_F(GpuDiag, RingClampsWordCounts) {
    s_frame_count = 7002;
    std::vector<uint32_t> words(300, 0xE1000001u);
    gp0_ring_record(words.data(), 300);
    Gp0RingEntry e = newest();
    EXPECT_EQ(e.word_count, 255);
    EXPECT_EQ(e.words[11], 0xE1000001u);
    gp0_ring_record(words.data(), -1);
    e = newest();
    EXPECT_EQ(e.word_count, 1);
    EXPECT_EQ(e.words[0], 0u) << "a negative count copies nothing";
}

TEST_F(GpuDiag, RingAfterWrapHoldsOnlyTheNewestEntriesOldestFirst) {
    // Earlier tests in the process have already added entries, so the total is compared against
    // this starting value.
    const uint64_t before = gpu_gp0_ring_total();
    const uint32_t cap = gpu_gp0_ring_capacity();
    ASSERT_EQ(cap, 0x100000u);
    ASSERT_EQ(gpu_gp0_ring_max_words(), 12);
    uint32_t word = 0xE1000000u;
    // Frame 1 gets ten entries with low bits 0-9. Frame 2 then adds cap - 5 more. That makes cap +
    // 5 entries since frame 1 began, which overwrites its first five (0-4) and leaves 5-9 in
    // order.
    s_frame_count = 1;
    for (int k = 0; k < 10; k++) {
        word = 0xE1000000u | uint32_t(k);
        gp0_ring_record(&word, 1);
    }
    // 2^20 + 5 commands since frame 1 began: only its last five are held.
    s_frame_count = 2;
    for (uint32_t k = 0; k < cap - 5; k++)
        gp0_ring_record(&word, 1);
    EXPECT_EQ(gpu_gp0_ring_total(), before + cap + 5);
    std::vector<Gp0RingEntry> out(16);
    ASSERT_EQ(gpu_gp0_ring_dump_frame(1, out.data(), 16), 5);
    for (int k = 0; k < 5; k++)
        EXPECT_EQ(out[size_t(k)].words[0], 0xE1000005u + uint32_t(k)) << "entry " << k;
    // A dump is limited by the given room (3), returns nothing for room 0 or for a frame with no
    // entries, and accepts null out pointers for the frame span.
    EXPECT_EQ(gpu_gp0_ring_dump_frame(1, out.data(), 3), 3);
    EXPECT_EQ(gpu_gp0_ring_dump_frame(1, out.data(), 0), 0);
    EXPECT_EQ(gpu_gp0_ring_dump_frame(3, out.data(), 16), 0);
    uint32_t oldest = 99, newest_frame = 99;
    gpu_gp0_ring_frame_span(&oldest, &newest_frame);
    EXPECT_EQ(oldest, 1u);
    EXPECT_EQ(newest_frame, 2u);
    gpu_gp0_ring_frame_span(nullptr, nullptr);
}

// Attaches a guest CPU whose stack pointer is 0x801FF000, so copy commands scan the guest stack
// from there.
class CopyCallSites : public GpuDiag {
  protected:
    CPUState guest{};
    void SetUp() override {
        GpuDiag::SetUp();
        guest.gpr[29] = 0x801FF000u;
        debug_server_set_cpu(&guest);
        s_frame_count = 7003;
    }
    // A return address whose instruction 8 bytes earlier is `instruction`.
    static void plant(uint32_t stack_slot, uint32_t value, uint32_t instruction) {
        psx_write_word(0x801FF000u + 4 * stack_slot, value);
        psx_write_word(value - 8, instruction);
    }
};

// Slot 1 is rejected because no call precedes its address; slot 3 is rejected for misalignment. Of
// the five candidates at slots 10-14, only the first four fit after the two earlier sites, filling
// all six.
TEST_F(CopyCallSites, FindsSixCallSitesAfterJalOrJalr) {
    plant(0, 0x80020000u, 0x0C000000u); // JAL
    plant(1, 0x80020100u, 0x00000000u); // in range, not a call
    plant(2, 0x80020200u, 0x0040F809u); // JALR
    plant(3, 0x80020302u, 0x0C000000u); // not word-aligned
    for (uint32_t k = 0; k < 5; k++)
        plant(10 + k, 0x80030000u + 0x100u * k, 0x0C000000u);
    gp0({0x80000000, 0, 0x00100010, 0x00010001});
    Gp0RingEntry e = newest();
    ASSERT_EQ(e.opcode, 0x80);
    const uint32_t expected[6] = {0x80020000u, 0x80020200u, 0x80030000u, 0x80030100u, 0x80030200u, 0x80030300u};
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(e.call_sites[k], expected[k]) << "site " << k;
    EXPECT_EQ(e.copy_sp, 0x801FF000u);
}

// RAM is zeroed, so no planted value is preceded by a call, and the fallback keeps the first six
// values inside the range. 0x80000100 and 0x80120000 fall outside it; 0x80010000 and 0x8011FFFC
// are inside.
TEST_F(CopyCallSites, WithoutCallsTakesTheFirstSixValuesInRange) {
    const uint32_t values[8] = {0x80000100u, 0x80010000u, 0x80120000u, 0x8011FFFCu,
                                0x80050000u, 0x80060000u, 0x80070000u, 0x80080000u};
    for (uint32_t k = 0; k < 8; k++)
        psx_write_word(0x801FF000u + 4 * k, values[k]);
    gp0({0x80000000, 0, 0x00100010, 0x00010001});
    Gp0RingEntry e = newest();
    const uint32_t expected[6] = {0x80010000u, 0x8011FFFCu, 0x80050000u, 0x80060000u, 0x80070000u, 0x80080000u};
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(e.call_sites[k], expected[k]) << "site " << k;
    gp0({0xE1000000});
    e = newest();
    EXPECT_EQ(e.call_sites[0], 0u) << "only copies scan the stack";
    EXPECT_EQ(e.copy_sp, 0u);
}

// The loop starts at the current count and uses k as the x coordinate, so entry k always has x k.
// The count stops at 128, and the attempt with k 128 is not stored.
TEST_F(GpuDiag, UploadHistoryStopsAt128AndReadHistoryClosesAfterTheRead) {
    const int32_t start = gpu_get_a0_count();
    for (int32_t k = start; k < 129; k++)
        gp0({0xA0000000, uint32_t(k), 0x00010002, 0x11112222u + uint32_t(k)});
    ASSERT_EQ(gpu_get_a0_count(), 128);
    int32_t x, y, w, h, w0, w1, words;
    ASSERT_TRUE(gpu_get_a0_history(127, &x, &y, &w, &h, &w0, &w1, &words));
    EXPECT_EQ(x, 127);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(uint32_t(w0), 0x11112222u + 127);
    EXPECT_EQ(words, 1);
    EXPECT_FALSE(gpu_get_a0_history(128, &x, &y, &w, &h, &w0, &w1, &words));
    EXPECT_FALSE(gpu_get_a0_history(-1, &x, &y, &w, &h, &w0, &w1, &words));

    // The read history holds 32 entries, so a process that has already filled it cannot record
    // this read.
    const int32_t reads_before = gpu_get_c0_count();
    if (reads_before >= 32)
        GTEST_SKIP() << "read history already full in this process";
    gp0({0xC0000000, 0x00000005, 0x00010001});
    gpu_read_gpuread();
    gpu_read_gpuread(); // after the end: the latch, not recorded
    int32_t func, sp, s1, reads;
    ASSERT_TRUE(gpu_get_c0_history(reads_before, &x, &y, &w, &h, &func, &sp, &s1, &w0, &w1, &reads));
    EXPECT_EQ(x, 5);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(reads, 1);
}

// The census takes the halfwords at 0x1F800176 and 0x1F800186 as cam_x and cam_y: -12 and 34. The
// triangle's row shows its first vertex (30, 20) and the x span -5..70. The 0x65 rectangle at (64,
// 8) gives xmin and xmax of 64 for its position alone. GP0(E1) does not advance the sequence.
TEST_F(GpuDiag, CensusRecordsCameraBoundsAndWritesItsCsv) {
    s_frame_count = 8001;
    psx_write_half(0x1F800176u, uint32_t(uint16_t(-12)));
    psx_write_half(0x1F800186u, 34);
    const uint64_t seq = gpu_ws_census_seq();
    // Flat triangle with vertices at x 30, -5, 70.
    gp0({0x20FFFFFF, 0x0014001E, 0x0028FFFB, 0x00300046});
    gp0({0xE1000000}); // not a drawing command
    gp0({0x65000000, 0x00080040, 0, 0x00100010});
    EXPECT_EQ(gpu_ws_census_seq(), seq + 2);

    const std::string dir = temp_dir();
    const std::string path = dir + "/census.csv";
    EXPECT_EQ(gpu_ws_census_dump(8001, 8001, path.c_str()), 2);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n"
                          "8001,0xFFFFFFFF,-12,34,30,20,-5,70,0,0x20,0\n"
                          "8001,0xFFFFFFFF,-12,34,64,8,64,64,0,0x65,0\n");

    // Giving the first frame greater than the last writes only the header and returns 0.
    EXPECT_EQ(gpu_ws_census_dump(8002, 8001, path.c_str()), 0);
    std::ifstream again(path);
    std::string line, rest;
    std::getline(again, line);
    EXPECT_EQ(line, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
    EXPECT_FALSE(std::getline(again, rest)) << "first > last writes only the header";
    EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, dir.c_str()), -1) << "a directory cannot be created as a file";

    // With the census off, a drawing command leaves the sequence unchanged. It is switched back on
    // for later tests, and the temporary directory is removed.
    gpu_ws_census_set(0);
    gp0({0x20FFFFFF, 0, 0x00000010, 0x00100000});
    EXPECT_EQ(gpu_ws_census_seq(), seq + 2) << "switched off";
    gpu_ws_census_set(1);
    std::filesystem::remove_all(dir);
}

// Only meaningful in a process where nothing has been recorded yet; it is skipped otherwise.
TEST(GpuCensusEmpty, DumpWithNothingRecordedWritesNoFile) {
    if (gpu_ws_census_seq() != 0)
        GTEST_SKIP() << "census already used in this process";
    const std::string path = (std::filesystem::temp_directory_path() / "gpu_census_never_written.csv").string();
    EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, path.c_str()), 0);
}

// ---- ordering-table hints ----------------------------------------------------

constexpr uint32_t kCode = 0x45444F43u, kGlow = 0x574F4C47u;

// The sibling hint keeps its last accepted value when given a misaligned or out-of-range address.
// For the wood batch, an unknown tag counts as a plain note. Once a kGlow-tagged note is held,
// plain notes no longer replace it. A kCode tag then replaces it, and a later kGlow does not. A
// misaligned kCode address is ignored.
TEST(OrderingTableHints, AcceptsOnlyWordAlignedTableAddressesAndPrefersTags) {
    psx_vorn_note_sibling_ot_hint(0x800F0004u);
    EXPECT_EQ(psx_vorn_sibling_ot_hint(), 0x800F0004u);
    for (uint32_t bad : {0x800F8000u, 0x800F0002u, 0x000F0004u}) {
        psx_vorn_note_sibling_ot_hint(bad);
        EXPECT_EQ(psx_vorn_sibling_ot_hint(), 0x800F0004u) << std::hex << bad;
    }

    psx_vorn_note_wood_batch_ot(0x800F0010u);
    EXPECT_EQ(psx_vorn_wood_batch_ot(), 0x800F0010u);
    psx_vorn_note_wood_batch_ot(0x800F8000u);
    EXPECT_EQ(psx_vorn_wood_batch_ot(), 0x800F0010u);
    psx_vorn_note_wood_batch_ot_tagged(0x800F0020u, 0x12345678u); // unknown tag: batch only
    EXPECT_EQ(psx_vorn_wood_batch_ot(), 0x800F0020u);
    psx_vorn_note_wood_batch_ot_tagged(0x800F0100u, kGlow);
    psx_vorn_note_wood_batch_ot(0x800F0200u);
    EXPECT_EQ(psx_vorn_wood_batch_ot(), 0x800F0100u);
    psx_vorn_note_wood_batch_ot_tagged(0x800F0300u, kCode);
    psx_vorn_note_wood_batch_ot_tagged(0x800F0400u, kGlow);
    EXPECT_EQ(psx_vorn_wood_batch_ot(), 0x800F0300u) << "CODE wins over GLOW";
    psx_vorn_note_wood_batch_ot_tagged(0x800F0002u, kCode);
    EXPECT_EQ(psx_vorn_wood_batch_ot(), 0x800F0300u);
}

} // namespace
