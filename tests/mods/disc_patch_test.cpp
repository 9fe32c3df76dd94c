// Disc writes and overlays of a committed plan as the drive sees them,
// through iso_read_sector and iso_read_raw_sector on a discgen image: which
// address space each read carries, the user data inside raw Mode 2 Form 1
// sectors only, overlays cut to the sector, and the guard that turns disc
// patching off for the rest of the run, delivering whole sectors as read.
#include "media/iso_reader.h"
#include "runtime_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace mods_test;
using namespace TarnisV4;

constexpr uint32_t kForm1 = 20, kForm2 = 30, kMode1 = 31;

using Sector = std::vector<uint8_t>;

std::string hex(const uint8_t* bytes, size_t length) {
    std::string text;
    char byte[4];
    for (size_t i = 0; i < length; i++) {
        std::snprintf(byte, sizeof byte, "%s%02X", i ? " " : "", bytes[i]);
        text += byte;
    }
    return text;
}

class DiscPatch : public ::testing::Test {
  protected:
    ModsRoot mods;
    discgen::DiscSet disc;
    iso_handle* iso = nullptr;
    std::string err;

    void SetUp() override {
        const std::string dir = (mods.outside() / "disc").string();
        std::filesystem::create_directories(dir);
        discgen::DiscSpec spec;
        spec.data_sectors = 40;
        spec.audio_sectors = 0;
        spec.form2_filler = false;
        std::vector<uint8_t> user(2324, 0x5A), raw(discgen::kRawBytes);
        discgen::mode2_form2_sector(kForm2, user.data(), raw.data());
        spec.raw_sectors[kForm2] = raw;
        discgen::mode1_sector(kMode1, user.data(), raw.data());
        spec.raw_sectors[kMode1] = raw;
        disc = discgen::write_two_track_set(dir, spec, "DISC");
        iso = iso_open(disc.cue.c_str());
        ASSERT_NE(iso, nullptr);
        initialize_runtime(mods.root);
    }
    void TearDown() override { iso_close(iso); }

    // Reads before any plan is committed give the stock sectors.
    Sector user(uint32_t lba) {
        Sector s(2048);
        EXPECT_EQ(iso_read_sector(iso, lba, s.data(), s.size()), 1);
        return s;
    }
    Sector raw(uint32_t lba) {
        Sector s(2352);
        EXPECT_EQ(iso_read_raw_sector(iso, lba, s.data(), s.size()), 1);
        return s;
    }
    template <typename Read> Sector capturing(Read read) {
        testing::internal::CaptureStderr();
        Sector s = read();
        err = testing::internal::GetCapturedStderr();
        return s;
    }

    void commit(const std::string& body, bool enable = true) {
        // Overlays need the stock disc named exactly.
        mods.add("p", "1.0.0", package_text("p", fingerprint_of(disc.cue), body));
        initialize_runtime(mods.root);
        std::string error, printed;
        ASSERT_TRUE(commit_capturing(disc.cue, &error, printed)) << error;
        if (enable)
            mod_runtime_enable_disc_patches();
    }
    // A disc_user write over `length` stock bytes at user offset `offset`,
    // replaced by `replace` (or with a guard off by one in its last byte).
    std::string user_write(const Sector& stock, uint32_t lba, uint32_t at, const std::string& replace,
                           bool wrong_guard = false) {
        const size_t length = (replace.size() + 1) / 3;
        Sector expected(stock.begin() + at, stock.begin() + at + length);
        if (wrong_guard)
            expected.back() ^= 0xFF;
        return write_patch("disc_user", "offset = " + std::to_string(lba * 2048 + at),
                           hex(expected.data(), expected.size()), replace);
    }
    std::string raw_write(const Sector& stock, uint32_t lba, uint32_t at, const std::string& replace) {
        const size_t length = (replace.size() + 1) / 3;
        return write_patch("disc_raw", "offset = " + std::to_string(lba * 2352 + at), hex(stock.data() + at, length),
                           replace);
    }
};

TEST_F(DiscPatch, EachReadCarriesTheWritesOfItsAddressSpace) {
    const Sector stock_user = user(kForm1), stock_raw = raw(kForm1);
    const Sector form2 = raw(kForm2), mode1 = raw(kMode1);
    ASSERT_EQ(form2[18] & 0x20, 0x20);
    ASSERT_EQ(mode1[15], 1);
    commit(user_write(stock_user, kForm1, 100, "E1 E2 E3") + user_write(user(kForm2), kForm2, 0, "E4") +
               user_write(user(kMode1), kMode1, 0, "E5") + raw_write(stock_raw, kForm1, 2300, "F1"),
           false);

    EXPECT_EQ(user(kForm1), stock_user) << "before the enable call, a committed plan changes nothing";
    mod_runtime_enable_disc_patches();

    Sector patched = user(kForm1);
    EXPECT_EQ(hex(patched.data() + 100, 3), "E1 E2 E3");
    patched[100] = stock_user[100], patched[101] = stock_user[101], patched[102] = stock_user[102];
    EXPECT_EQ(patched, stock_user) << "a 2,048-byte read carries no disc_raw write";

    const Sector whole = raw(kForm1);
    EXPECT_EQ(hex(whole.data() + 124, 3), "E1 E2 E3") << "user offset 100 is raw byte 124";
    EXPECT_EQ(whole[2300], 0xF1);
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 124, stock_raw.begin()));
    EXPECT_TRUE(std::equal(whole.begin() + 2072, whole.begin() + 2300, stock_raw.begin() + 2072))
        << "EDC and ECC keep their stock bytes";

    EXPECT_EQ(raw(kForm2), form2) << "Form 2: no disc_user patch";
    EXPECT_EQ(raw(kMode1), mode1) << "Mode 1: no disc_user patch";

    // A caller's own call with less than a whole sector never nests.
    Sector short_read = stock_raw;
    mod_runtime_patch_disc_sector(kForm1, 1, short_read.data(), 2071);
    EXPECT_EQ(short_read, stock_raw);
}

TEST_F(DiscPatch, OverlaysAreCutToEachSector) {
    std::string payload(5000, '\0');
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = char(i * 7 + 3);
    put(mods.root / "packages/p/1.0.0/big.bin", payload);
    const Sector stock4 = user(4);
    commit(overlay_entry("disc_user", 4000, "big.bin", payload));

    const Sector bytes(payload.begin(), payload.end());
    const Sector two = user(2);
    EXPECT_TRUE(std::equal(two.begin(), two.end(), bytes.begin() + 96)) << "payload bytes 96 to 2,143";
    const Sector four = user(4);
    EXPECT_TRUE(std::equal(four.begin(), four.begin() + 808, bytes.begin() + 4192)) << "payload 4,192 to 4,999";
    EXPECT_TRUE(std::equal(four.begin() + 808, four.end(), stock4.begin() + 808)) << "the rest stays stock";
}

// A cue sheet's later FILE is as much the disc as its first: an overlay on
// sector 35, in the second of two 30-sector files, is committed and read back
// patched; one reaching past the disc's last sector is refused at commit.
TEST_F(DiscPatch, AnOverlayInALaterFileOfTheSheetIsApplied) {
    iso_close(iso);
    const std::string dir = (mods.outside() / "two").string();
    std::filesystem::create_directories(dir);
    disc.cue = two_file_disc(dir);
    iso = iso_open(disc.cue.c_str());
    ASSERT_NE(iso, nullptr);
    const Sector stock = raw(35);
    const std::string payload = "sixteen bytes!!!";
    put(mods.root / "packages/p/1.0.0/o.bin", payload);
    commit(overlay_entry("disc_raw", 82320, "o.bin", payload));
    const Sector patched = raw(35);
    EXPECT_EQ(std::string(patched.begin(), patched.begin() + 16), payload);
    EXPECT_TRUE(std::equal(patched.begin() + 16, patched.end(), stock.begin() + 16)) << "the rest stays stock";

    mods.add("p", "1.0.0", package_text("p", fingerprint_of(disc.cue), overlay_entry("disc_raw", 60 * 2352 - 8, "o.bin", payload)));
    initialize_runtime(mods.root);
    std::string error, printed;
    EXPECT_FALSE(commit_capturing(disc.cue, &error, printed));
    EXPECT_EQ(error, "p/main: overlay range exceeds stock image");
}

TEST_F(DiscPatch, AGuardMismatchTurnsDiscPatchingOffForTheRun) {
    const Sector stock = user(kForm1), other = user(kForm1 + 1);
    const std::string body = user_write(stock, kForm1, 10, "A1") + user_write(stock, kForm1, 40, "A2", true) +
                             user_write(other, kForm1 + 1, 0, "B1");
    commit(body);
    const std::string fp = mod_runtime_fingerprint();

    EXPECT_EQ(capturing([&] { return user(kForm1); }), stock) << "neither write of the sector is stored";
    EXPECT_EQ(err, "tarnis: disc mod plan " + fp +
                       " rejected at LBA 20+40 (expected-byte guard failed; disc overlay disabled)\n");
    EXPECT_EQ(capturing([&] { return user(kForm1 + 1); }), other) << "every later read is stock";
    EXPECT_EQ(err, "") << "reported once";

    std::string error, printed;
    ASSERT_TRUE(commit_capturing(disc.cue, &error, printed)) << error;
    EXPECT_EQ(user(kForm1 + 1), other) << "also after a new commit";
}

// The user-data writes of a raw read are guarded against the sector as the raw
// writes left it: a user write may expect a byte a raw write of the same sector
// produced, and one that expects the byte the raw write replaced fails.
TEST_F(DiscPatch, UserDataGuardsSeeTheRawWritesBytes) {
    const Sector stock_raw = raw(kForm1), stock_user = user(kForm1);
    Sector after_raw = stock_user;
    after_raw[8] = 0xD1;
    struct Case {
        const char* what;
        const Sector& user_guard;
        bool applies;
    } cases[] = {
        {"guard on the raw write's byte", after_raw, true},
        {"guard on the byte the raw write replaced", stock_user, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        commit(raw_write(stock_raw, kForm1, 24 + 8, "D1") + raw_write(stock_raw, kForm1, 2200, "C1") +
               user_write(c.user_guard, kForm1, 8, "D2"));
        Sector expected = stock_raw;
        if (c.applies)
            expected[32] = 0xD2, expected[2200] = 0xC1;
        EXPECT_EQ(capturing([&] { return raw(kForm1); }), expected);
        EXPECT_EQ(err, c.applies ? "" : "tarnis: disc mod plan " + mod_runtime_fingerprint() +
                                            " rejected at LBA 20+8 (expected-byte guard failed; disc overlay disabled)\n");
    }
}

// A raw read of a Form 1 sector whose raw write matches but whose user-data
// write does not reaches the game as read, not half patched.
TEST_F(DiscPatch, ANestedMismatchLeavesTheWholeSectorAsRead) {
    const Sector stock_raw = raw(kForm1);
    commit(raw_write(stock_raw, kForm1, 2200, "C1") + user_write(user(kForm1), kForm1, 8, "C2", true));
    EXPECT_EQ(capturing([&] { return raw(kForm1); }), stock_raw);
    EXPECT_EQ(err, "tarnis: disc mod plan " + mod_runtime_fingerprint() +
                       " rejected at LBA 20+8 (expected-byte guard failed; disc overlay disabled)\n");
}

} // namespace
