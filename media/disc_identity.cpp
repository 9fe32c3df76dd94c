// Disc identification. Reads at most 16 MiB (or 8,192 CHD sectors) for the
// serial scan, and the whole image only when a CRC is asked for.
#include "media/disc_identity.h"

#include "core/checksum.h"
#include "media/cue_sheet.h"
#include "media/disc_path.h"
#include "media/iso_reader.h"
#include "platform/regular_file.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace TarnisV4 {

namespace {

constexpr size_t kScanBytes = 16u << 20;
constexpr uint32_t kScanSectors = 8192;
constexpr size_t kCrcPiece = 1u << 20;
constexpr size_t kMessageMax = 159;

// Checks the first seven bytes of an ISO9660 volume descriptor: type 1 (primary), the "CD001"
// identifier and version 1. The caller must pass at least seven readable bytes.
bool is_primary_descriptor(const uint8_t* sector) {
    return sector[0] == 1 && memcmp(sector + 1, "CD001", 5) == 0 && sector[6] == 1;
}

// The label is the 32 bytes at offset 40 of the primary descriptor, with trailing spaces and tabs
// trimmed. Embedded NUL bytes are kept because the string is built with an explicit length.
std::string volume_label_of(const uint8_t* sector) {
    std::string label(reinterpret_cast<const char*>(sector + 40), 32);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\t'))
        label.pop_back();
    return label;
}

// Each char goes through unsigned char before toupper, so bytes above 127 do not reach toupper as
// negative values.
std::string upper(std::string s) {
    for (char& c : s)
        c = char(toupper((unsigned char)c));
    return s;
}

bool contains(const std::vector<uint8_t>& haystack, const std::string& needle) {
    // std::search matches an empty needle at the start of any haystack, so without this check an
    // empty expected serial would always count as found.
    if (needle.empty())
        return false;
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The expected serial may appear on the disc as written or as the boot file
// name it stands for (SLUS-99901 as SLUS_999.01).
bool serial_matches(const std::vector<uint8_t>& scan, const std::string& expected, const std::string& found) {
    // Only the expected serial is upper-cased; the disc bytes are searched as they are. Example:
    // "slus-99901" becomes "SLUS-99901", with the boot form "SLUS_999.01".
    const std::string e = upper(expected);
    std::string boot = e;
    // The boot form is built only for a ten-character serial with its dash at index 4. Any other
    // shape is searched only as written.
    if (e.size() == 10 && e[4] == '-')
        boot = e.substr(0, 4) + "_" + e.substr(5, 3) + "." + e.substr(8, 2);
    return contains(scan, e) || contains(scan, boot) || (!found.empty() && found == e);
}

// Writes two lower-case hex digits per byte, high nibble first: 0xA5 gives "a5".
std::string hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// Hashes a text of one header line plus one line per track from 1 to `tracks`, for example
// "t=1,a=0,start=…,pregap=…". Any change to this text changes every fingerprint, and stored
// required_disc_fp values would then stop matching.
std::string toc_fingerprint(const PS1::ISOReader& reader, int tracks, uint32_t leadout) {
    std::string text =
        "tarnis-toc-v1\ntracks=" + std::to_string(tracks) + "\nleadout=" + std::to_string(leadout) + "\n";
    for (int i = 1; i <= tracks; i++)
        text += "t=" + std::to_string(i) + ",a=" + (reader.TrackIsAudio(i) ? "1" : "0") +
                ",start=" + std::to_string(reader.TrackStartLBA(i)) +
                ",pregap=" + std::to_string(reader.TrackPregapLBA(i)) + "\n";
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    return hex(digest, sizeof digest);
}

std::string cut(std::string s) {
    if (s.size() > kMessageMax)
        s.resize(kMessageMax);
    return s;
}

// Uses its own reader, separate from the TOC reader in identify_disc. It reads the header at
// sector 16, then scans up to 8,192 sectors for the serial, then sets the region, then optionally
// computes the CRC over every raw sector.
void identify_chd(DiscIdentity& id, const std::string& path, const std::string& expected_serial, uint32_t expected_crc,
                  bool compute_crc) {
    PS1::ISOReader reader;
    if (!reader.Open(path)) {
        id.error = "Could not open or decode the CHD disc image.";
        return;
    }
    id.opened = true;
    uint8_t sector[2352];
    // When sector 16 is missing or not a primary descriptor, the region still comes from the
    // expected serial so the caller has something to show.
    if (!reader.ReadSector(16, sector) || !is_primary_descriptor(sector)) {
        id.error = "No ISO9660 CD001 header was found in the CHD data track.";
        id.region = region_from_serial(expected_serial);
        return;
    }
    id.has_cd001 = true;
    id.volume_label = volume_label_of(sector);

    const uint32_t count = std::min(reader.GetSectorCount(), kScanSectors);
    // Each scanned sector takes a 2048-byte slot. With 8,192 sectors this is the same 16 MiB as
    // kScanBytes for plain files.
    std::vector<uint8_t> scan(size_t(count) * 2048);
    bool scanned = true;
    for (uint32_t lba = 0; lba < count; lba++)
        if (!reader.ReadSector(lba, &scan[size_t(lba) * 2048])) {
            scanned = false;
            break;
        }
    if (scanned) {
        id.serial = scan_boot_serial(scan);
        if (id.serial_expected)
            id.serial_match = serial_matches(scan, expected_serial, id.serial);
    } else {
        id.error = "The CHD header is present, but its data track could not be scanned.";
    }
    // A serial found on the disc decides the region; the expected serial is used only when none
    // was found.
    id.region = region_from_serial(!id.serial.empty() ? id.serial : expected_serial);

    if (compute_crc) {
        // This is standard CRC-32 framing: the register starts at all ones and is inverted at the
        // end. Each 2352-byte raw sector is fed in LBA order.
        uint32_t crc = 0xFFFFFFFFu;
        const uint32_t total = reader.GetSectorCount();
        bool ok = true;
        for (uint32_t lba = 0; lba < total && ok; lba++) {
            ok = reader.ReadRawSector(lba, sector);
            if (ok)
                crc = crc32_update(crc, sector, sizeof sector);
        }
        // If one raw sector fails, crc_computed and crc_match stay false and the error names the
        // decode failure.
        if (ok) {
            id.crc32 = total ? ~crc : 0;
            id.crc_computed = true;
            if (id.crc_expected)
                id.crc_match = id.crc32 == expected_crc;
        } else {
            id.error = "The CHD opened, but a raw sector could not be decoded.";
        }
    }
}

bool read_exact(FILE* in, uint64_t offset, uint8_t* out, size_t n) {
    // Reads at an absolute offset through the stream's descriptor, so the FILE position is not
    // used.
    return file_read_at(fileno(in), offset, out, n);
}

void identify_file(DiscIdentity& id, const DiscPathResolution& resolution, const std::string& expected_serial,
                   uint32_t expected_crc, bool compute_crc, const NetplayDiscExpect* expect) {
    // A directory, FIFO or device cannot be opened as a disc image: no blocking.
    std::unique_ptr<FILE, PS1::FileCloser> file(regular_file_open(resolution.scan_path.c_str(), nullptr));
    struct stat st;
    // A message from path resolution, such as a cue problem, takes precedence over the generic
    // open failure. Without a netplay expectation, netplay_ok simply mirrors whether the TOC
    // opened.
    if (!file || fstat(fileno(file.get()), &st) != 0) {
        id.error = !resolution.message.empty() ? resolution.message
                                               : "Could not open the disc image or its CUE-referenced BIN file.";
        if (expect)
            apply_netplay_disc_expect(id, *expect);
        else
            id.netplay_ok = id.toc_ok;
        return;
    }
    id.opened = true;
    FILE* in = file.get();
    const uint64_t length = uint64_t(st.st_size);

    uint8_t sector[2048];
    // The descriptor is sector 16. It is tried first in a raw-sector image at 16 × 2352 + 24 =
    // 37656, then in a 2048-byte-sector image at 16 × 2048 = 32768. Each length test (37656 + 2048
    // = 39704, 32768 + 2048 = 34816) ensures the whole 2048-byte read fits in the file.
    bool found = length >= 39704 && read_exact(in, 37656, sector, 2048) && is_primary_descriptor(sector);
    if (!found)
        found = length >= 34816 && read_exact(in, 32768, sector, 2048) && is_primary_descriptor(sector);
    if (!found) {
        id.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        id.region = region_from_serial(expected_serial);
        if (expect)
            apply_netplay_disc_expect(id, *expect);
        return;
    }
    id.has_cd001 = true;
    id.volume_label = volume_label_of(sector);

    // A file shorter than 16 MiB is scanned whole; a longer one only over its first 16 MiB.
    std::vector<uint8_t> scan(std::min<uint64_t>(length, kScanBytes));
    if (read_exact(in, 0, scan.data(), scan.size())) {
        id.serial = scan_boot_serial(scan);
        if (id.serial_expected)
            id.serial_match = serial_matches(scan, expected_serial, id.serial);
    } else {
        id.error = "The ISO header is present, but the image could not be scanned.";
    }
    id.region = region_from_serial(!id.serial.empty() ? id.serial : expected_serial);

    if (compute_crc) {
        // The scan buffer is done with; reuse it as the 1 MiB piece.
        scan.resize(kCrcPiece);
        uint32_t crc = 0xFFFFFFFFu;
        // Reads 1 MiB pieces from offset 0 until pread returns zero or less. A short read simply
        // advances the offset by what was read.
        for (uint64_t offset = 0;;) {
            const ssize_t got = pread(fileno(in), scan.data(), scan.size(), off_t(offset));
            if (got <= 0)
                break;
            crc = crc32_update(crc, scan.data(), uint64_t(got));
            offset += uint64_t(got);
        }
        id.crc32 = ~crc;
        id.crc_computed = true;
        if (id.crc_expected)
            id.crc_match = id.crc32 == expected_crc;
    }
    if (expect)
        apply_netplay_disc_expect(id, *expect);
}

} // namespace

// Example: "cdrom:\SLUS_999.01;1". The leading backslash is skipped and collection stops at ';',
// giving "SLUS_999.01". Keeping alphanumerics upper-cased gives "SLUS99901", and the result is
// "SLUS-99901".
std::string scan_boot_serial(const std::vector<uint8_t>& buffer) {
    const size_t n = buffer.size();
    // Six bytes or fewer cannot hold "cdrom:" plus even one more character.
    if (n <= 6)
        return {};
    for (size_t p = 0; p + 6 < n; p++) {
        static const char kPrefix[] = "cdrom:";
        bool prefix = true;
        for (int i = 0; i < 6 && prefix; i++)
            prefix = tolower(buffer[p + size_t(i)]) == kPrefix[i];
        if (!prefix)
            continue;
        size_t q = p + 6;
        while (q < n && (buffer[q] == '\\' || buffer[q] == '/'))
            q++;
        std::string collected;
        while (q < n) {
            const uint8_t c = buffer[q];
            if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';')
                break;
            collected.push_back(char(c));
            q++;
            // Collection stops after 33 characters, which bounds the work per candidate in a 16
            // MiB buffer.
            if (collected.size() > 32)
                break;
        }
        // Only the part after the last slash is kept, so "cdrom:\DIR\SLUS_999.01" yields the file
        // name alone.
        const size_t slash = collected.find_last_of("\\/");
        if (slash != std::string::npos)
            collected = collected.substr(slash + 1);
        std::string kept;
        for (char c : collected)
            if (isalnum((unsigned char)c))
                kept.push_back(char(toupper((unsigned char)c)));
        // At least nine kept characters are needed: four letters, then five digits. Anything after
        // the ninth is ignored. A candidate that fails moves the scan on to the next byte
        // position.
        if (kept.size() > 8 &&
            std::all_of(kept.begin(), kept.begin() + 4, [](char c) { return isalpha((unsigned char)c); }) &&
            std::all_of(kept.begin() + 4, kept.begin() + 9, [](char c) { return isdigit((unsigned char)c); }))
            return kept.substr(0, 4) + "-" + kept.substr(4, 5);
    }
    return {};
}

// Matches the first four characters case-insensitively, so both "SLUS-99901" and "slus99901" map
// to NTSC-U. Unknown prefixes and texts shorter than four characters give an empty region.
std::string region_from_serial(const std::string& text) {
    if (text.size() < 4)
        return {};
    const std::string prefix = upper(text.substr(0, 4));
    for (const char* p : {"SCUS", "SLUS", "LSP9"})
        if (prefix == p)
            return "NTSC-U";
    for (const char* p : {"SCES", "SLES", "SCED", "SLED"})
        if (prefix == p)
            return "PAL";
    for (const char* p : {"SCPS", "SLPS", "SLPM", "SCPM", "ESPM"})
        if (prefix == p)
            return "NTSC-J";
    return {};
}

// Resets the verdict, then tests the TOC, cue use, track count, lead-out and fingerprint in that
// order. The first failure alone sets netplay_error and netplay_ok = false; if every check passes
// it returns with netplay_ok true.
void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect) {
    id.netplay_ok = true;
    id.netplay_error.clear();
    char text[256];
    if (!id.toc_ok) {
        id.netplay_error = "Disc TOC could not be opened for netplay.";
    } else if (expect.require_cue && (id.cue_fallback || !id.via_cue)) {
        id.netplay_error = "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
    } else if (expect.required_tracks > 0 && id.track_count != expect.required_tracks) {
        snprintf(text, sizeof text,
                 "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).", id.track_count,
                 expect.required_tracks);
        id.netplay_error = cut(text);
    } else if (expect.has_required_leadout && id.leadout_lba != expect.required_leadout_lba) {
        snprintf(text, sizeof text, "Disc lead-out LBA %u != required %u.", id.leadout_lba,
                 expect.required_leadout_lba);
        id.netplay_error = cut(text);
    } else if (!expect.required_disc_fp.empty() && expect.required_disc_fp != id.toc_fingerprint) {
        id.netplay_error = "Disc TOC fingerprint does not match this configuration's required dump.";
    } else {
        return;
    }
    id.netplay_ok = false;
}

// The TOC is read from mount_path, which is the sheet when the disc goes through a cue.
// Identification then reads scan_path, which is the data file.
DiscIdentity identify_disc(const std::string& image_path, const std::string& expected_serial, uint32_t expected_crc,
                           bool compare_crc, bool compute_crc, const NetplayDiscExpect* expect) {
    DiscIdentity id;
    id.serial_expected = !expected_serial.empty();
    id.crc_expected = compare_crc;

    const DiscPathResolution resolution = resolve_disc_path(image_path);
    id.via_cue = resolution.via_cue;
    id.cue_fallback = resolution.cue_fallback;
    id.auto_cue = resolution.auto_cue;

    {
        // The reader is scoped to this block, so its image is closed before identify_chd or
        // identify_file opens the image again.
        PS1::ISOReader reader;
        if (reader.Open(resolution.mount_path)) {
            id.toc_ok = true;
            // The track count is raised to at least 1, so the fingerprint always covers track 1
            // even when the reader reports zero tracks.
            id.track_count = std::max<int>(1, int(reader.TrackCount()));
            id.leadout_lba = reader.GetSectorCount();
            id.toc_fingerprint = toc_fingerprint(reader, id.track_count, id.leadout_lba);
        } else {
            id.error = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
        }
    }

    std::string ext = std::filesystem::path(resolution.mount_path).extension().string();
    // The CHD branch is chosen from mount_path's extension, compared after upper-casing.
    if (upper(ext) == ".CHD")
        identify_chd(id, resolution.mount_path, expected_serial, expected_crc, compute_crc);
    else
        identify_file(id, resolution, expected_serial, expected_crc, compute_crc, expect);
    return id;
}

} // namespace TarnisV4
