// An unknown GTE function number stops the run through the fatal halt, which
// leaves its reason in psx_last_run_report.json and exits with status 1.
#include "gpu/gte/gte.h"

#include "tests/support/last_run_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// The "reason" string of a last-run report; empty when there is none.
std::string report_reason(const std::filesystem::path& file) {
    return test_support::last_run_report_reason(file.string());
}

} // namespace

TEST(GteFatalDeathTest, UnknownCommandHaltsWithItsReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct {
        uint32_t command;
        const char* reason;
    } cases[] = {
        {0x00, "GTE unknown command 0x00 (word 0x00000000)"},
        {0x02, "GTE unknown command 0x02 (word 0x00000002)"},
        {0x4A180007, "GTE unknown command 0x07 (word 0x00180007)"},
    };
    namespace fs = std::filesystem;
    fs::path dir = fs::path(TARNIS_TEST_TMP) / "gte_fatal";
    fs::create_directories(dir);
    fs::path previous = fs::current_path();
    fs::current_path(dir); // the report goes to the working directory
    for (auto c : cases) {
        fs::remove(dir / "psx_last_run_report.json");
        CPUState cpu{};
        EXPECT_EXIT(gte_execute(&cpu, c.command), testing::ExitedWithCode(1), "") << c.reason;
        EXPECT_EQ(report_reason(dir / "psx_last_run_report.json"), c.reason);
    }
    fs::current_path(previous);
}
