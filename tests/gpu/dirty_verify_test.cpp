// PSX_NET_VRAM_DIRTY_VERIFY as each ctest entry sets it; DV_EXPECT ("1" or
// "0") is the answer that entry expects.
#include "gpu/vram_dirty.h"

#include <gtest/gtest.h>

#include <stdlib.h>

TEST(VramDirtyVerify, SwitchIsReadOnceFromTheEnvironment) {
    const char* expect = getenv("DV_EXPECT");
    ASSERT_NE(expect, nullptr) << "the entry names its expected answer in DV_EXPECT";
    const bool expected = expect[0] == '1';
    EXPECT_EQ(gpu_vram_dirty_verify_enabled(), expected);
    EXPECT_EQ(gpu_vram_dirty_verify_enabled(), expected);
}
