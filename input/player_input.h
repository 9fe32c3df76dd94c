// The host's player record and one slot of a controller mapping.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct PsxButtonMap {
    uint16_t pad_bit;                 // the guest reads the pad word active-low
    std::string name;                 // "cross", "ls_up", ...
    std::vector<std::string> sources; // host inputs bound to the slot
    uint16_t dpad_fold;               // d-pad bit a stick direction also presses
};

struct PlayerInput {
    int kind = 0;        // 0 none, 1 keyboard, 2 gamepad
    char guid[40] = {};  // device GUID text
    int pad_mode = 1;    // 1 analog, 2 digital
    int deadzone = 3277; // 0..32767
    void* gamepad = nullptr; // the open SDL gamepad
    int32_t joystick_id = -1;
    uint8_t rumble_small = 0, rumble_large = 0, rumble_latched = 0, rumble_refusal_logged = 0;
};

constexpr int kPsxButtonSlots = 24;
