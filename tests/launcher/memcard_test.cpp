// Memory cards made, inspected and chosen through the model, with the
// host's real card summary, and the multitap rules.
#include "host/launcher_callbacks.h"
#include "input/memcard.h"
#include "launcher/rom_tools.h"
#include "tests/launcher/model_fixture.h"

namespace {

using namespace model_test;

// Hashes the bytes with the project's SHA-256 and turns the 32-byte digest into 64 lowercase hex
// digits, two per byte. The three-byte buffer holds two digits and the terminator. This lets a
// whole file be compared against one known value.
std::string sha256_hex(const std::string& bytes) {
    uint8_t digest[32];
    selkaui_sha256_compute(bytes.data(), bytes.size(), digest);
    std::string hex;
    char two[3];
    for (uint8_t b : digest) {
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// Builds a model from the PSX configuration with the host's real card summary,
// launcher_memcard_inspect, and no settings or game, so both slots start without a path.
LauncherModel card_model() {
    SelkaLauncherCConfig config = psx_config();
    config.memcard_inspect = launcher_memcard_inspect;
    LauncherModel m;
    launcher_model_init(&m, nullptr, &config, nullptr);
    return m;
}

// Making a new card writes a 131072-byte file whose fixed hash shows the formatting never varies.
// The path goes into slot 0, and the card is marked created, inspected and valid with no used
// blocks.
TEST(LauncherMemcard, NewCardIsFormattedInspectedAndBound) {
    test_support::TempDir dir;
    LauncherModel m = card_model();
    const std::string card = dir.path + "/new.mcd";
    launcher_model_new_memcard(&m, 0, card.c_str());
    const std::string bytes = read_text(card);
    ASSERT_EQ(bytes.size(), 131072u);
    EXPECT_EQ(sha256_hex(bytes), "7706c7d43edaf8cb7618e574f03457105153e3bdc196db803a600ad96a8f58e8");
    EXPECT_STREQ(m.settings.memcard_path[0], card.c_str());
    EXPECT_TRUE(m.memcard_created[0]);
    EXPECT_TRUE(m.memcard_inspected[0]);
    EXPECT_TRUE(m.memcard_valid[0]);
    EXPECT_EQ(m.memcard_blocks[0], 0) << "a new card holds no save";

    // The same file is handed to the runtime's slot setup with slot 0 enabled. Its stdout is
    // captured and thrown away, and memcard_is_present then shows that the runtime accepts the
    // launcher's format.
    MemcardConfig cfg{};
    cfg.slot[0] = {card.c_str(), 1};
    cfg.slot[1] = {card.c_str(), 0};
    testing::internal::CaptureStdout();
    memcard_init_slots(nullptr, &cfg);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(memcard_is_present(0), 1) << "the runtime binds the launcher's card";

    // Choosing it again is not creating it.
    launcher_model_set_memcard_path(&m, 0, card.c_str());
    EXPECT_FALSE(m.memcard_created[0]);

    // Slot 2 or an empty path writes nothing.
    const std::string other = dir.path + "/other.mcd";
    // Only slots 0 and 1 exist. Slot 2 and an empty path each produce no file and leave slot 1's
    // path empty.
    launcher_model_new_memcard(&m, 2, other.c_str());
    launcher_model_new_memcard(&m, 1, "");
    EXPECT_FALSE(exists(other));
    EXPECT_STREQ(m.settings.memcard_path[1], "");
}

// A card that cannot be written whole leaves the old card and the slot as
// they were. The write fails in a child whose file-size limit is too small.
TEST(LauncherMemcard, FailedCreationKeepsTheOldCard) {
    // The old card is 131072 bytes, far beyond the child's 4096-byte file limit, so writing a new
    // one there must fail. The model lives only inside the child, and the lambda's answer comes
    // back to the parent as its exit status.
    test_support::TempDir dir;
    const std::string card = dir.path + "/kept.mcd";
    const std::string old_card(131072, 'K');
    write_text(card, old_card);
    const std::string previous = dir.path + "/previous.mcd";
    // A different path is set first so the check can tell whether the failed creation replaced the
    // slot's path. The final folder listing shows that choosing previous.mcd created no file.
    EXPECT_TRUE(under_file_limit(4096, [&] {
        LauncherModel m = card_model();
        launcher_model_set_memcard_path(&m, 0, previous.c_str());
        launcher_model_new_memcard(&m, 0, card.c_str());
        return strcmp(m.settings.memcard_path[0], previous.c_str()) == 0 && !m.memcard_created[0];
    })) << "the slot kept its path";
    EXPECT_EQ(read_text(card), old_card);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"kept.mcd"}) << "no temporary file stays";
}

// fake_memcard_inspect answers with host().card. Entries 0 (value 1) and 14 (value 0x51) are
// non-zero, and the mask gets one bit per non-zero entry: (1<<0)|(1<<14) = 0x4001. Only slot 1 has
// a path, so slot 0 is never asked.
TEST(LauncherMemcard, BlocksInUse) {
    FreshHost fresh;
    host().card.valid = 1;
    host().card.block_used[0] = 1;
    host().card.block_used[14] = 0x51;
    SelkaLauncherCConfig config = psx_config();
    config.memcard_inspect = fake_memcard_inspect;
    SelkaLauncherCSettings s = sane_settings();
    snprintf(s.memcard_path[1], sizeof s.memcard_path[1], "/cards/two.mcd");
    LauncherModel m;
    launcher_model_init(&m, &s, &config, nullptr);
    EXPECT_EQ(m.memcard_blocks[1], (1u << 0) | (1u << 14));
    EXPECT_TRUE(m.memcard_valid[1]);
    EXPECT_FALSE(m.memcard_inspected[0]) << "no path, nothing asked";
    // With card_answer 0, the next summary of slot 1 fails: the slot reads as not inspected, but
    // its earlier mask stays.
    host().card_answer = 0;
    lm_inspect_memcard(&m, 1);
    EXPECT_FALSE(m.memcard_inspected[1]);
    EXPECT_EQ(m.memcard_blocks[1], (1u << 0) | (1u << 14)) << "a failed summary keeps the last mask";
}

// Rows give players, the multitap setting, and the expected answers. With 2 players multitap is
// never available and 2 players show. With 4, it is available and shows 2 off or 4 on. With 12 and
// multitap on, the count shown stops at 8. A null model counts as 1.
TEST(LauncherMemcard, Multitap) {
    struct Case {
        int players;
        bool on;
        int available, visible;
    } cases[] = {{2, false, 0, 2}, {2, true, 0, 2}, {4, false, 1, 2}, {4, true, 1, 4}, {12, true, 1, 8}};
    for (const Case& c : cases) {
        SelkaLauncherCConfig config = psx_config();
        config.players = c.players;
        SelkaLauncherCSettings s = sane_settings();
        s.multitap = c.on;
        LauncherModel m;
        launcher_model_init(&m, &s, &config, nullptr);
        EXPECT_EQ(launcher_model_multitap_available(&m), c.available) << c.players;
        EXPECT_EQ(launcher_model_visible_player_count(&m), c.visible) << c.players << (c.on ? " on" : " off");
    }
    EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);

    SelkaLauncherCConfig config = psx_config();
    config.players = 8;
    SelkaLauncherCSettings s = sane_settings();
    s.multitap = 1;
    LauncherModel m;
    launcher_model_init(&m, &s, &config, nullptr);
    // The config page is opened on index 5, the sixth player. Switching multitap off moves it to
    // index 1.
    launcher_model_open_config(&m, 5);
    launcher_model_toggle_multitap(&m);
    EXPECT_EQ(m.config_player, 1) << "player 6 shown, multitap off: player 2";
    EXPECT_EQ(launcher_model_multitap_analog_available(&m), 1);
    launcher_model_toggle_multitap_analog(&m);
    EXPECT_EQ(launcher_model_multitap_analog_enabled(&m), 1);

    // The same settings are reused for a fresh init, so the toggled analog state is gone. With pad
    // modes held at default 2, multitap analog is unavailable, and toggling it leaves 0.
    config.pad_modes_free = 0;
    config.default_pad_mode = 2;
    launcher_model_init(&m, &s, &config, nullptr);
    EXPECT_EQ(launcher_model_multitap_analog_available(&m), 0) << "pads locked digital";
    launcher_model_toggle_multitap_analog(&m);
    EXPECT_EQ(m.settings.multitap_analog, 0);
}

} // namespace
