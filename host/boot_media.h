// Boot media selection: which BIOS image and which disc image the machine
// starts with. There is no file picker: where one would be offered, the
// program explains what it needs and how to give it on the command line.
#pragma once

#include "host/config_layers.h"
#include "host/startup.h"

#include <string>

// The chosen BIOS path; false after the explanation and "no BIOS selected"
// on standard error.
bool choose_bios(const StartupContext& ctx, std::string* chosen);

// The chosen disc path ("" for an empty drive). False, after the texts on
// standard error, when a game configuration needs a disc and none is usable.
bool choose_disc(const StartupContext& ctx, const ConfigState& cfg, bool have_game, std::string* chosen);

// The image the drive mounts for the chosen disc: a mod's private copy when
// its plan built one.
std::string disc_to_mount(const std::string& chosen);
