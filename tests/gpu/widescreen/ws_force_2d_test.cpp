// PSX_WS_FORCE_2D, read once per process: this binary runs in one entry
// with the switch set to "0" (which acts as unset) and in one with "1x"
// (any value beginning with "1" forces gameplay); WS_EXPECT ("1" or "0") is
// the answer each entry expects. Run without WS_EXPECT (directly), the
// binary sets "0" itself, as its first entry does.
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_state.h"
#include "host/present.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>

TEST(WidescreenForce2d, DecidesGameplayWithoutAnyOtherSignal) {
    const char* expect = getenv("WS_EXPECT");
    std::optional<test_support::ScopedEnv> switch_off;
    if (!expect) {
        switch_off.emplace("PSX_WS_FORCE_2D", "0");
        expect = "0";
    }
    const int WS_FORCE_2D_EXPECTED = expect[0] == '1' ? 1 : 0;
    gr_set_backend(0);
    gpu_init();
    gpu_write_gp1(0x08000001u); // 320 x 240
    gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));
    gpu_write_gp1(0x03000000u);
    gpu_ws_configure(16, 9, 0, 0, 2);
    s_frame_count = 100000;
    EXPECT_EQ(ws_game_mode(), WS_FORCE_2D_EXPECTED);
    EXPECT_EQ(gpu_ws_present_native_43(), 1 - WS_FORCE_2D_EXPECTED);
    EXPECT_EQ(ws_nw_extra(), WS_FORCE_2D_EXPECTED ? 106 : 0);
    gpu_ws_configure(4, 3, 0, 0, 0);
}
