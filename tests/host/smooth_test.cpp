// 60-frame smoothing over small pictures made here, and the frame blend.
#include "host/smooth.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Picture = std::vector<uint32_t>;

Picture solid(uint32_t n, uint32_t argb) {
    return Picture(n, argb);
}

// Smoothing and its detection state are global, so each test switches it on from a reset state and
// off again afterwards.
struct SmoothTest : ::testing::Test {
    void SetUp() override {
        psx_smooth_60fps_set(1);
        smooth_60_reset();
    }
    void TearDown() override {
        psx_smooth_60fps_set(0);
        smooth_60_reset();
    }
    // Presents a copy and returns what would be shown.
    static Picture present(const Picture& p, uint32_t w, uint32_t h) {
        // smooth_60_present rewrites the buffer in place, so a copy is passed and the given
        // picture stays usable as an expected value.
        Picture shown = p;
        smooth_60_present(shown.data(), w, h, true);
        return shown;
    }
};

TEST(SmoothBlend, HalvesEachChannelAndKeepsAlphaOpaque) {
    // Each channel is halved before adding, so the low bits are lost: 0xFF with 0xFF gives 0x7F +
    // 0x7F = 0xFE, while 0xFF with 0x00 gives 0x7F, and the alpha comes out 0xFF even from two
    // zero alphas.
    EXPECT_EQ(smooth_blend_pixel(0xFF0000FFu, 0xFFFF0000u), 0xFF7F007Fu);
    EXPECT_EQ(smooth_blend_pixel(0x00FFFFFFu, 0x00FFFFFFu), 0xFFFEFEFEu);
    // A 320x240 picture (76800 pixels) is sampled every 18th pixel; 64 and 4096 pixels are sampled
    // in full.
    EXPECT_EQ(smooth_sample_stride(320 * 240), 18u);
    EXPECT_EQ(smooth_sample_stride(64), 1u);
    EXPECT_EQ(smooth_sample_stride(4096), 1u);
}

TEST_F(SmoothTest, PicturesShownTwiceGetAnInBetweenStep) {
    const uint32_t w = 32, h = 16, n = w * h;
    // Close colours, so no change is taken for a scene cut.
    const Picture a = solid(n, 0xFF102030), b = solid(n, 0xFF304050), c = solid(n, 0xFF506070);
    std::vector<Picture> shown;
    // Each picture is shown twice, as when a game renders at 30 per second into 60 presents.
    for (const Picture* p : {&a, &a, &b, &b, &c, &c})
        shown.push_back(present(*p, w, h));
    EXPECT_EQ(shown[0], a);
    EXPECT_EQ(shown[1], a);
    // The first present of a new picture after a repeat becomes the blend of the new with the old;
    // its second present shows it plainly.
    EXPECT_EQ(shown[2], solid(n, smooth_blend_pixel(0xFF304050, 0xFF102030)));
    EXPECT_EQ(shown[3], b);
    EXPECT_EQ(shown[4], solid(n, smooth_blend_pixel(0xFF506070, 0xFF304050)));
    EXPECT_EQ(shown[5], c);
}

TEST_F(SmoothTest, EveryFrameNewIsNeverBlended) {
    const uint32_t n = 64;
    for (uint32_t i = 0; i < 5; i++) {
        const Picture p = solid(n, 0xFF000000 + i * 0x010101);
        // Without a repeated picture there is no pattern to fill in, so every frame passes through
        // unchanged.
        EXPECT_EQ(present(p, 8, 8), p) << "frame " << i;
    }
}

TEST_F(SmoothTest, ASceneCutIsShownHard) {
    const uint32_t n = 320 * 240;
    const Picture black = solid(n, 0xFF000000), white = solid(n, 0xFFFFFFFF);
    present(black, 320, 240);
    present(black, 320, 240);
    // Black to white in every sampled pixel is taken as a scene cut, so white is shown unblended
    // despite the repeat before it.
    EXPECT_EQ(present(white, 320, 240), white);
}

TEST_F(SmoothTest, AChangeOnlyInUnsampledPixelsStillBlends) {
    const uint32_t n = 320 * 240;
    const Picture a = solid(n, 0xFF000000);
    Picture b = a;
    // The samples at 0, 18, 36 and so on all stay black, so detection sees no cut, yet the blend
    // still covers pixel 1.
    b[1] = 0xFFFFFFFF; // stride 18: pixel 1 is never sampled
    present(a, 320, 240);
    present(a, 320, 240);
    const Picture shown = present(b, 320, 240);
    EXPECT_EQ(shown[1], smooth_blend_pixel(0xFFFFFFFF, 0xFF000000));
    // Pixel 0 is black in both pictures, and blending black with black gives black.
    EXPECT_EQ(shown[0], 0xFF000000u);
}

TEST_F(SmoothTest, ASizeChangeRestartsDetection) {
    const Picture a = solid(64, 0xFF102030), b = solid(128, 0xFF304050), c = solid(128, 0xFF506070);
    present(a, 8, 8);
    present(a, 8, 8);
    EXPECT_EQ(present(b, 16, 8), b) << "a size change never blends";
    // The new size discards the history, so c after b is not yet a repeat pattern.
    EXPECT_EQ(present(c, 16, 8), c) << "no repeat seen yet at the new size";
}

TEST_F(SmoothTest, NotAllowedOrOffResetsAndLeavesThePicture) {
    const Picture a = solid(64, 0xFF102030), b = solid(64, 0xFF304050);
    present(a, 8, 8);
    present(a, 8, 8);
    Picture shown = b;
    smooth_60_present(shown.data(), 8, 8, false);
    EXPECT_EQ(shown, b);
    // A disallowed present also invalidates the state, so detection starts over.
    EXPECT_FALSE(g_smooth_60_state.valid);
}

TEST(FrameBlend, MixesEachPresentWithThePreviousAndRestartsOnSizeChange) {
    Picture first = solid(16, 0xFF0000FF), second = solid(16, 0xFFFF0000), third = solid(16, 0xFFFF0000);
    frame_blend_present(first.data(), 16);
    EXPECT_EQ(first, solid(16, 0xFF0000FF));
    frame_blend_present(second.data(), 16);
    // With no earlier picture the first present passes unchanged; the second mixes blue and red to
    // 0xFF7F007F.
    EXPECT_EQ(second, solid(16, 0xFF7F007F));
    frame_blend_present(third.data(), 16);
    // Red blended with red gives 0xFFFE0000, not 0xFFFF0000: the stored previous is the raw second
    // picture, not the blended one shown.
    EXPECT_EQ(third[0], smooth_blend_pixel(0xFFFF0000, 0xFFFF0000)) << "the previous is kept unblended";
    Picture other = solid(8, 0xFF00FF00);
    frame_blend_present(other.data(), 8);
    // An 8-pixel present after 16-pixel ones has no previous of its size, so it passes through.
    EXPECT_EQ(other, solid(8, 0xFF00FF00));
}

// The blend runs several pixels at a time: every lane and the tail must give
// the per-pixel formula, also for pixels with every bit set and odd counts.
TEST(FrameBlend, WideLanesMatchThePerPixelFormula) {
    uint32_t seed = 12345;
    const auto next = [&seed] {
        // A fixed-seed generator gives the same pixels on every run.
        seed = seed * 1103515245u + 12345u;
        return seed ^ (seed >> 13);
    };
    // Together with 3 and 4, the odd 1027 makes sure the full-width lanes and a partial tail are
    // both exercised.
    for (uint32_t n : {1027u, 3u, 4u}) {
        Picture previous(n), now(n);
        for (uint32_t i = 0; i < n; i++) {
            // All-ones pixels in previous and zero-alpha white in now check the halving and the
            // forced alpha at the extremes.
            previous[i] = i % 7 == 0 ? 0xFFFFFFFFu : next();
            now[i] = i % 5 == 0 ? 0x00FFFFFFu : next();
        }
        Picture first = previous;
        // The first present only stores previous; its output is not checked.
        frame_blend_present(first.data(), n);
        Picture shown = now;
        frame_blend_present(shown.data(), n);
        for (uint32_t i = 0; i < n; i++)
            ASSERT_EQ(shown[i], smooth_blend_pixel(now[i], previous[i])) << "pixel " << i << " of " << n;
        Picture again = previous;
        frame_blend_present(again.data(), n);
        // Presenting previous again blends it with now, which proves the raw now, not the blended
        // output, was stored.
        ASSERT_EQ(again[n - 1], smooth_blend_pixel(previous[n - 1], now[n - 1])) << "the new picture was kept";
    }
}

// PSX_FRAME_BLEND is read once per process: "1" turns the blend on.
TEST(FrameBlendDeathTest, TheSwitchIsReadFromTheEnvironment) {
    // Each case runs in a child process, so setenv and the once-per-process read of the switch
    // cannot leak into other tests; exit code 3 means on.
    EXPECT_EXIT(
        {
            setenv("PSX_FRAME_BLEND", "1", 1);
            exit(frame_blend_enabled() ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(
        {
            setenv("PSX_FRAME_BLEND", "0", 1);
            exit(frame_blend_enabled() ? 3 : 4);
        },
        ::testing::ExitedWithCode(4), "");
}

} // namespace
