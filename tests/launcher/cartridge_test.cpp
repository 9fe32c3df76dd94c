// The cartridge consoles' options, inert for this host but complete: saves
// replaced only behind a whole backup, passwords inside a save file, and the
// patched image prepared before PLAY.
#include "launcher/rom_tools.h"
#include "tests/launcher/model_fixture.h"
#include "tests/support/file_size_limit.h"

namespace {

using namespace model_test;
namespace fs = std::filesystem;

// Yields the 40 lowercase hex characters of the SHA-1, plus a terminator in the 41-byte buffer.
// The tests use it to predict cache file names and the stored patch hash.
std::string sha1_hex(const std::string& bytes) {
    uint8_t digest[20];
    char hex[41];
    selkaui_sha1_compute(bytes.data(), bytes.size(), digest);
    selkaui_sha1_hex(digest, hex);
    return hex;
}

TEST(LauncherCartridge, CopyReportsAShortWrite) {
    test_support::TempDir dir;
    const std::string source = dir.path + "/save.sav";
    write_text(source, std::string(20000, 's'));
    // lm_copy_file returns 1 on success and 0 on failure. /dev/full opens but every write fails
    // for lack of space, so the 20000-byte copy must be reported as failed rather than counted as
    // written.
    EXPECT_EQ(lm_copy_file(source.c_str(), "/dev/full"), 0);
    EXPECT_EQ(lm_copy_file(source.c_str(), (dir.path + "/copy.sav").c_str()), 1);
    EXPECT_EQ(read_text(dir.path + "/copy.sav"), std::string(20000, 's'));
    // A missing source also yields 0.
    EXPECT_EQ(lm_copy_file((dir.path + "/missing").c_str(), (dir.path + "/x").c_str()), 0);
}

// A copy or a patched image that fails part-way (here: a file-size limit, as
// a full disk does) leaves the file it would replace as it was.
TEST(LauncherCartridge, WritesThatFailKeepTheOlderFile) {
    test_support::TempDir dir;
    const std::string save = dir.path + "/save.sav", backup = save + ".bak";
    write_text(save, std::string(20000, 's'));
    write_text(backup, "the older backup");
    int copied = -1;
    // The 20000-byte save is larger than the 4096-byte limit, so the copy fails part-way. The
    // backup must still read "the older backup" afterwards, so it was not cut before the failure.
    ASSERT_TRUE(test_support::with_file_size_limit(4096, [&] { copied = lm_copy_file(save.c_str(), backup.c_str()); }));
    EXPECT_EQ(copied, 0);
    EXPECT_TRUE(read_text(backup) == "the older backup") << "the older backup was cut";

    const std::string rom = dir.path + "/game.sfc", patch = dir.path + "/msu1.ips";
    const std::string target = dir.path + "/game.msu1.sfc";
    const std::string image(8192, 'r');
    write_text(rom, image);
    // An IPS patch in the layout built by ips() below: offset 16, size 2, data "ok", then the EOF
    // trailer, for 15 bytes in all.
    write_text(patch, std::string("PATCH\0\0\x10\0\x02okEOF", 15));
    write_text(target, "an older patched image");
    SelkaLauncherCConfig config{};
    config.system_name = "SUPER NINTENDO";
    config.offer_msu1 = 1;
    config.msu1_patch_path = patch.c_str();
    // The CRC of the exact image is supplied; with it, the MSU-1 offer is expected to be open
    // after init.
    config.rom_crc32 = selkaui_crc32_compute(image.data(), image.size());
    config.rom_crc32_set = 1;
    LauncherModel m;
    launcher_model_init(&m, nullptr, &config, rom.c_str());
    ASSERT_TRUE(m.msu1_offer_open);
    // The 8192-byte patched image is larger than the limit, so the patch fails, msu1_patch_done
    // stays false and the older target survives.
    ASSERT_TRUE(test_support::with_file_size_limit(4096, [&] { launcher_model_apply_msu1_patch(&m); }));
    EXPECT_FALSE(m.msu1_patch_done);
    EXPECT_EQ(read_text(target), "an older patched image");
    // Without the limit, bytes 16 and 17 become "ok". The target name inserts ".msu1" before the
    // ROM's extension (game.sfc becomes game.msu1.sfc), and launcher_model_rom_path then returns
    // that target.
    launcher_model_apply_msu1_patch(&m);
    EXPECT_TRUE(m.msu1_patch_done);
    std::string patched = image;
    patched.replace(16, 2, "ok");
    EXPECT_EQ(read_text(target), patched);
    EXPECT_EQ(std::string(launcher_model_rom_path(&m)), target);
}

TEST(LauncherCartridge, SaveImportAndClearKeepABackupFirst) {
    test_support::TempDir dir;
    const std::string save = dir.path + "/save.sav";
    const std::string chosen = dir.path + "/chosen.sav";
    write_text(save, "old save");
    write_text(chosen, "new save");
    SelkaLauncherCConfig config{};
    config.save_path = save.c_str();
    LauncherModel m;
    launcher_model_init(&m, nullptr, &config, nullptr);

    // No backup can be made: the save stays as it is.
    fs::create_directories(save + ".bak");
    EXPECT_EQ(launcher_model_import_sram(&m, chosen.c_str()), 0);
    EXPECT_EQ(read_text(save), "old save");
    EXPECT_EQ(launcher_model_clear_sram(&m), 0);
    EXPECT_EQ(read_text(save), "old save");

    fs::remove(save + ".bak");
    // Once the backup can be made, import first moves the old contents to ".bak" and then puts the
    // chosen file in place.
    EXPECT_EQ(launcher_model_import_sram(&m, chosen.c_str()), 1);
    EXPECT_EQ(read_text(save), "new save");
    EXPECT_EQ(read_text(save + ".bak"), "old save");
    // A missing chosen file fails with 0 and leaves the current save unchanged.
    EXPECT_EQ(launcher_model_import_sram(&m, (dir.path + "/missing.sav").c_str()), 0);
    EXPECT_EQ(read_text(save), "new save");

    // Clear also backs up first: the backup now holds "new save", and the save file itself is
    // gone.
    EXPECT_EQ(launcher_model_clear_sram(&m), 1);
    EXPECT_FALSE(exists(save));
    EXPECT_EQ(read_text(save + ".bak"), "new save");
}

TEST(LauncherCartridge, PasswordInASaveFile) {
    test_support::TempDir dir;
    const std::string save = dir.path + "/game.sav";
    SelkaLauncherCConfig config{};
    config.password_save_path = save.c_str();
    config.password_offset = 100;
    LauncherModel m;
    launcher_model_init(&m, nullptr, &config, nullptr);
    EXPECT_STREQ(m.password_text, "");

    // A commit with no existing file creates a 2048-byte file and writes the record at
    // password_offset.
    EXPECT_EQ(launcher_model_password_commit(&m, "1234-5678-1234"), 1);
    const std::string bytes = read_text(save);
    ASSERT_EQ(bytes.size(), 2048u);
    // The record traced from the checks below: bytes 100–107 hold the magic "QVTPASS\0", byte 108
    // the version 1, and bytes 109–120 the twelve digits as values 0–9 (not ASCII, dashes
    // dropped). Byte 121 holds the check, and everything after it is zero.
    const uint8_t digits[12] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4};
    EXPECT_EQ(bytes.substr(100, 8), std::string("QVTPASS\0", 8));
    EXPECT_EQ(bytes[108], 1) << "version";
    EXPECT_EQ(bytes.substr(109, 12), std::string(reinterpret_cast<const char*>(digits), 12));
    // The check byte starts at 0x9A XOR the first digit, then for each later digit multiplies by
    // 33 modulo 256 and XORs the digit in. For the first two digits 1 and 2: 0x9A^1 = 155, 155*33
    // = 5115, which is 251 modulo 256, and 251^2 = 249.
    uint8_t check = 0x9A ^ digits[0];
    for (int i = 1; i < 12; i++)
        check = uint8_t(uint8_t(check * 33) ^ digits[i]);
    EXPECT_EQ(uint8_t(bytes[121]), check);
    EXPECT_STREQ(m.password_text, "1234-5678-1234");
    EXPECT_EQ(bytes.find_first_not_of('\0', 122), std::string::npos) << "the rest of the region is zero";

    // The first two inputs have the right form but different last digits, so they are refused for
    // their content. The others are one digit short, one digit long, or malformed. Every refused
    // commit returns 0 and leaves the file byte-identical.
    for (const char* refused : {"1234-5678-1239", "1234-5678-1230", "1234-5678-123", "1234-5678-12345", "1234x"}) {
        EXPECT_EQ(launcher_model_password_commit(&m, refused), 0) << refused;
        EXPECT_EQ(read_text(save), bytes) << refused;
    }
    // A damaged check byte is not a password.
    std::string damaged = bytes;
    // Flipping one bit of the check byte is enough for reload to show no password.
    damaged[121] = char(damaged[121] ^ 1);
    write_text(save, damaged);
    launcher_model_password_reload(&m);
    EXPECT_STREQ(m.password_text, "");
}

TEST(LauncherCartridge, PathExtension) {
    const struct {
        const char* path;
        const char* ext;
    } cases[] = {{"/roms/game.smc", ".smc"},
                 {"/roms/game", ".rom"},
                 {nullptr, ".rom"},
                 {"/roms.d/game", ".rom"},
                 {"/r/x.abcdefghijk", ".abcdefghijk"},
                 {"/r/x.abcdefghijkl", ".rom"},
                 {"C:\\roms\\game.SFC", ".SFC"}};
    // The extension is taken only after the last separator, including a backslash, and keeps its
    // case. It may have up to 11 characters after the dot ("abcdefghijk" passes, "abcdefghijkl"
    // does not). In every other case, including a null path and a dot only in a folder name, the
    // result is ".rom".
    for (const auto& c : cases)
        EXPECT_STREQ(lm_path_extension(c.path), c.ext) << (c.path ? c.path : "(none)");
}

// An IPS patch that writes `data` at `offset`.
std::string ips(uint32_t offset, const std::string& data) {
    // Each record is a 3-byte big-endian offset, then a 2-byte big-endian size, then the data, and
    // the patch ends with "EOF". The char casts drop offset bits above 24 and size bits above 16.
    std::string p = "PATCH";
    p += char(offset >> 16);
    p += char(offset >> 8);
    p += char(offset);
    p += char(data.size() >> 8);
    p += char(data.size());
    return p + data + "EOF";
}

TEST(LauncherCartridge, PreparedPatchedImage) {
    test_support::TempDir dir;
    const std::string rom = dir.path + "/game.smc";
    const std::string source(4096, 'r');
    write_text(rom, source);
    const std::string good = dir.path + "/fix.ips", bad = dir.path + "/bad.ips";
    write_text(good, ips(16, "PATCHED"));
    write_text(bad, std::string("PATCH\0\0\x10\0", 9)); // cut inside its record's size
    const std::string cache = dir.path + "/cache";
    fs::create_directories(cache);
    // The source's SHA-1 is the only listed hash, which is what makes launcher_model_rom_verified
    // return 1 here.
    const std::string source_sha1 = sha1_hex(source);
    const char* sha1_list[] = {source_sha1.c_str()};
    SelkaLauncherCConfig config{};
    config.system_name = "SUPER NINTENDO";
    config.rom_sha1 = sha1_list;
    config.rom_sha1_count = 1;
    config.offer_rom_patch = 1;
    config.rom_patch_cache_dir = cache.c_str();
    LauncherModel m;
    launcher_model_init(&m, nullptr, &config, rom.c_str());
    ASSERT_EQ(launcher_model_rom_verified(&m), 1);

    launcher_model_set_rom_patch(&m, good.c_str());
    EXPECT_EQ(m.settings.rom_patch_enabled, 1);
    ASSERT_EQ(launcher_model_prepare_rom_patch(&m), 1) << m.rom_patch_message;
    // The cache file is named after the source's SHA-1 and the patch file's SHA-1, joined by a
    // dash, and keeps the ROM's extension.
    const std::string expected = cache + "/" + source_sha1 + "-" + sha1_hex(read_text(good)) + ".smc";
    EXPECT_EQ(std::string(m.prepared_rom_path), expected);
    EXPECT_STREQ(m.rom_patch_message, "Patch prepared and checksum-verified.");
    std::string patched = source;
    patched.replace(16, 7, "PATCHED");
    EXPECT_EQ(read_text(expected), patched);
    // The settings record hashes of the patched output, not of the source. The CRC-32 is stored as
    // 8 lowercase hex digits.
    EXPECT_EQ(std::string(m.settings.rom_patch_sha1), sha1_hex(patched));
    char crc[9];
    snprintf(crc, sizeof crc, "%08x", selkaui_crc32_compute(patched.data(), patched.size()));
    EXPECT_STREQ(m.settings.rom_patch_crc32, crc);
    EXPECT_EQ(std::string(launcher_model_effective_rom_path(&m)), expected);
    // Preparing again gives the same name and leaves no ".tmp" file beside it.
    EXPECT_EQ(launcher_model_prepare_rom_patch(&m), 1);
    EXPECT_EQ(std::string(m.prepared_rom_path), expected) << "the same name twice";
    EXPECT_FALSE(exists(expected + ".tmp"));

    // A temporary planted where the cache used to put its own is never
    // written through.
    const std::string victim = dir.path + "/victim";
    write_text(victim, "not the launcher's");
    fs::remove(expected);
    // A symlink to an outside file sits at the temporary name. Preparing must still succeed, must
    // leave the linked file's text intact, and must write the real image.
    fs::create_symlink(victim, expected + ".tmp");
    ASSERT_EQ(launcher_model_prepare_rom_patch(&m), 1) << m.rom_patch_message;
    EXPECT_TRUE(read_text(victim) == "not the launcher's") << "written through the planted link";
    EXPECT_EQ(read_text(expected), patched);
    fs::remove(expected + ".tmp");

    launcher_model_set_rom_patch(&m, bad.c_str());
    // The bad patch is 9 bytes long and stops inside its record's size. It is rejected with 0, and
    // any prepared path is cleared.
    EXPECT_EQ(launcher_model_prepare_rom_patch(&m), 0);
    EXPECT_STREQ(m.rom_patch_message, "Patch rejected: wrong source, invalid data, or checksum failure.");
    EXPECT_STREQ(m.prepared_rom_path, "");
    // Counts every cache entry except the earlier good image, so a rejected patch may not leave a
    // partial or temporary file behind.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(cache))
        files += entry.path().string() != expected;
    EXPECT_EQ(files, 0u) << "a rejected patch leaves no file";

    // A source that does not verify is never patched.
    write_text(rom, source + "x");
    launcher_model_set_rom(&m, rom.c_str());
    launcher_model_set_rom_patch(&m, good.c_str());
    EXPECT_EQ(launcher_model_prepare_rom_patch(&m), 0);
    EXPECT_STREQ(m.rom_patch_message, "The source ROM must verify before applying a patch.");

    // Patches that would make the launcher allocate gigabytes are refused by
    // name before anything is allocated, and the file itself is capped.
    write_text(rom, source);
    launcher_model_set_rom(&m, rom.c_str());
    const std::string far = dir.path + "/far.ips";
    // Its only record's offset lies far beyond 64 MiB. The patch is refused from the output size
    // the record implies, and the message starts with the patch's path.
    write_text(far, std::string("IPS32\xFF\xFF\xFF\xF0\0\x01zEEOF", 16));
    launcher_model_set_rom_patch(&m, far.c_str());
    EXPECT_EQ(launcher_model_prepare_rom_patch(&m), 0);
    EXPECT_EQ(std::string(m.rom_patch_message), far + ": output larger than 64 MiB");
    const std::string sparse = dir.path + "/sparse.ips";
    write_text(sparse, "PATCHEOF");
    // A sparse file one byte over 64 MiB trips the cap on the patch file itself, which has its own
    // message ("larger than" rather than "output larger than").
    fs::resize_file(sparse, (uint64_t(64) << 20) + 1);
    launcher_model_set_rom_patch(&m, sparse.c_str());
    EXPECT_EQ(launcher_model_prepare_rom_patch(&m), 0);
    EXPECT_EQ(std::string(m.rom_patch_message), sparse + ": larger than 64 MiB");

    launcher_model_clear_rom_patch(&m);
    // With no patch, prepare returns 1 so PLAY can go on, and rom_patch_source records the plain
    // ROM path.
    EXPECT_EQ(launcher_model_prepare_rom_patch(&m), 1) << "no patch: PLAY goes on";
    EXPECT_EQ(std::string(m.settings.rom_patch_source), rom);
    launcher_model_toggle_rom_patch(&m);
    EXPECT_STREQ(m.rom_patch_message, "Select a patch file first.");
}

} // namespace
