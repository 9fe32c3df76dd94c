// The model's sidecar writer. It writes into the working directory and
// beside the running executable, so every case here runs again in a copy of
// this binary alone in a fresh folder (main_run), working in its work/.
#include "tests/launcher/model_fixture.h"

#include <stdlib.h>
#include <unistd.h>

namespace {

using namespace model_test;
namespace fs = std::filesystem;

// The copy is recognised only by TARNIS_LAUNCHER_COPY beginning with '1'; unset or any other value
// means this is the original binary, which starts the copy and checks what it wrote.
bool in_copy() {
    const char* v = getenv("TARNIS_LAUNCHER_COPY");
    return v && v[0] == '1';
}

// Runs the current case in the copy; the run's folder holds the copy and
// the work/ folder it worked in.
main_run::Run run_in_copy() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    main_run::Options options;
    // The filter names just the running case, so the copy runs that one case and its folder holds
    // only that case's files.
    options.args = {std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()};
    options.env = {{"TARNIS_LAUNCHER_COPY", "1"}};
    main_run::Run r = main_run::run(fs::canonical("/proc/self/exe").string(), options);
    // The folder is made canonical because the copy builds its expected paths from the canonical
    // /proc/self/exe, and the checks compare whole strings.
    r.dir = fs::canonical(r.dir).string();
    return r;
}

// In the copy: the executable's folder, after moving into its work/.
std::string enter_work_dir() {
    const std::string root = fs::canonical("/proc/self/exe").parent_path().string();
    // work/ is created and entered because the sidecars are also written relative to the working
    // directory. A failed chdir is recorded but does not stop the case.
    fs::create_directories(root + "/work");
    EXPECT_EQ(chdir((root + "/work").c_str()), 0);
    return root;
}

TEST(LauncherSidecars, ARosterWithAMissingPath) {
    if (!in_copy()) {
        const main_run::Run r = run_in_copy();
        // Status 0 means every expectation in the copy held. Its output is shown when it did not.
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string a = r.dir + "/discs/a.cue", c = r.dir + "/discs/c.cue", bios = r.dir + "/bios.bin";
        for (const char* place : {"/work/", "/", "/product/"}) {
            SCOPED_TRACE(place);
            EXPECT_EQ(read_text(r.dir + place + "disc.cfg"), a + "\n\n" + c + "\n");
            EXPECT_EQ(read_text(r.dir + place + "rom.cfg"), a + "\n");
            EXPECT_EQ(read_text(r.dir + place + "bios.cfg"), bios + "\n");
        }
        return;
    }
    FreshHost fresh;
    const std::string root = enter_work_dir();
    fs::create_directories(root + "/discs");
    fs::create_directories(root + "/product");
    const std::string a = root + "/discs/a.cue", b = root + "/discs/b.cue", c = root + "/discs/c.cue";
    const std::string bios = root + "/bios.bin";
    // b.cue is never created, so only a, c and the BIOS file exist on disk.
    for (const std::string& file : {a, c, bios})
        write_text(file, "x");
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
    // The product path is set after init, so the BIOS write below also writes a third copy of the
    // sidecars beside it.
    snprintf(m.built_product_path, sizeof m.built_product_path, "%s/product/game", root.c_str());
    launcher_model_set_bios_path(&m, bios.c_str());
    // The cleared middle disc stays in place as an empty entry, so there are three entries rather
    // than two.
    EXPECT_EQ(host().persisted_discs, (std::vector<std::string>{a, "", c}));
    EXPECT_EQ(host().persisted_bios, bios);
    EXPECT_EQ(host().persisted_game, "") << "a roster goes to persist_discs only";
}

TEST(LauncherSidecars, NoReadableRosterPathAndOpenBios) {
    if (!in_copy()) {
        const main_run::Run r = run_in_copy();
        ASSERT_EQ(r.status, 0) << r.out;
        for (const char* place : {"/work/", "/"}) {
            SCOPED_TRACE(place);
            // Neither roster path exists, and disc.cfg holds the launch path given to init.
            EXPECT_EQ(read_text(r.dir + place + "disc.cfg"), "/nowhere/game.cue\n");
            EXPECT_FALSE(exists(r.dir + place + "bios.cfg")) << "OpenBIOS removes bios.cfg";
        }
        return;
    }
    FreshHost fresh;
    const std::string root = enter_work_dir();
    // A stale bios.cfg is written in both places so that its absence afterwards shows it was
    // removed, not merely never written.
    write_text("bios.cfg", "/old/bios.bin\n");
    write_text(root + "/bios.cfg", "/old/bios.bin\n");
    static const SelkaLauncherCDisc roster[] = {{1, nullptr, "/nowhere/one.cue"}, {2, nullptr, "/nowhere/two.cue"}};
    SelkaLauncherCConfig config = psx_config();
    config.offer_bios = 1;
    config.discs = roster;
    config.disc_count = 2;
    SelkaLauncherCSettings s = sane_settings();
    snprintf(s.bios_path, sizeof s.bios_path, "/old/bios.bin");
    LauncherModel m;
    launcher_model_init(&m, &s, &config, "/nowhere/game.cue");
    // An empty BIOS path clears the setting and switches to OpenBIOS, which removes bios.cfg.
    launcher_model_set_bios_path(&m, "");
    EXPECT_STREQ(m.settings.bios_path, "");
    EXPECT_STREQ(m.bios_message, "Using OpenBIOS.");
}

TEST(LauncherSidecars, OneDiscGoesToPersistSetup) {
    if (!in_copy()) {
        const main_run::Run r = run_in_copy();
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(read_text(r.dir + "/work/disc.cfg"), "/games/moon.cue\n");
        // The config never sets offer_bios, so the BIOS path in the settings is not written.
        EXPECT_FALSE(exists(r.dir + "/work/bios.cfg")) << "no BIOS panel: no BIOS written";
        return;
    }
    FreshHost fresh;
    enter_work_dir();
    SelkaLauncherCConfig config = psx_config();
    config.persist_setup = fake_persist_setup;
    SelkaLauncherCSettings s = sane_settings();
    snprintf(s.bios_path, sizeof s.bios_path, "/bios/a.bin");
    LauncherModel m;
    launcher_model_init(&m, &s, &config, "/games/moon.cue");
    // This is called directly, without a roster. The persisted BIOS stays empty even though the
    // settings name one.
    lm_persist_setup_sidecars(&m);
    EXPECT_EQ(host().persist_calls, 1);
    EXPECT_EQ(host().persisted_game, "/games/moon.cue");
    EXPECT_EQ(host().persisted_bios, "");
}

} // namespace
