// The shared records: their layout from C and C++, the PlayStation profile,
// and a settings block that travels through the model with the host's own
// areas untouched.
#include "tests/launcher/model_fixture.h"

#include <stddef.h>

#include <string>
#include <vector>

// Defined in records_layout.c and compiled as C; each index returns the C compiler's figure for
// one size or offset.
extern "C" size_t launcher_records_c_layout(int which);

namespace {

using namespace model_test;

// These are the same figures as the _Static_assert lines in records_layout.c, so a layout change
// stops the build in both languages.
static_assert(sizeof(SelkaLauncherCSettings) == 10968);
static_assert(offsetof(SelkaLauncherCSettings, bios_path) == 708);
static_assert(offsetof(SelkaLauncherCSettings, disc_number) == 10964);
static_assert(sizeof(SelkaLauncherCConfig) == 848);
static_assert(offsetof(SelkaLauncherCConfig, setup_present) == 652);
static_assert(sizeof(SelkaLauncherCDisc) == 24);
static_assert(sizeof(SelkaLauncherCBiosVerify) == 172);
static_assert(sizeof(SelkaLauncherCDiscVerify) == 268);
static_assert(sizeof(SelkaLauncherCMemcard) == 24);

TEST(LauncherRecords, CAndCxxAgreeOnTheLayout) {
    // The order follows launcher_records_c_layout's cases 0 to 10. The host_netplay and
    // host_reserved3 offsets are compared only here, at run time.
    const size_t cxx[] = {sizeof(SelkaLauncherCSettings),
                          offsetof(SelkaLauncherCSettings, bios_path),
                          offsetof(SelkaLauncherCSettings, disc_number),
                          sizeof(SelkaLauncherCConfig),
                          offsetof(SelkaLauncherCConfig, setup_present),
                          sizeof(SelkaLauncherCDisc),
                          sizeof(SelkaLauncherCBiosVerify),
                          sizeof(SelkaLauncherCDiscVerify),
                          sizeof(SelkaLauncherCMemcard),
                          offsetof(SelkaLauncherCSettings, host_netplay),
                          offsetof(SelkaLauncherCSettings, host_reserved3)};
    for (int i = 0; i < int(std::size(cxx)); i++)
        EXPECT_EQ(launcher_records_c_layout(i), cxx[i]) << "figure " << i;
}

// A null list gives an empty vector. A count of -1 reads up to the null entry, and any other count
// reads exactly that many entries.
std::vector<std::string> texts(const char* const* list, int count = -1) {
    std::vector<std::string> out;
    for (int i = 0; list && (count < 0 ? list[i] != nullptr : i < count); i++)
        out.push_back(list[i]);
    return out;
}

TEST(LauncherRecords, PlayStationProfile) {
    const LauncherSystemProfile& p = kSystemProfilePsx;
    EXPECT_STREQ(p.id, "psx");
    EXPECT_STREQ(p.display_name, "PLAYSTATION");
    EXPECT_STREQ(p.asset_id, "psx");
    EXPECT_STREQ(p.media_noun, "Disc");
    // ASSERT because the loop below reads 24 button entries.
    ASSERT_EQ(p.button_count, 24);
    const char* const buttons[] = {"Up",         "Down",         "Left",         "Right",        "Triangle",
                                   "Circle",     "Cross",        "Square",       "L1",           "L2",
                                   "R1",         "R2",           "L3",           "R3",           "Start",
                                   "Select",     "L-Stick Up",   "L-Stick Down", "L-Stick Left", "L-Stick Right",
                                   "R-Stick Up", "R-Stick Down", "R-Stick Left", "R-Stick Right"};
    for (int i = 0; i < 24; i++) {
        EXPECT_STREQ(p.buttons[i].label, buttons[i]);
        EXPECT_EQ(p.buttons[i].index, i);
    }
    EXPECT_STREQ(p.pad_image, "pad.tga");
    EXPECT_STREQ(p.pad_image_analog, "pad_analog.tga");
    EXPECT_STREQ(p.pad_image_digital, "pad_digital.tga");
    EXPECT_EQ(p.max_players, 8);
    EXPECT_EQ(p.pad_modes, nullptr);
    EXPECT_EQ(p.ws_cells_supported, 0);
    EXPECT_EQ(p.disc_based, 1);
    EXPECT_EQ(p.verify_media, nullptr);
    // texts reads these panel lists up to their null entry.
    EXPECT_EQ(texts(p.panels_dashboard), (std::vector<std::string>{"game", "controller", "save"}));
    EXPECT_EQ(texts(p.panels_settings), (std::vector<std::string>{"video", "audio", "input", "system", "hotkeys"}));
    EXPECT_EQ(texts(p.panels_controller), (std::vector<std::string>{"controller_config"}));
    EXPECT_EQ(p.screen_kind_labels, nullptr);
    // Media patterns come with a count instead of a terminator.
    EXPECT_EQ(texts(p.media_patterns, p.media_pattern_count), (std::vector<std::string>{"*.cue", "*.bin", "*.car"}));
    EXPECT_STREQ(p.media_description, "PlayStation disc (.cue/.bin/.car)");
    EXPECT_EQ(p.renderer_pair, nullptr);
    EXPECT_STREQ(p.brand_image, "brand_psx.tga");
    EXPECT_EQ(p.hotkey_mask, 0xC391);

    const struct {
        const LauncherSystemProfile* profile;
        const char* id;
    } others[] = {{&kSystemProfileSnes, "snes"},       {&kSystemProfileN64, "n64"}, {&kSystemProfileNes, "nes"},
                  {&kSystemProfileGenesis, "genesis"}, {&kSystemProfileGba, "gba"}, {&kSystemProfileGb, "gb"},
                  {&kSystemProfileGbc, "gbc"}};
    // Every non-disc profile checked shares one hotkey mask, which differs from the PlayStation
    // one.
    for (const auto& o : others) {
        EXPECT_STREQ(o.profile->id, o.id);
        EXPECT_EQ(o.profile->disc_based, 0) << o.id;
        EXPECT_NE(o.profile->display_name, nullptr) << o.id;
        EXPECT_EQ(o.profile->hotkey_mask, 0x07FF) << o.id;
    }
}

// The host's own areas carry a pattern; init, a few edits and commit must
// change exactly the edited fields.
TEST(LauncherRecords, HostAreasTravelUnchanged) {
    FreshHost fresh;
    SelkaLauncherCSettings original = sane_settings();
    // Byte i gets seed + 7i, wrapping at 256; seed 3 gives 3, 10, 17, so each host area carries
    // its own pattern.
    auto pattern = [](uint8_t* bytes, size_t size, uint8_t seed) {
        for (size_t i = 0; i < size; i++)
            bytes[i] = uint8_t(seed + i * 7);
    };
    pattern(reinterpret_cast<uint8_t*>(&original.host_reserved0), sizeof original.host_reserved0, 1);
    pattern(reinterpret_cast<uint8_t*>(original.host_reserved1), sizeof original.host_reserved1, 2);
    pattern(original.host_netplay, sizeof original.host_netplay, 3);
    pattern(reinterpret_cast<uint8_t*>(&original.host_reserved2), sizeof original.host_reserved2, 4);
    pattern(original.host_reserved3, sizeof original.host_reserved3, 5);
    // A player name set by hand must also come through commit.
    snprintf(original.player_name, sizeof original.player_name, "Ann");

    const SelkaLauncherCConfig config = psx_config();
    LauncherModel model;
    launcher_model_init(&model, &original, &config, nullptr);
    // cycle_freq sets audio_rate to 48000 and the toggle sets texture_filter to 1. With memcard
    // slot 1, these are the only changes expected.
    launcher_model_cycle_freq(&model);
    launcher_model_toggle_texture_filter(&model);
    launcher_model_set_memcard_path(&model, 1, "/cards/two.mcd");

    SelkaLauncherCSettings committed;
    // Zeroing first makes any field that commit fails to write show up as a mismatch.
    memset(&committed, 0, sizeof committed);
    // commit fills the caller's block and returns it.
    EXPECT_EQ(launcher_model_commit(&model, &committed), &committed);
    SelkaLauncherCSettings expected = original;
    expected.audio_rate = 48000;
    expected.texture_filter = 1;
    snprintf(expected.memcard_path[1], sizeof expected.memcard_path[1], "/cards/two.mcd");
    // Field by field: padding is not part of the block's meaning.
    const size_t padding_at = offsetof(SelkaLauncherCSettings, rom_patch_crc32) + sizeof expected.rom_patch_crc32;
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&committed);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&expected);
    for (size_t i = 0; i < sizeof expected; i++) {
        if (i < padding_at || i >= offsetof(SelkaLauncherCSettings, rewind_enabled)) {
            ASSERT_EQ(a[i], b[i]) << "byte " << i << " changed";
        }
    }
    // With no block to fill, commit returns null.
    EXPECT_EQ(launcher_model_commit(&model, nullptr), nullptr);
}

} // namespace
