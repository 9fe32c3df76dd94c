// The debug server's "xlate" answers from real tables and captures.
#include "tests/translate/xlate_fixture.h"

#include "gpu/gpu.h"
#include "gpu/renderer.h"

#include <regex>

namespace {

using namespace xlate_test;

// Evaluates a Python expression over `text` parsed as JSON ("JSON-ERROR: ..."
// when it does not parse).
std::string python_json(const std::string& text, const std::string& expression) {
    test_support::TempDir dir;
    const std::string path = dir.path + "/answer.json";
    std::ofstream(path, std::ios::binary) << text;
    return child::json(path, expression);
}

Bytes kana_string(size_t pairs, uint8_t first) {
    Bytes bytes;
    for (size_t i = 0; i < pairs; i++)
        bytes.insert(bytes.end(), {0x82, uint8_t(first + i % 64)});
    return bytes;
}

class XlateDiagnostics : public XlateMachine {
  protected:
    // Places `bytes` after a 00 byte at `address` - 1, ends them with 00 and
    // dispatches with a0 at them.
    void sight(uint32_t address, const Bytes& bytes) {
        put(address - 1, {0x00});
        put(address, bytes);
        put(address + uint32_t(bytes.size()), {0x00});
        dispatch(address);
    }
};

TEST_F(XlateDiagnostics, NoBufferNoAnswer) {
    char buf[16];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 100), 0);
    EXPECT_EQ(text_xlate_debug_json("stats", buf, 0), 0);
    EXPECT_EQ(text_xlate_debug_json("stats", buf, -5), 0);
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'x'));
    // One byte holds the terminator only.
    EXPECT_GT(text_xlate_debug_json("stats", buf, 1), 100);
    EXPECT_EQ(buf[0], '\0');
}

TEST_F(XlateDiagnostics, StatsKeysAndValues) {
    GameDir dir;
    load_table(dir, "[[entry]]\nsrc_hex = \"82A082A2\"\nen = \"Hi\"\n[[entry]]\nsrc_hex = \"82A082A2\"\nen = \"Ho\"\n"
                    "[[entry]]\nsrc_hex = \"8341\"\nen = \"x\"\nram_addr = 0x80100900\n"
                    "[[glyph_label]]\naddr = 0x80100800\nsrc_hex = \"82A0\"\nen = \"OK\"\n");
    const std::string stats = debug_json("stats");
    std::vector<std::string> keys;
    const std::regex key("\"([a-z_]+)\":");
    for (auto it = std::sregex_iterator(stats.begin(), stats.end(), key); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1]);
    EXPECT_EQ(keys, (std::vector<std::string>{"lang", "apply", "capture", "table_entries", "distinct_captured", "calls",
                                              "hits", "glyph_labels", "glyph_patched", "glyph_pending", "vram_patches",
                                              "vram_applied", "msg_inplace", "msg_inplace_patched",
                                              "msg_inplace_pending"}));
    EXPECT_EQ(python_json(stats, "[doc['lang'], doc['apply'], doc['table_entries'], doc['glyph_labels'], "
                                 "doc['glyph_pending'], doc['msg_inplace'], doc['msg_inplace_pending']]"),
              "[\"en\", true, 2, 1, 1, 1, 1]");
    // "reload" counts distinct sources, unlike the summary line.
    std::string answer;
    EXPECT_EQ(stderr_of([&] { answer = debug_json("reload"); }),
              summary(3, 1, 0, 1, 1, dir.translations, "en", true));
    EXPECT_EQ(answer, "{\"reloaded\":true,\"entries\":2}");
}

TEST_F(XlateDiagnostics, TextsFromTablesAndSettingsAreEscaped) {
    GameDir dir;
    load_table(dir, "[[glyph_label]]\naddr = 0x80100800\nsrc_hex = \"82A0\"\nen = \"say \\\"hi\\\" \\\\o/\\t\"\n"
                    "[[glyph_label]]\naddr = 0x80100810\nsrc_hex = \"82A0\"\nen = \"two\"\nwidth = 6\n");
    const std::string glyph = debug_json("glyph");
    EXPECT_EQ(python_json(glyph, "[doc[0]['en'], doc[0]['addr'], doc[0]['width'], doc[0]['patched'], doc[1]['en']]"),
              "[\"say \\\"hi\\\" \\\\o/\\t\", \"80100800\", 2, false, \"two\"]")
        << glyph;
    stderr_of([] { text_xlate_set_language("x\"y\\"); });
    EXPECT_EQ(python_json(debug_json("stats"), "doc['lang']"), "x\"y\\");
}

TEST_F(XlateDiagnostics, VramPatchesOnRequest) {
    GameDir dir;
    gr_set_backend(0);
    gpu_init();
    const std::string patch = "[[vram_patch]]\nx = 100\ny = 200\nw = 2\nh = 1\nsrc_hex = \"01000200\"\n"
                              "en_hex = \"03000400\"\n";
    gr_vram_write(100, 200, 1);
    gr_vram_write(101, 200, 2);
    // With applying off nothing is touched: the disabled language loads no patch.
    load_table(dir, patch, "jp");
    EXPECT_EQ(debug_json("vpatch"), "{\"applied_now\":0,\"patches\":[]}");
    EXPECT_EQ(gr_vram_read(100, 200), 1);
    // Armed, every patch whose pixels are there is applied, wherever it lies.
    load_table(dir, patch + patch);
    EXPECT_EQ(debug_json("vpatch"), "{\"applied_now\":1,\"patches\":[{\"x\":100,\"y\":200,\"w\":2,\"h\":1,\"applied\":1},"
                                    "{\"x\":100,\"y\":200,\"w\":2,\"h\":1,\"applied\":0}]}");
    EXPECT_EQ(gr_vram_read(100, 200), 3);
    EXPECT_EQ(gr_vram_read(101, 200), 4);
}

TEST_F(XlateDiagnostics, CaptureListAndTodo) {
    GameDir dir;
    in_child([&] {
        setenv("PSX_XLATE_CAPTURE", "1", 1);
        const Bytes ai = {0x82, 0xA0, 0x82, 0xA2}, ue = {0x82, 0xA4, 0x82, 0xA6};
        load_table(dir, "[[entry]]\nsrc_hex = \"" + hex(ai) + "\"\nen = \"Hi\"\n[[entry]]\nsrc_hex = \"" + hex(ue) +
                            "\"\nen = \"Ho\"\n");
        sight(0x80100001, ai);
        sight(0x80100011, ue);
        EXPECT_EQ(debug_json("todo"), "[]") << "every capture is translated";
        EXPECT_EQ(python_json(debug_json("all"), "sorted(r['hex'] for r in doc)"), "[\"82a082a2\", \"82a482a6\"]");

        // A load that drops a translation brings its capture back.
        load_table(dir, "[[entry]]\nsrc_hex = \"" + hex(ai) + "\"\nen = \"Hi\"\n");
        EXPECT_EQ(python_json(debug_json("todo"), "[(r['hex'], r['xl'], r['term'], r['len']) for r in doc]"),
                  "[[\"82a482a6\", false, \"nul\", 4]]");

        // A long string keeps its first 96 bytes.
        const Bytes long_string = kana_string(150, 0x9F);
        sight(0x80100101, long_string);
        const std::string todo = debug_json("todo");
        EXPECT_EQ(python_json(todo, "[(r['len'], len(r['hex'])) for r in doc if r['len'] > 4]"), "[[300, 192]]")
            << todo;
    });
}

// A label is started only while the text so far leaves 256 bytes, and goes
// in whole with room for the closing bracket, or not at all; one left out
// takes no separator: a short buffer still holds a list.
TEST_F(XlateDiagnostics, GlyphListStaysAListInAShortBuffer) {
    GameDir dir;
    load_table(dir, "[[glyph_label]]\naddr = 0x80100800\nsrc_hex = \"82A0\"\nen = \"" + std::string(600, 'A') +
                        "\"\n[[glyph_label]]\naddr = 0x80100810\nsrc_hex = \"82A0\"\nen = \"two\"\n");
    const std::string long_label =
        "{\"addr\":\"80100800\",\"width\":2,\"patched\":false,\"en\":\"" + std::string(600, 'A') + "\"}";
    const std::string short_label = "{\"addr\":\"80100810\",\"width\":2,\"patched\":false,\"en\":\"two\"}";
    const std::string whole = "[" + long_label + "," + short_label + "]";
    ASSERT_EQ(debug_json("glyph"), whole);
    const size_t after_long = 1 + long_label.size(); // the text once the first label is in
    const struct {
        size_t cap;
        std::string answer;
    } cases[] = {
        {after_long + 256, whole},
        {after_long + 255, "[" + long_label + "]"},       // the second is not started
        {long_label.size() + 3, "[" + long_label + "]"},  // the first just leaves room for "]"
        {long_label.size() + 2, "[" + short_label + "]"}, // it would not
        {257, "[" + short_label + "]"},                   // the last size that starts a label
        {256, "[]"},
    };
    for (const auto& c : cases) {
        std::vector<char> buf(c.cap, 'x');
        EXPECT_EQ(text_xlate_debug_json("glyph", buf.data(), int(buf.size())), int(whole.size())) << c.cap;
        EXPECT_EQ(std::string(buf.data()), c.answer) << "in " << c.cap << " bytes";
    }
}

// A small buffer holds whole records only, and the answer says how long the
// whole list is.
TEST_F(XlateDiagnostics, SmallBufferHoldsWholeRecords) {
    GameDir dir;
    in_child([&] {
        setenv("PSX_XLATE_CAPTURE", "1", 1);
        load(dir);
        for (uint32_t i = 0; i < 4; i++)
            sight(0x80100101 + 0x100 * i, kana_string(40, uint8_t(0x9F + i)));
        std::vector<char> buf(600, 'x');
        const int needed = text_xlate_debug_json("todo", buf.data(), int(buf.size()));
        const std::string text(buf.data());
        EXPECT_GT(needed, 600);
        EXPECT_EQ(needed, int(debug_json("todo").size()));
        EXPECT_EQ(python_json(text, "len(doc)"), "1") << text;
        EXPECT_LT(text.size(), 600u);
    });
}

} // namespace
