// The command line, the environment switches main reads, runtime file lookup
// and the sidecar files, over a fresh temporary tree.
#include "host/host_services.h"
#include "host/runtime_paths.h"
#include "host/startup.h"

#include "tests/support/discgen/discgen.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A temporary tree: <root>/a/b/bin/runner is the executable.
class StartupTree : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so the buffer is the new directory's name.
        std::string tmpl = (fs::temp_directory_path() / "tarnis-startup-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        // Canonical form makes the root match the paths the code under test returns once it has
        // resolved links.
        root = fs::canonical(tmpl);
        exe_dir = root / "a" / "b" / "bin";
        fs::create_directories(exe_dir);
        exe = (exe_dir / "runner").string();
        touch(exe);
        saved_cwd = fs::current_path();
        // These variables change what parse_command_line and the path lookups return, so each test
        // starts with none of them set.
        for (const char* v : {"APPIMAGE", "PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_NETPLAY", "PSX_NET_BIND", "X_UNSIGNED"})
            unsetenv(v);
    }
    void TearDown() override {
        fs::current_path(saved_cwd);
        std::error_code ec;
        fs::remove_all(root, ec);
        for (const char* v : {"APPIMAGE", "PSX_HEADLESS", "PSX_NO_LAUNCHER", "X_UNSIGNED"})
            unsetenv(v);
    }
    // Creates missing parents first, so a file can be placed anywhere in the tree in one call.
    static void touch(const fs::path& p, const std::string& text = "x") {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // Parses `words` after the executable; returns standard error.
    std::string parse(StartupContext& ctx, std::vector<std::string> words) {
        // The executable becomes argv[0], as the parser expects; the char pointers point into
        // words, which outlives the call.
        words.insert(words.begin(), exe);
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        // Warnings go to standard error, so capturing it lets each row check the exact text.
        testing::internal::CaptureStderr();
        parse_command_line(ctx, int(argv.size()), argv.data());
        return testing::internal::GetCapturedStderr();
    }

    fs::path root, exe_dir, saved_cwd;
    std::string exe;
};

// Prefix of the warning for a bare word left after the BIOS has been chosen.
const char kPositional[] = "tarnis: ignoring unexpected positional argument after BIOS selection: ";

TEST_F(StartupTree, CommandLineRows) {
    touch(root / "t" / "my bios.bin");
    const std::string t = (root / "t").string();
    struct Row {
        std::vector<std::string> words;
        std::string bios, disc, err;
        bool headless;
        int renderer;
    };
    // Row one joins "my" and "bios.bin" because the file with a space exists; "x y" in row three
    // does not exist, so y is warned about. After --disc a, b is a bare word and becomes the BIOS.
    // An unknown renderer and value options with no usable value leave the defaults, while vulkan
    // gives 2.
    const std::vector<Row> rows = {
        {{"--bios", t + "/my", "bios.bin"}, t + "/my bios.bin", "", "", false, -1},
        {{"--disc", "a", "b", "--headless"}, "b", "a", "", true, -1},
        {{"--bios", "x", "y"}, "x", "", kPositional + std::string("y\n"), false, -1},
        {{"first.bin", "second.bin"}, "first.bin", "", kPositional + std::string("second.bin\n"), false, -1},
        {{"--renderer", "metal", "--debug-port", "4370"}, "bios/SCPH5552.BIN", "", "", false, -1},
        {{"--renderer", "vulkan", "--disc"}, "bios/SCPH5552.BIN", "", "", false, 2},
        {{"--renderer", "--bios"}, "bios/SCPH5552.BIN", "", "", false, -1},
    };
    for (const Row& row : rows) {
        StartupContext ctx;
        const std::string err = parse(ctx, row.words);
        const std::string where = testing::PrintToString(row.words);
        EXPECT_EQ(ctx.bios_path, row.bios) << where;
        EXPECT_EQ(ctx.disc_path.value_or(""), row.disc) << where;
        EXPECT_EQ(err, row.err) << where;
        EXPECT_EQ(ctx.headless, row.headless) << where;
        // Parsing also sets the global g_headless, which must agree with the context.
        EXPECT_EQ(g_headless, row.headless) << where;
        EXPECT_EQ(ctx.renderer_override, row.renderer) << where;
    }
}

TEST_F(StartupTree, DebugPortIsKeptWhenItIsAPort) {
    struct Row {
        std::vector<std::string> words;
        int port;
        std::string err;
    };
    // Only whole decimal numbers from 0 to 65535 are kept; anything else leaves -1 with a warning,
    // and a missing value is dropped without one.
    const std::vector<Row> rows = {
        {{}, -1, ""},
        {{"--debug-port", "4371"}, 4371, ""},
        {{"--debug-port", "0"}, 0, ""},
        {{"--debug-port", "65536"}, -1, "tarnis: ignoring --debug-port 65536: not a port (0..65535)\n"},
        {{"--debug-port", "12ab"}, -1, "tarnis: ignoring --debug-port 12ab: not a port (0..65535)\n"},
        {{"--debug-port"}, -1, ""},
    };
    for (const Row& row : rows) {
        StartupContext ctx;
        EXPECT_EQ(parse(ctx, row.words), row.err) << testing::PrintToString(row.words);
        EXPECT_EQ(ctx.debug_port, row.port) << testing::PrintToString(row.words);
    }
}

TEST_F(StartupTree, BareWordSelectsBiosAndValueOptionsNeedAValue) {
    StartupContext ctx;
    // The bare word marks the BIOS both explicit and selected; the trailing --game with no value
    // changes nothing.
    parse(ctx, {"scph.bin", "--game"});
    EXPECT_EQ(ctx.bios_path, "scph.bin");
    EXPECT_TRUE(ctx.bios_explicit);
    EXPECT_TRUE(ctx.bios_selected);

    StartupContext plain;
    parse(plain, {});
    // With no words, the default BIOS path is used but not counted as explicit.
    EXPECT_EQ(plain.bios_path, "bios/SCPH5552.BIN");
    EXPECT_FALSE(plain.bios_explicit);
}

TEST_F(StartupTree, NetplayOptionsOverrideEnvironment) {
    setenv("PSX_NET_BIND", "1.2.3.4:1", 1);
    StartupContext env_only;
    parse(env_only, {});
    EXPECT_STREQ(env_only.netplay.bind, "1.2.3.4:1");
    // The environment alone supplies the bind address but does not enable netplay; any netplay
    // option on the command line does.
    EXPECT_EQ(env_only.netplay.enabled, 0);

    StartupContext ctx;
    const std::string long_bind(100, 'b');
    parse(ctx, {"--net-bind", long_bind, "--net-slot", "1", "--net-session-id", "77", "--net-delay", "-3"});
    unsetenv("PSX_NET_BIND");
    // A 100-character bind keeps only its first 63 characters.
    EXPECT_EQ(std::string(ctx.netplay.bind), long_bind.substr(0, 63));
    EXPECT_EQ(ctx.netplay.enabled, 1);
    EXPECT_EQ(ctx.netplay.slot, 1);
    EXPECT_EQ(ctx.netplay.session_id, 77u);
    EXPECT_EQ(ctx.netplay.delay, -3);
    // Slots 2 and prediction 4 are defaults, since no option set them.
    EXPECT_EQ(ctx.netplay.slots, 2);
    EXPECT_EQ(ctx.netplay.prediction, 4);
}

TEST_F(StartupTree, LauncherAndHeadlessSwitches) {
    setenv("PSX_NO_LAUNCHER", "0", 1);
    setenv("PSX_HEADLESS", "0", 1);
    StartupContext ctx;
    parse(ctx, {});
    // PSX_NO_LAUNCHER skips the launcher even when set to "0", while PSX_HEADLESS set to "0" does
    // not turn headless on.
    EXPECT_TRUE(launcher_skipped_by_command_line(ctx));
    EXPECT_FALSE(ctx.headless);
    EXPECT_FALSE(g_headless);

    StartupContext forced;
    parse(forced, {"--launcher"});
    // --launcher overrides the environment switch.
    EXPECT_FALSE(launcher_skipped_by_command_line(forced));

    unsetenv("PSX_NO_LAUNCHER");
    setenv("PSX_HEADLESS", "1", 1);
    StartupContext headless;
    parse(headless, {});
    EXPECT_TRUE(headless.headless);
    // Headless mode also skips the launcher.
    EXPECT_TRUE(launcher_skipped_by_command_line(headless));

    unsetenv("PSX_HEADLESS");
    StartupContext none;
    parse(none, {});
    EXPECT_FALSE(launcher_skipped_by_command_line(none));
}

TEST_F(StartupTree, GameConfigurationLookup) {
    touch(root / "a" / "game.toml");
    StartupContext rel;
    parse(rel, {"--game", "game.toml"});
    // A relative --game name is searched upward from the executable: from root/a/b/bin it is found
    // two levels up, in root/a, and becomes the active configuration.
    EXPECT_EQ(*rel.game_config_path, (root / "a" / "game.toml").string());
    EXPECT_EQ(g_active_config_path, *rel.game_config_path);

    StartupContext nowhere;
    parse(nowhere, {"--game", "nowhere.toml"});
    // A name found nowhere is kept as given.
    EXPECT_EQ(*nowhere.game_config_path, "nowhere.toml");

    StartupContext implicit;
    parse(implicit, {});
    // Without --game the same upward search finds game.toml by itself.
    EXPECT_EQ(implicit.game_config_path.value_or(""), (root / "a" / "game.toml").string());

    // Only in the working directory: not found.
    fs::remove(root / "a" / "game.toml");
    const fs::path elsewhere = root / "cwd";
    touch(elsewhere / "game.toml");
    fs::current_path(elsewhere);
    StartupContext cwd_only;
    parse(cwd_only, {});
    // The working directory is not on the search path, so a game.toml found only there gives no
    // configuration and an empty active path.
    EXPECT_FALSE(cwd_only.game_config_path.has_value());
    EXPECT_EQ(g_active_config_path, "");
}

TEST_F(StartupTree, UnsignedEnvironmentValues) {
    const struct {
        const char* value;
        uint32_t want;
    } rows[] = {{"0x10", 16}, {"010", 8}, {"", 99}, {"abc", 0}, {"0x1FFFFFFFF", 0xFFFFFFFFu}};
    for (const auto& row : rows) {
        setenv("X_UNSIGNED", row.value, 1);
        EXPECT_EQ(env_unsigned("X_UNSIGNED", 99), row.want) << row.value;
    }
    unsetenv("X_UNSIGNED");
    EXPECT_EQ(env_unsigned("X_UNSIGNED", 99), 99u);
}

TEST_F(StartupTree, ExecutableDirectoryAndRuntimeFiles) {
    setenv("APPIMAGE", (root / "pkg" / "Game.AppImage").c_str(), 1);
    // A set APPIMAGE makes its parent the executable directory, here without checking that the
    // file exists; an empty one is ignored.
    EXPECT_EQ(exe_dir_from_argv(exe.c_str()), (root / "pkg").string());
    setenv("APPIMAGE", "", 1);
    EXPECT_EQ(exe_dir_from_argv(exe.c_str()), exe_dir.string());
    unsetenv("APPIMAGE");
    // An empty argv[0] falls back to the current directory.
    EXPECT_EQ(exe_dir_from_argv(""), ".");

    touch(root / "a" / "settings.toml");
    EXPECT_EQ(resolve_existing_runtime_path("settings.toml", exe.c_str()), (root / "a" / "settings.toml").string());
    touch(exe_dir / "settings.toml");
    // A copy beside the executable wins over the one found further up.
    EXPECT_EQ(resolve_existing_runtime_path("settings.toml", exe.c_str()), (exe_dir / "settings.toml").string());
    // An absolute missing name is not searched for upwards.
    EXPECT_EQ(resolve_existing_runtime_path((root / "x" / "settings.toml").c_str(), exe.c_str()), "");
    EXPECT_EQ(resolve_existing_runtime_path("", exe.c_str()), "");
    EXPECT_EQ(resolve_existing_runtime_path(nullptr, exe.c_str()), "");

    touch(root / "tools" / "prepare_disc.py");
    // find_upward returns the ancestor that contains the relative path, here root, not the file's
    // own path.
    EXPECT_EQ(find_upward(exe, "tools/prepare_disc.py"), root.string());
    EXPECT_EQ(find_upward(exe_dir.string(), "no/such/thing"), "");
}

TEST_F(StartupTree, DiscPathOfTrackOneBecomesItsSheet) {
    discgen::DiscSpec spec;
    spec.data_sectors = 60;
    spec.audio_sectors = 10;
    const discgen::DiscSet set = discgen::write_two_track_set(root.string(), spec, "GAME");
    // Launching track one of a two-track set is turned into launching its cue sheet; comparing as
    // paths ignores differences in spelling.
    EXPECT_EQ(fs::path(normalize_disc_path_for_launch(set.tracks[0])), fs::path(set.cue));
}

// Sidecars live beside the running executable with its links resolved,
// whatever argv[0] says: a start through a symbolic link reads what the
// launcher wrote beside the real file.
TEST_F(StartupTree, SidecarsLiveBesideTheResolvedExecutable) {
    // /proc/self/exe names the running test binary with links resolved on Linux.
    const fs::path self = fs::canonical("/proc/self/exe");
    EXPECT_EQ(host_self_exe_path(), self.string());
    fs::create_symlink(self, root / "linked-runner");
    // argv[0] names the link, yet the sidecar lands beside the real binary.
    EXPECT_EQ(sidecar_cfg_path((root / "linked-runner").c_str(), "bios.cfg"),
              (self.parent_path() / "bios.cfg").string());
    // APPIMAGE counts only when it names a file.
    setenv("APPIMAGE", root.c_str(), 1);
    // A directory in APPIMAGE is ignored; a file replaces the running binary's path, and then
    // sidecars go beside it whatever argv[0] says.
    EXPECT_EQ(host_self_exe_path(), self.string());
    setenv("APPIMAGE", exe.c_str(), 1);
    EXPECT_EQ(host_self_exe_path(), exe);
    EXPECT_EQ(sidecar_cfg_path("/elsewhere/runner", "disc.cfg"), (exe_dir / "disc.cfg").string());
}

TEST_F(StartupTree, SidecarFiles) {
    setenv("APPIMAGE", exe.c_str(), 1);
    const std::string cfg = sidecar_cfg_path(exe.c_str(), "bios.cfg");
    EXPECT_EQ(cfg, (exe_dir / "bios.cfg").string());
    EXPECT_EQ(read_cached_path(exe.c_str(), "bios.cfg"), "");
    touch(cfg, "C:\r\nsecond line\n");
    // Only the first line is read, with its carriage return removed.
    EXPECT_EQ(read_cached_path(exe.c_str(), "bios.cfg"), "C:");
    touch(cfg, "\r\n\n");
    // A blank first line gives an empty path even though more lines follow.
    EXPECT_EQ(read_cached_path(exe.c_str(), "bios.cfg"), "");
    write_cached_path(exe.c_str(), "disc.cfg", "/games/my disc.cue");
    EXPECT_EQ(read_cached_path(exe.c_str(), "disc.cfg"), "/games/my disc.cue");
    std::ifstream in(exe_dir / "disc.cfg");
    std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The written path is stored with a trailing newline.
    EXPECT_EQ(whole, "/games/my disc.cue\n");
    // An unwritable place is skipped without a word.
    fs::create_directories(exe_dir / "in-the-way.cfg");
    write_cached_path(exe.c_str(), "in-the-way.cfg", "x");
    // The directory in the way makes the write fail; it is left untouched and nothing is reported.
    EXPECT_TRUE(fs::is_directory(exe_dir / "in-the-way.cfg"));
}

TEST(LauncherDevice, SourceFromDeviceText) {
    const struct {
        const char* text;
        int want;
    } rows[] = {{" Keyboard ", 1}, {"NONE", 0}, {"", 0}, {" \t", 0}, {"keyboard2", 2}, {"Pad 1", 2}};
    for (const auto& row : rows)
        EXPECT_EQ(TarnisV4::launcher_source_from_device(row.text), row.want) << '"' << row.text << '"';
}

} // namespace
