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

} // namespace
