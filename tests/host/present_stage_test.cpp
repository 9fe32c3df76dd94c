// CPU staging of the display at scale 1, the software path's per-frame
// pixel work: every staged pixel must be the one the GPU's per-pixel
// read-out gives, across VRAM's edges, and a 24-bit frame must be black
// wherever the picture is not (the bands above and below it, the trailing
// margin), with nothing left of the buffer's previous contents.
#include "gpu/gpu.h"
#include "host/present_ring.h"
#include "host/present_window.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const uint32_t kBlack = 0xFF000000u, kStale = 0x12345678u;

struct PresentStageTest : ::testing::Test {
    void SetUp() override {
        gpu_init();
        gpu_set_screen_kind(0);
        depth24_on_savestate_loaded(false); // no movie cut-over pending
        uint16_t* v = gpu_get_vram();
        uint32_t seed = 99;
        for (uint32_t i = 0; i < 1024 * 512; i++) {
            seed = seed * 1664525u + 1013904223u;
            v[i] = uint16_t(seed >> 16);
        }
    }
};

TEST_F(PresentStageTest, FifteenBitRowsComeFromTheDisplayAreaAndWrap) {
    struct Case {
        int32_t x, y, width, height;
    } cases[] = {{0, 0, 320, 240}, {900, 400, 320, 240}, {5, 0, 640, 480}, {1023, 511, 256, 224}};
    for (const Case& c : cases) {
        const GpuDisplayInfo info = {c.x, c.y, c.width, c.height, c.height, 0, 0, 0, 0, 0};
        std::vector<uint32_t> out(size_t(c.width) * c.height + 1, kStale);
        present_stage_scanout(&info, out.data(), c.width, c.height);
        int wrong = 0;
        for (int32_t y = 0; y < c.height && wrong < 3; y++)
            for (int32_t x = 0; x < c.width && wrong < 3; x++)
                if (out[size_t(y) * c.width + x] != gpu_display_pixel_argb(&info, x, uint32_t(y))) {
                    ADD_FAILURE() << "display at (" << c.x << ", " << c.y << ") " << c.width << "x" << c.height
                                  << ": pixel (" << x << ", " << y << ")";
                    wrong++;
                }
        EXPECT_EQ(out.back(), kStale) << "staged past the picture";
    }
}

TEST_F(PresentStageTest, TwentyFourBitFramesAreBlackAroundThePicture) {
    struct Case {
        const char* what;
        int32_t x, height, frame_height, top_offset, top_cut;
        int32_t first_row, rows; // where the picture lands in the frame
    } cases[] = {
        {"picture fills the frame", 0, 240, 240, 0, 0, 0, 240},
        {"bands above and below", 0, 200, 240, 16, 0, 16, 200},
        {"cut at the frame's bottom", 0, 240, 240, 24, 4, 24, 216},
        {"a negative offset starts at the top", 0, 100, 240, -5, 0, 0, 100},
        {"an offset past the frame shows nothing", 0, 240, 240, 300, 0, 0, 0},
        {"no visible lines", 0, 0, 240, 0, 0, 0, 0},
        {"rows ending inside the VRAM row", 700, 240, 256, 8, 0, 8, 240},
    };
    const int32_t width = 320;
    for (const Case& c : cases) {
        const GpuDisplayInfo info = {c.x, 0, width, c.height, c.frame_height, c.top_offset, c.top_cut, 0, 1, 0};
        std::vector<uint32_t> out(size_t(width) * c.frame_height + 1, kStale);
        present_stage_scanout(&info, out.data(), width, c.frame_height);
        int wrong = 0;
        for (int32_t y = 0; y < c.frame_height && wrong < 3; y++) {
            const bool picture_row = y >= c.first_row && y < c.first_row + c.rows;
            for (int32_t x = 0; x < width && wrong < 3; x++) {
                // Nothing tells the GPU's upload edge here, so only the last
                // eight columns are the trailing margin.
                const uint32_t expected = picture_row && x < width - 8
                                              ? gpu_display_pixel_argb(&info, x, uint32_t(y - c.first_row + c.top_cut))
                                              : kBlack;
                if (out[size_t(y) * width + x] != expected) {
                    ADD_FAILURE() << c.what << ": pixel (" << x << ", " << y << ")";
                    wrong++;
                }
            }
        }
        EXPECT_EQ(out.back(), kStale) << c.what << ": staged past the frame";
    }
}

} // namespace
