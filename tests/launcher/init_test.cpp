// Initialisation: what the model makes of the host's configuration and
// settings, which values it repairs, and when the first-run wizard opens.
#include "tests/launcher/model_fixture.h"

#include <functional>

namespace {

using namespace model_test;

// Passing no settings, no configuration and no game path still gives a fully defined model. The
// 0xCD fill beforehand means every field checked here must have been written by init, not left
// over from the memory. The last call passes a null model and must simply return.
TEST(LauncherInit, WithoutConfigOrSettings) {
    LauncherModel m;
    memset(&m, 0xCD, sizeof m);
    launcher_model_init(&m, nullptr, nullptr, nullptr);
    EXPECT_STREQ(m.title, "Unknown Game");
    EXPECT_STREQ(m.subtitle, "");
    EXPECT_EQ(m.players, 2);
    EXPECT_STREQ(m.media_noun, "ROM");
    EXPECT_EQ(m.profile, &kSystemProfileSnes);
    EXPECT_EQ(m.disc_selected, -1);
    EXPECT_FALSE(m.has_rom);
    EXPECT_STREQ(m.rom_size_text, "--");
    EXPECT_STREQ(m.rom_file_name, "(none)");
    EXPECT_EQ(m.view, 0);
    EXPECT_EQ(m.result, 0);
    launcher_model_init(nullptr, nullptr, nullptr, nullptr);
}

// One row of the table. `what` names the row in the failure trace. `given` edits the settings and
// configuration before init. `check` asserts on the model that comes out.
struct Case {
    const char* what;
    std::function<void(SelkaLauncherCSettings&, SelkaLauncherCConfig&)> given;
    std::function<void(const LauncherModel&)> check;
};

// Each row starts from sane_settings and psx_config, changes one thing, and checks whether init
// keeps, clamps or replaces it. Players 0 comes back as 2, the same default as with no
// configuration. 9 is cut to 8, and 1 is kept.
TEST(LauncherInit, CopiesAndRepairs) {
    // Four entries whose third path is empty. The expected count of 2 shows the roster ends at the
    // first entry without a path, and the entries after it are dropped.
    static const SelkaLauncherCDisc kRosterHole[] = {
        {1, nullptr, "/g/one.cue"}, {2, nullptr, "/g/two.cue"}, {3, nullptr, ""}, {4, nullptr, "/g/four.cue"}};
    // The first entry has a null path, so nothing of this roster survives.
    static const SelkaLauncherCDisc kNoFirst[] = {{1, nullptr, nullptr}, {2, nullptr, "/g/two.cue"}};
    const Case cases[] = {
        {"players 0", [](auto&, auto& c) { c.players = 0; }, [](auto& m) { EXPECT_EQ(m.players, 2); }},
        {"players 9", [](auto&, auto& c) { c.players = 9; }, [](auto& m) { EXPECT_EQ(m.players, 8); }},
        {"players 1", [](auto&, auto& c) { c.players = 1; }, [](auto& m) { EXPECT_EQ(m.players, 1); }},
        {"a profile by name, any case", [](auto&, auto& c) { c.system_name = "nintendo 64"; },
         [](auto& m) { EXPECT_EQ(m.profile, &kSystemProfileN64); }},
        {"an unknown name offering a renderer",
         [](auto&, auto& c) {
             // The whole configuration is zeroed so that only system_name and offer_renderer
             // decide the profile. An unknown name with offer_renderer set falls to the PSX
             // profile.
             c = SelkaLauncherCConfig{};
             c.system_name = "ATARI";
             c.offer_renderer = 1;
         },
         [](auto& m) { EXPECT_EQ(m.profile, &kSystemProfilePsx); }},
        {"an unknown name offering nothing",
         [](auto&, auto& c) {
             // Without offer_renderer, the same unknown name falls to the SNES profile, the same
             // one a null configuration gets.
             c = SelkaLauncherCConfig{};
             c.system_name = "ATARI";
         },
         [](auto& m) { EXPECT_EQ(m.profile, &kSystemProfileSnes); }},
        {"rewind interval 30", [](auto& s, auto&) { s.rewind_interval = 30; },
         [](auto& m) { EXPECT_EQ(m.settings.rewind_interval, 15); }},
        {"rewind interval 12", [](auto& s, auto&) { s.rewind_interval = 12; },
         [](auto& m) { EXPECT_EQ(m.settings.rewind_interval, 12); }},
        {"rewind depth 75", [](auto& s, auto&) { s.rewind_depth = 75; },
         [](auto& m) { EXPECT_EQ(m.settings.rewind_depth, 50); }},
        {"renderer 7", [](auto& s, auto&) { s.renderer = 7; }, [](auto& m) { EXPECT_EQ(m.settings.renderer, 1); }},
        {"deadzone 33",
         [](auto& s, auto&) {
             // 33 and 90 both come back as 30. Since 90 also lands on 30, this is a cap, not
             // rounding to a step.
             s.deadzone_pct[0] = 33;
             s.deadzone_pct[1] = 90;
         },
         [](auto& m) {
             EXPECT_EQ(m.settings.deadzone_pct[0], 30);
             EXPECT_EQ(m.settings.deadzone_pct[1], 30);
         }},
        {"window width 1000", [](auto& s, auto&) { s.window_width = 1000; },
         [](auto& m) { EXPECT_EQ(m.settings.window_width, 960); }},
        {"21:9 where only 16:9 is allowed",
         [](auto& s, auto& c) {
             // With the configuration's aspect_flags at 2, a stored aspect of 2 is brought back to
             // 1.
             c.aspect_flags = 2;
             s.aspect = 2;
         },
         [](auto& m) { EXPECT_EQ(m.settings.aspect, 1); }},
        {"a keyboard player asking for analog",
         [](auto& s, auto&) {
             // Player four has source 1 and asks for pad mode 1, and ends at mode 2. The row's
             // name reads source 1 as keyboard and mode 1 as analog.
             s.source[3] = 1;
             s.pad_mode[3] = 1;
         },
         [](auto& m) { EXPECT_EQ(m.settings.pad_mode[3], 2); }},
        {"pad modes held at the default",
         [](auto& s, auto& c) {
             // With pad_modes_free off, player two's requested mode 1 is replaced by
             // default_pad_mode, 2.
             c.pad_modes_free = 0;
             c.default_pad_mode = 2;
             s.source[1] = 2;
             s.pad_mode[1] = 1;
         },
         [](auto& m) { EXPECT_EQ(m.settings.pad_mode[1], 2); }},
        {"a first roster entry without a path",
         [](auto&, auto& c) {
             // Because the first entry has no path, the model ends with no discs and no selection
             // (-1), as if no roster had been given.
             c.discs = kNoFirst;
             c.disc_count = 2;
         },
         [](auto& m) {
             EXPECT_EQ(m.disc_count, 0);
             EXPECT_EQ(m.disc_selected, -1);
         }},
        {"an empty third roster entry",
         [](auto& s, auto& c) {
             // The empty third path leaves two discs. The stored disc_number 9 lies past them, and
             // the selection lands on index 1, the last disc kept.
             c.discs = kRosterHole;
             c.disc_count = 4;
             s.disc_number = 9;
         },
         [](auto& m) {
             EXPECT_EQ(m.disc_count, 2);
             EXPECT_EQ(m.disc_selected, 1);
         }},
        {"a player name", [](auto& s, auto&) { snprintf(s.player_name, sizeof s.player_name, "Ann"); },
         [](auto& m) {
             // From the player name "Ann", init builds the lobby title "Ann's Lobby" and fills the
             // other lobby fields with their starting values.
             EXPECT_STREQ(m.lobby.title, "Ann's Lobby");
             EXPECT_STREQ(m.lobby.player_name, "Ann");
             EXPECT_STREQ(m.lobby.host_port, "7777");
             EXPECT_STREQ(m.lobby.status, "Detecting...");
             EXPECT_STREQ(m.lobby.address, "127.0.0.1");
             EXPECT_EQ(m.lobby.size, 2);
         }},
        {"no title, no media noun",
         [](auto&, auto& c) {
             // Null strings fall back to the same defaults a missing configuration gives.
             c.title = nullptr;
             c.media_noun = nullptr;
         },
         [](auto& m) {
             EXPECT_STREQ(m.title, "Unknown Game");
             EXPECT_STREQ(m.media_noun, "ROM");
         }},
        {"cards switched off", [](auto& s, auto&) { s.memcard_enabled[0] = s.memcard_enabled[1] = 0; },
         [](auto& m) {
             // Both slots switched off come back enabled after init.
             EXPECT_EQ(m.settings.memcard_enabled[0], 1);
             EXPECT_EQ(m.settings.memcard_enabled[1], 1);
         }},
        {"a patch the host does not offer",
         [](auto& s, auto&) {
             // psx_config leaves every offer it does not name at zero. So a patch enabled in the
             // settings is switched off, and its path and stored hash are cleared.
             s.rom_patch_enabled = 1;
             snprintf(s.rom_patch_path, sizeof s.rom_patch_path, "/p.ips");
             snprintf(s.rom_patch_sha1, sizeof s.rom_patch_sha1, "stale");
         },
         [](auto& m) {
             EXPECT_EQ(m.settings.rom_patch_enabled, 0);
             EXPECT_STREQ(m.settings.rom_patch_path, "");
             EXPECT_STREQ(m.settings.rom_patch_sha1, "");
         }},
    };
    // FreshHost resets the shared recording host for every row, so answers and records from one
    // row cannot reach the next. The trace is pushed before check so that any failure names the
    // row.
    for (const Case& c : cases) {
        FreshHost fresh;
        SelkaLauncherCSettings s = sane_settings();
        SelkaLauncherCConfig config = psx_config();
        c.given(s, config);
        LauncherModel m;
        launcher_model_init(&m, &s, &config, nullptr);
        SCOPED_TRACE(c.what);
        c.check(m);
    }
}

// With only a configuration, player one's keyboard table gets twelve default key names in button
// order. Every other slot of the 24, player two's keys and player one's pad labels read
// "(unbound)", and every hotkey label is empty.
TEST(LauncherInit, LabelTablesOfPlayerOne) {
    const SelkaLauncherCConfig config = psx_config();
    LauncherModel m;
    launcher_model_init(&m, nullptr, &config, nullptr);
    const char* const keys[] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};
    for (int b = 0; b < 24; b++) {
        EXPECT_STREQ(m.key_labels[0][b], b < 12 ? keys[b] : "(unbound)") << b;
        EXPECT_STREQ(m.key_labels[1][b], "(unbound)") << b;
        EXPECT_STREQ(m.pad_labels[0][b], "(unbound)") << b;
    }
    for (int h = 0; h < LAUNCHER_HOTKEY_COUNT; h++)
        EXPECT_STREQ(m.hotkey_labels[h], "");
}

// The first-run wizard and its build-tools step, with the setup host present.
TEST(LauncherInit, SetupWizard) {
    // One cue file in a temporary folder serves as the game for every row. Each row sets the
    // recording host's answers and the setup flags, then checks whether the wizard opens, at which
    // step, and the build-tools state.
    test_support::TempDir dir;
    const std::string game = dir.path + "/game.cue";
    write_text(game, "FILE \"game.bin\" BINARY\n");
    // The fields up to `update` are inputs; `open`, `step`, `toolchain_ok` and `status` are the
    // expected results. Defaults let most rows leave out `status`. For example, "a BIOS that only
    // needs generating" (usable 0, needs_generate 1) keeps the wizard shut, while "an unusable
    // BIOS" (usable 0, needs_generate 0) opens it.
    struct WizardCase {
        const char* what;
        bool setup_required = false;
        bool with_game = true;
        bool empty_game = false;
        int bios_usable = 1, bios_needs_generate = 0;
        bool offer_toolchain = false;
        int tools_ready = 1, update = 0;
        bool open;
        int step;
        bool toolchain_ok;
        const char* status = "";
    } cases[] = {
        {"everything in place", false, true, false, 1, 0, false, 1, 0, false, 1, true},
        {"setup required", true, true, false, 1, 0, false, 1, 0, true, 1, true},
        {"no game", false, false, false, 1, 0, false, 1, 0, true, 1, true},
        {"a game without size", false, true, true, 1, 0, false, 1, 0, true, 1, true},
        {"an unusable BIOS", false, true, false, 0, 0, false, 1, 0, true, 1, true},
        {"a BIOS that only needs generating", false, true, false, 0, 1, false, 1, 0, false, 1, true},
        {"tools missing", true, true, false, 1, 0, true, 0, 0, true, 0, false, "Install the tools again."},
        {"an update offered", true, true, false, 1, 0, true, 1, 1, true, 0, true},
        {"tools ready, no update", true, true, false, 1, 0, true, 1, 0, true, 1, true},
    };
    for (const WizardCase& c : cases) {
        FreshHost fresh;
        host().bios.usable = c.bios_usable;
        host().bios.needs_generate = c.bios_needs_generate;
        host().tools_ready = c.tools_ready;
        host().update_answer = c.update;
        host().repair_note = "Install the tools again.";
        // The file is rewritten for every row, so the empty_game row gets a zero-byte cue file,
        // and that alone opens the wizard.
        write_text(game, c.empty_game ? "" : "FILE \"game.bin\" BINARY\n");
        SelkaLauncherCSettings s = sane_settings();
        // A BIOS path is set so that the model has something to verify through fake_bios_verify,
        // which answers with host().bios.
        snprintf(s.bios_path, sizeof s.bios_path, "/bios/scph.bin");
        SelkaLauncherCConfig config = psx_config();
        config.setup_present = 1;
        config.setup_required = c.setup_required;
        config.offer_bios = 1;
        config.bios_verify = fake_bios_verify;
        config.disc_verify = fake_disc_verify;
        config.offer_toolchain = c.offer_toolchain;
        config.toolchain_ready = fake_tools_ready;
        config.toolchain_update_available = fake_update_available;
        config.toolchain_repair_note = fake_repair_note;
        LauncherModel m;
        // A row without a game passes a null path, and that opens the wizard even when nothing
        // else is missing.
        launcher_model_init(&m, &s, &config, c.with_game ? game.c_str() : nullptr);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(m.setup_wizard_open, c.open);
        EXPECT_EQ(m.setup_wizard_step, c.step);
        EXPECT_EQ(m.toolchain_ok, c.toolchain_ok);
        EXPECT_STREQ(m.status_text, c.status);
        EXPECT_EQ(m.toolchain_update_pending, c.update != 0);
        // fake_update_available writes "1.0" and "2.0" whatever it answers. The versions are only
        // checked where tools are offered and ready, the rows in which the model is expected to
        // have asked for them.
        if (c.offer_toolchain && c.tools_ready) {
            EXPECT_STREQ(m.toolchain_current_version, "1.0");
            EXPECT_STREQ(m.toolchain_latest_version, "2.0");
        }
        // With offer_toolchain off, the model keeps no toolchain_ready callback even though the
        // configuration passed one.
        if (!c.offer_toolchain) {
            EXPECT_EQ(m.toolchain_ready, nullptr) << "no build-tools management: its callbacks are dropped";
        }
    }
}

} // namespace
