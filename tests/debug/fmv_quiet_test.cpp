// The FMV-quiet switch. PSX_DEBUG_FMV_QUIET is read once per process, so
// this file runs twice: without the variable and with it set to "0".
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"

#include <gtest/gtest.h>

#include <stdlib.h>

TEST(FmvQuiet, FollowsTheRequestUnlessTheEnvironmentForbidsIt) {
    const char* env = getenv("PSX_DEBUG_FMV_QUIET");
    const int allowed = (env && env[0] == '0') ? 0 : 1;
    EXPECT_EQ(debug_server_fmv_quiet(), 0);
    EXPECT_EQ(debug_server_set_fmv_quiet(1), allowed);
    EXPECT_EQ(debug_server_fmv_quiet(), allowed);
    EXPECT_EQ(debug_server_check_watchpoints(), allowed);
    EXPECT_EQ(debug_server_set_fmv_quiet(0), 0);
    EXPECT_EQ(debug_server_fmv_quiet(), 0);
}
