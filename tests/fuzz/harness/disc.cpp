// Disc images and their files: CUE sheets, BIN and ISO images with their
// subchannel companions, CHD images, the ISO 9660 file system and the disc
// identification the launcher runs on a user's choice.
#include "media/chd.h"
#include "media/cue_sheet.h"
#include "media/disc_identity.h"
#include "media/iso_reader.h"
#include "tests/fuzz/fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string.h>

#include <memory>
#include <vector>

namespace {

using fuzz::Outcome;

// Tracks and sectors are read over this many LBAs from the start of the
// image: enough for the volume descriptors, a directory and a file.
constexpr uint32_t kLbaSpan = 48;

// Two raw sectors, for the track files the sheets name.
void write_small_bin(const std::string& path) {
    std::vector<uint8_t> bin(2 * 2352, 0);
    fuzz::write_file(path, bin.data(), bin.size());
}

// Everything the CD-ROM controller asks of an open image.
void walk_image(iso_handle* iso) {
    uint8_t sector[2352];
    uint8_t q[12];
    int valid = 0;
    const uint32_t count = iso_sector_count(iso);
    for (uint32_t lba = 0; lba < kLbaSpan && lba <= count; lba++) {
        iso_read_sector(iso, lba, sector, 2048);
        iso_read_raw_sector(iso, lba, sector, sizeof sector);
        iso_read_subq(iso, lba, q, sizeof q, &valid);
    }
    if (count > 0) {
        iso_read_sector(iso, count - 1, sector, 2048);
        iso_read_raw_sector(iso, count + 150, sector, sizeof sector);
    }
    const int tracks = iso_track_count(iso);
    for (int t = 0; t <= tracks + 1; t++) {
        iso_track_start_lba(iso, t);
        iso_track_pregap_lba(iso, t);
        iso_track_is_audio(iso, t);
    }
    iso_has_subq_replacements(iso);
}

Outcome cue_sheet(const uint8_t* data, size_t size) {
    const std::string dir = fuzz::fresh_dir("cue");
    write_small_bin(dir + "/GAME.BIN");
    write_small_bin(dir + "/GAME (Track 2).bin");
    const std::string sheet = fuzz::write_file(dir + "/GAME.cue", data, size);
    const TarnisV4::CueSheet cue = TarnisV4::parse_cue_sheet(sheet);
    cue.has_non_binary_file();
    const int data_file = cue.data_file_index();
    FUZZ_REQUIRE("cue_sheet", data_file >= 0 && (cue.files.empty() || size_t(data_file) < cue.files.size()));
    for (const TarnisV4::CueTrackRef& track : cue.tracks)
        FUZZ_REQUIRE("cue_sheet", track.file_index >= 0 && size_t(track.file_index) < cue.files.size());
    if (!cue.usable())
        return fuzz::kRefused;
    // A usable sheet mounts: the image reader takes the same sheet.
    iso_handle* iso = iso_open(sheet.c_str());
    walk_image(iso);
    iso_close(iso);
    return fuzz::kAccepted;
}
FUZZ_HARNESS(cue_sheet, cue_sheet);

// The first byte picks the file's extension: a raw BIN or a cooked ISO.
Outcome disc_image(const uint8_t* data, size_t size) {
    if (size < 1)
        return fuzz::kRefused;
    const std::string dir = fuzz::fresh_dir("image");
    const std::string path = fuzz::write_file(dir + ((data[0] & 1) ? "/GAME.iso" : "/GAME.bin"), data + 1, size - 1);
    iso_handle* iso = iso_open(path.c_str());
    if (!iso)
        return fuzz::kRefused;
    walk_image(iso);
    iso_close(iso);
    return fuzz::kAccepted;
}
FUZZ_HARNESS(disc_image, disc_image);

// A two-sector raw image, always mountable, with the input as its companion.
Outcome sbi(const uint8_t* data, size_t size) {
    const std::string dir = fuzz::fresh_dir("sbi");
    write_small_bin(dir + "/GAME.bin");
    fuzz::write_file(dir + "/GAME.sbi", data, size);
    // A companion that is no SBI file refuses the whole image.
    PS1::ISOReader reader;
    if (!reader.Open(dir + "/GAME.bin"))
        return fuzz::kRefused;
    const bool replaced = reader.HasSubQReplacements();
    uint8_t q[12];
    bool valid = false;
    for (uint32_t lba = 0; lba < 4; lba++)
        reader.ReadSubChannelQ(lba, q, &valid);
    // The companion describes the pressed disc's damaged sectors, which lie
    // anywhere: ask for a few far ones too.
    for (uint32_t lba : {150u, 4500u, 330000u, 0xFFFFFFFFu})
        reader.ReadSubChannelQ(lba, q, &valid);
    return replaced ? fuzz::kAccepted : fuzz::kRefused;
}
FUZZ_HARNESS(sbi, sbi);

Outcome chd(const uint8_t* data, size_t size) {
    const std::string dir = fuzz::fresh_dir("chd");
    const std::string path = fuzz::write_file(dir + "/GAME.chd", data, size);
    chd_file* file = nullptr;
    if (chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &file) != CHDERR_NONE) {
        FUZZ_REQUIRE("chd", file == nullptr);
        return fuzz::kRefused;
    }
    const chd_header* header = chd_get_header(file);
    char meta[256];
    uint32_t length = 0, tag = 0;
    uint8_t flags = 0;
    for (uint32_t index = 0; index < 4; index++) {
        chd_get_metadata(file, CDROM_TRACK_METADATA2_TAG, index, meta, sizeof meta, &length, &tag, &flags);
        chd_get_metadata(file, CDROM_TRACK_METADATA_TAG, index, meta, sizeof meta, &length, &tag, &flags);
    }
    std::vector<uint8_t> hunk(header->hunkbytes);
    for (uint32_t n = 0; n <= header->hunkcount; n++)
        chd_read(file, n, hunk.data());
    chd_close(file);
    iso_handle* iso = iso_open(path.c_str());
    walk_image(iso);
    iso_close(iso);
    return fuzz::kAccepted;
}
FUZZ_HARNESS(chd, chd);

// A cooked image of 2,048-byte sectors, read as the boot code reads it.
Outcome iso9660(const uint8_t* data, size_t size) {
    const std::string dir = fuzz::fresh_dir("iso9660");
    const std::string path = fuzz::write_file(dir + "/GAME.iso", data, size);
    PS1::ISOReader reader;
    if (!reader.Open(path))
        return fuzz::kRefused;
    const std::vector<PS1::ISOFileEntry> root = reader.ListFiles("");
    uint8_t buffer[4096];
    for (const PS1::ISOFileEntry& entry : root) {
        if (entry.is_directory)
            reader.ListFiles(entry.name);
        else
            reader.ReadFile(entry.name, buffer, sizeof buffer);
        reader.GetFileSize(entry.name);
    }
    PS1::ISOFileEntry entry;
    const bool found = reader.FindFile("SYSTEM.CNF", &entry);
    reader.FindFile("DATA/MOVIE.STR", &entry);
    reader.ReadFile("SYSTEM.CNF", buffer, sizeof buffer);
    return found || !root.empty() ? fuzz::kAccepted : fuzz::kRefused;
}
FUZZ_HARNESS(iso9660, iso9660);

// The image bytes as a BIN with its sheet, plus an expectation drawn from
// the input's tail.
Outcome disc_identity(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    TarnisV4::NetplayDiscExpect expect;
    expect.require_cue = in.ConsumeBool();
    expect.required_tracks = in.ConsumeIntegralInRange(0, 3);
    expect.has_required_leadout = in.ConsumeBool();
    expect.required_leadout_lba = in.ConsumeIntegral<uint32_t>();
    const bool with_cue = in.ConsumeBool();
    const uint32_t crc = in.ConsumeIntegral<uint32_t>();
    const std::vector<uint8_t> image = in.ConsumeRemainingBytes<uint8_t>();

    const std::string dir = fuzz::fresh_dir("identity");
    const std::string bin = fuzz::write_file(dir + "/GAME.bin", image.data(), image.size());
    fuzz::write_file(dir + "/GAME.cue", "FILE \"GAME.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const TarnisV4::DiscIdentity id =
        TarnisV4::identify_disc(with_cue ? dir + "/GAME.cue" : bin, "SLUS-99901", crc, true, true, &expect);
    const std::string serial = TarnisV4::scan_boot_serial(image);
    FUZZ_REQUIRE("disc_identity", serial.empty() || serial.size() == 10);
    return id.opened ? fuzz::kAccepted : fuzz::kRefused;
}
FUZZ_HARNESS(disc_identity, disc_identity);

} // namespace
