// input.ini and keybinds.ini: the default files, the grammar of both, and
// the maps and binds they give, evaluated on a virtual pad and a stand-in
// keyboard.
#include "tests/input/host_input_fixture.h"

namespace {

using namespace input_test;

// Bits of the pad word. A held button clears its bit, so 0xFFFF means nothing is pressed.
constexpr uint16_t kUp = 0x0010, kCross = 0x4000, kL2 = 0x0100;

TEST_F(InputTest, MissingFilesAreWrittenWithTheirDefaultTexts) {
    // Loading into an empty directory writes both files, but only keybinds.ini is reported on
    // stdout.
    testing::internal::CaptureStdout();
    load_input_config(argv0.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    // The directory as exe_dir_from_argv gives it.
    const std::string exe_dir = exe_dir_from_argv(argv0.c_str());
    EXPECT_EQ(out, "[Keybinds] Wrote " + exe_dir + "/keybinds.ini\n");

    const std::string input = read_file(dir + "/input.ini");
    // The sizes and line counts pin the default texts, so any edit to those texts must update
    // these numbers.
    EXPECT_EQ(input.size(), 869u);
    EXPECT_EQ(std::count(input.begin(), input.end(), '\n'), 37);
    EXPECT_NE(input.find("+/\xE2\x88\x92; both forms"), std::string::npos);
    EXPECT_EQ(input.back(), '\n');

    const std::string binds = read_file(dir + "/keybinds.ini");
    EXPECT_EQ(binds.size(), 2911u);
    std::vector<std::string> lines;
    std::istringstream ss(binds);
    for (std::string l; std::getline(ss, l);)
        lines.push_back(l);
    // 17 header lines, then five blocks of 26 lines, each block opening with its [playerN] line.
    ASSERT_EQ(lines.size(), 17u + 5 * 26);
    EXPECT_EQ(lines[9], "#");
    EXPECT_EQ(lines[13], "#");
    EXPECT_EQ(lines[0], "# Tarnis Keyboard Keybinds (keyboard -> DualShock).");
    EXPECT_EQ(lines[16], "");
    EXPECT_EQ(lines[17], "[player1]");
    EXPECT_EQ(lines[17 + 4 * 26], "[player5]");
    // Names are padded so that the '=' signs line up; the save test expects the same layout.
    EXPECT_NE(binds.find("select    = Right Shift\n"), std::string::npos);
    EXPECT_NE(binds.find("rs_up     = None\n"), std::string::npos);

    // The second load reads what the first wrote and gives the same tables.
    int32_t before[kKeybindPlayers][kKeybindInputs];
    memcpy(before, psx_keybinds_get(), sizeof before);
    testing::internal::CaptureStdout();
    load_input_config(argv0.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + exe_dir + "/keybinds.ini\n");
    EXPECT_EQ(memcmp(before, psx_keybinds_get(), sizeof before), 0);
    EXPECT_EQ(read_file(dir + "/input.ini"), input); // an existing file is never rewritten
}

// One [mapping] table, evaluated on a virtual pad in either mode.
TEST_F(InputTest, InputIniMapsEvaluateOnAVirtualPad) {
    // One pad serves every case; its gamepad handle is opened on first use and reused.
    VirtualPad pad;
    struct Case {
        const char* name;
        std::string ini;
        bool analog;
        std::vector<int> buttons;              // held
        std::vector<std::pair<int, int>> axes; // axis, value
        uint16_t word;
    };
    const uint16_t all = 0xFFFF;
    // Empty tokens are skipped and listed sources are ORed, while rb also keeps its own default
    // bit. none and a negative trigger never press, and a disabled controller presses nothing. A
    // stick source presses only in digital mode, where a pushed stick also sets a d-pad bit; a
    // small push presses nothing.
    const std::vector<Case> cases = {
        {"empty file gives the defaults", "", true, {0}, {}, uint16_t(all & ~kCross)},
        {"empty token before a", "[mapping]\ncross = , a\n", true, {0}, {}, uint16_t(all & ~kCross)},
        {"a or rb, south", "[mapping]\ncross = a, rb\n", true, {0}, {}, uint16_t(all & ~kCross)},
        {"a or rb, shoulder", "[mapping]\ncross = a, rb\n", true, {10}, {}, uint16_t(all & ~(kCross | 0x0800))},
        {"none never presses", "[mapping]\ncross = none\n", true, {0}, {}, all},
        {"negative trigger never", "[mapping]\nl2 = lefttrigger-\n", true, {}, {{4, 32767}}, all},
        {"trigger default presses", "", true, {}, {{4, 32767}}, uint16_t(all & ~kL2)},
        {"disabled presses nothing", "[controller]\nenabled = false\n", true, {0, 11}, {}, all},
        {"stick source, analog", "[mapping]\ncross = leftx+\n", true, {}, {{0, 20000}}, all},
        {"stick source, digital",
         "[mapping]\ncross = leftx+\n",
         false,
         {},
         {{0, 20000}},
         uint16_t(all & ~(kCross | 0x0020))},
        {"stick below threshold, digital", "[mapping]\ncross = leftx+\n", false, {}, {{0, 3000}}, all},
        {"stick up folds to d-pad", "", false, {}, {{1, -20000}}, uint16_t(all & ~kUp)},
        {"stick up in analog presses nothing", "", true, {}, {{1, -20000}}, all},
        {"comment and case", "[MAPPING] ; c\nCROSS = B # swapped\n", true, {1}, {}, uint16_t(all & ~(kCross | 0x2000))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rewrites input.ini and reloads it, so no case's map carries over into the
        // next.
        write_file(dir + "/input.ini", c.ini);
        load();
        pad.rest();
        for (int b : c.buttons)
            pad.button(b, true);
        for (auto [a, v] : c.axes)
            pad.axis(a, int16_t(v));
        EXPECT_EQ(controller_pad_buttons(controller_map, pad.gamepad(), c.analog, 0), c.word);
        // rest() leaves the triggers alone, so the trigger is lowered by hand before the next
        // case.
        pad.axis(4, -32768);
    }
    // With no gamepad, nothing is pressed.
    EXPECT_EQ(controller_pad_buttons(controller_map, nullptr, true, 0), 0xFFFF);
}

TEST_F(InputTest, InputIniGrammarAndPerDeviceMaps) {
    // An axis without a sign, and names that press nothing or are unknown, yield no sources; a
    // button name also takes a sign.
    EXPECT_TRUE(parse_source_list("leftx").empty());
    EXPECT_TRUE(parse_source_list("none, disabled, nosuchname").empty());
    EXPECT_EQ(parse_source_list("a+"), (std::vector<ControllerSource>{{1, 0}}));
    // Aliases such as rsup, l2 and rt are accepted alongside SDL's own names, each giving a kind
    // and an index.
    EXPECT_EQ(parse_source_list("lefty-, rsup+, l2-, rt, dpadleft"),
              (std::vector<ControllerSource>{{3, 1}, {3, 3}, {3, 4}, {2, 5}, {1, 13}}));
    EXPECT_EQ(parse_source_list("misc1"), (std::vector<ControllerSource>{{1, 15}})); // SDL's own name

    // Per-device sections are [mapping.<guid>], with the GUID matched regardless of case, and two
    // sections for one device merge into one map. A device's map starts from the defaults, not
    // from [mapping], so circle keeps b there while the shared map takes a.
    write_file(dir + "/input.ini", "[mapping.ABCDEF]\ncross = b\n[mapping]\ncircle = a\nls_up = leftx\n"
                                   "[controller]\ndeadzone = 99999\n[mapping.abcdef]\nsquare = y\n");
    load();
    // The deadzone is clamped to 0..32767: 99999 gives 32767 here, and -5 gives 0 below.
    EXPECT_EQ(controller_deadzone, 32767);
    EXPECT_TRUE(controller_map[16].sources.empty());
    ASSERT_EQ(controller_maps_by_guid.size(), 1u);
    PlayerInput p;
    strcpy(p.guid, "abcdef");
    const ControllerMap& m = controller_map_for(p);
    EXPECT_EQ(m[4].sources, (std::vector<ControllerSource>{{1, 1}}));
    EXPECT_EQ(m[5].sources, (std::vector<ControllerSource>{{1, 1}})); // not the later [mapping] line
    EXPECT_EQ(m[6].sources, (std::vector<ControllerSource>{{1, 3}})); // a second section continues
    EXPECT_EQ(controller_map[5].sources, (std::vector<ControllerSource>{{1, 0}}));
    strcpy(p.guid, "other");
    // A GUID with no section of its own gets the shared map itself, not a copy.
    EXPECT_EQ(&controller_map_for(p), &controller_map);

    write_file(dir + "/input.ini", "[controller]\ndeadzone = -5\n");
    load();
    EXPECT_EQ(controller_deadzone, 0);

    // An over-long line is reported and skipped; the lines around it count.
    write_file(dir + "/input.ini", "[mapping]\ncircle = " + std::string(5000, 'a') + "\ncross = b");
    testing::internal::CaptureStderr();
    load();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("input.ini line 2 is longer than 4096 bytes; ignored\n"), std::string::npos) << err;
    EXPECT_EQ(controller_map[4].sources, (std::vector<ControllerSource>{{1, 1}}));
    // The last line counts even without a newline after it, while circle, on the skipped line,
    // stays at its default.
    EXPECT_EQ(controller_map[5].sources, (std::vector<ControllerSource>{{1, 1}})); // the default
}

TEST_F(InputTest, DisabledMapsStillOpenAndRumble) {
    VirtualPad pad;
    // off is read as false; mapping stops but the device is still opened for the player.
    write_file(dir + "/input.ini", "[controller]\nenabled = off\n");
    load();
    use_gamepad();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    EXPECT_EQ(std::string(g_players[0].guid), pad.guid());
    pad.button(0, true);
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    // Rumble through the player's handle reaches the virtual pad's callback.
    EXPECT_TRUE(SDL_RumbleGamepad(static_cast<SDL_Gamepad*>(g_players[0].gamepad), 1, 2, 10));
    EXPECT_FALSE(pad.rumbles.empty());
}

// ---- keybinds.ini -------------------------------------------------------------------

class Keybinds : public InputTest {
  protected:
    FakeKeyboard kb;
    // The directory is passed with a trailing slash, so the file is looked for inside it (see the
    // path hints below).
    void load_binds(const std::string& text) {
        write_file(dir + "/keybinds.ini", text);
        testing::internal::CaptureStdout();
        psx_keybinds_init((dir + "/").c_str());
        testing::internal::GetCapturedStdout();
    }
};

TEST_F(Keybinds, BindingsFromTheFile) {
    // [player0] and [player6] are out of range and change nothing, so circle stays S for every
    // player. A repeated name replaces the earlier line, alternate included, and a section that
    // sets every input to None gets the defaults back.
    load_binds("[player1]\ncross = X, Mouse1\nsquare = Z, Mouse1\nsquare = Z\nl1 = lshift\n"
               "[player0]\ncircle = F1\n[player6]\ncircle = F1\n[Player2]\ncircle = F1\n[player2]\n" +
               [] {
                   std::string all;
                   for (int i = 0; i < kKeybindInputs; ++i)
                       all += std::string(psx_keybinds_button_name(i)) + " = None\n";
                   return all;
               }());
    EXPECT_EQ(psx_keybinds_get_button(1, 4), SDL_SCANCODE_X);
    // Mouse buttons take codes from 513 up, above SDL's scancodes; Mouse1 is 513.
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 513);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 6), 0); // the later line cleared it
    // lshift resolves to SDL's left Shift scancode, 225.
    EXPECT_EQ(psx_keybinds_get_button(1, 8), 225);
    for (int p = 1; p <= 5; ++p)
        EXPECT_EQ(psx_keybinds_get_button(p, 5), SDL_SCANCODE_S) << p; // no section changed circle
    EXPECT_EQ(psx_keybinds_get_button(2, 4), SDL_SCANCODE_X);          // all None: the defaults back

    // With nothing held the word is idle. A key or the mouse button bound to cross clears its bit;
    // a null keyboard reads as idle, and player 6 is out of range.
    EXPECT_EQ(psx_keybinds_pad_word(kb.keys, 1), 0xFFFF);
    kb.set(SDL_SCANCODE_X, true);
    EXPECT_EQ(psx_keybinds_pad_word(kb.keys, 1), uint16_t(~kCross));
    kb.clear();
    sdl3_mouse_override_buttons() = SDL_BUTTON_LMASK;
    EXPECT_EQ(psx_keybinds_pad_word(kb.keys, 1), uint16_t(~kCross));
    sdl3_mouse_override_buttons() = 0;
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), 0xFFFF);
    EXPECT_EQ(psx_keybinds_pad_word(kb.keys, 6), 0xFFFF);
}

TEST_F(Keybinds, StickKeysOverwriteOnlyWhatIsHeld) {
    load_binds("[player1]\nrs_left = J\n");
    // Nonzero starting values show which axes the keys overwrite.
    uint8_t sticks[4] = {1, 2, 3, 4};
    psx_keybinds_sticks(kb.keys, 1, sticks);
    EXPECT_EQ(std::vector<uint8_t>(sticks, sticks + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    kb.set(SDL_SCANCODE_UP, true);
    kb.set(SDL_SCANCODE_DOWN, true);
    kb.set(SDL_SCANCODE_J, true);
    psx_keybinds_sticks(kb.keys, 1, sticks);
    // Only axes with a held key change, so the first and last keep 1 and 4. With up and down both
    // held, that axis ends at 255.
    EXPECT_EQ(std::vector<uint8_t>(sticks, sticks + 4), (std::vector<uint8_t>{1, 255, 0, 4}));
    // With these keys held, player 1's d-pad reads active; player 0 is not a player.
    EXPECT_TRUE(psx_keybinds_dpad_active(kb.keys, 1));
    EXPECT_FALSE(psx_keybinds_dpad_active(kb.keys, 0));
}

TEST_F(Keybinds, PathHintsSettersAndNames) {
    const std::string cwd = std::filesystem::current_path();
    // Hints are resolved from the current directory, so the test moves into `dir` and returns
    // afterwards.
    std::filesystem::current_path(dir);
    std::filesystem::create_directories("d/sub");
    // A hint ending in a slash, or naming an existing directory, gets keybinds.ini appended; a
    // hint naming a file gets keybinds.ini in that file's directory, which for a bare name is the
    // current one.
    const std::vector<std::pair<const char*, const char*>> hints = {
        {"", "keybinds.ini"},
        {"d/", "d/keybinds.ini"},
        {"d/sub", "d/sub/keybinds.ini"},
        {"d/input.ini", "d/keybinds.ini"},
        {"name.ini", "keybinds.ini"},
    };
    testing::internal::CaptureStdout();
    for (auto [hint, path] : hints) {
        psx_keybinds_init(hint);
        EXPECT_STREQ(psx_keybinds_path(), path) << hint;
    }
    testing::internal::GetCapturedStdout();
    std::filesystem::current_path(cwd);

    // A bad player is ignored by every setter; the alternate getter answers player 1's.
    psx_keybinds_set_button_alt(1, 4, 514);
    psx_keybinds_set_button_alt(0, 4, 517);
    psx_keybinds_set_button_alt(6, 4, 517);
    psx_keybinds_set_button(0, 4, 9);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 514);
    EXPECT_EQ(psx_keybinds_get_button_alt(0, 4), 514);
    // Input 24 is past the last of the 24, so it reads 0.
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 24), 0);
    EXPECT_EQ(psx_keybinds_get_button(0, 4), 0);
    // Resetting player 1 clears its alternates.
    psx_keybinds_reset_player(1);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 0);

    EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
    EXPECT_STREQ(psx_keybinds_button_name(-1), "?");
    EXPECT_EQ(psx_keybinds_button_count(), 24);
    // Mouse buttons map to 513 and up, by number or by name; keys get SDL scancodes, and unknown
    // or empty names get 0.
    EXPECT_EQ(name_to_scancode("Mouse5"), 517);
    EXPECT_EQ(name_to_scancode("Mouse Right"), 515);
    EXPECT_EQ(name_to_scancode("Escape"), 41);
    EXPECT_EQ(name_to_scancode("NoSuchKey"), 0);
    EXPECT_EQ(name_to_scancode(""), 0);
}

TEST_F(Keybinds, SaveWritesTheAlternatesThroughATemporaryFile) {
    load_binds("[player1]\ncross = K, Mouse3\n");
    // The save goes through keybinds.ini.tmp, which must be gone afterwards, and it writes the
    // alternate Mouse3 after the key.
    psx_keybinds_save();
    const std::string saved = read_file(dir + "/keybinds.ini");
    EXPECT_NE(saved.find("cross     = K, Mouse3\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir + "/keybinds.ini.tmp"));
}

} // namespace
