// What disc the game configuration expects, and the check of a chosen image
// before launch.
#pragma once

#include "media/disc_identity.h"

#include <stdint.h>

#include <string>

struct DiscImageCheck {
    uint8_t opened = 0;
    uint8_t header_found = 0; // an ISO 9660 volume descriptor was read
    uint8_t serial_accepted = 0;
    std::string message; // empty when there is nothing to say
};

// A single-disc game expects `fallback` (its id) on every disc; a multi-disc
// one expects the listed disc's serial, and nothing of an unlisted stem.
std::string expected_serial_for_disc(const std::string& disc_path, const std::string& fallback);
TarnisV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& disc_path);
DiscImageCheck validate_disc_image(const std::string& disc_path, const std::string& game_id);
// False only when the image does not open; warnings go to standard error.
bool validate_disc_for_launch(const std::string& disc_path, const std::string& game_id);
// The four licence bytes the drive answers GetID with for a disc region
// ("PAL" SCEE, "NTSC-J" SCEI, "NTSC-U" SCEA), in memory order; false for
// any other region.
bool disc_region_licence(const std::string& region, uint32_t* code);
