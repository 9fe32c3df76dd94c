// Stock image fingerprints, the data file of a cue sheet, and the stock
// bytes under an overlay, checked against Debian's sha256sum and chdman and
// against bytes picked out of the image files by hand.
#include "runtime_fixture.h"
#include "spawn.h"
#include "store_fixture.h"

#include "core/checksum.h"
#include "media/iso_reader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace mods_test;
using TarnisV4::ModPatchTarget;
using TarnisV4::ModResolution;
namespace fs = std::filesystem;

// Checks the image fingerprint helpers against outside references: sha256_file against the
// sha256sum tool and against sectors read back from a chdman-made CHD, raw_image_path against
// hand-written cue sheets, and hash_stock_overlay_range and stock_overlay_range_fits against byte
// slices cut out of the image files by hand. Images builds one 80-sector disc as a cue sheet, its
// data track, an ISO and a CHD in a temporary folder, and each test that needs it builds its own.
// sha256_of hashes an expected slice with the same SHA-256 routine and hex form, so each row
// compares two strings directly. Failure rows also check what each function leaves in its output
// string.
std::string sha256_of(const std::vector<uint8_t>& bytes) {
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    return TarnisV4::hex_bytes(digest, sizeof digest);
}

// Sectors of the test disc: chdman 0.251 writes a CHD of a 40-sector disc
// that it cannot read back itself.
constexpr uint32_t kSectors = 80;

// A disc as cue, data track, ISO and CHD made by chdman.
struct Images {
    // temp must stay the first member, because members are initialised in declaration order and
    // dir, set, track and chd all read temp.path.
    test_support::TempDir temp{"tarnis-fingerprint"};
    std::string dir = temp.path;
    // tracks.at(0) throws if small_disc wrote no track, so a broken generator stops the test here.
    discgen::DiscSet set = small_disc(dir, "GAME", "stock", kSectors);
    std::string track = set.tracks.at(0);
    std::string iso;
    std::string chd = dir + "/GAME.chd";
    Images() {
        discgen::DiscSpec spec;
        spec.data_sectors = kSectors;
        spec.audio_sectors = 0;
        // The ISO is a separate file built from its own spec, so its user offsets are plain file
        // offsets of 2048-byte sectors.
        iso = discgen::write_iso(dir, spec, "GAME.iso");
        // A failing chdman is only EXPECTed, so it is reported and the test goes on; the CHD rows
        // then fail with their own messages.
        const Spawned made = spawn({"chdman", "createcd", "-f", "-i", set.cue, "-o", chd}, dir);
        EXPECT_EQ(made.status, 0) << made.err;
    }
};

TEST(ModImageFingerprint, Images) {
    Images images;
    // sha256sum prints the 64-digit digest first, so substr(0, 64) keeps only the digest, which
    // every form of the raw disc must reproduce.
    const Spawned sum = spawn({"sha256sum", images.track}, images.dir);
    ASSERT_EQ(sum.status, 0) << sum.err;
    const std::string track_sha256 = sum.out.substr(0, 64);

    // The CHD is fingerprinted by its raw sectors as the reader gives them.
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(images.chd));
    // The size is computed in size_t so the product of sector count and 2352 cannot overflow a
    // 32-bit count.
    std::vector<uint8_t> sectors(size_t(reader.GetSectorCount()) * 2352);
    for (uint32_t lba = 0; lba < reader.GetSectorCount(); lba++)
        ASSERT_TRUE(reader.ReadRawSector(lba, sectors.data() + size_t(lba) * 2352));
    // A copy of the sheet with an upper-case extension must still be read as a cue sheet and
    // hashed as its data track.
    const std::string upper_cue = images.dir + "/UPPER.CUE";
    fs::copy_file(images.set.cue, upper_cue);
    const std::string empty_file = images.dir + "/empty.bin";
    put(empty_file, "");

    // The empty file hashes to the digest of no bytes, while an empty path succeeds with an empty
    // fingerprint and no error.
    const struct {
        std::string what, path, sha256;
    } rows[] = {
        {"a cue sheet", images.set.cue, track_sha256},     {"its data file", images.track, track_sha256},
        {"a sheet spelled .CUE", upper_cue, track_sha256}, {"a CHD", images.chd, sha256_of(sectors)},
        {"an empty file", empty_file, sha256_of({})},      {"no path", "", ""},
    };
    for (const auto& row : rows) {
        // out starts as "stale", so each row shows that sha256_file overwrites it rather than
        // appending or leaving it.
        std::string out = "stale", error;
        EXPECT_TRUE(TarnisV4::sha256_file(row.path, out, &error)) << row.what << ": " << error;
        EXPECT_EQ(out, row.sha256) << row.what;
        EXPECT_EQ(error, "") << row.what;
    }
}

TEST(ModImageFingerprint, Failures) {
    test_support::TempDir temp("tarnis-fingerprint");
    const std::string missing = temp.path + "/missing.bin", folder = temp.path + "/folder.bin";
    const std::string fake_chd = temp.path + "/fake.chd", fifo = temp.path + "/fifo.bin";
    fs::create_directory(folder);
    put(fake_chd, "not a CHD at all");
    // mkfifo returns 0 on success; the FIFO has no writer for the whole test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const struct {
        std::string path, error;
    } rows[] = {
        {missing, "cannot fingerprint image: " + missing},
        {folder, "cannot fingerprint image: " + folder},
        // A FIFO without a writer would block a plain open for ever.
        {fifo, "cannot fingerprint image: " + fifo},
        {fake_chd, "cannot decode image fingerprint: " + fake_chd},
    };
    for (const auto& row : rows) {
        std::string out = "stale", error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(TarnisV4::sha256_file(row.path, out, &error)) << row.path;
        // The 20-second bound turns a call that blocks on the FIFO into a failure instead of a
        // hang.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << row.path;
        // On failure the output is cleared, not left at "stale".
        EXPECT_EQ(out, "") << row.path;
        EXPECT_EQ(error, row.error);
    }
}

TEST(ModImageFingerprint, DataFileOfACueSheet) {
    test_support::TempDir temp("tarnis-fingerprint");
    const fs::path dir(temp.path);
    // A FILE keyword counts in any case and after blanks or a tab; quoted names may hold blanks; a
    // line with an unclosed quote is skipped so the next FILE wins; REM FILE does not count.
    // Relative names are joined to the sheet's folder and normalised, and absolute names are kept.
    const struct {
        std::string what, sheet;
        fs::path path;
        std::string error;
    } rows[] = {
        {"lower-case keyword, quoted name with a blank", "  file \"My Game.bin\" BINARY\n  TRACK 01 MODE2/2352\n",
         dir / "My Game.bin", ""},
        {"an unclosed quote is skipped", "FILE \"broken.bin BINARY\nFILE next.bin BINARY\nFILE last.bin BINARY\n",
         dir / "next.bin", ""},
        {"a name leaving the folder, normalised", "\tFILE ../up/./x.bin BINARY\n", dir.parent_path() / "up/x.bin", ""},
        {"an absolute name", "FILE \"/abs/x.bin\" BINARY\n", "/abs/x.bin", ""},
        {"no FILE line", "TRACK 01 MODE2/2352\nREM FILE x.bin\n", "", "disc CUE has no source file: "},
    };
    int n = 0;
    for (const auto& row : rows) {
        // Each row gets its own sheet file, so no row reads an earlier row's text.
        const fs::path sheet = dir / ("sheet" + std::to_string(n++) + ".cue");
        put(sheet, row.sheet);
        std::string error;
        EXPECT_EQ(TarnisV4::raw_image_path(sheet, &error), row.path) << row.what;
        // The missing-FILE error ends with the sheet's own path.
        EXPECT_EQ(error, row.error.empty() ? "" : row.error + sheet.string()) << row.what;
    }

    std::string error;
    EXPECT_EQ(TarnisV4::raw_image_path(dir / "absent.cue", &error), fs::path());
    EXPECT_EQ(error, "cannot open disc CUE: " + (dir / "absent.cue").string());
    error.clear();
    // A path that is not a cue sheet comes back unchanged, and an empty path gives an empty
    // result; neither sets the error.
    EXPECT_EQ(TarnisV4::raw_image_path(dir / "GAME.bin", &error), dir / "GAME.bin");
    EXPECT_EQ(TarnisV4::raw_image_path("", &error), fs::path());
    EXPECT_EQ(error, "");
}

// Only target, offset and payload length shape the checked range; the 0xEE bytes just give the
// payload its size.
ModResolution::Overlay overlay_at(ModPatchTarget target, uint64_t offset, size_t length) {
    ModResolution::Overlay overlay;
    overlay.target = target;
    overlay.offset = offset;
    overlay.payload.assign(length, 0xEE);
    return overlay;
}

// Copies the half-open range [from, to).
std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    return std::vector<uint8_t>(bytes.begin() + int64_t(from), bytes.begin() + int64_t(to));
}

TEST(ModImageFingerprint, StockOverlayRanges) {
    Images images;
    const std::vector<uint8_t> raw = discgen::read_bytes(images.track), iso = discgen::read_bytes(images.iso);
    // User offset 2040 for 16 bytes covers user bytes 2040 to 2047 of sector 0 and 0 to 7 of
    // sector 1. User data starts 24 bytes into each 2352-byte raw sector, so those are raw bytes
    // 24 + 2040 = 2064 to 2072 and 2352 + 24 = 2376 to 2384.
    std::vector<uint8_t> user_range = slice(raw, 2064, 2072);
    const std::vector<uint8_t> second = slice(raw, 2376, 2384);
    user_range.insert(user_range.end(), second.begin(), second.end());
    const auto user = ModPatchTarget::disc_user, raw_target = ModPatchTarget::disc_raw;

    // The raw row of 3000 bytes at 2350 crosses two sector ends. The last user byte, offset 80 x
    // 2048 - 1, is byte 2047 of sector 79, raw position 79 x 2352 + 24 + 2047, which is 80 x 2352
    // - 281.
    const struct {
        std::string what, disc;
        ModResolution::Overlay overlay;
        std::string sha256;
    } rows[] = {
        {"user bytes across a sector of a raw image", images.set.cue, overlay_at(user, 2040, 16),
         sha256_of(user_range)},
        {"...from its data file", images.track, overlay_at(user, 2040, 16), sha256_of(user_range)},
        {"...from the CHD", images.chd, overlay_at(user, 2040, 16), sha256_of(user_range)},
        {"user bytes of an ISO", images.iso, overlay_at(user, 2040, 16), sha256_of(slice(iso, 2040, 2056))},
        {"raw bytes", images.set.cue, overlay_at(raw_target, 2350, 3000), sha256_of(slice(raw, 2350, 5350))},
        {"raw bytes from the CHD", images.chd, overlay_at(raw_target, 2350, 3000), sha256_of(slice(raw, 2350, 5350))},
        {"a range ending at the file's end", images.track, overlay_at(raw_target, raw.size() - 5, 5),
         sha256_of(slice(raw, raw.size() - 5, raw.size()))},
        {"the last user bytes", images.track, overlay_at(user, kSectors * 2048 - 1, 1),
         sha256_of({raw[kSectors * 2352 - 281]})},
    };
    // The cue sheet, its data file and the CHD must give the same hash, since all three are read
    // as the same raw sectors.
    for (const auto& row : rows) {
        std::string out, error;
        EXPECT_TRUE(TarnisV4::hash_stock_overlay_range(row.disc, row.overlay, out, &error))
            << row.what << ": " << error;
        EXPECT_EQ(out, row.sha256) << row.what;
    }

    const std::string missing = images.dir + "/missing.bin";
    // A range ending exactly at the file's end fits; one byte more fails. CHD failures carry their
    // own wording.
    const struct {
        std::string what, disc;
        ModResolution::Overlay overlay;
        std::string error;
    } failures[] = {
        {"one byte past the file's end", images.track, overlay_at(raw_target, raw.size() - 5, 6),
         "overlay expected range exceeds stock image"},
        {"starting past the end", images.iso, overlay_at(user, iso.size() + 1, 1),
         "overlay expected range exceeds stock image"},
        {"one user byte past the last sector", images.track, overlay_at(user, kSectors * 2048 - 1, 2),
         "overlay expected range exceeds stock image"},
        // Its raw position, sector x 2352, wraps to byte 1,688 of the file.
        {"a user sector whose raw position wraps", images.track, overlay_at(user, 7843003432699640ull * 2048, 1),
         "overlay expected range exceeds stock image"},
        {"past the CHD's last sector", images.chd, overlay_at(user, kSectors * 2048 - 1, 2),
         "overlay expected range exceeds stock CHD"},
        {"no image", missing, overlay_at(user, 0, 1), "cannot open stock image range: " + missing},
        {"no CHD", images.dir + "/missing.chd", overlay_at(user, 0, 1),
         "cannot open stock CHD range: " + images.dir + "/missing.chd"},
        {"no cue sheet", images.dir + "/missing.cue", overlay_at(user, 0, 1),
         "cannot open disc CUE: " + images.dir + "/missing.cue"},
    };
    for (const auto& row : failures) {
        // out starts as "untouched" to show that a failed hash writes nothing into it.
        std::string out = "untouched", error;
        EXPECT_FALSE(TarnisV4::hash_stock_overlay_range(row.disc, row.overlay, out, &error)) << row.what;
        EXPECT_EQ(error, row.error) << row.what;
        EXPECT_EQ(out, "untouched") << row.what;
    }
}

// An overlay without a stock checksum may lie anywhere on the disc the drive
// reads: in a cue sheet's later FILE as in the first, and on every track of
// a CHD; only what lies past the disc's last sector is refused.
TEST(ModImageFingerprint, OverlayRangesFitTheWholeDisc) {
    test_support::TempDir temp("tarnis-fingerprint");
    const std::string sheet = two_file_disc(temp.path), chd = temp.path + "/TWO.chd";
    // chdman's default codecs write a disc this small that it cannot read back.
    const Spawned made = spawn({"chdman", "createcd", "-f", "-c", "cdzl", "-i", sheet, "-o", chd}, temp.path);
    ASSERT_EQ(made.status, 0) << made.err;
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(chd));
    // The 60-sector count confirms that both 30-sector files of the sheet went into the CHD.
    ASSERT_EQ(reader.GetSectorCount(), 60u);

    const auto user = ModPatchTarget::disc_user, raw = ModPatchTarget::disc_raw;
    // 82320 is 35 x 2352, so the first row starts sector 35, which lies in the second file; the 60
    // x 2352 - 8 row straddles the disc's last byte.
    const struct {
        std::string what;
        ModResolution::Overlay overlay;
        bool fits;
    } ranges[] = {
        {"raw bytes in sector 35, in the second file", overlay_at(raw, 82320, 16), true},
        {"the last raw bytes", overlay_at(raw, 60 * 2352 - 16, 16), true},
        {"raw bytes across the last sector's end", overlay_at(raw, 60 * 2352 - 8, 16), false},
        {"the first raw byte past the last sector", overlay_at(raw, 60 * 2352, 1), false},
        {"the last user byte", overlay_at(user, 60 * 2048 - 1, 1), true},
        {"the first user byte past the last sector", overlay_at(user, 60 * 2048, 1), false},
    };
    const struct {
        std::string what, disc;
    } discs[] = {
        {"the cue sheet", sheet},
        {"its first data file, mounted through the sheet", temp.path + "/TWO (Track 1).bin"},
        {"a CHD of it", chd},
    };
    for (const auto& disc : discs) {
        for (const auto& range : ranges) {
            // Package and feature ids are added because a refused range is reported as "p/main:
            // ...".
            ModResolution::Overlay overlay = range.overlay;
            overlay.package_id = "p";
            overlay.feature_id = "main";
            std::string error;
            EXPECT_EQ(TarnisV4::stock_overlay_range_fits(disc.disc, overlay, &error), range.fits)
                << disc.what << ", " << range.what << ": " << error;
            EXPECT_EQ(error, range.fits ? "" : "p/main: overlay range exceeds stock image")
                << disc.what << ", " << range.what;
        }
    }

    // A checked overlay is hashed from the same sectors: its stock bytes on
    // the second track are found, and past the disc's end it is refused.
    const std::string audio_bytes = sha256_of(std::vector<uint8_t>(16, 0x55));
    // Every form of the disc must find the same 16 stock bytes at sector 35 in the second file.
    for (const auto& disc : discs) {
        std::string out, error;
        EXPECT_TRUE(TarnisV4::hash_stock_overlay_range(disc.disc, overlay_at(raw, 82320, 16), out, &error))
            << disc.what << ": " << error;
        EXPECT_EQ(out, audio_bytes) << disc.what;
        EXPECT_FALSE(TarnisV4::hash_stock_overlay_range(disc.disc, overlay_at(raw, 60 * 2352 - 8, 16), out, &error))
            << disc.what;
        // Only the CHD reports the end of its range in its own wording.
        EXPECT_EQ(error, disc.disc == chd ? "overlay expected range exceeds stock CHD"
                                          : "overlay expected range exceeds stock image")
            << disc.what;
    }

    std::string error;
    const std::string missing = temp.path + "/missing.cue";
    // A missing sheet checked for fit reports a failed range open rather than the cue-sheet error
    // that hash_stock_overlay_range gives.
    EXPECT_FALSE(TarnisV4::stock_overlay_range_fits(missing, overlay_at(raw, 0, 1), &error));
    EXPECT_EQ(error, "cannot open stock image range: " + missing);
}

} // namespace
