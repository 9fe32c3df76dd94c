// The launcher hand-off over a scripted launcher window: what main hands
// the launcher, and what a play, quit or failed window leaves behind.
#include "host/launcher_handoff.h"

#include "core/bios.h"
#include "host/boot_media.h"
#include "host/host_services.h"
#include "host/host_state.h"
#include "host/launcher_callbacks.h"
#include "host/netplay_session.h"
#include "host/runtime_paths.h"
#include "input/sio.h"
#include "tests/config/game_config/fixture.h"
#include "tests/host/bios_forge.h"
#include "tests/host/main_run.h"
#include "tests/support/discgen/discgen.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs run_launcher against a launcher window scripted in this file and checks both directions of
// the hand-off: the settings block and configuration the window is given, and what each return
// code leaves in the start-up context, the config state, the globals and the files beside the
// executable. The scripted window copies what it sees into g_script, applies the test's edit to
// the live block and returns the scripted result and disc. A one-entry BIOS registry serves either
// a retail or a bundled-OpenBIOS header. Fixture makes a fresh executable folder and resets the
// script, the backend, and the video and hotkey globals; the last tests reuse it for the callbacks
// and boot-media choices of a build with compiled backends.
BiosImageHeader g_retail = [] {
    BiosImageHeader h{};
    h.size = 524288;
    h.crc32 = 0x0BADF00Du;
    h.image_id = "RETAIL";
    return h;
}();
// bundled = 1 marks the image a shipped-only build carries.
BiosImageHeader g_own = [] {
    BiosImageHeader h{};
    h.size = 524288;
    h.crc32 = 0x0BADF00Eu;
    h.image_id = "OPENBIOS";
    h.bundled = 1;
    return h;
}();
// The only backend; tests switch its header between the two images.
BiosBackend g_backend = {&g_retail, nullptr, nullptr, nullptr, 0};

// The scripted window: what it was given, what it does, what it returns.
struct Script {
    // 2, the default, is a failed window, which continues and saves nothing.
    int result = 2;
    std::string chosen_disc;
    // Runs on the live block after the window has copied it, so block keeps what run_launcher sent
    // while the edit is what comes back.
    std::function<void(SelkaLauncherCSettings*)> edit;
    // Seen by the window.
    bool ran = false;
    SelkaLauncherCSettings block{};
    std::string window_title, subtitle, title, system_name;
    int renderer_count = 0, players = 0, pad_modes_free = -1, default_pad_mode = -1, offer_bios = -1;
    std::vector<std::string> assist_labels;
    bool has_prepare = false;
};
Script g_script;

} // namespace

extern "C" {
// A registry of one, so each BIOS lookup finds g_backend.
BiosBackend* const psx_bios_registry[] = {&g_backend};
const uint32_t psx_bios_registry_count = 1;

int selka_launcher_run_window(const char* title, SelkaLauncherCSettings* settings, const SelkaLauncherCConfig* config,
                              const char*, const char*, char* result, int result_size) {
    g_script.ran = true;
    g_script.block = *settings;
    g_script.window_title = title;
    // Null strings become empty so the checks can compare them.
    g_script.subtitle = config->subtitle ? config->subtitle : "";
    g_script.title = config->title ? config->title : "";
    g_script.system_name = config->system_name ? config->system_name : "";
    g_script.renderer_count = config->renderer_count;
    g_script.players = config->players;
    g_script.pad_modes_free = config->pad_modes_free;
    g_script.default_pad_mode = config->default_pad_mode;
    g_script.offer_bios = config->offer_bios;
    for (int i = 0; i < config->assist_count; i++)
        g_script.assist_labels.push_back(config->assist_labels[i]);
    g_script.has_prepare = config->prepare_disc != nullptr;
    if (g_script.edit)
        g_script.edit(settings);
    // The chosen disc goes back through result, cut to result_size.
    snprintf(result, size_t(result_size), "%s", g_script.chosen_disc.c_str());
    return g_script.result;
}
}

namespace {

// The executable's folder is a fresh one: APPIMAGE names a file there, so
// the sidecar files, which live beside the running executable, land in it.
struct Fixture {
    std::string dir; // the executable's folder
    StartupContext ctx;
    ConfigState cfg;
    Fixture() {
        dir = main_run::make_temp_dir();
        ctx.argv0 = dir + "/runner";
        main_run::write_text(ctx.argv0, "");
        // APPIMAGE naming the empty runner file makes dir the executable's folder, since a set
        // APPIMAGE decides that folder.
        setenv("APPIMAGE", ctx.argv0.c_str(), 1);
        g_lnch_argv0 = ctx.argv0;
        g_script = Script{};
        g_backend.header = &g_retail;
        // Width 800, renderer 1, no antialiasing and the two assist chords are what a test sees
        // unless it sets its own.
        g_video_win_w = 800;
        g_video_renderer = 1;
        g_video_aa = 0;
        g_hotkey_pad_rewind = 0x4F8;
        g_hotkey_pad_save_state_menu = 0x7F8;
    }
    ~Fixture() {
        unsetenv("APPIMAGE");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    LauncherOutcome run() {
        // joined counts the calls of the callback run_launcher is given.
        return run_launcher(ctx, cfg, [this] { joined++; });
    }
    std::string file(const std::string& name) const { return main_run::read_text(dir + "/" + name); }
    bool exists(const std::string& name) const { return fs::exists(dir + "/" + name); }
    int joined = 0;
};

TEST(LauncherHandoff, Conversions) {
    struct Width {
        int width, step;
    } widths[] = {{800, 2}, {1280, 4}, {1920, 4}, {300, 1}, {0, 1}, {959, 2}, {960, 3}};
    for (const Width& w : widths)
        EXPECT_EQ(launcher_window_size_step(w.width), w.step) << w.width;
    // Deadzones run from 0 to 32767: 3277 shows as 10 %, yet 10 % maps back to 3276, one less, so
    // the round trip does not return the start value.
    EXPECT_EQ(launcher_deadzone_percent(3277), 10);
    EXPECT_EQ(deadzone_from_launcher_percent(10), 3276);
    EXPECT_EQ(launcher_deadzone_percent(0), 0);
    EXPECT_EQ(launcher_deadzone_percent(32767), 100);
    struct Hint {
        const char* region;
        const char* id;
        const char* hint;
    } hints[] = {{"", "SLPM-86000", "(Japan)"},
                 {"", "slus-99901", "(USA)"},
                 {"", "LSP-12345", "(USA)"},
                 {"", "SCES-00001", "(Europe)"},
                 {"", "SL", ""},
                 {"", "ABCD-1", ""},
                 {"(World)", "SLPM-1", "(World)"}};
    // The id's prefix picks the region in either case; SL alone or an unknown prefix gives no
    // hint, and a region already given wins over the id.
    for (const Hint& h : hints)
        EXPECT_EQ(launcher_region_hint(h.region, h.id), h.hint) << h.id;
}

TEST(LauncherHandoff, SettingsBlockHandedToTheWindow) {
    Fixture f;
    f.cfg.game_id = "SLPM-86000";
    f.cfg.window_title = "Moon";
    f.cfg.p1_deadzone = 3277;
    g_video_win_w = 800;
    struct Chord {
        int value, shown;
    } chords[] = {{27, 0x4F8}, {99, 0x4F8}, {112, 0x4F8}, {1000, 0x4F8}, {1001, 1001}, {26, 26}, {100, 100}};
    for (const Chord& c : chords) {
        g_hotkey_pad_rewind = c.value;
        // The script is cleared before each chord so each run is checked on its own.
        g_script = Script{};
        EXPECT_EQ(f.run(), LauncherOutcome::Continue);
        ASSERT_TRUE(g_script.ran);
        EXPECT_EQ(g_script.block.assist_pad[0], c.shown) << c.value;
    }
    // The fields below come from the last run: width 800 gives scale 2 and deadzone 3277 gives 10
    // %.
    EXPECT_EQ(g_script.block.window_scale, 2);
    EXPECT_EQ(g_script.block.deadzone_pct[0], 10);
    EXPECT_EQ(g_script.block.source[0], 1);
    EXPECT_EQ(g_script.block.pad_mode[0], 2) << "the keyboard is a digital pad";
    EXPECT_EQ(g_script.block.assist_pad[1], 0x7F8);
    EXPECT_EQ(g_script.block.output_mode, 2);
    // The SLPM id yields the Japan subtitle.
    EXPECT_EQ(g_script.subtitle, "(Japan)");
    EXPECT_EQ(g_script.window_title, "Moon - Launcher");
    EXPECT_EQ(g_script.system_name, "PLAYSTATION");
    EXPECT_EQ(g_script.renderer_count, 2);
    EXPECT_EQ(g_script.assist_labels, (std::vector<std::string>{"Rewind", "Save states"}));
    // g_retail is a selectable image, so the window offers a BIOS choice.
    EXPECT_EQ(g_script.offer_bios, 1) << "a selectable BIOS exists";
    EXPECT_FALSE(g_script.has_prepare) << "no tools/prepare_disc.py beside the executable";
    // A failed window (result 2) continues and saves nothing.
    EXPECT_FALSE(f.exists("settings.toml"));
    EXPECT_FALSE(f.exists("bios.cfg"));
}

// What game.toml says of players and pad modes reaches the window's
// configuration: a game that locks digital pads fixes every player at 2.
// Applying a game.toml sets option variables the other cases rely on, so
// each case runs in a child process.
TEST(LauncherHandoff, GameDescriptionFromGameToml) {
    struct Case {
        const char* controller;
        int players, pad_modes_free, default_pad_mode;
    } cases[] = {
        {"", 1, 1, 1},
        {"[controller]\ndefault_mode = \"digital\"\nlock_mode = true\n", 4, 0, 2},
        {"[controller]\ndefault_mode = \"analog\"\n", 4, 1, 1},
    };
    for (const Case& c : cases) {
        // players is left out of the file for 1, so that count comes from the default.
        const std::string players = c.players == 1 ? "" : "players = " + std::to_string(c.players) + "\n";
        game_config_test::Project project("[game]\nname = \"Moon\"\nexe = \"GAME.EXE\"\n" + players +
                                          "[recompiler]\nseeds = \"seeds.txt\"\n" + c.controller);
        const TarnisV4::GameConfig game = project.load();
        // Flushing before fork keeps buffered output from being written by both processes.
        fflush(stdout);
        fflush(stderr);
        const pid_t pid = fork();
        // The child applies the game.toml and runs the launcher; its verdict reaches the parent
        // only as the exit status.
        if (pid == 0) {
            bool seen = false;
            {
                Fixture f;
                testing::internal::CaptureStdout();
                apply_game_config(game, f.ctx, f.cfg);
                testing::internal::GetCapturedStdout();
                seen = f.run() == LauncherOutcome::Continue && g_script.ran && g_script.title == "Moon" &&
                       g_script.players == c.players && g_script.pad_modes_free == c.pad_modes_free &&
                       g_script.default_pad_mode == c.default_pad_mode;
                if (!seen)
                    fprintf(stderr, "window saw title \"%s\", players %d, pad_modes_free %d, default_pad_mode %d\n",
                            g_script.title.c_str(), g_script.players, g_script.pad_modes_free,
                            g_script.default_pad_mode);
            }
            // _exit ends the child without the parent's exit handlers or static destructors; the
            // inner scope has already run Fixture's destructor.
            _exit(seen ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.controller;
    }
}

// A netplay launch the lobby left in the block's host area reaches main's
// netplay settings field by field; the launcher only carries the bytes.
TEST(LauncherHandoff, LobbyLaunchThroughTheHostArea) {
    struct Case {
        const char* name;
        SelkaLauncherCLobbyLaunch lobby;
        int32_t mode, players;
        const char* line;
    };
    // Builds a lobby record with present set; bind and peer are cut to the record's fields by
    // snprintf.
    auto record = [](int32_t slot, int32_t input, uint32_t session, int32_t delay, int32_t prediction,
                     uint32_t force_turn, uint32_t rollback, int32_t peers, uint32_t mask, const char* bind,
                     const char* peer) {
        SelkaLauncherCLobbyLaunch r{};
        r.present = 1;
        r.local_slot = slot;
        r.input_player = input;
        r.session_id = session;
        r.delay = delay;
        r.prediction = prediction;
        r.force_turn = force_turn;
        r.rollback = rollback;
        r.peer_count = peers;
        r.peer_mask = mask;
        snprintf(r.bind, sizeof r.bind, "%s", bind);
        snprintf(r.peer, sizeof r.peer, "%s", peer);
        return r;
    };
    // The mode follows the rollback flag (0 or 1), players is the peer count with 0 raised to 1,
    // slots stays 1, and the mask is printed in lowercase hex, 0xB as 0xb.
    const Case cases[] = {
        {"delay, two peers", record(1, 1, 77, 3, 5, 0, 0, 2, 0x3, "0.0.0.0:7777", "10.0.0.2:7777"), 0, 2,
         "tarnis: launcher netplay slot=1 slots=2 mask=0x3 bind=0.0.0.0:7777 peer=10.0.0.2:7777 session=77\n"},
        {"rollback, four peers, TURN forced",
         record(2, 3, 9001, 1, 7, 1, 1, 4, 0xB, "127.0.0.1:6000", "relay.example:6001"), 1, 4,
         "tarnis: launcher netplay slot=2 slots=4 mask=0xb bind=127.0.0.1:6000 peer=relay.example:6001 "
         "session=9001\n"},
        {"no peer count", record(0, -1, 5, 2, 4, 0, 1, 0, 0x1, "0.0.0.0:7000", "10.0.0.9:7000"), 1, 1,
         "tarnis: launcher netplay slot=0 slots=1 mask=0x1 bind=0.0.0.0:7000 peer=10.0.0.9:7000 session=5\n"},
    };
    for (const Case& c : cases) {
        Fixture f;
        g_script.result = 0;
        // The record is copied byte for byte into the block's host area, as the lobby leaves it.
        g_script.edit = [&c](SelkaLauncherCSettings* b) { memcpy(b->host_netplay, &c.lobby, sizeof c.lobby); };
        testing::internal::CaptureStdout();
        EXPECT_EQ(f.run(), LauncherOutcome::Continue) << c.name;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << c.name << "\n" << out;
        const NetplayConfig& n = f.ctx.netplay;
        EXPECT_EQ(n.enabled, 1) << c.name;
        EXPECT_EQ(n.slot, c.lobby.local_slot) << c.name;
        EXPECT_EQ(n.input_player, c.lobby.input_player) << c.name;
        EXPECT_EQ(n.session_id, c.lobby.session_id) << c.name;
        EXPECT_EQ(n.delay, c.lobby.delay) << c.name;
        EXPECT_EQ(n.prediction, c.lobby.prediction) << c.name;
        EXPECT_EQ(n.force_turn, int32_t(c.lobby.force_turn)) << c.name;
        EXPECT_EQ(n.mode, c.mode) << c.name << ": the record's rollback flag picks the mode";
        EXPECT_EQ(n.slots, 1) << c.name;
        EXPECT_EQ(n.players, c.players) << c.name << ": the peer count, at least 1";
        EXPECT_EQ(n.slot_mask, c.lobby.peer_mask) << c.name;
        EXPECT_STREQ(n.bind, c.lobby.bind) << c.name;
        EXPECT_STREQ(n.peer, c.lobby.peer) << c.name;
        EXPECT_TRUE(g_netplay_from_lobby) << c.name << ": its end returns to the lobby";
    }

    // A plain play afterwards is no lobby session.
    Fixture f;
    // Each Fixture is new, but g_netplay_from_lobby is a global still set by the last lobby case,
    // so this play must clear it.
    g_script.result = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.run(), LauncherOutcome::Continue);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(g_netplay_from_lobby);
}

TEST(LauncherHandoff, SkippedLauncherNeverOpens) {
    Fixture f;
    // skip_launcher keeps the window closed, and force_launcher opens it anyway.
    f.ctx.skip_launcher = true;
    EXPECT_EQ(f.run(), LauncherOutcome::Continue);
    EXPECT_FALSE(g_script.ran);
    f.ctx.force_launcher = true;
    EXPECT_EQ(f.run(), LauncherOutcome::Continue);
    EXPECT_TRUE(g_script.ran);
}

TEST(LauncherHandoff, QuitEndsWithItsLine) {
    Fixture f;
    // Result 1 quits with one line on stdout, one call of the callback and no settings written.
    g_script.result = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.run(), LauncherOutcome::Quit);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tarnis: launcher closed; exiting.\n");
    EXPECT_EQ(f.joined, 1);
    EXPECT_FALSE(f.exists("settings.toml"));
}

// A close after a refused PLAY: the choices it hands back are saved as a
// play saves them, and the program still ends as at a quit.
TEST(LauncherHandoff, CloseAfterARefusedPlayKeepsItsChoices) {
    Fixture f;
    const std::string bios = f.dir + "/SCPH5552.BIN";
    main_run::write_text(bios, std::string(524288, '\0'));
    const std::string disc = f.dir + "/Game.iso";
    main_run::write_text(disc, "");
    // This result saves bios.cfg, disc.cfg and settings.toml as a play does, yet still returns
    // Quit.
    g_script.result = SELKA_LAUNCHER_QUIT_KEEP_CHOICES;
    g_script.chosen_disc = disc;
    g_script.edit = [&](SelkaLauncherCSettings* b) {
        snprintf(b->bios_path, sizeof b->bios_path, "%s", bios.c_str());
        b->window_width = 1600;
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.run(), LauncherOutcome::Quit);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tarnis: launcher closed; exiting.\n");
    EXPECT_EQ(f.joined, 1);
    EXPECT_EQ(f.file("bios.cfg"), bios + "\n");
    EXPECT_EQ(f.file("disc.cfg"), disc + "\n");
    const TarnisV4::UserSettings saved = TarnisV4::load_user_settings(f.dir + "/settings.toml");
    EXPECT_EQ(saved.window_width, 1600) << f.file("settings.toml");
    EXPECT_EQ(saved.disc_path, disc) << f.file("settings.toml");
}

// @DIR@ stands for the executable's folder.
const char* const kGoldenSettings = R"(# tarnis user settings - written by the launcher. Safe to hand-edit.
# Overrides the bundled game.toml; the command line overrides this file.

[video]
renderer          = "software"
supersampling     = 1
window_width      = 1280
antialiasing      = false
texture_filtering = "nearest"
fmv_filter        = "nearest"
geometry_correction   = false
perspective_texturing = false
crt_filter        = "raw"
fast_boot         = false
bios_hle          = false
fullscreen        = 0
frame_interpolation = false
frame_interpolation_fps = 0
aspect_ratio      = "16:9"
rewind            = false
rewind_depth      = 50
rewind_interval   = 15

[audio]
volume = 100
frequency = 44100
spu_hq = false

[hotkeys]
rewind_pad = 1272
save_state_menu_pad = 2040

[launcher]
skip_launcher = false

[bios]
path = "@DIR@/SCPH5552.BIN"

[disc]
path = "@DIR@/Game.iso"

[memcard]
card1   = "@DIR@/card1.mcd"
card2   = "@DIR@/card2.mcd"
enable1 = true
enable2 = true

[controller]
p1_device = "gamepad"
p1_mode   = "analog"
p1_deadzone = 3276
multitap  = false
multitap_analog = true
deadzone  = 3276
)";

// Replaces each five-character @DIR@ with dir, searching on after the inserted text so a dir
// containing @DIR@ is not expanded again.
std::string with_dir(std::string text, const std::string& dir) {
    for (size_t at = text.find("@DIR@"); at != std::string::npos; at = text.find("@DIR@", at + dir.size()))
        text.replace(at, 5, dir);
    return text;
}

TEST(LauncherHandoff, PlaySavesTheChoices) {
    Fixture f;
    const std::string bios = f.dir + "/SCPH5552.BIN";
    main_run::write_text(bios, std::string(524288, '\0'));
    const std::string disc = f.dir + "/Game.iso";
    main_run::write_text(disc, "");
    const std::string game_toml = f.dir + "/game.toml";
    main_run::write_text(game_toml, "[game]\nname = \"Moon\"\n");
    f.ctx.game_config_path = game_toml;
    g_script.result = 0;
    g_script.chosen_disc = disc;
    // Block values and their saved forms in the golden file: source 2 is gamepad, pad_mode 1
    // analog, renderer 0 software, aspect 1 16:9, deadzone 10 % is 3276, and chord 27 stays at
    // 0x4F8, written as 1272.
    g_script.edit = [&](SelkaLauncherCSettings* b) {
        snprintf(b->bios_path, sizeof b->bios_path, "%s", bios.c_str());
        b->deadzone_pct[0] = 10;
        b->source[0] = 2;
        b->pad_mode[0] = 1;
        b->renderer = 0;
        b->window_width = 1280;
        b->assist_pad[0] = 27;
        b->multitap_analog = 1;
        b->aspect = 1;
    };
    EXPECT_EQ(f.run(), LauncherOutcome::Continue);
    EXPECT_EQ(f.file("bios.cfg"), bios + "\n");
    EXPECT_EQ(f.file("disc.cfg"), disc + "\n");
    EXPECT_EQ(f.ctx.bios_path, bios);
    EXPECT_EQ(f.cfg.p1_deadzone, 3276);
    EXPECT_EQ(f.cfg.p1_device, "gamepad");
    EXPECT_EQ(g_hotkey_pad_rewind, 0x4F8);
    EXPECT_EQ(g_video_renderer, 0);
    // multitap_analog goes into game.toml, not settings.toml.
    EXPECT_NE(main_run::read_text(game_toml).find("multitap_analog = true"), std::string::npos)
        << main_run::read_text(game_toml);
    const std::string settings = f.file("settings.toml");
    // The whole file is compared byte for byte, with @DIR@ made the fixture's folder.
    EXPECT_EQ(settings, with_dir(kGoldenSettings, f.dir));
}

// The window shows the current language by its place in the game's list and
// hands back a place; one outside the list changes nothing.
TEST(LauncherHandoff, LanguageGoesByItsPlaceInTheGamesList) {
    struct Case {
        std::string current;
        int shown, chosen;
        std::string after;
    } cases[] = {{"fr", 1, 2, "de"}, {"it", 0, 0, "en"}, {"fr", 1, 7, "fr"}, {"fr", 1, -1, "fr"}};
    for (const Case& c : cases) {
        Fixture f;
        f.cfg.languages = {"en", "fr", "de"};
        f.cfg.language = c.current;
        g_script.result = 0;
        g_script.edit = [&](SelkaLauncherCSettings* b) { b->language = c.chosen; };
        EXPECT_EQ(f.run(), LauncherOutcome::Continue);
        EXPECT_EQ(g_script.block.language, c.shown) << c.current;
        EXPECT_EQ(f.cfg.language, c.after) << c.current << " then " << c.chosen;
        const bool written = f.file("settings.toml").find("language = \"" + c.after + "\"") != std::string::npos;
        EXPECT_EQ(written, c.chosen >= 0 && c.chosen < 3) << f.file("settings.toml");
    }
}

TEST(LauncherHandoff, PlayWithoutABiosInAShippedOnlyBuild) {
    Fixture f;
    // With the bundled header the build is shipped-only: a play with no BIOS chosen writes an
    // empty bios.cfg and boots bios/openbios.bin, not marked explicit.
    g_backend.header = &g_own;
    g_script.result = 0;
    EXPECT_EQ(f.run(), LauncherOutcome::Continue);
    EXPECT_EQ(f.file("bios.cfg"), "\n");
    EXPECT_EQ(f.ctx.bios_path, "bios/openbios.bin");
    EXPECT_FALSE(f.ctx.bios_explicit);
}

// A settings.toml that start-up could not load (here one far over any
// reader's size limit) is set aside beside an older copy before PLAY saves
// the choices in its place; the next save replaces the new file in place.
TEST(LauncherHandoff, PlaySetsAsideASettingsFileThatWasNotLoaded) {
    Fixture f;
    const std::string path = f.dir + "/settings.toml";
    const std::string text = "[video]\nrenderer = \"software\"\n";
    main_run::write_text(path, text);
    // Growing the file to 64 MiB keeps its readable head; .bad is already taken, so the set-aside
    // must use .bad.1.
    fs::resize_file(path, 64u << 20);
    main_run::write_text(path + ".bad", "old copy");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    apply_user_settings(f.ctx, f.cfg);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(testing::internal::GetCapturedStderr().find("The file was left where it is"), std::string::npos);
    ASSERT_EQ(fs::file_size(path), 64u << 20);

    // The first play sets the unread file aside and says so; the second replaces the file the
    // first play wrote, with no further copy or message.
    for (int width : {1600, 1920}) {
        g_script = Script{};
        g_script.result = 0;
        g_script.edit = [width](SelkaLauncherCSettings* b) { b->window_width = width; };
        testing::internal::CaptureStderr();
        EXPECT_EQ(f.run(), LauncherOutcome::Continue);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("preserved as") != std::string::npos, width == 1600) << err;
        EXPECT_EQ(TarnisV4::load_user_settings(path).window_width, width);
    }
    EXPECT_EQ(f.file("settings.toml.bad"), "old copy");
    ASSERT_TRUE(f.exists("settings.toml.bad.1")) << "the unread file was replaced without a copy";
    // The set-aside copy is the whole 64 MiB original with its head unchanged, and the second play
    // made no .bad.2.
    EXPECT_EQ(fs::file_size(path + ".bad.1"), 64u << 20);
    std::string head(text.size(), '\0');
    std::ifstream(path + ".bad.1", std::ios::binary).read(head.data(), std::streamsize(head.size()));
    EXPECT_EQ(head, text) << "the set-aside file is the player's";
    EXPECT_FALSE(f.exists("settings.toml.bad.2"));
}

// A play without a BIOS chosen still writes bios.cfg (empty: the build's
// own), and the message says so; with a game.toml it names that too.
TEST(LauncherHandoff, FailedSaveIsReported) {
    const struct {
        bool with_game_toml;
        std::string kept;
    } cases[] = {
        {false, "the BIOS choice was saved to bios.cfg, the launcher's other choices apply to this run only"},
        {true, "the BIOS and multitap analog choices were saved to bios.cfg and game.toml, the launcher's other "
               "choices apply to this run only"},
    };
    for (const auto& c : cases) {
        Fixture f;
        // A non-empty folder named settings.toml cannot be replaced by a file, so the save fails.
        fs::create_directories(f.dir + "/settings.toml/in-the-way");
        if (c.with_game_toml) {
            main_run::write_text(f.dir + "/game.toml", "[game]\nname = \"Moon\"\n");
            f.ctx.game_config_path = f.dir + "/game.toml";
        }
        g_script.result = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(f.run(), LauncherOutcome::Continue);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "tarnis: could not save settings.toml to " + f.dir + "/settings.toml; " + c.kept + "\n");
        // No BIOS was chosen, so bios.cfg holds only a newline.
        EXPECT_EQ(f.file("bios.cfg"), "\n");
        if (c.with_game_toml) {
            EXPECT_NE(f.file("game.toml").find("\n[controller]\nmultitap_analog = "), std::string::npos)
                << f.file("game.toml");
        }
    }
}

// A settings.toml that start-up could not load stays as it is when it
// cannot be set aside (every name beside it taken); the play's BIOS and disc
// still go to their sidecar files and multitap analog to game.toml, and the
// message names those it wrote, and only those.
TEST(LauncherHandoff, ASettingsFileThatCannotBeSetAsideStaysAndTheMessageNamesWhatWasSaved) {
    // The four kinds of game.toml, each with a different effect on the multitap analog save.
    enum class Game {
        none,         // no game.toml
        written,      // multitap analog goes into [controller]
        refused,      // a quoted key the line edit does not see: left alone
        digital_lock, // the game locks its pad to digital: not written
    };
    const std::string game_text = "[game]\nname = \"Moon\"\n";
    const std::string refused_text = "[controller]\n\"multitap_analog\" = true\n";
    const struct {
        bool bios_blocked, disc_blocked; // a folder in the sidecar file's place
        Game game;
        std::string kept;
    } cases[] = {
        {false, false, Game::none,
         "the BIOS and disc choices were saved to bios.cfg and disc.cfg, the launcher's other choices apply to this "
         "run only"},
        {true, false, Game::none,
         "the disc choice was saved to disc.cfg, the launcher's other choices apply to this run only"},
        {false, true, Game::none,
         "the BIOS choice was saved to bios.cfg, the launcher's other choices apply to this run only"},
        {true, true, Game::none, "the launcher's choices apply to this run only"},
        {false, false, Game::written,
         "the BIOS, disc and multitap analog choices were saved to bios.cfg, disc.cfg and game.toml, the launcher's "
         "other choices apply to this run only"},
        {true, false, Game::written,
         "the disc and multitap analog choices were saved to disc.cfg and game.toml, the launcher's other choices "
         "apply to this run only"},
        {true, true, Game::written,
         "the multitap analog choice was saved to game.toml, the launcher's other choices apply to this run only"},
        {false, false, Game::refused,
         "the BIOS and disc choices were saved to bios.cfg and disc.cfg, the launcher's other choices apply to this "
         "run only"},
        {true, true, Game::digital_lock, "the launcher's choices apply to this run only"},
    };
    // The unclosed table header makes start-up fail to read the file.
    const std::string broken = "[video]\nrenderer = \"software\"\n[[[broken\n";
    for (const auto& c : cases) {
        Fixture f;
        const std::string path = f.dir + "/settings.toml";
        main_run::write_text(path, broken);
        // Taking .bad and .bad.1 to .bad.999 leaves no name to set the broken file aside under.
        main_run::write_text(path + ".bad", "");
        for (int n = 1; n < 1000; n++)
            main_run::write_text(path + ".bad." + std::to_string(n), "");
        // A folder at a sidecar's path makes that save fail and drops it from the message.
        if (c.bios_blocked)
            fs::create_directories(f.dir + "/bios.cfg");
        if (c.disc_blocked)
            fs::create_directories(f.dir + "/disc.cfg");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        apply_user_settings(f.ctx, f.cfg);
        testing::internal::GetCapturedStdout();
        // Start-up must already have rejected the file for the play's save to take this path.
        ASSERT_NE(testing::internal::GetCapturedStderr().find("The broken file was left at"), std::string::npos);

        const std::string game_toml = f.dir + "/game.toml";
        const std::string game_before = c.game == Game::refused ? refused_text : game_text;
        if (c.game != Game::none) {
            main_run::write_text(game_toml, game_before);
            f.ctx.game_config_path = game_toml;
        }
        // A digital lock, controller_mode_locked with mode 2, keeps multitap analog out of
        // game.toml.
        if (c.game == Game::digital_lock) {
            f.cfg.controller_mode_locked = true;
            f.cfg.game_controller_mode = 2;
        }
        const std::string bios = f.dir + "/SCPH5552.BIN", disc = f.dir + "/Game.iso";
        main_run::write_text(bios, std::string(524288, '\0'));
        main_run::write_text(disc, "");
        g_script.result = 0;
        g_script.chosen_disc = disc;
        g_script.edit = [&](SelkaLauncherCSettings* b) {
            snprintf(b->bios_path, sizeof b->bios_path, "%s", bios.c_str());
            b->multitap_analog = 1;
        };
        testing::internal::CaptureStderr();
        EXPECT_EQ(f.run(), LauncherOutcome::Continue);
        // The message lists the choices saved and their files in the same order, joined by commas
        // and a final "and".
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "tarnis: settings.toml could not be read at start-up nor set aside, so it was left at " + path +
                      "; " + c.kept + "\n");
        EXPECT_EQ(f.file("settings.toml"), broken) << "the player's file is left as it was";
        if (!c.bios_blocked) {
            EXPECT_EQ(f.file("bios.cfg"), bios + "\n");
        }
        if (!c.disc_blocked) {
            EXPECT_EQ(f.file("disc.cfg"), disc + "\n");
        }
        if (c.game == Game::written) {
            // The written case appends a [controller] section after the existing text.
            EXPECT_EQ(f.file("game.toml"), game_text + "\n[controller]\nmultitap_analog = true\n");
        } else if (c.game != Game::none) {
            EXPECT_EQ(f.file("game.toml"), game_before) << "game.toml is left as it was";
        }
    }
}

// The BIOS callback in a build with compiled backends.
TEST(LauncherCallbacksCompiled, BiosVerdicts) {
    Fixture f;
    bios_forge::write(f.dir + "/retail.bin", bios_forge::rom(524288, 0x0BADF00Du));
    bios_forge::write(f.dir + "/other.bin", bios_forge::rom(524288, 0x01020304u));
    struct Case {
        BiosImageHeader* header;
        std::string path;
        int32_t usable, mismatch, needs_generate;
        const char* message;
    } cases[] = {
        {&g_retail, f.dir + "/retail.bin", 1, 1, 0, "CRC32 0BADF00D (this build expects SCPH-5552, CRC32 D786F0B9)."},
        {&g_retail, f.dir + "/other.bin", 0, 1, 1,
         "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS)."},
        {&g_retail, "", 0, 0, 0, "PlayStation BIOS required (SCPH5552.BIN)."},
        {&g_own, "", 1, 0, 0, "Using bundled OpenBIOS."},
    };
    // With the retail backend, its own CRC is usable but flagged against SCPH-5552's, another CRC
    // needs a rebuild, and no path asks for a BIOS; with the bundled backend, no path is usable.
    for (const Case& c : cases) {
        g_backend.header = c.header;
        SelkaLauncherCBiosVerify v;
        EXPECT_EQ(launcher_bios_verify(c.path.c_str(), &v), 1);
        EXPECT_EQ(v.usable, c.usable) << c.path;
        EXPECT_EQ(v.crc_mismatch, c.mismatch) << c.path;
        EXPECT_EQ(v.needs_generate, c.needs_generate) << c.path;
        EXPECT_STREQ(v.message, c.message);
    }
}

// Boot media in a build with compiled backends (choose_bios, choose_disc).
TEST(BootMedia, ShippedOnlyBuildBootsItsBundledImage) {
    Fixture f;
    g_backend.header = &g_own;
    s_openbios_allowed = 1;
    std::string chosen;
    testing::internal::CaptureStderr();
    // A shipped-only build with no bios/openbios.bin beside the executable: choose_bios fails and
    // explains why on stderr.
    EXPECT_FALSE(choose_bios(f.ctx, &chosen));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Bundled BIOS Missing: This build ships its own BIOS (OPENBIOS), but the bundled image is missing or "
              "does not match.\n\nExpected next to the executable:\nbios/openbios.bin\n\nReinstall or rebuild.\n"
              "tarnis: no BIOS selected; exiting.\n");

    fs::create_directories(f.dir + "/bios");
    // A forged ROM with the bundled CRC is accepted and g_backend becomes the active backend.
    bios_forge::write(f.dir + "/bios/openbios.bin", bios_forge::rom(524288, g_own.crc32));
    EXPECT_TRUE(choose_bios(f.ctx, &chosen));
    EXPECT_EQ(fs::path(chosen), fs::path(f.dir + "/bios/openbios.bin"));
    EXPECT_EQ(psx_bios_active, &g_backend);
}

TEST(BootMedia, RememberedDiscStandsInForAMissingCandidate) {
    Fixture f;
    discgen::DiscSpec spec;
    spec.data_sectors = 300;
    spec.audio_sectors = 0;
    const std::string cue = discgen::write_two_track_set(f.dir, spec).cue;
    f.cfg.game_id = "SLUS-99901";
    // The candidate path does not exist; disc.cfg, written beside the executable, names the
    // generated cue instead.
    f.ctx.disc_path = f.dir + "/gone.cue";
    write_cached_path(f.ctx.argv0.c_str(), "disc.cfg", cue);
    std::string chosen;
    // true means a game is present, so a disc is required.
    EXPECT_TRUE(choose_disc(f.ctx, f.cfg, true, &chosen));
    EXPECT_EQ(chosen, cue);

    // Nothing usable: explained, and a game cannot start without its disc.
    fs::remove(f.dir + "/disc.cfg");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(choose_disc(f.ctx, f.cfg, true, &chosen));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Tarnis — game disc image needed: Step 2 of 2 — game disc image"), std::string::npos) << err;
    EXPECT_TRUE(main_run::ends_with(err, "tarnis: no disc image selected; exiting.\n")) << err;
    // Without a game the machine starts with an empty drive.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(choose_disc(f.ctx, f.cfg, false, &chosen));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(chosen, "");
}

} // namespace
