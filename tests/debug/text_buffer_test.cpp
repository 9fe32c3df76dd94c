// Outside text shown to a user or written into a JSON reply: escaped, cut
// within its limit and the buffer, never in the middle of an escape or a
// UTF-8 character.
#include "debug/text_buffer.h"

#include "tests/support/quoted_text.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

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
        // What a terminal acts on beyond the C0 controls, and bytes that are
        // not UTF-8 at all, become escapes of every byte.
        {"U+009B (CSI) as UTF-8", "a\xC2\x9B" "2J", 100, "a\\xC2\\x9B2J", 1},
        {"the first and last C1 controls", "\xC2\x80\xC2\x9F", 100, "\\xC2\\x80\\xC2\\x9F", 1},
        {"U+00A0 is no control", "\xC2\xA0", 100, "\xC2\xA0", 1},
        {"a lone 0x9B", "a\x9B" "b", 100, "a\\x9Bb", 1},
        {"0xFF 0xFE", "\xFF\xFE", 100, "\\xFF\\xFE", 1},
        {"U+202A and U+202E (right-to-left override)", "\xE2\x80\xAA\xE2\x80\xAE", 100,
         "\\xE2\\x80\\xAA\\xE2\\x80\\xAE", 1},
        {"U+2066 to U+2069 (isolates)", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", 100,
         "\\xE2\\x81\\xA6\\xE2\\x81\\xA7\\xE2\\x81\\xA8\\xE2\\x81\\xA9", 1},
        {"U+2028 and U+2029 (line and paragraph separators)", "a\xE2\x80\xA8" "b\xE2\x80\xA9", 100,
         "a\\xE2\\x80\\xA8b\\xE2\\x80\\xA9", 1},
        {"U+200B to U+200F (zero-width characters, LRM and RLM)",
         "\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D\xE2\x80\x8E\xE2\x80\x8F", 100,
         "\\xE2\\x80\\x8B\\xE2\\x80\\x8C\\xE2\\x80\\x8D\\xE2\\x80\\x8E\\xE2\\x80\\x8F", 1},
        {"U+061C (Arabic letter mark) and U+FEFF (byte order mark)", "\xD8\x9C" "x\xEF\xBB\xBF", 100,
         "\\xD8\\x9Cx\\xEF\\xBB\\xBF", 1},
        // The neighbours of every escaped range are ordinary characters.
        {"U+200A, U+2010, U+2027 and U+202F pass", "\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xA7\xE2\x80\xAF", 100,
         "\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xA7\xE2\x80\xAF", 1},
        {"U+2065, U+206A, U+061B, U+061D and U+FEFE pass",
         "\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B\xD8\x9D\xEF\xBB\xBE", 100,
         "\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B\xD8\x9D\xEF\xBB\xBE", 1},
        {"overlong '/' in two, three and four bytes", "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF", 100,
         "\\xC0\\xAF\\xE0\\x80\\xAF\\xF0\\x80\\x80\\xAF", 1},
        {"overlong NUL", "\xC0\x80", 100, "\\xC0\\x80", 1},
        {"a surrogate", "\xED\xA0\x80", 100, "\\xED\\xA0\\x80", 1},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 100, "\\xF4\\x90\\x80\\x80", 1},
        {"a sequence cut short by a letter", "\xE2\x82" "x", 100, "\\xE2\\x82x", 1},
        {"a sequence cut short by the end", "ab\xF0\x9F\x98", 100, "ab\\xF0\\x9F\\x98", 1},
        {"CJK and an emoji pass", "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", 100,
         "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", 1},
        {"U+10FFFF passes", "\xF4\x8F\xBF\xBF", 100, "\xF4\x8F\xBF\xBF", 1},
        // Escaped characters and four-byte ones are cut whole as well.
        {"an escaped override fills the limit", "ab\xE2\x80\xAE", 14, "ab\\xE2\\x80\\xAE", 1},
        {"an escaped override is never split", "ab\xE2\x80\xAE", 13, "ab" + e, 0},
        {"an escaped C1 control is never split", "abcd\xC2\x9B" "efgh", 12, "abcd" + e, 0},
        {"a lone byte's escape is never split", "ab\xFF", 5, "ab" + e, 0},
        {"an emoji fills the limit", "a\xF0\x9F\x98\x80", 5, "a\xF0\x9F\x98\x80", 1},
        {"an emoji is never split", "a\xF0\x9F\x98\x80" "bcd", 7, "a" + e, 0},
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

// A parser's message quotes a line of its file under a header and over an
// underline: every line is shown as its own text, the breaks between them
// stay line breaks.
TEST(TextDisplay, MessagesOfSeveralLinesKeepTheirLineBreaks) {
    EXPECT_EQ(text_shown_lines("[error] bad\n --> f.toml\n1 | name = = \"\x1B]0;t\x07\xC2\x9B\r\"\n  |      ^-- here"),
              "[error] bad\n --> f.toml\n1 | name = = \"\\x1B]0;t\\x07\\xC2\\x9B\\x0D\"\n  |      ^-- here");
    EXPECT_EQ(text_shown_lines("\n\nend\n"), "\n\nend\n");
    EXPECT_EQ(text_shown_lines(std::string("a\0b", 3)), "a\\0b");
    EXPECT_EQ(text_shown_lines(std::string(70000, '\xFF')).size(), 280000u) << "no limit on a message";
    EXPECT_EQ(text_shown("\x1B\n", 100), "\\x1B\\x0A") << "text_shown escapes a line break too";
}

// A value a message quotes is cut at a count of columns as it is shown: a
// character shown as itself takes one, an escaped one its escape's length,
// and none is split. The mark follows a cut; showing the result again
// changes nothing.
TEST(TextQuoted, CutsAtColumnsAsShown) {
    const std::string e = "\xE2\x80\xA6";
    const struct {
        const char* what;
        std::string text;
        size_t columns;
        std::string quoted;
    } rows[] = {
        {"nothing", "", 6, ""},
        {"exactly the columns", "abcdef", 6, "abcdef"},
        {"one past them", "abcdefg", 6, "abcdef" + e},
        {"characters outside ASCII take a column each", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 6,
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" + e},
        {"an emoji takes one", "\xF0\x9F\x98\x80" "abcde", 6, "\xF0\x9F\x98\x80" "abcde"},
        {"an escape takes its length", "ab\x01" "cd", 6, "ab\\x01" + e},
        {"an escape that does not fit is left out whole", "abc\x01", 6, "abc" + e},
        {"a line separator takes 12", "a\xE2\x80\xA8", 12, "a" + e},
        {"a NUL takes 2", std::string("abcd\0", 5), 6, "abcd\\0"},
        {"bytes that are not UTF-8, 4 each", "\xFF\xFE\xFD", 8, "\\xFF\\xFE" + e},
        {"240 columns by default", std::string(240, 'v'), 0, std::string(240, 'v')},
        {"and no more", std::string(241, 'v'), 0, std::string(240, 'v') + e},
        {"20 line separators in them", test_support::line_separators(21), 0, test_support::quoted_line_separators()},
    };
    for (const auto& row : rows) {
        const std::string quoted = row.columns ? text_quoted(row.text, row.columns) : text_quoted(row.text);
        EXPECT_EQ(quoted, row.quoted) << row.what;
        EXPECT_EQ(text_shown_lines(quoted), quoted) << row.what << ": shown again";
    }
}

// Only the piece shown is read: a value of any length costs what its piece
// does. Here the value runs on past its first page into one that cannot be
// read at all.
TEST(TextQuoted, ReadsOnlyThePieceItShows) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    char* pages =
        static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    memset(pages, 'v', page);
    EXPECT_EQ(text_quoted(std::string_view(pages, size_t(1) << 30)), std::string(240, 'v') + "\xE2\x80\xA6");
    munmap(pages, 2 * page);
}

// The JSON escaper writes the same characters escaped as the display
// escaper, as \uXXXX, and a byte that is not UTF-8 as the character of its
// value, so a reply is valid JSON and prints as one harmless line.
TEST(TextJson, EscapesAndCuts) {
    const struct {
        const char* what;
        const char* text;
        size_t limit;
        std::string json;
        int fitted;
    } rows[] = {
        {"plain text", "cards/card1.mcd", 100, "cards/card1.mcd", 1},
        {"no text", nullptr, 100, "", 1},
        {"quote and backslash", "say \"hi\" \\o/", 100, "say \\\"hi\\\" \\\\o/", 1},
        {"C0 controls and DEL", "a\x01\n\x1B\x1F\x7F", 100, "a\\u0001\\u000A\\u001B\\u001F\\u007F", 1},
        {"C1 controls as UTF-8", "\xC2\x80\xC2\x9B" "2J\xC2\x9F", 100, "\\u0080\\u009B2J\\u009F", 1},
        {"bidirectional controls", "\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9", 100,
         "\\u202A\\u202E\\u2066\\u2069", 1},
        {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", 100, "a\\u2028b\\u2029", 1},
        {"zero-width characters, LRM, RLM, ALM and BOM",
         "\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C\xEF\xBB\xBF", 100,
         "\\u200B\\u200C\\u200D\\u200E\\u200F\\u061C\\uFEFF", 1},
        {"ordinary characters pass, the escaped ranges' neighbours too",
         "caf\xC3\xA9\xC2\xA0\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xA7\xE2\x80\xAF\xE6\x97\xA5\xF0\x9F\x98\x80", 100,
         "caf\xC3\xA9\xC2\xA0\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xA7\xE2\x80\xAF\xE6\x97\xA5\xF0\x9F\x98\x80", 1},
        // Bytes that are not UTF-8, which raw would make the reply invalid.
        {"a lone 0x9B", "a\x9B" "b", 100, "a\\u009Bb", 1},
        {"0xFF 0xFE", "\xFF\xFE", 100, "\\u00FF\\u00FE", 1},
        {"overlong '/'", "\xC0\xAF", 100, "\\u00C0\\u00AF", 1},
        {"a surrogate", "\xED\xA0\x80", 100, "\\u00ED\\u00A0\\u0080", 1},
        {"a sequence cut short by a letter", "\xE2\x82" "x", 100, "\\u00E2\\u0082x", 1},
        {"a sequence cut short by the end", "ab\xF0\x9F\x98", 100, "ab\\u00F0\\u009F\\u0098", 1},
        // Cuts fall between whole escapes and whole characters.
        {"an escape fills the limit", "ab\xE2\x80\xAE", 8, "ab\\u202E", 1},
        {"an escape is never split", "ab\xE2\x80\xAE", 7, "ab", 0},
        {"a character fills the limit", "ab\xC3\xA9", 4, "ab\xC3\xA9", 1},
        {"a character is never split", "ab\xC3\xA9" "c", 3, "ab", 0},
        {"an emoji is never split", "a\xF0\x9F\x98\x80", 4, "a", 0},
    };
    for (const auto& row : rows) {
        char buf[256];
        size_t len = 0;
        EXPECT_EQ(text_append_json_escaped(buf, sizeof buf, &len, row.text, row.limit), row.fitted) << row.what;
        EXPECT_EQ(std::string(buf, len), row.json) << row.what;
        EXPECT_EQ(buf[len], '\0') << row.what;
    }

    // The buffer bounds the text as the limit does, after what is there.
    char buf[6] = "ab";
    size_t len = 2;
    EXPECT_EQ(text_append_json_escaped(buf, sizeof buf, &len, "c\xE6\x97\xA5", 100), 0);
    EXPECT_EQ(std::string(buf, len), "abc") << "a character that does not fit is left out whole";
}

// Every text of up to three bytes comes out as well-formed UTF-8 with
// nothing in it that the display escaper would still change.
TEST(TextJson, EveryShortTextIsSafeToPrint) {
    char text[4] = {};
    const auto check = [&text]() {
        char buf[32];
        size_t len = 0;
        text_append_json_escaped(buf, sizeof buf, &len, text, sizeof buf);
        const std::string json(buf, len);
        return text_shown(json, (size_t)-1) == json;
    };
    int unsafe = 0;
    for (int a = 1; a < 256; a++) {
        for (int b = 1; b < 256; b++) {
            text[0] = char(a);
            text[1] = char(b);
            text[2] = '\0';
            unsafe += !check();
            // Three bytes where the first starts a sequence of three.
            for (int c = 1; a >= 0xE0 && a <= 0xEF && c < 256; c++) {
                text[2] = char(c);
                unsafe += !check();
            }
        }
    }
    EXPECT_EQ(unsafe, 0) << "texts whose JSON escape still holds something a terminal acts on";
}

} // namespace
