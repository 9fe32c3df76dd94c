// settings.toml over the game's values, the mod-owned clamps, the
// environment overrides and the writable-state directory, through the real
// settings reader.
#include "host/config_layers.h"
#include "host/host_services.h"
#include "host/host_state.h"
#include "config/game_options.h"
#include "gpu/gpu.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/gte/pgxp.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// SetUp makes root/bin the executable's folder, so settings.toml written there is the file the
// reader finds. It also resets the globals the tests read: renderer 1 (OpenGL), 4:3,
// interpolation, FMV skip and turbo loads off, and the pad chords 0x4F8 and 0x7F8.
class ConfigLayers : public testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tarnis-layers-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = fs::canonical(tmpl);
        exe_dir = root / "bin";
        fs::create_directories(exe_dir);
        ctx.argv0 = (exe_dir / "runner").string();
        unsetenv("APPIMAGE");
        // Each listed variable is cleared both before and after a test, so none leaks in from the
        // shell or from an earlier test.
        for (const char* v : kEnv)
            unsetenv(v);
        g_video_renderer = 1;
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
        g_frame_interpolation = g_frame_interpolation_fps = 0;
        g_auto_skip_fmv = g_turbo_loads_enabled = 0;
        g_hotkey_pad_rewind = 0x4F8;
        g_hotkey_pad_save_state_menu = 0x7F8;
        // Cleared so a test can see whether the reader set it.
        g_runtime_settings_path.clear();
    }
    void TearDown() override {
        for (const char* v : kEnv)
            unsetenv(v);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Writes the text as bin/settings.toml, replacing any earlier copy.
    void settings(const std::string& text) { std::ofstream(exe_dir / "settings.toml") << text; }
    // A FIFO moved aside must not block the test that finds it.
    static std::string read(const fs::path& path) {
        if (!fs::is_regular_file(path))
            return "(not a regular file)";
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Runs the settings reader and returns what it printed to stdout. stderr is left for the
    // caller to capture.
    std::string run_b() {
        testing::internal::CaptureStdout();
        apply_user_settings(ctx, cfg);
        return testing::internal::GetCapturedStdout();
    }

    static constexpr const char* kEnv[] = {"PSX_FRAME_INTERPOLATION",
                                           "PSX_FRAME_INTERPOLATION_FPS",
                                           "PSX_VSYNC",
                                           "PSX_LOW_LATENCY_INPUT",
                                           "PSX_SMOOTH_60FPS",
                                           "PSX_GEOMETRY_CORRECTION",
                                           "PSX_PERSPECTIVE_TEXTURING",
                                           "PSX_PGXP_CPU_MODE"};
    fs::path root, exe_dir;
    StartupContext ctx;
    ConfigState cfg;
};

// .bad and .bad.1 are already taken, so the broken file moves to .bad.2 and the older copies stay
// untouched. No setting from the file applies, so the renderer stays 1.
TEST_F(ConfigLayers, BrokenSettingsAreSetAsideBesideOlderCopies) {
    std::ofstream(exe_dir / "settings.toml.bad") << "old copy";
    std::ofstream(exe_dir / "settings.toml.bad.1") << "older copy";
    const std::string broken = "[video]\nrenderer = \"software\"\n[[[broken\n";
    settings(broken);
    testing::internal::CaptureStderr();
    run_b();
    const std::string err = testing::internal::GetCapturedStderr();
    // The report starts with this sentence and quotes the parser's own reason, with line and
    // column.
    EXPECT_EQ(err.rfind("Settings file ignored: settings.toml has a TOML syntax error, so ALL settings in it were "
                        "ignored this run",
                        0),
              0u)
        << err;
    EXPECT_NE(err.find("expected bare key starting character or string delimiter, saw '[' (line 3, column 3)"),
              std::string::npos)
        << "the parser's reason is not given:\n"
        << err;
    EXPECT_NE(err.find("The broken file was preserved as:\n" + (exe_dir / "settings.toml.bad.2").string() + "\n\n"),
              std::string::npos)
        << err;
    // Nothing is left under the original name after the move.
    EXPECT_FALSE(fs::exists(exe_dir / "settings.toml"));
    EXPECT_EQ(read(exe_dir / "settings.toml.bad"), "old copy");
    EXPECT_EQ(read(exe_dir / "settings.toml.bad.1"), "older copy");
    EXPECT_EQ(read(exe_dir / "settings.toml.bad.2"), broken);
    EXPECT_EQ(g_video_renderer, 1);
    // The launcher's saves still go to the set-aside file's old name.
    EXPECT_EQ(g_runtime_settings_path, (exe_dir / "settings.toml").string());
}

// Only text that is not TOML is a syntax error; a settings path the reader
// cannot read is named with its cause and left where it is.
TEST_F(ConfigLayers, UnreadableSettingsStayInPlace) {
    // Each case blocks reading in a different way. None of them is a syntax error, so nothing is
    // renamed and the old .bad file is untouched.
    const fs::path path = exe_dir / "settings.toml";
    const struct {
        const char* what;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
        {"folder", [&] { fs::create_directory(path); }, "not a regular file"},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }, "not a regular file"},
        {"file over 1 MiB",
         [&] {
             settings("");
             // This is one byte past the limit: 1,048,577 bytes.
             fs::resize_file(path, (1u << 20) + 1);
         },
         "larger than 1 MiB"},
    };
    for (const auto& c : cases) {
        // Each case starts with nothing at the path, because the previous case's entry is removed
        // at the end of the loop.
        c.make();
        std::ofstream(exe_dir / "settings.toml.bad") << "old copy";
        testing::internal::CaptureStderr();
        run_b();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("Settings file ignored: settings.toml could not be read, so ALL settings in it were "
                            "ignored this run",
                            0),
                  0u)
            << c.what << ":\n"
            << err;
        EXPECT_NE(err.find(path.string() + ": " + c.reason + "\n"), std::string::npos) << c.what << ":\n" << err;
        EXPECT_NE(err.find("The file was left where it is:\n" + path.string() + "\n"), std::string::npos)
            << c.what << ":\n"
            << err;
        EXPECT_EQ(err.find("syntax error"), std::string::npos) << c.what << ":\n" << err;
        // symlink_status checks the link itself, so the /dev/zero link counts as still present.
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << c.what << " was moved";
        EXPECT_EQ(read(exe_dir / "settings.toml.bad"), "old copy") << c.what;
        // Only settings.toml and settings.toml.bad may exist, which means no new set-aside copy
        // was made.
        EXPECT_EQ(std::distance(fs::directory_iterator(exe_dir), fs::directory_iterator()), 2) << c.what;
        // fs::remove deletes the file, the link or the empty folder before the next case.
        fs::remove(path);
    }
}

// Renderer 2 is Vulkan and 1 is OpenGL. Vulkan is taken only when cfg says the game offers it;
// otherwise a notice says OpenGL is used.
TEST_F(ConfigLayers, VulkanWithoutTheGamesOfferFallsBackToOpenGL) {
    settings("[video]\nrenderer = \"vulkan\"\n");
    EXPECT_EQ(run_b(), "tarnis: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using "
                       "OpenGL.\n");
    EXPECT_EQ(g_video_renderer, 1);
    cfg.offers_vulkan = true;
    EXPECT_EQ(run_b(), "");
    EXPECT_EQ(g_video_renderer, 2);
}

// Settings can ask for 16:9 and interpolation, but the clamps return them to 4:3 and off, with a
// notice for each. The environment then turns interpolation back on.
TEST_F(ConfigLayers, ModOwnedValuesAreClampedAndTheEnvironmentRestoresInterpolation) {
    settings("[video]\naspect_ratio = \"16:9\"\nframe_interpolation = true\n");
    run_b();
    EXPECT_EQ(g_video_aspect_num, 16);
    testing::internal::CaptureStdout();
    apply_mod_owned_clamps();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("tarnis: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3\n"),
              std::string::npos);
    EXPECT_NE(out.find("tarnis: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n"),
              std::string::npos);
    EXPECT_EQ(g_video_aspect_num, 4);
    EXPECT_EQ(g_video_aspect_den, 3);
    EXPECT_EQ(g_frame_interpolation, 0);

    setenv("PSX_FRAME_INTERPOLATION", "1", 1);
    setenv("PSX_FRAME_INTERPOLATION_FPS", "60", 1);
    apply_environment_overrides();
    EXPECT_EQ(g_frame_interpolation, 1);
    EXPECT_EQ(g_frame_interpolation_fps, 0); // 60 is not taken
    // 120 is taken where 60 was not.
    setenv("PSX_FRAME_INTERPOLATION_FPS", "120", 1);
    apply_environment_overrides();
    EXPECT_EQ(g_frame_interpolation_fps, 120);
}

// Each correction switch decides over its configured value when set, empty
// or not ("on" when not empty and its first character is not "0"); unset
// leaves the configured value. The mode and the tolerance reach PGXP after
// the two correction switches.
TEST_F(ConfigLayers, CorrectionSwitchesFollowTheEnvironment) {
    // Each row names the variable, the configured option, the getter for the effective state and
    // its setter.
    const struct {
        const char* name;
        int32_t* option;
        int (*effective)();
        void (*push)(int);
    } switches[] = {
        {"PSX_GEOMETRY_CORRECTION", &g_video_geometry_correction, gte_geometry_correction_enabled,
         gte_geometry_correction_set},
        {"PSX_PERSPECTIVE_TEXTURING", &g_video_perspective_texturing, gpu_texture_correction_enabled,
         gpu_texture_correction_set},
        {"PSX_PGXP_CPU_MODE", &g_video_pgxp_cpu_mode, pgxp_cpu_mode, pgxp_set_cpu_mode},
    };
    struct Case {
        const char* env; // null: unset
        int32_t configured, expected;
    };
    // Unset keeps the configured value. Empty text or a leading 0 gives 0, and any other text
    // gives 1.
    const Case cases[] = {
        {nullptr, 1, 1}, {nullptr, 0, 0}, {"", 1, 0},    {"", 0, 0},       {"1", 0, 1},
        {"0", 1, 0},     {"00", 1, 0},    {"yes", 0, 1}, {"banana", 0, 1}, {"0banana", 1, 0},
    };
    for (const auto& s : switches) {
        for (const Case& c : cases) {
            if (c.env)
                setenv(s.name, c.env, 1);
            else
                unsetenv(s.name);
            // All three options start at 0, so only the one under test is configured.
            g_video_geometry_correction = g_video_perspective_texturing = g_video_pgxp_cpu_mode = 0;
            *s.option = c.configured;
            // The effective state is first pushed to the opposite of the expected value, so a pass
            // shows that apply_correction_switches set it.
            s.push(!c.expected);
            apply_correction_switches();
            const std::string label = std::string(s.name) + (c.env ? std::string("=\"") + c.env + "\"" : " unset");
            EXPECT_EQ(s.effective(), c.expected) << label << " over configured " << c.configured;
            EXPECT_EQ(*s.option, c.expected) << label << ": the option takes the effective value";
        }
        unsetenv(s.name);
    }

    // The tolerance is pushed unchanged; geometry correction from the
    // environment turns PGXP on through the texture switch that follows it.
    setenv("PSX_GEOMETRY_CORRECTION", "1", 1);
    // The environment asks for geometry correction while both configured options are 0, and PGXP
    // still ends up on.
    g_video_geometry_correction = g_video_perspective_texturing = 0;
    // 0.125 is exact in binary, so comparing it with == is exact.
    g_video_pgxp_tolerance = 0.125f;
    apply_correction_switches();
    EXPECT_EQ(pgxp_tolerance(), 0.125f);
    EXPECT_EQ(gte_geometry_correction_enabled(), 1);
    EXPECT_EQ(pgxp_enabled(), 1);

    unsetenv("PSX_GEOMETRY_CORRECTION");
    // Nothing asks for either correction now, so PGXP ends up off.
    g_video_geometry_correction = g_video_pgxp_cpu_mode = 0;
    g_video_pgxp_tolerance = 0.5f;
    apply_correction_switches();
    EXPECT_EQ(pgxp_enabled(), 0);
}

// Each row rewrites settings.toml and reads it again. The rejected values 27, 112 and 1000 give
// 0x4F8 even after 26 was taken in the row before, so a refused chord resets to 0x4F8 rather than
// keeping the last value.
TEST_F(ConfigLayers, HotkeyChords) {
    const struct {
        int32_t value, want;
    } rows[] = {{27, 0x4F8}, {0, 0}, {105, 105}, {26, 26}, {112, 0x4F8}, {1000, 0x4F8}, {1001, 1001}};
    for (const auto& row : rows) {
        settings("[hotkeys]\nrewind_pad = " + std::to_string(row.value) + "\n");
        run_b();
        EXPECT_EQ(g_hotkey_pad_rewind, row.want) << row.value;
    }
}

// The settings path names disc 2 with different letter case, and it still picks entry 2 of the
// disc list, counted from 1.
TEST_F(ConfigLayers, SettingsDiscStemPicksTheDiscNumber) {
    cfg.discs = {(root / "Game (Disc 1).cue").string(), (root / "Game (Disc 2).cue").string()};
    settings("[disc]\npath = \"" + (root / "GAME (DISC 2).CUE").string() + "\"\n");
    run_b();
    EXPECT_EQ(cfg.disc_number, 2);

    // A named disc on the command line is not replaced by the settings path.
    ConfigState cli_cfg;
    cli_cfg.discs = cfg.discs;
    StartupContext cli = ctx;
    cli.disc_path = "/cli.cue";
    cli.disc_path_from_command_line = true;
    apply_user_settings(cli, cli_cfg);
    EXPECT_EQ(*cli.disc_path, "/cli.cue");
    // The settings path is not applied, so disc_number keeps 1.
    EXPECT_EQ(cli_cfg.disc_number, 1);
}

// A relative directory from the command line is taken relative to the executable's folder and made
// if it is missing. It replaces memcard_dir, and the card1 path from settings.toml is cleared.
TEST_F(ConfigLayers, CommandLineWritableStateDirectory) {
    settings("[memcard]\ncard1 = \"/x/card1.mcd\"\ndir = \"/x\"\n");
    run_b();
    EXPECT_EQ(cfg.memcard_card1, "/x/card1.mcd");
    ctx.memcard_dir = "rel/saves";
    std::error_code ec;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(apply_writable_state_dir(ctx, cfg, ec));
    const std::string out = testing::internal::GetCapturedStdout();
    const fs::path want = exe_dir / "rel" / "saves";
    EXPECT_EQ(out, "tarnis: CLI writable-state directory = " + want.string() + "\n");
    EXPECT_TRUE(fs::is_directory(want));
    EXPECT_EQ(cfg.memcard_dir, want.string());
    EXPECT_EQ(cfg.memcard_card1, "");

    // plain is a regular file, so plain/sub cannot be made, and the call returns false with ec
    // set.
    std::ofstream(root / "plain") << "x";
    ctx.memcard_dir = (root / "plain" / "sub").string();
    EXPECT_FALSE(apply_writable_state_dir(ctx, cfg, ec));
    EXPECT_TRUE(ec);

    // Without the option, settings.toml's directory stands over the game's.
    ConfigState layered;
    layered.game_memcard_dir = "/game";
    layered.memcard_dir = "/settings";
    StartupContext plain;
    EXPECT_TRUE(apply_writable_state_dir(plain, layered, ec));
    EXPECT_EQ(layered.memcard_dir, "/settings");
}

// One settings file sets values in three sections, and bios_explicit is set along with the BIOS
// path.
TEST_F(ConfigLayers, ValuesAreTakenInOrder) {
    settings("[bios]\npath = \"/s/bios.bin\"\n[audio]\nvolume = 40\n[netplay]\nlobby_url = \"wss://l\"\n");
    run_b();
    EXPECT_EQ(ctx.bios_path, "/s/bios.bin");
    EXPECT_TRUE(ctx.bios_explicit);
    EXPECT_EQ(host_volume_get(), 40);
    EXPECT_EQ(g_lnch_lobby_url, "wss://l");
    // A BIOS chosen on the command line stays.
    StartupContext cli;
    cli.argv0 = ctx.argv0;
    cli.bios_path = "/cli.bin";
    // bios_selected marks a command-line choice, which settings.toml does not replace.
    cli.bios_selected = true;
    apply_user_settings(cli, cfg);
    EXPECT_EQ(cli.bios_path, "/cli.bin");
}

// game_options.toml beside game.toml is read, with addresses accepted with or without 0x. Two
// valid options arm persistence to the path that game_options_persist_path gives for the state
// folder and the game id.
TEST_F(ConfigLayers, GameOptionsArmPersistence) {
    std::ofstream(root / "game.toml") << "";
    std::ofstream(root / "game_options.toml") << R"([[option]]
name = "volume"
addr = "800A0000"
size = 2
max = 127

[[option]]
name = "music"
addr = "0x800A0010"
size = 1
)";
    ctx.game_config_path = (root / "game.toml").string();
    cfg.game_id = "SLUS-99901";
    cfg.memcard_dir = (root / "state").string();
    testing::internal::CaptureStdout();
    apply_game_options(ctx, cfg);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tarnis: game options persistence armed (2 field(s)) -> " +
                  TarnisV4::game_options_persist_path(root / "state", "SLUS-99901").string() + "\n");

    // A size of 3 makes the whole file ignored, with nothing on stdout and a reason on stderr.
    std::ofstream(root / "game_options.toml") << "[[option]]\nname = \"x\"\naddr = \"800A0000\"\nsize = 3\n";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    apply_game_options(ctx, cfg);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("tarnis: game_options.toml ignored: ", 0), 0u);

    // The library quotes the line of a value of the wrong type; its
    // bidirectional override is shown escaped.
    std::ofstream(root / "game_options.toml") << "[[option]]\nname = 1 # \xE2\x80\xAE\n";
    testing::internal::CaptureStderr();
    apply_game_options(ctx, cfg);
    const std::string ignored = testing::internal::GetCapturedStderr();
    // The three raw bytes must not reach the output; only their \xNN escapes may.
    EXPECT_NE(ignored.find("name = 1 # \\xE2\\x80\\xAE\n"), std::string::npos) << ignored;
    EXPECT_EQ(ignored.find("\xE2\x80\xAE"), std::string::npos) << ignored;
    game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

} // namespace
