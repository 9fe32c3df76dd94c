// Window geometry of the software present path: the initial window size and
// where a picture lands in the letterboxed logical presentation.
#include "host/config_layers.h"
#include "host/present_window.h"
#include "platform/sdl3.h"

#include <gtest/gtest.h>

namespace {

// A width of 0 or less makes the double report no usable area. The code under test then falls back
// to its own default size.
int s_usable_w = 0, s_usable_h = 0;
bool usable_bounds(SDL_DisplayID, SDL_Rect* out) {
    if (s_usable_w <= 0)
        return false;
    *out = SDL_Rect{0, 0, s_usable_w, s_usable_h};
    return true;
}

TEST(PresentGeometry, WindowWidthFitsTheUsableArea) {
    struct Case {
        int request, usable_w, usable_h, num, den;
        int width, height;
    } cases[] = {
        {0, 1440, 900, 4, 3, 1200, 900},       {0, 0, 0, 4, 3, 1280, 960},          {300, 0, 0, 4, 3, 640, 480},
        {2000, 1920, 1080, 16, 9, 1920, 1080}, {1000, 1920, 1080, 4, 3, 1000, 750},
    };
    for (const Case& c : cases) {
        s_usable_w = c.usable_w;
        s_usable_h = c.usable_h;
        sdl3_test_usable_bounds = usable_bounds;
        int width = c.request;
        const int height = clamp_window_aspect(&width, c.num, c.den);
        EXPECT_EQ(width, c.width) << "request " << c.request << " on " << c.usable_w << "x" << c.usable_h;
        EXPECT_EQ(height, c.height) << "request " << c.request << " on " << c.usable_w << "x" << c.usable_h;
    }
    // Clears the hook so later tests query SDL's real bounds.
    sdl3_test_usable_bounds = nullptr;
}

TEST(PresentGeometry, ShortDisplaysAreLetterboxedInsideTheFourThreeArea) {
    g_logical_w = 2 * 640;
    // At scale 2 the 4:3 area is 1280×960. 224 lines take 224 × 960 / 240 = 896 rows, centred at y
    // = (960 − 896) / 2 = 32.
    const PresentRect short_display = present_destination(224, 2, true);
    EXPECT_EQ(short_display.w, 1280);
    EXPECT_EQ(short_display.h, 896);
    EXPECT_EQ(short_display.y, 32);
    EXPECT_EQ(short_display.x, 0);
    const PresentRect full = present_destination(240, 2, true);
    EXPECT_EQ(full.h, 960);
    EXPECT_EQ(full.y, 0);

    // 16 × 960 / 9 = 1706 logical columns, so a 4:3 picture sits at x = (1706 − 1280) / 2 = 213.
    // With the last argument false the picture fills the whole width instead.
    g_logical_w = 16 * 960 / 9; // a 16:9 logical target keeps 4:3 pictures centred
    const PresentRect pillar = present_destination(240, 2, true);
    EXPECT_EQ(pillar.x, (g_logical_w - 1280) / 2);
    const PresentRect wide = present_destination(240, 2, false);
    EXPECT_EQ(wide.w, g_logical_w);
    g_logical_w = 640;
}

} // namespace
