// Text translation end to end: the kit program xlate_text under guest-run,
// its print_text, print_pair and tick entered through a library that
// overlay_gen builds with the dispatch hook, translated from a table folder
// given with --xlate, and the running program queried over the debug port
// with tools/debug_client.py.
#include "config/codegen_hash.h"
#include "tests/core/support/child.h"
#include "tests/debug/debug_socket_support.h"
#include "tests/guest/cli_run.h"
#include "tests/support/toml_shapes.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using guest_cli::run_cli;

// Built from a directory given at build time; the same executable serves every test, and `args`
// puts it first so guest-run loads it.
const std::string kProgram = std::string(TARNIS_GUEST_DIR) + "/xlate_text.exe";

// The program's VRAM block: the pixel at (x, y), and the replacement the
// table gives for the 16x16 square at (8, 8).
uint16_t pixel(int x, int y) {
    // Masked to 15 bits, so bit 15 is always clear; for example pixel(8, 8) = (264 + 56 + 1) &
    // 0x7FFF = 0x0141.
    return uint16_t((x * 33 + y * 7 + 1) & 0x7FFF);
}
// Bit 15 is always clear here as well, and `pixel` never sets bits 10 to 14 together in this
// block, so the two can differ. For example replacement(8, 8) = 0x7C00 | 48 = 0x7C30.
uint16_t replacement(int x, int y) {
    return uint16_t(0x7C00 | ((x * 5 + y) & 0x3FF));
}
// Bounds are half-open, giving exactly the 16x16 square that the table's vram_patch names at x =
// 8, y = 8.
bool in_patch(int x, int y) {
    return x >= 8 && x < 24 && y >= 8 && y < 24;
}

// Walks the same square row by row, y outer and x inner, so the text lines up with the patch's w =
// 16 and h = 16.
std::string square_hex(uint16_t (*value)(int, int)) {
    std::string text;
    char four[8];
    for (int y = 8; y < 24; y++)
        for (int x = 8; x < 24; x++) {
            // Each pixel is written low byte first, the same order `read_back` uses. For example
            // pixel(8, 8) = 0x0141 becomes "4101", so 256 pixels give 1024 hex characters.
            snprintf(four, sizeof four, "%02X%02X", value(x, y) & 0xFF, value(x, y) >> 8);
            text += four;
        }
    return text;
}

// Holds four [[entry]] tables, one of them with a ram_addr, two glyph labels, one VRAM patch and
// one separator. `summary` counts 4 entries and 1 msg-inplace from this text, plus 2 labels and 1
// patch when apply is on.
std::string table() {
    return "[[entry]]\nsrc_hex = \"82A082A2\"\nen = \"Hi\"\nfr = \"Salut\"\n"
           "[[entry]]\nsrc_hex = \"82A482A682A8\"\nen = \"A\\nB\"\n"
           "[[entry]]\nsrc_hex = \"41424344\"\nen = \"ok\"\n"
           "[[entry]]\nsrc_hex = \"82A482A682A882AA82AC\"\nen = \"Goodbye\"\nram_addr = 0x80100900\n"
           "[[glyph_label]]\naddr = 0x80100800\nsrc_hex = \"82A082A282A482A6\"\nen = \"OK\"\nwidth = 8\n"
           "[[glyph_label]]\naddr = 0x80100880\nsrc_hex = \"82A882AA\"\nen = \"No\"\n"
           "[[vram_patch]]\nx = 8\ny = 8\nw = 16\nh = 16\nsrc_hex = \"" +
           square_hex(pixel) + "\"\nen_hex = \"" + square_hex(replacement) +
           "\"\n"
           "[[msg_sep]]\naddr = 0x80100A00\n";
}

// Joins the parts in the order given; an empty list gives an empty vector.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Bytes kLogTranslated = cat({{0x82, 0x67, 0x82, 0x89, 0x00},
                                  {0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF},
                                  {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x00},
                                  {0x82, 0x67, 0x82, 0x89, 0x00},
                                  {0x82, 0x8F, 0x82, 0x8B, 0x00}});
// Same lengths part by part as kLogTranslated, so one dump length read from `translated` also
// covers the source bytes.
const Bytes kLogSources = cat({{0x82, 0xA0, 0x82, 0xA2, 0x00},
                               {0x82, 0xA4, 0x82, 0xA6, 0x82, 0xA8, 0xFF, 0xFF},
                               {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x00},
                               {0x82, 0xA0, 0x82, 0xA2, 0x00},
                               {'A', 'B', 'C', 'D', 0x00}});

// Where the program leaves what the test reads, and the bytes expected there.
struct Region {
    // Names the region in failure messages.
    const char* what;
    uint32_t address;
    // Every region's translated and source vectors have equal lengths; `run_to_end` dumps by the
    // translated size, and the disabled-language test compares against the source.
    Bytes translated;
    Bytes source;
};
// The first region is the one the served test polls, and it holds the same bytes whether or not
// the run translates.
const Region kRegions[] = {
    {"done", 0x80100004, {0x0D, 0xF0, 0xDE, 0xC0}, {0x0D, 0xF0, 0xDE, 0xC0}},
    {"log", 0x80100100, kLogTranslated, kLogSources},
    {"label OK", 0x80100800, {0x6E, 0x82, 0x6A, 0x82, 0x40, 0x81, 0x40, 0x81}, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6}},
    {"label No", 0x80100880, {0x6D, 0x82, 0x8F, 0x82}, {0x82, 0xA8, 0x82, 0xAA}},
    {"tick of the second label", 0x80100000, {0xFC, 0x01, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF}},
    {"message", 0x80100900, {0x66, 0x82, 0x8F, 0x82, 0x8F, 0x82, 0x84, 0x82, 0x82, 0x82, 0x00, 0x77},
     {0x82, 0xA4, 0x82, 0xA6, 0x82, 0xA8, 0x82, 0xAA, 0x82, 0xAC, 0x77, 0x77}},
    {"separator", 0x80100A00, {0xFF, 0xFF}, {0x40, 0x81}},
};

// The VRAM block read back: the replacement in the patch's square when
// translated, the source everywhere else.
Bytes read_back(bool translated) {
    // The program's 64x64 block at two bytes a pixel is 8192 bytes, which matches the 8192 that
    // `run_to_end` dumps at kReadBack.
    Bytes bytes;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            const uint16_t v = translated && in_patch(x, y) ? replacement(x, y) : pixel(x, y);
            bytes.push_back(uint8_t(v));
            bytes.push_back(uint8_t(v >> 8));
        }
    return bytes;
}
// Must agree with the "0x80110000:8192" dump in `run_to_end`.
constexpr uint32_t kReadBack = 0x80110000;

// Reads whole pairs only, so an odd trailing digit is dropped and empty text gives no bytes.
Bytes from_hex(const std::string& text) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(uint8_t(strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

// Every test gets its own cache and game directories, so overlays and tables never carry over
// between tests.
class XlateCli : public ::testing::Test {
  protected:
    guest_cli::TempDir cache;
    guest_cli::TempDir game;
    // Reads `game.path`, so it depends on `game` being declared before it; members initialise in
    // declaration order.
    std::string translations = game.path + "/translations";

    void SetUp() override {
        // The folder is keyed by the same game id "kit" that `args` passes with --game-id, which
        // is where guest-run looks for the overlay.
        const std::string dir = TarnisV4::overlay_cache_directories(cache.path, "kit", 0).gcc;
        std::filesystem::create_directories(dir);
        // Both paths are single-quoted for the shell. The three functions named here are the ones
        // the program's calls are dispatched through, and --entry-hook adds the hook that
        // translation runs from.
        const std::string command = std::string("'") + TARNIS_OVERLAY_GEN + "' --elf '" + TARNIS_GUEST_DIR +
                                    "/xlate_text.elf' --out '" + dir +
                                    "' --func print_text --func print_pair --func tick --entry-hook >/dev/null";
        // A nonzero status aborts SetUp, so no test runs without its overlay.
        ASSERT_EQ(system(command.c_str()), 0) << command;
        std::filesystem::create_directories(translations);
        // The file name is arbitrary; the summaries expect "1 file(s)" from this folder.
        std::ofstream(translations + "/moonvale.toml") << table();
    }

    std::vector<std::string> args(const std::vector<std::string>& extra) const {
        // --xlate takes the game directory, not its translations folder; the summary reports the
        // translations folder beneath it.
        std::vector<std::string> a = {kProgram, "--overlay-cache", cache.path, "--game-id", "kit", "--xlate", game.path};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    // Only the label and patch counts and the apply flag change with `translated`.
    std::string summary(const char* language, bool translated) const {
        return std::string("[xlate] loaded 4 entries + ") + (translated ? "2" : "0") + " glyph-labels + " +
               (translated ? "1" : "0") + " vram-patches + 1 msg-inplace from 1 file(s) in " + translations +
               " (lang=" + language + " apply=" + (translated ? "on" : "off") + ")\n";
    }

    // A run to its end: every region, the read-back and the standard error.
    struct Finished {
        std::string out, err;
        int status;
    };
    // Runs the program to completion and returns what it printed to standard output and standard
    // error, together with its exit status.
    Finished run_to_end(const std::vector<std::string>& extra) const {
        std::vector<std::string> a = args(extra);
        // 30 vblanks leave the program time to finish; the first dump is the VRAM read-back.
        a.insert(a.end(), {"--vblanks", "30", "--dump", "0x80110000:8192"});
        // One dump per region at its translated length. Addresses are passed in decimal, and
        // `dumped` later looks them up by value.
        for (const Region& r : kRegions)
            a.insert(a.end(), {"--dump", std::to_string(r.address) + ":" + std::to_string(r.translated.size())});
        Finished f;
        const guest_cli::CliRun run = run_cli(a, &f.err);
        f.out = run.out;
        f.status = run.status;
        return f;
    }
};


Bytes read_ram(int port, uint32_t address, size_t length) {
    char line[128];
    // The address is sent as eight hex digits, and %zu matches the size_t length.
    snprintf(line, sizeof line, "{\"cmd\":\"read_ram\",\"addr\":\"%08X\",\"len\":%zu}\n", address, length);
    const std::string reply = debug_socket::exchange(port, line);
    const size_t at = reply.find("\"hex\":\"");
    // Seven is the length of the quoted "hex":" prefix. A reply without it yields no bytes, which
    // any comparison against an expected region then fails.
    return at == std::string::npos ? Bytes{} : from_hex(reply.substr(at + 7, reply.find('"', at + 7) - at - 7));
}

// A Python expression over the JSON that tools/debug_client.py printed.
std::string client_json(int port, const std::string& command, const std::string& expression, int* status) {
    // The client's exit status is returned through `status` apart from the value, so each caller
    // can check both.
    std::string out;
    *status = debug_socket::run_client_script(port, command, &out);
    test_support::TempDir dir;
    const std::string path = dir.path + "/reply.json";
    std::ofstream(path) << out;
    // The expression reads the parsed reply as `doc`, as every expression passed below does.
    return child::json(path, expression);
}

TEST_F(XlateCli, TranslatedWhileServed) {
    // A port of zero or less means none was found, and the next assertion stops the test.
    const int port = debug_socket::free_port();
    ASSERT_GT(port, 0);
    const std::string err_path = game.path + "/stderr.txt";
    // 100000 vblanks keep the program running while the test queries it; PSX_XLATE_CAPTURE=1 is
    // why the stats answer reports capture as true.
    guest_cli::BackgroundRun run(args({"--vblanks", "100000", "--debug-port", std::to_string(port)}), game.path,
                                 err_path, {"PSX_XLATE_CAPTURE=1"});
    // The probe connection only shows that guest-run is listening; it is closed at once.
    const int probe = debug_socket::connect_retrying(port, 60);
    ASSERT_GE(probe, 0) << "guest-run never listened\n" << child::read_file(err_path);
    close(probe);
    Bytes done;
    // Polls up to 1500 times, 20 ms apart, which gives about 30 seconds for the done word to
    // appear.
    for (int i = 0; i < 1500 && done != kRegions[0].translated; i++) {
        done = read_ram(port, kRegions[0].address, 4);
        if (done != kRegions[0].translated)
            usleep(20000);
    }
    ASSERT_EQ(done, kRegions[0].translated) << "the program did not finish";

    // Regions are read from live RAM while guest-run is still serving, not from a dump.
    for (const Region& r : kRegions)
        EXPECT_EQ(read_ram(port, r.address, r.translated.size()), r.translated) << r.what;
    EXPECT_EQ(read_ram(port, kReadBack, 8192), read_back(true)) << "VRAM read back";

    int status = -1;
    // Only the log string that has no table entry remains to be translated.
    EXPECT_EQ(client_json(port, "xlate sub=todo", "[(r['hex'], r['term'], r['xl']) for r in doc['xlate']]", &status),
              "[[\"834183438345\", \"nul\", false]]");
    EXPECT_EQ(status, 0);
    // Four hits, two glyph labels patched and one VRAM patch applied match the table's counts.
    EXPECT_EQ(client_json(port, "xlate sub=stats",
                          "[doc['xlate'][k] for k in ('hits', 'glyph_patched', 'vram_applied', 'capture')]", &status),
              "[4, 2, 1, true]");
    EXPECT_EQ(status, 0);
    std::string out;
    // "quit" ends the run, and the exit status after it must be 0.
    EXPECT_EQ(debug_socket::run_client_script(port, "quit", &out), 0) << out;
    EXPECT_EQ(run.wait(30), 0) << "guest-run did not end with 0 after quit";
    // With no --lang on the command line, the summary reports lang=en.
    EXPECT_NE(child::read_file(err_path).find(summary("en", true)), std::string::npos) << child::read_file(err_path);
}

TEST_F(XlateCli, RunLanguageFromTheCommandLine) {
    // The summary lines show the table loaded first under en and then under fr.
    const Finished f = run_to_end({"--lang", "fr"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(guest_cli::dumped(f.out, 0x80100004, 4), kRegions[0].translated) << "the program did not finish";
    // Only the first log string is checked, and `std::min` keeps the slice inside a shorter dump.
    const Bytes log = guest_cli::dumped(f.out, 0x80100100, 11);
    EXPECT_EQ(Bytes(log.begin(), log.begin() + std::min<size_t>(log.size(), 11)),
              (Bytes{0x82, 0x72, 0x82, 0x81, 0x82, 0x8C, 0x82, 0x95, 0x82, 0x94, 0x00}))
        << "full-width Salut";
    EXPECT_EQ(f.err, summary("en", true) + summary("fr", true));
}

TEST_F(XlateCli, DisabledLanguageLeavesEverySource) {
    // Set only around this run and then unset, so later tests in the process do not see it.
    setenv("PSX_LANG", "jp", 1);
    const Finished f = run_to_end({});
    unsetenv("PSX_LANG");
    ASSERT_EQ(f.status, 0) << f.err;
    // Every region must keep its source bytes.
    for (const Region& r : kRegions)
        EXPECT_EQ(guest_cli::dumped(f.out, r.address, uint32_t(r.source.size())), r.source) << r.what;
    EXPECT_EQ(guest_cli::dumped(f.out, kReadBack, 8192), read_back(false));
    // With apply off, the summary counts no labels or patches.
    EXPECT_EQ(f.err, summary("jp", false));
}

// Tables of the size their authors make from a full capture map load whole,
// in every shape they are written in and wherever they lie (here under a
// path of about 4,000 bytes); a table refused for its size or for what it
// would cost to parse is named, with the reason, instead of vanishing from
// the count.
TEST_F(XlateCli, LoadsTablesOfRealSizeAndNamesTheOnesItRefuses) {
    // Builds a generated table shape from a few settings.
    const auto shape = [](int entries, bool inline_arrays, int ram_addr_every, std::vector<std::string> languages) {
        test_support::TableShape s;
        s.entries = entries;
        s.inline_arrays = inline_arrays;
        s.ram_addr_every = ram_addr_every;
        s.languages = std::move(languages);
        return s;
    };
    const std::vector<std::string> six = {"en", "fr", "de", "es", "it", "pt"};
    // The real shapes of many languages, `entries` of them.
    const auto real = [](size_t shape, int entries) {
        test_support::TableShape s = test_support::real_table_shapes(false, 0)[shape];
        s.entries = entries;
        return s;
    };
    // 195 + 5 bytes, the file name of 200 bytes that the first case names.
    const std::string long_name = std::string(195, 'n') + ".toml";
    const struct {
        const char* what;
        test_support::TableShape shape;
        const char* counts;
        std::string file = "dialogue.toml";
    } tables[] = {
        {"60,000 entries, an address on each, a file name of 200 bytes", shape(60000, false, 1, {"en"}),
         "60000 entries + 200 glyph-labels + 20 vram-patches + 60000 msg-inplace", long_name},
        {"60,000 entries in two languages, an address on each", real(1, 60000),
         "60000 entries + 200 glyph-labels + 20 vram-patches + 60000 msg-inplace"},
        {"11,100 entries in 20 languages", real(2, 11100),
         "11100 entries + 200 glyph-labels + 20 vram-patches + 1110 msg-inplace"},
        {"5,000 entries in 40 languages", real(3, 5000),
         "5000 entries + 200 glyph-labels + 20 vram-patches + 500 msg-inplace"},
        {"60,000 entries, [[entry]] tables", shape(60000, false, 10, {"en"}), "60000 entries + 200 glyph-labels + "
                                                                             "20 vram-patches + 6000 msg-inplace"},
        {"60,000 entries, inline arrays", shape(60000, true, 10, {"en"}), "60000 entries + 200 glyph-labels + "
                                                                          "20 vram-patches + 6000 msg-inplace"},
        {"55,000 entries, an address on each", shape(55000, false, 1, {"en"}), "55000 entries + 200 glyph-labels + "
                                                                               "20 vram-patches + 55000 msg-inplace"},
        {"50,000 entries in two languages", shape(50000, false, 10, {"en", "fr"}),
         "50000 entries + 200 glyph-labels + 20 vram-patches + 5000 msg-inplace"},
        {"24,000 entries in six languages, inline", shape(24000, true, 10, six),
         "24000 entries + 200 glyph-labels + 20 vram-patches + 2400 msg-inplace"},
    };
    guest_cli::TempDir dir;
    // Folders of 240 bytes, as deep as a path of about 4,000 bytes takes.
    std::string deep = dir.path;
    // Each step adds 241 bytes, and the loop stops at the first length of 3800 or more.
    while (deep.size() < 3800)
        deep += "/" + std::string(240, 'd');
    const std::string folder = deep + "/translations";
    std::filesystem::create_directories(folder);
    // Each table is written, loaded and removed before the next, so every run reports exactly "1
    // file(s)".
    for (const auto& table : tables) {
        std::ofstream(folder + "/" + table.file) << test_support::translation_table(table.shape);
        std::string err;
        ASSERT_EQ(run_cli({kProgram, "--vblanks", "1", "--xlate", deep}, &err).status, 0) << table.what << ": " << err;
        EXPECT_NE(err.find(std::string("[xlate] loaded ") + table.counts + " from 1 file(s) in " + folder +
                           " (lang=en apply=on)"),
                  std::string::npos)
            << table.what << ": " << err.substr(0, 600);
        std::filesystem::remove(folder + "/" + table.file);
    }

    // 1,200,000 empty inline tables at 4 bytes each come to about 4.8 MB, under the 16 MiB size
    // cap, so the loader refuses this file for its value count instead.
    std::string costly = "a = [\n";
    for (int i = 0; i < 1200000; i++)
        costly += "{},\n";
    std::ofstream(folder + "/costly.toml") << costly + "]\n";
    // Created empty and then grown to 16 MiB + 1 byte, one byte past the size cap.
    std::ofstream(folder + "/huge.toml").close();
    std::filesystem::resize_file(folder + "/huge.toml", (16u << 20) + 1); // sparse: costs no disk
    // The array-of-tables header lacks its second bracket.
    std::ofstream(folder + "/typo.toml") << "[[entry]\nsrc_hex = \"82A0\"\n";
    std::string err;
    ASSERT_EQ(run_cli({kProgram, "--vblanks", "1", "--xlate", deep}, &err).status, 0) << err;
    EXPECT_NE(err.find("[xlate] skipped " + folder + "/huge.toml: larger than 16 MiB\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[xlate] skipped " + folder + "/costly.toml: more than 170 MiB of values and tables\n"),
              std::string::npos)
        << err;
    // No message names the file with the syntax error.
    EXPECT_EQ(err.find("typo.toml"), std::string::npos) << "a syntax error is skipped without a word: " << err;
    // None of the three files loads, so the summary counts zero files.
    EXPECT_NE(err.find("from 0 file(s) in " + folder), std::string::npos) << err;
}

// Occurrences of `what` in `text`.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    // Each search resumes past the match, so the count never includes overlapping occurrences.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        count++;
    return count;
}

// Tables of short texts filling the 16 MiB cap load whole, every entry
// counted, however many languages they hold, with or without terminators
// and in-place addresses, in both forms: what their values hold bounds them,
// not how many there are (each of these holds more than 500,000 values and
// tables, which used to be refused). Under the sanitizers the dearest shape
// in each form stands for the others.
TEST_F(XlateCli, LoadsTablesOfShortTextsFillingTheCap) {
    guest_cli::TempDir dir;
    const std::string folder = dir.path + "/translations";
    std::filesystem::create_directories(folder);
    size_t entries = 0, in_place = 0, files = 0;
    for (const bool inline_arrays : {false, true}) {
        for (const test_support::TableShape& shape : test_support::short_text_table_shapes(inline_arrays, 16u << 20)) {
#if defined(__SANITIZE_ADDRESS__)
            // Under AddressSanitizer only the 64-language shape is kept in each form.
            if (shape.languages.size() != 64)
                continue;
#endif
            const std::string text = test_support::translation_table(shape);
            ASSERT_LE(text.size(), size_t(16u << 20));
            // Each entry has a source, as do the 200 glyph labels and the 20 VRAM patches.
            entries += occurrences(text, "src_hex") - 220;
            in_place += occurrences(text, "ram_addr");
            std::ofstream(folder + "/table" + std::to_string(files++) + ".toml") << text;
        }
    }
    std::string err;
    ASSERT_EQ(run_cli({kProgram, "--vblanks", "1", "--xlate", dir.path}, &err).status, 0) << err;
    const std::string loaded = "[xlate] loaded " + std::to_string(entries) + " entries + " +
                               std::to_string(200 * files) + " glyph-labels + " + std::to_string(20 * files) +
                               " vram-patches + " + std::to_string(in_place) + " msg-inplace from " +
                               std::to_string(files) + " file(s) in " + folder + " (lang=en apply=on)";
    EXPECT_NE(err.find(loaded), std::string::npos) << "expected " << loaded << "\n" << err.substr(0, 2000);
}

// Tables whose long arrays come in an order other than their keys' (which
// crashed the runner as it loaded them) load whole, every item counted:
// glyph labels before the entries, VRAM patches before them, and long
// patches before long separators, in the inline form and as `[[name]]`
// tables.
TEST_F(XlateCli, LoadsTablesWhoseLongArraysComeInAnyOrder) {
    guest_cli::TempDir dir;
    const std::string folder = dir.path + "/translations";
    std::filesystem::create_directories(folder);
    const std::vector<std::vector<std::string>> orders = {
        {"glyph_label", "entry"},
        {"vram_patch", "entry"},
        {"entry", "glyph_label", "vram_patch", "msg_sep"},
    };
    size_t entries = 0, labels = 0, patches = 0, in_place = 0, files = 0;
    // Two forms times three orders make six files in one folder, and a single run loads them all.
    for (const bool inline_arrays : {true, false}) {
        for (const std::vector<std::string>& order : orders) {
            test_support::TableShape shape;
            shape.entries = 2000;
            shape.inline_arrays = inline_arrays;
            shape.glyph_labels = 400;
            shape.vram_patches = 40;
            shape.separators = 1000;
            shape.order = order;
            const std::string text = test_support::translation_table(shape);
            // A label or patch array counts only when the order names it, so the first two orders
            // leave out some arrays.
            const auto has = [&](const char* array) { return std::count(order.begin(), order.end(), array) > 0; };
            entries += 2000;
            labels += has("glyph_label") ? 400 : 0;
            patches += has("vram_patch") ? 40 : 0;
            in_place += occurrences(text, "ram_addr");
            std::ofstream(folder + "/table" + std::to_string(files++) + ".toml") << text;
        }
    }
    std::string err;
    ASSERT_EQ(run_cli({kProgram, "--vblanks", "1", "--xlate", dir.path}, &err).status, 0) << err;
    const std::string loaded = "[xlate] loaded " + std::to_string(entries) + " entries + " + std::to_string(labels) +
                               " glyph-labels + " + std::to_string(patches) + " vram-patches + " +
                               std::to_string(in_place) + " msg-inplace from " + std::to_string(files) +
                               " file(s) in " + folder + " (lang=en apply=on)";
    EXPECT_NE(err.find(loaded), std::string::npos) << "expected " << loaded << "\n" << err.substr(0, 2000);
}

TEST_F(XlateCli, XlateNeedsADirectory) {
    std::string err;
    // --xlate as the last argument has no directory after it, so guest-run exits 1 and prints its
    // usage.
    EXPECT_EQ(run_cli({kProgram, "--vblanks", "1", "--xlate"}, &err).status, 1);
    EXPECT_NE(err.find("usage: guest-run"), std::string::npos) << err;
    EXPECT_NE(err.find("[--xlate DIR [--lang CODE]]"), std::string::npos) << err;
    err.clear();
    // --lang without --xlate is refused with its own message.
    EXPECT_EQ(run_cli({kProgram, "--vblanks", "1", "--lang", "fr"}, &err).status, 1);
    EXPECT_NE(err.find("--lang needs --xlate"), std::string::npos) << err;
}

} // namespace
