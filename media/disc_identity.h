// Disc identification: what a user-chosen image is (label, boot serial,
// region, checksums, track-table fingerprint) and whether it meets a netplay
// build's expectation, without running anything. Every problem found becomes
// a sentence in the result; nothing throws and the image is never changed.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace TarnisV4 {

struct DiscIdentity {
    bool opened = false;
    bool has_cd001 = false;
    std::string volume_label;
    std::string serial; // "SLUS-99901", or empty
    std::string region; // "NTSC-U", "PAL", "NTSC-J" or empty
    bool serial_expected = false;
    bool serial_match = false;
    bool crc_computed = false;
    uint32_t crc32 = 0; // every raw sector of a CHD; the data-track file otherwise
    bool crc_expected = false;
    bool crc_match = false;
    bool via_cue = false;
    bool cue_fallback = false;
    bool auto_cue = false;
    bool toc_ok = false;
    int track_count = 0;
    uint32_t leadout_lba = 0;
    std::string toc_fingerprint; // SHA-256 of the TOC text, lower-case hex
    bool netplay_ok = true;
    std::string netplay_error;
    std::string error; // the last problem found
};

struct NetplayDiscExpect {
    bool require_cue = false;
    int required_tracks = 0; // 0 or less: no requirement
    bool has_required_leadout = false;
    uint32_t required_leadout_lba = 0;
    std::string required_disc_fp; // empty: no requirement
};

// `compare_crc` has an effect only together with `compute_crc`.
DiscIdentity identify_disc(const std::string& image_path, const std::string& expected_serial, uint32_t expected_crc,
                           bool compare_crc, bool compute_crc, const NetplayDiscExpect* expect);

void apply_netplay_disc_expect(DiscIdentity& identity, const NetplayDiscExpect& expect);

// The first "cdrom:" boot path in `buffer` whose file name reads as a serial
// (four letters, five digits), as "XXXX-NNNNN"; empty when there is none.
std::string scan_boot_serial(const std::vector<uint8_t>& buffer);
std::string region_from_serial(const std::string& text);

} // namespace TarnisV4
