// Binding capture in the launcher's frame loop: SDL's events from virtual
// pads (and key and mouse events) routed to the capture a view started, and
// the bindings they make through the (recorded) setters.
#include "launcher/launcher_binds.h"
#include "tests/input/host_input_fixture.h"
#include "tests/launcher/model_fixture.h"
#include "tests/ui/doubles.h"
#include "ui/launcher_imgui.h"

namespace {

using input_test::VirtualPad;
using ui_test::Call;
using ui_test::g_calls;

// Each test gets SDL's gamepad and joystick subsystems and a model built from the PSX config;
// `armed` is the flag the router sets when pad navigation arms.
struct Capture : ::testing::Test {
    SelkaLauncherCConfig config = model_test::psx_config();
    LauncherModel m;
    bool armed = false;
    Capture() {
        // Runs before the test body, so SDL is up before any VirtualPad a test declares;
        // reset_doubles drops calls that earlier tests recorded.
        SDL_Init(SDL_INIT_GAMEPAD | SDL_INIT_JOYSTICK);
        ui_test::reset_doubles();
        launcher_model_init(&m, nullptr, &config, nullptr);
    }
    ~Capture() override {
        // The launcher's input is shut down while SDL still runs, since adopt polled pads through
        // it.
        launcher_input_shutdown();
        SDL_Quit();
    }
    // The pad as player 1's gamepad; SDL2 numbers its first device 0, which
    // the model reads as "no pad", so that one is set aside.
    void adopt(VirtualPad& pad) {
        // Tests declare a `spare` pad before `pad` so that `pad` does not get id 0; a failed
        // assert returns only from adopt.
        ASSERT_NE(pad.id(), 0);
        // Polls up to 8 pads into the launcher's pad table, so the router can find the virtual
        // pad's device.
        g_pad_count = launcher_input_poll(g_pads, 8, 0);
        m.pad_sdl_id[0] = pad.id();
        // Drops the events from adding the pad, so they are never routed as input.
        drain();
    }
    // Starts a pad capture the way a view would; `bind` becomes the second argument of the "pad"
    // call, e.g. 16 gives {1, 16, …}.
    void pad_capture(int bind, bool assist = false) {
        m.capture_active = true;
        m.capture_pad = true;
        m.capture_assist = assist;
        m.capture_button = bind;
    }
    // Discards pending events without routing them, then forgets any recorded calls.
    void drain() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
        g_calls.clear();
    }
    // Routes every pending event; returns the calls they made.
    std::vector<Call> feed() {
        SDL_Event e;
        // Every pending event is routed; g_calls is swapped out, so it is empty for the next step.
        while (SDL_PollEvent(&e))
            launcher_route_capture_event(&m, e, &armed);
        std::vector<Call> made;
        made.swap(g_calls);
        return made;
    }
    // Routes one synthetic event and returns what the router returns, true when the capture took
    // the event.
    bool route(const SDL_Event& e) { return launcher_route_capture_event(&m, e, &armed); }
};

// A pressed key-down event; `mod` carries modifier state, as the hotkey test needs.
SDL_Event key(SDL_Scancode scancode, SDL_Keycode sym, Uint16 mod = 0) {
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event mouse(Uint8 button) {
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    e.button.button = button;
    e.button.state = SDL_PRESSED;
    return e;
}

using Calls = std::vector<Call>;

// True only when exactly one call was made and its name and arguments match.
bool same(const Calls& got, const char* what, std::vector<int> args) {
    return got.size() == 1 && got[0].what == what && got[0].args == args;
}

// A stick binds only from magnitude 20000: 19999 makes no call and leaves the capture open. The
// pushed axis then gives {1, 16, 2, 0, 1}, i.e. player 1, bind 16, kind 2, axis 0, direction +1,
// and -20000 gives direction -1.
TEST_F(Capture, AnalogDirectionsTakeSticksFromTwentyThousand) {
    VirtualPad spare, pad;
    adopt(pad);
    pad_capture(16);
    pad.axis(0, 19999);
    EXPECT_TRUE(feed().empty());
    EXPECT_TRUE(m.capture_active);
    pad.axis(0, 20000);
    EXPECT_TRUE(same(feed(), "pad", {1, 16, 2, 0, 1}));
    EXPECT_FALSE(m.capture_active);
    // Centring and draining before the next capture keeps the release motion from being routed
    // into it.
    pad.rest();
    drain();
    pad_capture(16);
    pad.axis(0, -20000);
    EXPECT_TRUE(same(feed(), "pad", {1, 16, 2, 0, -1}));
}

// Bind 6 ignores the left stick and the D-pad, yet axis 4 pushed to 20000 binds as kind 2, code 4,
// direction +1.
TEST_F(Capture, FaceBindsTakeTriggersButNotSticksOrTheDpad) {
    VirtualPad spare, pad;
    adopt(pad);
    pad_capture(6);
    pad.axis(0, 20000);
    EXPECT_TRUE(feed().empty());
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    EXPECT_TRUE(feed().empty());
    pad.axis(4, 20000);
    EXPECT_TRUE(same(feed(), "pad", {1, 6, 2, 4, 1}));
}

// Bind 0 takes only D-pad up; A and D-pad down pass unbound. Kind 1 carries the button's SDL
// number, 11 for DPAD_UP.
TEST_F(Capture, DpadBindsTakeOnlyTheirDirection) {
    VirtualPad spare, pad;
    adopt(pad);
    pad_capture(0);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_TRUE(feed().empty());
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    EXPECT_TRUE(feed().empty());
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    EXPECT_TRUE(same(feed(), "pad", {1, 0, 1, 11, 0}));
}

// The press event is drained unrouted, so only launcher_capture_pad_upkeep, which reads the held
// state, can bind; it records straight into g_calls.
TEST_F(Capture, HeldDpadWithoutEventsStillBinds) {
    VirtualPad spare, pad;
    adopt(pad);
    pad_capture(1);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    drain();
    launcher_capture_pad_upkeep(&m);
    EXPECT_TRUE(same(g_calls, "pad", {1, 1, 1, 12, 0}));
}

// A press on a pad not assigned to player 1 binds nothing. Once player 1's id is 0 (no pad), even
// the adopted pad binds nothing, and the capture stays open.
TEST_F(Capture, OtherPadsAndPadlessPlayersBindNothing) {
    VirtualPad spare, pad, other;
    adopt(pad);
    pad_capture(6);
    other.button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_TRUE(feed().empty());
    m.pad_sdl_id[0] = 0;
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_TRUE(feed().empty());
    EXPECT_TRUE(m.capture_active);
}

// With assist on, BACK alone waits for more and leaves the capture open; BACK then A binds 1017, A
// alone binds 1, and axis 1 at -20000 binds 102.
TEST_F(Capture, AssistChordsAndSingles) {
    VirtualPad spare, pad;
    adopt(pad);
    struct Step {
        std::vector<int> held; // buttons pressed in order
        int axis = -1, value = 0;
        // -1 expects no call and an open capture.
        int code; // -1: none
    } steps[] = {{{SDL_CONTROLLER_BUTTON_BACK}, -1, 0, -1},
                 {{SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_A}, -1, 0, 1017},
                 {{SDL_CONTROLLER_BUTTON_A}, -1, 0, 1},
                 {{}, 1, -20000, 102}};
    for (const Step& s : steps) {
        // Each step starts from a centred pad with no pending events, so the last step's buttons
        // are not still held.
        pad.rest();
        drain();
        pad_capture(0, true);
        for (int b : s.held)
            pad.button(b, true);
        if (s.axis >= 0)
            pad.axis(s.axis, int16_t(s.value));
        const Calls got = feed();
        if (s.code < 0) {
            EXPECT_TRUE(got.empty());
            EXPECT_TRUE(m.capture_active);
        } else {
            EXPECT_TRUE(same(got, "padcode", {s.code})) << s.code;
            EXPECT_FALSE(m.capture_active);
        }
    }
}

// A key goes to slot capture_alt_slot as {player, bind, slot, scancode}.
TEST_F(Capture, KeysGoToTheirSlotAndMouseButtonsWhenAllowed) {
    m.capture_active = true;
    m.capture_button = 4;
    m.capture_alt_slot = 1;
    EXPECT_TRUE(route(key(SDL_SCANCODE_A, SDLK_a)));
    EXPECT_TRUE(same(g_calls, "slot", {1, 4, 1, SDL_SCANCODE_A}));
    EXPECT_FALSE(m.capture_active);
    g_calls.clear();
    m.capture_active = true;
    m.capture_mouse_ok = false;
    // With mouse capture refused, the click is still consumed but binds nothing and the capture
    // stays open for the allowed click that follows.
    EXPECT_TRUE(route(mouse(3)));
    EXPECT_TRUE(g_calls.empty());
    m.capture_mouse_ok = true;
    EXPECT_TRUE(route(mouse(3)));
    // Mouse button 3 is stored as code 515.
    EXPECT_TRUE(same(g_calls, "slot", {1, 4, 1, 515}));
    g_calls.clear();
    m.capture_active = true;
    m.capture_assist = true;
    // In assist mode a key goes to the captured-key store as its scancode, not to a slot.
    EXPECT_TRUE(route(key(SDL_SCANCODE_F1, SDLK_F1)));
    EXPECT_TRUE(same(g_calls, "key", {SDL_SCANCODE_F1}));
}

// A lone modifier is consumed and keeps the hotkey capture open; F5 with Ctrl held binds index 3
// with the keycode (not the scancode) and the modifier mask.
TEST_F(Capture, HotkeysWaitForANonModifierKey) {
    launcher_model_begin_hk_capture(&m, 3);
    EXPECT_TRUE(route(key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT)));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(m.hotkey_capture_active);
    EXPECT_TRUE(route(key(SDL_SCANCODE_F5, SDLK_F5, KMOD_LCTRL)));
    EXPECT_TRUE(same(g_calls, "hotkey", {3, SDLK_F5, KMOD_LCTRL}));
    EXPECT_FALSE(m.hotkey_capture_active);
}

// Escape with a capture open ends it, binds nothing and is reported as taken.
TEST_F(Capture, EscapeEndsACaptureAndIsKept) {
    m.capture_active = true;
    EXPECT_TRUE(route(key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)));
    EXPECT_FALSE(m.capture_active);
    EXPECT_TRUE(g_calls.empty());
    // Without a capture it is the page's (which closes an open popup).
    EXPECT_FALSE(route(key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)));
}

// Map-all needs player 1's source set to 2 and the pad's GUID saved before it starts; then each
// bind moves map_all_step and capture_button to the next entry of kPsxGamepadBindOrder while the
// capture stays open.
TEST_F(Capture, MapAllAdvancesAfterEachBind) {
    VirtualPad spare, pad;
    adopt(pad);
    m.settings.source[0] = 2;
    snprintf(m.settings.pad_guid[0], sizeof m.settings.pad_guid[0], "%s", pad.guid().c_str());
    launcher_model_begin_map_all(&m);
    ASSERT_TRUE(m.map_all_active);
    ASSERT_EQ(m.capture_button, kPsxGamepadBindOrder[0]);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    EXPECT_TRUE(same(feed(), "pad", {1, 0, 1, 11, 0}));
    EXPECT_EQ(m.map_all_step, 1);
    EXPECT_EQ(m.capture_button, kPsxGamepadBindOrder[1]);
    EXPECT_TRUE(m.capture_active);
    // Still held: nothing binds until the pad is let go.
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    EXPECT_TRUE(feed().empty());
    pad.rest();
    feed();
    // The release round leaves map_all_advanced false, and the next press binds bind 1 as
    // DPAD_DOWN (12).
    EXPECT_FALSE(m.map_all_advanced);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    EXPECT_TRUE(same(feed(), "pad", {1, 1, 1, 12, 0}));
    EXPECT_EQ(m.map_all_step, 2);
}

// Without a capture, stick motion leaves navigation unarmed and the first button press arms it.
TEST_F(Capture, PadNavigationArmsOnTheFirstButton) {
    VirtualPad spare, pad;
    adopt(pad);
    pad.axis(0, 30000);
    feed();
    EXPECT_FALSE(armed);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    feed();
    EXPECT_TRUE(armed);
}

} // namespace
