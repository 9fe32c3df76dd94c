// The host frame's diagnostics: the stack profile, and, under the variables
// their ctest entries set (the cases named *Env skip without them), the
// switches of the performance lines and the post-load probe traced through
// headless frame bodies of a machine at power-on.
#include "gpu/gpu.h"
#include "host/frame.h"
#include "host/present.h"
#include "host/runtime_diag.h"
#include "tests/support/power_on.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <regex>
#include <sstream>
#include <string>

// Declared here with C linkage so the cases can arm the post-load probe directly, as a loaded
// savestate would.
extern "C" void psx_frontend_on_savestate_loaded(void);

namespace {

class RuntimeDiag : public ::testing::Test {
  protected:
    CPUState cpu{};
    void SetUp() override {
        // Each case starts from a machine at power-on with the frame state reset and the frame
        // count at zero. The probe and the profile therefore count from the first body run here.
        test_support::power_on(TARNIS_GUEST_RUN_BIOS, &cpu);
        frame_reset_for_test();
        g_headless = true;
        s_frame_count = 0;
    }
    void TearDown() override {
        // Restores the windowed mode and the diagnostics' state for the tests that follow.
        g_headless = false;
        runtime_diag_reset_for_test();
    }
};

// Counts the non-overlapping matches of the pattern anywhere in the text.
int count_matches(const std::string& text, const std::string& pattern) {
    const std::regex re(pattern);
    return int(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

TEST_F(RuntimeDiag, StackProfileKeepsTheNewest512EveryHundredTwentyEighthFrame) {
    // With a stride of 128 the newest sampled frame below 70000 is 69888 (546 × 128). Keeping 512
    // samples puts the oldest at 69888 − 511 × 128 = 4480, while "now" reports the last frame,
    // 69999.
    for (uint64_t f = 0; f < 70000; f++)
        stack_profile_note_frame(f);
    static char text[24576];
    const int n = stack_profile_json(text, sizeof text);
    ASSERT_EQ(size_t(n), strlen(text));
    const std::string json(text);
    EXPECT_EQ(json.rfind("{\"now\":{\"f\":69999,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":512,\"samples\":["
                         "{\"f\":4480,\"kb\":0},{\"f\":4608,\"kb\":0},",
                         0),
              0u)
        << json.substr(0, 200);
    EXPECT_EQ(json.substr(json.size() - 21), ",{\"f\":69888,\"kb\":0}]}") << json.substr(json.size() - 80);
    // Each sample object follows a bracket or a comma, so the "now" object, which follows a colon,
    // is not counted among the 512.
    EXPECT_EQ(count_matches(json, "[\\[,]\\{\"f\":[0-9]+,\"kb\":0\\}"), 512);

    // A short buffer: the bytes it holds, never the length it would need.
    char small[100];
    // A 100-byte buffer cannot hold the document; the return value equals the length of what was
    // written, below the buffer size.
    const int cut = stack_profile_json(small, sizeof small);
    EXPECT_EQ(size_t(cut), strlen(small));
    EXPECT_LT(cut, 100);
}

TEST_F(RuntimeDiag, PerfSwitchesEnv) {
    const char* ms = getenv("PSX_RUNTIME_PERF_DIAG_MS");
    const char* bench = getenv("PSX_BENCH_WINDOW");
    // The ctest entry sets the switch plus one or both settings. Without them the case skips
    // instead of failing.
    if (!getenv("PSX_RUNTIME_PERF_DIAG") || (!ms && !bench))
        GTEST_SKIP() << "runs under PSX_RUNTIME_PERF_DIAG=1 and one of the two settings";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    runtime_perf_tick();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    struct Case {
        const char* ms;
        const char* bench;
        const char* out;
        const char* err;
    };
    // 100 ms is reported as a 250 ms interval. "5s" is rejected with a warning and the 5000 ms
    // default is used. A bench window needs start ≥ 1 and end > start, so 10:10 and 0:5 are both
    // rejected.
    const Case cases[] = {
        {"100", nullptr, "tarnis: runtime perf diagnostics enabled: interval=250 ms\n", ""},
        {"5s", nullptr, "tarnis: runtime perf diagnostics enabled: interval=5000 ms\n",
         "tarnis: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='5s'\n"},
        {nullptr, "10:10", "tarnis: runtime perf diagnostics enabled: interval=5000 ms\n",
         "tarnis: ignoring invalid PSX_BENCH_WINDOW='10:10' (expected start:end, start >= 1, end > start)\n"},
        {nullptr, "0:5", "tarnis: runtime perf diagnostics enabled: interval=5000 ms\n",
         "tarnis: ignoring invalid PSX_BENCH_WINDOW='0:5' (expected start:end, start >= 1, end > start)\n"},
    };
    for (const Case& c : cases) {
        // A case applies when each of its settings equals the environment's, and a null in the
        // case means that variable must be unset.
        if ((c.ms ? !ms || strcmp(ms, c.ms) : !!ms) || (c.bench ? !bench || strcmp(bench, c.bench) : !!bench))
            continue;
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
        EXPECT_TRUE(runtime_perf_enabled());
        return;
    }
    // Reached when the environment matches none of the cases above, so an unlisted combination
    // fails rather than passing silently.
    FAIL() << "no case for this environment";
}

TEST_F(RuntimeDiag, PostLoadProbeEnv) {
    if (!getenv("PSX_POST_LOAD_PROBE"))
        GTEST_SKIP() << "runs under PSX_POST_LOAD_PROBE=1";
    testing::internal::CaptureStderr();
    psx_frontend_on_savestate_loaded();
    // Five bodies with no GPU traffic form the stall. The probe reports it ending at body #6, the
    // first one after a GP0 NOP.
    for (int i = 0; i < 5; i++)
        sdl_vblank_present_body();
    for (int i = 0; i < 295; i++) {
        // 295 NOP writes in total, which the DONE line reports as gp0_tot=295.
        gpu_write_gp0(0); // a NOP: the frame made progress
        sdl_vblank_present_body();
    }
    // The 301st body comes after the probe's 300. The check on the DONE line's position confirms
    // it printed nothing.
    sdl_vblank_present_body(); // the probe is done: nothing more
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag "
                        "on)\n",
                        0),
              0u)
        << err.substr(0, 300);
    EXPECT_EQ(count_matches(err, "post_load_probe STALL_END at #6 after 5 vblanks \\(irq_pc=0x"), 1) << err;
    // Of the 300 probed bodies, only 50 print a detail line. #33 prints none, while #6 and #300
    // do.
    EXPECT_EQ(count_matches(err, "post_load_probe #[0-9]+: live="), 50);
    EXPECT_EQ(count_matches(err, "post_load_probe #6: [^\\n]* gp0=1 "), 1);
    EXPECT_EQ(count_matches(err, "post_load_probe #300: "), 1);
    EXPECT_EQ(count_matches(err, "post_load_probe #33: "), 0);
    EXPECT_EQ(count_matches(err, "post_load_probe stall_pcs \\(end\\):( 0x[0-9A-F]{8}\xC3\x97[0-9]+)+\n"), 1);
    const std::string done = "post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=295\n";
    EXPECT_EQ(err.substr(err.size() - done.size()), done);
}

// Without the variable, arming the probe and presenting once must write nothing at all to stderr.
TEST_F(RuntimeDiag, WithoutTheVariableTheProbeStaysQuiet) {
    if (getenv("PSX_POST_LOAD_PROBE"))
        GTEST_SKIP();
    testing::internal::CaptureStderr();
    psx_frontend_on_savestate_loaded();
    sdl_vblank_present_body();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
