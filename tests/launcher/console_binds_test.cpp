// config.ini's KeyMap through the INI key writer and the hotkey labels,
// checked against the running game's reader of that section; and the
// binding files of the other console families the launcher serves.
#include "tests/launcher/binds_fixture.h"

namespace {

using namespace binds_test;

// Indices into hotkey_labels, matching the fullscreen and turbo hotkeys used below.
constexpr int kFullscreen = 0, kTurbo = 4;

// ---- INI key writer and hotkeys ---------------------------------------------------------

TEST(IniKeyWriter, ChangesOneLineAndKeepsTheRest) {
    struct Case {
        const char* what;
        const char* before;
        const char* key;
        const char* value;
        const char* after;
    } cases[] = {
        {"a commented-out key is replaced in place", "[KeyMap]\n#Fullscreen = F\nTurbo = Tab\n", "Fullscreen",
         "Ctrl+Shift+F11", "[KeyMap]\nFullscreen = Ctrl+Shift+F11\nTurbo = Tab\n"},
        {"a new key follows the section's last non-blank line", "[KeyMap]\nTurbo = Tab\n\n\n[Video]\nScale = 2\n",
         "Rewind", "F8", "[KeyMap]\nTurbo = Tab\nRewind = F8\n\n\n[Video]\nScale = 2\n"},
        {"a missing section is appended after one empty line", "[Video]\nScale = 2", "Rewind", "F8",
         "[Video]\nScale = 2\n\n[KeyMap]\nRewind = F8\n"},
        {"a key that only begins with the name is another key", "[KeyMap]\nTurboSpeed = 2\n", "Turbo", "F2",
         "[KeyMap]\nTurboSpeed = 2\nTurbo = F2\n"},
        {"CRLF comes back as LF", "[KeyMap]\r\nTurbo = Tab\r\n; note\r\n", "turbo", "F3",
         "[KeyMap]\nturbo = F3\n; note\n"},
        {"the section name ignores case; the first one counts", "[keymap]\n[KeyMap]\nTurbo = Tab\n", "Turbo", "F4",
         "[keymap]\nTurbo = F4\n[KeyMap]\nTurbo = Tab\n"},
        {"a header with blanks inside is another section", "[ KeyMap ]\nTurbo = Tab\n", "Turbo", "F5",
         "[ KeyMap ]\nTurbo = Tab\n\n[KeyMap]\nTurbo = F5\n"},
        {"an empty value", "[KeyMap]\nFullscreen = F11\n", "Fullscreen", "", "[KeyMap]\nFullscreen = \n"},
        {"a missing file", nullptr, "Turbo", "Tab", "[KeyMap]\nTurbo = Tab\n"},
    };
    // The table's rules for the writer are these. A key, commented out or not, is matched by its
    // whole name regardless of case, and replaced in place as "key = value" with the caller's
    // spelling. A new key goes after the section's last non-blank line. A missing section is
    // appended after one empty line. The header must match exactly apart from case, only the first
    // matching section counts, and CRLF comes back as LF. A null "before" means no file exists
    // yet.
    for (const Case& c : cases) {
        test_support::TempDir dir;
        const std::string path = dir.path + "/config.ini";
        if (c.before)
            write_text(path, c.before);
        launcher_ini_kv_write(path.c_str(), "KeyMap", c.key, c.value);
        EXPECT_EQ(read_text(path), c.after) << c.what;
    }
}

TEST(Hotkeys, LabelsComeFromTheKeyMapSection) {
    BindsDir d;
    LauncherModel m = model_for();
    d.load(m);
    // Before config.ini exists, every label is a default. Slot 5 has none, so its label is empty.
    EXPECT_STREQ(m.hotkey_labels[kFullscreen], "Alt+Return") << "before any config.ini";
    EXPECT_STREQ(m.hotkey_labels[7], "Keypad +");
    EXPECT_STREQ(m.hotkey_labels[14], "F8");
    EXPECT_STREQ(m.hotkey_labels[5], "");

    // Only lines under a header reading exactly "keymap" in any case count. Leading blanks, a tab
    // before "=" and a trailing "# x" are stripped, so Turbo reads F9. The commented Rewind line
    // is skipped, and of REWIND=F2 and Rewind = F3 the later line wins in slot 14. "[ KeyMap ]"
    // ends the section, so Pause = F4 never reaches slot 2.
    write_text(d.config, "[Video]\nFullscreen = X\n[keymap]\n  Turbo\t= F9 # x\n# Rewind = F1\nREWIND=F2\nRewind = F3\n"
                         "Unknown = Q\n[ KeyMap ]\nPause = F4\n");
    d.load(m);
    EXPECT_STREQ(m.hotkey_labels[kFullscreen], "Alt+Return") << "another section's line";
    EXPECT_STREQ(m.hotkey_labels[kTurbo], "F9");
    EXPECT_STREQ(m.hotkey_labels[14], "F3") << "the later line wins";
    EXPECT_STREQ(m.hotkey_labels[2], "Shift+P") << "\"[ KeyMap ]\" is not the section";
}

TEST(Hotkeys, SettingAHotkeyWritesWhatTheGameReads) {
    BindsDir d;
    LauncherModel m = model_for();
    d.load(m);
    write_text(d.config, "[KeyMap]\r\n#Fullscreen = F\r\n\r\n[Other]\r\nx = 1\r\n");
    // Left and right modifiers are shown the same way, and the GUI modifier is dropped from the
    // label and from the written value.
    launcher_binds_set_hotkey(&m, kFullscreen, SDLK_F11, KMOD_LCTRL | KMOD_RSHIFT | KMOD_LGUI);
    EXPECT_STREQ(m.hotkey_labels[kFullscreen], "Ctrl+Shift+F11");
    EXPECT_EQ(read_text(d.config), "[KeyMap]\nFullscreen = Ctrl+Shift+F11\n\n[Other]\nx = 1\n");

    // host_keymap_load is the running game's reader. Its stderr is captured only to keep it out of
    // the test output.
    testing::internal::CaptureStderr();
    host_keymap_load(d.config.c_str());
    testing::internal::GetCapturedStderr();
    // The value was written from right Shift, yet the game matches left Shift too. Ctrl alone does
    // not match, because every listed modifier is required.
    EXPECT_TRUE(host_keymap_match_event(HOTKEY_FULLSCREEN, SDLK_F11, SDL_SCANCODE_F11, KMOD_LCTRL | KMOD_LSHIFT));
    EXPECT_FALSE(host_keymap_match_event(HOTKEY_FULLSCREEN, SDLK_F11, SDL_SCANCODE_F11, KMOD_LCTRL));

    // Turbo had no line, so "Turbo = Alt+Tab" goes after the section's last non-blank line, ahead
    // of the blank line before [Other].
    launcher_binds_set_hotkey(&m, kTurbo, SDLK_TAB, KMOD_RALT);
    EXPECT_STREQ(m.hotkey_labels[kTurbo], "Alt+Tab");
    // A zero keycode unbinds: the label reads "(unbound)" and the value is written empty.
    launcher_binds_set_hotkey(&m, kFullscreen, 0, KMOD_LCTRL);
    EXPECT_STREQ(m.hotkey_labels[kFullscreen], "(unbound)");
    EXPECT_EQ(read_text(d.config), "[KeyMap]\nFullscreen = \nTurbo = Alt+Tab\n\n[Other]\nx = 1\n");
    // Hotkey index 16 is out of range and leaves the file as it was.
    launcher_binds_set_hotkey(&m, 16, SDLK_TAB, 0);
    EXPECT_EQ(read_text(d.config), "[KeyMap]\nFullscreen = \nTurbo = Alt+Tab\n\n[Other]\nx = 1\n") << "index 16";
}

// ---- SNES gamepad order -----------------------------------------------------------------

TEST(SnesGamepadOrder, ReadWriteAndCapture) {
    input_test::sdl_up();
    test_support::TempDir dir;
    InDirectory here(dir.path); // the SNES keyboard file lives in the working directory
    // The generic keyboard binds are process-wide, so player 1 is reset here so earlier tests
    // cannot change the defaults checked below.
    selkaui_keybinds_reset_player(1);
    LauncherModel m = model_for(2, "SUPER NINTENDO");
    const std::string config = dir.path + "/config.ini";
    launcher_binds_load(&m, config.c_str(), nullptr);
    EXPECT_STREQ(m.pad_labels[0][0], "D-Pad Up") << "defaults without a file";
    EXPECT_STREQ(m.pad_labels[0][10], "Start");
    EXPECT_STREQ(m.pad_labels[0][11], "Back");
    EXPECT_STREQ(m.pad_labels[0][8], "L1");
    EXPECT_STREQ(m.key_labels[0][4], "X") << "the generic keyboard file's a key";

    // From the first Controls line come A, B, X, Y and Lb: the empty item is dropped, blanks are
    // trimmed, and the rest after "#" is cut. The second Controls line's Start lands in the sixth
    // slot.
    write_text(config, "[gamepadmap]\nControls = A, B,, X, Y , Lb # R2, R2\nControls = Start\n"
                       "ControlsP2 = "
                       "Back, Back, Back, Back, Back, Back, Back, Back, Back, Back, Back, Back, Guide\n");
    char tokens[12][48];
    snes_gamepad_read_config_order(0, tokens);
    const char* expected[12] = {"A", "B", "X", "Y", "Lb", "Start", "B", "A", "Y", "X", "Lb", "Rb"};
    for (int i = 0; i < 12; i++)
        EXPECT_STREQ(tokens[i], expected[i]) << "slot " << i;
    // ControlsP2 has 13 items. Only twelve slots are read, so Guide is dropped and slot 11 is
    // Back.
    snes_gamepad_read_config_order(1, tokens);
    EXPECT_STREQ(tokens[11], "Back") << "items past the twelfth are ignored";

    // With a -1 direction, the right trigger binds nothing, so config slot 6 keeps B. The +1 call
    // shows that the model's pad slot 4 is written to config slot 6.
    launcher_binds_set_pad_button(&m, 1, 4, 2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -1);
    snes_gamepad_read_config_order(0, tokens);
    EXPECT_STREQ(tokens[6], "B") << "a trigger pulled the other way stores nothing";
    launcher_binds_set_pad_button(&m, 1, 4, 2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1);
    EXPECT_STREQ(m.pad_labels[0][4], "R2");
    snes_gamepad_read_config_order(0, tokens);
    EXPECT_STREQ(tokens[6], "R2");
    // Resetting the player rewrites the order with its defaults, which start with DpadUp.
    launcher_binds_reset_player(&m, 1);
    snes_gamepad_read_config_order(0, tokens);
    EXPECT_STREQ(tokens[0], "DpadUp");

    char label[32];
    for (const auto& [token, shown] : std::vector<std::pair<const char*, const char*>>{
             {"", "(unbound)"}, {"rb", "R1"}, {"DPADLEFT", "D-Pad Left"}, {"Paddle1", "Paddle1"}}) {
        snes_gamepad_label(token, label);
        EXPECT_STREQ(label, shown) << token;
    }
}

// ---- N64 --------------------------------------------------------------------------------

TEST(N64Binds, SlotLinesAndIgnoredLines) {
    input_test::sdl_up();
    struct Case {
        const char* file;
        // In the second row, a slot-0 line after a slot-1 line leaves slot 1 empty. The third
        // row's lines are all ignored: a lowercase button name, another device, slot 2, an unknown
        // value type, a missing slot, and a comment. "none" empties slot 0 even with CRLF, and
        // "joyaxis-" is kind 7.
        int kind0, code0, kind1, code1; // keyboard A's two slots
    } cases[] = {
        {"kb.A.1=key:4\n", 1, 27, 1, 4},
        {"kb.A.1=key:4\nkb.A.0=key:5\n", 1, 5, 0, -1},
        {"kb.a.0=key:4\njoy.A.0=key:4\nkb.A.2=key:4\nkb.A.0=keyx:4\nkb.A=key:4\n#kb.A.0=key:4\n", 1, 27, 0, -1},
        {"kb.A.0=none\r\n", 0, -1, 0, -1},
        {"kb.A.0=joyaxis-:3\n", 7, 3, 0, -1},
    };
    for (const auto& c : cases) {
        test_support::TempDir dir;
        const std::string path = dir.path + "/input.cfg";
        write_text(path, c.file);
        sui_n64_binds_init(path.c_str());
        int kind = -9, code = -9;
        sui_n64_binds_get(path.c_str(), 0, 0, 0, &kind, &code);
        EXPECT_EQ(kind, c.kind0) << c.file;
        EXPECT_EQ(code, c.code0) << c.file;
        sui_n64_binds_get(path.c_str(), 0, 0, 1, &kind, &code);
        EXPECT_EQ(kind, c.kind1) << c.file;
        EXPECT_EQ(code, c.code1) << c.file;
    }

    test_support::TempDir dir;
    const std::string path = dir.path + "/input.cfg";
    sui_n64_binds_init(path.c_str());
    // In the get calls' argument order (device, button, slot), followed here by kind and code,
    // this writes pad slot 1 of Z as "axis-:5". The file also gains keyboard Z's slot-1 line with
    // key 44.
    sui_n64_binds_set(path.c_str(), 1, 2, 1, 4, 5);
    // Clearing keyboard A's slot 0 writes no line for it, so after init reloads the file the
    // default comes back.
    sui_n64_binds_set(path.c_str(), 0, 0, 0, 0, 0);
    const std::string text = read_text(path);
    EXPECT_EQ(text.find("kb.A.0="), std::string::npos) << "a cleared slot writes no line";
    EXPECT_NE(text.find("\npad.Z.1=axis-:5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nkb.Z.1=key:44\n"), std::string::npos) << text;
    sui_n64_binds_init(path.c_str());
    int kind = 0, code = 0;
    sui_n64_binds_get(path.c_str(), 0, 0, 0, &kind, &code);
    EXPECT_EQ(kind, 1) << "a cleared primary gets its default again";

    char label[32];
    const struct {
        int kind, code;
        const char* text;
    } labels[] = {{1, 4, "A"},       {1, 0, "Key 0"},        {2, 14, "D-Pad Right"},
                  {2, 15, "Button"}, {3, 1, "L-Stick Down"}, {4, 1, "L-Stick Up"},
                  {4, 9, "Axis-"},   {6, 2, "Axis 2+"},      {9, 0, "\xE2\x80\x94"}};
    for (const auto& l : labels) {
        sui_n64_binds_label(l.kind, l.code, label, sizeof label);
        EXPECT_STREQ(label, l.text);
    }
}

// ---- NES --------------------------------------------------------------------------------

TEST(NesBinds, MissingOldAndZapperFiles) {
    input_test::sdl_up();
    test_support::TempDir dir;
    const std::string path = dir.path + "/keybinds.ini";
    // A missing file is created with the full default layout: a header line, player sections,
    // [zapper], [camera] with its note, and gamepad sections.
    sui_nes_binds_init(path.c_str());
    const std::string text = read_text(path);
    EXPECT_EQ(text.substr(0, 26), "# NES Controller Keybinds\n");
    EXPECT_NE(text.find("[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[zapper]\n"), std::string::npos);
    EXPECT_NE(text.find("[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n"
                        "look_up = Keypad 8\n"),
              std::string::npos);
    EXPECT_NE(text.find("[gamepad2]\na = a,b\n"), std::string::npos);
    EXPECT_EQ(sui_nes_binds_get(path.c_str(), 1, 4), 14);

    // An older file with no camera section. Init appends what is missing and leaves the user's
    // lines as the file's first bytes. Space reads as scancode 44, and for the zapper "Yes" is
    // true while "on" is not.
    const std::string old = "[player1]\na = Space\n\n[zapper]\nmouse = Yes\ncrosshair = on\n";
    write_text(path, old);
    sui_nes_binds_init(path.c_str());
    EXPECT_EQ(sui_nes_binds_get(path.c_str(), 0, 4), 44);
    int mouse = 0, crosshair = 1;
    sui_nes_zapper_get(path.c_str(), &mouse, &crosshair);
    EXPECT_EQ(mouse, 1) << "\"Yes\" is on";
    EXPECT_EQ(crosshair, 0) << "\"on\" is not";
    const std::string grown = read_text(path);
    EXPECT_EQ(grown.substr(0, old.size()), old) << "the user's lines stay";
    EXPECT_NE(grown.find("\n[camera]\nlook_up = Keypad 8\nlook_down = Keypad 2\n"), std::string::npos) << grown;
    EXPECT_NE(grown.find("\ntoggle = Keypad 0\n"), std::string::npos) << grown;

    LauncherModel m = model_for(2, "NINTENDO");
    const std::string config = dir.path + "/config.ini";
    launcher_binds_load(&m, config.c_str(), path.c_str());
    EXPECT_TRUE(m.zapper_mouse);
    EXPECT_FALSE(m.zapper_crosshair);
    EXPECT_STREQ(m.camera_labels[0], "Keypad 8");
    // The zapper flags are written back as "false" and "true".
    launcher_binds_set_zapper(0, 1);
    EXPECT_NE(read_text(path).find("[zapper]\nmouse = false\ncrosshair = true\n"), std::string::npos);
    launcher_binds_set_camera(&m, 11, SDL_SCANCODE_T);
    EXPECT_STREQ(m.camera_labels[11], "T");
    // Player 2's button 4 is written under [player2] as its "a" key.
    launcher_binds_set_button(&m, 2, 4, SDL_SCANCODE_Q);
    EXPECT_NE(read_text(path).find("[player2]\na = Q\n"), std::string::npos);
}

// ---- Genesis ----------------------------------------------------------------------------

TEST(GenesisBinds, APlayerIsWrittenAndTheOtherLeftAsItWas) {
    input_test::sdl_up();
    test_support::TempDir dir;
    const std::string path = dir.path + "/settings.ini";
    // Leading blanks, a missing space around "=" and a "; mine" comment are all tolerated.
    // "axis:2:-" reads as kind 2, code 2 and direction -1, and "none" reads as kind 0.
    const std::string p1 =
        "[video]\nscale = 3\n[input.p1]\n  key.Up = 26 ; mine\nkey.A=7\npad.A = axis:2:-\npad.B = none\n";
    write_text(path, p1);
    sui_genesis_binds_init(path.c_str());
    EXPECT_EQ(sui_genesis_binds_get_key(path.c_str(), 0, 0), 26);
    int kind = 0, code = 0, direction = 0;
    sui_genesis_binds_get_pad(path.c_str(), 0, 4, &kind, &code, &direction);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(direction, -1);
    sui_genesis_binds_get_pad(path.c_str(), 0, 5, &kind, &code, &direction);
    EXPECT_EQ(kind, 0);

    // Setting a player-2 key keeps player 1's section byte for byte and appends a blank line, the
    // [input.p2] header and that player's 24 entries, for 26 lines.
    sui_genesis_binds_set_key(path.c_str(), 1, 0, 82);
    const std::string text = read_text(path);
    EXPECT_EQ(text.substr(0, p1.size()), p1) << "player 1's section byte for byte";
    const std::vector<std::string> lines = split_lines(text.substr(p1.size()));
    ASSERT_EQ(lines.size(), 26u) << text;
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "[input.p2]");
    EXPECT_EQ(lines[2], "key.Up = 82");
    EXPECT_EQ(lines[14], "pad.Up = button:11");

    // Changing a player-1 pad entry rewrites that section as "name = value" lines. Comments and
    // spacing are dropped, the stored bindings are kept, and the missing entries are added with
    // defaults, such as key.Down = 81.
    sui_genesis_binds_set_pad(path.c_str(), 0, 4, 1, 3, -1);
    const std::string rewritten = read_text(path);
    EXPECT_NE(rewritten.find("[input.p1]\nkey.Up = 26\nkey.A = 7\npad.A = button:3\npad.B = none\nkey.Down = 81\n"),
              std::string::npos)
        << rewritten;
}

// ---- Game Boy ---------------------------------------------------------------------------

TEST(GameBoyBinds, LinesAreReadWithBlanksAndRewrittenWithout) {
    input_test::sdl_up();
    test_support::TempDir dir;
    const std::string path = dir.path + "/runtime_prefs.ini";
    write_text(path,
               "[prefs]\r\nvolume = 3\r\n  keyboard.a.0 = key:29\r\nkeyboard.b.0=none\r\nkeyboard.up.0 = pad:1\r\n");
    sui_gb_binds_init(path.c_str());
    EXPECT_EQ(sui_gb_binds_get(path.c_str(), 4), 29);
    EXPECT_EQ(sui_gb_binds_get(path.c_str(), 5), 0);
    // "pad:1" is not a value this reader accepts for a key, so the entry keeps its default of 82.
    EXPECT_EQ(sui_gb_binds_get(path.c_str(), 0), 82) << "an unknown value keeps the default";
    sui_gb_binds_set(path.c_str(), 6, 44);
    // Any set rewrites the [prefs] section without blanks or CRs and writes all eight keyboard
    // entries, other settings kept first.
    EXPECT_EQ(read_text(path), "[prefs]\nvolume = 3\nkeyboard.a.0=key:29\nkeyboard.b.0=none\nkeyboard.up.0=key:82\n"
                               "keyboard.down.0=key:81\nkeyboard.left.0=key:80\nkeyboard.right.0=key:79\n"
                               "keyboard.start.0=key:44\nkeyboard.select.0=key:42\n");
    // A null path reads and writes nothing, but the values still change in memory.
    sui_gb_binds_init(nullptr);
    sui_gb_binds_set(nullptr, 0, 1);
    EXPECT_EQ(sui_gb_binds_get(nullptr, 0), 1) << "a null path keeps it in memory";
}

// ---- the dispatcher for the other consoles ----------------------------------------------

TEST(ConsoleDispatch, LabelsAndCapturesOfTheOtherFamilies) {
    input_test::sdl_up();
    test_support::TempDir dir;
    const std::string config = dir.path + "/config.ini";

    const std::string cfg = dir.path + "/input.cfg";
    LauncherModel n64 = model_for(2, "NINTENDO 64");
    launcher_binds_load(&n64, config.c_str(), cfg.c_str());
    EXPECT_STREQ(n64.key_labels[0][0], "X");
    EXPECT_STREQ(n64.key_alt_labels[0][2], "Space");
    // Pad capture is off until player 1's source is set to a gamepad, and refresh then shows that
    // pad's bindings.
    EXPECT_EQ(launcher_binds_wants_pad_capture(&n64, 1), 0);
    launcher_model_set_source(&n64, 0, 2, 1, "Pad", "g");
    EXPECT_EQ(launcher_binds_wants_pad_capture(&n64, 1), 1);
    launcher_binds_refresh(&n64);
    EXPECT_STREQ(n64.key_labels[0][0], "A") << "a gamepad player shows the pad's bindings";
    launcher_binds_set_button(&n64, 1, 0, 3);
    // A key captured while the pad is the source is stored for the pad device as "key:3" and
    // labelled "Key 3".
    EXPECT_STREQ(n64.key_labels[0][0], "Key 3") << "a captured key, stored for the pad device";
    EXPECT_NE(read_text(cfg).find("\npad.A.0=key:3\n"), std::string::npos);

    const std::string settings = dir.path + "/settings.ini";
    LauncherModel genesis = model_for(2, "GENESIS");
    launcher_binds_load(&genesis, config.c_str(), settings.c_str());
    EXPECT_STREQ(genesis.key_labels[1][0], "I");
    // Genesis pad labels use SDL's controller names, with "-" or "+" added for an axis direction.
    EXPECT_STREQ(genesis.pad_labels[0][0], "dpup");
    launcher_binds_set_pad_button(&genesis, 2, 4, 2, SDL_CONTROLLER_AXIS_LEFTY, -1);
    EXPECT_STREQ(genesis.pad_labels[1][4], "lefty-");
    launcher_binds_set_pad_button(&genesis, 2, 5, 1, 30, 0);
    // Button 30 has no SDL name, so the label falls back to "(unbound)".
    EXPECT_STREQ(genesis.pad_labels[1][5], "(unbound)") << "a button SDL has no name for";

    const std::string prefs = dir.path + "/runtime_prefs.ini";
    LauncherModel gb = model_for(2, "GAME BOY");
    launcher_binds_load(&gb, config.c_str(), prefs.c_str());
    launcher_binds_set_button(&gb, 1, 7, SDL_SCANCODE_TAB);
    EXPECT_STREQ(gb.key_labels[0][7], "Tab");
    launcher_binds_set_button(&gb, 2, 7, SDL_SCANCODE_Q);
    // Game Boy binds exist for one player only, so the player-2 capture of Q (scancode 20) writes
    // nothing.
    EXPECT_EQ(read_text(prefs).find("key:20"), std::string::npos) << "one player only";
    launcher_binds_reset_player(&gb, 1);
    EXPECT_STREQ(gb.key_labels[0][7], "Backspace");
}

// ---- generic two-player file ------------------------------------------------------------

TEST(GenericKeybinds, FileKeysAndPadMask) {
    input_test::sdl_up();
    test_support::TempDir dir;
    const std::string path = dir.path + "/keybinds.ini";
    selkaui_keybinds_reset_player(1);
    selkaui_keybinds_reset_player(2);
    testing::internal::CaptureStdout();
    selkaui_keybinds_init((dir.path + "/any.name").c_str());
    // Whatever file name is given, the binds live in keybinds.ini in that directory. A missing
    // file is written with defaults, and "Wrote" is printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + path + "\n");
    const std::string text = read_text(path);
    EXPECT_NE(text.find("[player1]\na       = X\nb       = Z\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[player2]\na       = None\n"), std::string::npos) << text;

    write_text(path,
               "a = Q\n[player1]\n A = Space \ny = lshift\nx = None\nl =\n[player3]\nb = Q\n[player2]\nstart=Tab\n");
    testing::internal::CaptureStdout();
    selkaui_keybinds_init((dir.path + "/").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + path + "\n");
    EXPECT_EQ(selkaui_keybinds_get_button(1, 0), 44);
    EXPECT_EQ(selkaui_keybinds_get_button(1, 3), 225);
    EXPECT_EQ(selkaui_keybinds_get_button(1, 2), 0);
    EXPECT_EQ(selkaui_keybinds_get_button(1, 4), 0);
    EXPECT_EQ(selkaui_keybinds_get_button(1, 1), 29) << "player3's line is ignored";
    EXPECT_EQ(selkaui_keybinds_get_button(2, 6), 43);
    // Button index 16 is out of range: its name is "?" and its binding is 0.
    EXPECT_STREQ(selkaui_keybinds_button_name(16), "?");
    EXPECT_EQ(selkaui_keybinds_get_button(1, 16), 0);

    selkaui_keybinds_reset_player(2);
    uint8_t keys[SDL_NUM_SCANCODES] = {};
    keys[selkaui_keybinds_get_button(1, 6)] = 1;
    // read_player returns a mask of pressed buttons. Player 1's start key alone gives 0x100, and a
    // null key array gives 0.
    EXPECT_EQ(selkaui_keybinds_read_player(keys, 1), 0x100) << "start";
    EXPECT_EQ(selkaui_keybinds_read_player(keys, 2), 0) << "player 2 is unbound";
    EXPECT_EQ(selkaui_keybinds_read_player(nullptr, 1), 0);
    // Restores player 1's defaults, since this state lasts for the rest of the process.
    selkaui_keybinds_reset_player(1);
}

} // namespace
