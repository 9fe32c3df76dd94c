// CHD images made at test time by chdman from generated discs, read back
// through the reader and compared sector by sector with the source sheet.
#include "media/chd.h"
#include "media/disc_identity.h"
#include "media/iso_reader.h"

#include "media_test_util.h"
#include "tests/support/discgen/discgen.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string.h>

namespace fs = std::filesystem;

namespace {

// Converts with chdman and checks the result with chdman itself; "" when
// chdman refused (for example an unknown codec).
std::string make_chd(const std::string& input, const std::string& output, const std::vector<std::string>& extra = {}) {
    // -f lets chdman overwrite an existing output file. Extra options, such as a codec choice, are
    // appended after the fixed ones.
    std::vector<std::string> args = {"chdman", "createcd", "-f", "-i", input, "-o", output};
    args.insert(args.end(), extra.begin(), extra.end());
    if (media_test::run(args) != 0)
        return "";
    EXPECT_EQ(media_test::run({"chdman", "verify", "-i", output}), 0) << "chdman rejects its own file " << output;
    return output;
}

// Compares the track layout and volume ID first, then both raw and user data for every LBA. It
// stops after five differing sectors to keep the output short.
void expect_same_disc(const std::string& reference, const std::string& chd, const char* what) {
    PS1::ISOReader a, b;
    ASSERT_TRUE(a.Open(reference)) << what;
    ASSERT_TRUE(b.Open(chd)) << what;
    ASSERT_EQ(a.GetSectorCount(), b.GetSectorCount()) << what;
    ASSERT_EQ(a.TrackCount(), b.TrackCount()) << what;
    for (int t = 1; t <= int(a.TrackCount()); t++) {
        EXPECT_EQ(a.TrackStartLBA(t), b.TrackStartLBA(t)) << what << " track " << t;
        EXPECT_EQ(a.TrackPregapLBA(t), b.TrackPregapLBA(t)) << what << " track " << t;
        EXPECT_EQ(a.TrackIsAudio(t), b.TrackIsAudio(t)) << what << " track " << t;
    }
    EXPECT_EQ(a.GetVolumeID(), b.GetVolumeID()) << what;
    uint8_t ra[2352], rb[2352], ua[2048], ub[2048];
    int mismatches = 0;
    for (uint32_t lba = 0; lba < a.GetSectorCount() && mismatches < 5; lba++) {
        ASSERT_TRUE(a.ReadRawSector(lba, ra) && b.ReadRawSector(lba, rb)) << what << " LBA " << lba;
        ASSERT_TRUE(a.ReadSector(lba, ua) && b.ReadSector(lba, ub)) << what << " LBA " << lba;
        if (memcmp(ra, rb, sizeof ra) != 0 || memcmp(ua, ub, sizeof ua) != 0) {
            ADD_FAILURE() << what << ": LBA " << lba << " differs";
            mismatches++;
        }
    }
}

struct Fixture {
    std::string dir;
    discgen::DiscSet set;
    std::string chd;
};

// Each call gets a fresh directory, so two fixtures in one test do not share files.
Fixture standard_chd(const std::vector<std::string>& extra = {}) {
    Fixture f;
    f.dir = media_test::fresh_dir();
    f.set = discgen::write_two_track_set(f.dir, discgen::DiscSpec{});
    f.chd = make_chd(f.set.cue, f.dir + "/GAME.chd", extra);
    return f;
}

} // namespace

TEST(Chd, DefaultCodecsMatchTheSheet) {
    Fixture f = standard_chd();
    ASSERT_FALSE(f.chd.empty());
    expect_same_disc(f.set.cue, f.chd, "cdlz/cdzl/cdfl");

    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(f.chd));
    // 1,000 data sectors, then track 2 from LBA 1,000: its 150-sector pregap ends at 1,150, and
    // the disc ends at 1,500.
    EXPECT_EQ(r.GetSectorCount(), 1500u);
    EXPECT_EQ(r.TrackPregapLBA(2), 1000u);
    EXPECT_EQ(r.TrackStartLBA(2), 1150u);
    char cnf[64] = {0};
    // One byte of `cnf` is kept back so the text stays NUL-terminated.
    EXPECT_GT(r.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t*>(cnf), sizeof cnf - 1), 20u);
    EXPECT_EQ(std::string(cnf).substr(0, 27), "BOOT = cdrom:\\SLUS_999.01;1");

    TarnisV4::DiscIdentity id = TarnisV4::identify_disc(f.chd, "SLUS-99901", 0, false, true, nullptr);
    // Runs zlib's CRC-32 over the track files in cue order, the value the identity must reproduce.
    uLong crc = crc32(0, nullptr, 0);
    for (const std::string& t : f.set.tracks) {
        std::vector<uint8_t> b = discgen::read_bytes(t);
        crc = crc32(crc, b.data(), uInt(b.size()));
    }
    EXPECT_TRUE(id.crc_computed);
    EXPECT_EQ(id.crc32, uint32_t(crc)) << "every raw sector, audio back in file byte order";
    EXPECT_EQ(id.serial, "SLUS-99901");
    EXPECT_TRUE(id.serial_match);
    EXPECT_EQ(id.volume_label, "MY DISC");
    EXPECT_EQ(id.track_count, 2);
}

TEST(Chd, UncompressedMatchesTheSheet) {
    Fixture f = standard_chd({"-c", "none"});
    ASSERT_FALSE(f.chd.empty());
    expect_same_disc(f.set.cue, f.chd, "-c none");
}

TEST(Chd, ZstandardMatchesTheSheetWhenChdmanHasIt) {
    Fixture f = standard_chd({"-c", "cdzs"});
    if (f.chd.empty())
        GTEST_SKIP() << "this chdman has no cdzs codec";
    expect_same_disc(f.set.cue, f.chd, "cdzs");
}

// chdman strips sync and parity from Mode 1 sectors whose parity is right;
// the reader must rebuild them byte for byte.
TEST(Chd, Mode1SectorsGetTheirParityBack) {
    const std::string dir = media_test::fresh_dir();
    discgen::DiscSpec spec;
    spec.mode = discgen::DataMode::Mode1;
    spec.data_sectors = 200;
    spec.audio_sectors = 0;
    const discgen::DiscSet set = discgen::write_two_track_set(dir, spec);
    const std::string chd = make_chd(set.cue, dir + "/GAME.chd");
    ASSERT_FALSE(chd.empty());
    expect_same_disc(set.cue, chd, "Mode 1 raw");

    // The file really relies on regeneration: hunk 0's flag byte is set.
    chd_file* file = nullptr;
    ASSERT_EQ(chd_open(chd.c_str(), CHD_OPEN_READ, nullptr, &file), CHDERR_NONE);
    int type = 0;
    uint64_t offset = 0;
    uint32_t length = 0;
    ASSERT_EQ(chd_get_hunk_location(file, 0, &type, &offset, &length), CHDERR_NONE);
    chd_close(file);
    ASSERT_TRUE(type == 0 || type == 1) << "hunk 0 went through an ECC-stripping codec";
    EXPECT_EQ(discgen::read_bytes(chd)[offset], 0xFF);
}

// An .iso becomes a cooked MODE1 track: data from frame offset 0, no header.
TEST(Chd, CookedMode1TrackFromAnIso) {
    const std::string dir = media_test::fresh_dir();
    discgen::DiscSpec spec;
    spec.mode = discgen::DataMode::Mode1;
    spec.data_sectors = 200;
    // A 200-sector Mode 1 ISO, so the reader must build each raw frame itself. The expected frame
    // comes from discgen::mode1_sector on the same 2,048 bytes.
    const std::string iso = discgen::write_iso(dir, spec, "disc.iso");
    const std::string chd = make_chd(iso, dir + "/disc.chd");
    ASSERT_FALSE(chd.empty());
    const std::vector<uint8_t> bytes = discgen::read_bytes(iso);
    const discgen::IsoImage image(spec);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(chd));
    ASSERT_EQ(r.GetSectorCount(), 200u);
    EXPECT_EQ(r.GetVolumeID(), "MYDISC");
    uint8_t user[2048], raw[2352], want[2352];
    for (uint32_t lba = 0; lba < 200; lba++) {
        ASSERT_TRUE(r.ReadSector(lba, user));
        // In the ISO file, sector n sits at n × 2,048.
        ASSERT_EQ(memcmp(user, &bytes[size_t(lba) * 2048], 2048), 0) << "LBA " << lba;
        ASSERT_TRUE(r.ReadRawSector(lba, raw));
        discgen::mode1_sector(lba, &bytes[size_t(lba) * 2048], want);
        ASSERT_EQ(memcmp(raw, want, 2352), 0) << "rebuilt raw LBA " << lba;
    }
}

TEST(Chd, DamagedFilesFailCleanly) {
    Fixture f = standard_chd();
    ASSERT_FALSE(f.chd.empty());
    const std::vector<uint8_t> good = discgen::read_bytes(f.chd);

    // One flipped byte inside a compressed hunk fails that hunk, every time.
    chd_file* file = nullptr;
    ASSERT_EQ(chd_open(f.chd.c_str(), CHD_OPEN_READ, nullptr, &file), CHDERR_NONE);
    uint32_t victim = 0;
    int type = -1;
    uint64_t offset = 0;
    uint32_t length = 0;
    // Picks the first hunk from 3 upward whose type is below 4 and whose stored length is over 64
    // bytes, so a byte flipped in its middle lands inside stored data.
    for (victim = 3; victim < chd_get_header(file)->hunkcount; victim++)
        if (chd_get_hunk_location(file, victim, &type, &offset, &length) == CHDERR_NONE && type < 4 && length > 64)
            break;
    chd_close(file);
    ASSERT_LT(type, 4);
    std::vector<uint8_t> bad = good;
    bad[offset + length / 2] ^= 0x5A;
    const std::string flipped = f.dir + "/flipped.chd";
    discgen::write_bytes(flipped, bad);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(flipped)) << "the map is intact";
    // Takes 8 frames per hunk, so hunk `victim` starts at victim × 8, and +3 picks a frame inside
    // it.
    const uint32_t lba = victim * 8 + 3;
    uint8_t sector[2352];
    EXPECT_FALSE(r.ReadRawSector(lba, sector));
    EXPECT_TRUE(r.ReadRawSector(0, sector)) << "other hunks still read";
    // Reading the same LBA again fails again, so the failure was not remembered as good data.
    EXPECT_FALSE(r.ReadRawSector(lba, sector)) << "a failed hunk is not cached";
    EXPECT_FALSE(r.ReadSector(lba, sector));

    // A track entry numbered out of order refuses the image.
    bad = good;
    // std::end minus one drops the string's terminating NUL. at[6] is the '1' after "TRACK:", and
    // a track numbered 2 first is refused.
    auto at = std::search(bad.begin(), bad.end(), std::begin("TRACK:1"), std::end("TRACK:1") - 1);
    ASSERT_NE(at, bad.end());
    at[6] = '2';
    discgen::write_bytes(f.dir + "/track2.chd", bad);
    EXPECT_FALSE(r.Open(f.dir + "/track2.chd"));

    // Truncated copies of the compressed and the uncompressed form.
    Fixture none = standard_chd({"-c", "none"});
    ASSERT_FALSE(none.chd.empty());
    const std::vector<uint8_t> plain = discgen::read_bytes(none.chd);
    for (const auto* source : {&good, &plain})
        for (size_t keep : {size_t(0), size_t(15), size_t(124), size_t(200), source->size() / 2, source->size() - 1}) {
            std::vector<uint8_t> cut(source->begin(), source->begin() + keep);
            discgen::write_bytes(f.dir + "/cut.chd", cut);
            PS1::ISOReader t;
            if (!t.Open(f.dir + "/cut.chd"))
                continue;
            bool all = true;
            for (uint32_t l = 0; l < t.GetSectorCount(); l++)
                all = t.ReadRawSector(l, sector) && all;
            EXPECT_FALSE(all) << "a truncated CHD of " << keep << " bytes read every sector";
        }
}

// Header and map damage that a hostile file could carry.
TEST(Chd, HostileHeadersAreRefused) {
    Fixture f = standard_chd();
    ASSERT_FALSE(f.chd.empty());
    const std::vector<uint8_t> good = discgen::read_bytes(f.chd);
    // Header fields are big-endian. Each patch overwrites one field and must make Open fail.
    struct Patch {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;
    } patches[] = {
        {"version 4", 12, {0, 0, 0, 4}},
        {"needs a parent", 104, {1}},
        {"hunk size 0", 56, {0, 0, 0, 0}},
        {"huge logical size", 32, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}},
        {"map past the end", 40, {0x7F, 0, 0, 0, 0, 0, 0, 0}},
        {"metadata past the end", 48, {0x7F, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Patch& p : patches) {
        std::vector<uint8_t> bad = good;
        std::copy(p.bytes.begin(), p.bytes.end(), bad.begin() + long(p.offset));
        discgen::write_bytes(f.dir + "/bad.chd", bad);
        PS1::ISOReader r;
        EXPECT_FALSE(r.Open(f.dir + "/bad.chd")) << p.what;
    }
    // Every single-byte change to the map is caught (bit stream or CRC).
    const uint64_t map = [&] {
        uint64_t v = 0;
        for (int i = 0; i < 8; i++)
            v = v << 8 | good[40 + size_t(i)];
        return v;
    }();
    // Starts 16 bytes past the map offset and flips bit 4 in every third byte up to the end of the
    // file.
    for (size_t i = map + 16; i < good.size(); i += 3) {
        std::vector<uint8_t> bad = good;
        bad[i] ^= 0x10;
        discgen::write_bytes(f.dir + "/map.chd", bad);
        chd_file* file = nullptr;
        if (chd_open((f.dir + "/map.chd").c_str(), CHD_OPEN_READ, nullptr, &file) == CHDERR_NONE) {
            ADD_FAILURE() << "map byte " << i - map << " damaged, file still opens";
            chd_close(file);
        }
    }
}

// An uncompressed CHD's map holds one 32-bit hunk position per hunk. A map
// entry that sends its hunk past the end of the file, or so far that the
// position plus the hunk's length no longer fits 32 bits, fails the read with
// an error and writes nothing beyond the caller's hunk buffer.
TEST(Chd, UncompressedMapEntriesPastTheFileFailTheRead) {
    Fixture f = standard_chd({"-c", "none"});
    ASSERT_FALSE(f.chd.empty());
    const std::vector<uint8_t> good = discgen::read_bytes(f.chd);
    auto be = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; i++)
            v = v << 8 | good[at + size_t(i)];
        return v;
    };
    // A compressor field of 0 means the map holds plain 32-bit entries.
    ASSERT_EQ(be(16, 4), 0u) << "no codec: the raw map form";
    const uint64_t map = be(40, 8);
    const uint32_t hunk_bytes = uint32_t(be(56, 4));
    // For example, a 100,000-byte file with 19,584-byte hunks gives 5 − 1 = 4. Entry 4 ends at
    // 97,920, inside the file, while entry 5 would end at 117,504, past it.
    const uint32_t last_whole = uint32_t(good.size() / hunk_bytes) - 1; // its hunk ends inside the file
    struct Case {
        const char* what;
        uint32_t entry;
        chd_error want;
    };
    const Case cases[] = {
        {"last hunk that fits", last_whole, CHDERR_NONE},
        {"one hunk past the end", last_whole + 1, CHDERR_READ_ERROR},
        {"position plus length beyond 32 bits", uint32_t(0xFFFFFFFFu / hunk_bytes), CHDERR_READ_ERROR},
        {"largest entry", 0xFFFFFFFFu, CHDERR_READ_ERROR},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        for (int i = 0; i < 4; i++)
            bad[map + size_t(i)] = uint8_t(c.entry >> (24 - 8 * i)); // hunk 0
        discgen::write_bytes(f.dir + "/map.chd", bad);
        chd_file* file = nullptr;
        ASSERT_EQ(chd_open((f.dir + "/map.chd").c_str(), CHD_OPEN_READ, nullptr, &file), CHDERR_NONE) << c.what;
        // The extra 64 bytes of 0xA5 are a guard, and any write beyond the hunk shows up in the
        // check below.
        std::vector<uint8_t> buffer(hunk_bytes + 64, 0xA5);
        EXPECT_EQ(chd_read(file, 0, buffer.data()), c.want) << c.what;
        for (size_t i = hunk_bytes; i < buffer.size(); i++)
            ASSERT_EQ(buffer[i], 0xA5) << c.what << ": byte " << i << " beyond the hunk written";
        EXPECT_EQ(chd_read(file, 1, buffer.data()), CHDERR_NONE) << c.what << ": other hunks still read";
        chd_close(file);
    }
}

// A PREGAP line gives a pregap the CHD does not store: it reads as zeros and
// shifts the track's data by its length.
TEST(Chd, UnstoredPregapReadsAsZeros) {
    const std::string dir = media_test::fresh_dir();
    discgen::DiscSpec spec;
    spec.data_sectors = 200;
    spec.audio_sectors = 200;
    const discgen::DiscSet set = discgen::write_two_track_set(dir, spec);
    // Rewrites the sheet so track 2 has a 00:02:00 PREGAP, 150 sectors not stored in any file.
    // Layout: 200 data + 150 pregap + 200 audio = 550.
    discgen::write_text(set.cue, "FILE \"GAME (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                 "FILE \"GAME (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                                 "    INDEX 01 00:00:00\n");
    const std::string chd = make_chd(set.cue, dir + "/GAME.chd");
    ASSERT_FALSE(chd.empty());
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(chd));
    EXPECT_EQ(r.GetSectorCount(), 550u);
    EXPECT_EQ(r.TrackPregapLBA(2), 200u);
    EXPECT_EQ(r.TrackStartLBA(2), 350u);
    uint8_t raw[2352], want[2352];
    const uint8_t zeros[2352] = {0};
    // Checks the first, a middle and the last pregap sector.
    for (uint32_t lba : {200u, 275u, 349u}) {
        ASSERT_TRUE(r.ReadRawSector(lba, raw));
        EXPECT_EQ(memcmp(raw, zeros, sizeof raw), 0) << "LBA " << lba;
    }
    for (uint32_t i : {0u, 1u, 199u}) {
        ASSERT_TRUE(r.ReadRawSector(350 + i, raw));
        discgen::audio_sector(i, want);
        EXPECT_EQ(memcmp(raw, want, sizeof raw), 0) << "audio sector " << i;
    }
    // LBA 550 is one past the end, so the read must fail.
    EXPECT_FALSE(r.ReadRawSector(550, raw));
}

// Noise in place of sectors: no sync, so no parity stripping, and the codec
// chdman picks (FLAC here) must still give back every byte.
TEST(Chd, NoiseSurvivesTheCodecs) {
    const std::string dir = media_test::fresh_dir();
    std::vector<uint8_t> noise(size_t(2352) * 136);
    uint32_t x = 12345;
    for (uint8_t& b : noise) {
        // A fixed seed makes the noise the same on every run. Only the top byte of each step is
        // used.
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    discgen::write_bytes(dir + "/noise.bin", noise);
    discgen::write_text(dir + "/noise.cue",
                        discgen::cue_text({{"noise.bin", "BINARY", {{1, "MODE2/2352", {{1, 0}}}}}}));
    const std::string chd = make_chd(dir + "/noise.cue", dir + "/noise.chd");
    ASSERT_FALSE(chd.empty());
    expect_same_disc(dir + "/noise.cue", chd, "incompressible");
}
