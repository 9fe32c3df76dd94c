// The gamepads the launcher's controller pages see: a poll over SDL's
// gamepad list that keeps up to eight pads open between polls (and closes
// those no longer listed), their names and GUID texts, a gyroscope reading
// for motion options, and the rest test and held-button mask that a capture
// waits on. These slots are the launcher's own; the running game opens its
// pads separately.
#include "launcher/launcher_platform.h"

#include "platform/sdl3.h"

#include <stdio.h>
#include <string.h>

namespace {

constexpr int kOpenSlots = 8;
constexpr int kButtons = 26;
constexpr int kAxes = 6;
constexpr int kRestLimit = 8000;

struct OpenPad {
    SDL_JoystickID id;
    SDL_Gamepad* handle; // the slot is in use exactly when this is set
    int gyro_enabled;
};
OpenPad s_open[kOpenSlots];

void close_slot(OpenPad& slot) {
    if (slot.handle) {
        if (slot.gyro_enabled)
            SDL_SetGamepadSensorEnabled(slot.handle, SDL_SENSOR_GYRO, false);
        SDL_CloseGamepad(slot.handle);
    }
    slot = OpenPad{};
}

OpenPad* find_open(uint32_t id) {
    for (OpenPad& slot : s_open)
        if (slot.handle && uint32_t(slot.id) == id)
            return &slot;
    return nullptr;
}

} // namespace

extern "C" {

int launcher_input_poll(LauncherGamepadInfo* pads, int capacity, int want_gyro) {
    if (!pads || capacity <= 0)
        return 0;
    const int n = capacity < kOpenSlots ? capacity : kOpenSlots;
    memset(pads, 0, sizeof *pads * size_t(n));
    int listed = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&listed);
    if (!ids || listed <= 0) {
        SDL_free(ids);
        launcher_input_shutdown();
        return 0;
    }
    int filled = 0;
    for (int i = 0; i < listed && filled < n; i++) {
        LauncherGamepadInfo& info = pads[filled++];
        info.id = uint32_t(ids[i]);
        const char* name = SDL_GetGamepadNameForID(ids[i]);
        snprintf(info.name, sizeof info.name, "%s", name ? name : "Gamepad");
        SDL_GUIDToString(SDL_GetGamepadGUIDForID(ids[i]), info.guid, int(sizeof info.guid));

        OpenPad* slot = find_open(info.id);
        if (!slot) {
            for (OpenPad& free_slot : s_open)
                if (!free_slot.handle) {
                    free_slot = OpenPad{ids[i], SDL_OpenGamepad(ids[i]), 0};
                    slot = &free_slot;
                    break;
                }
            if (!slot)
                continue;
        }
        if (!want_gyro) {
            if (slot->gyro_enabled) {
                SDL_SetGamepadSensorEnabled(slot->handle, SDL_SENSOR_GYRO, false);
                slot->gyro_enabled = 0;
            }
        } else if (slot->handle) {
            if (!slot->gyro_enabled && SDL_GamepadHasSensor(slot->handle, SDL_SENSOR_GYRO) &&
                SDL_SetGamepadSensorEnabled(slot->handle, SDL_SENSOR_GYRO, true))
                slot->gyro_enabled = 1;
            float gyro[3];
            if (slot->gyro_enabled && SDL_GetGamepadSensorData(slot->handle, SDL_SENSOR_GYRO, gyro, 3)) {
                info.gyro_valid = 1;
                info.gyro_z = gyro[2];
            }
        }
    }
    SDL_free(ids);
    for (OpenPad& slot : s_open) {
        if (!slot.handle)
            continue;
        bool still_listed = false;
        for (int i = 0; i < filled && !still_listed; i++)
            still_listed = pads[i].id == uint32_t(slot.id);
        if (!still_listed)
            close_slot(slot);
    }
    return filled;
}

int launcher_input_gamepad_at_rest(uint32_t id) {
    const OpenPad* slot = find_open(id);
    if (!slot)
        return 1;
    for (int b = 0; b < kButtons; b++)
        if (SDL_GetGamepadButton(slot->handle, b))
            return 0;
    for (int a = 0; a < kAxes; a++) {
        const int value = SDL_GetGamepadAxis(slot->handle, a);
        if (value <= -kRestLimit || value >= kRestLimit)
            return 0;
    }
    return 1;
}

uint32_t launcher_input_gamepad_button_mask(uint32_t id) {
    const OpenPad* slot = find_open(id);
    if (!slot)
        return 0;
    uint32_t mask = 0;
    for (int b = 0; b < kButtons; b++)
        if (SDL_GetGamepadButton(slot->handle, b))
            mask |= 1u << b;
    return mask;
}

void launcher_input_shutdown(void) {
    for (OpenPad& slot : s_open)
        if (slot.handle)
            close_slot(slot);
}

} // extern "C"
