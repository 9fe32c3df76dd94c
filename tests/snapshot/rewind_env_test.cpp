// Rewind settings, resolved once per process: each ctest entry runs this
// binary with the PSX_REWIND variables of its row, the setter values the
// host would pass (RW_SET_*) and the banner numbers it expects (RW_EXPECT,
// "interval_fmv_depth", or "off" for no banner).
#include "snapshot/rewind.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

uint32_t env_u(const char* name, uint32_t fallback) {
    const char* v = getenv(name);
    return v ? uint32_t(strtoul(v, nullptr, 10)) : fallback;
}

TEST(RewindSettings, Banner) {
    const char* expect = getenv("RW_EXPECT");
    if (!expect)
        GTEST_SKIP();
    psx_rewind_set_enabled(int(env_u("RW_SET_ENABLED", 1)));
    if (getenv("RW_SET_DEPTH"))
        psx_rewind_set_depth(env_u("RW_SET_DEPTH", 0));
    if (getenv("RW_SET_INTERVAL"))
        psx_rewind_set_interval(env_u("RW_SET_INTERVAL", 0));
    testing::internal::CaptureStderr();
    psx_rewind_configure(0x1234u, 0x80010000u);
    const std::string err = testing::internal::GetCapturedStderr();
    if (strcmp(expect, "off") == 0) {
        EXPECT_EQ(err, "");
        EXPECT_EQ(psx_rewind_enabled(), 0);
        return;
    }
    unsigned interval = 0, fmv = 0, depth = 0;
    ASSERT_EQ(sscanf(expect, "%u_%u_%u", &interval, &fmv, &depth), 3);
    char banner[160];
    snprintf(banner, sizeof banner, "tarnis: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) — F8 / View / L3\n",
             interval, fmv, depth, depth * interval / 60.0);
    EXPECT_EQ(err, banner);
    EXPECT_EQ(psx_rewind_enabled(), 1);
    if (interval == 15 && fmv == 4 && depth == 50) {
        EXPECT_EQ(err, "tarnis: rewind on (interval=15 fmv=4 depth=50 ~12.5s) — F8 / View / L3\n");
    }
    psx_rewind_shutdown();
}

} // namespace
