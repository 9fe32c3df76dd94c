// The determinism self-check end to end: snap_scene (which reads pad 1 each
// frame and moves its box by it) under guest-run with the masher driving the
// pad; one window opens at boundary 900 and is replayed from its snapshot.
#include "tests/guest/cli_run.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <regex>
#include <string>

namespace {

using guest_cli::CliRun;
using guest_cli::TempDir;

const std::string kExe = std::string(TARNIS_GUEST_DIR) + "/snap_scene.exe";

// Sets the given variables for one test's scope and unsets them on destruction, so later tests in
// the process start without them; the keys and values must outlive the Env, as string literals do.
struct Env {
    Env(std::initializer_list<std::pair<const char*, const char*>> vars) : vars_(vars) {
        for (auto [k, v] : vars_)
            setenv(k, v, 1);
    }
    ~Env() {
        for (auto [k, v] : vars_)
            unsetenv(k);
    }
    std::vector<std::pair<const char*, const char*>> vars_;
};

// Runs snap_scene for 1100 vblanks, adding `extra` to the command line, and returns its stderr,
// where the self-check reports; the exit status comes back through `status`.
std::string run(std::vector<std::string> extra, int* status) {
    std::vector<std::string> args = {kExe, "--vblanks", "1100"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string err;
    const CliRun r = guest_cli::run_cli(args, &err);
    *status = r.status;
    return err;
}

// The count after the first "mash_edges=", or 0 when stderr has none.
unsigned mash_edges(const std::string& err) {
    std::smatch m;
    return std::regex_search(err, m, std::regex("mash_edges=(\\d+)")) ? unsigned(std::stoul(m[1])) : 0;
}

TEST(SelfCheckCli, MashedWindowPassesAndRepeats) {
    Env env{{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_MASH", "1"}};
    int status = -1;
    const std::string err = run({}, &status);
    ASSERT_EQ(status, 0) << err;
    // The self-check announces its settings once; with only the two variables set, these are the
    // values it reports.
    EXPECT_NE(err.find("tarnis: selfcheck enabled interval=600 span=32 fault=0 prime=1 mash=1 rate=75 seed=12648430\n"),
              std::string::npos)
        << err;
    std::smatch m;
    // The window's snapshot must be taken at vblank 900 or later.
    ASSERT_TRUE(std::regex_search(err, m, std::regex("tarnis: selfcheck win#1 snap boundary=(\\d+) pc=0x"))) << err;
    EXPECT_GE(std::stoul(m[1]), 900ul);
    EXPECT_NE(err.find("tarnis: selfcheck win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=0/32; "
                       "restore-drift 0/32 (pass=1 fail=0) mash_edges="),
              std::string::npos)
        << err;
    const unsigned edges = mash_edges(err);
    EXPECT_GT(edges, 0u);
    int again = -1;
    // A second run with the same variables must mash the same number of edges, so the masher
    // repeats itself for a given seed.
    EXPECT_EQ(mash_edges(run({}, &again)), edges) << "the same seed mashes the same";
}

TEST(SelfCheckCli, InjectedFaultIsCaughtAndStillPasses) {
    Env env{{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_MASH", "1"}, {"PSX_RB_SELFCHECK_FAULT", "1"}};
    int status = -1;
    const std::string err = run({}, &status);
    ASSERT_EQ(status, 0) << err;
    // The fault at index 16 shows up only in the cold comparison, as a RAM difference, while the
    // warm resims still agree on all 32 entries.
    EXPECT_NE(err.find("tarnis: selfcheck win#1 fault injected idx=16\n"), std::string::npos) << err;
    EXPECT_NE(err.find("tarnis: selfcheck win#1 COLD idx=16 parts=ram raw_pc="), std::string::npos) << err;
    EXPECT_NE(err.find("tarnis: selfcheck win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=1/32;"),
              std::string::npos)
        << err;
}

TEST(SelfCheckCli, UserSavestateAbortsTheRecording) {
    Env env{{"PSX_RB_SELFCHECK", "1"}};
    TempDir dir;
    int status = -1;
    // Saving to slot 0 at vblank 910 falls inside the recording that started at or after 900,
    // which the self-check reports as an abort.
    const std::string err = run({"--state-dir", dir.path + "/D", "--save-at", "910", "0"}, &status);
    EXPECT_NE(err.find("tarnis: selfcheck win#1 aborted (user savestate during record)\n"), std::string::npos) << err;
}

} // namespace
