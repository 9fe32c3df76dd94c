// The setup host where it ends or replaces the process: the self-check
// report and the hand-over at the start of main (a copy of the program in a
// project of its own), the relaunch after a build (in a child of this
// binary), and the whole first run from the launcher's prepare job to the
// rebuilt product booting a disc.
#include "tests/launcher/setup_fixture.h"

#include "launcher/launcher.h"
#include "launcher/model_setup.h"
#include "tests/launcher/model_fixture.h"
#include "tests/support/discgen/discgen.h"
#include "ui/launcher_ui.h"

#include <time.h>

#include <functional>

namespace {

using namespace setup_test;
using setup_host::state;

// ---- self-check ------------------------------------------------------------------------------

// A project in the copy's folder: the marker, the toolkit script and, as
// asked, the game dispatch source and a BIOS backend pair.
void make_project(const std::string& dir, bool dispatch, bool full) {
    // The empty toolkit script is enough, because root discovery goes by its presence: SetupApply
    // shows that removing tarnis_cli.py makes the folder no root.
    write_text(dir + "/game.toml", game_toml());
    fs::create_directories(dir + "/tarnis/generated");
    write_text(dir + "/tarnis/tarnis_cli.py", "");
    fs::create_directories(dir + "/generated");
    // Without the game dispatch the self-check reports game_dispatch_present False and ends with
    // status 2.
    if (dispatch)
        write_text(dir + "/generated/SLUS_907.31_dispatch.c", "");
    // The BIOS dispatch is always written, and `full` adds only its _full.c partner.
    // bios_backends_present is True only when both files exist, as the "no _full.c" case shows.
    write_text(dir + "/tarnis/generated/bios_SCPH5552_dispatch.c", "");
    if (full)
        write_text(dir + "/tarnis/generated/bios_SCPH5552_full.c", "");
}

// The report as main printed it, in a file for the JSON reader.
std::string report_file(const main_run::Run& r) {
    // main prints this banner before anything else. The JSON report is everything after it.
    const std::string prefix = "tarnis: main() entered\n";
    // rfind with position 0 returns 0 only when the output starts with the prefix.
    EXPECT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
    const std::string path = r.dir + "/report.json";
    // min keeps substr in range when the output is shorter than the banner. The file then holds ""
    // and the JSON reads below fail instead of throwing here.
    write_text(path, r.out.substr(std::min(prefix.size(), r.out.size())));
    return path;
}

// Each case prepares the copy's folder differently. The exit status, the two presence flags and
// sources_missing must all follow from what is on disk.
TEST(SetupSelfCheck, ReportAndStatus) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> prepare;
        int status;
        const char* dispatch_present;
        const char* backends_present;
    };
    // A folder at the dispatch's path counts as absent, so presence means a file and not just any
    // entry with that name.
    const std::vector<Case> cases = {
        {"no game dispatch", [](const std::string& d) { make_project(d, false, true); }, 2, "False", "True"},
        {"no _full.c beside the BIOS dispatch", [](const std::string& d) { make_project(d, true, false); }, 2, "True",
         "False"},
        {"a folder in the dispatch's place",
         [](const std::string& d) {
             make_project(d, false, true);
             fs::create_directories(d + "/generated/SLUS_907.31_dispatch.c");
         },
         2, "False", "True"},
        {"sources present", [](const std::string& d) { make_project(d, true, true); }, 0, "True", "True"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        main_run::Options o;
        // The flag is still honoured when it comes after two other arguments.
        o.args = {"a", "b", "--setup-selfcheck"};
        o.prepare = k.prepare;
        // prepare fills the folder the copy runs from (r.dir), and that folder is what the report
        // names as project_root.
        const main_run::Run r = main_run::run(TARNIS_PRODUCT_EXE, o);
        EXPECT_EQ(r.status, k.status) << r.out;
        const std::string report = report_file(r);
        const std::string text = read_text(report);
        // Pins the report's layout as well as its content: exactly eleven newline characters after
        // the banner.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11) << text;
        // Python's json keeps the file's key order in the dict, so this fixes the order in which
        // main writes the keys.
        EXPECT_EQ(child::json(report, "list(doc.keys())"),
                  "[\"display_name\", \"project_root\", \"expected_bios_stem\", \"expected_bios_id\", "
                  "\"expected_bios_crc32\", \"game_dispatch\", \"game_dispatch_present\", \"bios_backends_present\", "
                  "\"sources_missing\"]");
        EXPECT_EQ(child::json(report, "doc['display_name']"), "Moonvale Tales");
        EXPECT_EQ(child::json(report, "doc['project_root']"), r.dir);
        EXPECT_EQ(child::json(report, "doc['expected_bios_stem'] + ' ' + doc['expected_bios_id']"),
                  "SCPH5552 SCPH-5552");
        // The expected CRC comes from the linked record and is printed as upper-case hex with a 0x
        // prefix.
        EXPECT_EQ(child::json(report, "doc['expected_bios_crc32']"), "0xD786F0B9");
        EXPECT_EQ(child::json(report, "doc['game_dispatch']"), "generated/SLUS_907.31_dispatch.c");
        EXPECT_EQ(child::json(report, "str(doc['game_dispatch_present'])"), k.dispatch_present);
        EXPECT_EQ(child::json(report, "str(doc['bios_backends_present'])"), k.backends_present);
        // sources_missing mirrors the status: True exactly in the status-2 cases.
        EXPECT_EQ(child::json(report, "str(doc['sources_missing'])"), k.status == 2 ? "True" : "False");
    }
}

// forward_if_built is called with a null record, so the self-check has no record to report from.
TEST(SetupSelfCheck, WithoutARecord) {
    test_support::TempDir dir;
    const std::string out = dir.path + "/out.txt";
    // It runs in a forked child because the call ends the process. Standard output goes to a file,
    // so the parent can read the one error line.
    const child::Result r = child::run([&] {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        char a0[] = "host", a1[] = "--setup-selfcheck";
        char* argv[] = {a0, a1, nullptr};
        // With no record the call must exit with status 1 on its own. Reaching _exit(90) would
        // mean it returned, and the status check would then fail.
        tarnis_codegen_host_forward_if_built(nullptr, 2, argv);
        _exit(90);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_text(out), "{\"error\": \"no codegen host config linked\"}\n");
}

// Nothing is prepared around the copy and no root variable is set, so discovery finds no root and
// main prints only the error object.
TEST(SetupSelfCheck, NoRootAndAnAwkwardRootName) {
    main_run::Options o;
    o.args = {"--setup-selfcheck"};
    main_run::Run r = main_run::run(TARNIS_PRODUCT_EXE, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "tarnis: main() entered\n{\"error\": \"project root not found\"}\n");

    test_support::TempDir tmp;
    // A tab, double quotes and a backslash each need JSON escaping for the reader to get the path
    // back intact.
    const std::string root = tmp.path + "/tab\there \"quoted\" back\\slash";
    fs::create_directories(root);
    make_project(root, true, true);
    // This time the root comes from the environment, not from the copy's own folder.
    o.env = {{"MOONVALE_TALES_PROJECT_ROOT", root}};
    r = main_run::run(TARNIS_PRODUCT_EXE, o);
    EXPECT_EQ(r.status, 0) << r.out;
    // Exact equality after the JSON reader parses the report shows that every special character
    // was escaped.
    EXPECT_EQ(child::json(report_file(r), "doc['project_root']"), root);
}

// ---- hand-over -----------------------------------------------------------------------------

TEST(SetupHandOver, ForwardsToTheBuiltProduct) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        std::function<void(const std::string&)> prepare; // after the common layout
        std::string product;                             // relative to the root; "" when nothing forwards
        std::vector<std::string> forwarded;              // the product's arguments after its path
    };
    // This is the default product path inside the root's release build folder, and most cases
    // forward to it.
    const std::string product = "build-release/Moonvale_Tales_Recompiled";
    const auto none = [](const std::string&) {};
    // With TARNIS_NO_FORWARD unset or "0" the copy forwards, adding --launcher unless it was
    // already given. "1", "yes", a forced setup, an unresolvable build folder, missing sources and
    // a product that is the host itself all keep the copy from forwarding.
    const std::vector<Case> cases = {
        {"a disc", {"--disc", "x.cue"}, {}, none, product, {"--disc", "x.cue", "--launcher"}},
        {"--launcher given", {"--launcher", "--disc", "x.cue"}, {}, none, product, {"--launcher", "--disc", "x.cue"}},
        {"TARNIS_NO_FORWARD=0", {}, {{"TARNIS_NO_FORWARD", "0"}}, none, product, {"--launcher"}},
        {"TARNIS_NO_FORWARD=1", {}, {{"TARNIS_NO_FORWARD", "1"}}, none, "", {}},
        {"TARNIS_NO_FORWARD=yes", {}, {{"TARNIS_NO_FORWARD", "yes"}}, none, "", {}},
        {"setup forced", {}, {{"MOONVALE_TALES_FORCE_SETUP", "1"}}, none, "", {}},
        {"a build folder that does not exist",
         {},
         {{"MOONVALE_TALES_BUILD_DIR", "/nonexistent/tarnis-build"}},
         none,
         "",
         {}},
        {"sources missing",
         {},
         {},
         [](const std::string& d) { fs::remove(d + "/generated/SLUS_907.31_dispatch.c"); },
         "",
         {}},
        {"the product is the host itself",
         {},
         {},
         [&](const std::string& d) {
             // The product path becomes a symlink to the host in the root, so forwarding would
             // start the same program again. It must be refused.
             fs::remove(d + "/" + product);
             fs::create_symlink(d + "/Moonvale_Tales_Recompiled", d + "/" + product);
         },
         "",
         {}},
        {"the toolkit's name for the product",
         {},
         {},
         [&](const std::string& d) {
             // The name file carries a trailing space and CRLF. The copy must trim them and
             // forward to build-release/Other instead of the default name.
             fs::copy_file(d + "/" + product, d + "/build-release/Other");
             write_text(d + "/build-release/tarnis_exe_name-psx-runtime.txt", "Other \r\n");
         },
         "build-release/Other",
         {"--launcher"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case gets a fresh log, so a count of zero proves that this case did not forward.
        test_support::TempDir logs;
        const std::string log = logs.path + "/log.json";
        main_run::Options o;
        o.args = k.args;
        o.env = k.env;
        o.env.push_back({"STANDIN_LOG", log});
        o.env.push_back({"STANDIN_SUPPORT", kSupport});
        o.prepare = [&](const std::string& d) {
            make_project(d, true, true);
            // The product is the argv logger. Each start of it adds one entry with its argv, cwd
            // and environment to STANDIN_LOG.
            make_executable(d + "/" + product, read_text(kSupport + "/argv_logger.py"));
            // The case's own step runs after the common layout, so it can remove or replace what
            // that layout made.
            k.prepare(d);
        };
        const main_run::Run r = main_run::run(TARNIS_PRODUCT_EXE, o);
        if (k.product.empty()) {
            EXPECT_EQ(log_count(log), 0) << "forwarded\n" << r.out;
            EXPECT_EQ(r.out.find("forwarding"), std::string::npos) << r.out;
            continue;
        }
        const std::string path = r.dir + "/" + k.product;
        EXPECT_EQ(r.status, 0) << r.out;
        // Standard output ends after the announcement and path, so the product took over without
        // the copy printing more. Its exit status 0 becomes the run's status.
        EXPECT_EQ(r.out,
                  "tarnis: main() entered\ntarnis-codegen: setup host forwarding to product build:\n  " + path + "\n");
        ASSERT_EQ(log_count(log), 1) << r.out;
        std::vector<std::string> expected = {path};
        expected.insert(expected.end(), k.forwarded.begin(), k.forwarded.end());
        EXPECT_EQ(logged_argv(log), expected);
        EXPECT_EQ(logged(log, 0, "['cwd']"), r.dir);
        // The forwarded product receives TARNIS_NO_FORWARD=1, so it does not forward again.
        EXPECT_EQ(logged(log, 0, "['env'].get('TARNIS_NO_FORWARD')"), "1");
    }
}

// ---- relaunch ----------------------------------------------------------------------------------

TEST(SetupRelaunch, NothingRecordedEndsWithStatusOne) {
    // With no relaunch executable set, the relaunch must fail before it writes any sidecar file.
    Project p;
    p.add_sources();
    fs::create_directories(p.build());
    // Stale bios.cfg files sit in all three places a sidecar could go. They must survive
    // untouched.
    for (const std::string& dir : {p.root, p.work, p.build()})
        write_text(dir + "/bios.cfg", "/old/bios.bin\n");
    // tarnis_codegen_host_relaunch_or_exit ends the process, so it runs in a forked child.
    // _exit(90) and _exit(91) mark the ways the child could go wrong.
    const child::Result r = child::run([&] {
        if (chdir(p.work.c_str()) != 0)
            _exit(90);
        apply_here();
        // An explicit BIOS choice is set, yet nothing may be written, because the missing path is
        // checked first.
        state().wizard_bios_explicit = true;
        tarnis_codegen_host_relaunch_or_exit("/games/x.cue");
        _exit(91);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stderr_text, "tarnis-codegen: relaunch requested but no path\n");
    // No disc.cfg appears anywhere and each bios.cfg keeps its old text.
    for (const std::string& dir : {p.root, p.work, p.build()}) {
        EXPECT_FALSE(exists(dir + "/disc.cfg")) << dir;
        EXPECT_EQ(read_text(dir + "/bios.cfg"), "/old/bios.bin\n") << dir;
    }
}

TEST(SetupRelaunch, WritesTheSidecarsAndBecomesTheProduct) {
    struct Case {
        const char* name;
        bool staged_bios; // else OpenBIOS was chosen explicitly
    };
    // One case chooses OpenBIOS explicitly (an empty BIOS path) and the other stages a file. Both
    // must write disc.cfg in the build, work and root folders.
    for (const Case k : {Case{"OpenBIOS chosen", false}, Case{"a BIOS staged", true}}) {
        SCOPED_TRACE(k.name);
        Project p;
        p.add_sources();
        make_executable(p.product(), read_text(kSupport + "/argv_logger.py"));
        const std::string bios = p.tmp.path + "/bios.bin";
        write_text(bios, "x");
        const child::Result r = child::run([&] {
            if (chdir(p.work.c_str()) != 0)
                _exit(90);
            setenv("STANDIN_SUPPORT", kSupport.c_str(), 1);
            apply_here();
            // Persisting runs before the stale files are written, so only the relaunch itself can
            // remove or replace them.
            host_persist_setup(nullptr, "", k.staged_bios ? bios.c_str() : "");
            // Left behind by earlier starts: OpenBIOS must not find them.
            for (const std::string& dir : {p.root, p.work, p.build()})
                write_text(dir + "/bios.cfg", "/old/bios.bin\n");
            // Without this the relaunch ends with status 1, as the previous test shows.
            selka_launcher_set_relaunch_exe(p.product().c_str());
            // On success the child becomes the product, so status 0 and the log entry come from
            // the argv logger.
            tarnis_codegen_host_relaunch_or_exit("/games/x.cue");
            _exit(91);
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0) << r.stderr_text;
        EXPECT_NE(r.stderr_text.find("tarnis-codegen: relaunching " + p.product() + "\n"), std::string::npos)
            << r.stderr_text;
        for (const std::string& dir : {p.build(), p.work, p.root}) {
            SCOPED_TRACE(dir);
            EXPECT_EQ(read_text(dir + "/disc.cfg"), "/games/x.cue\n");
            // A staged BIOS is written out with a trailing newline. With OpenBIOS every stale
            // bios.cfg must be gone.
            if (k.staged_bios)
                EXPECT_EQ(read_text(dir + "/bios.cfg"), bios + "\n");
            else
                EXPECT_FALSE(exists(dir + "/bios.cfg"));
        }
        // The product starts with only --launcher and runs in the project root, not in the working
        // directory.
        EXPECT_EQ(logged_argv(p.log), (std::vector<std::string>{p.product(), "--launcher"}));
        EXPECT_EQ(logged(p.log, 0, "['cwd']"), p.root);
    }
}

// ---- the whole first run --------------------------------------------------------------------

extern "C" int usable_bios(const char*, SelkaLauncherCBiosVerify* out) {
    // This stub reports every BIOS as usable and succeeds. It is extern "C" because it fills the C
    // configuration's bios_verify callback.
    out->usable = 1;
    return 1;
}

// Apply, the launcher's model, the prepare job through generate and the
// chained rebuild to result 3, then the relaunch: the stand-in rebuild
// installed host-testbios as the product, which takes BIOS and disc from
// the sidecar files and boots the disc.
TEST(SetupFirstRun, FromPrepareJobToTheBootingProduct) {
    // The guest executable goes onto the generated disc, and its header supplies the text_size the
    // game.toml needs.
    const std::vector<uint8_t> guest = discgen::read_bytes(TARNIS_TESTBIOS_GUEST);
    // At least 0x20 bytes are needed, because bytes 0x1C to 0x1F are read below.
    ASSERT_GT(guest.size(), 0x20u);
    char text_size[48];
    // The four bytes are read little-endian and printed as eight upper-case hex digits. For
    // example, bytes 00 08 00 00 give 0x800 and text_size = "00000800".
    snprintf(text_size, sizeof text_size, "text_size = \"%08X\"\n",
             unsigned(guest[0x1C] | guest[0x1D] << 8 | guest[0x1E] << 16 | guest[0x1F] << 24));
    Project p(game_toml(text_size));
    const std::string media = p.tmp.path + "/media";
    fs::create_directories(media);
    discgen::DiscSpec spec;
    // The boot line names SLUS_999.01, matching the id and exe name in game_toml.
    const std::string cnf = "BOOT = cdrom:\\SLUS_999.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
    spec.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
    spec.files.push_back({"SLUS_999.01", guest});
    // The disc has 400 data sectors and no audio sectors.
    spec.data_sectors = 400;
    spec.audio_sectors = 0;
    const std::string cue = discgen::write_two_track_set(media, spec).cue;
    const std::string out = p.tmp.path + "/product.out";
    setenv("STANDIN_PRODUCT", TARNIS_TESTBIOS_EXE, 1);

    const child::Result r = child::run([&] {
        if (chdir(p.work.c_str()) != 0)
            _exit(90);
        // PATH is saved before FakeTools narrows it, so the booting product can later find its
        // tools again.
        const std::string saved_path = getenv("PATH");
        LauncherModel m;
        {
            FakeTools tools(p.tmp.path + "/tools", kAllTools);
            SelkaLauncherCConfig c = model_test::psx_config();
            c.bios_verify = usable_bios;
            // apply layers the setup host onto the psx configuration, keeping the usable_bios stub
            // in bios_verify.
            tarnis_codegen_host_apply(&c, &kCodegenConfig);
            SelkaLauncherCSettings s = model_test::sane_settings();
            launcher_model_init(&m, &s, &c, nullptr);
            launcher_model_request_bios_path(&m, TARNIS_TESTBIOS_ROM);
            // The prepare job runs generate and then the chained rebuild. Polling drives it
            // forward every 5 ms until it stops or 120 seconds pass.
            launcher_model_start_prepare_disc(&m, cue.c_str());
            const time_t deadline = time(nullptr) + 120;
            while (m.job_running && time(nullptr) < deadline) {
                launcher_model_poll_prepare_disc(&m);
                usleep(5000);
            }
        }
        // Result 3 is the relaunch request this test waits for. Anything else prints the model's
        // error and exits with 92.
        if (m.result != 3) {
            fprintf(stderr, "no relaunch: %s\n", m.error_text);
            _exit(92);
        }
        // What the launcher entry does on result 3, then main.
        selka_launcher_set_relaunch_exe(m.built_product_path);
        setenv("PATH", saved_path.c_str(), 1);
        unsetenv("APPIMAGE");
        unsetenv("DISPLAY");
        // These variables make the product run headless, with no real display, using the
        // interpreter.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("PSX_HEADLESS", "1", 1);
        setenv("PSX_FORCE_INTERP", "1", 1);
        // The product's standard output goes to a file, so the parent can check its boot lines.
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        close(fd);
        // The effective ROM path is the one requested above. The call replaces the child with the
        // built product.
        psx_game_codegen_relaunch_or_exit(launcher_model_effective_rom_path(&m));
        _exit(91);
    });
    const std::string printed = read_text(out);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.stderr_text << printed;
    std::string missing;
    // The boot line must come before the done line. The frame count after "done, frames " is not
    // checked.
    EXPECT_TRUE(main_run::in_order(
        printed, {"testbios: boot SLUS_999.01 entry=0x80010000\n", "testbios: done, frames "}, &missing))
        << "missing " << missing << " in\n"
        << printed << r.stderr_text;
    // The relaunch left the sidecar files in the build folder, and the product read its BIOS and
    // disc from them.
    EXPECT_EQ(read_text(p.build() + "/bios.cfg"), std::string(TARNIS_TESTBIOS_ROM) + "\n");
    EXPECT_EQ(read_text(p.build() + "/disc.cfg"), cue + "\n");
}

} // namespace
