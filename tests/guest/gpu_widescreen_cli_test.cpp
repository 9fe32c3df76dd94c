// The native-wide picture through the guest-run CLI: a program draws past
// both 4:3 edges, and with --widescreen 16:9:2 the runner's PNG is the wide
// picture (426 x 240 at each internal scale), equal pixel for pixel to one
// the test builds from the drawing rules; without it the picture is 4:3 and
// clipped. PSX_WS_FORCE_2D=1 (set for this binary, which the runs inherit)
// makes every frame gameplay.
#include "tests/guest/cli_run.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <stdio.h>

#include <string>
#include <vector>

namespace {

[[maybe_unused]] ::testing::Environment* const g_environment =
    test_support::binary_environment({{"PSX_WS_FORCE_2D", "1"}});

using guest_cli::CliRun;
using guest_cli::Picture;
using guest_cli::run_cli;
using guest_cli::TempDir;

Picture draw(const std::vector<std::string>& extra) {
    return guest_cli::draw_png("gpu_widescreen", extra);
}

uint32_t shown(int r, int g, int b) {
    auto widen = [](int v) { return uint32_t((v << 3) | (v >> 2)); };
    return widen(r) << 16 | widen(g) << 8 | widen(b);
}

const uint32_t kBackground = shown(2, 4, 8), kRed = shown(31, 0, 0), kGreen = shown(0, 31, 0),
               kWhite = shown(31, 31, 31);

// The program's picture at scale s, 320 wide (clipped at the draw area) or
// 426 wide (the 4:3 view 53 columns in, nothing clipped).
std::vector<uint32_t> expected(int s, int width) {
    const int left = width == 426 ? 53 : 0;
    std::vector<uint32_t> px(size_t(s * width) * size_t(s * 240), kBackground);
    // Fills 1x columns [x0, x1) of rows [y0, y1), as s x s blocks.
    auto fill = [&](int x0, int x1, int y0, int y1, uint32_t c) {
        x0 = x0 < 0 ? 0 : x0;
        x1 = x1 > width ? width : x1;
        for (int y = s * y0; y < s * y1; y++)
            for (int x = s * x0; x < s * x1; x++)
                px[size_t(y) * size_t(s * width) + size_t(x)] = c;
    };
    fill(left - 40, left + 360, 20, 60, kRed);
    fill(0, width, 200, 220, kGreen); // it covers the whole view: the whole row
    fill(left - 30, left + 351, 100, 101, kWhite);
    return px;
}

class WidescreenRun : public testing::TestWithParam<int> {};

TEST_P(WidescreenRun, TheWidePictureShowsWhatVramClips) {
    const int s = GetParam();
    const Picture wide = draw({"--widescreen", "16:9:2", "--scale", std::to_string(s)});
    ASSERT_EQ(wide.width, 426 * s);
    ASSERT_EQ(wide.height, 240 * s);
    const std::vector<uint32_t> want = expected(s, 426);
    size_t first_bad = want.size();
    for (size_t i = 0; i < want.size() && first_bad == want.size(); i++)
        if (wide.rgb[i] != want[i])
            first_bad = i;
    EXPECT_EQ(first_bad, want.size()) << "first differing pixel at (" << first_bad % wide.width << ", "
                                      << first_bad / wide.width << ")";

    const Picture narrow = draw({"--scale", std::to_string(s)});
    ASSERT_EQ(narrow.width, 320 * s);
    ASSERT_EQ(narrow.height, 240 * s);
    EXPECT_TRUE(narrow.rgb == expected(s, 320)) << "without --widescreen the picture is 4:3 and clipped";
}

INSTANTIATE_TEST_SUITE_P(Scales, WidescreenRun, testing::Values(1, 2, 4));

TEST(WidescreenRunErrors, BadWidescreenArgumentsAreRefused) {
    const std::string exe = std::string(TARNIS_GUEST_DIR) + "/gpu_widescreen.exe";
    for (const char* bad : {"16:9", "16:9:3", "0:9:2", "16:9:2x", "a:b:c"})
        EXPECT_EQ(run_cli({exe, "--vblanks", "1", "--widescreen", bad}).status, 1) << bad;
}

} // namespace
