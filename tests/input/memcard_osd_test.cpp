// A card write that cannot reach its file tells the player once, on screen,
// through a recording stand-in for the host's on-screen display.
#include "input/memcard.h"
#include "tests/media/support/device_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct OsdCall {
    std::string text;
    int duration_ms;
};
std::vector<OsdCall> g_osd;

} // namespace

extern "C" void host_osd_push(const char* text, int duration_ms) {
    g_osd.push_back({text ? text : "", duration_ms});
}

namespace {

TEST(CardOsd, FailedWritePushesOneMessageUntilAWriteSucceeds) {
    const std::string dir = device_harness::make_temp_dir();
    testing::internal::CaptureStdout();
    memcard_init_slots(dir.c_str(), nullptr);
    std::filesystem::remove_all(dir);
    uint8_t sector[128] = {1, 2, 3};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(memcard_write_sector(1, 0x40 + i, sector), 0);
        memcard_flush(1);
    }
    ASSERT_EQ(g_osd.size(), 1u);
    EXPECT_EQ(g_osd[0].text, "Memory card 2 could not be saved");
    EXPECT_EQ(g_osd[0].duration_ms, 0);

    std::filesystem::create_directories(dir);
    memcard_flush(1);
    std::filesystem::remove_all(dir);
    memcard_write_sector(1, 0x40, sector);
    memcard_flush(1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_osd.size(), 2u) << "a new failure after a success is reported again";
    memcard_init_slots(nullptr, nullptr);
}

// The end of a session tries once more; writes that still cannot reach the
// file are named once per count, on standard error with the reason and on
// screen without it, and nothing is said once the file holds them.
TEST(CardOsd, WritesStillUnsavedAtTheEndAreReported) {
    const std::string dir = device_harness::make_temp_dir();
    testing::internal::CaptureStdout();
    memcard_init_slots(dir.c_str(), nullptr);
    std::filesystem::remove_all(dir);
    g_osd.clear();
    uint8_t sector[128] = {7};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(memcard_write_sector(1, 0x40 + i, sector), 0);
        memcard_flush(1);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(memcard_unsaved_writes(1), 3u);
    EXPECT_EQ(memcard_unsaved_writes(0), 0u);

    struct Step {
        int writes;       // sector writes before the end-of-session flush
        bool folder_back; // the card's folder exists again
        const char* err;  // what standard error says
        const char* osd;  // what the display shows (null: nothing)
    };
    const Step steps[] = {
        {0, false, "memory card 2: 3 sector writes were not saved (No such file or directory)\n",
         "memory card 2: 3 sector writes were not saved"},
        {0, false, "", nullptr}, // a second end (the exit handler) repeats nothing
        {1, false, "memory card 2: 4 sector writes were not saved (No such file or directory)\n",
         "memory card 2: 4 sector writes were not saved"},
        {0, true, "", nullptr},
    };
    for (const Step& step : steps) {
        for (int i = 0; i < step.writes; i++)
            ASSERT_EQ(memcard_write_sector(1, 0x50 + i, sector), 0);
        if (step.folder_back)
            std::filesystem::create_directories(dir);
        g_osd.clear();
        testing::internal::CaptureStderr();
        memcard_flush_all();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), step.err);
        if (step.osd) {
            EXPECT_EQ(g_osd.size(), 1u) << step.err;
            EXPECT_EQ(g_osd.empty() ? "" : g_osd[0].text, step.osd);
            EXPECT_EQ(g_osd.empty() ? 0 : g_osd[0].duration_ms, MEMCARD_UNSAVED_MESSAGE_MS);
        } else {
            EXPECT_TRUE(g_osd.empty()) << (g_osd.empty() ? "" : g_osd[0].text);
        }
    }
    EXPECT_EQ(memcard_unsaved_writes(1), 0u) << "the file holds every write";
    std::filesystem::remove_all(dir);
    memcard_init_slots(nullptr, nullptr);
}

} // namespace
