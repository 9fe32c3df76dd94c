/*
 * Checks how a disc path resolves to what is mounted and scanned, and how identify_disc reports a
 * disc's identity and netplay suitability. Discs come from discgen (a two-track set with a sheet,
 * a single-track set and a 2,048-byte-sector ISO) or from hand-written sheets. The path tests
 * cover sheets, their track files, fallback to a same-stem data file and the messages shown to the
 * user. The identity tests compare serial, region, CRC, track count, lead-out and TOC fingerprint
 * against NetplayDiscExpect requirements. The last test checks the boot-line serial scan and the
 * serial-to-region map directly.
 */
#include "media/disc_identity.h"
#include "media/disc_path.h"

#include "media_test_util.h"
#include "tests/support/discgen/discgen.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

using namespace TarnisV4;
namespace fs = std::filesystem;

namespace {

// Computes one CRC-32 over the files concatenated in order, chaining zlib's crc32 from its initial
// value, so the result can be compared with the CRC that identify_disc reports.
uint32_t zlib_crc(const std::vector<std::string>& files) {
    uLong crc = crc32(0, nullptr, 0);
    for (const std::string& f : files) {
        std::vector<uint8_t> b = discgen::read_bytes(f);
        crc = crc32(crc, b.data(), uInt(b.size()));
    }
    return uint32_t(crc);
}

// Expected TOC fingerprints for the default two-track set and for the same disc cut down to its
// data track. They serve both as results to match and as netplay requirements.
const char* const kTwoTrackFingerprint = "93f650fc8c55e9acdfc0daea2d367f2a4a0b6121431b34fea1711269f6999067";
const char* const kOneTrackFingerprint = "09d4c5f8b9fe96a3469cba5ee77305e4774f41fec6ec6805e736ed57695ecb31";

} // namespace

TEST(DiscPath, ResolvesSheetsAndTheirTrackFiles) {
    const std::string dir = media_test::fresh_dir();
    const discgen::DiscSet set = discgen::write_two_track_set(dir, discgen::DiscSpec{});

    // Opening the sheet directly mounts the sheet but scans the first track's file, which holds
    // the filesystem.
    DiscPathResolution r = resolve_disc_path(set.cue);
    EXPECT_TRUE(r.via_cue);
    EXPECT_FALSE(r.auto_cue);
    EXPECT_EQ(r.mount_path, set.cue);
    EXPECT_EQ(r.scan_path, set.tracks[0]);
    EXPECT_EQ(r.message, "");

    // Opening track 2's file finds the sheet that names it, so the mount switches to the sheet
    // (auto_cue) while scanning still goes to track 1.
    r = resolve_disc_path(set.tracks[1]);
    EXPECT_TRUE(r.via_cue && r.auto_cue) << "the audio track's file also belongs to the sheet";
    EXPECT_EQ(r.scan_path, set.tracks[0]);

    // An empty path and paths with non-sheet extensions pass through unchanged, with no flags and
    // no message.
    for (const std::string& p : {std::string(""), dir + "/X.chd", dir + "/X.exe"}) {
        r = resolve_disc_path(p);
        EXPECT_EQ(r.mount_path, r.input_path) << p;
        EXPECT_FALSE(r.via_cue || r.auto_cue || r.cue_fallback) << p;
        EXPECT_EQ(r.message, "") << p;
    }
}

TEST(DiscPath, SheetProblemsFallBackOrExplain) {
    const std::string dir = media_test::fresh_dir();
    discgen::write_text(dir + "/A.cue", "FILE \"A1.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                                        "FILE \"A2.bin\" BINARY\n");
    discgen::write_text(dir + "/A.bin", "x");
    // Both FILE entries are missing, so resolution falls back to A.bin, the data file that shares
    // the sheet's stem. Once that file is removed, the sheet stays the mount path and the message
    // lists every missing name in sheet order.
    DiscPathResolution r = resolve_disc_path(dir + "/A.cue");
    EXPECT_TRUE(r.cue_fallback) << "every FILE missing: same-stem data file";
    EXPECT_EQ(r.mount_path, dir + "/A.bin");
    fs::remove(dir + "/A.bin");
    r = resolve_disc_path(dir + "/A.cue");
    EXPECT_FALSE(r.cue_fallback);
    EXPECT_EQ(r.mount_path, dir + "/A.cue");
    EXPECT_EQ(r.message, "The cue sheet \"A.cue\" references files that are not next to it: \"A1.bin\", \"A2.bin\".");

    // A WAVE payload exists but cannot be mounted. An empty sheet and a sheet that cannot be read
    // each get their own message.
    discgen::write_text(dir + "/W.cue", "FILE \"W.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    discgen::write_text(dir + "/W.wav", "RIFF");
    EXPECT_EQ(resolve_disc_path(dir + "/W.cue").message,
              "The cue sheet \"W.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
              "geometry and cannot be mounted.");
    discgen::write_text(dir + "/E.cue", "REM nothing\n");
    EXPECT_EQ(resolve_disc_path(dir + "/E.cue").message, "The cue sheet \"E.cue\" names no FILE.");
    EXPECT_EQ(resolve_disc_path(dir + "/N.cue").message, "The cue sheet \"N.cue\" could not be read.");

    // A same-stem sheet that names other files does not own the .BIN;
    // another sheet in the folder that names it does.
    discgen::write_text(dir + "/D.BIN", std::string(2352, 'd'));
    discgen::write_text(dir + "/D.cue", "FILE \"OTHER.bin\" BINARY\n");
    discgen::write_text(dir + "/OTHER.bin", std::string(2352, 'o'));
    discgen::write_text(dir + "/Z.cue", "FILE \"d.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    // D.cue shares D.BIN's stem but names OTHER.bin, so it is passed over. Z.cue names d.bin,
    // which matches D.BIN despite the case, and becomes the mount.
    r = resolve_disc_path(dir + "/D.BIN");
    EXPECT_TRUE(r.auto_cue);
    EXPECT_EQ(r.mount_path, dir + "/Z.cue");
    EXPECT_EQ(r.message, "") << "single-track sheet: no auto-cue message";
}

TEST(DiscIdentity, TrackFileOfATwoTrackSet) {
    const std::string dir = media_test::fresh_dir();
    const discgen::DiscSet set = discgen::write_two_track_set(dir, discgen::DiscSpec{});
    const uint32_t crc = zlib_crc({set.tracks[0]});

    // Identifying the track-1 file goes through the sheet that names it. The CRC it reports covers
    // track 1's file alone, which is why zlib_crc over that one file matches.
    DiscIdentity id = identify_disc(set.tracks[0], "SLUS-99901", crc, true, true, nullptr);
    EXPECT_TRUE(id.via_cue);
    EXPECT_TRUE(id.auto_cue);
    EXPECT_FALSE(id.cue_fallback);
    EXPECT_EQ(resolve_disc_path(set.tracks[0]).message,
              "Mounting \"GAME.cue\" instead of \"GAME (Track 1).bin\" so the disc's 2 tracks (including CD audio) are "
              "available.");
    EXPECT_TRUE(id.opened && id.has_cd001);
    EXPECT_EQ(id.volume_label, "MY DISC");
    EXPECT_EQ(id.serial, "SLUS-99901");
    EXPECT_TRUE(id.serial_match);
    EXPECT_EQ(id.region, "NTSC-U");
    EXPECT_TRUE(id.crc_computed);
    EXPECT_EQ(id.crc32, crc);
    EXPECT_TRUE(id.crc_match);
    EXPECT_TRUE(id.toc_ok);
    EXPECT_EQ(id.track_count, 2);
    EXPECT_EQ(id.leadout_lba, 1500u);
    EXPECT_EQ(id.toc_fingerprint, kTwoTrackFingerprint);
    EXPECT_TRUE(id.netplay_ok);
    EXPECT_EQ(id.error, "");

    // Each run checks the sheet against the requirements. The first meets them all; the later runs
    // change one requirement at a time (3 tracks, then lead-out 1,499 with the track requirement
    // cleared, then the one-track fingerprint with the lead-out check off), so each fails on just
    // that requirement.
    NetplayDiscExpect expect;
    expect.require_cue = true;
    expect.required_tracks = 2;
    expect.has_required_leadout = true;
    expect.required_leadout_lba = 1500;
    expect.required_disc_fp = kTwoTrackFingerprint;
    EXPECT_TRUE(identify_disc(set.cue, "", 0, false, false, &expect).netplay_ok);
    expect.required_tracks = 3;
    id = identify_disc(set.cue, "", 0, false, false, &expect);
    EXPECT_EQ(id.netplay_error, "Disc has 2 track(s); netplay requires 3 (use the supported multi-track .cue dump).");
    expect.required_tracks = 0;
    expect.required_leadout_lba = 1499;
    EXPECT_EQ(identify_disc(set.cue, "", 0, false, false, &expect).netplay_error,
              "Disc lead-out LBA 1500 != required 1499.");
    expect.has_required_leadout = false;
    expect.required_disc_fp = kOneTrackFingerprint;
    EXPECT_EQ(identify_disc(set.cue, "", 0, false, false, &expect).netplay_error,
              "Disc TOC fingerprint does not match this configuration's required dump.");

    // Track 2 gone: the sheet falls back to track 1.
    fs::remove(set.tracks[1]);
    // With track 2 gone the sheet is no longer usable, and identification falls back to the
    // track-1 file. That gives one track and the one-track fingerprint, and the CRC is unchanged
    // because the data file is untouched.
    id = identify_disc(set.cue, "", 0, false, true, nullptr);
    EXPECT_TRUE(id.cue_fallback);
    EXPECT_FALSE(id.via_cue);
    EXPECT_EQ(resolve_disc_path(set.cue).message,
              "The cue sheet \"GAME.cue\" does not resolve to a usable BINARY payload; falling back to \"GAME (Track "
              "1).bin\". CD audio tracks described by the cue will not be available.");
    EXPECT_EQ(id.track_count, 1);
    EXPECT_EQ(id.toc_fingerprint, kOneTrackFingerprint) << "a single 1,000-sector data file";
    EXPECT_EQ(id.crc32, crc);
    // A fresh expectation that only requires a cue still fails, because a fallback mount is not
    // the full sheet.
    expect = NetplayDiscExpect{};
    expect.require_cue = true;
    EXPECT_EQ(identify_disc(set.cue, "", 0, false, false, &expect).netplay_error,
              "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
}

TEST(DiscIdentity, BareFilesAndBadImages) {
    const std::string dir = media_test::fresh_dir();
    discgen::DiscSpec spec;
    // With no audio sectors the set has only a data track. Removing its sheet leaves a bare .bin,
    // whose serial is still read from the filesystem but which fails the cue requirement.
    spec.audio_sectors = 0;
    discgen::write_two_track_set(dir, spec, "SOLO");
    fs::remove(dir + "/SOLO.cue");
    NetplayDiscExpect expect;
    expect.require_cue = true;
    DiscIdentity id = identify_disc(dir + "/SOLO (Track 1).bin", "", 0, false, false, &expect);
    EXPECT_FALSE(id.via_cue);
    EXPECT_EQ(id.serial, "SLUS-99901");
    EXPECT_FALSE(id.netplay_ok);
    EXPECT_EQ(id.netplay_error,
              "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");

    // Twenty thousand zero bytes open as an image but hold no CD001 header, so the region comes
    // from the expected serial, where SCES gives PAL.
    discgen::write_bytes(dir + "/small.bin", std::vector<uint8_t>(20000, 0));
    id = identify_disc(dir + "/small.bin", "SCES-99902", 0, false, false, nullptr);
    EXPECT_EQ(id.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
    EXPECT_EQ(id.region, "PAL") << "from the expected serial";
    EXPECT_TRUE(id.opened);

    // A 2,048-byte-sector image is found by the second probe.
    const std::string iso = discgen::write_iso(dir, spec, "disc.iso");
    id = identify_disc(iso, "", 0, false, true, nullptr);
    EXPECT_TRUE(id.has_cd001);
    EXPECT_EQ(id.serial, "SLUS-99901");
    EXPECT_EQ(id.crc32, zlib_crc({iso}));

    // A missing file neither opens nor yields a TOC. Without an expectation netplay_ok still
    // follows toc_ok, and with one the TOC failure is the reason reported.
    id = identify_disc(dir + "/missing.bin", "", 0, false, false, nullptr);
    EXPECT_EQ(id.error, "Could not open the disc image or its CUE-referenced BIN file.");
    EXPECT_FALSE(id.netplay_ok) << "follows toc_ok without an expectation";
    id = identify_disc(dir + "/missing.bin", "", 0, false, false, &expect);
    EXPECT_EQ(id.netplay_error, "Disc TOC could not be opened for netplay.");
}

TEST(DiscIdentity, BootSerialScan) {
    struct Case {
        std::string text;
        std::string serial;
    } cases[] = {
        {"BOOT = cdrom:\\SLUS_999.01;1", "SLUS-99901"},
        {"BOOT=CDROM:\\DIR\\SCES_999.02;1", "SCES-99902"},
        {"BOOT = cdrom://slps_123.45", "SLPS-12345"},
        {"BOOT = cdrom:\\MAIN.EXE;1", ""},
        {"cdrom:", ""},
        {"cdrom:\\MAIN.EXE;1 then cdrom:SLES_000.07;1", "SLES-00007"},
    };
    // After each cdrom: marker, in any case, the scan skips separators and directories to find a
    // name shaped like four letters, underscore, three digits, dot and two digits. It returns the
    // name upper-cased, with a dash for the underscore and the dot removed. MAIN.EXE yields
    // nothing, and a later marker is still tried.
    for (const Case& c : cases)
        EXPECT_EQ(scan_boot_serial(std::vector<uint8_t>(c.text.begin(), c.text.end())), c.serial) << c.text;
    // SCPS maps to NTSC-J, and the lower-case, unusual prefix is still expected to give NTSC-U. A
    // serial that is too short or unrecognised gives an empty region.
    EXPECT_EQ(region_from_serial("SCPS-10001"), "NTSC-J");
    EXPECT_EQ(region_from_serial("lsp9-0000"), "NTSC-U");
    EXPECT_EQ(region_from_serial("ABCD"), "");
    EXPECT_EQ(region_from_serial("SLU"), "");
}
