// PSX_NET_VRAM_DIRTY_VERIFY as each ctest entry sets it; DV_EXPECT ("1" or
// "0") is the answer that entry expects. Run without DV_EXPECT (directly),
// the binary turns the switch on itself, as its own entry does.
#include "gpu/vram_dirty.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>

TEST(VramDirtyVerify, SwitchIsReadOnceFromTheEnvironment) {
    const char* expect = getenv("DV_EXPECT");
    std::optional<test_support::ScopedEnv> switch_on;
    if (!expect) {
        switch_on.emplace("PSX_NET_VRAM_DIRTY_VERIFY", "1");
        expect = "1";
    }
    const bool expected = expect[0] == '1';
    EXPECT_EQ(gpu_vram_dirty_verify_enabled(), expected);
    EXPECT_EQ(gpu_vram_dirty_verify_enabled(), expected);
}
