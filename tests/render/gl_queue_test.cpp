// The OpenGL renderer's GL-free rules: the upload queue's merging and
// wrapping, the texture-coordinate limits and the 24-bit scan-out test.
// No context exists here, so the queue behaves as before a start.
#include "render/gl/gl_internal.h"

#include <gtest/gtest.h>

#include <vector>

namespace gl_render {

// Rects are equal only when all four corners match; this lets EXPECT_EQ compare whole queues of
// rects, and living in gl_render lets lookup find it.
bool operator==(const Rect& a, const Rect& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// Google Test finds this through the Rect's namespace and uses it to print each rect in a failure
// message, instead of showing raw bytes.
void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.x1 << ", " << r.y1 << ")-(" << r.x2 << ", " << r.y2 << ")";
}

} // namespace gl_render

namespace {

using gl_render::g_state;
using gl_render::Rect;

// Copies the first queue_count entries of the shared queue, so a test sees exactly what up_add
// left there.
std::vector<Rect> queued() {
    return std::vector<Rect>(g_state.queue, g_state.queue + g_state.queue_count);
}

struct MergeCase {
    const char* name;
    Rect first, second;
    // Expected queue contents after both adds. Corners are inclusive, so x2 of 19 touching x1 of
    // 20 joins into one rect. Coordinates clamp to 1023 by 511, and {9,9,8,9} with x2 below x1
    // adds nothing.
    std::vector<Rect> expect;
};

TEST(GlUploadQueue, MergesAsItQueues) {
    const MergeCase cases[] = {
        {"inside a queued one", {10, 10, 50, 50}, {20, 20, 30, 30}, {{10, 10, 50, 50}}},
        {"containing a queued one", {20, 20, 30, 30}, {10, 10, 50, 50}, {{10, 10, 50, 50}}},
        {"same rows, touching", {10, 10, 19, 20}, {20, 10, 40, 20}, {{10, 10, 40, 20}}},
        {"same rows, apart", {10, 10, 19, 20}, {21, 10, 40, 20}, {{10, 10, 19, 20}, {21, 10, 40, 20}}},
        {"same columns, touching", {10, 10, 20, 19}, {10, 20, 20, 30}, {{10, 10, 20, 30}}},
        {"clamped at the edges", {1000, 500, 1100, 600}, {0, 0, 0, 0}, {{1000, 500, 1023, 511}, {0, 0, 0, 0}}},
        {"empty ignored", {5, 5, 5, 5}, {9, 9, 8, 9}, {{5, 5, 5, 5}}},
    };
    for (const MergeCase& c : cases) {
        // g_state is global, so each case must start from an empty queue or it would merge with
        // the last case's rects.
        g_state.queue_count = 0;
        gl_render::up_add(c.first.x1, c.first.y1, c.first.x2, c.first.y2);
        gl_render::up_add(c.second.x1, c.second.y1, c.second.x2, c.second.y2);
        EXPECT_EQ(queued(), c.expect) << c.name;
    }
}

// Sixteen single points, four columns and two rows apart, never touch, so they fill the queue one
// entry each. The seventeenth add replaces them all with one bounding box, from (0,0) to
// (100,300).
TEST(GlUploadQueue, SeventeenthBeforeStartCollapsesIntoOneBox) {
    // The collapse being tested is the behaviour before a start, so the test stops if raster_ok is
    // already set.
    ASSERT_EQ(g_state.raster_ok, 0);
    g_state.queue_count = 0;
    for (int i = 0; i < 16; i++)
        gl_render::up_add(i * 4, i * 2, i * 4, i * 2);
    EXPECT_EQ(g_state.queue_count, 16);
    gl_render::up_add(100, 300, 100, 300);
    EXPECT_EQ(queued(), (std::vector<Rect>{{0, 0, 100, 300}}));
}

TEST(GlUploadQueue, TransferWrapsIntoFourParts) {
    g_state.queue_count = 0;
    // A 16 by 16 transfer at 1020,508 crosses both edges. The columns split into 1020..1023 and
    // 0..11, and the rows split into 508..511 and 0..11, giving four rects.
    gl_render::up_add_transfer(1020, 508, 16, 16);
    EXPECT_EQ(queued(),
              (std::vector<Rect>{{1020, 508, 1023, 511}, {0, 508, 11, 511}, {1020, 0, 1023, 11}, {0, 0, 11, 11}}));
    g_state.queue_count = 0;
    gl_render::up_add_transfer(2048 + 5, -512 + 7, 3000, 0);
    EXPECT_EQ(g_state.queue_count, 0) << "an empty transfer queues nothing";
    // The origin 2053,519 wraps to 5,7. A width of 3000 is limited to 1024, so the parts are
    // 5..1023 and 0..4 on rows 7..8, which touch and join.
    gl_render::up_add_transfer(2048 + 5, 512 + 7, 3000, 2);
    EXPECT_EQ(queued(), (std::vector<Rect>{{0, 7, 1023, 8}}))
        << "wrapped origin, width limited to 1024: the two parts share their rows and join";
    // Leaves the queue empty for later tests that share g_state.
    g_state.queue_count = 0;
}

struct LimitCase {
    const char* name;
    // Each vertex's screen x and y, and its texture coordinate a on one axis.
    int32_t x[3], y[3], a[3];
    int32_t lo, hi, offset;
};

TEST(GlTextureLimits, TrianglesStopShortOfTheFarEdge) {
    const LimitCase cases[] = {
        {"growing", {0, 16, 0}, {0, 0, 16}, {0, 16, 0}, 0, 15, 0},
        {"mirrored", {0, 16, 0}, {0, 0, 16}, {16, 0, 16}, 1, 16, 1},
        {"listed the other way round", {0, 0, 16}, {0, 16, 0}, {0, 0, 16}, 0, 15, 0},
        {"constant", {0, 16, 0}, {0, 0, 16}, {7, 7, 7}, 7, 7, 0},
        {"sheared: no single axis", {0, 16, 0}, {0, 4, 16}, {0, 16, 8}, 0, 16, 0},
        {"crossing a 256 boundary", {0, 16, 0}, {0, 0, 16}, {250, 266, 250}, 0, 255, 0},
        {"degenerate", {0, 8, 16}, {0, 0, 0}, {0, 8, 16}, 0, 16, 0},
    };
    for (const LimitCase& c : cases) {
        // The -1 starting values make any output the function leaves unwritten fail the check.
        int32_t lo = -1, hi = -1, offset = -1;
        gl_render::tri_axis_limits(c.x, c.y, c.a, &lo, &hi, &offset);
        EXPECT_EQ(lo, c.lo) << c.name;
        EXPECT_EQ(hi, c.hi) << c.name;
        EXPECT_EQ(offset, c.offset) << c.name;
    }
}

// From 16 to 32 gives 16..31, and from 32 to 16 gives 17..32, so the far end is dropped in both
// directions. The span 200..300 is expected as 0..255.
TEST(GlTextureLimits, RectanglesExcludeTheFarEnd) {
    int32_t lo, hi;
    gl_render::rect_axis_limits(16, 32, &lo, &hi);
    EXPECT_EQ(lo, 16);
    EXPECT_EQ(hi, 31);
    gl_render::rect_axis_limits(32, 16, &lo, &hi);
    EXPECT_EQ(lo, 17);
    EXPECT_EQ(hi, 32);
    gl_render::rect_axis_limits(200, 300, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
}

TEST(GlDepth24, ScanOutTransfersAreRecognised) {
    // Inclusive corners, so the band covers 480 words by 240 lines.
    const Rect band{0, 0, 479, 239}; // 320 x 240 at 24 bits: 480 x 240 words
    struct Case {
        int32_t x, y, w, h;
        bool scanout;
    } cases[] = {
        {0, 0, 480, 240, true},     // the frame
        {0, 8, 480, 232, true},     // a few lines short
        {0, 0, 240, 480, true},     // half the band's area
        {0, 0, 256, 256, false},    // too small to be a frame
        {512, 256, 480, 240, false}, // elsewhere
        {0, 0, 300, 100, false},    // a strip
        {1024 + 0, 512 + 0, 480, 240, true}, // origin wraps onto the band
    };
    for (const Case& c : cases)
        EXPECT_EQ(gl_render::depth24_is_scanout_transfer(c.x, c.y, c.w, c.h, band), c.scanout)
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
}

} // namespace
