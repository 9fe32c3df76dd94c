// Impossible command words end the run through the fatal halt with a reason
// that names the command; each case runs in a child process.
#include "gpu/gpu.h"

#include "tests/support/last_run_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// The "reason" value of the last-run report in the working directory.
std::string report_reason() {
    return test_support::last_run_report_reason();
}

// name names both the working directory and the test. gp1 picks the port that word goes to. reason
// is the exact text the report must hold.
struct FatalCase {
    const char* name;
    bool gp1;
    uint32_t word;
    const char* reason;
};

// Lets gtest print the case's name instead of its raw bytes.
void PrintTo(const FatalCase& c, std::ostream* os) {
    *os << c.name;
}

class GpuFatal : public ::testing::TestWithParam<FatalCase> {};

// Each case gets its own directory with any old report deleted, so a stale file cannot satisfy the
// check. The chdir is needed because the report is written in the working directory. The
// threadsafe style runs the child as a fresh run of the binary. If the write returns instead of
// halting, the child exits 0 and the expected status 1 fails.
TEST_P(GpuFatal, EndsWithStatusOneAndNamesTheCommand) {
    const FatalCase& c = GetParam();
    std::filesystem::path dir = std::filesystem::path(TARNIS_TEST_TMP) / ("gpu_fatal_" + std::string(c.name));
    std::filesystem::create_directories(dir);
    std::filesystem::remove(dir / "psx_last_run_report.json");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            gpu_init();
            if (c.gp1)
                gpu_write_gp1(c.word);
            else
                gpu_write_gp0(c.word);
            fprintf(stderr, "returned from the fatal path\n");
            exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    // The parent reads the report the child left in the shared directory.
    EXPECT_EQ(report_reason(), c.reason);
}

// 0xE0000000 is named as GP1 command 0x20, since bits 30-31 of a GP1 word are ignored.
INSTANTIATE_TEST_SUITE_P(
    Commands, GpuFatal,
    ::testing::Values(FatalCase{"gp0_f0", false, 0xF0123456, "GPU GP0 unknown command 0xF0 (word 0xF0123456)"},
                      FatalCase{"gp0_fe", false, 0xFE000000, "GPU GP0 unknown command 0xFE (word 0xFE000000)"},
                      FatalCase{"gp0_1f", false, 0x1F000000, "GPU GP0 unimplemented command 0x1F (word 0x1F000000)"},
                      FatalCase{"gp1_09", true, 0x09000000, "GPU GP1 unknown command 0x09 (word 0x09000000)"},
                      FatalCase{"gp1_e0", true, 0xE0000000, "GPU GP1 unknown command 0x20 (word 0xE0000000)"}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

} // namespace
