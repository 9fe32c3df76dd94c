// Backend choice and the idle code provider. Cases that depend on
// PSX_OVERLAY_BACKEND run in their own ctest entries with it set; every case
// is a process of its own, so the once-only tool-chain probe starts fresh.
#include "loader/code_provider.h"

#include "tests/loader/library_builder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// An unset variable reads as "", so rows with env "" are the ones that apply when it is unset.
const char* override_value() {
    const char* v = getenv("PSX_OVERLAY_BACKEND");
    return v ? v : "";
}

// Only rows whose env equals the current PSX_OVERLAY_BACKEND run. The checked count proves at
// least one did. When the variable is "tcc", every row gives 3 whatever is asked for. When it is
// "bogus" or unset, the want decides. An explicit "gcc" gives 1 even without gcc. An unknown want
// such as "whatever" gives 1 when gcc is available. Each call must also leave
// overlay_backend_active equal to its result.
TEST(CodeProvider, BackendResolution) {
    struct Row {
        const char* env; // the ctest entry's PSX_OVERLAY_BACKEND ("" unset)
        const char* want;
        int gcc_available;
        int expected;
    };
    const Row rows[] = {
        {"", nullptr, 1, 1},
        {"", "", 0, 3},
        {"", "gcc", 0, 1},
        {"", "tcc", 1, 3},
        {"", "auto-no-gcc", 1, 3},
        {"", "auto", 1, 1},
        {"", "auto", 0, 3},
        {"", "whatever", 1, 1},
        {"tcc", "gcc", 1, 3},
        {"tcc", nullptr, 1, 3},
        {"tcc", "auto", 0, 3},
        {"bogus", "gcc", 0, 1},
        {"bogus", "auto-no-gcc", 1, 3},
        {"bogus", "auto", 1, 1},
        {"bogus", "auto", 0, 3},
    };
    int checked = 0;
    for (const Row& r : rows) {
        if (strcmp(r.env, override_value()) != 0)
            continue;
        checked++;
        EXPECT_EQ(code_provider_init(r.want, r.gcc_available), r.expected)
            << "PSX_OVERLAY_BACKEND='" << r.env << "' want=" << (r.want ? r.want : "(null)");
        EXPECT_EQ(overlay_backend_active(), r.expected);
    }
    EXPECT_GT(checked, 0) << "no row for PSX_OVERLAY_BACKEND='" << override_value() << "'";
}

// Codes 1 to 4 have their own names. Code 2, and codes outside 1 to 4 such as 0 and 7, all read
// "auto".
TEST(CodeProvider, BackendNames) {
    EXPECT_STREQ(overlay_backend_name(1), "gcc");
    EXPECT_STREQ(overlay_backend_name(2), "auto");
    EXPECT_STREQ(overlay_backend_name(3), "tcc");
    EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
    EXPECT_STREQ(overlay_backend_name(0), "auto");
    EXPECT_STREQ(overlay_backend_name(7), "auto");
}

// Finding the "cc" file in the second PATH entry is enough for 1. Once PATH is removed the answer
// stays 1, because the probe runs once per process.
TEST(CodeProvider, ToolchainFoundOnPath) {
    loader_test::TempDir dir;
    std::ofstream(dir.path() + "/cc") << "#!/bin/sh\n";
    const std::string path = "/nonexistent-folder:" + dir.path();
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(autocompile_toolchain_available(), 1);
    unsetenv("PATH");
    EXPECT_EQ(autocompile_toolchain_available(), 1) << "the answer holds for the run";
}

// This gives 0 only because the case runs in its own process, where no earlier probe has cached a
// result.
TEST(CodeProvider, NoPathNoToolchain) {
    unsetenv("PATH");
    EXPECT_EQ(autocompile_toolchain_available(), 0);
}

// The active provider is named "gcc" and points at the autocompile functions. Configuring it
// changes only the "configured" field of the status text, and a request is still refused. Into a
// 16-byte buffer the status call returns 15, its text cut to fit. Configuring with nulls clears
// the configured state.
TEST(CodeProvider, IdleProviderAndStatus) {
    const CodeProvider* p = code_provider_active();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "gcc");
    EXPECT_EQ(p->configured, &autocompile_configured);
    EXPECT_EQ(p->request, &autocompile_request);
    EXPECT_EQ(p->busy, &autocompile_busy);
    EXPECT_EQ(p->poll_main, &autocompile_poll_main);

    const std::string idle_tail =
        ",\"state\":\"idle\",\"runs\":0,\"fails\":0,\"rescans\":0,\"last_exit\":-1,\"consecutive_fails\":0,"
        "\"retry_ms\":0,\"shard_ok\":0,\"shard_fail\":0,\"shard_skipped\":0,\"shard_fail_total\":0,"
        "\"shard_result_seen\":0,\"publish_ready\":0,\"publish_ready_highwater\":0,\"publish_preparing\":0,"
        "\"publish_prepare_count\":0,\"publish_prepare_fail\":0,\"publish_prepare_retry\":0,"
        "\"publish_prepare_giveup\":0,\"publish_prepare_total_us\":0,\"publish_prepare_max_us\":0,"
        "\"publish_prepare_last_us\":0,\"output_tail\":\"\"}";
    char status[2048];
    EXPECT_EQ(autocompile_request(), 0);
    EXPECT_EQ(autocompile_busy(), 0);
    int n = autocompile_status_json(status, sizeof status);
    EXPECT_EQ(std::string(status, size_t(n)), "{\"degraded\":0,\"degraded_reason\":\"\",\"configured\":0" + idle_tail);

    autocompile_configure("python3 -m tarnis compile {captures}", "/work");
    autocompile_set_cache_paths("/cache", "/captures.json");
    EXPECT_EQ(autocompile_configured(), 1);
    EXPECT_EQ(autocompile_request(), 0) << "no compile request is ever accepted";
    EXPECT_EQ(autocompile_busy(), 0);
    EXPECT_EQ(autocompile_degraded_reason(), nullptr);
    n = autocompile_status_json(status, sizeof status);
    EXPECT_EQ(std::string(status, size_t(n)), "{\"degraded\":0,\"degraded_reason\":\"\",\"configured\":1" + idle_tail);
    char small[16];
    EXPECT_EQ(autocompile_status_json(small, sizeof small), 15) << "cut to the buffer";
    autocompile_configure(nullptr, nullptr);
    EXPECT_EQ(autocompile_configured(), 0);
}

} // namespace
