// SDL on the dummy video driver with virtual game controllers, a stand-in
// keyboard and mouse, and a fresh executable directory for the input files.
#pragma once

#include "host/config_layers.h"
#include "host/host_services.h"
#include "host/host_state.h"
#include "input/host_input.h"
#include "input/keybinds.h"
#include "input/sio.h"
#include "platform/sdl3.h"
#include "tests/media/support/device_harness.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace input_test {

// The two motor strengths of one rumble request, low-frequency first, in the order SDL passed them
// to the callback.
struct RumbleCall {
    uint16_t low, high;
};

// One virtual pad with SDL's 21 buttons and 6 axes; its rumble calls are kept.
class VirtualPad {
  public:
    // Attaches a virtual game-controller joystick and opens it at once. The instance id is kept
    // because SDL device indexes shift as other pads come and go, so the destructor and gamepad()
    // look the index up again from the id. `product` lets two pads in one test tell themselves
    // apart.
    explicit VirtualPad(bool rumble = true, uint16_t product = 0x1234) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = 0x7A11;
        desc.product_id = product;
        desc.name = "Virtual Pad";
        // The pad itself travels as userdata so that the captureless Rumble lambda can append to
        // this object's `rumbles`; the object must therefore stay at one address while attached.
        desc.userdata = this;
        if (rumble)
            desc.Rumble = [](void* self, Uint16 low, Uint16 high) {
                static_cast<VirtualPad*>(self)->rumbles.push_back({low, high});
                // 0 reports the rumble request to SDL as done.
                return 0;
            };
        index_ = SDL_JoystickAttachVirtualEx(&desc);
        joystick_ = SDL_JoystickOpen(index_);
        id_ = SDL_JoystickInstanceID(joystick_);
        // Triggers rest at their lowest value.
        axis(4, -32768);
        axis(5, -32768);
    }
    // Closes the test's joystick handle first, then detaches the device by its current index.
    ~VirtualPad() {
        SDL_JoystickClose(joystick_);
        SDL_JoystickDetachVirtual(sdl3_joystick_index_for_id(id_));
    }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    // Each setter calls SDL_JoystickUpdate so that the new state can be read at once, with no
    // event loop running.
    void button(int b, bool held) {
        SDL_JoystickSetVirtualButton(joystick_, b, held ? 1 : 0);
        SDL_JoystickUpdate();
    }
    void axis(int a, int16_t value) {
        SDL_JoystickSetVirtualAxis(joystick_, a, value);
        SDL_JoystickUpdate();
    }
    // Releases every button and centres the four stick axes only; the triggers (axes 4 and 5) keep
    // their value, so a case that pushed a trigger has to lower it again itself.
    void rest() {
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
            SDL_JoystickSetVirtualButton(joystick_, b, 0);
        for (int a = 0; a < 4; ++a)
            SDL_JoystickSetVirtualAxis(joystick_, a, 0);
        SDL_JoystickUpdate();
    }
    SDL_JoystickID id() const { return id_; }
    // SDL writes the GUID as 32 hex digits plus a terminator, which fits in 40 bytes.
    std::string guid() const {
        char text[40];
        SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick_), text, sizeof text);
        return text;
    }
    // A gamepad handle of this device, opened (shared) for the test.
    SDL_Gamepad* gamepad() {
        // Opened on first use and then reused, so every later call hands out the same handle.
        if (!gamepad_)
            gamepad_ = SDL_GameControllerOpen(sdl3_joystick_index_for_id(id_));
        return gamepad_;
    }

    // Appended by the Rumble callback in call order; left empty when the pad was made without
    // rumble.
    std::vector<RumbleCall> rumbles;

  private:
    int index_ = -1;
    SDL_Joystick* joystick_ = nullptr;
    SDL_JoystickID id_ = -1;
    SDL_Gamepad* gamepad_ = nullptr;
};

// A full keyboard state array and mouse button mask the adapter reads.
struct FakeKeyboard {
    // Indexed by scancode, nonzero while held. For as long as this object lives, the adapter reads
    // this array in place of SDL's keyboard state.
    uint8_t keys[SDL_NUM_SCANCODES] = {};
    // Also puts the mouse under the override, starting with no button pressed, so a test can set
    // sdl3_mouse_override_buttons() directly.
    FakeKeyboard() {
        sdl3_keyboard_state_override() = keys;
        sdl3_mouse_override_active() = true;
        sdl3_mouse_override_buttons() = 0;
    }
    // The override points into `keys`, so it has to be cleared before this object goes away.
    ~FakeKeyboard() {
        sdl3_keyboard_state_override() = nullptr;
        sdl3_mouse_override_active() = false;
    }
    void set(int scancode, bool held) { keys[scancode] = held; }
    void clear() { memset(keys, 0, sizeof keys); }
};

// Initialises SDL once per process with dummy drivers, so the tests need no display or sound
// device; the variables must be set before SDL_Init reads them. A failed init fails the current
// test and leaves `up` false, so the next test tries again.
inline void sdl_up() {
    static bool up = false;
    if (up)
        return;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
    up = true;
}

// Reads the whole file as bytes; a missing file gives an empty string.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
// Replaces any earlier content of the file.
inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh directory that plays the executable's; the player reset to none.
class InputTest : public ::testing::Test {
  protected:
    std::string dir;
    std::string argv0;

    // Puts every global the input code reads back to a known state so that tests do not leak into
    // each other: player 1 without a device, the mod policy, the savestate input guard off, the
    // ports unswapped, and the deadzone values.
    void SetUp() override {
        sdl_up();
        dir = device_harness::make_temp_dir();
        // An empty file stands at this path, inside `dir`; the input files are looked for in its
        // directory.
        argv0 = dir + "/tarnis";
        write_file(argv0, "");
        reset_player();
        g_mod_controller_policy = ModControllerPolicy{nullptr, 1, 0};
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        g_controller_ports_swapped = 0;
        controller_deadzone = 3277;
        controller_anti_deadzone = 0;
        sio_set_legacy_cfg(0);
        sio_init();
    }
    // Closes any gamepad a test opened before the directory is removed.
    void TearDown() override {
        reset_player();
        std::filesystem::remove_all(dir);
    }
    // Only player 1 is touched. Its gamepad handle is closed before the struct is reset, because
    // the reset drops the only pointer to it.
    static void reset_player() {
        PlayerInput& p = g_players[0];
        if (p.gamepad)
            SDL_CloseGamepad(static_cast<SDL_Gamepad*>(p.gamepad));
        p = PlayerInput{};
    }
    // Loads the input files quietly from `dir`.
    void load() {
        testing::internal::CaptureStdout();
        load_input_config(argv0.c_str());
        testing::internal::GetCapturedStdout();
    }
    // Makes player 1 a gamepad player (kind 2) in the given mode and lets refresh_player_devices
    // open a device for it; the device must be attached beforehand.
    void use_gamepad(int mode = 1) {
        PlayerInput& p = g_players[0];
        p.kind = 2;
        p.pad_mode = mode;
        testing::internal::CaptureStdout();
        refresh_player_devices();
        testing::internal::GetCapturedStdout();
    }
};

} // namespace input_test
