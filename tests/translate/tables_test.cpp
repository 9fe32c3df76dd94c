// Translation tables: which files are read, which items are accepted, the
// language, and the summary line.
#include "tests/translate/xlate_fixture.h"

#include "tests/support/quoted_text.h"

#include <unistd.h>

namespace {

using namespace xlate_test;

const char* const kHiEntry = "[[entry]]\nsrc_hex = \"82A082A2\"\nen = \"Hi\"\n";

TEST(XlateTables, SummaryLineCountsTomlFilesOnly) {
    GameDir dir;
    dir.write("a.toml", kHiEntry);
    dir.write("b.TOML", kHiEntry);
    dir.write("c.toml.bak", kHiEntry);
    dir.write("d.toml", "[[entry]\nsrc_hex = ");
    std::filesystem::create_directories(dir.translations + "/folder.toml");
    std::ofstream(dir.base.path + "/outside.toml") << "[[entry]]\nsrc_hex = \"8341\"\nen = \"x\"\n";
    ASSERT_EQ(symlink((dir.base.path + "/outside.toml").c_str(), (dir.translations + "/linked.toml").c_str()), 0);
    EXPECT_EQ(load(dir), summary(2, 0, 0, 0, 2, dir.translations, "en", true));
}

// The folder (game.toml's out_dir) and the language are outside text: the
// summary line shows their control bytes and the override escaped, so the
// line neither moves the terminal's cursor nor breaks in two.
TEST(XlateTables, SummaryLineShowsFolderAndLanguageEscaped) {
    test_support::TempDir base("tarnis-xlate");
    const std::string out_dir = base.path + "/out\x1B[2J\nrun\xE2\x80\xAE";
    std::filesystem::create_directories(out_dir + "/translations");
    std::ofstream(out_dir + "/translations/table.toml") << kHiEntry;
    EXPECT_EQ(stderr_of([&] { text_xlate_init(out_dir.c_str(), "e\x1B]0;x\x07n"); }),
              summary(1, 0, 0, 0, 1, base.path + "/out\\x1B[2J\\x0Arun\\xE2\\x80\\xAE/translations", "e\\x1B]0;x\\x07n",
                      true));
    // Of a language as long as its file, a piece, as every reader quotes it.
    const std::string language = "e" + test_support::line_separators(4000);
    const std::string line = stderr_of([&] { text_xlate_init(out_dir.c_str(), language.c_str()); });
    EXPECT_NE(line.find(" (lang=e" + test_support::quoted_line_separators(19) + " apply="), std::string::npos)
        << line.substr(0, 400);
    EXPECT_LT(line.size(), 1024u) << line.substr(0, 400);
}

TEST(XlateTables, NothingToLoad) {
    GameDir dir;
    EXPECT_EQ(load(dir), summary(0, 0, 0, 0, 0, dir.translations, "en", false));
    EXPECT_EQ(stat("apply"), 0);
    // No folder at all: not armed, and nothing is said.
    std::filesystem::remove_all(dir.translations);
    EXPECT_EQ(load(dir), "");
    EXPECT_EQ(stat("apply"), 0);
}

TEST(XlateTables, ItemsOfEachArray) {
    GameDir dir;
    const std::string glyph = "[[glyph_label]]\naddr = 0x80100800\nsrc_hex = \"82A082A2\"\nen = \"OK\"\nwidth = 8\n";
    const std::string patch = "[[vram_patch]]\nx = 8\ny = 8\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"03000400\"\n";
    const struct {
        const char* what;
        std::string table;
        size_t entries, labels, patches, messages;
    } cases[] = {
        {"an entry", kHiEntry, 1, 0, 0, 0},
        {"an entry with a RAM address is an in-place message too",
         "[[entry]]\nsrc_hex = \"82A0\"\nen = \"x\"\nram_addr = 0x80100900\n", 1, 0, 0, 1},
        {"ram_addr 0", "[[entry]]\nsrc_hex = \"82A0\"\nen = \"x\"\nram_addr = 0\n", 1, 0, 0, 0},
        {"an entry without src_hex", "[[entry]]\nen = \"x\"\n", 0, 0, 0, 0},
        {"an entry whose hex parses to nothing", "[[entry]]\nsrc_hex = \"x1\"\nen = \"x\"\n", 0, 0, 0, 0},
        {"an entry without text", "[[entry]]\nsrc_hex = \"82A0\"\n", 0, 0, 0, 0},
        {"an entry with empty text", "[[entry]]\nsrc_hex = \"82A0\"\nen = \"\"\n", 0, 0, 0, 0},
        {"a non-table element of entry", "entry = [\"stray\", 7, {src_hex = \"82A0\", en = \"x\"}]\n", 1, 0, 0, 0},
        {"entry that is not an array", "entry = \"82A0\"\n", 0, 0, 0, 0},
        {"a label", glyph, 0, 1, 0, 0},
        {"a label whose address is a string",
         "[[glyph_label]]\naddr = \"0x80100800\"\nsrc_hex = \"82A0\"\nen = \"OK\"\n", 0, 0, 0, 0},
        {"a label without an address", "[[glyph_label]]\nsrc_hex = \"82A0\"\nen = \"OK\"\n", 0, 0, 0, 0},
        {"a label of width 0", "[[glyph_label]]\naddr = 1\nsrc_hex = \"82A0\"\nen = \"OK\"\nwidth = 0\n", 0, 0, 0, 0},
        {"a label narrower than its source",
         "[[glyph_label]]\naddr = 1\nsrc_hex = \"82A0\"\nen = \"OK\"\nwidth = 1\n", 0, 0, 0, 0},
        {"a label whose width is its source's", "[[glyph_label]]\naddr = 1\nsrc_hex = \"82A0\"\nen = \"OK\"\n", 0, 1,
         0, 0},
        {"a patch", patch, 0, 0, 1, 0},
        {"a patch up to the right edge",
         "[[vram_patch]]\nx = 1022\ny = 0\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"03000400\"\n", 0, 0, 1, 0},
        {"a patch past the right edge",
         "[[vram_patch]]\nx = 1000\ny = 0\nw = 32\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"03000400\"\n", 0, 0, 0, 0},
        {"a patch past the bottom edge",
         "[[vram_patch]]\nx = 0\ny = 511\nw = 2\nh = 2\nsrc_hex = \"0100020003000400\"\nen_hex = \"0100020003000400\"\n",
         0, 0, 0, 0},
        {"a patch whose right edge overflows 32 bits",
         "[[vram_patch]]\nx = 0x7FFFFFF0\ny = 0\nw = 32\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"03000400\"\n", 0, 0,
         0, 0},
        {"a patch with 3 pixels for 2x2",
         "[[vram_patch]]\nx = 0\ny = 0\nw = 2\nh = 2\nsrc_hex = \"010002000300\"\nen_hex = \"0100020003000400\"\n", 0, 0,
         0, 0},
        {"a patch with an odd byte count",
         "[[vram_patch]]\nx = 0\ny = 0\nw = 2\nh = 1\nsrc_hex = \"010002\"\nen_hex = \"03000400\"\n", 0, 0, 0, 0},
        {"a patch without a position", "[[vram_patch]]\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"03000400\"\n",
         0, 0, 0, 0},
        {"a patch without a replacement", "[[vram_patch]]\nx = 0\ny = 0\nw = 2\nh = 1\nsrc_hex = \"01000200\"\n", 0, 0,
         0, 0},
        {"a separator", "[[msg_sep]]\naddr = 0x80100A00\n", 0, 0, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(load_table(dir, c.table), summary(c.entries, c.labels, c.patches, c.messages, 1, dir.translations,
                                                     "en", c.entries + c.labels + c.patches + c.messages > 0 ||
                                                               c.table.find("msg_sep") != std::string::npos))
            << c.what;
}

// The item's own language first, then "en"; a language key of the wrong
// type still counts as present.
TEST(XlateTables, TranslationTextOfAnItem) {
    GameDir dir;
    const std::string numbered = "[[entry]]\nsrc_hex = \"82A0\"\nfr = 5\nen = \"Hi\"\n";
    EXPECT_EQ(load_table(dir, numbered, "fr"), summary(0, 0, 0, 0, 1, dir.translations, "fr", false));
    EXPECT_EQ(load_table(dir, numbered, "en"), summary(1, 0, 0, 0, 1, dir.translations, "en", true));
    // A language's own replacement pixels win over "en_hex", even when they do not fit.
    const std::string patch =
        "[[vram_patch]]\nx = 0\ny = 0\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nfr_hex = \"0300\"\nen_hex = \"03000400\"\n";
    EXPECT_EQ(load_table(dir, patch, "fr"), summary(0, 0, 0, 0, 1, dir.translations, "fr", false));
    EXPECT_EQ(load_table(dir, patch, "de"), summary(0, 0, 1, 0, 1, dir.translations, "de", true));
}

TEST(XlateTables, DisabledLanguagesLoadEntriesAndMessagesOnly) {
    GameDir dir;
    dir.write("table.toml", "[[entry]]\nsrc_hex = \"82A0\"\nen = \"x\"\nram_addr = 0x80100900\n" + std::string(kHiEntry) +
                                "[[glyph_label]]\naddr = 1\nsrc_hex = \"82A0\"\nen = \"OK\"\n"
                                "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\nen_hex = \"0200\"\n"
                                "[[msg_sep]]\naddr = 0x80100A00\n");
    EXPECT_EQ(load(dir, "en"), summary(2, 1, 1, 1, 1, dir.translations, "en", true));
    for (const char* language : {"jp", "off"}) {
        EXPECT_EQ(load(dir, language), summary(2, 0, 0, 1, 1, dir.translations, language, false)) << language;
        EXPECT_EQ(stat("apply"), 0) << language;
    }
    // The empty language comes only from the run's language setting.
    EXPECT_EQ(stderr_of([] { text_xlate_set_language(""); }), summary(2, 0, 0, 1, 1, dir.translations, "", false));
    EXPECT_EQ(stat("apply"), 0);
    // "JP" is a language like any other.
    EXPECT_EQ(load(dir, "JP"), summary(2, 1, 1, 1, 1, dir.translations, "JP", true));
}

TEST(XlateTables, RunLanguageReloadsOnlyWhenItChanges) {
    GameDir dir;
    dir.write("table.toml", kHiEntry);
    EXPECT_EQ(load(dir, "en"), summary(1, 0, 0, 0, 1, dir.translations, "en", true));
    EXPECT_EQ(stderr_of([] { text_xlate_set_language("en"); }), "");
    EXPECT_EQ(stderr_of([] { text_xlate_set_language("fr"); }), summary(1, 0, 0, 0, 1, dir.translations, "fr", true));
    // No language keeps the one there is; no directory keeps the directory.
    EXPECT_EQ(stderr_of([] { text_xlate_init(nullptr, nullptr); }),
              summary(1, 0, 0, 0, 1, dir.translations, "fr", true));
    EXPECT_EQ(stderr_of([] { text_xlate_init("", ""); }), summary(1, 0, 0, 0, 1, dir.translations, "fr", true));
}

} // namespace

// Loads against real RAM: what a loaded item does shows which item was loaded.
namespace {

using namespace xlate_test;

class XlateTableItems : public XlateMachine {};

// Of two items with one source, the one the listing yields last wins; the
// summary counts both.
TEST_F(XlateTableItems, LastListedItemWins) {
    GameDir dir;
    dir.write("one.toml", "[[entry]]\nsrc_hex = \"82A082A2\"\nen = \"AB\"\n");
    dir.write("two.toml", "[[entry]]\nsrc_hex = \"82A082A2\"\nen = \"CD\"\n");
    std::string last;
    for (const auto& entry : std::filesystem::directory_iterator(dir.translations))
        last = entry.path().filename().string();
    EXPECT_EQ(load(dir), summary(2, 0, 0, 0, 2, dir.translations, "en", true));
    EXPECT_EQ(stat("table_entries"), 1);
    put(0x80100000, {0x82, 0xA0, 0x82, 0xA2, 0x00});
    dispatch(0x80100000);
    EXPECT_EQ(at(kScratch, 5), last == "one.toml" ? (Bytes{0x82, 0x60, 0x82, 0x61, 0})
                                                  : (Bytes{0x82, 0x62, 0x82, 0x63, 0}));
}

// A source's hex is read in pairs up to the first pair that is not one.
TEST_F(XlateTableItems, SourceHexParsing) {
    GameDir dir;
    const struct {
        const char* src_hex;
        Bytes in_ram;
        bool written;
    } cases[] = {
        {"82A0 82A2", {0x82, 0xA0, 0x11, 0x22}, true}, // the space ends the value
        {"82A082A2", {0x82, 0xA0, 0x11, 0x22}, false},
        {"82A", {0x82, 0x33, 0x11, 0x22}, true}, // a last single digit is ignored
        {"82a0", {0x82, 0xA0, 0x11, 0x22}, true},
    };
    for (const auto& c : cases) {
        put(0x80100800, c.in_ram);
        load_table(dir, std::string("[[glyph_label]]\naddr = 0x80100800\nwidth = 4\nen = \"OK\"\nsrc_hex = \"") +
                            c.src_hex + "\"\n");
        run_fixed_passes();
        EXPECT_EQ(at(0x80100800, 4), c.written ? (Bytes{0x6E, 0x82, 0x6A, 0x82}) : c.in_ram) << c.src_hex;
    }
}

} // namespace
