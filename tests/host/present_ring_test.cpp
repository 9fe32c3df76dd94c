// The present ring's window of readable entries, and the 24-bit scan-out
// fixes over doubles of the GPU's upload record and the MDEC's activity.
#include "host/present.h"
#include "host/present_ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// Stands in for the GPU's record of how many columns of the 24-bit display have been uploaded.
// Each case sets it before staging.
uint32_t s_uploaded = 0;    // columns of the 24-bit display uploaded so far
bool s_mdec_recent = false; // decoded within the last few frames
bool s_mdec_within_30 = false;
} // namespace

extern "C" {
// Reports the uploaded columns capped at the asked width, ignoring the first argument. With 100
// uploaded and n = 320 it returns 100; with 320 uploaded it returns n.
uint32_t gpu_depth24_rgb_limit(uint32_t, uint32_t n) {
    return s_uploaded < n ? s_uploaded : n;
}
// A window of 30 frames or more reads the long flag, and any shorter window reads the recent one.
// This lets a case pause decoding briefly while the 30-frame view still sees a movie.
int mdec_recently_active(uint32_t n) {
    return n >= 30 ? s_mdec_within_30 : s_mdec_recent;
}
}

namespace {

const uint32_t kBlack = 0xFF000000u, kPicture = 0xFF123456u;

struct PresentRingTest : ::testing::Test {
    // Starts each case with an empty ring, nothing uploaded and an idle MDEC, so no case sees the
    // state the previous one left.
    void SetUp() override {
        present_ring_reset_for_test();
        s_uploaded = 0;
        s_mdec_recent = s_mdec_within_30 = false;
    }
};

// 5000 commits into a ring of 4096 leave entries 0 to 903 overwritten (5000 − 4096 = 904), and 904
// is the oldest readable entry.
TEST_F(PresentRingTest, KeepsTheLast4096Entries) {
    for (int i = 0; i < 5000; i++) {
        s_frame_count = (uint64_t)i;
        // The fourth argument comes back as presented_width, so each readable entry shows its own
        // index, e.g. 904 for entry 904.
        present_ring_commit(3, 320, 240, (uint16_t)(i & 0xFFFF));
    }
    PresentRingEntry e;
    EXPECT_EQ(present_ring_total(), 5000u);
    EXPECT_FALSE(present_ring_get(0, &e)) << "overwritten";
    EXPECT_FALSE(present_ring_get(903, &e)) << "overwritten";
    ASSERT_TRUE(present_ring_get(904, &e));
    EXPECT_EQ(e.frame, 904u);
    EXPECT_EQ(e.presented_width, 904);
    EXPECT_EQ(e.kind, 3);
    EXPECT_EQ(e.wide_fallback, 0);
    EXPECT_TRUE(present_ring_get(4999, &e));
    EXPECT_FALSE(present_ring_get(5000, &e)) << "not written yet";
}

// 600 transitions into 512 slots make 88 (600 − 512) the oldest readable entry. The run of 70000
// does not fit the 16-bit field and reads back as 65535.
TEST_F(PresentRingTest, LoadTransitionsKeepTheLast512) {
    for (int i = 0; i < 600; i++)
        present_ring_note_load_transition(i & 1, true, false, 70000);
    LoadTransitionEntry e;
    EXPECT_FALSE(load_transition_get(87, &e));
    ASSERT_TRUE(load_transition_get(88, &e));
    EXPECT_EQ(e.loading_run, 65535) << "the run is capped";
    EXPECT_EQ(e.loading, 1);
    EXPECT_FALSE(load_transition_get(600, &e));
}

// Every pixel starts as the picture colour, so any black found afterwards was written by the fix.
std::vector<uint32_t> picture(uint32_t w, uint32_t h) {
    return std::vector<uint32_t>((size_t)w * h, kPicture);
}

// The first blacked column of every row; -1 when the row is all picture.
int first_black_column(const std::vector<uint32_t>& p, uint32_t w, uint32_t row) {
    for (uint32_t x = 0; x < w; x++)
        if (p[row * w + x] == kBlack) {
            // Once a black column is found, every column after it must be black too, or the row
            // has a hole rather than a margin.
            for (uint32_t rest = x; rest < w; rest++)
                if (p[row * w + rest] != kBlack)
                    return -2; // a hole: not a trailing margin
            return (int)x;
        }
    return -1;
}

TEST_F(PresentRingTest, TrailingMarginBlacksWhatIsNotUploaded) {
    struct Case {
        uint32_t uploaded;
        int first;
    } cases[] = {{100, 100}, {316, 312}, {0, 312}, {320, 312}, {311, 311}};
    for (const Case& c : cases) {
        s_uploaded = c.uploaded;
        std::vector<uint32_t> p = picture(320, 4);
        EXPECT_EQ(depth24_fix_trailing_margin(p.data(), 320, 4, 0), (uint32_t)c.first) << c.uploaded;
        for (uint32_t row = 0; row < 4; row++)
            EXPECT_EQ(first_black_column(p, 320, row), c.first) << c.uploaded << " uploaded, row " << row;
    }
}

// After the idle tick the MDEC turns active. Row 3's first black column is 0 for the first two
// presents, a whole black row, and then back at the 312 margin.
TEST_F(PresentRingTest, AMovieAfterAnIdleMdecStartsWithTwoBlackPresents) {
    depth24_cutover_tick(true); // 30 frames without a decode
    s_mdec_recent = s_mdec_within_30 = true;
    s_uploaded = 320;
    for (int present = 0; present < 4; present++) {
        depth24_cutover_tick(true);
        std::vector<uint32_t> p = picture(320, 4);
        depth24_fix_trailing_margin(p.data(), 320, 4, 0);
        EXPECT_EQ(first_black_column(p, 320, 3), present < 2 ? 0 : 312) << "present " << present;
    }
    // A short pause in decoding is the same movie, not a new one.
    s_mdec_recent = false;
    // Only the short window goes idle; the 30-frame flag stays set, so no second cut-over starts
    // and row 0 keeps the 312 margin.
    depth24_cutover_tick(true);
    s_mdec_recent = true;
    depth24_cutover_tick(true);
    std::vector<uint32_t> p = picture(320, 4);
    depth24_fix_trailing_margin(p.data(), 320, 4, 0);
    EXPECT_EQ(first_black_column(p, 320, 0), 312);
}

TEST_F(PresentRingTest, ShiftMovesRowsAndBlacksTheGap) {
    std::vector<uint32_t> p = {1, 1, 2, 2, 3, 3, 4, 4};
    // Two rows of width 2 move down by 2 and the top two rows become black. A shift of −1 moves
    // them up and blacks the last row, and a shift of −5, beyond the height, blacks all of them.
    psx_display_shift_rows_argb(p.data(), 2, 4, 2);
    EXPECT_EQ(p, (std::vector<uint32_t>{kBlack, kBlack, kBlack, kBlack, 1, 1, 2, 2}));
    p = {1, 1, 2, 2, 3, 3, 4, 4};
    psx_display_shift_rows_argb(p.data(), 2, 4, -1);
    EXPECT_EQ(p, (std::vector<uint32_t>{2, 2, 3, 3, 4, 4, kBlack, kBlack}));
    p = {1, 1, 2, 2};
    psx_display_shift_rows_argb(p.data(), 2, 2, -5);
    EXPECT_EQ(p, (std::vector<uint32_t>(4, kBlack)));
}

} // namespace
