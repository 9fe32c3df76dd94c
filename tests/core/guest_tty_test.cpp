// Guest console capture.
#include "core/guest_tty.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string feed(const std::string& bytes) {
    testing::internal::CaptureStderr();
    for (unsigned char c : bytes)
        psx_guest_tty_putchar(c);
    return testing::internal::GetCapturedStderr();
}

class GuestTty : public ::testing::Test {
  protected:
    void SetUp() override {
        // Flush a partial line left by an earlier test, then start counting afresh.
        feed("\n");
        psx_guest_tty_reset();
    }
};

TEST_F(GuestTty, LinesEndAtLineFeedAndCarriageReturnsAreDropped) {
    EXPECT_EQ(feed("ab\r\ncd\n"), "tty: ab\ntty: cd\n");
}

TEST_F(GuestTty, LongLinesBreakAt256Characters) {
    std::string out = feed(std::string(300, 'x'));
    EXPECT_EQ(out, "tty: " + std::string(256, 'x') + "\n");
    EXPECT_EQ(feed("\n"), "tty: " + std::string(44, 'x') + "\n");
}

TEST_F(GuestTty, UnprintableBytesAreEscapedInTheLineButKeptRawInTheRing) {
    EXPECT_EQ(feed(std::string("\x1B[2Jok\x7F\xE9\t\n", 10)), "tty: \\x1B[2Jok\\x7F\\xE9\\x09\n");
    char buf[16];
    uint64_t total = 0;
    ASSERT_EQ(psx_guest_tty_snapshot(buf, sizeof buf, &total), 10u);
    EXPECT_EQ(std::string(buf, 10), std::string("\x1B[2Jok\x7F\xE9\t\n", 10));
    EXPECT_EQ(total, 10u);
}

TEST_F(GuestTty, SnapshotReturnsTheLastBytesInOrder) {
    feed("hello, world\n");
    char buf[5];
    uint64_t total = 0;
    EXPECT_EQ(psx_guest_tty_snapshot(buf, sizeof buf, &total), 5u);
    EXPECT_EQ(std::string(buf, 5), "orld\n");
    EXPECT_EQ(total, 13u);
    EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 100, nullptr), 13u) << "n without a buffer";
    EXPECT_EQ(psx_guest_tty_snapshot(buf, 0, nullptr), 0u);
}

TEST_F(GuestTty, RingKeepsTheNewest65536Bytes) {
    std::string bytes;
    for (int i = 0; i < 70000; i++)
        bytes += char('a' + i % 26);
    feed(bytes);
    std::string buf(70000, '\0');
    uint64_t total = 0;
    ASSERT_EQ(psx_guest_tty_snapshot(buf.data(), buf.size(), &total), 65536u);
    EXPECT_EQ(total, 70000u);
    EXPECT_EQ(buf.substr(0, 65536), bytes.substr(70000 - 65536));
}

} // namespace
