// The guarded TOML reader and every reader built on it: text that is not
// UTF-8 (which the TOML library would read past its buffer on), and paths
// that name a directory, a FIFO, a device or an oversized file, are refused
// before the library sees a byte, each reader answering as it does for any
// file it cannot parse.
#include "config/bios_profile.h"
#include "config/game_config.h"
#include "config/game_options.h"
#include "config/pad_mode.h"
#include "config/toml_text.h"
#include "config/user_settings.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using namespace TarnisV4;
using config_test::read_file;
using config_test::TempDir;
using config_test::write_file;

namespace {

constexpr size_t npos = std::string_view::npos;

TEST(TomlText, FindsTheFirstByteThatIsNotUtf8) {
    struct Case {
        const char* what;
        std::string text;
        size_t offset; // npos: valid
    } cases[] = {
        {"ASCII", "a = 'b' # c\n", npos},
        {"empty", "", npos},
        {"NUL is a code point", std::string("a\0b", 3), npos},
        {"two bytes, smallest and largest", "\xC2\x80\xDF\xBF", npos},
        {"three bytes around the surrogates", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", npos},
        {"four bytes up to U+10FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", npos},
        {"byte order mark", "\xEF\xBB\xBFx", npos},
        {"0xFF", "ab\xFF", 2},
        {"stray continuation byte", "a\x80", 1},
        {"overlong two-byte NUL", "x = \xC0\x80", 4},
        {"overlong C1 lead", "\xC1\xBF", 0},
        {"overlong three bytes", "\xE0\x9F\xBF", 0},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0},
        {"high surrogate", "\xED\xA0\x80", 0},
        {"low surrogate", "ok\xED\xBF\xBF", 2},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"F5 lead", "\xF5\x80\x80\x80", 0},
        {"cut short at the end", "abc\xE2\x82", 3},
        {"cut short by ASCII", "\xE2\x82x = 1", 0},
        {"lead byte alone at the end", "z\xC3", 1},
        {"third byte not a continuation", "\xF0\x90\x41\x80", 0},
        {"first bad sequence after good ones", "\xC3\xA9\xE2\x82\xAC\xFE", 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8_invalid_offset(c.text), c.offset) << c.what;
}

std::string nested_arrays(int depth) {
    return "a = " + std::string(size_t(depth), '[') + std::string(size_t(depth), ']') + "\n";
}

std::string nested_inline_tables(int depth) {
    std::string text = "a = ";
    for (int i = 0; i < depth; i++)
        text += "{ b = ";
    text += "1";
    for (int i = 0; i < depth; i++)
        text += " }";
    return text + "\n";
}

// `parts` parts joined by `dot`.
std::string dotted_key(int parts, const std::string& dot = ".") {
    std::string key = "k";
    for (int i = 1; i < parts; i++)
        key += dot + "k";
    return key;
}

// The library parses brackets recursively (a few thousand levels overflow
// the stack) and dotted keys in time growing with the square of their
// parts; the scan before it must count what the library will parse, and
// only that: brackets and dots inside strings and comments are text.
TEST(TomlText, RefusesNestingAndDottedKeysPastTheLimits) {
    const std::string deep = "nesting deeper than 128 levels";
    const std::string dotted = "dotted key of more than 64 parts";
    const std::string many(200, '[');
    std::string closed_arrays = "a = [";
    for (int i = 0; i < 200; i++)
        closed_arrays += "[1],";
    closed_arrays += "]\n";
    struct Case {
        std::string what;
        std::string text;
        std::string refusal; // empty: handed to the library and parsed
    } cases[] = {
        {"128 nested arrays", nested_arrays(128), ""},
        {"129 nested arrays", nested_arrays(129), deep},
        {"10,000 nested arrays", nested_arrays(10000), deep},
        {"128 nested inline tables", nested_inline_tables(128), ""},
        {"129 nested inline tables", nested_inline_tables(129), deep},
        {"arrays in inline tables", "a = " + std::string(65, '[') + nested_inline_tables(64).substr(4), deep},
        {"headers of arrays of tables and tables", "[[t]]\nx = 1\n[[t]]\nx = 2\n[u.v]\n", ""},
        {"200 closed arrays in one", closed_arrays, ""},
        {"brackets in a basic string", "a = \"" + many + "\"\n", ""},
        {"brackets after an escaped quote", "a = \"\\\"" + many + "\"\n", ""},
        {"brackets in a literal string", "a = '" + many + "'\n", ""},
        {"brackets in a multi-line basic string", "a = \"\"\"\n" + many + "\\\"\"\" \"\"\"\"\"\n", ""},
        {"brackets in a multi-line literal string", "a = '''\n" + many + "''''\n", ""},
        {"brackets in a comment", "# " + many + "\na = 1\n", ""},
        {"brackets in a quoted key", "\"" + many + "\" = 1\n", ""},
        {"brackets after five closing quotes", "a = \"\"\"x\"\"\"\"\"\nb = " + many, deep},
        {"brackets after an empty literal string", "a = ''\nb = " + many, deep},
        {"brackets on the line after an unclosed string", "a = \"x\nb = " + many, deep},
        {"64-part key", dotted_key(64) + " = 1\n", ""},
        {"65-part key", dotted_key(65) + " = 1\n", dotted},
        {"65-part table header", "[" + dotted_key(65) + "]\n", dotted},
        {"65-part key in an inline table", "a = { " + dotted_key(65) + " = 1 }\n", dotted},
        {"65 parts with blanks around the dots", dotted_key(65, " . ") + " = 1\n", dotted},
        {"100,000-part key", dotted_key(100000) + " = 1\n", dotted},
        {"dots inside quoted parts", "\"" + std::string(100, '.') + "\".k = 1\n", ""},
        {"keys of 64 parts one after another", dotted_key(64) + " = 1\nx." + dotted_key(63) + " = 2\n", ""},
        {"floats in an array", "a = [1.5, 2.5, 3.5, 4.5]\n", ""},
    };
    for (const Case& c : cases) {
        try {
            toml_text_parse(c.text, "t.toml");
            EXPECT_EQ(c.refusal, "") << c.what << ": parsed";
        } catch (const TomlTextError& e) {
            EXPECT_EQ(e.kind(), TomlTextError::Kind::too_deep) << c.what;
            EXPECT_TRUE(e.in_text()) << c.what;
            EXPECT_EQ(std::string(e.what()), "t.toml: " + c.refusal) << c.what;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.what << ": the library refused it: " << e.what();
        }
    }
}

// How one reader answered for a file: "read", "refused" (the upsert) or
// "refused: " followed by the message or the settings reader's reason.
struct Reader {
    const char* name;
    std::function<std::string(const fs::path&)> outcome;
    bool syntax_message; // wraps bad text in "TOML syntax error in <path>: "
};

std::string refused_or_read(const std::function<void()>& read) {
    try {
        read();
        return "read";
    } catch (const std::exception& e) {
        return std::string("refused: ") + e.what();
    }
}

const std::vector<Reader>& readers() {
    static const std::vector<Reader> list = {
        {"settings.toml",
         [](const fs::path& p) {
             const UserSettings s = load_user_settings(p);
             return s.parse_error ? "refused: " + s.parse_error_text : std::string("read");
         },
         false},
        {"game.toml", [](const fs::path& p) { return refused_or_read([&] { load_game_config(p); }); }, true},
        {"BIOS profile", [](const fs::path& p) { return refused_or_read([&] { load_bios_config(p); }); }, true},
        {"game_options.toml", [](const fs::path& p) { return refused_or_read([&] { load_game_options(p); }); }, false},
        {"controller upsert",
         [](const fs::path& p) {
             return std::string(upsert_game_toml_controller_bool(p, "multitap_analog", true) ? "written" : "refused");
         },
         false},
    };
    return list;
}

std::string expected_refusal(const Reader& reader, const fs::path& path, const std::string& reason, bool bad_text) {
    if (std::string(reader.name) == "controller upsert")
        return "refused";
    if (bad_text && reader.syntax_message)
        return "refused: TOML syntax error in " + path.string() + ": " + reason;
    return "refused: " + path.string() + ": " + reason;
}

size_t entries_in(const fs::path& dir) {
    return (size_t)std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

TEST(TomlReaders, RefuseTextThatIsNotUtf8) {
    struct Sample {
        std::string what;
        std::string text;
        size_t offset;
    };
    std::vector<Sample> samples;
    samples.push_back({"the 3-byte reproducer",
                       read_file(std::string(TARNIS_SOURCE_DIR) + "/tests/config/data/toml-literal-string-bad-utf8.toml"), 1});
    // Each place puts the bad bytes between a prefix and a suffix; the
    // [controller] table gives the upsert a line it would otherwise edit.
    const struct {
        const char* what;
        const char* prefix;
        const char* suffix;
    } places[] = {
        {"bare key", "[controller]\nmultitap_analog = false\nkey", " = 1\n"},
        {"quoted key", "[controller]\nmultitap_analog = false\n\"key", "\" = 1\n"},
        {"literal key", "[controller]\nmultitap_analog = false\n'key", "' = 1\n"},
        {"basic string", "[controller]\nmultitap_analog = false\nname = \"a", "\"\n"},
        {"literal string", "[controller]\nmultitap_analog = false\nname = 'a", "'\n"},
        {"multi-line literal string", "name = '''a", "'''\n[controller]\nmultitap_analog = false\n"},
        {"comment", "[controller] # pads ", "\nmultitap_analog = false\n"},
        {"literal string at the end of the file", "[controller]\nmultitap_analog = false\nname = '", ""},
    };
    const struct {
        const char* what;
        const char* bytes;
    } bad[] = {{"0xFF", "\xFF"}, {"overlong C0 80", "\xC0\x80"}, {"surrogate ED A0 80", "\xED\xA0\x80"}};
    for (const auto& place : places) {
        for (const auto& b : bad) {
            samples.push_back({std::string(b.what) + " in a " + place.what,
                               std::string(place.prefix) + b.bytes + place.suffix, std::string(place.prefix).size()});
        }
    }

    for (const Sample& sample : samples) {
        for (const Reader& reader : readers()) {
            const TempDir dir;
            const fs::path path = dir.path() / "file.toml";
            write_file(path, sample.text);
            const std::string reason = "not valid UTF-8 at byte offset " + std::to_string(sample.offset);
            EXPECT_EQ(reader.outcome(path), expected_refusal(reader, path, reason, true))
                << reader.name << ", " << sample.what;
            EXPECT_EQ(read_file(path), sample.text) << reader.name << " changed the file, " << sample.what;
            EXPECT_EQ(entries_in(dir.path()), 1u) << reader.name << " left a file behind, " << sample.what;
        }
    }
}

// 10,000 nested arrays (20 KB) overflowed the stack inside the library in
// every reader; each now refuses the file as it refuses bad text, and keeps it.
TEST(TomlReaders, RefuseDeepNestingAsBadText) {
    const struct {
        const char* what;
        std::string text;
        std::string reason;
    } samples[] = {
        {"10,000 nested arrays", "[controller]\nmultitap_analog = false\n" + nested_arrays(10000),
         "nesting deeper than 128 levels"},
        {"100,000-part key", "[controller]\nmultitap_analog = false\n" + dotted_key(100000) + " = 1\n",
         "dotted key of more than 64 parts"},
    };
    for (const auto& sample : samples) {
        for (const Reader& reader : readers()) {
            const TempDir dir;
            const fs::path path = dir.path() / "file.toml";
            write_file(path, sample.text);
            EXPECT_EQ(reader.outcome(path), expected_refusal(reader, path, sample.reason, true))
                << reader.name << ", " << sample.what;
            EXPECT_EQ(read_file(path), sample.text) << reader.name << " changed the file, " << sample.what;
            EXPECT_EQ(entries_in(dir.path()), 1u) << reader.name << " left a file behind, " << sample.what;
        }
    }
    const TempDir dir;
    write_file(dir.path() / "settings.toml", nested_arrays(10000));
    const UserSettings settings = load_user_settings(dir.path() / "settings.toml");
    EXPECT_TRUE(settings.parse_error);
    EXPECT_FALSE(settings.unreadable) << "deep nesting is bad text, not an unreadable file";
}

// The library quotes the offending line in its messages. A line that holds
// terminal controls (ESC and BEL are refused in a string, but quoted all the
// same; C1 controls and bidirectional overrides are valid in a comment)
// reaches every reader's message escaped, with its line breaks kept.
bool holds_raw_controls(const std::string& message) {
    for (const char c : message) {
        if (c == '\x1B' || c == '\x07')
            return true;
    }
    return message.find("\xC2\x9B") != npos || message.find("\xE2\x80\xAE") != npos;
}

TEST(TomlReaders, ShowTheQuotedLineEscaped) {
    const std::string line = "name = = \"\x1B]0;title\x07\x1B[2J\" # \xC2\x9B" "2J \xE2\x80\xAE";
    const std::string shown = "name = = \"\\x1B]0;title\\x07\\x1B[2J\" # \\xC2\\x9B2J \\xE2\\x80\\xAE";
    for (const Reader& reader : readers()) {
        if (std::string(reader.name) == "controller upsert")
            continue;
        const TempDir dir;
        const fs::path path = dir.path() / "file.toml";
        write_file(path, "[game]\n" + line + "\n");
        const std::string outcome = reader.outcome(path);
        EXPECT_EQ(outcome.rfind("refused: ", 0), 0u) << reader.name << ": " << outcome;
        EXPECT_FALSE(holds_raw_controls(outcome)) << reader.name << ": " << outcome;
        EXPECT_NE(outcome.find(shown), npos) << reader.name << ": " << outcome;
        EXPECT_NE(outcome.find('\n'), npos) << reader.name << " lost the message's line breaks: " << outcome;
    }
    // The library's own type, for readers that tell its faults apart.
    EXPECT_THROW(toml_text_parse(line + "\n", "x.toml"), toml::syntax_error);

    // A reader's fault the library reports by quoting a line: a value of
    // the wrong type, the comment on its line holding the controls.
    std::string reason;
    EXPECT_FALSE(toml_read_guarded(
        [] {
            const toml::value root = toml_text_parse("name = 1 # \xC2\x9B" "2J \xE2\x80\xAE\n", "x.toml");
            toml::find<std::string>(root, "name");
        },
        reason));
    EXPECT_FALSE(holds_raw_controls(reason)) << reason;
    EXPECT_NE(reason.find("# \\xC2\\x9B2J \\xE2\\x80\\xAE"), npos) << reason;
}

TEST(TomlReaders, ValidUtf8OutsideAsciiStillReads) {
    const TempDir dir;
    const fs::path path = dir.path() / "settings.toml";
    write_file(path, "# r\xC3\xA9glages \xF0\x9F\x8E\xAE\n[netplay]\nplayer_name = '\xE3\x83\xA6\xE3\x83\xBC'\n");
    const UserSettings s = load_user_settings(path);
    EXPECT_FALSE(s.parse_error) << s.parse_error_text;
    EXPECT_EQ(s.netplay_player_name, "\xE3\x83\xA6\xE3\x83\xBC");

    const fs::path game = dir.path() / "game.toml";
    write_file(game, "# \xC3\xA9\n[controller]\nmultitap_analog = false\n");
    EXPECT_TRUE(upsert_game_toml_controller_bool(game, "multitap_analog", true));
    EXPECT_EQ(read_file(game), "# \xC3\xA9\n[controller]\nmultitap_analog = true\n");
}

// A FIFO with no writer, a directory, a device and a file one byte over the
// limit: every reader answers at once (a child process that has not answered
// within the timeout counts as blocked) and nothing is changed.
TEST(TomlReaders, RefuseWhatIsNotARegularFileWithoutBlocking) {
    const TempDir dir;
    const fs::path fifo = dir.path() / "fifo.toml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path directory = dir.path() / "directory.toml";
    fs::create_directory(directory);
    const fs::path oversized = dir.path() / "oversized.toml";
    write_file(oversized, "");
    fs::resize_file(oversized, kTomlFileLimit + 1); // sparse: costs no disk

    struct Case {
        const char* what;
        fs::path path;
        std::string reason;
        bool may_write; // false: a device the upsert must not be pointed at, whatever it does
    } cases[] = {
        {"FIFO", fifo, "not a regular file", true},
        {"directory", directory, "not a regular file", true},
        {"device", "/dev/zero", "not a regular file", false},
        {"file over 16 MiB", oversized, "larger than 16 MiB", true},
    };
    for (const Case& c : cases) {
        for (const Reader& reader : readers()) {
            if (!c.may_write && std::string(reader.name) == "controller upsert")
                continue;
            const std::string outcome = config_test::run_with_timeout(20, [&] { return reader.outcome(c.path); });
            EXPECT_EQ(outcome, expected_refusal(reader, c.path, c.reason, false)) << reader.name << ", " << c.what;
        }
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_directory(directory));
    EXPECT_TRUE(fs::is_empty(directory));
    EXPECT_EQ(fs::file_size(oversized), kTomlFileLimit + 1);
    EXPECT_EQ(entries_in(dir.path()), 3u);
}

TEST(TomlText, ReadsAFileOfExactlyTheLimit) {
    const TempDir dir;
    const fs::path path = dir.path() / "limit.toml";
    write_file(path, "");
    fs::resize_file(path, kTomlFileLimit);
    EXPECT_EQ(toml_file_read(path).size(), kTomlFileLimit);

    try {
        toml_file_read(dir.path() / "missing.toml");
        ADD_FAILURE() << "a missing file was read";
    } catch (const TomlTextError& e) {
        EXPECT_EQ(e.kind(), TomlTextError::Kind::unreadable);
        EXPECT_EQ(std::string(e.what()), (dir.path() / "missing.toml").string() + ": No such file or directory");
    }
}

// The upsert used to take a file it could not read for an empty one and
// replace it with the [controller] table alone.
TEST(ControllerUpsert, LeavesAFileItCannotReadAlone) {
    const TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const fs::path path = dir.path() / "game.toml";
    const std::string text = "[game]\nname = \"x\"\n";
    write_file(path, text);
    ASSERT_EQ(chmod(path.c_str(), 0222), 0); // writable, not readable
    EXPECT_EQ(
        config_test::run_unprivileged([&] { return upsert_game_toml_controller_bool(path, "multitap_analog", true); }),
        0);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(read_file(path), text);
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

} // namespace
