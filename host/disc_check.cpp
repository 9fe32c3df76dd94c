// Disc expectations and launch validation.
#include "host/disc_check.h"

#include "host/host_state.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>

namespace {

// Each byte goes through toupper as an unsigned char, so bytes above 127 are valid arguments
// instead of negative values.
std::string upper(std::string s) {
    for (char& c : s)
        c = char(toupper((unsigned char)c));
    return s;
}

// The key is the file name without its directory and last extension, upper-cased, so
// "/games/Disc1.cue" and "DISC1.bin" both give "DISC1".
std::string stem_key(const std::string& disc_path) {
    return upper(std::filesystem::path(disc_path).stem().string());
}

} // namespace

// An empty result means no serial is expected, and validate_disc_image then accepts whatever
// serial the image has.
std::string expected_serial_for_disc(const std::string& disc_path, const std::string& fallback) {
    if (g_disc_serials.empty())
        return fallback;
    const auto it = g_disc_serials.find(stem_key(disc_path));
    return it == g_disc_serials.end() ? "" : it->second;
}

// Starts from the game-wide expectation; only the required disc fingerprint changes, and only when
// the disc's stem is listed.
TarnisV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& disc_path) {
    TarnisV4::NetplayDiscExpect expect = g_netplay_disc_expect;
    if (!g_disc_netplay_fps.empty()) {
        const auto it = g_disc_netplay_fps.find(stem_key(disc_path));
        if (it != g_disc_netplay_fps.end())
            expect.required_disc_fp = it->second;
    }
    return expect;
}

// Only the early metadata is searched for the expected serial; identify_disc's own error text is
// kept, and a message is written here only for a readable header whose serial is not the expected
// one.
DiscImageCheck validate_disc_image(const std::string& disc_path, const std::string& game_id) {
    const std::string expected = expected_serial_for_disc(disc_path, game_id);
    const TarnisV4::DiscIdentity id = TarnisV4::identify_disc(disc_path, expected, 0, false, false, nullptr);
    DiscImageCheck r;
    r.opened = id.opened ? 1 : 0;
    r.header_found = id.has_cd001 ? 1 : 0;
    // This parses as (expected.empty() || serial_match) ? 1 : 0, so an empty expectation always
    // accepts.
    r.serial_accepted = expected.empty() || id.serial_match ? 1 : 0;
    r.message = id.error;
    if (r.opened && r.header_found && !r.serial_accepted && r.message.empty())
        r.message = "The disc header is readable, but it does not contain the expected game ID " + upper(expected) +
                    " in the early disc metadata.";
    return r;
}

// A missing or unopenable image is an error and stops the launch; a missing header or a wrong
// serial is only a warning, and the launch goes on.
bool validate_disc_for_launch(const std::string& disc_path, const std::string& game_id) {
    const DiscImageCheck r = validate_disc_image(disc_path, game_id);
    if (!r.opened) {
        const std::string text = r.message + "\n\nSelected path:\n" + disc_path;
        fprintf(stderr, "%s: %s\n", "Disc Image Not Found", text.c_str());
        return false;
    }
    if (!r.header_found || !r.serial_accepted) {
        const std::string text =
            r.message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.";
        fprintf(stderr, "%s: %s\n", "Disc Image Warning", text.c_str());
    }
    return true;
}

// Only the first four bytes of the literal are copied, without its terminating NUL, so `code` must
// point at four writable bytes.
bool disc_region_licence(const std::string& region, uint32_t* code) {
    const char* licence = region == "PAL"      ? "SCEE"
                          : region == "NTSC-J" ? "SCEI"
                          : region == "NTSC-U" ? "SCEA"
                                               : nullptr;
    if (!licence)
        return false;
    memcpy(code, licence, 4);
    return true;
}
