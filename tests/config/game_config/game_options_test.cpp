/*
 * Tests game options in two parts: load_game_options reads [[option]] entries from a TOML file,
 * and a C-callable runtime store saves option values in a key=value file. game_options_configure
 * arms fields with an address, a byte width, a name and optional bounds, then reads the saved
 * file. For an address matching a field, psx_game_option_store returns the loaded value; otherwise
 * it returns the game's own value. game_options_save_now reads the fields through psx_read_byte,
 * which is defined here over g_guest_bytes so tests control guest memory, and writes the file.
 * game_options_debug_json reports the store's state as JSON.
 */
#include "config/game_options.h"

#include "fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sys/stat.h>

using namespace game_config_test;

// Guest memory as the option store sees it: a byte map the test fills.
static std::map<uint32_t, uint8_t> g_guest_bytes;

// Bytes the test never stored read as 0, so a field with no stores saves as 0.
extern "C" uint32_t psx_read_byte(uint32_t address) {
    auto it = g_guest_bytes.find(address);
    return it == g_guest_bytes.end() ? 0 : it->second;
}

namespace {

// Stores value little-endian: 0x1234 with size 2 puts 0x34 at address and 0x12 at address + 1.
void guest_store(uint32_t address, uint32_t value, int size) {
    for (int i = 0; i < size; i++)
        g_guest_bytes[address + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Two fields: "volume" (2 bytes at a KUSEG address) and "music" (1 byte).
constexpr uint32_t kVolume = 0x000A0000;
// kVolume is a KUSEG address and kMusic a KSEG0 one, so lookups must match across address
// segments.
constexpr uint32_t kMusic = 0x800A0010;

// Null mins and maxs leave the fields without bounds, so any 32-bit value loads.
void arm(const std::filesystem::path& file, const int32_t* mins = nullptr, const int32_t* maxs = nullptr) {
    const uint32_t addrs[] = {kVolume, kMusic};
    const uint8_t sizes[] = {2, 1};
    const char* names[] = {"volume", "music"};
    game_options_configure(file.c_str(), addrs, sizes, names, mins, maxs, 2);
}

// The function returns the full summary length, and resize trims the 4096-byte buffer to it.
std::string debug_json() {
    std::string text(4096, '\0');
    text.resize(game_options_debug_json(text.data(), static_cast<int32_t>(text.size())));
    return text;
}

// A strict JSON reader, enough to prove that the summary parses and to read
// back its strings.
struct JsonReader {
    explicit JsonReader(const std::string& text) : s(text) {}
    // s is a reference, so the text passed in must outlive the reader.
    const std::string& s;
    size_t i = 0;
    // Every string read, whether key or value, is appended in order so tests can search for names
    // and paths.
    std::vector<std::string> strings;

    bool ws() {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
            i++;
        // ws always returns true so it can be chained inside && conditions.
        return true;
    }
    bool lit(const char* word) {
        const size_t n = strlen(word);
        if (s.compare(i, n, word) != 0)
            return false;
        i += n;
        return true;
    }
    bool string() {
        if (s[i] != '"')
            return false;
        std::string out;
        for (i++; i < s.size(); i++) {
            const unsigned char c = s[i];
            if (c == '"') {
                i++;
                strings.push_back(out);
                return true;
            }
            if (c < 0x20)
                return false;
            if (c != '\\') {
                out += char(c);
                continue;
            }
            const char e = s[++i];
            if (e == 'u') {
                out += char(std::stoi(s.substr(i + 1, 4), nullptr, 16));
                i += 4;
            } else if (std::string("\"\\/").find(e) != std::string::npos) {
                out += e;
            } else if (e == 'n' || e == 't' || e == 'r' || e == 'b' || e == 'f') {
                out += ' ';
            } else {
                return false;
            }
        }
        return false;
    }
    // Integers only: an optional minus and at least one digit. The summary needs no fractions or
    // exponents.
    bool number() {
        const size_t start = i;
        if (s[i] == '-')
            i++;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
            i++;
        return i > start && std::isdigit(static_cast<unsigned char>(s[i - 1]));
    }
    bool value() {
        ws();
        if (i >= s.size())
            return false;
        bool ok;
        if (s[i] == '{')
            ok = sequence('}', true);
        else if (s[i] == '[')
            ok = sequence(']', false);
        else if (s[i] == '"')
            ok = string();
        else
            ok = lit("true") || lit("false") || lit("null") || number();
        return ok && ws();
    }
    bool sequence(char close, bool object) {
        i++;
        ws();
        // An empty object or array closes at once.
        if (s[i] == close)
            return ++i, true;
        for (;;) {
            // Object members need a string key and a colon before the value.
            if (object && !(ws() && string() && ws() && s[i++] == ':'))
                return false;
            if (!value())
                return false;
            if (s[i] == close)
                return ++i, true;
            if (s[i++] != ',')
                return false;
        }
    }
    // The whole text must be consumed, so trailing bytes after the value fail.
    bool document() { return value() && i == s.size(); }
};

class GameOptionsPersistence : public ::testing::Test {
  protected:
    // Guest memory is shared by all tests through g_guest_bytes, so it is cleared before each
    // test. Each test also gets a fresh directory for its options file.
    void SetUp() override {
        g_guest_bytes.clear();
        dir = fresh_project();
        file = dir / "SLUS-01234.options";
    }
    std::filesystem::path dir;
    std::filesystem::path file;
};

} // namespace

TEST(GameOptionsFile, ReadsOptionsInOrder) {
    const auto dir = fresh_project();
    write_file(dir / "game_options.toml", R"(
[[option]]
name = "volume"
addr = "800A0000"
size = 2
init_store_pc = "0x80010000"
max = 127
min = -5

[[option]]
name = "music"
addr = "0x800A0010"
size = 1
min = 3
)");
    const auto options = TarnisV4::load_game_options(dir / "game_options.toml").options;
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].name, "volume");
    // Addresses are hex with or without "0x".
    EXPECT_EQ(options[0].addr, 0x800A0000u);
    EXPECT_EQ(options[0].size, 2);
    EXPECT_EQ(options[0].init_store_pc, 0x80010000u);
    EXPECT_TRUE(options[0].has_range);
    EXPECT_EQ(options[0].min, -5);
    EXPECT_EQ(options[0].max, 127);
    // "min" without "max" is not read at all.
    EXPECT_FALSE(options[1].has_range);
    EXPECT_EQ(options[1].min, 0);

    // An empty path, a missing file and a file without [[option]] all give no options rather than
    // an error.
    EXPECT_TRUE(TarnisV4::load_game_options("").options.empty());
    EXPECT_TRUE(TarnisV4::load_game_options(dir / "absent.toml").options.empty());
    write_file(dir / "none.toml", "title = \"no options\"\n");
    EXPECT_TRUE(TarnisV4::load_game_options(dir / "none.toml").options.empty());
}

TEST(GameOptionsFile, Messages) {
    const auto dir = fresh_project();
    // Each case is one [[option]] body and the exact runtime_error message it must raise, covering
    // size, an inverted range and bad hex.
    const struct {
        std::string body;
        std::string message;
    } cases[] = {
        {"name = \"volume\"\naddr = \"800A0000\"\nsize = 3\n",
         "game_options [[option]] 'volume' size must be 1 or 2: 3"},
        {"name = \"volume\"\naddr = \"800A0000\"\nsize = 1\nmin = 5\nmax = 4\n",
         "game_options 'volume' max (4) < min (5)"},
        {"name = \"volume\"\naddr = \"zz\"\nsize = 1\n",
         "config field 'game_options [[option]] 'volume' addr': expected hex string, got 'zz' (no conversion)"},
        {"name = \"volume\"\naddr = \"800A0000\"\nsize = 1\ninit_store_pc = \"-\"\n",
         "config field 'game_options 'volume' init_store_pc': expected hex string, got '-' (no conversion)"},
    };
    for (const auto& t : cases) {
        write_file(dir / "game_options.toml", "[[option]]\n" + t.body);
        try {
            TarnisV4::load_game_options(dir / "game_options.toml");
            ADD_FAILURE() << "loaded: " << t.body;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), t.message);
        }
    }
    write_file(dir / "game_options.toml", "[[option]]\nname = \"volume\"\nsize = 1\n");
    // An option without "addr" must also throw.
    EXPECT_ANY_THROW(TarnisV4::load_game_options(dir / "game_options.toml"));
}

TEST_F(GameOptionsPersistence, LoadedValuesReplaceTheGamesStores) {
    // Comment lines, blank lines and unknown keys are skipped.
    write_file(file, "# saved\nvolume=300\n\nmusic=7\nunknown=1\n");
    arm(file);
    // The KUSEG, KSEG0 (| 0x80000000) and KSEG1 (| 0xA0000000) forms of one address all match the
    // volume field, so the loaded 300 replaces 99.
    for (uint32_t alias : {kVolume, kVolume | 0x80000000u, kVolume | 0xA0000000u})
        EXPECT_EQ(psx_game_option_store(alias, 99), 300u) << std::hex << alias;
    EXPECT_EQ(psx_game_option_store(kMusic & 0x1FFFFFFF, 0), 7u);
    // An address with no field passes the game's value (42) through.
    EXPECT_EQ(psx_game_option_store(0x800A0020, 42), 42u);
}

TEST_F(GameOptionsPersistence, WhatIsNotARegularFileLoadsNothingWithoutBlocking) {
    // A FIFO, a directory and /dev/zero are not regular files. run_with_timeout fails the test if
    // arming blocks on them, and nothing may load, so 5 passes through.
    const std::filesystem::path fifo = dir / "fifo.options";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::filesystem::path& path : {fifo, dir, std::filesystem::path("/dev/zero")}) {
        const std::string answer = config_test::run_with_timeout(20, [&] {
            arm(path);
            return std::to_string(psx_game_option_store(kVolume, 5));
        });
        EXPECT_EQ(answer, "5") << path << ": the game's own value should pass through";
    }
}

TEST_F(GameOptionsPersistence, SaveWritesTheExactFileAndArmingReadsItBack) {
    arm(file);
    guest_store(kVolume, 0x1234, 2);
    guest_store(kMusic, 0xFF, 1);
    guest_store(kMusic + 1, 0xFF, 1); // beyond the field's width
    // Values are saved in decimal from guest memory: 0x1234 becomes 4660, and music reads one
    // byte, so the 0xFF at kMusic + 1 does not count and the value is 255.
    game_options_save_now();
    EXPECT_EQ(read_file(file), "# Persistent game options (issue #5). Written by the runtime on exit.\n"
                               "format_version=1\nvolume=4660\nmusic=255\n");
    // After saving, only the options file (and any .git) may be in the directory, so no temporary
    // file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_TRUE(entry.path() == file || entry.path().filename() == ".git") << entry.path();

    g_guest_bytes.clear();
    arm(file);
    EXPECT_EQ(psx_game_option_store(kVolume, 0), 0x1234u);
    EXPECT_EQ(psx_game_option_store(kMusic, 0), 255u);
}

TEST_F(GameOptionsPersistence, LineFormats) {
    // Each case is a file body and what the store returns for 99. "0x10" is hex (16), "010" is
    // octal (8) and " -3" wraps to 0xFFFFFFFD. A space before "=" makes the key "volume " so
    // nothing matches. The last duplicate wins, a trailing CR is dropped, and format_version 2
    // rejects the whole file.
    const struct {
        std::string text;
        uint32_t volume; // what the store hook gives for 99
    } cases[] = {
        {"volume=0x10\n", 16},
        {"volume=010\n", 8},
        {"volume= -3\n", 0xFFFFFFFD},
        {"volume = 5\n", 99}, // the key ends in a blank
        {"#volume=5\n", 99},
        {"volume=1\nvolume=2\n", 2},
        {"volume=5\r\n", 5},
        {"format_version=1\nvolume=6\n", 6},
        {"format_version=2\nvolume=6\n", 99},
    };
    for (const auto& t : cases) {
        write_file(file, t.text);
        arm(file);
        EXPECT_EQ(psx_game_option_store(kVolume, 99), t.volume) << t.text;
    }
}

TEST_F(GameOptionsPersistence, BoundsDecideWhatLoads) {
    // Without bounds, -1 loads as 4294967295 even into a 2-byte field, and 200 loads into a 1-byte
    // one.
    write_file(file, "volume=-1\nmusic=200\n");
    arm(file); // full 32-bit range
    EXPECT_EQ(psx_game_option_store(kVolume, 0), 4294967295u);
    EXPECT_EQ(psx_game_option_store(kMusic, 0), 200u);

    const int32_t mins[] = {0, 0};
    const int32_t maxs[] = {100, 100};
    // With bounds 0 to 100, both values are rejected, the game's 9 passes through, and the summary
    // counts 2 rejections.
    arm(file, mins, maxs);
    EXPECT_EQ(psx_game_option_store(kVolume, 9), 9u);
    EXPECT_EQ(psx_game_option_store(kMusic, 9), 9u);
    EXPECT_NE(debug_json().find("\"rejected\":2"), std::string::npos) << debug_json();
}

TEST_F(GameOptionsPersistence, NewerFormatLoadsNothingAndIsRewrittenAsVersionOne) {
    // A newer format_version loads nothing and counts as version_rejected.
    write_file(file, "format_version=2\nvolume=6\n");
    arm(file);
    EXPECT_EQ(psx_game_option_store(kVolume, 1), 1u);
    EXPECT_NE(debug_json().find("\"version_rejected\":1"), std::string::npos);
    guest_store(kMusic, 4, 1);
    // Saving still rewrites the file as version 1 from current guest memory, so volume is 0
    // because it was never stored.
    game_options_save_now();
    EXPECT_EQ(read_file(file), "# Persistent game options (issue #5). Written by the runtime on exit.\n"
                               "format_version=1\nvolume=0\nmusic=4\n");
}

TEST_F(GameOptionsPersistence, ZerosAreWrittenOnlyOverALoadedFile) {
    // With no file loaded and every field zero, saving writes no file at all.
    arm(file);
    game_options_save_now();
    EXPECT_FALSE(std::filesystem::exists(file));

    write_file(file, "volume=5\n");
    arm(file);
    // Once a file has loaded, zeros are written over it.
    game_options_save_now();
    EXPECT_EQ(read_file(file), "# Persistent game options (issue #5). Written by the runtime on exit.\n"
                               "format_version=1\nvolume=0\nmusic=0\n");

    // Disarmed: nothing is stored or passed over.
    game_options_configure(file.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(psx_game_option_store(kVolume, 3), 3u);
}

TEST_F(GameOptionsPersistence, AtMostThirtyTwoFieldsWithNamesCutTo31Characters) {
    std::vector<uint32_t> addrs;
    std::vector<uint8_t> sizes;
    std::vector<std::string> names;
    // 33 one-byte fields are set up, field i holding i + 1, and the first has a 40-character name.
    for (int i = 0; i < 33; i++) {
        addrs.push_back(0x80010000 + 4 * i);
        sizes.push_back(1);
        names.push_back(i == 0 ? std::string(40, 'n') : "o" + std::to_string(i));
        guest_store(addrs.back(), i + 1, 1);
    }
    std::vector<const char*> name_texts;
    for (const auto& n : names)
        name_texts.push_back(n.c_str());
    game_options_configure(file.c_str(), addrs.data(), sizes.data(), name_texts.data(), nullptr, nullptr, 33);
    // Only the first 32 fields are kept. The long name is cut to 31 characters, o31 (value 32) is
    // saved and o32 is dropped.
    EXPECT_NE(debug_json().find("\"count\":32"), std::string::npos);
    game_options_save_now();
    const std::string text = read_file(file);
    EXPECT_NE(text.find("\n" + std::string(31, 'n') + "=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\no31=32\n"), std::string::npos);
    EXPECT_EQ(text.find("o32="), std::string::npos);

    // Arming again reads the saved file back under the cut name, so field 0 returns 1.
    game_options_configure(file.c_str(), addrs.data(), sizes.data(), name_texts.data(), nullptr, nullptr, 33);
    EXPECT_EQ(psx_game_option_store(addrs[0], 0), 1u);
}

TEST(GameOptionsPath, StaysInsideTheStateDirectory) {
    const std::filesystem::path state = "/state";
    // Each id maps to a file name. An empty id gives "game", and '/', '\\' and newline become '_'.
    // The dots in "../x/y" are kept, but with the slash gone the path cannot leave the state
    // directory.
    const struct {
        std::string id;
        std::string file;
    } cases[] = {
        {"SLUS-01234", "SLUS-01234.options"}, {"", "game.options"},
        {"../x/y", ".._x_y.options"},         {"a\\b", "a_b.options"},
        {"new\nline", "new_line.options"},
    };
    for (const auto& t : cases) {
        const auto path = TarnisV4::game_options_persist_path(state, t.id);
        EXPECT_EQ(path, state / t.file) << t.id;
        EXPECT_EQ(path.parent_path(), state) << t.id;
    }
}

TEST_F(GameOptionsPersistence, DebugSummaryIsValidJson) {
    // A backslash in the path and quotes in the name force escaping in the summary. The reader
    // expects the path with '/' in place of '\\'.
    const std::filesystem::path odd = dir / "back\\slash.options";
    write_file(odd, "say \"hi\"=3\n");
    const uint32_t addrs[] = {kVolume};
    const uint8_t sizes[] = {2};
    const char* names[] = {"say \"hi\""};
    game_options_configure(odd.c_str(), addrs, sizes, names, nullptr, nullptr, 1);
    guest_store(kVolume, 0x0102, 2);

    const std::string text = debug_json();
    JsonReader json(text);
    ASSERT_TRUE(json.document()) << text;
    std::string expected_path = odd.string();
    std::replace(expected_path.begin(), expected_path.end(), '\\', '/');
    EXPECT_NE(std::find(json.strings.begin(), json.strings.end(), expected_path), json.strings.end()) << text;
    EXPECT_NE(std::find(json.strings.begin(), json.strings.end(), "say \"hi\""), json.strings.end()) << text;
    // loaded 3 is the saved value and cur 258 is the live 0x0102 in guest memory. min and max
    // report the int32_t extremes when no bounds are given.
    EXPECT_NE(text.find("\"addr\":\"0x000A0000\",\"size\":2,\"min\":-2147483648,\"max\":2147483647,\"loaded\":3,"
                        "\"valid\":1,\"cur\":258}"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("{\"count\":1,\"have_file\":1,\"fopen\":1,\"matched\":1,\"rejected\":0,"
                        "\"version_rejected\":0,\"format_version\":1,\"path\":"),
              std::string::npos)
        << text;

    // A short buffer gets the head of the same text and the full length back.
    char small[16];
    // A 16-byte buffer receives the first 15 characters plus a terminator, and the full length is
    // still returned. A null buffer of size 0 returns just the length.
    EXPECT_EQ(game_options_debug_json(small, sizeof small), static_cast<int32_t>(text.size()));
    EXPECT_EQ(std::string(small), text.substr(0, 15));
    EXPECT_EQ(game_options_debug_json(nullptr, 0), static_cast<int32_t>(text.size()));
}
