// The settings page's audio block and the controller configuration page,
// with the two small pieces they share: the minus/value/plus stepper and the
// texts of gamepad input codes. Drawn with Dear ImGui inside a panel's
// window on the launcher's thread; every change goes through the launcher
// model's and the binding files' operations.
#pragma once

#include "ui/launcher_imgui.h"

#include <stddef.h>

// "-" value "+" under the ImGui id `id`: stores -5 or +5 through `delta` when
// a button is clicked and nothing otherwise (the caller zeroes it first).
void stepper(const char* id, int value, const char* suffix, int* delta);

// Sample rate, volume, output device, high-quality SPU and language.
void draw_audio_controls(LauncherModel* model, const LauncherTheme& theme);

// The controller page of the model's configuration player: input source,
// gamepad profile, deadzone, the 24 pad bindings and the host shortcut chords.
void draw_controller_config_view(LauncherModel* model, const LauncherTheme& theme);

// SDL's name of gamepad button `button` with the console's names for five
// of them ("back" reads "select", the shoulders "l1"/"r1", the stick clicks
// "l3"/"r3"); "button" when SDL has none. Never null.
const char* settings_pad_button_label(int button);

// The text of a gamepad input code: 0 or below unbound, 1..99 button code - 1,
// 100..999 an axis half ((code - 100) / 2, odd codes positive), 1000 and up
// a chord of the buttons whose bits code - 1000 sets. Written into `out` cut
// to min(capacity - 1, 47) characters; nothing for a null or empty buffer.
void settings_pad_label(int code, char* out, size_t capacity);
