// The host's player record and one slot of a controller mapping.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// One host source of a slot: a gamepad button, or one half of an axis.
struct ControllerSource {
    int32_t kind;  // 1 button, 2 positive half of an axis, 3 negative half
    int32_t index; // SDL button or axis number
    bool operator==(const ControllerSource& o) const { return kind == o.kind && index == o.index; }
};
enum : int32_t { kSourceButton = 1, kSourceAxisPositive = 2, kSourceAxisNegative = 3 };

struct PsxButtonMap {
    uint16_t pad_bit;                      // the guest reads the pad word active-low
    std::string name;                      // "cross", "ls_up", ...
    std::vector<ControllerSource> sources; // host inputs bound to the slot, any one presses it
    uint16_t dpad_fold;                    // d-pad bit a stick direction also presses
};

struct PlayerInput {
    int kind = 0;            // 0 none, 1 keyboard, 2 gamepad
    char guid[40] = {};      // device GUID text
    int pad_mode = 1;        // 1 analog, 2 digital
    int deadzone = 3277;     // 0..32767
    void* gamepad = nullptr; // the open SDL gamepad
    int32_t joystick_id = -1;
    uint8_t rumble_small = 0, rumble_large = 0, rumble_latched = 0, rumble_refusal_logged = 0;
};

constexpr int kPsxButtonSlots = 24;
