// The product build of main as a user starts it: from this repository it is
// the first-run setup host, which explains itself and ends with status 1.
#include "tests/host/main_run.h"
#include "tests/support/discgen/discgen.h"
#include "tests/support/last_run_report.h"

#include <gtest/gtest.h>

namespace {

using main_run::kSetupHostEnd;

// Shared checks for a start that ends as the setup host: status 1, the output starting with main's
// entry line and ending with kSetupHostEnd, a last-run report whose reason is atexit, and none of
// the three configuration files left in the run's folder.
void expect_setup_host_run(const main_run::Run& r) {
    EXPECT_EQ(r.status, 1) << r.out;
    // rfind with a start position of 0 can only match at offset 0, so comparing the result with 0u
    // checks that the output begins with this line.
    EXPECT_EQ(r.out.rfind("tarnis: main() entered\n", 0), 0u) << r.out;
    EXPECT_TRUE(main_run::ends_with(r.out, kSetupHostEnd)) << r.out;
    EXPECT_EQ(test_support::last_run_report_reason(r.dir + "/psx_last_run_report.json"), "atexit");
    // Each name is looked up in the run's temporary folder, which is both the copied executable's
    // folder and the child's working directory.
    for (const char* name : {"settings.toml", "bios.cfg", "disc.cfg"})
        EXPECT_FALSE(r.has_file(name)) << name << " was written";
}

// Default options: no arguments, DISPLAY unset in the child, and a fresh empty folder, as on a
// first start.
TEST(ProductMain, FirstRunWithoutDisplayExplainsTheSetupHost) {
    const main_run::Run r = main_run::run(TARNIS_PRODUCT_EXE, {});
    expect_setup_host_run(r);
}

// A BIOS-sized file and a valid disc on the command line do not change the product build's
// outcome: it still ends as the setup host.
TEST(ProductMain, FirstRunWithBiosAndDiscStillNeedsGenerateAndRebuild) {
    // The media lie in a folder of their own, away from the executable.
    const std::string media = main_run::make_temp_dir();
    // make_temp_dir returns an empty string when mkdtemp fails, and the paths below would then
    // start at the root folder.
    ASSERT_FALSE(media.empty());
    // 524,288 bytes (512 KiB) of one repeated byte: a file of the size of a BIOS image.
    discgen::write_bytes(media + "/any.bin", std::vector<uint8_t>(524288, 0x5A));
    discgen::DiscSpec spec;
    spec.data_sectors = 300;
    spec.audio_sectors = 0;
    const std::string cue = discgen::write_two_track_set(media, spec).cue;
    main_run::Options o;
    o.args = {"--no-launcher", "--headless", "--bios", media + "/any.bin", "--disc", cue};
    const main_run::Run r = main_run::run(TARNIS_PRODUCT_EXE, o);
    expect_setup_host_run(r);
    // No Run owns this folder, so it is removed here; the checks above are EXPECTs and do not
    // return early.
    std::filesystem::remove_all(media);
}

// An unclosed table header and an empty value make game.toml fail to load, which must end the
// start before any BIOS is chosen.
TEST(ProductMain, BrokenGameTomlEndsTheStartFirst) {
    main_run::Options o;
    // run calls prepare after copying the executable and before the fork, so the file is in the
    // working directory when main starts.
    o.prepare = [](const std::string& dir) { main_run::write_text(dir + "/game.toml", "[game\nname = \n"); };
    const main_run::Run r = main_run::run(TARNIS_PRODUCT_EXE, o);
    EXPECT_EQ(r.status, 1) << r.out;
    // The message carries the absolute path, so the expected prefix is built from r.dir; the
    // parser's text after the colon is not checked.
    const std::string head = "tarnis: main() entered\ntarnis: failed to load --game " + r.dir + "/game.toml: ";
    EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("no BIOS selected"), std::string::npos) << r.out;
}

// The TOML library quotes game.toml's lines in its syntax and type errors;
// the start's message shows their terminal controls escaped.
TEST(ProductMain, BrokenGameTomlIsShownEscaped) {
    // Each row holds a label for failure messages, the game.toml text to write, and the escaped
    // form that must appear in the output.
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } rows[] = {
        {"a syntax error", "[game]\nname = \"\x1B]0;title\x07\x1B[2J\"\n", "name = \"\\x1B]0;title\\x07\\x1B[2J\""},
        {"a value of the wrong type", "[game]\nname = 1 # \xC2\x9B" "2J \xE2\x80\xAE\n",
         "name = 1 # \\xC2\\x9B2J \\xE2\\x80\\xAE"},
    };
    for (const auto& row : rows) {
        main_run::Options o;
        // row is captured by reference; this is valid because run calls prepare before it returns.
        o.prepare = [&](const std::string& dir) { main_run::write_text(dir + "/game.toml", row.text); };
        const main_run::Run r = main_run::run(TARNIS_PRODUCT_EXE, o);
        EXPECT_EQ(r.status, 1) << row.what << ": " << r.out;
        EXPECT_NE(r.out.find("tarnis: failed to load --game " + r.dir + "/game.toml: "), std::string::npos)
            << row.what << ": " << r.out;
        EXPECT_NE(r.out.find(row.shown), std::string::npos) << row.what << ": " << r.out;
        // None of the raw bytes may appear anywhere in the combined output: neither the single
        // control bytes nor the multi-byte UTF-8 sequences.
        for (const char* raw : {"\x1B", "\x07", "\xC2\x9B", "\xE2\x80\xAE"})
            EXPECT_EQ(r.out.find(raw), std::string::npos) << row.what << ": a raw control in\n" << r.out;
    }
}

// A regular file named plain stands where a folder is needed, so plain/cards cannot be created.
TEST(ProductMain, MemcardDirThatCannotBeCreatedEndsTheStart) {
    main_run::Options o;
    o.prepare = [](const std::string& dir) { main_run::write_text(dir + "/plain", "x"); };
    // The relative path resolves against the working directory, which the child sets to the run's
    // folder with chdir.
    o.args = {"--memcard-dir", "plain/cards"};
    const main_run::Run r = main_run::run(TARNIS_PRODUCT_EXE, o);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("tarnis: cannot create --memcard-dir plain/cards: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("no BIOS selected"), std::string::npos) << r.out;
}

} // namespace
