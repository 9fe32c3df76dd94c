// A kit program projects a box whose corners land on half pixels and draws
// it as a flat quad from the SXY words. At internal scale 2 the picture is
// the integer box doubled; with --geometry-correction every half-pixel edge
// moves one column (row) right (down), to the doubled sub-pixel position;
// in GTE X-scaling widescreen the box is squashed about x 160 by 3/4. Each
// expected picture is built here from the vertex inputs.
#include "tests/guest/cli_run.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <stdlib.h>

#include <string>
#include <vector>

namespace {

using guest_cli::CliRun;
using guest_cli::Picture;
using guest_cli::run_cli;
using guest_cli::TempDir;

Picture draw(const std::vector<std::string>& extra) {
    return guest_cli::draw_png("gte_box", extra);
}

// The quad's colour 0x60A0C0 (BGR in the command) through 15 bits.
uint32_t shown() {
    auto widen = [](int v) { return uint32_t((v << 3) | (v >> 2)); };
    return widen(0x60 >> 3) << 16 | widen(0xA0 >> 3) << 8 | widen(0xC0 >> 3);
}

// The corners' model coordinates (x: -61, 59; y: -41, 39) at n = 0x8000:
// screen = offset + coordinate / 2 in 16.16.
constexpr int kLeft = -61, kRight = 59, kTop = -41, kBottom = 39;
int32_t screen16(int32_t offset, int32_t coordinate, bool squash = false) {
    int64_t x = int64_t(0x8000) * coordinate;
    if (squash)
        x = x * 3 / 4;
    return int32_t((int64_t(offset) << 16) + x);
}

// A box filling [left, right) x [top, bottom) at scale s on black.
Picture box(int s, int left, int right, int top, int bottom) {
    Picture p;
    p.width = 320 * s;
    p.height = 240 * s;
    p.rgb.assign(size_t(p.width) * size_t(p.height), 0);
    for (int y = top; y < bottom; y++)
        for (int x = left; x < right; x++)
            p.rgb[size_t(y) * size_t(p.width) + size_t(x)] = shown();
    return p;
}

void expect_same(const Picture& got, const Picture& want, const char* what) {
    ASSERT_EQ(got.width, want.width) << what;
    ASSERT_EQ(got.height, want.height) << what;
    int wrong = 0, first = -1;
    for (size_t i = 0; i < got.rgb.size(); i++)
        if (got.rgb[i] != want.rgb[i]) {
            if (first < 0)
                first = int(i);
            wrong++;
        }
    EXPECT_EQ(wrong, 0) << what << ": first at (" << first % want.width << ", " << first / want.width << ")";
}

TEST(GteBoxCli, IntegerBoxAtScaleTwo) {
    const int s = 2;
    const int l = screen16(160, kLeft) >> 16, r = screen16(160, kRight) >> 16;
    const int t = screen16(120, kTop) >> 16, b = screen16(120, kBottom) >> 16;
    expect_same(draw({"--scale", "2"}), box(s, s * l, s * r, s * t, s * b), "integer positions");
}

TEST(GteBoxCli, GeometryCorrectionDrawsTheSubPixelBox) {
    const int s = 2;
    // The scaled 16.16 position rounded: half pixels become odd columns.
    auto scaled = [s](int32_t p16) { return int((int64_t(p16) * s + 0x8000) >> 16); };
    const Picture want = box(s, scaled(screen16(160, kLeft)), scaled(screen16(160, kRight)),
                             scaled(screen16(120, kTop)), scaled(screen16(120, kBottom)));
    expect_same(draw({"--scale", "2", "--geometry-correction"}), want, "sub-pixel positions");
    const int l = screen16(160, kLeft) >> 16;
    EXPECT_EQ(scaled(screen16(160, kLeft)), s * l + 1) << "the half-pixel edge moved one column";
}

TEST(GteBoxCli, XScalingWidescreenSquashesAbout160) {
    setenv("PSX_WS_FORCE_2D", "1", 1);
    const Picture got = draw({"--widescreen", "16:9:1"});
    unsetenv("PSX_WS_FORCE_2D");
    const int l = screen16(160, kLeft, true) >> 16, r = screen16(160, kRight, true) >> 16;
    const int t = screen16(120, kTop) >> 16, b = screen16(120, kBottom) >> 16;
    EXPECT_EQ(l, 137);
    EXPECT_EQ(r, 182);
    expect_same(got, box(1, l, r, t, b), "squashed by 3/4");
}

} // namespace
