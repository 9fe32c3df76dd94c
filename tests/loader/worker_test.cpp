// The overlay worker in-process, one process per case: where the capture
// store goes (environment, settings files, fallbacks), the blocklist and
// tier messages and the autocompile switches.
#include "loader/overlay_worker.h"

#include "loader/code_provider.h"
#include "loader/overlay_capture.h"
#include "tests/loader/library_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

using namespace loader_test;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary folder holding bin and project; argv0 in bin makes bin the
// executable folder, from which the fallback store and the toolchain path are taken.
class Worker : public ::testing::Test {
  protected:
    TempDir temp;
    std::string exe_dir, project;
    OverlayWorkerInputs in;
    std::string out, err;

    void SetUp() override {
        // Clears every variable the cases below set, so neither the shell nor an earlier case
        // decides where the store goes.
        for (const char* v : {"PSX_OVERLAY_CAPTURES", "PSX_OVERLAY_CAPTURE_ROOT", "PSX_OVERLAY_AUTOCOMPILE_CMD",
                              "PSX_OVERLAY_AUTOCOMPILE_OFF", "PSX_OVERLAY_AUTOCOMPILE_CWD", "APPIMAGE"})
            unsetenv(v);
        exe_dir = temp.path() + "/bin";
        project = temp.path() + "/project";
        fs::create_directories(exe_dir);
        fs::create_directories(project);
        // The file need not exist; only its folder is used.
        in.argv0 = exe_dir + "/tarnis";
        in.project_root = project;
        in.game_id = "SLUS_999";
    }

    // Both streams are captured so each test can look for the worker's exact messages.
    void run() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        overlay_worker_run(in);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
    }

    // The path the capture module reports and the path announced on stdout must both match.
    void expect_store(const std::string& path) {
        EXPECT_EQ(std::string(overlay_capture_path()), path);
        EXPECT_NE(out.find("tarnis: additive overlay capture store = " + path + " (+ .d history)\n"), std::string::npos)
            << out;
    }
};

TEST_F(Worker, ProjectSettingsFileNamesTheCaptureRoot) {
    // A comment line, spaces around the key and the '=' and a single-quoted value are all
    // accepted; the root gets the game id and overlay_captures.json appended, and the folder is
    // created.
    std::ofstream(project + "/.tarnis.env")
        << "# captures for the toolkit\n  PSX_OVERLAY_CAPTURE_ROOT = 'captures'  \n";
    run();
    expect_store(project + "/captures/SLUS_999/overlay_captures.json");
    EXPECT_TRUE(fs::is_directory(project + "/captures/SLUS_999"));
}

TEST_F(Worker, RelativeEnvironmentValueResolvesAgainstTheProjectRoot) {
    // A relative value is joined to the project root, not the current folder.
    setenv("PSX_OVERLAY_CAPTURES", "store/caps.json", 1);
    run();
    expect_store(project + "/store/caps.json");
}

TEST_F(Worker, DotEnvIsReadOnlyWhenTarnisEnvHoldsNeitherKey) {
    // .tarnis.env names neither store key, so .env is consulted, and its double quotes are
    // removed.
    std::ofstream(project + "/.tarnis.env") << "OTHER=1\n";
    std::ofstream(project + "/.env") << "PSX_OVERLAY_CAPTURES=\"from_env.json\"\n";
    run();
    expect_store(project + "/from_env.json");
}

TEST_F(Worker, DotEnvIsIgnoredWhenTarnisEnvNamesTheStore) {
    // When .tarnis.env names the store, .env is not read even though it names one too.
    std::ofstream(project + "/.tarnis.env") << "PSX_OVERLAY_CAPTURES=first.json\n";
    std::ofstream(project + "/.env") << "PSX_OVERLAY_CAPTURES=second.json\n";
    run();
    expect_store(project + "/first.json");
}

TEST_F(Worker, UncreatableStoreFallsBesideTheExecutable) {
    // A plain file named blocker stands where the blocker/SLUS_999 folder must be created.
    std::ofstream(project + "/blocker") << "a file where a folder must go";
    setenv("PSX_OVERLAY_CAPTURE_ROOT", "blocker", 1);
    run();
    // rfind at position 0 checks that stderr starts with this message.
    EXPECT_EQ(err.rfind("tarnis: cannot create overlay capture store " + project + "/blocker/SLUS_999: ", 0), 0u)
        << err;
    // The fallback lies directly in the executable folder, without the game id folder.
    expect_store(exe_dir + "/overlay_captures.json");
}

TEST_F(Worker, BlocklistMessageCountsEntries) {
    // One entry gives the singular "entry"; the next test checks the plural with three.
    in.native_block = {0x80010000};
    run();
    EXPECT_NE(out.find("tarnis: overlay native blocklist seeded with 1 entry\n"), std::string::npos) << out;
}

TEST_F(Worker, BlocklistMessageCountsEntriesPlural) {
    in.native_block = {0x80010000, 0x80020000, 0x80030000};
    run();
    EXPECT_NE(out.find("tarnis: overlay native blocklist seeded with 3 entries\n"), std::string::npos) << out;
}

TEST_F(Worker, TccTierWithoutToolchainSaysSo) {
    // bin holds no overlay_toolchain folder, so the tcc tier reports its absence.
    in.backend = "tcc";
    run();
    EXPECT_NE(out.find("tarnis: tcc tier active but no bundled toolchain at " + exe_dir +
                       "/overlay_toolchain (overlay gaps -> interpreter)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(autocompile_configured(), 0) << "no command: autocompile stays off";
    EXPECT_EQ(overlay_backend_active(), 3);
}

TEST_F(Worker, AutocompileOffZeroDoesNotDisable) {
    in.has_autocompile_cmd = true;
    in.autocompile_cmd = "toolkit compile";
    // Only a value other than "0" turns autocompile off, as the next test shows with "1".
    setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "0", 1);
    run();
    EXPECT_EQ(out.find("disabled by environment"), std::string::npos) << out;
    EXPECT_NE(out.find("tarnis: overlay autocompile enabled ("), std::string::npos) << out;
    EXPECT_EQ(autocompile_configured(), 1);
}

TEST_F(Worker, AutocompileOffDisables) {
    in.has_autocompile_cmd = true;
    in.autocompile_cmd = "toolkit compile";
    setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "1", 1);
    run();
    EXPECT_NE(out.find("tarnis: overlay autocompile disabled by environment\n"), std::string::npos) << out;
    EXPECT_EQ(autocompile_configured(), 0);
}

TEST_F(Worker, ExecutableFolderPastThePathLimitFailsTheWorker) {
    std::string deep = temp.path();
    // Each step adds 61 characters until the folder path reaches at least 800.
    while (deep.size() < 800)
        deep += "/" + std::string(60, 'd');
    fs::create_directories(deep);
    in.argv0 = deep + "/tarnis";
    // stderr is captured only to keep the worker's output out of the test log.
    testing::internal::CaptureStderr();
    try {
        overlay_worker_run(in);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "overlay capture path exceeds runtime limit");
    }
    testing::internal::GetCapturedStderr();
}

} // namespace
