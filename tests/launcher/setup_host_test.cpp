// The setup host in this process: the launcher configuration it applies,
// project-root discovery, the toolkit runner and the generate, rebuild and
// BIOS-search steps against the stand-in toolkit.
#include "tests/launcher/setup_fixture.h"

#include "tests/host/bios_forge.h"

#include <time.h>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

using namespace setup_test;
using setup_host::state;

// Both rebuild and the toolchain check give back this text when any native tool is missing from
// PATH.
const std::string kToolsMissing =
    "Native build tools are missing. Install CMake, Ninja, Python, and C/C++ compilers, then restart setup.";

// ---- launcher configuration ----------------------------------------------------------------

TEST(SetupApply, WhatApplyInstalls) {
    // Each case changes the fresh project, then checks the configuration that apply_here produces.
    struct Case {
        const char* name;
        std::function<void(Project&)> prepare;
        std::function<void(const SelkaLauncherCConfig&, const Project&)> check;
    };
    // apply_here zeroes the configuration first. A byte comparison with a zeroed copy that has
    // only the two flags set therefore catches any other field apply touched.
    const auto only_the_two_flags = [](const SelkaLauncherCConfig& c, const Project&) {
        SelkaLauncherCConfig expected;
        memset(&expected, 0, sizeof expected);
        expected.setup_present = expected.offer_bios = 1;
        EXPECT_EQ(memcmp(&c, &expected, sizeof c), 0) << "apply changed more than setup_present and offer_bios";
    };
    const std::vector<Case> cases = {
        {"no root", [](Project&) { unsetenv("MOONVALE_TALES_PROJECT_ROOT"); }, only_the_two_flags},
        {"no toolkit script: the folder is no root", [](Project& p) { fs::remove(p.root + "/tarnis/tarnis_cli.py"); },
         only_the_two_flags},
        {"no root, setup forced",
         [](Project&) {
             unsetenv("MOONVALE_TALES_PROJECT_ROOT");
             setenv("MOONVALE_TALES_FORCE_SETUP", "1", 1);
         },
         [](const SelkaLauncherCConfig& c, const Project&) {
             EXPECT_EQ(c.setup_required, 1);
             EXPECT_EQ(c.build_required, 1);
             EXPECT_EQ(c.generate, nullptr);
         }},
        {"sources present",
         [](Project& p) {
             // A stamp that is only seconds old, next to sources that are present, must be deleted
             // by apply.
             p.add_sources();
             write_text(p.root + "/.tarnis_last_generate", std::to_string(time(nullptr)) + "\n");
         },
         [](const SelkaLauncherCConfig& c, const Project& p) {
             EXPECT_FALSE(exists(p.root + "/.tarnis_last_generate")) << "the stamp stays";
             EXPECT_EQ(c.setup_required, 0);
             EXPECT_EQ(c.build_required, 0);
             EXPECT_EQ(c.generate, host_prepare_generate);
             EXPECT_EQ(c.rebuild, host_rebuild_game);
         }},
        {"sources missing, build folder resolves", [](Project&) {},
         [](const SelkaLauncherCConfig& c, const Project&) {
             EXPECT_EQ(c.setup_present, 1);
             EXPECT_EQ(c.setup_required, 1);
             EXPECT_EQ(c.build_required, 1);
             EXPECT_EQ(c.offer_generate, 1);
             EXPECT_STREQ(c.generate_label, "Generate BIOS + game C & rebuild");
             EXPECT_STREQ(c.generate_progress_text, "Generating BIOS + game sources…");
             EXPECT_STREQ(c.generate_done_text, "Sources ready — building…");
             EXPECT_STREQ(c.rebuild_progress_text, "Building…");
             EXPECT_STREQ(c.rebuild_done_text, "Build complete — restarting…");
             EXPECT_STREQ(c.pgo_progress_text, "Optimizing FMV (instrument → train → rebuild)…");
             EXPECT_STREQ(c.pgo_done_text, "FMV optimize complete — restarting…");
             EXPECT_STREQ(c.prepare_label, "Generate & rebuild…");
             EXPECT_STREQ(c.prepare_hint, kCodegenConfig.hint_rebuild);
             EXPECT_EQ(c.rebuild_after_generate, 1);
             EXPECT_EQ(c.relaunch_after_build, 1);
             EXPECT_EQ(c.offer_toolchain, 1);
             EXPECT_EQ(c.toolchain_ready, host_toolchain_is_ready);
             EXPECT_EQ(c.ensure_toolchain, host_ensure_toolchain_with_progress);
             EXPECT_EQ(c.pgo_optimize, host_pgo_optimize);
             EXPECT_EQ(c.persist_setup, host_persist_setup);
             EXPECT_EQ(c.fmv_timing_optimize, nullptr);
             EXPECT_EQ(c.discs, nullptr) << "no roster in the game configuration";
         }},
        {"build folder that cannot be resolved",
         [](Project&) { setenv("MOONVALE_TALES_BUILD_DIR", std::string(1200, 'b').c_str(), 1); },
         [](const SelkaLauncherCConfig& c, const Project&) {
             EXPECT_EQ(c.generate, host_prepare_generate);
             EXPECT_STREQ(c.generate_done_text, "Sources generated. Rebuild manually, then relaunch.");
             EXPECT_STREQ(c.prepare_label, "Generate sources…");
             EXPECT_STREQ(c.prepare_hint, kCodegenConfig.hint_manual_rebuild);
             EXPECT_EQ(c.rebuild, nullptr);
             EXPECT_EQ(c.offer_toolchain, 0);
             EXPECT_EQ(c.setup_required, 1);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new Project per case resets the environment, the working directory and the host state.
        Project p;
        k.prepare(p);
        const SelkaLauncherCConfig c = apply_here();
        k.check(c, p);
    }
}

TEST(SetupApply, DiscRosterFromTheGameTable) {
    struct Case {
        const char* name;
        std::string table;
        std::vector<std::string> expected; // relative to the root unless absolute
    };
    // Nine discs with a trailing comma before the bracket. Only the first eight make it into the
    // roster.
    std::string nine = "discs = [";
    for (int i = 1; i <= 9; i++)
        nine += "\"d" + std::to_string(i) + ".cue\", ";
    nine += "]\n";
    // A roster needs at least two discs: one disc leaves discs and persist_discs null. A comment
    // inside the array, line breaks and missing spaces around = are all accepted.
    const std::vector<Case> cases = {
        {"two on one line", "discs = [\"d1.cue\", \"d2.cue\"]\n", {"d1.cue", "d2.cue"}},
        {"over three lines with a comment",
         "discs = [\"d1.cue\", # the boot disc\n  \"d2.cue\"\n]\n",
         {"d1.cue", "d2.cue"}},
        {"an absolute path is kept", "discs=[\"/media/d1.cue\",\"d2.cue\"]\n", {"/media/d1.cue", "d2.cue"}},
        {"one disc", "discs = [\"d1.cue\"]\n", {}},
        {"nine discs", nine, {"d1.cue", "d2.cue", "d3.cue", "d4.cue", "d5.cue", "d6.cue", "d7.cue", "d8.cue"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Project p(game_toml(k.table));
        const SelkaLauncherCConfig c = apply_here();
        // ASSERT stops the case before indexing discs when the count is wrong.
        ASSERT_EQ(c.disc_count, int(k.expected.size()));
        if (k.expected.empty()) {
            EXPECT_EQ(c.discs, nullptr);
            EXPECT_EQ(c.persist_discs, nullptr);
            continue;
        }
        EXPECT_EQ(c.persist_discs, host_persist_setup_discs);
        for (size_t i = 0; i < k.expected.size(); i++) {
            // Relative entries are joined to the project root and absolute ones stay as they are.
            // Disc numbers count from 1 in the order listed.
            const std::string want = k.expected[i][0] == '/' ? k.expected[i] : p.root + "/" + k.expected[i];
            EXPECT_EQ(c.discs[i].number, int(i + 1));
            EXPECT_STREQ(c.discs[i].path, want.c_str());
        }
    }
}

TEST(SetupApply, DiscsUnderAnotherTableAreNoRoster) {
    // Only a discs key inside [game] makes a roster. The same key under [other] is ignored.
    Project p(game_toml() + "\n[other]\ndiscs = [\"d1.cue\", \"d2.cue\"]\n");
    const SelkaLauncherCConfig c = apply_here();
    EXPECT_EQ(c.disc_count, 0);
    EXPECT_EQ(c.discs, nullptr);
}

// The stamp's age is measured against the clock at apply: a case whose
// second ticks over between writing the stamp and applying runs again.
TEST(SetupApply, LoopBreakerNoteForARecentGenerate) {
    struct Case {
        const char* name;
        long long age;
        bool note;
    };
    // A stamp exactly 21600 seconds old gets the note, one second older does not, and a stamp in
    // the future does not either.
    const std::vector<Case> cases = {
        {"six hours old", 21600, true}, {"a second older", 21601, false}, {"in the future", -100, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // If the clock ticks between writing the stamp and applying, the age is off by one, so the
        // attempt is repeated, up to five times.
        for (int attempt = 0; attempt < 5; attempt++) {
            Project p;
            // The BIOS pair is present, but the game dispatch exists only under another name, so
            // the expected dispatch counts as missing.
            fs::create_directories(p.root + "/tarnis/generated");
            write_text(p.root + "/tarnis/generated/bios_SCPH5552_dispatch.c", "");
            write_text(p.root + "/tarnis/generated/bios_SCPH5552_full.c", "");
            fs::create_directories(p.root + "/generated");
            write_text(p.root + "/generated/SLUS_999.99_dispatch.c", "");
            const time_t before = time(nullptr);
            // The stamp is the time `before` minus the case's age, in seconds.
            write_text(p.root + "/.tarnis_last_generate", std::to_string((long long)before - k.age) + "\n");
            StderrCapture err(p.work);
            const SelkaLauncherCConfig c = apply_here();
            const std::string said = err.text();
            if (time(nullptr) != before)
                continue;
            // prepare_hint may be null, so it is read as "" in that case.
            const std::string hint = c.prepare_hint ? c.prepare_hint : "";
            if (!k.note) {
                EXPECT_EQ(hint, kCodegenConfig.hint_rebuild);
                EXPECT_EQ(said.find("tarnis-codegen: "), std::string::npos) << said;
                break;
            }
            // The note names the dispatch apply looked for and lists what generated/ actually
            // contains.
            const std::string expected =
                "A Generate completed here recently, yet the launcher still cannot find "
                "generated/SLUS_907.31_dispatch.c. generated/ contains: SLUS_999.99_dispatch.c. Running Generate "
                "again will very likely loop — please report this to the port maintainer: the project's boot-EXE "
                "names disagree.";
            EXPECT_EQ(hint, expected);
            // The same note is also printed once to standard error, with the tarnis-codegen
            // prefix.
            EXPECT_EQ(said, "tarnis-codegen: " + expected + "\n");
            break;
        }
    }
}

// ---- project root --------------------------------------------------------------------------

TEST(SetupDiscovery, WorkingDirectoryNineFoldersBelowTheRoot) {
    // The upward search finds the root from nine folders below it, but not from ten.
    for (int depth : {9, 10}) {
        SCOPED_TRACE(depth);
        Project p;
        // With the variable unset, discovery can only walk up from the working directory.
        unsetenv("MOONVALE_TALES_PROJECT_ROOT");
        std::string dir = p.root;
        for (int i = 1; i <= depth; i++)
            dir += "/" + std::to_string(i);
        fs::create_directories(dir);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        state() = setup_host::State();
        // Discovery reads the record, so the state is reset and given the record by hand.
        state().cfg = &kCodegenConfig;
        EXPECT_EQ(setup_host::discover_project_root(), depth == 9);
        EXPECT_EQ(state().project_root, depth == 9 ? p.root : "");
    }
}

TEST(SetupDiscovery, HubReleaseFindsTheSourcesBeside) {
    Project p;
    unsetenv("MOONVALE_TALES_PROJECT_ROOT");
    const std::string hub = p.tmp.path + "/hub";
    fs::create_directories(hub + "/src");
    // The layout is hub/src/current for the project and hub/releases/1.2/game for the working
    // directory.
    fs::rename(p.root, hub + "/src/current");
    fs::create_directories(hub + "/releases/1.2/game");
    ASSERT_EQ(chdir((hub + "/releases/1.2/game").c_str()), 0);
    state().cfg = &kCodegenConfig;
    ASSERT_TRUE(setup_host::discover_project_root());
    // hub comes from tmp.path, which may not be canonical, so the result is compared with the
    // canonical form.
    EXPECT_EQ(state().project_root, fs::canonical(hub).string() + "/src/current");
}

// ---- toolkit runner ----------------------------------------------------------------------------

struct Reports {
    // Each progress report is stored as its text and fraction, in the order received.
    std::vector<std::pair<std::string, float>> seen;
    std::function<void(const std::string&)> on_report;
};

void record_report(void* user, const char* text, float fraction) {
    Reports* r = static_cast<Reports*>(user);
    r->seen.emplace_back(text ? text : "<none>", fraction);
    if (r->on_report)
        r->on_report(text ? text : "");
}

// Runs a shell that prints `output` and exits with `status` ("kill" kills
// itself), through the runner.
int run_shell(const std::string& dir, const std::string& output, const std::string& status, Reports* reports,
              std::string* error, const char* label = "tarnis rebuild") {
    // The output goes through a file so it reaches the shell byte for byte. The file is passed as
    // $0 after the -c script.
    const std::string file = dir + "/output.txt";
    write_text(file, output);
    // "kill" makes the shell send SIGKILL to itself after printing, instead of exiting with a
    // status.
    const std::string script = status == "kill" ? "cat \"$0\"; kill -9 $$" : "cat \"$0\"; exit " + status;
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), file.c_str(), nullptr};
    // "untouched" shows whether the runner wrote an error. Successful cases expect it to stay.
    char err[256] = "untouched";
    // The runner returns 1 on success and 0 on failure.
    const int ok = run_cli_posix(argv, record_report, reports, err, sizeof err, label);
    *error = err;
    return ok;
}

TEST(SetupRunner, LinesStatusesAndMessages) {
    // Each case gives the child's output and exit status, and what the runner must return, write
    // as its error and report along the way.
    struct Case {
        const char* name;
        std::string output, status;
        const char* label;
        int ok;
        std::string error;
        std::vector<std::pair<std::string, float>> reports;
    };
    // Phase reports use "phase" as text and clamp "pct" to 0..1, for example 7.5 gives 1 and -3e9
    // gives 0. A string pct gives -1. "event" with a space before its value is no event. A plain
    // line after an error event does not override it. Otherwise the error uses the last non-empty
    // line with CR removed, and status 3 always gives the wrong-dump text. A signal shows as exit
    // 1. Control bytes in report and error texts are written as \xNN, so a tab becomes \x09 and
    // ESC becomes \x1B.
    const std::vector<Case> cases = {
        {"a phase with its fraction",
         "{\"event\":\"phase\",\"phase\":\"decode\",\"pct\":0.25}\n",
         "0",
         "tarnis generate",
         1,
         "untouched",
         {{"decode", 0.25f}}},
        {"a fraction given as a string",
         "{\"event\":\"phase\",\"message\":\"\",\"pct\":\"0.25\"}\n",
         "0",
         "tarnis generate",
         1,
         "untouched",
         {{"<none>", -1.0f}}},
        {"a space after the colon is no event",
         "{\"event\": \"log\",\"message\":\"spaced out\"}\n",
         "2",
         "tarnis rebuild",
         0,
         "tarnis rebuild failed (exit 2): spaced out",
         {}},
        {"an escaped quote in an error",
         "{\"event\":\"error\",\"message\":\"bad \\\"disc\\\" here\"}\nplain line\n",
         "1",
         "tarnis generate",
         0,
         "tarnis generate failed (exit 1): bad \"disc\" here",
         {{"bad \"disc\" here", -1.0f}}},
        {"a traceback",
         "Traceback (most recent call last):\nValueError: x\n",
         "1",
         "tarnis generate",
         0,
         "tarnis generate failed (exit 1): ValueError: x",
         {}},
        {"status 3 whatever was printed",
         "Traceback\nfatal: no\n",
         "3",
         "tarnis generate",
         0,
         "Disc verification failed (wrong dump).",
         {}},
        {"status 2, silent", "", "2", "tarnis rebuild", 0, "tarnis rebuild failed (exit 2).", {}},
        {"a plain line without a keyword is only the last line",
         "\r\n\nall good\r\n",
         "4",
         "tarnis rebuild",
         0,
         "tarnis rebuild failed (exit 4): all good",
         {}},
        {"killed by a signal", "", "kill", "tarnis rebuild", 0, "tarnis rebuild failed (exit 1).", {}},
        {"fractions outside 0..1 are clamped",
         "{\"event\":\"phase\",\"phase\":\"over\",\"pct\":7.5}\n"
         "{\"event\":\"phase\",\"phase\":\"under\",\"pct\": -3e9}\n",
         "0",
         "tarnis generate",
         1,
         "untouched",
         {{"over", 1.0f}, {"under", 0.0f}}},
        {"control bytes in texts for the screen are shown escaped",
         "{\"event\":\"phase\",\"phase\":\"de\tcode\",\"pct\":0.5}\n"
         "{\"event\":\"log\",\"message\":\"\x1b[2Jclear\"}\n"
         "Error:\x1b]0;title\x07 bad disc\n",
         "1",
         "tarnis generate",
         0,
         "tarnis generate failed (exit 1): Error:\\x1B]0;title\\x07 bad disc",
         {{"de\\x09code", 0.5f}, {"\\x1B[2Jclear", -1.0f}}},
    };
    test_support::TempDir dir;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Reports reports;
        std::string error;
        // All cases share one folder, since run_shell rewrites output.txt each time.
        EXPECT_EQ(run_shell(dir.path, k.output, k.status, &reports, &error, k.label), k.ok);
        EXPECT_EQ(error, k.error);
        EXPECT_EQ(reports.seen, k.reports);
    }

    char err[128] = "";
    const char* missing[] = {"/nonexistent/tarnis-tool", nullptr};
    // When the program cannot be started, the runner fails with the label and strerror text. It
    // also accepts a null callback.
    EXPECT_EQ(run_cli_posix(missing, nullptr, nullptr, err, sizeof err, "tarnis generate"), 0);
    EXPECT_STREQ(err, "Failed to spawn tarnis generate: No such file or directory");
}

// The child keeps printing only after the test's callback has created `seen`. A runner that read
// output only after exit would leave the child polling until it gave up with status 5, after 6000
// rounds of 0.01 s.
TEST(SetupRunner, ReportsArriveWhileTheChildRuns) {
    test_support::TempDir dir;
    const std::string seen = dir.path + "/seen";
    // The child waits for the test to have seen its first report.
    const std::string script = "printf '{\"event\":\"phase\",\"phase\":\"first\",\"pct\":0.5}\\n'; i=0; "
                               "while [ ! -e \"$0\" ]; do i=$((i+1)); [ $i -gt 6000 ] && exit 5; sleep 0.01; done; "
                               "echo '{\"event\":\"log\",\"message\":\"second\"}'";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), seen.c_str(), nullptr};
    Reports reports;
    reports.on_report = [&](const std::string& text) {
        if (text == "first")
            write_text(seen, "");
    };
    char err[128] = "";
    EXPECT_EQ(run_cli_posix(argv, record_report, &reports, err, sizeof err, "tarnis generate"), 1) << err;
    EXPECT_EQ(reports.seen, (std::vector<std::pair<std::string, float>>{{"first", 0.5f}, {"second", -1.0f}}));
}

TEST(SetupRunner, ReportedToolchainReachesLaterChildrenOnly) {
    test_support::TempDir dir;
    fs::create_directories(dir.path + "/tc/bin");
    const std::string seen = dir.path + "/seen.txt";
    // Each probe child prints TARNIS_TOOLCHAIN_DIR, or "unset" when the variable is absent, so the
    // test sees the environment the runner gives later children.
    const auto next_child_sees = [&] {
        const char* argv[] = {"/bin/sh", "-c", "printf %s \"${TARNIS_TOOLCHAIN_DIR-unset}\" > \"$0\"", seen.c_str(),
                              nullptr};
        char err[128];
        EXPECT_EQ(run_cli_posix(argv, nullptr, nullptr, err, sizeof err, "probe"), 1);
        return read_text(seen);
    };
    // A result event with toolchain_bin reports a toolchain through the runner.
    const auto report = [&](const std::string& bin) {
        Reports reports;
        std::string error;
        EXPECT_EQ(
            run_shell(dir.path, "{\"event\":\"result\",\"toolchain_bin\":\"" + bin + "\"}\n", "0", &reports, &error),
            1);
    };
    unsetenv("TARNIS_TOOLCHAIN_DIR");
    report(dir.path + "/missing/bin");
    // A bin folder that does not exist leaves the variable unset.
    EXPECT_EQ(next_child_sees(), "unset");
    report(dir.path + "/tc/bin");
    // An existing bin folder makes its parent the TARNIS_TOOLCHAIN_DIR of every later child.
    EXPECT_EQ(next_child_sees(), dir.path + "/tc");
    report(dir.path + "/missing/bin");
    EXPECT_EQ(next_child_sees(), dir.path + "/tc") << "a missing directory changes nothing";
    // The setting reaches children only, while this process's own environment keeps the variable
    // unset.
    EXPECT_EQ(getenv("TARNIS_TOOLCHAIN_DIR"), nullptr) << "the process's own environment changed";
}

TEST(SetupRunner, PythonSearch) {
    test_support::TempDir dir;
    const std::string python = python3(dir.path);
    // VASTRUM_PYTHON points at a folder, which find_python skips, falling back to PYTHON.
    setenv("VASTRUM_PYTHON", dir.path.c_str(), 1);
    setenv("PYTHON", python.c_str(), 1);
    ASSERT_TRUE(setup_host::find_python());
    EXPECT_EQ(state().python, python) << "a folder in VASTRUM_PYTHON is passed over";
    const std::string own = dir.path + "/my-python";
    // An executable file in VASTRUM_PYTHON is chosen over PYTHON, even though the file is empty.
    make_executable(own, "");
    setenv("VASTRUM_PYTHON", own.c_str(), 1);
    ASSERT_TRUE(setup_host::find_python());
    EXPECT_EQ(state().python, own);
}

// ---- generate and rebuild ---------------------------------------------------------------------

struct StepResult {
    // These are the step's return flag, its output path, its error text and the progress reports
    // it made.
    int ok = 0;
    std::string out, error;
    Reports reports;
};

StepResult generate(const std::string& disc) {
    StepResult r;
    char out[512] = "", err[256] = "";
    // The output buffer holds 512 bytes and the error buffer 256. Both start empty, so a step that
    // writes nothing reads as "".
    r.ok = host_prepare_generate(disc.c_str(), out, sizeof out, err, sizeof err, record_report, &r.reports);
    r.out = out;
    r.error = err;
    return r;
}

StepResult rebuild(const std::string& disc, bool pgo = false) {
    StepResult r;
    char out[512] = "", err[256] = "";
    // host_pgo_optimize and host_rebuild_game share one signature, so one call picks between them.
    r.ok = (pgo ? host_pgo_optimize : host_rebuild_game)(disc.c_str(), out, sizeof out, err, sizeof err, record_report,
                                                         &r.reports);
    r.out = out;
    r.error = err;
    return r;
}

bool reported(const StepResult& r, const std::string& text) {
    // Checks for any report with exactly this text, whatever its fraction.
    for (const auto& [seen, fraction] : r.reports.seen)
        if (seen == text)
            return true;
    return false;
}

TEST(SetupGenerate, CommandLineAndStamp) {
    Project p;
    // The disc path contains a space and must still reach the tool as a single argument.
    const std::string disc = p.root + "/my disc.cue", bios = p.tmp.path + "/staged.bin";
    write_text(disc, "");
    write_text(bios, "bios");
    apply_here();
    // The staged BIOS must appear as --bios and be written to bios.cfg.
    host_persist_setup(nullptr, "", bios.c_str());
    const time_t before = time(nullptr);
    StderrCapture err(p.work);
    const StepResult r = generate(disc);
    ASSERT_EQ(r.ok, 1) << r.error;
    EXPECT_EQ(r.out, disc);
    // --gen-marker carries the game dispatch's file name from the record.
    EXPECT_EQ(logged_argv(p.log),
              (std::vector<std::string>{p.root + "/tarnis/tarnis_cli.py", "generate", "--project-root", p.root,
                                        "--config", p.root + "/game.toml", "--disc", disc, "--bios", bios,
                                        "--gen-marker", "SLUS_907.31_dispatch.c", "--json-progress"}));
    // The tool runs in the working directory, not in the project root.
    EXPECT_EQ(logged(p.log, -1, "['cwd']"), p.work);
    // The stamp holds seconds since the epoch, taken during this generate.
    const long long stamp = std::stoll(read_text(p.root + "/.tarnis_last_generate"));
    EXPECT_GE(stamp, (long long)before);
    EXPECT_LE(stamp, (long long)time(nullptr));
    EXPECT_NE(err.text().find("tarnis-codegen: generate disc=" + disc + " bios=" + bios + "\n"), std::string::npos);
    EXPECT_TRUE(reported(r, "Starting tarnis generate…"));
    EXPECT_TRUE(reported(r, "decode")) << "the tool's own report";
    // The last report is always "Generate complete" at 1.0, after the tool's own reports.
    EXPECT_EQ(r.reports.seen.back(), (std::pair<std::string, float>{"Generate complete", 1.0f}));
    EXPECT_EQ(read_text(p.root + "/disc.cfg"), disc + "\n");
    EXPECT_EQ(read_text(p.root + "/bios.cfg"), bios + "\n");
}

TEST(SetupGenerate, RefusalsAndOpenBios) {
    struct Case {
        const char* name;
        std::function<void(Project&)> prepare;
        std::string error; // "" for a generate that runs without --bios
    };
    const std::vector<Case> cases = {
        {"an empty bios.cfg in the root is OpenBIOS", [](Project& p) { write_text(p.root + "/bios.cfg", ""); }, ""},
        {"a staged BIOS deleted since",
         [](Project& p) {
             write_text(p.tmp.path + "/gone.bin", "x");
             host_persist_setup(nullptr, "", (p.tmp.path + "/gone.bin").c_str());
             fs::remove(p.tmp.path + "/gone.bin");
             // The wizard's choice is pointed at the deleted file.
             state().wizard_bios = p.tmp.path + "/gone.bin";
         },
         "Staged BIOS not found: {tmp}/gone.bin"},
        {"a root that cannot be written", [](Project& p) { fs::create_directories(p.root + "/.tarnis_write_probe"); },
         "The install folder is not writable: {root}. Move the game folder somewhere writable (e.g. your user "
         "folder) or fix its permissions, then retry."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Project p;
        // apply runs first, so whatever the case's step then changes in the state stays in place
        // for generate.
        apply_here();
        k.prepare(p);
        StderrCapture err(p.work);
        const StepResult r = generate(p.root + "/game.cue");
        if (k.error.empty()) {
            ASSERT_EQ(r.ok, 1) << r.error;
            const std::vector<std::string> argv = logged_argv(p.log);
            EXPECT_EQ(std::count(argv.begin(), argv.end(), "--bios"), 0);
            EXPECT_NE(err.text().find(" bios=(OpenBIOS)\n"), std::string::npos) << err.text();
            continue;
        }
        std::string expected = k.error;
        // The placeholders are replaced by this project's paths.
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"{tmp}", p.tmp.path}, {"{root}", p.root}})
            if (expected.find(name) != std::string::npos)
                expected.replace(expected.find(name), name.size(), value);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.error, expected);
        // A refusal means the tool was never started.
        EXPECT_EQ(log_count(p.log), 0) << "the tool ran";
    }
}

TEST(SetupRebuild, CommandLines) {
    Project p;
    // PATH holds only the five fake tools, so the tool check passes.
    FakeTools tools(p.tmp.path + "/tools", kAllTools);
    p.add_sources();
    apply_here();
    setenv("STANDIN_PRODUCT", (kSupport + "/argv_logger.py").c_str(), 1);
    const std::vector<std::string> head = {p.root + "/tarnis/tarnis_cli.py",
                                           "rebuild",
                                           "--project-root",
                                           p.root,
                                           "--config",
                                           p.root + "/game.toml",
                                           "--build-dir",
                                           p.build(),
                                           "--target",
                                           "psx-runtime",
                                           "--exe-basename",
                                           "Moonvale_Tales_Recompiled"};

    StepResult r = rebuild("");
    ASSERT_EQ(r.ok, 1) << r.error;
    EXPECT_EQ(r.out, p.product());
    std::vector<std::string> expected = head;
    // Without a disc the rebuild gets --no-pgo and pruning of intermediates.
    expected.insert(expected.end(), {"--no-pgo", "--prune-after", "build-intermediates", "--json-progress"});
    EXPECT_EQ(logged_argv(p.log), expected);
    // The first report is the tool check at 0.02, and the last is the completion at 1.0.
    EXPECT_EQ(r.reports.seen.front(), (std::pair<std::string, float>{"Checking native build tools…", 0.02f}));
    EXPECT_TRUE(reported(r, "Starting rebuild (cmake)…"));
    EXPECT_TRUE(reported(r, "Compiling"));
    EXPECT_EQ(r.reports.seen.back(), (std::pair<std::string, float>{"Build complete", 1.0f}));

    const std::string disc = p.root + "/game.cue";
    write_text(disc, "");
    r = rebuild(disc, true);
    ASSERT_EQ(r.ok, 1) << r.error;
    expected = head;
    // An FMV optimize needs a disc, and it passes --disc, --force-pgo and --pgo-video instead of
    // the no-disc options.
    expected.insert(expected.end(), {"--disc", disc, "--force-pgo", "--pgo-video", "--json-progress"});
    EXPECT_EQ(logged_argv(p.log), expected);
    EXPECT_EQ(r.reports.seen.back(), (std::pair<std::string, float>{"FMV optimize complete", 1.0f}));

    // A folder with a .cue name is no playable disc image.
    fs::create_directories(p.root + "/folder.cue");
    r = rebuild(p.root + "/folder.cue", true);
    EXPECT_EQ(r.error, "Select a playable disc image before optimizing FMV.");

    fs::remove(p.product());
    // With no product installed, a successful tool run still fails because the binary is missing.
    unsetenv("STANDIN_PRODUCT");
    r = rebuild("");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, "Build succeeded but binary missing: " + p.product());
}

TEST(SetupRebuild, MissingNinjaFailsRebuildNotGenerate) {
    Project p;
    // Ninja is left out of the fake tools.
    FakeTools tools(p.tmp.path + "/tools", {"cmake", "python3", "cc", "c++"});
    apply_here();
    const StepResult built = rebuild("");
    EXPECT_EQ(built.error, kToolsMissing);
    // The rebuild refuses before running the tool, so the log has no entries.
    EXPECT_EQ(log_count(p.log), 0);
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    char err[256] = "";
    // Ensuring the toolchain in mode 1 fails with the same text, since nothing is installed.
    EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_EQ(err, kToolsMissing);

    // Generate does not need the native tools, so it still runs.
    const StepResult generated = generate(p.root + "/game.cue");
    EXPECT_EQ(generated.ok, 1) << generated.error;
    EXPECT_EQ(logged_argv(p.log).at(1), "generate");

    // This second FakeTools narrows PATH to the full set. The destructors run in reverse order, so
    // PATH ends up restored.
    FakeTools all(p.tmp.path + "/all-tools", kAllTools);
    EXPECT_EQ(host_toolchain_is_ready(), 1);
    EXPECT_EQ(host_ensure_toolchain_with_progress(2, "/some.zip", err, sizeof err, nullptr, nullptr), 1);
    char current[16] = "x", latest[16] = "y";
    // With the tools on PATH, no update is available and both version buffers are cleared.
    EXPECT_EQ(host_toolchain_update_available(current, sizeof current, latest, sizeof latest), 0);
    EXPECT_STREQ(current, "");
    EXPECT_STREQ(latest, "");
    EXPECT_EQ(host_toolchain_repair_note(), nullptr);
}

// ---- BIOS search --------------------------------------------------------------------------------

TEST(SetupBiosSearch, RetailDumpAboveTheRootIsAdopted) {
    Project p;
    const std::string firmware = p.tmp.path + "/firmware";
    fs::create_directories(firmware);
    // The same name with another CRC comes first in the search and is passed over.
    fs::create_directories(p.root + "/bios");
    bios_forge::write(p.root + "/bios/scph-5552.bin", bios_forge::rom(524288, 0x12345678u));
    bios_forge::write(firmware + "/scph-5552.bin", bios_forge::rom(524288, 0xD786F0B9u));
    // Because the build folder exists, it also receives bios.cfg.
    fs::create_directories(p.build());
    apply_here();
    StderrCapture err(p.work);
    const StepResult r = generate(p.root + "/game.cue");
    ASSERT_EQ(r.ok, 1) << r.error;
    const std::string adopted = firmware + "/scph-5552.bin";
    EXPECT_NE(err.text().find("tarnis-codegen: setup adopted retail BIOS " + adopted + "\n"), std::string::npos)
        << err.text();
    // The adopted path goes into bios.cfg in the root, working and build folders.
    for (const std::string& place : {p.root, p.work, p.build()}) {
        SCOPED_TRACE(place);
        EXPECT_EQ(read_text(place + "/bios.cfg"), adopted + "\n");
    }
    const std::vector<std::string> argv = logged_argv(p.log);
    const auto at = std::find(argv.begin(), argv.end(), "--bios");
    ASSERT_NE(at, argv.end());
    // The same adopted path is passed as --bios.
    EXPECT_EQ(at[1], adopted);
}

TEST(SetupBiosSearch, FromTheProductFolderFiveLevelsUp) {
    // The search climbs from the build folder: bios/ is found five levels up but not six. An
    // upper-case file name is accepted.
    for (int depth : {5, 6}) {
        SCOPED_TRACE(depth);
        Project p;
        const std::string base = p.tmp.path + "/pb";
        fs::create_directories(base + "/bios");
        bios_forge::write(base + "/bios/SCPH5552.BIN", bios_forge::rom(524288, 0xD786F0B9u));
        std::string build = base;
        for (int i = 1; i <= depth; i++)
            build += "/" + std::to_string(i);
        fs::create_directories(build);
        setenv("MOONVALE_TALES_BUILD_DIR", build.c_str(), 1);
        apply_here();
        StderrCapture err(p.work);
        std::string found;
        // resolve_bios_arg returns whether it found a BIOS and writes bios.cfg into the build
        // folder only when it did.
        EXPECT_EQ(setup_host::resolve_bios_arg(&found), depth == 5);
        EXPECT_EQ(found, depth == 5 ? base + "/bios/SCPH5552.BIN" : "");
        EXPECT_EQ(exists(build + "/bios.cfg"), depth == 5);
    }
}

// ---- disc set ------------------------------------------------------------------------------------

TEST(SetupDiscSet, EachDiscIsOneArgument) {
    Project p;
    // This disc name mixes a double quote, $( ) and backticks, which a shell would interpret.
    const std::string odd = p.root + "/we\"ird $(touch PWNED) `touch PWNED` disc.cue";
    const std::vector<std::string> discs = {p.root + "/d1.cue", odd, p.root + "/d3.cue"};
    for (const std::string& d : discs)
        write_text(d, "");
    apply_here();
    std::vector<const char*> paths;
    for (const std::string& d : discs)
        paths.push_back(d.c_str());
    // disc.cfg lists every disc, one per line, in the order given.
    host_persist_setup_discs(nullptr, paths.data(), 3, nullptr);
    EXPECT_EQ(read_text(p.root + "/disc.cfg"), discs[0] + "\n" + discs[1] + "\n" + discs[2] + "\n");

    setenv("STANDIN_DISC_SET_STATUS", "1", 1);
    const StepResult r = generate(discs[0]);
    ASSERT_EQ(r.ok, 1) << r.error;
    // The log holds two starts: the disc-set tool, then generate.
    ASSERT_EQ(log_count(p.log), 2);
    EXPECT_EQ(logged(p.log, 0, "['tool']"), "disc_set");
    // After --game-toml and its path, each disc is a separate argument, exactly as named.
    EXPECT_EQ(logged_argv(p.log, 0),
              (std::vector<std::string>{p.root + "/tarnis/tools/new_project_layout/update_disc_set.py", "--game-toml",
                                        p.root + "/game.toml", discs[0], discs[1], discs[2]}));
    EXPECT_EQ(logged_argv(p.log, 1).at(1), "generate") << "generate goes on";
    // None of the folders may contain a file named PWNED, which would show that the name's shell
    // syntax was run.
    for (const std::string& dir : {p.work, p.root, p.root + "/tarnis"})
        EXPECT_FALSE(exists(dir + "/PWNED")) << "a disc name ran a command in " << dir;
    EXPECT_TRUE(reported(r, "Recording the disc set…"));
    EXPECT_TRUE(reported(r, "Could not record every disc — continuing with the boot disc."));
}

} // namespace
