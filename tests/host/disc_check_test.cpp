// Disc expectations and launch validation over generated images, and the
// host's static start values.
#include "host/disc_check.h"
#include "host/host_state.h"

#include "tests/support/discgen/discgen.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Builds a two-track disc set named GAME in a fresh temporary directory for each test, then checks
// how the launch checks compare its header with a game ID and how per-disc serials and netplay
// fingerprints are found by file stem, plus the host's start values. The serial and fingerprint
// maps and the netplay expectation are process-wide globals, so SetUp clears the maps, and
// TearDown clears them again and resets the expectation, keeping one test's entries out of the
// next. validate_disc_for_launch reports to stderr, which the tests capture and compare exactly.
class DiscCheck : public testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tarnis-disc-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in tmpl's own buffer, so tmpl then holds the created path;
        // the assert ends SetUp if creation failed.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        discgen::DiscSpec spec; // boots SLUS_999.01
        spec.data_sectors = 60;
        spec.audio_sectors = 0;
        // Only the cue path is kept; the track images sit beside it in root.
        cue = discgen::write_two_track_set(root.string(), spec, "GAME").cue;
        g_disc_serials.clear();
        g_disc_netplay_fps.clear();
    }
    void TearDown() override {
        g_disc_serials.clear();
        g_disc_netplay_fps.clear();
        g_netplay_disc_expect = {};
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(root, ec);
    }
    fs::path root;
    std::string cue;
};

TEST_F(DiscCheck, SingleDiscChecksEveryImageAgainstTheGameId) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(validate_disc_for_launch(cue, "SLUS-99901"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The result reports each stage on its own: the image opened and a header was found, but the
    // serial was not accepted.
    const DiscImageCheck other = validate_disc_image(cue, "slus-99902");
    EXPECT_EQ(other.opened, 1);
    EXPECT_EQ(other.header_found, 1);
    EXPECT_EQ(other.serial_accepted, 0);

    testing::internal::CaptureStderr();
    // A mismatch still returns true: the launch goes on after the warning.
    EXPECT_TRUE(validate_disc_for_launch(cue, "SLUS-99902"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Disc Image Warning: The disc header is readable, but it does not contain the expected game ID "
              "SLUS-99902 in the early disc metadata.\n\nThis may be the wrong game or a corrupt image. The runtime "
              "will try to run it anyway.\n");
}

TEST_F(DiscCheck, MissingImageIsRefused) {
    const std::string missing = (root / "none.cue").string();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_disc_for_launch(missing, "SLUS-99901"));
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(err.rfind("Disc Image Not Found: ", 0), 0u) << err;
    const std::string tail = "\n\nSelected path:\n" + missing + "\n";
    // Guards the substr below, which would go out of range on a message shorter than the tail.
    ASSERT_GE(err.size(), tail.size());
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
}

TEST_F(DiscCheck, ListedDiscsAreKeyedByUpperCaseStem) {
    g_disc_serials["DISC1"] = "SLUS-99901";
    g_disc_serials["DISC2"] = "SLUS-99902";
    // The stem is upper-cased and the directory and extension dropped, so "/x/disc2.cue" looks up
    // DISC2 and gets SLUS-99902; an unlisted stem gives an empty string.
    EXPECT_EQ(expected_serial_for_disc("/x/disc2.cue", "SLUS-99901"), "SLUS-99902");
    EXPECT_EQ(expected_serial_for_disc("/y/DISC2.BIN", "SLUS-99901"), "SLUS-99902");
    EXPECT_EQ(expected_serial_for_disc("/y/bonus.cue", "SLUS-99901"), "");
    // GAME is not listed: accepted without comparing serials.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(validate_disc_for_launch(cue, "SLUS-99902"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Listed as another game's disc: warned.
    g_disc_serials["GAME"] = "SLUS-99902";
    EXPECT_EQ(validate_disc_image(cue, "SLUS-99901").serial_accepted, 0);
}

TEST_F(DiscCheck, NetplayFingerprintPerDisc) {
    g_netplay_disc_expect.required_tracks = 2;
    g_netplay_disc_expect.required_disc_fp = "base";
    EXPECT_EQ(netplay_expect_for_disc("disc2.cue").required_disc_fp, "base");
    g_disc_netplay_fps["DISC2"] = "abc";
    // Mixed case finds DISC2 too; only the fingerprint is replaced, and the required track count
    // comes from the base expectation.
    const TarnisV4::NetplayDiscExpect e = netplay_expect_for_disc("Disc2.bin");
    EXPECT_EQ(e.required_disc_fp, "abc");
    EXPECT_EQ(e.required_tracks, 2);
    EXPECT_EQ(netplay_expect_for_disc("disc1.cue").required_disc_fp, "base");
}

TEST(HostState, StartValues) {
    // Left-stick directions have no pad bit but fold onto the d-pad bits for up, down, left and
    // right, while right-stick directions have neither.
    const struct {
        const char* name;
        uint16_t bit, fold;
    } want[kPsxButtonSlots] = {
        {"up", 0x0010, 0},    {"down", 0x0040, 0},      {"left", 0x0080, 0},    {"right", 0x0020, 0},
        {"cross", 0x4000, 0}, {"circle", 0x2000, 0},    {"square", 0x8000, 0},  {"triangle", 0x1000, 0},
        {"l1", 0x0400, 0},    {"r1", 0x0800, 0},        {"l2", 0x0100, 0},      {"r2", 0x0200, 0},
        {"l3", 0x0002, 0},    {"r3", 0x0004, 0},        {"start", 0x0008, 0},   {"select", 0x0001, 0},
        {"ls_up", 0, 0x0010}, {"ls_down", 0, 0x0040},   {"ls_left", 0, 0x0080}, {"ls_right", 0, 0x0020},
        {"rs_up", 0, 0},      {"rs_down", 0, 0},        {"rs_left", 0, 0},      {"rs_right", 0, 0},
    };
    for (int i = 0; i < kPsxButtonSlots; i++) {
        EXPECT_EQ(controller_map[i].name, want[i].name) << i;
        EXPECT_EQ(controller_map[i].pad_bit, want[i].bit) << i;
        EXPECT_EQ(controller_map[i].dpad_fold, want[i].fold) << i;
        EXPECT_TRUE(controller_map[i].sources.empty()) << i;
    }
    EXPECT_EQ(g_players[0].kind, 0);
    EXPECT_STREQ(g_players[0].guid, "");
    EXPECT_EQ(g_players[0].pad_mode, 1);
    EXPECT_EQ(g_players[0].deadzone, 3277);
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[0].joystick_id, -1);
    EXPECT_EQ(s_picker_game_name, "Tarnis");
    EXPECT_EQ(s_bundled_bios_rel, "bios/openbios.bin");
    EXPECT_EQ(g_mod_controller_mode_override, -1);
    // The serial map's maximum load factor starts at the standard default of 1.0.
    EXPECT_FLOAT_EQ(g_disc_serials.max_load_factor(), 1.0f);
    EXPECT_TRUE(controller_maps_by_guid.empty());
}

} // namespace
