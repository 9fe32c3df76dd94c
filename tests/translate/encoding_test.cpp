// Full-width encoding: the character map, the three encoders and the
// clean-text test.
#include "translate/sjis_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes dispatch_encoded(const std::string& text) {
    Bytes out;
    sj_transcode(text, &out);
    return out;
}
Bytes message_encoded(const std::string& text) {
    Bytes out;
    sj_encode_message(text, &out);
    return out;
}
Bytes label_encoded(const std::string& text, uint32_t budget) {
    Bytes out;
    sj_encode_label(text, budget, &out);
    return out;
}

TEST(FullWidthMap, EveryPunctuationRowAndTheLetterAndDigitRanges) {
    const struct {
        uint32_t code;
        uint16_t expected;
    } cases[] = {
        {'!', 0x8149}, {'"', 0x8168}, {'$', 0x8190}, {'%', 0x8193}, {'&', 0x8195}, {'\'', 0x8166},
        {'(', 0x8169}, {')', 0x816A}, {'*', 0x8196}, {'+', 0x817B}, {',', 0x8143}, {'-', 0x817C},
        {'.', 0x8144}, {'/', 0x815E}, {':', 0x8146}, {';', 0x8147}, {'<', 0x8183}, {'=', 0x8181},
        {'>', 0x8184}, {'?', 0x8148}, {'@', 0x8197}, {'[', 0x816D}, {']', 0x816E}, {'_', 0x8151},
        {'0', 0x824F}, {'9', 0x8258}, {'A', 0x8260}, {'Z', 0x8279}, {'a', 0x8281}, {'z', 0x829A},
        // No full-width twin: the full-width space.
        {' ', 0x8140}, {'#', 0x8140}, {'\\', 0x8140}, {'^', 0x8140}, {'`', 0x8140}, {'{', 0x8140},
        {'|', 0x8140}, {'}', 0x8140}, {'~', 0x8140}, {0x00, 0x8140}, {0x1F, 0x8140}, {0x7F, 0x8140},
        {0xE9, 0x8140}, {0x3042, 0x8140}, {0x8260, 0x8140},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw_sjis_for_ascii(c.code), c.expected) << "code 0x" << std::hex << c.code;
}

TEST(FullWidthEncoders, DispatchEncoderWritesHighByteFirstAndKeepsControls) {
    EXPECT_EQ(dispatch_encoded("Hi!"), (Bytes{0x82, 0x67, 0x82, 0x89, 0x81, 0x49}));
    // Line feed, form feed and carriage return stay single bytes for the
    // dispatch's control pass; other controls are spaces.
    EXPECT_EQ(dispatch_encoded("A\nB\f\r\t"),
              (Bytes{0x82, 0x60, 0x0A, 0x82, 0x61, 0x0C, 0x0D, 0x81, 0x40}));
    EXPECT_EQ(dispatch_encoded(""), Bytes{});
}

TEST(FullWidthEncoders, MessageEncoderWritesLittleEndianCodesAndControlPairs) {
    EXPECT_EQ(message_encoded("A\nB"), (Bytes{0x60, 0x82, 0xFE, 0xFF, 0x61, 0x82}));
    EXPECT_EQ(message_encoded("\r\f"), (Bytes{0x10, 0xFC, 0x30, 0xFC}));
}

// Every decoding case, through the message encoder (two bytes per character).
TEST(FullWidthEncoders, Utf8DecodingAndFolding) {
    const struct {
        const char* what;
        std::string text;
        Bytes expected;
    } cases[] = {
        {"full-width A folds to A", "\xEF\xBC\xA1", {0x60, 0x82}},
        {"full-width tilde folds to a plain tilde, which has no twin", "\xEF\xBD\x9E", {0x40, 0x81}},
        {"ideographic space", "\xE3\x80\x80", {0x40, 0x81}},
        {"e acute", "\xC3\xA9", {0x40, 0x81}},
        {"hiragana a", "\xE3\x81\x82", {0x40, 0x81}},
        {"a four-byte emoji is four spaces", "\xF0\x9F\x98\x80", {0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81}},
        {"a sequence cut short at the end", "A\xE3\x81", {0x60, 0x82, 0x40, 0x81, 0x40, 0x81}},
        {"a stray continuation byte", "\x80Z", {0x40, 0x81, 0x79, 0x82}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(message_encoded(c.text), c.expected) << c.what;
}

TEST(FullWidthEncoders, LabelEncoderStopsAtTheBudget) {
    EXPECT_EQ(label_encoded("OK", 8), (Bytes{0x6E, 0x82, 0x6A, 0x82}));
    // A label of width 5 has a budget of 4 bytes: two characters.
    EXPECT_EQ(label_encoded("ABC", 4), (Bytes{0x60, 0x82, 0x61, 0x82}));
    EXPECT_EQ(label_encoded("ABC", 0), Bytes{});
    // No control pairs in labels: a line feed is a space.
    EXPECT_EQ(label_encoded("A\nB", 6), (Bytes{0x60, 0x82, 0x40, 0x81, 0x61, 0x82}));
}

TEST(CleanText, PairsPrintableBytesLineFeedsAndControlBytes) {
    const struct {
        Bytes bytes;
        bool clean;
    } cases[] = {
        {{0x82, 0xA0, 0x09}, false},             // a tab
        {{0x82, 0xA0, 0x0A, 0x10, 0x41}, true},  // pair, line feed, 0x10, 'A'
        {{}, true},                              // empty
        {{0x41, 0x82}, true},                    // a lead byte at the very end passes alone
        {{0x82, 0x0A}, true},                    // a lead byte with no trail byte after it
        {{0x81, 0x00}, false},                   // 0x00 inside the run
        {{0x88, 0x1F, 0x41}, false},             // 0x1F after a lead byte is no trail byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(sj_clean_text(c.bytes.data(), uint32_t(c.bytes.size())), c.clean) << ::testing::PrintToString(c.bytes);
}

} // namespace
