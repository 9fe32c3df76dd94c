// The C interface over a generated two-file disc, with a stand-in for the
// mod runtime's disc patcher that records every call and marks the buffer,
// so the test sees both that the patcher ran and that callers get its output.
#include "media/iso_reader.h"
#include "mods/mod_runtime.h"

#include "media_test_util.h"
#include "tests/support/discgen/discgen.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Each call's arguments are kept so the test can check the LBA, the raw flag and the length, and
// that the caller's own buffer was passed, by comparing pointers.
struct PatchCall {
    uint32_t lba;
    int raw;
    uint8_t* buffer;
    size_t length;
};
std::vector<PatchCall> s_calls;

} // namespace

// Records the call, then flips every bit of the buffer's last byte. A read that returned data
// without this mark would fail the memcmp checks.
extern "C" void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, size_t length) {
    s_calls.push_back({lba, raw, buffer, length});
    buffer[length - 1] ^= 0xFF;
}

TEST(IsoInterface, TwoFileSheetReadsThroughThePatcher) {
    const std::string dir = media_test::fresh_dir();
    discgen::DiscSpec spec;
    const discgen::DiscSet set = discgen::write_two_track_set(dir, spec);
    const discgen::IsoImage image(spec);

    iso_handle* h = iso_open(set.cue.c_str());
    ASSERT_NE(h, nullptr);
    // Track 1's file gives 1,000 sectors (see the single-file sheet in iso_reader_test), so the
    // audio file adds 500. INDEX 00 at 1,000 and INDEX 01 at 1,150 give a 150-sector pregap.
    EXPECT_EQ(iso_sector_count(h), 1500u);
    EXPECT_EQ(iso_track_count(h), 2);
    EXPECT_EQ(iso_track_start_lba(h, 1), 0u);
    EXPECT_EQ(iso_track_pregap_lba(h, 2), 1000u);
    EXPECT_EQ(iso_track_start_lba(h, 2), 1150u);
    EXPECT_EQ(iso_track_is_audio(h, 2), 1);
    EXPECT_EQ(iso_track_is_audio(h, 1), 0);
    EXPECT_EQ(iso_has_subq_replacements(h), 0);

    // The list is cleared so that s_calls[0] is the sector read below.
    s_calls.clear();
    uint8_t user[2048], want_user[2048];
    ASSERT_EQ(iso_read_sector(h, 16, user, sizeof user), 1);
    image.user_data(16, want_user);
    want_user[2047] ^= 0xFF; // the stand-in's mark
    EXPECT_EQ(memcmp(user, want_user, 2048), 0) << "LBA 16 is the descriptor, as patched";
    ASSERT_EQ(s_calls.size(), 1u);
    EXPECT_EQ(s_calls[0].lba, 16u);
    EXPECT_EQ(s_calls[0].raw, 0);
    EXPECT_EQ(s_calls[0].buffer, user);
    EXPECT_EQ(s_calls[0].length, 2048u);

    uint8_t raw[2352], want_raw[2352];
    // The audio file starts at LBA 1,000, so 1,200 - 1,000 = 200.
    ASSERT_EQ(iso_read_raw_sector(h, 1200, raw, sizeof raw), 1);
    discgen::audio_sector(200, want_raw);
    want_raw[2351] ^= 0xFF;
    EXPECT_EQ(memcmp(raw, want_raw, 2352), 0) << "LBA 1,200 is sector 200 of the audio file";
    ASSERT_EQ(s_calls.size(), 2u);
    EXPECT_EQ(s_calls[1].lba, 1200u);
    EXPECT_EQ(s_calls[1].raw, 1);
    EXPECT_EQ(s_calls[1].buffer, raw);
    EXPECT_EQ(s_calls[1].length, 2352u);

    // Failed reads never reach the patcher.
    EXPECT_EQ(iso_read_raw_sector(h, 1200, raw, 2351), 0);
    // Together with the line before, these are refused: buffers one byte short of 2,048 or 2,352,
    // LBA 1,500 (equal to the sector count), LBA 0xFFFFFFFF and a null handle. The call count
    // staying at 2 shows that none of them reached the patcher.
    EXPECT_EQ(iso_read_sector(h, 16, user, 2047), 0);
    EXPECT_EQ(iso_read_sector(h, 1500, user, sizeof user), 0);
    EXPECT_EQ(iso_read_raw_sector(h, 0xFFFFFFFFu, raw, sizeof raw), 0);
    EXPECT_EQ(iso_read_sector(nullptr, 16, user, sizeof user), 0);
    EXPECT_EQ(s_calls.size(), 2u);

    uint8_t q[12];
    // valid starts at 7, a value the reader never writes, so any change shows the call wrote it.
    int valid = 7;
    // Q needs 12 bytes, so a buffer of 11 is refused.
    EXPECT_EQ(iso_read_subq(h, 0, q, 11, &valid), 0);
    EXPECT_EQ(valid, 7) << "left alone on failure";
    // A null valid pointer is refused too.
    EXPECT_EQ(iso_read_subq(h, 0, q, sizeof q, nullptr), 0);
    ASSERT_EQ(iso_read_subq(h, 0, q, sizeof q, &valid), 1);
    EXPECT_EQ(valid, 1);
    iso_close(h);
}

TEST(IsoInterface, NullHandleAnswers) {
    EXPECT_EQ(iso_open(nullptr), nullptr);
    EXPECT_EQ(iso_open("/nonexistent/disc.cue"), nullptr);
    // Without a handle, the track count answers 1 while the other queries answer 0.
    EXPECT_EQ(iso_track_count(nullptr), 1);
    EXPECT_EQ(iso_sector_count(nullptr), 0u);
    EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_pregap_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_is_audio(nullptr, 1), 0);
    EXPECT_EQ(iso_has_subq_replacements(nullptr), 0);
    uint8_t q[12];
    int valid = 0;
    EXPECT_EQ(iso_read_subq(nullptr, 0, q, sizeof q, &valid), 0);
    iso_close(nullptr);
}
