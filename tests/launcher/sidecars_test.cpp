// The model's sidecar writer. It writes into the working directory and
// beside the running executable, so every case here runs in a private copy
// of this binary (tests/support/copied_self.h).
#include "tests/launcher/model_fixture.h"
#include "tests/support/copied_self.h"

namespace {

using namespace model_test;
namespace fs = std::filesystem;

// In the copy: the run's directory, above bin/ and work/.
std::string run_root() {
    return fs::current_path().parent_path().string();
}

TEST(LauncherSidecars, ARosterWithAMissingPath) {
    if (!copied_self::inside()) {
        const copied_self::Run r = copied_self::run_this_case();
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string a = r.dir + "/discs/a.cue", c = r.dir + "/discs/c.cue", bios = r.dir + "/bios.bin";
        for (const char* place : {"/work/", "/bin/", "/product/"}) {
            SCOPED_TRACE(place);
            EXPECT_EQ(read_file(r.dir + place + "disc.cfg"), a + "\n\n" + c + "\n");
            EXPECT_EQ(read_file(r.dir + place + "rom.cfg"), a + "\n");
            EXPECT_EQ(read_file(r.dir + place + "bios.cfg"), bios + "\n");
        }
        return;
    }
    FreshHost fresh;
    const std::string root = run_root();
    fs::create_directories(root + "/discs");
    fs::create_directories(root + "/product");
    const std::string a = root + "/discs/a.cue", b = root + "/discs/b.cue", c = root + "/discs/c.cue";
    const std::string bios = root + "/bios.bin";
    for (const std::string& file : {a, c, bios})
        write_file(file, "x");
    SelkaLauncherCDisc roster[] = {{1, nullptr, a.c_str()}, {2, nullptr, b.c_str()}, {3, nullptr, c.c_str()}};
    SelkaLauncherCConfig config = psx_config();
    config.offer_bios = 1;
    config.discs = roster;
    config.disc_count = 3;
    config.persist_discs = fake_persist_discs;
    config.persist_setup = fake_persist_setup;
    LauncherModel m;
    launcher_model_init(&m, nullptr, &config, a.c_str());
    ASSERT_EQ(m.disc_count, 3);
    // The host's roster is borrowed: a disc that loses its path stays in it.
    roster[1].path = "";
    snprintf(m.built_product_path, sizeof m.built_product_path, "%s/product/game", root.c_str());
    launcher_model_set_bios_path(&m, bios.c_str());
    EXPECT_EQ(host().persisted_discs, (std::vector<std::string>{a, "", c}));
    EXPECT_EQ(host().persisted_bios, bios);
    EXPECT_EQ(host().persisted_game, "") << "a roster goes to persist_discs only";
}

TEST(LauncherSidecars, NoReadableRosterPathAndOpenBios) {
    if (!copied_self::inside()) {
        const copied_self::Run r = copied_self::run_this_case();
        ASSERT_EQ(r.status, 0) << r.out;
        for (const char* place : {"/work/", "/bin/"}) {
            SCOPED_TRACE(place);
            EXPECT_EQ(read_file(r.dir + place + "disc.cfg"), "/nowhere/game.cue\n");
            EXPECT_FALSE(exists(r.dir + place + "bios.cfg")) << "OpenBIOS removes bios.cfg";
        }
        return;
    }
    FreshHost fresh;
    const std::string root = run_root();
    write_file("bios.cfg", "/old/bios.bin\n");
    write_file(root + "/bin/bios.cfg", "/old/bios.bin\n");
    static const SelkaLauncherCDisc roster[] = {{1, nullptr, "/nowhere/one.cue"}, {2, nullptr, "/nowhere/two.cue"}};
    SelkaLauncherCConfig config = psx_config();
    config.offer_bios = 1;
    config.discs = roster;
    config.disc_count = 2;
    SelkaLauncherCSettings s = sane_settings();
    snprintf(s.bios_path, sizeof s.bios_path, "/old/bios.bin");
    LauncherModel m;
    launcher_model_init(&m, &s, &config, "/nowhere/game.cue");
    launcher_model_set_bios_path(&m, "");
    EXPECT_STREQ(m.settings.bios_path, "");
    EXPECT_STREQ(m.bios_message, "Using OpenBIOS.");
}

TEST(LauncherSidecars, OneDiscGoesToPersistSetup) {
    if (!copied_self::inside()) {
        const copied_self::Run r = copied_self::run_this_case();
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(read_file(r.dir + "/work/disc.cfg"), "/games/moon.cue\n");
        EXPECT_FALSE(exists(r.dir + "/work/bios.cfg")) << "no BIOS panel: no BIOS written";
        return;
    }
    FreshHost fresh;
    SelkaLauncherCConfig config = psx_config();
    config.persist_setup = fake_persist_setup;
    SelkaLauncherCSettings s = sane_settings();
    snprintf(s.bios_path, sizeof s.bios_path, "/bios/a.bin");
    LauncherModel m;
    launcher_model_init(&m, &s, &config, "/games/moon.cue");
    lm_persist_setup_sidecars(&m);
    EXPECT_EQ(host().persist_calls, 1);
    EXPECT_EQ(host().persisted_game, "/games/moon.cue");
    EXPECT_EQ(host().persisted_bios, "");
}

} // namespace
