// PSX_NET_VRAM_DIRTY_VERIFY as each ctest entry sets it; EXPECT_VERIFY is
// the answer that entry expects.
#include "gpu/vram_dirty.h"

#include <gtest/gtest.h>

TEST(VramDirtyVerify, SwitchIsReadOnceFromTheEnvironment) {
    EXPECT_EQ(gpu_vram_dirty_verify_enabled(), EXPECT_VERIFY);
    EXPECT_EQ(gpu_vram_dirty_verify_enabled(), EXPECT_VERIFY);
}
