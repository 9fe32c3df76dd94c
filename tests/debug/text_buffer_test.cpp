// Outside text shown to a user: escaped, cut within its limit and the
// buffer, never in the middle of an escape or a UTF-8 character.
#include "debug/text_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextDisplay, EscapesAndCuts) {
    const std::string e = "\xE2\x80\xA6"; // the ellipsis
    const struct {
        const char* what;
        std::string text;
        size_t limit;
        std::string shown;
        int fitted;
    } rows[] = {
        {"plain text", "data/p.bin", 100, "data/p.bin", 1},
        {"UTF-8 passes", "caf\xC3\xA9", 100, "caf\xC3\xA9", 1},
        {"a terminal escape", "\x1B]0;x\x07y", 100, "\\x1B]0;x\\x07y", 1},
        {"DEL and a line break", "a\x7F\nb", 100, "a\\x7F\\x0Ab", 1},
        {"a NUL does not end the text", std::string("a\0b", 3), 100, "a\\0b", 1},
        {"exactly the limit", "abcde", 5, "abcde", 1},
        {"one past the limit", "abcdef", 5, "ab" + e, 0},
        {"an escape is never split", "ab\x01", 5, "ab" + e, 0},
        {"a character is never split", "ab\xC3\xA9" "cdef", 6, "ab" + e, 0},
        {"a three-byte character", "a\xE2\x82\xAC" "bcdef", 6, "a" + e, 0},
        {"no room for the ellipsis", "abcdef", 2, "", 0},
        {"a 65,535-byte name", std::string(65535, 'n'), 160, std::string(157, 'n') + e, 0},
    };
    for (const auto& row : rows) {
        char buf[256];
        size_t len = 0;
        EXPECT_EQ(text_append_display(buf, sizeof buf, &len, row.text.data(), row.text.size(), row.limit),
                  row.fitted)
            << row.what;
        EXPECT_EQ(std::string(buf, len), row.shown) << row.what;
        EXPECT_EQ(buf[len], '\0') << row.what;
    }
}

TEST(TextDisplay, StaysInsideTheBuffer) {
    // The buffer is smaller than the limit: it bounds the text, after what
    // is already there.
    char buf[8] = "ab";
    size_t len = 2;
    EXPECT_EQ(text_append_display(buf, sizeof buf, &len, "cdefghij", 8, 100), 0);
    EXPECT_EQ(std::string(buf, len), "abcd\xE2\x80\xA6");
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(text_append_display(buf, sizeof buf, &len, "x", 1, 100), 0) << "a full buffer takes nothing";
    EXPECT_EQ(len, 7u);
}

} // namespace
