// settings.toml: the tolerant reader, the fixed text of the writer, and
// the atomic replacement of the old file.
#include "config/user_settings.h"

#include "test_files.h"

#include <gtest/gtest.h>
#include <toml.hpp>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace TarnisV4;
using config_test::fresh_dir;
using config_test::read_file;
using config_test::write_file;

namespace {

// The exact text the writer produces when no has_ flag is set: two header lines, then empty
// [video] and [audio] tables. WriterRows drops its trailing "\n[audio]\n" so that video rows can
// follow straight after "[video]\n".
const char* const kEmptyText = "# tarnis user settings - written by the launcher. Safe to hand-edit.\n"
                               "# Overrides the bundled game.toml; the command line overrides this file.\n"
                               "\n[video]\n\n[audio]\n";

// Each call writes into a new directory, so every reader case parses a file that holds only its
// own text.
UserSettings read_text(const std::string& text) {
    const fs::path path = fresh_dir() / "settings.toml";
    write_file(path, text);
    return load_user_settings(path);
}

// Writes `s` and returns the text written.
std::string written(const UserSettings& s) {
    const fs::path path = fresh_dir() / "out" / "settings.toml";
    EXPECT_TRUE(save_user_settings(path, s));
    return read_file(path);
}

// Counts everything in the directory. A result of 1 after a save means settings.toml stands alone
// and no temporary file from the write was left beside it.
size_t entries_in(const fs::path& dir) {
    return (size_t)std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

} // namespace

// A missing file is not a parse error: every has_ flag stays false and the fields keep their
// initial values. Saving those values therefore writes only kEmptyText.
TEST(UserSettings, MissingFileGivesInitialValuesAndTheBareText) {
    const fs::path dir = fresh_dir();
    const UserSettings s = load_user_settings(dir / "settings.toml");
    EXPECT_FALSE(s.parse_error);
    EXPECT_FALSE(s.has_renderer);
    EXPECT_EQ(s.window_width, 1280);
    // Indexes 0 and 4 are the first and fifth players. They start on different devices, so each
    // array is checked at both ends.
    EXPECT_EQ(s.player_device[0], "keyboard");
    EXPECT_EQ(s.player_device[4], "none");
    EXPECT_EQ(s.player_deadzone[2], 3277);
    EXPECT_EQ(s.rewind_pad, 1272);
    EXPECT_EQ(s.save_state_menu_pad, 2040);
    // An empty path reads like a missing file, not as a parse error.
    EXPECT_FALSE(load_user_settings("").parse_error);

    ASSERT_TRUE(save_user_settings(dir / "settings.toml", s));
    EXPECT_EQ(read_file(dir / "settings.toml"), kEmptyText);
    EXPECT_EQ(entries_in(dir), 1u) << "no temporary file remains";
}

// Loading the mixed file and saving it must give the golden text. Loading that output and saving
// again must give the same bytes, so a second save leaves the writer's output unchanged.
TEST(UserSettings, MixedFileRoundTripsToTheGoldenText) {
    const fs::path source = fs::path(TARNIS_SOURCE_DIR) / "tests/config/data";
    const std::string golden = read_file(source / "settings_mixed.golden.toml");
    ASSERT_FALSE(golden.empty());

    const fs::path dir = fresh_dir();
    const fs::path path = dir / "settings.toml";
    write_file(path, read_file(source / "settings_mixed.toml"));
    const UserSettings first = load_user_settings(path);
    ASSERT_FALSE(first.parse_error);
    // The path holds backslashes and quotes. The writer has to escape both so that the second load
    // below sees the same path.
    EXPECT_EQ(first.bios_path, fs::path("C:\\BIOS\\scph \"5552\".bin"));
    ASSERT_TRUE(save_user_settings(path, first));
    EXPECT_EQ(read_file(path), golden) << "first write";

    const UserSettings second = load_user_settings(path);
    ASSERT_FALSE(second.parse_error);
    EXPECT_EQ(second.bios_path, first.bios_path) << "quote and backslash read back unchanged";
    ASSERT_TRUE(save_user_settings(path, second));
    EXPECT_EQ(read_file(path), golden) << "second write";
    EXPECT_EQ(entries_in(dir), 1u) << "no temporary file remains";
}

TEST(UserSettings, ReaderAcceptsReplacesOrSkipsEachKey) {
    struct Case {
        const char* text;
        const char* what;
        bool (*check)(const UserSettings&);
    } cases[] = {
        {"[video]\nrewind_depth = 125\nrewind_interval = 10", "ties go to the smaller choice",
         [](const UserSettings& s) {
             // Snapping picks the nearest allowed value and takes the smaller one on a tie: depth
             // 125 gives 100 and interval 10 gives 8. Values past either end are not refused but
             // moved to the end (1000 gives 200, 0 gives 1, -7 gives 50), so their has_ flags are
             // still set.
             return s.has_rewind_depth && s.rewind_depth == 100 && s.has_rewind_interval && s.rewind_interval == 8;
         }},
        {"[video]\nrewind_depth = 1000\nrewind_interval = 0", "snapped to the ends",
         [](const UserSettings& s) { return s.rewind_depth == 200 && s.rewind_interval == 1; }},
        {"[video]\nrewind_depth = -7\nrewind_interval = 14", "snapped from below and between",
         [](const UserSettings& s) { return s.rewind_depth == 50 && s.rewind_interval == 15; }},
        {"[video]\nrewind_depth = 4294967396", "32-bit key: low 32 bits (100)",
         [](const UserSettings& s) { return s.rewind_depth == 100; }},
        {"[video]\nfullscreen = 5\n[disc]\nselected = -3", "clamped values raise their flags",
         [](const UserSettings& s) {
             // Out-of-range numbers here are replaced (fullscreen 5 reads as 0, disc selected -3
             // as 1) and still count as set. Keys outside an accepted set are skipped instead.
             return s.has_fullscreen && s.fullscreen == 0 && s.has_disc_selected && s.disc_selected == 1;
         }},
        {"[video]\nframe_interpolation_fps = 60", "60 is ignored",
         [](const UserSettings& s) { return !s.has_frame_interpolation_fps; }},
        {"[video]\nframe_interpolation_fps = 120", "120 is accepted",
         [](const UserSettings& s) { return s.has_frame_interpolation_fps && s.frame_interpolation_fps == 120; }},
        {"[video]\nvsync = \"Off\"\nrenderer = \"Vulkan\"", "names are case-sensitive",
         [](const UserSettings& s) { return !s.has_vsync && !s.has_renderer; }},
        {"[video]\nsupersampling = \"2\"\nwindow_width = 3841\nantialiasing = false", "bad keys skipped, rest read",
         [](const UserSettings& s) {
             // A string where a number belongs and a width of 3841 are each skipped alone. The
             // false antialiasing after them is still read, and its flag is set even though the
             // value is false.
             return !s.has_supersampling && !s.has_window_width && s.has_antialiasing && !s.antialiasing;
         }},
        {"[audio]\nfrequency = 22050\nvolume = 101", "outside the accepted sets",
         [](const UserSettings& s) { return !s.has_frequency && !s.has_volume; }},
        {"[hotkeys]\nrewind_pad = 2098152\nsave_state_menu_pad = 0", "hotkey code range",
         [](const UserSettings& s) { return !s.has_rewind_pad && s.has_save_state_menu_pad; }},
        {"[controller]\np1_mode = \"HYBRID\"\np2_analog = false\np3_analog = false\np3_mode = \"analog\"\n"
         "p4_mode = \"turbo\"",
         "pad modes",
         [](const UserSettings& s) {
             // "HYBRID" reads as mode 1, so mode names ignore case. A bare p2_analog = false gives
             // 2, the value the writer prints as "digital". For p3, the mode key outweighs analog
             // = false. p4's unknown "turbo" still sets the flag, with 1. p5 has no key and stays
             // unset.
             return s.has_player_mode[0] && s.player_mode[0] == 1 && s.player_mode[1] == 2 && s.player_mode[2] == 1 &&
                    s.has_player_mode[3] && s.player_mode[3] == 1 && !s.has_player_mode[4];
         }},
        {"[controller]\ndeadzone = 5000\np2_deadzone = 100", "table-wide deadzone fills the others",
         [](const UserSettings& s) {
             // The table-wide deadzone fills every player without a key of its own and marks it as
             // set. p1 and p5 get 5000, and p2 keeps its own 100.
             return s.has_deadzone && s.player_deadzone[0] == 5000 && s.player_deadzone[1] == 100 &&
                    s.player_deadzone[4] == 5000 && s.has_player_deadzone[4];
         }},
        {"[lurano_timing]\nmode = \"EASY\"\nextra_early = 61", "timing mode lower-cased, extra out of range",
         [](const UserSettings& s) {
             // The timing mode is compared and stored in lower case. An extra_early of 61 is
             // skipped without stopping the mode from being read.
             return s.has_lurano_timing_mode && s.lurano_timing_mode == "easy" && !s.has_lurano_timing_extra_early;
         }},
        {"[lurano_timing]\nmode = \"hard\"", "unknown timing mode",
         [](const UserSettings& s) { return !s.has_lurano_timing_mode && s.lurano_timing_mode == "stock"; }},
        {"[netplay]\nplayer_name = \"\"\n[localization]\nlanguage = \"\"", "empty texts are not set",
         [](const UserSettings& s) { return !s.has_netplay_player_name && !s.has_language; }},
        {"video = 1\n[audio]\nvolume = 50", "a table name bound to a value reads as absent",
         [](const UserSettings& s) { return !s.parse_error && !s.has_renderer && s.has_volume && s.volume == 50; }},
        {"[audio]\nvolume = 50\n[video\nrenderer = \"vulkan\"", "syntax error: nothing is read",
         [](const UserSettings& s) { return s.parse_error && !s.has_volume && s.volume == 100; }},
    };
    // Each case reads its own fresh file. A failing case prints its description and its text.
    for (const Case& c : cases)
        EXPECT_TRUE(c.check(read_text(c.text))) << c.what << ":\n" << c.text;

    // A directory where the file should be cannot be parsed.
    const fs::path dir = fresh_dir();
    // Unlike a missing file, a directory in the file's place makes the load report parse_error.
    fs::create_directories(dir / "settings.toml");
    EXPECT_TRUE(load_user_settings(dir / "settings.toml").parse_error);
}

TEST(UserSettings, WriterRows) {
    // With only renderer set, [video] gets one row. The value column is padded to a fixed width,
    // and [audio] stays empty.
    UserSettings s = read_text("[video]\nrenderer = \"vulkan\"");
    EXPECT_EQ(written(s), std::string("# tarnis user settings - written by the launcher. Safe to hand-edit.\n"
                                      "# Overrides the bundled game.toml; the command line overrides this file.\n"
                                      "\n[video]\nrenderer          = \"vulkan\"\n\n[audio]\n"));

    // Composed by a caller: values outside the reader's sets take the
    // writer's fallbacks, and texts are escaped as TOML basic strings.
    UserSettings c;
    // fmv_filter 9, crt_filter -1 and vsync -1 are outside the sets the reader accepts. The writer
    // prints its fallback names for them ("bicubic", "raw", "adaptive") instead of refusing them.
    c.has_fmv_filter = true;
    c.fmv_filter = 9;
    c.has_crt_filter = true;
    c.crt_filter = -1;
    c.has_vsync = true;
    c.vsync = -1;
    c.has_netplay_player_name = true;
    c.netplay_player_name = "tab\there \"q\" \x01 \x7F";
    c.has_netplay_lobby_url = true; // empty: not written
    // Player index 1 is written as p2_mode, with mode 2 printed as "digital".
    c.has_player_mode[1] = true;
    c.player_mode[1] = 2;
    // A false value is still written, because the has_ flag alone decides whether a row appears.
    c.has_memcard_enable2 = true;
    c.memcard_enable2 = false;
    c.has_language = true;
    c.language = "ja";
    EXPECT_EQ(written(c), std::string(kEmptyText, strlen(kEmptyText) - strlen("\n[audio]\n")) +
                              "fmv_filter        = \"bicubic\"\n"
                              "crt_filter        = \"raw\"\n"
                              "vsync             = \"adaptive\"\n"
                              "\n[audio]\n"
                              "\n[netplay]\nplayer_name = \"tab\\there \\\"q\\\" \\u0001 \\u007F\"\n"
                              "\n[memcard]\nenable2 = false\n"
                              "\n[controller]\np2_mode   = \"digital\"\n"
                              "\n[localization]\nlanguage = \"ja\"\n");

    // The escaped name must parse back to exactly the bytes that were set.
    const fs::path path = fresh_dir() / "settings.toml";
    ASSERT_TRUE(save_user_settings(path, c));
    const UserSettings back = load_user_settings(path);
    EXPECT_EQ(back.netplay_player_name, c.netplay_player_name) << "escaped text reads back unchanged";
}

TEST(UserSettings, PathsThatAreNotUtf8AreLeftOut) {
    UserSettings s;
    s.has_bios_path = true;
    // Bytes that are not valid UTF-8. The writer leaves this key out and reports it on stderr, one
    // line per key dropped.
    s.bios_path = fs::path("/bios/\xff\xfe.bin");
    s.has_disc_path = true;
    s.disc_path = fs::path("/discs/\xc3\xa9t\xc3\xa9.cue"); // valid UTF-8
    s.has_memcard_card1 = true;
    s.memcard_card1 = fs::path("/cards/\xed\xa0\x80.mcd"); // a UTF-16 surrogate
    testing::internal::CaptureStderr();
    const std::string text = written(s);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "tarnis: settings.toml: bios.path is not valid UTF-8; not saved\n"
                   "tarnis: settings.toml: memcard.card1 is not valid UTF-8; not saved\n");
    // [bios] and [memcard] are missing altogether because their only set key was dropped. An empty
    // table for them is not written either.
    EXPECT_EQ(text.find("[bios]"), std::string::npos);
    EXPECT_EQ(text.find("[memcard]"), std::string::npos);
    // Valid UTF-8 is written as its raw bytes, not escaped.
    EXPECT_NE(text.find("\n[disc]\npath = \"/discs/\xc3\xa9t\xc3\xa9.cue\"\n"), std::string::npos);
}

TEST(UserSettings, SaveReplacesTheFileAtomically) {
    // The unprivileged child must reach the fixture wherever the clone lies.
    const config_test::TempDir temp;
    const fs::path dir = temp.path();
    const fs::path path = dir / "settings.toml";
    const std::string old_text = "[video]\nrenderer = \"vulkan\"\n";
    write_file(path, old_text);
    // The file itself is writable (0666) and only the directory is read-only (0555). An in-place
    // truncate could therefore still succeed, which is the path the save must not take.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);

    // A writable file in a read-only directory: no temporary can be made,
    // and the old file must not be truncated in place instead.
    UserSettings s;
    s.has_volume = true;
    // The save runs through run_unprivileged because a root process is not held back by the 0555
    // mode. A result of 0 means save_user_settings returned false.
    EXPECT_EQ(config_test::run_unprivileged([&] { return save_user_settings(path, s) ? 1 : 0; }), 0);
    EXPECT_EQ(read_file(path), old_text);
    EXPECT_EQ(entries_in(dir), 1u);

    // Control: the same unprivileged process can save once the directory is
    // writable.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    // With the directory writable, the same save succeeds. The file now holds new text and is
    // still the directory's only entry, so the temporary was moved over it.
    EXPECT_EQ(config_test::run_unprivileged([&] { return save_user_settings(path, s) ? 1 : 0; }), 1);
    EXPECT_NE(read_file(path), old_text);
    EXPECT_EQ(entries_in(dir), 1u);
}
