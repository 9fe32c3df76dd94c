// Hotkeys from [KeyMap] of config.ini matched against pushed key events,
// pad hotkey codes on a virtual pad, and the controller port routes with a
// recording on-screen display.
#include "tests/input/host_input_fixture.h"

namespace {

// One message as host_osd_push received it.
struct OsdCall {
    std::string text;
    int duration_ms;
};
// Every message pushed in this process; a test clears it before the step it checks.
std::vector<OsdCall> g_osd;

} // namespace

// The test's own host_osd_push, with C linkage so that the input code calls it. A null text is
// stored as an empty string.
extern "C" void host_osd_push(const char* text, int duration_ms) {
    g_osd.push_back({text ? text : "", duration_ms});
}

namespace {

using namespace input_test;

// A key-down event as SDL delivers it, through its queue.
SDL_KeyboardEvent key_event(SDL_Keycode key, SDL_Scancode scancode, Uint16 mods) {
    // Leave nothing of an earlier poll in the queue (SDL ends each poll
    // with a marker event).
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = mods;
    SDL_PushEvent(&e);
    // Other events are skipped. The first key-down is the one pushed above, because the queue was
    // emptied just before.
    SDL_Event got{};
    while (SDL_PollEvent(&got))
        if (got.type == SDL_EVENT_KEY_DOWN)
            return got.key;
    // A zeroed event lets the caller go on once the failure is recorded.
    ADD_FAILURE() << "no key event came back";
    return {};
}

// Matches on the keycode, scancode and modifiers as delivered, the way the event loop sees them.
bool event_matches(int action, SDL_Keycode key, SDL_Scancode scancode, Uint16 mods) {
    const SDL_KeyboardEvent k = key_event(key, scancode, mods);
    return host_keymap_match_event(action, k.keysym.sym, k.keysym.scancode, k.keysym.mod);
}

// Copies the label out of the stack buffer into a string before the buffer goes.
std::string label(int action) {
    char buf[64];
    return host_keymap_label(action, buf, sizeof buf);
}

class Hotkeys : public InputTest {
  protected:
    std::string config;
    // Writes config.ini into the test directory and loads its keymap, so each test starts from the
    // text it gives.
    void load_keymap(const std::string& text) {
        config = dir + "/config.ini";
        write_file(config, text);
        host_keymap_load(config.c_str());
    }
};

TEST_F(Hotkeys, LabelsBeforeLoadingAndDefaults) {
    // The first load of this process is below.
    EXPECT_EQ(label(HOTKEY_REWIND), "F8");
    EXPECT_EQ(label(HOTKEY_FULLSCREEN), "");
    // Labels answer before any load, but matching does not: F8 is not taken as rewind until
    // host_keymap_load has run.
    EXPECT_FALSE(host_keymap_match(HOTKEY_REWIND, SDLK_F8, 0));
    // A null path loads the built-in bindings.
    host_keymap_load(nullptr);
    // Fullscreen wants Alt alone: either side's Alt matches, and Num Lock is ignored, but an extra
    // Shift or no Alt at all does not match.
    EXPECT_TRUE(event_matches(HOTKEY_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT));
    EXPECT_TRUE(event_matches(HOTKEY_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_RALT | KMOD_NUM));
    EXPECT_FALSE(event_matches(HOTKEY_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT | KMOD_LSHIFT));
    EXPECT_FALSE(event_matches(HOTKEY_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, 0));
    // Ctrl+F is a second fullscreen binding, while plain F belongs to the perf display, so the
    // modifiers tell the two apart.
    EXPECT_TRUE(event_matches(HOTKEY_FULLSCREEN, SDLK_f, SDL_SCANCODE_F, KMOD_RCTRL));
    EXPECT_TRUE(event_matches(HOTKEY_DISPLAY_PERF, SDLK_f, SDL_SCANCODE_F, 0));
    // The label shows only the first binding, with its modifiers.
    EXPECT_EQ(label(HOTKEY_FULLSCREEN), "Alt+RETURN");
    EXPECT_EQ(label(HOTKEY_VOLUME_UP), "KEYPAD +");
    EXPECT_EQ(label(99), "");
    char small[4];
    // A buffer too small for the label gets a terminated prefix: 4 bytes hold the three letters of
    // "Alt".
    EXPECT_STREQ(host_keymap_label(HOTKEY_FULLSCREEN, small, sizeof small), "Alt");
    // A null buffer yields an empty string, not a null pointer.
    EXPECT_STREQ(host_keymap_label(HOTKEY_FULLSCREEN, nullptr, 8), "");
}

TEST_F(Hotkeys, KeyMapSectionOfConfigIni) {
    testing::internal::CaptureStderr();
    // Only the [keymap] section counts, its name matched regardless of case, and comment lines are
    // skipped. The later of two Fullscreen lines wins, None leaves Rewind at its default, and a
    // list keeps only its first four keys. Turbo's names are all unknown, so Turbo keeps its
    // default as well.
    load_keymap("[Video]\nRewind = F2\n"
                "[keymap]\n"
                "  Fullscreen = F11\n"
                "FULLSCREEN = Ctrl+Shift+[\n"
                "Rewind = None\n"
                "VolumeUp = A, B, C, D, E\n"
                "Turbo = NoSuchKey, \x1B]0;t\x07" +
                std::string(300, 'k') +
                "\n"
                "DisplayPerf = (unbound), shift+alt+P\n"
                "; Rewind = F3\n"
                "[Other]\nTurbo = F4\n");
    // An unknown name is quoted as every reader quotes the file's text:
    // escaped, and a piece of it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "host_keymap: unknown key 'NoSuchKey'\n"
                                                      "host_keymap: unknown key '\\x1B]0;t\\x07" +
                                                          std::string(228, 'k') + "\xE2\x80\xA6'\n");
    // Key names come out in short forms, such as LBRK for [, and Ctrl or Alt comes before Shift
    // whatever order the file used.
    EXPECT_EQ(label(HOTKEY_FULLSCREEN), "Ctrl+Shift+LBRK");
    EXPECT_FALSE(host_keymap_match(HOTKEY_FULLSCREEN, SDLK_RETURN, KMOD_LALT));
    EXPECT_FALSE(host_keymap_match(HOTKEY_FULLSCREEN, SDLK_F11, 0));
    // A binding's Ctrl or Shift is met by either side's key.
    EXPECT_TRUE(host_keymap_match(HOTKEY_FULLSCREEN, SDLK_LEFTBRACKET, KMOD_LCTRL | KMOD_RSHIFT));
    EXPECT_EQ(label(HOTKEY_REWIND), "F8");
    EXPECT_TRUE(host_keymap_match(HOTKEY_REWIND, SDLK_F8, 0));
    // D, the fourth key, is kept; E, the fifth, is dropped.
    EXPECT_TRUE(host_keymap_match(HOTKEY_VOLUME_UP, SDLK_d, 0));
    EXPECT_FALSE(host_keymap_match(HOTKEY_VOLUME_UP, SDLK_e, 0));
    EXPECT_EQ(label(HOTKEY_TURBO), "TAB");
    EXPECT_TRUE(host_keymap_match(HOTKEY_DISPLAY_PERF, SDLK_p, KMOD_LSHIFT | KMOD_RALT));
    EXPECT_EQ(label(HOTKEY_DISPLAY_PERF), "Alt+Shift+P");

    // Another layout: the keycode differs, the scancode is the binding's.
    EXPECT_TRUE(event_matches(HOTKEY_REWIND, SDLK_a, SDL_SCANCODE_F8, 0));
    // host_keymap_match has no scancode, so the keycode alone does not match.
    EXPECT_FALSE(host_keymap_match(HOTKEY_REWIND, SDLK_a, 0));

    // host_keymap_down reads an array of held keys indexed by scancode instead of an event. An
    // extra Ctrl stops it, and a null array counts as nothing held.
    uint8_t keys[SDL_NUM_SCANCODES] = {};
    keys[SDL_SCANCODE_TAB] = 1;
    EXPECT_TRUE(host_keymap_down(HOTKEY_TURBO, keys, 0));
    EXPECT_FALSE(host_keymap_down(HOTKEY_TURBO, keys, KMOD_LCTRL));
    EXPECT_FALSE(host_keymap_down(HOTKEY_TURBO, nullptr, 0));
}

TEST_F(Hotkeys, PadHotkeyCodes) {
    EXPECT_FALSE(hotkey_pad_binding_down(5)); // no gamepad open
    VirtualPad pad;
    // The pad must be attached before use_gamepad so that player 1 opens it.
    use_gamepad();
    // A code, the buttons held, the left stick's x, and whether the code should read as down.
    struct Case {
        int code;
        std::vector<int> buttons;
        int left_x;
        bool down;
    };
    // Every down case has button 4 held, and a code that needs two buttons is down only with both;
    // an extra held button, as in {4, 8, 0}, does not stop it. The stick cases need more than
    // 16000 from centre on one side: -16001 counts for 100 and 16001 for 101, while -16000 does
    // not. Codes 0, 27, 50 and 1000 are never down here.
    const std::vector<Case> cases = {
        {5, {4}, 0, true},          {5, {}, 0, false},         {10, {4, 9}, 0, true},   {10, {9}, 0, false},
        {100, {4}, -16001, true},   {100, {4}, -16000, false}, {101, {4}, 16001, true}, {101, {4}, -20000, false},
        {100, {}, -20000, false},   {2040, {4, 10}, 0, true},  {2040, {10}, 0, false},  {1272, {4, 8}, 0, true},
        {1272, {4, 8, 0}, 0, true}, {1272, {4}, 0, false},     {0, {4, 8}, 0, false},   {50, {4, 8}, 0, false},
        {1000, {4, 8}, 0, false},   {27, {4, 8}, 0, false},
    };
    for (const Case& c : cases) {
        // Each case starts from released buttons and centred sticks, so no input carries over from
        // the case before.
        pad.rest();
        for (int b : c.buttons)
            pad.button(b, true);
        pad.axis(0, int16_t(c.left_x));
        // The code is streamed out on failure to tell the cases apart.
        EXPECT_EQ(hotkey_pad_binding_down(c.code), c.down) << c.code;
    }
}

// ---- controller port routes ----------------------------------------------------------

TEST(PortRoutes, RouteFunctions) {
    // Both route functions must give the same table: with the swap on (second argument 1), ports 0
    // and 1 trade places and port 2 stays; with it off, each port maps to itself.
    for (auto fn : {controller_port_route_host_for_sio, controller_port_route_sio_for_host}) {
        EXPECT_EQ(fn(0, 1), 1);
        EXPECT_EQ(fn(1, 1), 0);
        EXPECT_EQ(fn(2, 1), 2);
        EXPECT_EQ(fn(0, 0), 0);
        EXPECT_EQ(fn(1, 0), 1);
    }
}

TEST_F(InputTest, SwapMovesControllerOneAndBackUnderTheGuard) {
    FakeKeyboard kb;
    load();
    // A keyboard player (kind 1) is enough for the swap to be offered.
    g_players[0].kind = 1;
    g_players[0].pad_mode = 1;
    refresh_player_devices();
    // Messages from loading and refreshing are dropped, so that only the toggle's messages are
    // counted.
    g_osd.clear();
    ASSERT_TRUE(controller_port_swap_available());

    controller_port_route_toggle();
    ASSERT_EQ(g_osd.size(), 1u);
    EXPECT_EQ(g_osd[0].text, "Controller 1 moved to console port 2");
    EXPECT_EQ(g_osd[0].duration_ms, 1800);
    EXPECT_EQ(g_controller_ports_swapped, 1);
    EXPECT_EQ(sio_get_pad_connected(0), 0);
    EXPECT_NE(g_savestate_input_guard_max_until, 0u);
    // A known word in the slot shows that sampling leaves an unrouted port alone, even with a key
    // held.
    sio_set_pad_state_slot(0, 0x1234);
    kb.set(SDL_SCANCODE_X, true);
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x1234); // nothing written to an unrouted port

    controller_port_route_toggle();
    EXPECT_EQ(g_osd.back().text, "Controller 1 moved to console port 1");
    EXPECT_EQ(g_controller_ports_swapped, 0);
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_analog(0), 0); // a keyboard player is digital
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF); // idle while the key is held
    kb.clear();
    // With no key held and the guard's earliest end already past, the next sample lifts the guard.
    g_savestate_input_guard_min_until = uint32_t(SDL_GetTicks()) - 1;
    sample_pad_into_sio();
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
}

} // namespace
