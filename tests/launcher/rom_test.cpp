// The game image and the disc roster: size texts, cartridge digests, the
// host's disc verdict and the roster's selection and sibling discs.
#include "launcher/rom_tools.h"
#include "tests/launcher/model_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace {

using namespace model_test;
namespace fs = std::filesystem;

// Builds a model from sane_settings and the given config. game is the path handed to init, or null
// for none.
LauncherModel psx_model(const SelkaLauncherCConfig& config, const char* game = nullptr) {
    LauncherModel m;
    SelkaLauncherCSettings s = sane_settings();
    launcher_model_init(&m, &s, &config, game);
    return m;
}

TEST(LauncherRom, SizeTexts) {
    test_support::TempDir dir;
    const std::string big = dir.path + "/big.bin";
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate to 700 MiB makes a sparse file without writing data.
    ASSERT_EQ(ftruncate(fd, 700LL * 1024 * 1024), 0); // sparse: nothing is written
    close(fd);
    write_text(dir.path + "/empty.bin", "");
    fs::create_directories(dir.path + "/folder.bin");
    // A directory and a FIFO carry the .bin name so that only regular files with data get a size.
    ASSERT_EQ(mkfifo((dir.path + "/fifo.bin").c_str(), 0644), 0);

    FreshHost fresh;
    const SelkaLauncherCConfig config = psx_config();
    LauncherModel m = psx_model(config);
    // 700 MiB is shown as 700.00 MB, and 700 × 8 gives 5600 Mbit; every unreadable or empty path
    // shows "--".
    const struct {
        std::string path;
        const char* size;
    } cases[] = {{big, "700.00 MB (5600 Mbit)"},
                 {dir.path + "/missing.bin", "--"},
                 {dir.path + "/empty.bin", "--"},
                 {dir.path + "/folder.bin", "--"},
                 {dir.path + "/fifo.bin", "--"}};
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        launcher_model_set_rom(&m, c.path.c_str());
        EXPECT_STREQ(m.rom_size_text, c.size) << c.path;
        // A path becomes the game even when no size can be shown, and its file name is still split
        // off.
        EXPECT_TRUE(m.has_rom);
        EXPECT_STREQ(m.rom_file_name, fs::path(c.path).filename().c_str());
        // A FIFO without a writer must not hold the launcher up.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.path;
    }
}

// The default verdict is only for a host without any disc check; a check
// that fails says nothing good about the disc.
TEST(LauncherRom, DiscVerdicts) {
    // The fake host's disc record is what fake_disc_verify reports: serial, region, verdict 2 and
    // a netplay fingerprint.
    FreshHost fresh;
    snprintf(host().disc.serial, sizeof host().disc.serial, "SLUS-99901");
    snprintf(host().disc.region, sizeof host().disc.region, "NTSC-U");
    host().disc.identified = 1;
    host().disc.verdict = 2;
    host().disc.netplay_ok = 1;
    // The fingerprint fills its whole array, yet the model still yields a terminated 64-character
    // string.
    memset(host().disc.netplay_fingerprint, 'f', sizeof host().disc.netplay_fingerprint); // no terminator

    SelkaLauncherCConfig config = psx_config();
    config.disc_verify = fake_disc_verify;
    LauncherModel m = psx_model(config, "/games/moon.cue");
    EXPECT_STREQ(m.disc_serial, "SLUS-99901");
    EXPECT_EQ(m.disc_verdict, 2);
    EXPECT_TRUE(m.disc_identified);
    EXPECT_EQ(m.disc_netplay_ok, 1);
    EXPECT_EQ(strlen(m.disc_fingerprint), 64u);

    // disc_answer 0 makes the fake check fail. The model then clears serial and region and sets
    // verdict 0 instead of keeping the earlier disc's result.
    host().disc_answer = 0;
    launcher_model_set_rom(&m, "/games/other.cue");
    EXPECT_EQ(m.disc_verdict, 0) << "a failed check is not the expected disc";
    EXPECT_STREQ(m.disc_serial, "");
    EXPECT_STREQ(m.disc_region, "");
    EXPECT_FALSE(m.disc_identified);

    // Without a disc_verify hook the model gives its default: a fixed serial, verdict 1, and the
    // config's subtitle as region when set, otherwise NTSC-U.
    config.disc_verify = nullptr;
    config.subtitle = "(Japan)";
    m = psx_model(config, "/games/moon.cue");
    EXPECT_STREQ(m.disc_serial, "SCUS-90853");
    EXPECT_STREQ(m.disc_region, "(Japan)");
    EXPECT_EQ(m.disc_verdict, 1);
    EXPECT_TRUE(m.disc_identified);
    config.subtitle = nullptr;
    m = psx_model(config, "/games/moon.cue");
    EXPECT_STREQ(m.disc_region, "NTSC-U");
    // With no game path, no check runs and the verdict stays 0.
    m = psx_model(config);
    EXPECT_EQ(m.disc_verdict, 0) << "without a game nothing is verified";
    EXPECT_STREQ(m.disc_serial, "");
}

// Roster matching compares file stems without regard to case and ignores directory and extension.
// disc_number in the settings is the 1-based index of the match.
TEST(LauncherRoster, SelectionLabelsAndPaths) {
    static const SelkaLauncherCDisc kRoster[] = {
        {0, nullptr, "/d/Other.bin"}, {0, nullptr, "/d/Game (Disc 1).bin"}, {0, nullptr, "/d/Third.bin"}};
    FreshHost fresh;
    SelkaLauncherCConfig config = psx_config();
    config.discs = kRoster;
    config.disc_count = 3;
    config.disc_verify = fake_disc_verify;
    LauncherModel m = psx_model(config);

    launcher_model_set_rom(&m, "C:/games/Game (Disc 1).CUE");
    EXPECT_EQ(launcher_model_disc_selected(&m), 1) << "same stem, case folded";
    EXPECT_EQ(m.settings.disc_number, 2);
    EXPECT_STREQ(launcher_model_disc_path(&m, 1), "/d/Game (Disc 1).bin") << "a match keeps the roster's path";

    // disc_asked records each call to the fake check, so its growth counts checks.
    const size_t asked = host().disc_asked.size();
    launcher_model_select_disc(&m, 1);
    EXPECT_EQ(host().disc_asked.size(), asked) << "the selected disc again: no new check";
    // Selecting another disc runs a check and makes that disc's roster path the game.
    launcher_model_select_disc(&m, 2);
    EXPECT_EQ(host().disc_asked.size(), asked + 1);
    EXPECT_STREQ(m.rom_path, "/d/Third.bin");
    // Index 3 is past the three-disc roster and changes nothing.
    launcher_model_select_disc(&m, 3);
    EXPECT_EQ(launcher_model_disc_selected(&m), 2);

    // A path matching no disc becomes the selected disc's own path.
    launcher_model_set_rom(&m, "/elsewhere/renamed.cue");
    // The path replaces the roster path of index 2, the selected disc.
    EXPECT_STREQ(launcher_model_disc_path(&m, 2), "/elsewhere/renamed.cue");

    // Labels count from 1. An index outside the roster gives an empty label, and disc_number maps
    // -1 to 0.
    EXPECT_STREQ(launcher_model_disc_label(&m, 2), "Disc 3");
    EXPECT_STREQ(launcher_model_disc_label(&m, 5), "");
    EXPECT_EQ(launcher_model_disc_number(&m, 0), 1);
    EXPECT_EQ(launcher_model_disc_number(&m, -1), 0);
    EXPECT_STREQ(launcher_model_disc_suggested_name(&m, 1), "Game (Disc 1).bin");
    // None of the roster paths exists on disk, so no disc is ready.
    EXPECT_EQ(launcher_model_discs_ready_count(&m), 0);
}

// The disc whose file exists is the anchor. For each other disc, each whole "Disc N" in the
// anchor's path is swapped for that disc's number, and the result is kept only if the file exists.
TEST(LauncherRoster, AutofillFindsTheSiblingDiscs) {
    test_support::TempDir dir;
    const std::string t = dir.path;
    for (const char* d : {"/Disc 1", "/Disc 2", "/Disc 12"})
        fs::create_directories(t + d);
    write_text(t + "/Disc 1/Game (Disc 1).cue", "x");
    write_text(t + "/Disc 2/Game (Disc 2).cue", "x");
    write_text(t + "/Disc 12/Game (Disc 12).cue", "x");
    static std::string anchor, missing, twelve;
    anchor = t + "/Disc 1/Game (Disc 1).cue";
    missing = t + "/nowhere/two.cue";
    twelve = t + "/Disc 12/Game (Disc 12).cue";
    const SelkaLauncherCDisc roster[] = {
        {1, nullptr, anchor.c_str()}, {2, nullptr, missing.c_str()}, {12, nullptr, "/nowhere/twelve.cue"}};
    FreshHost fresh;
    SelkaLauncherCConfig config = psx_config();
    config.discs = roster;
    config.disc_count = 3;
    LauncherModel m = psx_model(config);
    // From disc 1, "Disc 2/Game (Disc 2).cue" and "Disc 12/Game (Disc 12).cue" both exist, so two
    // paths are filled and all three discs are ready.
    EXPECT_EQ(launcher_model_autofill_sibling_discs(&m), 2);
    EXPECT_EQ(std::string(launcher_model_disc_path(&m, 1)), t + "/Disc 2/Game (Disc 2).cue");
    EXPECT_EQ(std::string(launcher_model_disc_path(&m, 2)), twelve);
    EXPECT_EQ(launcher_model_discs_ready_count(&m), 3);

    // "Disc 12" is not "Disc 1" followed by a 2: from disc 12, disc 1's
    // name is not made out of it.
    const SelkaLauncherCDisc from_twelve[] = {{12, nullptr, twelve.c_str()}, {1, nullptr, "/nowhere/one.cue"}};
    config.discs = from_twelve;
    config.disc_count = 2;
    m = psx_model(config);
    // From the disc 12 anchor, the whole token becomes "Disc 1", which gives the existing anchor
    // path for disc 1.
    EXPECT_EQ(launcher_model_autofill_sibling_discs(&m), 1);
    EXPECT_EQ(std::string(launcher_model_disc_path(&m, 1)), anchor);
    // And the anchor's "Disc 1" never rewrites a "Disc 12" in its path.
    write_text(t + "/Disc 12/Game (Disc 1).cue", "x");
    const std::string odd = t + "/Disc 12/Game (Disc 1).cue";
    const SelkaLauncherCDisc odd_roster[] = {{1, nullptr, odd.c_str()}, {2, nullptr, "/nowhere/two.cue"}};
    config.discs = odd_roster;
    m = psx_model(config);
    EXPECT_EQ(launcher_model_autofill_sibling_discs(&m), 0) << "only Disc 12/Game (Disc 2).cue would be tried";
}

// A cartridge host: digests over the image without its copier or iNES header.
TEST(LauncherRom, CartridgeDigests) {
    test_support::TempDir dir;
    // A 128 KiB body of varying bytes, so any digest that took in a header byte would differ.
    std::string body(131072, '\0');
    for (size_t i = 0; i < body.size(); i++)
        body[i] = char(i * 31 + 7);
    const std::string copier = dir.path + "/game.smc";
    // 512 header bytes come before the body, the copier header the digests must skip.
    write_text(copier, std::string(512, 'H') + body);
    const std::string nes_body = body.substr(0, 40960);
    const std::string nes = dir.path + "/game.nes";
    // A 16-byte iNES header (four magic bytes and twelve filler bytes) comes before the NES body.
    write_text(nes, std::string("NES\x1A", 4) + std::string(12, 'h') + nes_body);

    // Digests are computed over the bare content, with the SHA-1 in upper-case hex to test
    // matching without regard to case.
    auto digests = [](const std::string& bytes, uint32_t* crc, uint8_t sha256[32], std::string* sha1_upper) {
        *crc = selkaui_crc32_compute(bytes.data(), bytes.size());
        selkaui_sha256_compute(bytes.data(), bytes.size(), sha256);
        uint8_t d[20];
        char hex[41];
        selkaui_sha1_compute(bytes.data(), bytes.size(), d);
        selkaui_sha1_hex(d, hex);
        *sha1_upper = hex;
        for (char& c : *sha1_upper)
            c = char(toupper(c));
    };
    // Each file is checked against the digests of its content without the header.
    for (const auto& [path, content] : {std::pair{copier, body}, std::pair{nes, nes_body}}) {
        uint32_t crc = 0;
        uint8_t sha256[1][32];
        std::string sha1;
        digests(content, &crc, sha256[0], &sha1);
        // One character too long. It is listed first, so a count of 1 offers only it.
        const std::string too_long = sha1 + "0";
        const char* sha1_list[] = {too_long.c_str(), sha1.c_str()};
        SelkaLauncherCConfig config{};
        config.system_name = "SUPER NINTENDO";
        config.rom_crc32 = crc;
        config.rom_crc32_set = 1;
        config.rom_sha256 = sha256;
        config.rom_sha256_count = 1;
        config.rom_sha1 = sha1_list;
        config.rom_sha1_count = 1; // the over-long entry alone
        LauncherModel m;
        // Null settings are accepted for a cartridge model.
        launcher_model_init(&m, nullptr, &config, path.c_str());
        EXPECT_TRUE(m.rom_crc32_ok) << path;
        EXPECT_TRUE(m.rom_sha256_ok) << path;
        EXPECT_FALSE(m.rom_sha1_ok) << "41 characters never match";
        // rom_verified stays 0 while no SHA-1 entry matches, even with CRC and SHA-256 correct.
        EXPECT_EQ(launcher_model_rom_verified(&m), 0);
        config.rom_sha1_count = 2;
        launcher_model_init(&m, nullptr, &config, path.c_str());
        EXPECT_TRUE(m.rom_sha1_ok) << "upper case matches";
        std::string lower = sha1;
        for (char& c : lower)
            c = char(tolower(c));
        // The model keeps its own SHA-1 in lower case.
        EXPECT_EQ(std::string(m.rom_sha1_hex), lower);
        EXPECT_EQ(launcher_model_rom_verified(&m), 1);
        EXPECT_STREQ(m.disc_serial, "") << "a cartridge is no disc";
    }
}

} // namespace
