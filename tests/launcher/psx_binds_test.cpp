// keybinds.ini and input.ini as the launcher reads and writes them, checked
// against the running game's own readers of the same files.
#include "host/host_state.h"
#include "tests/launcher/binds_fixture.h"

namespace {

using namespace binds_test;

// Indices into the 24 PlayStation inputs, in the order the keybinds file lists them: up and down
// first, cross and square at 6 and 7.
constexpr int kUp = 0, kDown = 1, kCross = 6, kSquare = 7;

// One keybinds.ini in its own temporary directory; get and load pass that path to every call, so
// two instances in one test stay apart.
struct KeybindsFile {
    test_support::TempDir dir{"tarnis-keybinds"};
    std::string path = dir.path + "/keybinds.ini";

    // Slot 0 is the primary key and slot 1 the alternate; an unbound slot reads as 0.
    uint32_t get(int player, int input, int slot = 0) {
        return sui_psx_binds_get_slot(path.c_str(), player, input, slot);
    }
    // The text is written first, then init reads it, and init may rewrite or replace the file.
    void load(const std::string& text) {
        write_text(path, text);
        sui_psx_binds_init(path.c_str());
    }
};

TEST(PsxKeybindsFile, MissingFileIsWrittenWithFiveDefaultPlayers) {
    input_test::sdl_up();
    KeybindsFile f;
    // With no file present, init writes the default one.
    sui_psx_binds_init(f.path.c_str());
    const std::string text = read_text(f.path);
    const std::vector<std::string> lines = split_lines(text);
    // 136 lines are six header lines plus five player blocks of 26 lines: a [playerN] header, 24
    // input lines and a blank.
    EXPECT_EQ(text.size(), 2284u);
    ASSERT_EQ(lines.size(), 136u);
    EXPECT_EQ(lines[0], "# Tarnis Keyboard Keybinds (keyboard -> DualShock).");
    EXPECT_EQ(lines[4], "# Use SDL key names, or \"None\" to leave an input unbound.");
    EXPECT_EQ(lines[5], "");
    for (int p = 0; p < 5; p++) {
        const size_t at = 6 + size_t(p) * 26;
        EXPECT_EQ(lines[at], "[player" + std::to_string(p + 1) + "]");
        EXPECT_EQ(lines[at + 1], "up        = Up");
        EXPECT_EQ(lines[at + 16], "select    = Right Shift");
        EXPECT_EQ(lines[at + 21], "rs_up     = None");
        EXPECT_EQ(lines[at + 25], "");
    }
    // Only 20 entries are given, so the four right-stick inputs expect 0, matching "rs_up = None".
    // The values follow the test's own cases: 82 is Up and 27 is X.
    const uint32_t defaults[24] = {82, 81, 80, 79, 4, 22, 27, 29, 20, 8, 26, 21, 23, 28, 40, 229, 82, 81, 80, 79};
    for (int p = 0; p < 5; p++)
        for (int i = 0; i < 24; i++) {
            EXPECT_EQ(f.get(p, i), defaults[i]) << "player " << p << " input " << i;
            // No default has an alternate.
            EXPECT_EQ(f.get(p, i, 1), 0u);
        }
    // Player index 5 lies past the five players and reads as unbound.
    EXPECT_EQ(f.get(5, 0), 0u) << "five players only";
}

// Header names match case-sensitively and need a number from 1 to 5. Text after the number is
// ignored, so "player2x" selects index 1.
TEST(PsxKeybindsFile, SectionHeadersSelectPlayersOneToFive) {
    input_test::sdl_up();
    // player is the zero-based index the header should select.
    struct Case {
        const char* header;
        int player; // -1: nobody
    } cases[] = {{"Player1", -1}, {"player0", -1}, {"player6", -1}, {"player2x", 1}, {"player", -1}, {"player4", 3}};
    for (const Case& c : cases) {
        KeybindsFile f;
        // player5's square keeps the file this format's own.
        f.load(std::string("[") + c.header + "]\ncross = Space\n[player5]\nsquare = Q\n");
        // The selected player gets Space (44) on cross; every other player keeps the default X
        // (27).
        for (int p = 0; p < 4; p++)
            EXPECT_EQ(f.get(p, kCross), p == c.player ? 44u : 27u) << c.header << ", player " << p + 1;
        // Player5's section is read whatever header came before it: Q reads as 20.
        EXPECT_EQ(f.get(4, kSquare), 20u);
    }
}

// Key names match without regard to case, "esc" also names Escape, spaces around the comma are
// trimmed, and a second name fills the alternate slot. Mouse buttons read as 512 plus the button
// number: Mouse1 and LMB give 513, RMB 515, mouse x1 516. An empty or unknown name leaves 0.
TEST(PsxKeybindsFile, ValuesReadAsTheGameReadsThem) {
    input_test::sdl_up();
    struct Case {
        const char* line;
        int input;
        uint32_t primary, alternate;
    } cases[] = {
        {"UP = esc", kUp, 41, 0},
        {"up = escape", kUp, 41, 0},
        {"up = Escape", kUp, 41, 0},
        {"cross = RMB", kCross, 515, 0},
        {"cross = mouse right", kCross, 515, 0},
        {"cross = mouse x1", kCross, 516, 0},
        {"cross = X, Mouse1", kCross, 27, 513},
        {"cross = X ,  LMB  ", kCross, 27, 513},
        {"up =", kUp, 0, 0},
        {"up = Nope", kUp, 0, 0},
        {"up = \\", kUp, 49, 0},
    };
    // Each case gets a fresh file, so one line's result cannot leak into the next.
    for (const Case& c : cases) {
        KeybindsFile f;
        f.load(std::string("[player1]\n") + c.line + "\nsquare = Z\n");
        EXPECT_EQ(f.get(0, c.input), c.primary) << c.line;
        EXPECT_EQ(f.get(0, c.input, 1), c.alternate) << c.line;
    }
}

TEST(PsxKeybindsFile, ChangesAreWrittenBackAndReadAgain) {
    input_test::sdl_up();
    KeybindsFile f;
    f.load("[player1]\ncross = X, Mouse1\n");
    // set_slot writes the file at once; no separate save call follows.
    sui_psx_binds_set_slot(f.path.c_str(), 0, kSquare, 0, 49); // the backslash key
    // Setting player 2's alternate keeps the default primary, which is why the written line reads
    // "Down, Mouse5".
    sui_psx_binds_set_slot(f.path.c_str(), 1, kDown, 1, 517);
    const std::string text = read_text(f.path);
    // Written lines pad the key name to ten columns before "= ", and a line with an alternate
    // joins the two names with ", ".
    EXPECT_NE(text.find("\ncross     = X, Mouse1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nsquare    = \\\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ndown      = Down, Mouse5\n"), std::string::npos) << text;
    // Reading the written file again gives back the same values, including 49 from its "\" name.
    sui_psx_binds_init(f.path.c_str());
    EXPECT_EQ(f.get(0, kCross), 27u);
    EXPECT_EQ(f.get(0, kCross, 1), 513u);
    EXPECT_EQ(f.get(0, kSquare), 49u) << "the backslash key round-trips through SDL's name";
    EXPECT_EQ(f.get(1, kDown, 1), 517u);

    // A line without a comma clears an earlier alternate; reset restores one player.
    f.load("[player1]\ncross = X, Mouse1\ncross = C\n");
    // The later cross line wins, and because it has no comma the alternate drops to 0; C reads as
    // 6.
    EXPECT_EQ(f.get(0, kCross), 6u);
    EXPECT_EQ(f.get(0, kCross, 1), 0u);
    sui_psx_binds_set(f.path.c_str(), 0, kCross, 44);
    // Reset takes player 0 back to its defaults and undoes the Space (44) set just before.
    sui_psx_binds_reset(f.path.c_str(), 0);
    EXPECT_EQ(f.get(0, kCross), 27u);
}

// When init does not accept the file's layout, the user's text moves to a .bak beside it and the
// 2284-byte default takes its place, with defaults in memory. An empty file is replaced too, but
// there is nothing to keep, so no .bak is made.
TEST(PsxKeybindsFile, AFileOfAnotherLayoutIsKeptAsBackupAndReplaced) {
    input_test::sdl_up();
    KeybindsFile f;
    const std::string other = "[player1]\nup = W\ndown = S\nleft = A\nright = D\nl2 = Q\nr2 = E\nl3 = 1\nr3 = 2\n"
                              "start = Return\nselect = Tab\n";
    f.load(other);
    EXPECT_EQ(f.get(0, kUp), 82u) << "defaults in memory";
    EXPECT_EQ(read_text(f.path).size(), 2284u) << "the default file in its place";
    EXPECT_EQ(read_text(f.path + ".bak"), other) << "the user's text is kept";

    KeybindsFile empty;
    empty.load("");
    EXPECT_EQ(read_text(empty.path).size(), 2284u);
    EXPECT_FALSE(model_test::exists(empty.path + ".bak")) << "nothing to keep";
}

// A player whose 20 listed primaries are all None gets the default primaries in memory. The file
// stays as written, alternates keep the value read (Mouse2 as 514 on cross), and other players'
// binds are untouched.
TEST(PsxKeybindsFile, AnAllUnboundPlayerGetsTheDefaults) {
    input_test::sdl_up();
    KeybindsFile f;
    std::string text = "[player1]\n";
    for (const char* key :
         {"up", "down", "left", "right", "triangle", "circle", "cross", "square",  "l1",      "l2",
          "r1", "r2",   "l3",   "r3",    "start",    "select", "ls_up", "ls_down", "ls_left", "ls_right"})
        text += std::string(key) + " = None\n";
    // The last cross line sets an alternate. Player2's Space shows that the fallback works per
    // player.
    text += "cross = None, Mouse2\n[player2]\ncross = Space\n";
    f.load(text);
    EXPECT_EQ(f.get(0, kUp), 82u);
    EXPECT_EQ(f.get(0, kCross), 27u);
    EXPECT_EQ(f.get(0, kCross, 1), 514u) << "alternates stay as read";
    EXPECT_EQ(f.get(1, kCross), 44u);
    EXPECT_EQ(read_text(f.path), text) << "not rewritten";
}

// The launcher's writer and the game's own reader share keybinds.ini, so an alternate set through
// the launcher must press the pad in the game.
TEST(PsxKeybindsFile, TheGamesReaderPressesWhatTheLauncherWrote) {
    input_test::sdl_up();
    test_support::TempDir dir;
    const std::string path = dir.path + "/keybinds.ini";
    sui_psx_binds_init(path.c_str());
    // Player 0's cross gets Mouse1 (513) as its alternate; its primary stays X.
    sui_psx_binds_set_slot(path.c_str(), 0, kCross, 1, 513);
    // load_input_config is given a file in the same directory as keybinds.ini; the empty file only
    // has to exist.
    write_text(dir.path + "/tarnis", "");
    // Stdout is captured only to keep the reader's output out of the test log.
    testing::internal::CaptureStdout();
    load_input_config((dir.path + "/tarnis").c_str());
    testing::internal::GetCapturedStdout();

    input_test::FakeKeyboard keyboard;
    keyboard.set(SDL_SCANCODE_X, true);
    // The pad word is active-low: bit 0x4000 clears while cross is held, and the idle word is
    // 0xFFFF. The game's call names this player 1, while the launcher wrote index 0.
    EXPECT_EQ(psx_keybinds_pad_word(keyboard.keys, 1) & 0x4000, 0) << "X presses cross";
    keyboard.clear();
    EXPECT_EQ(psx_keybinds_pad_word(keyboard.keys, 1), 0xFFFF);
    // With no key held, only the overridden left mouse button can clear the cross bit, through the
    // alternate written above.
    sdl3_mouse_override_buttons() = SDL_BUTTON(SDL_BUTTON_LEFT);
    EXPECT_EQ(psx_keybinds_pad_word(keyboard.keys, 1) & 0x4000, 0) << "the left button presses cross";
}

// ---- input.ini --------------------------------------------------------------------------

struct InputIni {
    // Each instance gets its own temporary directory; p() gives the path every call needs.
    test_support::TempDir dir{"tarnis-input-ini"};
    std::string path = dir.path + "/input.ini";
    const char* p() const { return path.c_str(); }

    void load(const std::string& text) {
        write_text(path, text);
        sui_psx_pad_binds_init(p());
    }
    // The label is copied into a 32-byte buffer and returned as a string.
    std::string label(const char* guid, int input) {
        char out[32];
        sui_psx_pad_binds_label(p(), guid, input, out, sizeof out);
        return out;
    }
    // guid_at and name_at return "-" when no profile sits at that index, so a test can tell an
    // empty slot from an empty name.
    std::string guid_at(int index) {
        char guid[40] = "", name[64] = "";
        return sui_psx_pad_binds_known_at(p(), index, guid, sizeof guid, name, sizeof name) ? guid : "-";
    }
    std::string name_at(int index) {
        char guid[40] = "", name[64] = "";
        return sui_psx_pad_binds_known_at(p(), index, guid, sizeof guid, name, sizeof name) ? name : "-";
    }
};

TEST(PsxInputIni, MissingFileGetsTheHeaderAndTheDefaultMapping) {
    input_test::sdl_up();
    InputIni f;
    sui_psx_pad_binds_init(f.p());
    const std::string text = read_text(f.path);
    const std::vector<std::string> lines = split_lines(text);
    EXPECT_EQ(text.size(), 729u);
    ASSERT_EQ(lines.size(), 35u);
    EXPECT_EQ(lines[0], "; Tarnis input mapping. PSX buttons are active when any listed");
    EXPECT_EQ(lines[4], "[controller]");
    EXPECT_EQ(lines[7], "deadzone = 3277");
    EXPECT_EQ(lines[9], "[mapping]");
    EXPECT_EQ(lines[10], "up        = dpup");
    EXPECT_EQ(lines[16], "cross     = a");
    EXPECT_EQ(lines[33], "rs_right  = rightx+");
    EXPECT_EQ(lines[34], "");
    // known_count counts remembered profiles, and the default mapping is not one.
    EXPECT_EQ(sui_psx_pad_binds_known_count(f.p()), 0);
}

// The section prefix matches without regard to case, and the GUID after it is lower-cased on read.
// A lookup by an upper-case GUID finds nothing and returns the default deadzone 10 and
// name_is_custom 0.
TEST(PsxInputIni, ProfilesAreKeyedByLowerCaseGuid) {
    input_test::sdl_up();
    InputIni f;
    // The ls_up stick line marks the file as one that needs no rewrite, as the healing test shows.
    f.load("[Mapping.03000000ABCD]\ndeadzone = 55\nname = First\nname = Second\nname_custom = 7\n"
           "[gamepads]\n03000000ABCD = Pad A\n[mapping]\nls_up = lefty-\n");
    EXPECT_EQ(f.guid_at(0), "03000000abcd");
    // The [gamepads] entry names the pad over both name lines in the section.
    EXPECT_EQ(f.name_at(0), "Pad A") << "a [gamepads] entry always names the pad";
    EXPECT_EQ(sui_psx_pad_binds_deadzone(f.p(), "03000000abcd"), 55);
    EXPECT_EQ(sui_psx_pad_binds_deadzone(f.p(), "03000000ABCD"), 10) << "an upper-case lookup finds nothing";
    // name_custom = 7 reads back as 1.
    EXPECT_EQ(sui_psx_pad_binds_name_is_custom(f.p(), "03000000abcd"), 1);
    EXPECT_EQ(sui_psx_pad_binds_name_is_custom(f.p(), "03000000ABCD"), 0);

    // A name line after the pad's [gamepads] entry keeps the entry's name.
    f.load("[gamepads]\nabc = From list\n[mapping.abc]\nname = From section\n[mapping]\nls_up = lefty-\n");
    // Order does not matter: the list entry wins whether it comes before or after the section's
    // name line.
    EXPECT_EQ(f.name_at(0), "From list");
}

// Only the first source of a list is kept, lower-cased, and both "none" and "Disabled" become
// none.
TEST(PsxInputIni, SourceListsKeepTheFirstAndNoneUnbinds) {
    input_test::sdl_up();
    InputIni f;
    f.load("[mapping]\ncross = A, b\ncircle = none\nsquare = Disabled\nls_up = lefty-\n");
    EXPECT_EQ(f.label("", kCross), "a");
    sui_psx_pad_binds_rename(f.p(), "g1", "Pad"); // any change writes the global mapping back
    const std::string written = read_text(f.path);
    // The written line holds only "a"; the dropped "b" does not come back.
    EXPECT_NE(written.find("\ncross     = a\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\ncircle    = none\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\nsquare    = none\n"), std::string::npos) << written;
}

// When two inputs share one source, up goes back to its default dpup and the file is written out.
TEST(PsxInputIni, HealingAndStickLinesRewriteTheFileOnce) {
    input_test::sdl_up();
    InputIni f;
    f.load("[mapping]\nup = dpdown\ndown = dpdown\nls_up = lefty-\n");
    EXPECT_EQ(f.label("", kUp), "dpup");
    EXPECT_NE(read_text(f.path).find("\nup        = dpup\n"), std::string::npos) << "rewritten";

    // A swap is left alone, and a file with stick lines is not rewritten.
    const std::string swapped = "; mine\n\n[mapping]\nup = dpdown\ndown = dpup\nrs_up = righty-\n";
    f.load(swapped);
    EXPECT_EQ(f.label("", kUp), "dpdown");
    EXPECT_EQ(read_text(f.path), swapped);

    // A file from before the stick inputs gains them once.
    f.load("[mapping]\ncross = b\n");
    // The file without stick lines gains the default stick inputs, such as ls_up = lefty-.
    const std::string healed = read_text(f.path);
    EXPECT_NE(healed.find("\nls_up     = lefty-\n"), std::string::npos) << healed;
    const std::string edited = healed + "\n; kept as is\n";
    // The healed file now has stick lines, so an edit on top of it loads without a rewrite and the
    // added comment stays.
    f.load(edited);
    EXPECT_EQ(read_text(f.path), edited);
}

// A rewrite keeps foreign sections and comments with their CR LF endings but drops blank lines.
// [gamepads], [mapping] and each [mapping.*] follow in LF form, made again from memory. A profile
// that gave no deadzone is written with 10 and name_custom 0.
TEST(PsxInputIni, RewritesKeepForeignLinesAndTheirCarriageReturns) {
    input_test::sdl_up();
    InputIni f;
    f.load("; my comment\r\n\r\n[controller]\r\nenabled = false\r\n\r\n[mapping]\r\ncross = x\r\n"
           "[mapping.old]\r\ncross = y\r\n[extra]\r\nkey = value\r\n");
    // remember stores GUID g1 with the name "Pad One" and deadzone 20, and it rewrites the file.
    sui_psx_pad_binds_remember(f.p(), "g1", "Pad One", 20);
    const std::string text = read_text(f.path);
    EXPECT_EQ(text.substr(0, text.find("[gamepads]")),
              "; my comment\r\n[controller]\r\nenabled = false\r\n[extra]\r\nkey = value\r\n")
        << text;
    EXPECT_NE(text.find("[gamepads]\ng1 = Pad One\n\n[mapping]\nup        = dpup\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[mapping.old]\ndeadzone  = 10\nname_custom = 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[mapping.g1]\ndeadzone  = 20\n"), std::string::npos) << text;
}

// At most 16 profiles are kept. delete frees a slot, and the next remembered GUID takes that slot
// instead of going to the end.
TEST(PsxInputIni, ProfileSlotsAreSixteenAndFreedSlotsAreReused) {
    input_test::sdl_up();
    InputIni f;
    sui_psx_pad_binds_init(f.p());
    for (const char* guid : {"g1", "g2", "g3"})
        sui_psx_pad_binds_remember(f.p(), guid, "", -1);
    sui_psx_pad_binds_delete(f.p(), "g2");
    sui_psx_pad_binds_remember(f.p(), "g4", "", -1);
    EXPECT_EQ(f.guid_at(1), "g4") << "the freed slot goes to the next GUID";
    EXPECT_EQ(f.guid_at(2), "g3");
    // Reading the file again gives the same order, since profiles are written in slot order.
    sui_psx_pad_binds_init(f.p());
    EXPECT_EQ(f.guid_at(1), "g4") << "slot order is file order";

    // g1, g4 and g3 plus 13 more make 16, the full table.
    for (int i = 0; i < 13; i++)
        sui_psx_pad_binds_remember(f.p(), ("more" + std::to_string(i)).c_str(), "", -1);
    EXPECT_EQ(sui_psx_pad_binds_known_count(f.p()), 16);
    // Neither set nor rename can add a profile past the sixteenth, and nothing about it reaches
    // the file.
    sui_psx_pad_binds_set(f.p(), "seventeenth", kCross, 1, 3, 0);
    sui_psx_pad_binds_rename(f.p(), "seventeenth", "Extra");
    EXPECT_EQ(sui_psx_pad_binds_known_count(f.p()), 16) << "no seventeenth profile";
    // Without a profile, the label comes from the default mapping, where cross is "a".
    EXPECT_EQ(f.label("seventeenth", kCross), "a") << "answers as a pad without a profile";
    EXPECT_EQ(read_text(f.path).find("seventeenth"), std::string::npos);
}

// In a profile, "none" counts as empty, so the label falls back to the global mapping and then to
// the built-in default. Index 24 is past the inputs.
TEST(PsxInputIni, LabelsAndNames) {
    input_test::sdl_up();
    InputIni f;
    f.load("[mapping]\ncross = x\ncircle = none\nls_up = lefty-\n"
           "[mapping.0123456789abcdef]\ncross = none\ncircle = none\nsquare = y\n[mapping.short]\n");
    const char* guid = "0123456789abcdef";
    EXPECT_EQ(f.label(guid, kSquare), "y") << "the profile's own source";
    EXPECT_EQ(f.label(guid, kCross), "x") << "an empty source shows the global one";
    // Input 5 is circle, which is none in both the profile and the global mapping, so the default
    // "b" shows.
    EXPECT_EQ(f.label(guid, 5), "b") << "and without a global one, the default";
    EXPECT_EQ(f.label(guid, 24), "(unbound)");
    // A profile with no name is labelled from its GUID. The 16-character GUID gets its last eight
    // characters after "Controller" and the bytes shown, and the short one gets plain
    // "Controller". Index 2 has no profile.
    EXPECT_EQ(f.name_at(0), "Controller \xE2\x80\xA6"
                            "89abcdef");
    EXPECT_EQ(f.name_at(1), "Controller");
    EXPECT_EQ(f.name_at(2), "-");

    // Kind 2 binds an axis: axis 1 with direction -1 reads "lefty-". An axis index SDL cannot name
    // falls back to "axis" and its sign.
    sui_psx_pad_binds_set(f.p(), guid, kSquare, 2, 1, -1);
    EXPECT_EQ(f.label(guid, kSquare), "lefty-");
    sui_psx_pad_binds_set(f.p(), guid, kSquare, 2, 9, 1);
    EXPECT_EQ(f.label(guid, kSquare), "axis+") << "an axis SDL has no name for";
    sui_psx_pad_binds_set(f.p(), guid, kSquare, 1, 23, 0);
    EXPECT_EQ(f.label(guid, kSquare), "x") << "SDL has no misc2 button: unbound, global shows";
    sui_psx_pad_binds_reset(f.p(), guid);
    EXPECT_EQ(f.label(guid, kCross), "a") << "reset takes the defaults, not the global mapping";

    // A 4-byte buffer holds three characters and the terminator, so "dpup" is cut to "dpu".
    char small[4];
    sui_psx_pad_binds_label(f.p(), guid, kUp, small, sizeof small);
    EXPECT_STREQ(small, "dpu");
}

// remember treats "Gamepad" as no name and caps the deadzone, so 150 gives 100. A name set by
// rename survives a later remember. save_profile replaces the name, marks it not custom, and a
// deadzone of -3 reads back as 10.
TEST(PsxInputIni, NamesAndDeadzonesOfRememberSaveAndRename) {
    input_test::sdl_up();
    InputIni f;
    sui_psx_pad_binds_init(f.p());
    char name[64];
    sui_psx_pad_binds_remember(f.p(), "g", "Gamepad", 150);
    sui_psx_pad_binds_name(f.p(), "g", name, sizeof name);
    EXPECT_STREQ(name, "") << "\"Gamepad\" is no name";
    EXPECT_EQ(sui_psx_pad_binds_deadzone(f.p(), "g"), 100);
    sui_psx_pad_binds_rename(f.p(), "g", "Mine");
    sui_psx_pad_binds_remember(f.p(), "g", "SDL name", -1);
    sui_psx_pad_binds_name(f.p(), "g", name, sizeof name);
    EXPECT_STREQ(name, "Mine") << "a user's name stays";
    sui_psx_pad_binds_save_profile(f.p(), "g", "Saved", 0, -3);
    sui_psx_pad_binds_name(f.p(), "g", name, sizeof name);
    EXPECT_STREQ(name, "Saved");
    EXPECT_EQ(sui_psx_pad_binds_name_is_custom(f.p(), "g"), 0);
    EXPECT_EQ(sui_psx_pad_binds_deadzone(f.p(), "g"), 10);
}

// Newlines in a rename are written as spaces, so "[controller]" and "enabled = false" stay inside
// the one gamepads entry.
TEST(PsxInputIni, APadNameCannotOpenSectionsForTheGame) {
    input_test::sdl_up();
    test_support::TempDir dir;
    const std::string path = dir.path + "/input.ini";
    sui_psx_pad_binds_init(path.c_str());
    sui_psx_pad_binds_rename(path.c_str(), "g", "P\n[controller]\nenabled = false");
    const std::string text = read_text(path);
    EXPECT_NE(text.find("\ng = P [controller] enabled = false\n"), std::string::npos) << text;

    write_text(dir.path + "/tarnis", "");
    testing::internal::CaptureStdout();
    load_input_config((dir.path + "/tarnis").c_str());
    testing::internal::GetCapturedStdout();
    // The game's reader runs on the same directory. controller_map[14] still has sources, so no
    // enabled = false reached its [controller] section.
    EXPECT_FALSE(controller_map[14].sources.empty()) << "the game's controller stays enabled";
}

// ---- whole-file rewrites ----------------------------------------------------------------

// Each writer replaces its file through a temporary one: a write that cannot
// finish leaves the old file whole and the change in memory.
TEST(BindingFiles, RewritesThatCannotFinishLeaveTheOldFile) {
    input_test::sdl_up();
    struct Writer {
        const char* name;
        std::string before;
        std::function<bool(const std::string& path)> change; // true when the change is in memory
    };
    // The 3000-character comment keeps every rewritten file above 2048 bytes, the limit each
    // change runs under.
    const std::string big_comment = "# " + std::string(3000, 'x') + "\n";
    std::vector<Writer> writers = {
        {"keybinds.ini", big_comment + "[player1]\ncross = Space\n",
         [](const std::string& path) {
             sui_psx_binds_init(path.c_str());
             sui_psx_binds_set(path.c_str(), 0, kCross, 6);
             return sui_psx_binds_get(path.c_str(), 0, kCross) == 6;
         }},
        {"input.ini", "; " + std::string(3000, 'y') + "\n[mapping]\nls_up = lefty-\n",
         [](const std::string& path) {
             sui_psx_pad_binds_init(path.c_str());
             sui_psx_pad_binds_rename(path.c_str(), "g", "Pad");
             char name[64];
             sui_psx_pad_binds_name(path.c_str(), "g", name, sizeof name);
             return strcmp(name, "Pad") == 0;
         }},
        {"config.ini", big_comment + "[KeyMap]\nTurbo = Tab\n",
         [](const std::string& path) {
             launcher_ini_kv_write(path.c_str(), "KeyMap", "Turbo", "F2");
             return true;
         }},
        {"settings.ini", big_comment + "[input.p1]\nkey.A = 29\n",
         [](const std::string& path) {
             sui_genesis_binds_init(path.c_str());
             sui_genesis_binds_set_key(path.c_str(), 0, 4, 5);
             return sui_genesis_binds_get_key(path.c_str(), 0, 4) == 5;
         }},
    };
    for (const Writer& w : writers) {
        test_support::TempDir dir;
        const std::string path = dir.path + "/" + w.name;
        write_text(path, w.before);
        // under_file_limit runs the change with the 2048-byte limit in force, and the change must
        // still be seen in memory.
        EXPECT_TRUE(model_test::under_file_limit(2048, [&] { return w.change(path); }))
            << w.name << ": the change stays in memory";
        // The file still holds its old text, byte for byte.
        EXPECT_EQ(read_text(path), w.before) << w.name;
        // Only the original name is left in the directory, so the temporary file was removed.
        EXPECT_EQ(model_test::names_in(dir.path), std::vector<std::string>{w.name}) << "no temporary file stays";
    }
}

} // namespace
