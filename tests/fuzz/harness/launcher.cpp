// The launcher's readers of outside input: IPS, IPS32 and BPS patches the
// user picks for a cartridge image, the toolkit's progress lines the setup
// host reads from its child, and the netplay views' network-settings file.
#include "debug/text_buffer.h"
#include "launcher/rom_tools.h"
#include "launcher/setup_host.h"
#include "tests/fuzz/fuzz_support.h"
#include "ui/netplay.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

using fuzz::Outcome;

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// Input: a flags byte (bit 0: give a BPS patch the right source and patch
// checksums, so that its actions are reached), the source length in units
// of 16 bytes, the source, then the patch.
Outcome rom_patch(const uint8_t* data, size_t size) {
    if (size < 2)
        return fuzz::kRefused;
    const bool fix_checksums = data[0] & 1;
    size_t source_length = size_t(data[1]) * 16;
    if (source_length > size - 2)
        source_length = size - 2;
    const uint8_t* source = data + 2;
    std::vector<uint8_t> patch(source + source_length, data + size);
    const int format = ips_detect_format(patch.data(), patch.size());
    if (fix_checksums && format == 3 && patch.size() >= 19) {
        uint8_t* footer = patch.data() + patch.size() - 12;
        put_le32(footer, selkaui_crc32_compute(source, source_length));
        put_le32(footer + 8, selkaui_crc32_compute(patch.data(), patch.size() - 4));
    }
    // The appliers cap their own output, so any patch goes in whole.
    uint64_t declared = 0;
    const bool measured = rom_patch_output_size(source_length, patch.data(), patch.size(), &declared) != 0;
    uint8_t sentinel = 0;
    uint8_t* out = &sentinel;
    size_t out_length = 7;
    const int ok = rom_patch_apply(source_length ? source : nullptr, source_length, patch.data(), patch.size(), &out,
                                   &out_length);
    if (!ok) {
        FUZZ_REQUIRE("rom_patch", out == &sentinel && out_length == 7);
        return fuzz::kRefused;
    }
    FUZZ_REQUIRE("rom_patch", out != nullptr && out != &sentinel);
    FUZZ_REQUIRE("rom_patch", measured && declared == out_length && out_length <= rom_patch_output_limit(source_length));
    if (format == 3) {
        const uint8_t* at = patch.data() + 4;
        uint64_t declared_source = 0, declared_target = 0;
        FUZZ_REQUIRE("rom_patch", bps_read_number(patch.data(), patch.data() + patch.size() - 12, &at, &declared_source));
        FUZZ_REQUIRE("rom_patch", bps_read_number(patch.data(), patch.data() + patch.size() - 12, &at, &declared_target));
        FUZZ_REQUIRE("rom_patch", declared_source == source_length && declared_target == out_length);
        FUZZ_REQUIRE("rom_patch", selkaui_crc32_compute(out, out_length) ==
                                      (uint32_t(patch[patch.size() - 8]) | uint32_t(patch[patch.size() - 7]) << 8 |
                                       uint32_t(patch[patch.size() - 6]) << 16 | uint32_t(patch[patch.size() - 5]) << 24));
    } else {
        // IPS only ever writes over or beyond the source.
        FUZZ_REQUIRE("rom_patch", out_length >= source_length);
    }
    // Touch a byte of every page and the last: the whole buffer is the
    // caller's, and outputs up to the cap stay quick to check.
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < out_length; i += 4096)
        sum = uint8_t(sum + out[i]);
    if (out_length)
        sum = uint8_t(sum + out[out_length - 1]);
    (void)sum;
    free(out);
    return fuzz::kAccepted;
}
FUZZ_HARNESS(rom_patch, rom_patch);

// Text for the screen: no control byte reaches it, nor anything else the
// escaper would still change (a C1 or bidirectional control, a byte that is
// not UTF-8).
bool shows_no_control(const std::string& text) {
    for (const char c : text) {
        if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F)
            return false;
    }
    return text_shown(text, (size_t)-1) == text;
}

// Every report's text stays inside the status line's field with no control
// byte, and its fraction is -1 (none) or within 0..1.
void check_report(void*, const char* text, float fraction) {
    if (text)
        FUZZ_REQUIRE("toolkit_progress", strnlen(text, 240) < 240 && shows_no_control(text));
    FUZZ_REQUIRE("toolkit_progress", fraction == -1.0f || (fraction >= 0.0f && fraction <= 1.0f));
}

template <size_t N> bool terminated(const char (&field)[N]) {
    return memchr(field, '\0', N) != nullptr;
}

// Input: the tool's output. It is cut into lines as the runner reads them
// (a line ends at a line break; a NUL ends its text; carriage returns at
// its end are dropped, empty lines skipped) and fed to the line reader.
Outcome toolkit_progress(const uint8_t* data, size_t size) {
    ToolkitOutput out;
    memset(&out, 0, sizeof out);
    std::string line;
    bool any = false;
    for (size_t i = 0; i <= size; i++) {
        if (i < size && data[i] != '\n') {
            line.push_back(char(data[i]));
            continue;
        }
        line.resize(strlen(line.c_str()));
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty()) {
            any = true;
            toolkit_take_line(&out, line.c_str(), check_report, nullptr);
            FUZZ_REQUIRE("toolkit_progress",
                         terminated(out.last_line) && terminated(out.last_error) && terminated(out.toolchain_bin));
            FUZZ_REQUIRE("toolkit_progress", shows_no_control(out.last_line) && shows_no_control(out.last_error));
            if (line[0] != '{' && shows_no_control(line) && line.size() < sizeof out.last_line) {
                // A plain line that fits and has nothing to escape is kept as it came.
                FUZZ_REQUIRE("toolkit_progress", line == out.last_line);
            }
        }
        line.clear();
    }
    return any ? fuzz::kAccepted : fuzz::kRefused;
}
FUZZ_HARNESS(toolkit_progress, toolkit_progress);

// The network-settings file as the lobby list reads it. Every value comes
// back terminated within its field and free of control bytes, and so is
// accepted by the writer and reads back the same.
bool settings_terminated(const NpNetworkSettings& s) {
    return memchr(s.lobby_url, 0, sizeof s.lobby_url) && memchr(s.preferred_ip, 0, sizeof s.preferred_ip) &&
           memchr(s.preferred_port, 0, sizeof s.preferred_port);
}

bool printable(const char* text) {
    for (const char* p = text; *p; p++)
        if ((unsigned char)*p < 0x20 || *p == 0x7F)
            return false;
    return true;
}

Outcome network_settings(const uint8_t* data, size_t size) {
    NpNetworkSettings s;
    const int read = np_parse_network_settings(reinterpret_cast<const char*>(data), size, &s);
    FUZZ_REQUIRE("launcher_network_settings", settings_terminated(s));
    FUZZ_REQUIRE("launcher_network_settings",
                 read >= int(s.has_lobby_url) + int(s.has_preferred_ip) + int(s.has_preferred_port));
    FUZZ_REQUIRE("launcher_network_settings",
                 printable(s.lobby_url) && printable(s.preferred_ip) && printable(s.preferred_port));
    std::string text;
    const char* bad = nullptr;
    FUZZ_REQUIRE("launcher_network_settings",
                 np_format_network_settings(s.lobby_url, s.preferred_ip, s.preferred_port, &text, &bad));
    NpNetworkSettings back;
    FUZZ_REQUIRE("launcher_network_settings", np_parse_network_settings(text.data(), text.size(), &back) == 3);
    FUZZ_REQUIRE("launcher_network_settings", strcmp(back.lobby_url, s.lobby_url) == 0 &&
                                                  strcmp(back.preferred_ip, s.preferred_ip) == 0 &&
                                                  strcmp(back.preferred_port, s.preferred_port) == 0);
    return read > 0 ? fuzz::kAccepted : fuzz::kRefused;
}
FUZZ_HARNESS(launcher_network_settings, network_settings);

} // namespace
