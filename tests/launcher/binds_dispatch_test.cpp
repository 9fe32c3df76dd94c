// The binding dispatcher for this program's console: which pad each gamepad
// player gets, the profile operations, captures and where the files live,
// and a captured pad input reaching the running game's pad sampling.
#include "host/host_state.h"
#include "tests/launcher/binds_fixture.h"

namespace {

using namespace binds_test;

// The button index used for cross in every binding table below; the last test maps it to the
// 0x4000 pad bit.
constexpr int kCross = 6;
const char* const kGuidA = "030000007a110000aaaa000000000000";
const char* const kGuidB = "030000007a110000bbbb000000000000";

LauncherGamepadInfo pad(uint32_t id, const char* name, const char* guid) {
    // The struct is zeroed first, so unused bytes of name and guid stay zero, and snprintf cuts an
    // over-long text at the field size.
    LauncherGamepadInfo info{};
    info.id = id;
    snprintf(info.name, sizeof info.name, "%s", name);
    snprintf(info.guid, sizeof info.guid, "%s", guid);
    return info;
}

// Players 1..n as gamepad players without a pad.
void want_gamepads(LauncherModel& m, int n) {
    // Player indices here start at 0, but the launcher_binds_* calls below take players numbered
    // from 1. For example, player 7 there fills index 6 of the label arrays.
    for (int p = 0; p < n; p++)
        launcher_model_set_source(&m, p, 2, 0, nullptr, nullptr);
}

TEST(BindsDispatch, GamepadPlayersGetConnectedPads) {
    struct Case {
        const char* what;
        std::vector<LauncherGamepadInfo> pads;
        const char* guid1;
        const char* guid2;
    } cases[] = {
        {"two pads, one each", {pad(11, "Pad A", kGuidA), pad(12, "Pad B", kGuidB)}, kGuidA, kGuidB},
        {"one pad, both take it", {pad(11, "Pad A", kGuidA)}, kGuidA, kGuidA},
        {"a pad without GUID is skipped", {pad(10, "Odd", ""), pad(11, "Pad A", kGuidA)}, kGuidA, ""},
    };
    for (const Case& c : cases) {
        BindsDir d;
        LauncherModel m = model_for(2);
        d.load(m);
        want_gamepads(m, 2);
        launcher_binds_sync_psx_pad_sources(&m, c.pads.data(), int(c.pads.size()));
        EXPECT_STREQ(m.settings.pad_guid[0], c.guid1) << c.what;
        EXPECT_STREQ(m.settings.pad_guid[1], c.guid2) << c.what;
        EXPECT_EQ(m.pad_sdl_id[0], 11) << c.what;
        EXPECT_STREQ(m.pad_name[0], "Pad A") << c.what;
    }
}

TEST(BindsDispatch, WithoutPadsStoredProfilesAreTakenInOrder) {
    BindsDir d;
    LauncherModel m = model_for(2);
    d.load(m);
    sui_psx_pad_binds_remember(d.input_ini.c_str(), kGuidA, "Stored A", -1);
    sui_psx_pad_binds_remember(d.input_ini.c_str(), kGuidB, "", -1);
    want_gamepads(m, 2);
    // A stale SDL id, which the sync must clear to 0 when no pad is connected.
    m.pad_sdl_id[0] = 99;
    launcher_binds_sync_psx_pad_sources(&m, nullptr, 0);
    EXPECT_STREQ(m.settings.pad_guid[0], kGuidA);
    EXPECT_STREQ(m.pad_name[0], "Stored A");
    EXPECT_EQ(m.pad_sdl_id[0], 0);
    EXPECT_STREQ(m.settings.pad_guid[1], kGuidB) << "the first profile not claimed by another player";
    // Profile B was stored without a name, so player 2 gets a generated name in place of an empty
    // one.
    EXPECT_STREQ(m.pad_name[1], "Controller \xE2\x80\xA6"
                                "00000000");
}

TEST(BindsDispatch, PadNamesFollowThePadUnlessTheUserNamedIt) {
    BindsDir d;
    LauncherModel m = model_for(2);
    d.load(m);
    // The name and GUID given here are the user's. A pad that reports SDL's generic "Gamepad" only
    // updates the SDL id.
    launcher_model_set_source(&m, 0, 2, 0, "Kept Name", kGuidA);
    LauncherGamepadInfo unnamed = pad(21, "Gamepad", kGuidA);
    launcher_binds_sync_psx_pad_sources(&m, &unnamed, 1);
    EXPECT_STREQ(m.pad_name[0], "Kept Name") << "SDL's \"Gamepad\" is no name";
    EXPECT_EQ(m.pad_sdl_id[0], 21);

    LauncherGamepadInfo named = pad(21, "Brand Pad", kGuidA);
    launcher_binds_sync_psx_pad_sources(&m, &named, 1);
    EXPECT_STREQ(m.pad_name[0], "Brand Pad");
    char name[64];
    sui_psx_pad_binds_name(d.input_ini.c_str(), kGuidA, name, sizeof name);
    EXPECT_STREQ(name, "Brand Pad") << "a new name is recorded";

    // A rename marks the GUID's name as custom, so later syncs keep it over the pad's own name,
    // even once the pad is unplugged.
    launcher_binds_rename_psx_gamepad(&m, 1, "My Pad");
    launcher_binds_sync_psx_pad_sources(&m, &named, 1);
    EXPECT_STREQ(m.pad_name[0], "My Pad") << "the user's name wins over SDL's";
    EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuidA), 1);
    EXPECT_EQ(launcher_binds_psx_name_is_custom(""), 0);

    launcher_binds_sync_psx_pad_sources(&m, nullptr, 0);
    EXPECT_EQ(m.pad_sdl_id[0], 0) << "unplugged";
    EXPECT_STREQ(m.pad_name[0], "My Pad");
}

TEST(BindsDispatch, DeletingASharedProfileMovesEveryHolderToTheKeyboard) {
    BindsDir d;
    LauncherModel m = model_for(8);
    d.load(m);
    // Players 2 and 5 share profile A, and player 3 holds B. Saving players 2 and 3 stores two
    // profiles, one per GUID.
    launcher_model_set_source(&m, 1, 2, 5, "Shared", kGuidA);
    launcher_model_set_source(&m, 4, 2, 5, "Shared", kGuidA);
    launcher_model_set_source(&m, 2, 2, 6, "Other", kGuidB);
    launcher_binds_save_psx_gamepad(&m, 2);
    launcher_binds_save_psx_gamepad(&m, 3);
    ASSERT_EQ(launcher_binds_psx_known_count(), 2);
    // Deleting the profile through player 2 moves every player that holds its GUID (indices 1 and
    // 4) to source 1, the keyboard, with the GUID and name cleared. The holder of B is untouched.
    launcher_binds_delete_psx_gamepad(&m, 2);
    EXPECT_EQ(m.settings.source[1], 1);
    EXPECT_EQ(m.settings.source[4], 1);
    EXPECT_STREQ(m.settings.pad_guid[4], "");
    EXPECT_STREQ(m.pad_name[4], "");
    EXPECT_EQ(m.settings.source[2], 2) << "another pad's player stays";
    EXPECT_EQ(launcher_binds_psx_known_count(), 1);
}

TEST(BindsDispatch, ResetTouchesThePadProfileOrTheKeyboardNotBoth) {
    BindsDir d;
    LauncherModel m = model_for(2);
    d.load(m);
    launcher_model_set_source(&m, 0, 2, 1, "Pad", kGuidA);
    launcher_binds_set_button(&m, 1, kCross, SDL_SCANCODE_SPACE);
    launcher_binds_set_pad_button(&m, 1, kCross, 1, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0);
    EXPECT_STREQ(m.pad_labels[0][kCross], "rightshoulder");
    EXPECT_STREQ(m.key_labels[0][kCross], "Space");
    // A gamepad player's reset restores the pad profile's cross to "a" and leaves the keyboard
    // file's Space binding in place. A keyboard player's reset restores cross to X and clears the
    // second slot.
    launcher_binds_reset_player(&m, 1);
    EXPECT_STREQ(m.pad_labels[0][kCross], "a");
    EXPECT_EQ(sui_psx_binds_get(d.keybinds.c_str(), 0, kCross), uint32_t(SDL_SCANCODE_SPACE)) << "keyboard untouched";

    launcher_binds_set_button(&m, 2, kCross, SDL_SCANCODE_SPACE);
    launcher_binds_set_button_slot(&m, 2, kCross, 1, 513);
    EXPECT_STREQ(m.key_alt_labels[1][kCross], "Mouse1");
    launcher_binds_reset_player(&m, 2);
    EXPECT_STREQ(m.key_labels[1][kCross], "X");
    EXPECT_STREQ(m.key_alt_labels[1][kCross], "(unbound)");
}

TEST(BindsDispatch, PlayersSixToEightHaveNoKeyboardBindings) {
    BindsDir d;
    LauncherModel m = model_for(8);
    d.load(m);
    const std::string before = read_text(d.keybinds);
    // Player 7 has no keyboard row, so the file is not written and the label reads "(unbound)";
    // player 5 still shows the default X.
    launcher_binds_set_button(&m, 7, kCross, SDL_SCANCODE_SPACE);
    EXPECT_EQ(read_text(d.keybinds), before) << "nothing stored";
    EXPECT_STREQ(m.key_labels[6][kCross], "(unbound)") << "the label shows nothing stored";
    launcher_binds_set_button_slot(&m, 8, kCross, 1, 513);
    EXPECT_STREQ(m.key_alt_labels[7][kCross], "(unbound)");
    launcher_binds_refresh(&m);
    EXPECT_STREQ(m.key_labels[6][kCross], "(unbound)");
    EXPECT_STREQ(m.key_labels[4][kCross], "X");
    EXPECT_STREQ(m.pad_labels[6][kCross], "a") << "pads serve every player";
}

TEST(BindsDispatch, FilesLiveInTheWorkingDirectoryOrBesideKeybinds) {
    input_test::sdl_up();
    {
        test_support::TempDir dir;
        InDirectory here(dir.path);
        write_text(dir.path + "/config.ini", "[KeyMap]\nTurbo = F2\n");
        LauncherModel m = model_for(2);
        launcher_binds_load(&m, nullptr, "");
        EXPECT_TRUE(model_test::exists(dir.path + "/keybinds.ini"));
        EXPECT_TRUE(model_test::exists(dir.path + "/input.ini"));
        EXPECT_STREQ(m.hotkey_labels[4], "F2");
    }
    BindsDir d;
    LauncherModel m = model_for(2);
    d.load(m);
    EXPECT_TRUE(model_test::exists(d.input_ini)) << "input.ini beside keybinds.ini";
    launcher_model_set_source(&m, 0, 2, 1, "Pad", kGuidA);
    // With no stored profile, player 1 keeps the default deadzone of 10. After the profile is
    // saved, the call with -4 still gives player 1 its deadzone of 35 and its name.
    launcher_binds_apply_psx_pad_profile(&m, 0);
    EXPECT_EQ(m.settings.deadzone_pct[0], 10) << "no profile yet";
    sui_psx_pad_binds_save_profile(d.input_ini.c_str(), kGuidA, "Saved", 1, 35);
    launcher_binds_apply_psx_pad_profile(&m, -4);
    EXPECT_EQ(m.settings.deadzone_pct[0], 35);
    EXPECT_STREQ(m.pad_name[0], "Saved");
    char guid[40], name[64];
    ASSERT_EQ(launcher_binds_psx_known_at(0, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_STREQ(guid, kGuidA);
}

TEST(BindsDispatch, ACapturedPadInputReachesTheGamesPadSampling) {
    input_test::sdl_up();
    BindsDir d;
    LauncherModel m = model_for(2);
    d.load(m);
    input_test::VirtualPad a(true, 0x0A0A);
    want_gamepads(m, 1);
    LauncherGamepadInfo pads[8];
    // The virtual pad is the only connected pad, so the single gamepad player takes its GUID
    // through the sync.
    const int count = launcher_input_poll(pads, 8, 0);
    launcher_binds_sync_psx_pad_sources(&m, pads, count);
    ASSERT_EQ(m.settings.pad_guid[0], a.guid());
    launcher_binds_set_pad_button(&m, 1, kCross, 1, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0);
    // Preparing the launch records the pad's name under [gamepads] in input.ini. The input layer
    // is shut down before the file is read back.
    launcher_binds_prepare_psx_launch(&m, pads, count);
    launcher_input_shutdown();
    const std::string text = read_text(d.input_ini);
    EXPECT_NE(text.find("[gamepads]\n" + a.guid() + " = Virtual Pad\n"), std::string::npos) << text;

    write_text(d.dir.path + "/tarnis", "");
    testing::internal::CaptureStdout();
    // The empty file sits in the folder that holds input.ini. Stdout is captured only to keep the
    // loader's output out of the test log.
    load_input_config((d.dir.path + "/tarnis").c_str());
    testing::internal::GetCapturedStdout();
    PlayerInput player;
    snprintf(player.guid, sizeof player.guid, "%s", a.guid().c_str());
    const ControllerMap& map = controller_map_for(player);
    // The cross bit stays set while nothing is held and clears once the right shoulder, bound
    // above, is pressed. rest() then releases the virtual pad's buttons.
    EXPECT_EQ(controller_pad_buttons(map, a.gamepad(), true, 0) & 0x4000, 0x4000) << "nothing held";
    a.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    EXPECT_EQ(controller_pad_buttons(map, a.gamepad(), true, 0) & 0x4000, 0) << "the right shoulder presses cross";
    a.rest();
}

TEST(BindsDispatch, PrepareGivesEveryGamepadPlayerAProfile) {
    BindsDir d;
    LauncherModel m = model_for(3);
    d.load(m);
    want_gamepads(m, 3);
    const LauncherGamepadInfo pads[] = {pad(1, "Pad A", kGuidA), pad(2, "Pad B", kGuidB)};
    launcher_binds_prepare_psx_launch(&m, pads, 2);
    EXPECT_STREQ(m.settings.pad_guid[0], kGuidA);
    EXPECT_STREQ(m.settings.pad_guid[1], kGuidB);
    // Three gamepad players and two pads: players 1 and 2 each take one pad, and player 3 gets the
    // first. Only the two distinct GUIDs are stored, each under its pad's name.
    EXPECT_STREQ(m.settings.pad_guid[2], kGuidA) << "every pad held: the first";
    EXPECT_EQ(launcher_binds_psx_known_count(), 2);
    char name[64];
    sui_psx_pad_binds_name(d.input_ini.c_str(), kGuidB, name, sizeof name);
    EXPECT_STREQ(name, "Pad B");
}

} // namespace
