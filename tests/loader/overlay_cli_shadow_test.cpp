// Kit programs through guest-run with PSX_OVERLAY_DIFF set (for this binary,
// which the runs inherit): every generated function is compared with the
// interpreter, none diverges, and the result page is the interpreted one.
#include "tests/guest/cli_run.h"
#include "tests/support/scoped_env.h"

#include "config/codegen_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The pointer is never read; only the call's effect matters. It gives this binary
// PSX_OVERLAY_DIFF=1, which every guest-run child inherits.
[[maybe_unused]] ::testing::Environment* const g_environment =
    test_support::binary_environment({{"PSX_OVERLAY_DIFF", "1"}});

// name is the kit program's base name for both .exe and .elf. functions go to overlay_gen as
// --func, and result_bytes is the dump length from 0x80100000.
struct Program {
    const char* name;
    std::vector<std::string> functions;
    uint32_t result_bytes;
};

class OverlayCliShadow : public ::testing::TestWithParam<Program> {
  protected:
    guest_cli::TempDir root;

    // The cache flags point the runner at root with game id "kit", the same root and id the test
    // fills. A non-zero exit is reported, but the run is still returned.
    guest_cli::CliRun run(const Program& p, bool cache) {
        std::vector<std::string> args = {std::string(TARNIS_GUEST_DIR) + "/" + p.name + ".exe", "--vblanks", "5",
                                         "--dump", "0x80100000:" + std::to_string(p.result_bytes)};
        if (cache)
            args.insert(args.end(), {"--overlay-cache", root.path, "--game-id", "kit"});
        std::string err;
        guest_cli::CliRun r = guest_cli::run_cli(args, &err);
        EXPECT_EQ(r.status, 0) << err;
        return r;
    }
};

TEST_P(OverlayCliShadow, NoDivergenceAndTheInterpretedResult) {
    ASSERT_NE(getenv("PSX_OVERLAY_DIFF"), nullptr) << "runs with PSX_OVERLAY_DIFF=1";
    const Program& p = GetParam();
    // This is the gcc directory under root for game id "kit" and config hash 0. overlay_gen's
    // stdout is discarded.
    const std::string dir = TarnisV4::overlay_cache_directories(root.path, "kit", 0).gcc;
    std::filesystem::create_directories(dir);
    std::string command = std::string("'") + TARNIS_OVERLAY_GEN + "' --elf '" + TARNIS_GUEST_DIR + "/" + p.name +
                          ".elf' --out '" + dir + "' > /dev/null";
    for (const std::string& f : p.functions)
        command += " --func '" + f + "'";
    ASSERT_EQ(system(command.c_str()), 0) << command;

    // The run without a cache gives the interpreted page to compare against.
    const auto reference = guest_cli::dumped(run(p, false).out, 0x80100000, p.result_bytes);
    const guest_cli::CliRun r = run(p, true);
    EXPECT_EQ(guest_cli::dumped(r.out, 0x80100000, p.result_bytes), reference);
    // divergences starts at 1 and calls at 0, so a summary line that fails to parse fails both
    // checks.
    unsigned long long calls = 0, divergences = 1;
    const size_t at = r.out.find("overlay: shadow_calls=");
    ASSERT_NE(at, std::string::npos) << r.out;
    sscanf(r.out.c_str() + at, "overlay: shadow_calls=%llu divergences=%llu", &calls, &divergences);
    EXPECT_GT(calls, 0u);
    EXPECT_EQ(divergences, 0u) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Kit, OverlayCliShadow,
                         ::testing::Values(Program{"crc32", {"main"}, 12},
                                           Program{"quicksort", {"quicksort.constprop.0", "main"}, 64},
                                           Program{"overlay_patch", {"f"}, 16},
                                           Program{"overlay_selfmod", {"g", "r"}, 16}),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

} // namespace
