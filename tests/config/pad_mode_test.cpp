// Pad-mode texts and the in-place upsert of one [controller] key.
#include "config/pad_mode.h"

#include "config/toml_text.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>

namespace fs = std::filesystem;
using namespace TarnisV4;
using config_test::fresh_dir;
using config_test::read_file;
using config_test::write_file;

// Each row feeds one text to both readers with fallback 1. Matching ignores letter case but not
// blanks, so " digital" misses just as "dualshock" and the empty text do, and all three get the
// fallback.
TEST(PadMode, TextsToNumbersAndBack) {
    struct Case {
        const char* text;
        int game;     // pad_mode_from_string, fallback 1
        int settings; // pad_mode_from_settings_string, fallback 1
    } cases[] = {
        {"analog", 1, 1},    {"Analog", 1, 1},   {"digital", 2, 2}, {"DIGITAL", 2, 2},
        {"dualshock", 1, 1}, {" digital", 1, 1}, {"", 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pad_mode_from_string(c.text, 1), c.game) << "'" << c.text << "'";
        EXPECT_EQ(pad_mode_from_settings_string(c.text, 1), c.settings) << "'" << c.text << "'";
    }
    // A fallback of 7, which no text maps to, shows that an unknown text yields the caller's value
    // rather than a fixed analog.
    EXPECT_EQ(pad_mode_from_string("unknown", 7), 7) << "the caller's fallback";

    // Every spelling of hybrid makes the game.toml reader throw a runtime_error whose text names
    // the lowercase word, whatever case came in, while the settings reader turns it into 1.
    for (const char* hybrid : {"hybrid", "HYBRID", "Hybrid"}) {
        try {
            pad_mode_from_string(hybrid, 1);
            // Reached only when no exception came out. An exception of another type would leave
            // the test body through gtest's own handler and fail it as well.
            ADD_FAILURE() << hybrid << " was accepted by the game.toml reader";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod "
                                   "policy, not a game.toml value. Use \"analog\" or \"digital\" here.");
        }
        // The fallback here is 2, so a result of 1 shows that hybrid is mapped to analog and not
        // merely sent to the fallback.
        EXPECT_EQ(pad_mode_from_settings_string(hybrid, 2), 1) << hybrid;
    }

    EXPECT_STREQ(pad_mode_to_string(2), "digital");
    // 0, 1, 7 and -1 alike, negative and out-of-range values included, are written as analog.
    for (int mode : {0, 1, 7, -1})
        EXPECT_STREQ(pad_mode_to_string(mode), "analog") << mode;
}

namespace {

// The value that toml11 reads back for controller.<key>, or a note why not.
std::string reread(const fs::path& path, const char* key) {
    // Parses the edited file again with toml11, so each result is checked as TOML and not only as
    // bytes. A syntax error, a missing table or key, or a non-boolean value becomes a text that
    // can never equal "true" or "false", so the assertion fails and shows why.
    try {
        const toml::value root = toml::parse(path.string());
        return toml::find<bool>(toml::find(root, "controller"), key) ? "true" : "false";
    } catch (const std::exception& e) {
        return std::string("unreadable: ") + e.what();
    }
}

} // namespace

// A matching key line is rewritten as "key = value" with its indent and trailing comment dropped,
// and a missing key goes after the table's last non-blank line. A missing table is appended after
// one empty line. A comment that mentions the key, the same key in another table and a key that
// merely starts with the name are not matches.
TEST(ControllerUpsert, EditsTheTextInPlace) {
    struct Case {
        const char* what;
        const char* before; // nullptr: no file
        const char* key;
        bool value;
        const char* after;
    } cases[] = {
        {"line feed added before the new table", "a = 1", "multitap_analog", true,
         "a = 1\n\n[controller]\nmultitap_analog = true\n"},
        {"missing file", nullptr, "multitap_analog", true, "\n[controller]\nmultitap_analog = true\n"},
        {"compact key line", "[controller]\nmultitap_analog=false\n", "multitap_analog", true,
         "[controller]\nmultitap_analog = true\n"},
        {"indented key line with a comment", "[controller]\n    multitap_analog = false  # launcher\n",
         "multitap_analog", true, "[controller]\nmultitap_analog = true\n"},
        {"comment mentioning the key is kept", "[controller]\n# multitap_analog = false\n", "multitap_analog", true,
         "[controller]\n# multitap_analog = false\nmultitap_analog = true\n"},
        {"inserted before the blank line ahead of [video]",
         "[controller]\np1_mode = \"analog\"\n\n[video]\nrenderer = \"opengl\"\n", "multitap_analog", true,
         "[controller]\np1_mode = \"analog\"\nmultitap_analog = true\n\n[video]\nrenderer = \"opengl\"\n"},
        {"other tables untouched", "[video]\nmultitap_analog = false\n\n[controller]\n", "multitap_analog", true,
         "[video]\nmultitap_analog = false\n\n[controller]\nmultitap_analog = true\n"},
        {"only blank lines in the table", "[controller]\n\n\n[audio]\n", "multitap_analog", false,
         "[controller]\nmultitap_analog = false\n\n\n[audio]\n"},
        {"CR LF written back with LF", "[controller]\r\nmultitap_analog = false\r\np1_mode = \"digital\"\r\n",
         "multitap_analog", true, "[controller]\nmultitap_analog = true\np1_mode = \"digital\"\n"},
        {"CR LF kept when the table is appended", "a = 1\r\n", "multitap_analog", true,
         "a = 1\r\n\n[controller]\nmultitap_analog = true\n"},
        {"multitap does not match multitap_analog", "[controller]\nmultitap_analog = true\n", "multitap", false,
         "[controller]\nmultitap_analog = true\nmultitap = false\n"},
        {"header with a comment counts", "[controller] # pads\nmultitap_analog = true\n", "multitap_analog", false,
         "[controller] # pads\nmultitap_analog = false\n"},
        {"no final line feed stays without one", "[controller]\nmultitap_analog = false", "multitap_analog", true,
         "[controller]\nmultitap_analog = true"},
        {"array of tables of that name is not the table", "[[controllers]]\nx = 1\n", "multitap_analog", true,
         "[[controllers]]\nx = 1\n\n[controller]\nmultitap_analog = true\n"},
    };
    for (const Case& c : cases) {
        const fs::path path = fresh_dir() / "game.toml";
        // A null before-text leaves the path absent, so the upsert must create the file itself.
        if (c.before)
            write_file(path, c.before);
        // The CR LF rows show two paths. Rewriting a line writes the whole text back with LF
        // endings, while appending a table leaves the existing bytes, CR included, as they were.
        EXPECT_TRUE(upsert_game_toml_controller_bool(path, c.key, c.value)) << c.what;
        EXPECT_EQ(read_file(path), c.after) << c.what;
        EXPECT_EQ(reread(path, c.key), c.value ? "true" : "false") << c.what;
        // A successful edit must leave no "<path>.tmp" sibling behind.
        EXPECT_FALSE(fs::exists(path.string() + ".tmp")) << c.what;
    }
}

// Each text spells the [controller] table or the key in a form the line editor does not match, or
// is not TOML at all. Under TOML's rules most of these already define that table or key, so
// appending another would define it twice. The upsert must return false and keep the bytes.
TEST(ControllerUpsert, LeavesFilesItCannotEditSafelyByteIdentical) {
    struct Case {
        const char* what;
        const char* text;
    } cases[] = {
        {"blanks inside the brackets", "[ controller ]\nmultitap_analog = false\n"},
        {"quoted table name", "[\"controller\"]\nmultitap_analog = false\n"},
        {"tab before the equals sign", "[controller]\nmultitap_analog\t= false\n"},
        {"two blanks before the equals sign", "[controller]\nmultitap_analog  = false\n"},
        {"quoted key", "[controller]\n\"multitap_analog\" = false\n"},
        {"inline table", "controller = { multitap_analog = false }\n"},
        {"dotted key", "controller.multitap_analog = false\n"},
        {"file that is not TOML", "[controller\nmultitap_analog = false\n"},
    };
    for (const Case& c : cases) {
        const fs::path dir = fresh_dir();
        const fs::path path = dir / "game.toml";
        write_file(path, c.text);
        EXPECT_FALSE(upsert_game_toml_controller_bool(path, "multitap_analog", true)) << c.what;
        EXPECT_EQ(read_file(path), c.text) << c.what;
        // The directory holding only game.toml shows that the refusal left no temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << c.what;
    }
}

TEST(ControllerUpsert, RefusesWithoutAKeyOrWithoutWriteAccess) {
    // The unprivileged child must reach the fixture wherever the clone lies.
    const config_test::TempDir temp;
    const fs::path dir = temp.path();
    const fs::path path = dir / "game.toml";
    const std::string text = "[controller]\nmultitap_analog = false\n";
    write_file(path, text);
    // A null or empty key is refused before anything is written, so the text read back is
    // unchanged.
    EXPECT_FALSE(upsert_game_toml_controller_bool(path, nullptr, true));
    EXPECT_FALSE(upsert_game_toml_controller_bool(path, "", true));
    EXPECT_EQ(read_file(path), text);

    // A missing parent directory is a failure, and the upsert does not create that directory.
    EXPECT_FALSE(upsert_game_toml_controller_bool(dir / "no-such-dir" / "game.toml", "multitap_analog", true));
    EXPECT_FALSE(fs::exists(dir / "no-such-dir"));

    // A read-only file in a writable directory: the rename could replace it,
    // but the file's own permission decides.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // The child's boolean result comes back as an int: 0 for false here, and 1 for true in the
    // control below.
    const int result =
        config_test::run_unprivileged([&] { return upsert_game_toml_controller_bool(path, "multitap_analog", true); });
    EXPECT_EQ(result, 0) << "the upsert reported success on a read-only file";
    EXPECT_EQ(read_file(path), text);
    // Only game.toml remains in the directory, so the refused attempt left no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // Control: the same unprivileged process can edit a writable file there.
    const fs::path writable = dir / "other.toml";
    write_file(writable, text);
    ASSERT_EQ(chmod(writable.c_str(), 0666), 0);
    EXPECT_EQ(config_test::run_unprivileged(
                  [&] { return upsert_game_toml_controller_bool(writable, "multitap_analog", true); }),
              1);
    EXPECT_EQ(read_file(writable), "[controller]\nmultitap_analog = true\n");
}

// 0640 differs from a usual default mode, so this check can tell a replacement file that copied
// the original's permissions from one created with defaults.
TEST(ControllerUpsert, KeepsTheFilePermissions) {
    const fs::path path = fresh_dir() / "game.toml";
    write_file(path, "[controller]\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(upsert_game_toml_controller_bool(path, "multitap_analog", true));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
}
