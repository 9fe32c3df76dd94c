// The launcher model's setup side, driven as the pages drive it, by a poll
// loop: background jobs over fake steps that wait for the test and over
// the real setup host, the BIOS switch, and the gates of finishing setup,
// PLAY and the build-tools step.
#include "tests/launcher/setup_fixture.h"

#include "launcher/model_setup.h"
#include "tests/launcher/model_fixture.h"

#include <time.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace setup_test;

// A build step that holds its job until the test opens the gate.
struct Gate {
    // Every field is read and written only under lock, and changed wakes a step waiting in
    // gated_step once open_gate sets open.
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    // What a released gated_step returns; close_gate puts it back to 1.
    int result = 1;
    std::string output, error;
    // Counted before the wait, so a step still held at the gate is already counted;
    // StartersDuringAJobAreIgnored expects exactly one call.
    int calls = 0;
};

Gate& gate() {
    // A function-local static, so one gate is shared by every test in the process; that is why
    // fake_setup_config closes it before each case.
    static Gate g;
    return g;
}

// Result and texts are set under the lock before notify_all, so a woken step reads them together
// with open.
void open_gate(int result, const std::string& output, const std::string& error = "") {
    Gate& g = gate();
    std::lock_guard<std::mutex> hold(g.lock);
    g.open = true;
    g.result = result;
    g.output = output;
    g.error = error;
    g.changed.notify_all();
}

// Ignores its first argument, the progress callback and its user data; the output and error texts
// are copied with snprintf, which cuts them to the given buffer sizes.
extern "C" int gated_step(const char*, char* out, uint32_t out_size, char* err, uint32_t err_size, SelkaProgressFn,
                          void*) {
    Gate& g = gate();
    std::unique_lock<std::mutex> hold(g.lock);
    g.calls++;
    // The predicate form returns at once if the gate is already open and waits again after a
    // spurious wakeup; the lock stays held while the texts are copied.
    g.changed.wait(hold, [&] { return g.open; });
    snprintf(out, out_size, "%s", g.output.c_str());
    snprintf(err, err_size, "%s", g.error.c_str());
    return g.result;
}

// Fake toolchain_ready that reports no build tools.
extern "C" int tools_missing(void) {
    return 0;
}

extern "C" int tools_present(void) {
    return 1;
}

// Fake ensure_toolchain that reports success without writing any output.
extern "C" int ensure_ok(int, const char*, char*, uint32_t, SelkaProgressFn, void*) {
    return 1;
}

// A retail image needs generating; any other file is usable at once.
extern "C" int verify_by_name(const char* path, SelkaLauncherCBiosVerify* out) {
    // Every file is usable; only a path containing "retail" needs generating, so ".../retail.bin"
    // does and ".../old.bin" does not.
    out->usable = 1;
    out->needs_generate = strstr(path, "retail") != nullptr;
    return 1;
}

// Polls as the pages do until the job is over; false when it never ends.
bool poll_until_idle(LauncherModel* m) {
    // Gives a stuck job 120 seconds of 2 ms polls before the helper gives up.
    const time_t deadline = time(nullptr) + 120;
    while (m->job_running && time(nullptr) < deadline) {
        launcher_model_poll_prepare_disc(m);
        usleep(2000);
    }
    // Reports whether the job ended rather than whether the deadline passed.
    return !m->job_running;
}

// The gate closed again with no calls counted, as an earlier case that
// opened it must not let this case's steps through.
void close_gate() {
    Gate& g = gate();
    std::lock_guard<std::mutex> hold(g.lock);
    g.open = false;
    g.result = 1;
    g.output.clear();
    g.error.clear();
    g.calls = 0;
}

// The setup host's configuration with fake steps and BIOS check; its gated
// steps wait at a closed gate.
SelkaLauncherCConfig fake_setup_config() {
    // Closes the gate first, so any generate step started with this configuration blocks until the
    // test calls open_gate.
    close_gate();
    SelkaLauncherCConfig c = model_test::psx_config();
    c.setup_present = 1;
    c.offer_bios = 1;
    c.setup_required = 1;
    c.build_required = 1;
    c.generate = gated_step;
    c.offer_toolchain = 1;
    c.toolchain_ready = tools_present;
    c.bios_verify = verify_by_name;
    c.disc_verify = model_test::fake_disc_verify;
    return c;
}

// Three files of content "x" in the project's temp directory: the BIOS the settings start with, a
// retail BIOS that verify_by_name marks as needing generating, and a game image.
struct Files {
    std::string old_bios, retail, game;
    explicit Files(const Project& p)
        : old_bios(p.tmp.path + "/old.bin"), retail(p.tmp.path + "/retail.bin"), game(p.tmp.path + "/game.cue") {
        for (const std::string& f : {old_bios, retail, game})
            write_text(f, "x");
    }
};

TEST(SetupJobs, BiosSwitchFromTheWizard) {
    Project p;
    const Files f(p);
    SelkaLauncherCConfig c = fake_setup_config();
    c.toolchain_ready = tools_missing;
    SelkaLauncherCSettings s = model_test::sane_settings();
    snprintf(s.bios_path, sizeof s.bios_path, "%s", f.old_bios.c_str());
    LauncherModel m;
    launcher_model_init(&m, &s, &c, f.game.c_str());
    // With build tools missing and a BIOS set, setup still opens the wizard at init.
    ASSERT_TRUE(m.setup_wizard_open);

    // Asking for the retail BIOS only makes the switch pending; cancelling below leaves the
    // settings unchanged.
    launcher_model_request_bios_path(&m, f.retail.c_str());
    EXPECT_FALSE(m.setup_wizard_open) << "a BIOS that needs generating closes the wizard";
    EXPECT_TRUE(m.bios_switch_pending);
    EXPECT_TRUE(m.bios_switch_from_wizard);
    EXPECT_STREQ(m.bios_message, "This retail BIOS is not compiled into the current build. Generate & rebuild to "
                                 "add it (or Use OpenBIOS).");
    EXPECT_EQ(m.settings.bios_path, f.old_bios);
    launcher_model_bios_confirm_cancel(&m);
    EXPECT_TRUE(m.setup_wizard_open);
    EXPECT_FALSE(m.bios_switch_pending);
    EXPECT_STREQ(m.bios_pending_path, "");

    // No build tools: the old BIOS is back and the wizard asks for tools.
    launcher_model_request_bios_path(&m, f.retail.c_str());
    // Accepting without build tools reverts to the old BIOS, starts no job and sends the wizard to
    // step 0.
    launcher_model_bios_confirm_accept(&m);
    EXPECT_EQ(m.settings.bios_path, f.old_bios);
    EXPECT_FALSE(m.bios_revert_armed);
    EXPECT_TRUE(m.setup_wizard_open);
    EXPECT_EQ(m.setup_wizard_step, 0);
    EXPECT_FALSE(m.job_running);

    // No game: back again, the wizard at BIOS and disc.
    m.toolchain_ready = tools_present;
    // With build tools present but no game, accepting reverts again and the wizard lands on step
    // 1.
    launcher_model_set_rom(&m, nullptr);
    launcher_model_request_bios_path(&m, f.retail.c_str());
    launcher_model_bios_confirm_accept(&m);
    EXPECT_EQ(m.settings.bios_path, f.old_bios);
    EXPECT_TRUE(m.setup_wizard_open);
    EXPECT_EQ(m.setup_wizard_step, 1);
    EXPECT_FALSE(m.job_running);

    // A game: generate runs with the switch armed; its failure reverts it.
    launcher_model_set_rom(&m, f.game.c_str());
    launcher_model_request_bios_path(&m, f.retail.c_str());
    launcher_model_bios_confirm_accept(&m);
    // With a game the switch is applied and bios.cfg in the work directory is written before the
    // job runs.
    ASSERT_TRUE(m.job_running);
    EXPECT_EQ(m.settings.bios_path, f.retail);
    EXPECT_EQ(read_text(p.work + "/bios.cfg"), f.retail + "\n");
    // A result of 0 from the gated generate fails the job; the revert must reach both the work
    // directory's bios.cfg and the one beside the executable.
    open_gate(0, "", "");
    ASSERT_TRUE(poll_until_idle(&m));
    EXPECT_STREQ(m.error_text, "Disc prepare failed.");
    EXPECT_STREQ(m.status_text, "");
    EXPECT_EQ(m.settings.bios_path, f.old_bios);
    EXPECT_EQ(read_text(p.work + "/bios.cfg"), f.old_bios + "\n");
    EXPECT_EQ(read_text(fs::path(p.exe).parent_path().string() + "/bios.cfg"), f.old_bios + "\n");
    EXPECT_TRUE(m.setup_wizard_open);
    EXPECT_EQ(m.setup_wizard_step, 1);
}

// The host's state is the job's while it runs: a BIOS chosen meanwhile
// reaches the host's files only when the job ends.
TEST(SetupJobs, ChoiceDuringAJobReachesTheHostAtItsEnd) {
    Project p;
    const Files f(p);
    SelkaLauncherCConfig c = model_test::psx_config();
    // The real codegen host supplies the configuration; the assert checks that its own
    // persist_setup is the one the model will call.
    tarnis_codegen_host_apply(&c, &kCodegenConfig);
    ASSERT_EQ(c.persist_setup, host_persist_setup);
    close_gate();
    c.generate = gated_step;
    // No rebuild step and no toolchain offer, so the job holds only the gated generate.
    c.rebuild = nullptr;
    c.offer_toolchain = 0;
    LauncherModel m;
    launcher_model_init(&m, nullptr, &c, nullptr);
    launcher_model_start_prepare_disc(&m, f.game.c_str());
    ASSERT_TRUE(m.job_running);
    // The disc choice reaches the host's disc.cfg at start, before the gated job ends.
    EXPECT_EQ(read_text(p.root + "/disc.cfg"), f.game + "\n") << "the starter persists before the job";

    launcher_model_request_bios_path(&m, f.old_bios.c_str());
    EXPECT_EQ(m.settings.bios_path, f.old_bios);
    EXPECT_EQ(read_text(p.work + "/bios.cfg"), f.old_bios + "\n") << "the model's own files are written at once";
    EXPECT_FALSE(exists(p.root + "/bios.cfg")) << "the host was told during the job";
    EXPECT_EQ(setup_host::state().wizard_bios, "");

    // Result 1 with the game path as output lets the generate succeed.
    open_gate(1, f.game);
    ASSERT_TRUE(poll_until_idle(&m));
    EXPECT_STREQ(m.status_text, "Sources ready — building…");
    // The BIOS choice deferred during the job is handed to the host only now.
    EXPECT_EQ(read_text(p.root + "/bios.cfg"), f.old_bios + "\n");
    EXPECT_EQ(setup_host::state().wizard_bios, f.old_bios);
}

TEST(SetupJobs, GenerateChainsIntoTheRebuildAndRelaunch) {
    Project p;
    FakeTools tools(p.tmp.path + "/tools", kAllTools);
    const std::string game = p.tmp.path + "/game.cue", seen = p.tmp.path + "/seen";
    write_text(game, "x");
    setenv("STANDIN_PRODUCT", (kSupport + "/argv_logger.py").c_str(), 1);
    setenv("STANDIN_WAIT_FOR", seen.c_str(), 1);
    SelkaLauncherCConfig c = model_test::psx_config();
    tarnis_codegen_host_apply(&c, &kCodegenConfig);
    LauncherModel m;
    launcher_model_init(&m, nullptr, &c, nullptr);
    launcher_model_start_prepare_disc(&m, game.c_str());
    ASSERT_TRUE(m.job_running) << m.error_text;
    EXPECT_STREQ(m.status_text, "Generating BIOS + game sources…");

    bool saw_quarter = false;
    const time_t deadline = time(nullptr) + 120;
    // Result 3 is the relaunch outcome this test waits for; each poll also asserts that the job
    // has not ended some other way.
    while (m.result != 3 && time(nullptr) < deadline) {
        launcher_model_poll_prepare_disc(&m);
        ASSERT_TRUE(m.job_running || m.result == 3) << "the job ended without a relaunch: " << m.error_text;
        // An exact float compare; the progress at a quarter must carry the step text "decode" as
        // status.
        if (!saw_quarter && m.job_fraction == 0.25f) {
            saw_quarter = true;
            EXPECT_STREQ(m.status_text, "decode");
            write_text(seen, "");
        }
        usleep(2000);
    }
    EXPECT_TRUE(saw_quarter);
    ASSERT_EQ(m.result, 3) << m.error_text;
    EXPECT_FALSE(m.job_running);
    EXPECT_STREQ(m.status_text, "Build complete — restarting…");
    EXPECT_STREQ(m.error_text, "");
    EXPECT_TRUE(m.build_done);
    EXPECT_EQ(m.built_product_path, p.product());
    EXPECT_EQ(read_text(p.build() + "/rom.cfg"), game + "\n");
    EXPECT_EQ(read_text(p.build() + "/disc.cfg"), game + "\n");
    // Two logged runs are expected, the second with "rebuild" as its first argument.
    EXPECT_EQ(log_count(p.log), 2);
    EXPECT_EQ(logged_argv(p.log, 1).at(1), "rebuild");
}

TEST(SetupJobs, StartersDuringAJobAreIgnored) {
    Project p;
    const Files f(p);
    SelkaLauncherCConfig c = fake_setup_config();
    c.rebuild = gated_step;
    c.pgo_optimize = gated_step;
    c.fmv_timing_optimize = gated_step;
    c.ensure_toolchain = ensure_ok;
    c.toolchain_ready = tools_missing;
    c.generate_progress_text = "Generating…";
    // The second model shares the configuration but never starts a job, so it can check that one
    // model cannot take another's job.
    LauncherModel m, other;
    launcher_model_init(&m, nullptr, &c, f.game.c_str());
    launcher_model_init(&other, nullptr, &c, f.game.c_str());
    launcher_model_start_prepare_disc(&m, f.game.c_str());
    ASSERT_TRUE(m.job_running);

    // Every starter and confirm is tried while the job runs; none of them may change status,
    // error, ROM or open a dialog.
    launcher_model_start_rebuild(&m);
    launcher_model_request_pgo_optimize(&m);
    launcher_model_pgo_confirm_accept(&m);
    launcher_model_request_fmv_timing_optimize(&m);
    launcher_model_fmv_timing_confirm_accept(&m);
    launcher_model_start_ensure_toolchain(&m);
    launcher_model_start_prepare_disc(&m, f.old_bios.c_str());
    launcher_model_request_bios_path(&m, f.retail.c_str());
    launcher_model_bios_confirm_accept(&m);
    launcher_model_bios_play_generate(&m);
    EXPECT_FALSE(m.pgo_confirm_open);
    EXPECT_FALSE(m.fmv_timing_confirm_open);
    EXPECT_STREQ(m.status_text, "Generating…");
    EXPECT_STREQ(m.error_text, "");
    EXPECT_EQ(m.rom_path, f.game);
    EXPECT_FALSE(launcher_model_can_launch(&m)) << "PLAY while a job runs";
    EXPECT_FALSE(launcher_model_can_advance_toolchain(&m));

    // A model that did not start the job cannot start another, and its
    // poll only spins.
    launcher_model_start_prepare_disc(&other, f.game.c_str());
    EXPECT_FALSE(other.job_running);
    // Marked busy by hand: its poll only advances job_spinner, to 0.02 here, and keeps job_running
    // set.
    other.job_running = true;
    launcher_model_poll_prepare_disc(&other);
    EXPECT_FLOAT_EQ(other.job_spinner, 0.02f);
    EXPECT_TRUE(other.job_running);

    open_gate(1, f.game);
    ASSERT_TRUE(poll_until_idle(&m));
    // Only the first generate reached the gated step; none of the later starters called a step.
    EXPECT_EQ(gate().calls, 1);
    // After m's job has ended, the other model's poll still does not finish and stays busy.
    launcher_model_poll_prepare_disc(&other);
    EXPECT_TRUE(other.job_running) << "the other model took the job's result";
    EXPECT_TRUE(m.build_done);
}

TEST(SetupJobs, BuildToolsStep) {
    Project p;
    SelkaLauncherCConfig c = fake_setup_config();
    c.ensure_toolchain = ensure_ok;
    c.toolchain_ready = tools_missing;
    LauncherModel m;
    launcher_model_init(&m, nullptr, &c, nullptr);
    ASSERT_EQ(m.setup_wizard_step, 0);

    // With tools missing the wizard starts at step 0, and ensure_ok makes the install job succeed.
    launcher_model_start_ensure_toolchain(&m);
    ASSERT_TRUE(m.job_running);
    EXPECT_STREQ(m.job_title, "Installing build tools…");
    EXPECT_STREQ(m.status_text, "Downloading portable cmake/clang…");
    ASSERT_TRUE(poll_until_idle(&m));
    EXPECT_TRUE(m.toolchain_ok);
    EXPECT_EQ(m.setup_wizard_step, 1);
    EXPECT_STREQ(m.job_title, "");
    EXPECT_STREQ(m.status_text, "Build tools ready — continue with BIOS and disc.");

    m.setup_wizard_step = 0;
    // A pending update that the user skipped: starting the step runs no job and moves straight to
    // step 1.
    m.toolchain_update_pending = m.toolchain_update_skipped = true;
    launcher_model_start_ensure_toolchain(&m);
    EXPECT_FALSE(m.job_running);
    EXPECT_EQ(m.setup_wizard_step, 1);
    EXPECT_STREQ(m.status_text, "Using existing portable toolchain.");
}

TEST(SetupJobs, PlayAndFinishGates) {
    Project p;
    const Files f(p);
    model_test::FreshHost fresh;
    // The fake host's disc check gives verdict 1 for every disc.
    model_test::host().disc.verdict = 1;
    const std::string d1 = p.tmp.path + "/d1.cue", d2 = p.tmp.path + "/d2.cue", d3 = p.tmp.path + "/d3.cue";
    write_text(d1, "x");
    write_text(d2, "x");
    // A three-disc roster; d3 is created only after the first gate check, so finishing setup waits
    // on every listed disc file.
    const SelkaLauncherCDisc roster[] = {{1, nullptr, d1.c_str()}, {2, nullptr, d2.c_str()}, {3, nullptr, d3.c_str()}};
    SelkaLauncherCConfig c = fake_setup_config();
    // No build is required, so finishing setup rests on the BIOS and discs alone.
    c.build_required = 0;
    c.discs = roster;
    c.disc_count = 3;
    LauncherModel m;
    launcher_model_init(&m, nullptr, &c, d1.c_str());
    ASSERT_TRUE(m.bios_usable);
    EXPECT_FALSE(launcher_model_can_finish_setup(&m)) << "the third disc is missing";
    write_text(d3, "x");
    EXPECT_TRUE(launcher_model_can_finish_setup(&m));
    launcher_model_finish_setup(&m);
    EXPECT_FALSE(m.setup_wizard_open);
    EXPECT_TRUE(launcher_model_can_launch(&m));

    // blocks is the expected result of launcher_model_bios_blocks_play and launches the expected
    // result of launcher_model_can_launch.
    struct Case {
        const char* name;
        std::function<void(LauncherModel&)> change;
        bool blocks, launches;
    };
    const std::vector<Case> cases = {
        {"OpenBIOS, whatever the status says",
         [](LauncherModel& x) {
             // An empty BIOS path is the OpenBIOS case: the flags say the BIOS is unusable and
             // needs generating, yet PLAY is not blocked, and launch is still refused.
             x.settings.bios_path[0] = '\0';
             x.bios_usable = false;
             x.bios_needs_generate = true;
         },
         false, false},
        {"a chosen BIOS that needs generating",
         [&](LauncherModel& x) {
             // A chosen BIOS that needs generating blocks PLAY, yet can_launch still holds.
             snprintf(x.settings.bios_path, sizeof x.settings.bios_path, "%s", f.retail.c_str());
             x.bios_needs_generate = true;
         },
         true, true},
        {"a game image without a size", [](LauncherModel& x) { launcher_model_set_rom(&x, "/nowhere/game.cue"); },
         false, false},
        {"a wrong disc", [](LauncherModel& x) { x.disc_verdict = 3; }, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case changes a copy of the model after setup finished, so no case's change leaks
        // into the next.
        LauncherModel x = m;
        k.change(x);
        EXPECT_EQ(launcher_model_bios_blocks_play(&x), k.blocks);
        EXPECT_EQ(launcher_model_can_launch(&x), k.launches);
    }
}

} // namespace
