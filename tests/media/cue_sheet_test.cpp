/*
 * Tests the cue sheet parser by writing sheets into a fresh directory, parsing them with
 * parse_cue_sheet and checking the files, tracks and flags it returns. A table of cases covers
 * keyword case, quoting and line endings, and how INDEX and FILE lines attach to tracks. Separate
 * tests cover resolving file names beside the sheet, usability and the choice of data file,
 * CD-time validation, size limits and sheets that name themselves. The size and self-naming tests
 * also check that resolve_disc_path reports the same error with the path made absolute, and that
 * ISOReader refuses to open a self-naming sheet.
 */
#include "media/cue_sheet.h"
#include "media/disc_path.h"
#include "media/iso_reader.h"

#include "media_test_util.h"
#include "tests/support/discgen/discgen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using namespace TarnisV4;
namespace fs = std::filesystem;

namespace {

// Writes one raw sector's worth of zero bytes (2,352) so that the named track file exists on disk;
// each test calls it before writing a sheet that names the file.
void touch(const std::string& path) {
    discgen::write_text(path, std::string(2352, '\0'));
}

// One row of the parse table: a label for failure messages, the sheet text, the expected number of
// FILE entries and the tracks expected in order.
struct Case {
    const char* what;
    const char* sheet;
    size_t files;
    std::vector<CueTrackRef> tracks;
};

// Stops at a count mismatch so the loop never indexes past the parsed tracks, then compares each
// field and tags failures with the row label and track position.
void expect_tracks(const CueSheet& s, const Case& c) {
    ASSERT_EQ(s.tracks.size(), c.tracks.size()) << c.what;
    for (size_t i = 0; i < c.tracks.size(); i++) {
        const CueTrackRef &a = s.tracks[i], &e = c.tracks[i];
        EXPECT_EQ(a.number, e.number) << c.what << " track " << i;
        EXPECT_EQ(a.audio, e.audio) << c.what << " track " << i;
        EXPECT_EQ(a.file_index, e.file_index) << c.what << " track " << i;
        EXPECT_EQ(a.index01, e.index01) << c.what << " track " << i;
        EXPECT_EQ(a.index00, e.index00) << c.what << " track " << i;
        EXPECT_EQ(a.has_index00, e.has_index00) << c.what << " track " << i;
    }
}

} // namespace

TEST(CueSheet, ParsesTableOfSheets) {
    const std::string dir = media_test::fresh_dir();
    touch(dir + "/A.BIN");
    touch(dir + "/B.BIN");
    // Times are minutes:seconds:frames at 75 frames a second. The pregap row's INDEX 01 at
    // 00:02:00 is 2 × 75 = 150, and the lower-case row's 01:02:03 is (1 × 60 + 2) × 75 + 3 = 4653.
    const Case cases[] = {
        {"two quoted files, pregap on track 2",
         "FILE \"A.BIN\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "FILE \"B.BIN\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n",
         2,
         {{1, false, 0, 0, 0, false}, {2, true, 1, 150, 0, true}}},
        {"lower-case keywords, unquoted name, CRLF",
         "file A.BIN binary\r\n track 1 mode2/2352\r\n index 1 01:02:03\r\n",
         1,
         {{1, false, 0, 4653, 0, false}}},
        {"INDEX 01 before TRACK adds nothing", "FILE \"A.BIN\" BINARY\nINDEX 01 00:00:00\n", 1, {}},
        {"INDEX 01 before FILE adds nothing", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE \"A.BIN\" BINARY\n", 1, {}},
        {"second INDEX 01 and INDEX 02 ignored",
         "FILE \"A.BIN\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nINDEX 01 00:00:10\nINDEX 02 00:00:20\n",
         1,
         {{1, false, 0, 0, 0, false}}},
        {"a remark naming a file changes nothing",
         "FILE \"A.BIN\" BINARY\nTRACK 01 MODE2/2352\nREM PROFILE FILE \"B.BIN\" BINARY\nTITLE \"FILE\"\n"
         "INDEX 01 00:00:00\n",
         1,
         {{1, false, 0, 0, 0, false}}},
        {"FILE resets a pending track",
         "FILE \"A.BIN\" BINARY\nTRACK 01 MODE2/2352\nFILE \"B.BIN\" BINARY\nINDEX 01 00:00:00\n",
         2,
         {}},
        {"FILE without a name adds no entry", "FILE\nFILE \"\" BINARY\n", 0, {}},
    };
    // Every row overwrites the same S.cue path, and every row must still parse as ok, even a row
    // that yields no tracks or no files.
    for (const Case& c : cases) {
        discgen::write_text(dir + "/S.cue", c.sheet);
        CueSheet s = parse_cue_sheet(dir + "/S.cue");
        EXPECT_TRUE(s.ok) << c.what;
        EXPECT_EQ(s.files.size(), c.files) << c.what;
        expect_tracks(s, c);
    }
}

TEST(CueSheet, ResolvesNamesNextToTheSheet) {
    const std::string dir = media_test::fresh_dir();
    fs::create_directories(dir + "/SUBDIR");
    touch(dir + "/SUBDIR/TRACK.BIN");
    touch(dir + "/TRACK01.BIN");
    // The backslash separator must reach the subdirectory, and the lower-case name must find the
    // upper-case file on disk while the entry keeps the name as written.
    discgen::write_text(dir + "/S.cue", "FILE \"SUBDIR\\TRACK.BIN\" BINARY\nFILE track01.bin BINARY\n"
                                        "FILE \"MISSING.BIN\" BINARY\nFILE \"A.WAV\" WAVE\n");
    CueSheet s = parse_cue_sheet(dir + "/S.cue");
    ASSERT_EQ(s.files.size(), 4u);
    EXPECT_TRUE(fs::equivalent(s.files[0].path, dir + "/SUBDIR/TRACK.BIN"));
    EXPECT_TRUE(s.files[0].exists && s.files[0].binary);
    EXPECT_TRUE(fs::equivalent(s.files[1].path, dir + "/TRACK01.BIN"));
    EXPECT_EQ(s.files[1].name, "track01.bin");
    EXPECT_TRUE(s.files[1].exists);
    EXPECT_FALSE(s.files[2].exists);
    EXPECT_FALSE(s.files[3].binary);
    // A missing file and a WAVE payload leave the sheet parsed (ok) but not usable, so ok only
    // means the sheet could be read.
    EXPECT_TRUE(s.ok);
    EXPECT_FALSE(s.usable());
    EXPECT_TRUE(s.has_non_binary_file());
}

TEST(CueSheet, UsabilityAndDataFile) {
    const std::string dir = media_test::fresh_dir();
    touch(dir + "/A.BIN");
    touch(dir + "/B.BIN");
    discgen::write_text(dir + "/S.cue", "FILE \"A.BIN\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                        "FILE \"B.BIN\" BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n");
    CueSheet s = parse_cue_sheet(dir + "/S.cue");
    EXPECT_TRUE(s.usable());
    // The data file is the one that carries the MODE2 track, here the second FILE; an audio-only
    // sheet gives index 0.
    EXPECT_EQ(s.data_file_index(), 1);

    discgen::write_text(dir + "/S.cue", "FILE \"A.BIN\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    EXPECT_EQ(parse_cue_sheet(dir + "/S.cue").data_file_index(), 0) << "audio-only sheet";

    // A sheet that does not exist fails to parse rather than yielding an empty sheet.
    CueSheet missing = parse_cue_sheet(dir + "/NOPE.cue");
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.usable());
}

// An INDEX position must be a CD time: digits only, seconds up to 59, frames
// up to 74. Anything else makes the whole sheet unusable, wherever it stands.
TEST(CueSheet, IndexPositionsOutsideACdTimeSpoilTheSheet) {
    const std::string dir = media_test::fresh_dir();
    touch(dir + "/A.BIN");
    struct Position {
        const char* text;
        bool good;
        int frames;
    } positions[] = {
        {"00:00:00", true, 0},  {"00:59:74", true, 4499}, {"1:2:3", true, 4653},   {"99:59:74", true, 449999},
        {"-5:00:00", false, 0}, {"+5:00:00", false, 0},   {"00:-1:00", false, 0},  {"00:00:+1", false, 0},
        {"00:60:00", false, 0}, {"00:00:75", false, 0},   {"00: 02:00", false, 0}, {"99999999999:00:00", false, 0},
    };
    // Each time is tried under INDEX 00, 01 and 02, so a bad time spoils the sheet whichever index
    // carries it, while only INDEX 01 becomes the track's index01. Worked values: 00:59:74 is 59 ×
    // 75 + 74 = 4499, and 99:59:74 is (99 × 60 + 59) × 75 + 74 = 449999.
    for (const Position& p : positions) {
        for (const char* index : {"00", "01", "02"}) {
            const std::string sheet =
                std::string("FILE \"A.BIN\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX ") + index + " " + p.text + "\n";
            discgen::write_text(dir + "/S.cue", sheet);
            const CueSheet s = parse_cue_sheet(dir + "/S.cue");
            EXPECT_TRUE(s.ok) << sheet;
            EXPECT_EQ(s.bad_index, !p.good) << sheet;
            EXPECT_EQ(s.usable(), p.good) << sheet;
            if (p.good && std::string(index) == "01") {
                ASSERT_EQ(s.tracks.size(), 1u) << sheet;
                EXPECT_EQ(s.tracks[0].index01, p.frames) << sheet;
            }
        }
    }
    // Even before any TRACK, where the line would be ignored.
    discgen::write_text(dir + "/S.cue", "INDEX 01 -1:00:00\nFILE \"A.BIN\" BINARY\nTRACK 01 MODE2/2352\n"
                                        "INDEX 01 00:00:00\n");
    EXPECT_FALSE(parse_cue_sheet(dir + "/S.cue").usable());
}

// The match is a case-insensitive suffix test. The extension must end the path and include its
// dot, so a trailing .bak, a missing dot or a shorter suffix all fail.
TEST(CueSheet, ExtensionTestIgnoresCase) {
    EXPECT_TRUE(path_has_extension_ci("GAME.CUE", ".cue"));
    EXPECT_TRUE(path_has_extension_ci("/a/b/game.Cue", ".cue"));
    EXPECT_FALSE(path_has_extension_ci("game.cue.bak", ".cue"));
    EXPECT_FALSE(path_has_extension_ci("GAMECUE", ".cue"));
    EXPECT_FALSE(path_has_extension_ci("game.cu", ".cue"));
}

// A sheet is bounded before it is read: over 1 MiB, or a line over 4,096
// bytes, and it is refused whole with one message. A sparse gigabyte takes
// no memory and no time.
TEST(CueSheet, OversizedSheetsAreRefusedBeforeTheyAreRead) {
    const std::string dir = media_test::fresh_dir();
    touch(dir + "/A.BIN");
    const std::string head = "FILE \"A.BIN\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n";
    // Builds a sheet of exactly 1 << 20 bytes. It adds 1,024-byte REM lines (4 + 1019 + newline)
    // while another one fits, then one space-filled line ending in a newline to land on the limit.
    std::string mebibyte = head;
    while (mebibyte.size() + 1024 <= (1u << 20))
        mebibyte += "REM " + std::string(1019, 'm') + "\n";
    mebibyte += std::string((1u << 20) - mebibyte.size() - 1, ' ') + "\n";
    struct Sized {
        const char* what;
        std::string text;
        uint64_t size; // 0: the text's own; else padded sparse
        bool refused;
    } cases[] = {
        {"1 MiB exactly", mebibyte, 0, false},
        {"1 MiB and a byte", mebibyte + "\n", 0, true},
        {"sparse gigabyte", head, 1ull << 30, true},
        {"line of 4,096 bytes", head + "REM " + std::string(4092, 'x') + "\r\n", 0, false},
        {"line of 4,097 bytes", head + "REM " + std::string(4093, 'x') + "\n", 0, true},
        {"last line of 4,097 bytes without a newline", head + std::string(4097, ' '), 0, true},
    };
    // In the line cases, REM plus 4,092 x is 4,096 bytes and is accepted with a trailing CR LF, so
    // the line ending does not count toward the limit; one more x makes 4,097 and is refused, even
    // with no newline at the end.
    for (const Sized& c : cases) {
        const std::string path = dir + "/S.cue";
        discgen::write_text(path, c.text);
        // resize_file pads the short text with zero bytes up to 1 GiB. The five-second bound below
        // fails if the parser reads that file instead of refusing it by size.
        if (c.size)
            fs::resize_file(path, c.size);
        const auto t0 = std::chrono::steady_clock::now();
        const CueSheet sheet = parse_cue_sheet(path);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << c.what;
        EXPECT_EQ(sheet.ok, !c.refused) << c.what;
        // A refused sheet keeps no FILE entries and carries one error that names the sheet path.
        EXPECT_EQ(sheet.error, c.refused ? path + ": cue sheet too large" : "") << c.what;
        EXPECT_EQ(sheet.usable(), !c.refused) << c.what;
        EXPECT_EQ(sheet.files.size(), c.refused ? 0u : 1u) << c.what;
        if (c.refused) {
            // resolve_disc_path reports the same refusal, but with the path made absolute.
            const DiscPathResolution r = resolve_disc_path(path);
            EXPECT_EQ(r.message, fs::absolute(path).string() + ": cue sheet too large") << c.what;
        }
    }
}

// A FILE that is the sheet itself, by its own name, another case of it or a
// link to it, makes the sheet unusable however long it is: mounted it would
// be a disc of its own text.
TEST(CueSheet, SheetNamingItselfIsNeverUsable) {
    const std::string dir = media_test::fresh_dir();
    // The relative link target resolves inside dir, so alias.bin points at SELF.cue under a
    // different name and extension.
    fs::create_symlink("SELF.cue", dir + "/alias.bin");
    // All three spellings are written into the same SELF.cue path: the exact name, a case variant
    // and the link must each be detected as the sheet itself.
    for (const char* name : {"SELF.cue", "self.CUE", "alias.bin"}) {
        const std::string path = dir + "/SELF.cue";
        // Padded past one raw sector, so that it would mount as one.
        discgen::write_text(path, std::string("FILE \"") + name + "\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n" +
                                      "REM " + std::string(3000, 'p') + "\n");
        const CueSheet sheet = parse_cue_sheet(path);
        ASSERT_EQ(sheet.files.size(), 1u) << name;
        EXPECT_TRUE(sheet.files[0].is_sheet) << name;
        EXPECT_TRUE(sheet.names_itself()) << name;
        EXPECT_FALSE(sheet.usable()) << name;
        EXPECT_EQ(sheet.error, path + ": FILE names the sheet itself") << name;
        // Beyond the parse result, the ISO reader must refuse to open the sheet, and path
        // resolution must neither mount through the cue nor fall back to a data file.
        PS1::ISOReader reader;
        EXPECT_FALSE(reader.Open(path)) << name;
        const DiscPathResolution r = resolve_disc_path(path);
        EXPECT_FALSE(r.via_cue) << name;
        EXPECT_FALSE(r.cue_fallback) << name << ": the sheet itself taken as its data file";
        EXPECT_EQ(r.message, fs::absolute(path).string() + ": FILE names the sheet itself") << name;
    }
}
