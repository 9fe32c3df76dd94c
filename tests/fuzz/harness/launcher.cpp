// The launcher's readers of outside input: IPS, IPS32 and BPS patches the
// user picks for a cartridge image, the toolkit's progress lines the setup
// host reads from its child, and the netplay views' network-settings file.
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

// Patches whose output the format lets grow to gigabytes are valid but
// would only measure the machine's memory: kept below 64 MiB.
constexpr uint64_t kMaxOutput = 64u << 20;

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

uint64_t read_be(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++)
        v = v << 8 | p[i];
    return v;
}

bool output_too_large(const std::vector<uint8_t>& p) {
    const int format = ips_detect_format(p.data(), p.size());
    if (format == 2) {
        for (size_t at = 5; at + 4 <= p.size() && memcmp(&p[at], "EEOF", 4) != 0;) {
            const uint64_t offset = read_be(&p[at], 4);
            at += 4;
            if (at + 2 > p.size())
                break;
            uint64_t size = read_be(&p[at], 2);
            at += 2;
            if (size == 0) {
                if (at + 3 > p.size())
                    break;
                size = read_be(&p[at], 2);
                at += 3;
            } else {
                at += size;
            }
            if (offset + size > kMaxOutput)
                return true;
        }
    } else if (format == 3 && p.size() >= 19) {
        const uint8_t* at = p.data() + 4;
        const uint8_t* end = p.data() + p.size() - 12;
        uint64_t source = 0, target = 0;
        if (bps_read_number(p.data(), end, &at, &source) && bps_read_number(p.data(), end, &at, &target))
            return target > kMaxOutput;
    }
    return false;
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
    if (output_too_large(patch))
        return fuzz::kRefused;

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
    // Touch every byte: the whole buffer is the caller's.
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < out_length; i++)
        sum = uint8_t(sum + out[i]);
    (void)sum;
    free(out);
    return fuzz::kAccepted;
}
FUZZ_HARNESS(rom_patch, rom_patch);

// Text for the screen: no control byte reaches it.
bool shows_no_control(const std::string& text) {
    for (const char c : text) {
        if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F)
            return false;
    }
    return true;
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
// back terminated within its field, and what the writer accepts of it
// reads back the same.
bool settings_terminated(const NpNetworkSettings& s) {
    return memchr(s.lobby_url, 0, sizeof s.lobby_url) && memchr(s.preferred_ip, 0, sizeof s.preferred_ip) &&
           memchr(s.preferred_port, 0, sizeof s.preferred_port);
}

Outcome network_settings(const uint8_t* data, size_t size) {
    NpNetworkSettings s;
    const int read = np_parse_network_settings(reinterpret_cast<const char*>(data), size, &s);
    FUZZ_REQUIRE("launcher_network_settings", settings_terminated(s));
    FUZZ_REQUIRE("launcher_network_settings",
                 read >= int(s.has_lobby_url) + int(s.has_preferred_ip) + int(s.has_preferred_port));
    std::string text;
    const char* bad = nullptr;
    if (np_format_network_settings(s.lobby_url, s.preferred_ip, s.preferred_port, &text, &bad)) {
        NpNetworkSettings back;
        FUZZ_REQUIRE("launcher_network_settings", np_parse_network_settings(text.data(), text.size(), &back) == 3);
        FUZZ_REQUIRE("launcher_network_settings", strcmp(back.lobby_url, s.lobby_url) == 0 &&
                                                      strcmp(back.preferred_ip, s.preferred_ip) == 0 &&
                                                      strcmp(back.preferred_port, s.preferred_port) == 0);
    } else {
        // Only a value holding a line break is refused.
        FUZZ_REQUIRE("launcher_network_settings", bad && (strpbrk(s.lobby_url, "\r\n") ||
                                                          strpbrk(s.preferred_ip, "\r\n") ||
                                                          strpbrk(s.preferred_port, "\r\n")));
    }
    return read > 0 ? fuzz::kAccepted : fuzz::kRefused;
}
FUZZ_HARNESS(launcher_network_settings, network_settings);

} // namespace
