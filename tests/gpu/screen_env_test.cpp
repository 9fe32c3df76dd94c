// PSX_SCREEN names the screen model over the configured one; it is read when
// the colour table is rebuilt, so this binary runs with it set.
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

[[maybe_unused]] ::testing::Environment* const g_environment =
    test_support::binary_environment({{"PSX_SCREEN", "crt"}});

TEST(ScreenEnvironment, PsxScreenCrtOverridesARawConfiguration) {
    gr_set_backend(3);
    gpu_init();
    gpu_set_screen_kind(0);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    uint8_t r = 0, g = 0, b = 0;
    gpu_display_pixel_rgb(&info, 0, 0, &r, &g, &b);
    EXPECT_EQ(r, 13);
    EXPECT_EQ(g, 13);
    EXPECT_EQ(b, 13);
}
