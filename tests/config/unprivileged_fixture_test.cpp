// Tests that drop to the unprivileged ids must pass wherever the clone lies.
// A clone inside a directory only its owner may enter (root's home is one)
// puts the build's test-tmp folder out of the unprivileged child's reach, so
// those tests keep their fixtures under the system temporary directory. This
// runs them again with the ordinary fixture base moved into such a
// directory; run as root (as CI does), a case that went back to the build
// tree fails here.
#include "test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace fs = std::filesystem;

namespace {

// Runs this test binary again with `filter`, the fixture base set to
// `base`; returns its exit status (-1 when it did not exit) and its output.
int run_self(const std::string& filter, const fs::path& base, std::string& output) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        setenv("TARNIS_CONFIG_FIXTURE_BASE", base.c_str(), 1);
        const std::string filter_arg = "--gtest_filter=" + filter;
        execl("/proc/self/exe", "config_tests", filter_arg.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, (size_t)n);
    close(fds[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(UnprivilegedFixtures, PassWhenTheFixtureBaseIsClosedToOthers) {
    const config_test::TempDir temp;
    const fs::path home = temp.path() / "home";
    fs::create_directory(home);
    ASSERT_EQ(chmod(home.c_str(), 0700), 0);
    const fs::path base = home / "clone" / "build" / "test-tmp" / "config";
    fs::create_directories(base);

    std::string output;
    const int status = run_self("ControllerUpsert.RefusesWithoutAKeyOrWithoutWriteAccess:"
                                "UserSettings.SaveReplacesTheFileAtomically",
                                base, output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 2 tests."), std::string::npos) << output;
    EXPECT_TRUE(fs::is_empty(base)) << "a case made its fixture under the closed base";
}

} // namespace
