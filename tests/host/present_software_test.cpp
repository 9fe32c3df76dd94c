// The software present path end to end, from GP0/GP1 words fed to the GPU
// to the pixels the window shows (read back through the screenshot
// capture), on SDL's dummy video driver: 60-frame smoothing, the
// PSX_FRAME_BLEND blend (on for this binary) and the OSD over the picture,
// and a 24-bit picture blacked where the GPU has no upload yet.
#include "debug/debug_commands.h"
#include "debug/debug_paths.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "host/config_layers.h"
#include "host/frame.h"
#include "host/host_services.h"
#include "host/host_shell.h"
#include "host/osd.h"
#include "host/present_ring.h"
#include "host/present_window.h"
#include "host/screenshot.h"
#include "host/smooth.h"
#include "platform/sdl3.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The host reads PSX_FRAME_BLEND once, at the first present; SDL reads its
// driver at each start of the video subsystem.
[[maybe_unused]] ::testing::Environment* const g_environment =
    test_support::binary_environment({{"SDL_VIDEODRIVER", "dummy"}, {"PSX_FRAME_BLEND", "1"}});

// GP0 fill colours, red in the low byte.
const uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kMagenta = 0xFF00FF;

struct Shot {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const {
        const uint8_t* p = &rgb[((size_t)y * w + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

struct PresentSoftwareTest : ::testing::Test {
    std::string dir;

    void SetUp() override {
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
        std::string pattern = (fs::temp_directory_path() / "tarnis-present-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        g_headless = false;
        g_video_renderer = 0;
        g_video_scale = 1;
        g_video_aa = 0;
        g_video_win_w = 640;
        g_video_win_w_explicit = true;
        gr_set_backend(0);
        gpu_init();
        ASSERT_TRUE(host_window_bring_up("present software", nullptr));
        ASSERT_FALSE(g_gl_active || g_vk_active);
        present_ring_reset_for_test();
        smooth_60_reset();
        host_osd_reset_for_test();
        gpu_write_gp1(0x08000001u); // 320 × 240, 15-bit
        gpu_write_gp1(0x03000000u); // display on
    }
    void TearDown() override {
        psx_smooth_60fps_set(0);
        host_osd_reset_for_test();
        host_window_tear_down();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static void fill_display(uint32_t bgr) {
        for (uint32_t w : {0x02000000u | bgr, 0u, 240u << 16 | 320u})
            gpu_write_gp0(w);
    }

    // Presents one frame and returns what the window showed.
    Shot present_and_capture() {
        const std::string path = dir + "/shot.png";
        const uint32_t seq = present_shot_seq();
        debug_server_set_debug_dir(dir.c_str());
        DebugOutput out;
        char error[64] = {};
        EXPECT_EQ(debug_output_open("shot.png", &out, error, sizeof error), 1) << error;
        EXPECT_TRUE(present_shot_request(&out));
        present_frame();
        Shot shot;
        EXPECT_EQ(present_shot_seq(), seq + 1) << "the present took the shot";
        EXPECT_TRUE(present_shot_ok());
        int channels = 0;
        stbi_uc* pixels = stbi_load(path.c_str(), &shot.w, &shot.h, &channels, 3);
        EXPECT_NE(pixels, nullptr) << stbi_failure_reason();
        if (pixels) {
            shot.rgb.assign(pixels, pixels + (size_t)shot.w * shot.h * 3);
            stbi_image_free(pixels);
        }
        return shot;
    }

    // The middle of the 4:3 picture area, centred in the window.
    static uint32_t picture_centre(const Shot& shot) { return shot.w > 0 ? shot.at(shot.w / 2, shot.h / 2) : 0xDEADu; }
};

// A A B B: the window shows A, A, the 50/50 mix, then B (red to magenta
// is motion; magenta to green is a scene cut, shown hard); the OSD message
// is drawn over the picture at its corner.
TEST_F(PresentSoftwareTest, SmoothingAndTheOsdReachTheWindow) {
    psx_smooth_60fps_set(1);
    host_osd_push("SMOOTH", 0);
    fill_display(kRed);
    EXPECT_EQ(picture_centre(present_and_capture()), 0xF80000u);
    EXPECT_EQ(picture_centre(present_and_capture()), 0xF80000u);
    fill_display(kMagenta);
    const Shot mixed = present_and_capture();
    EXPECT_EQ(picture_centre(mixed), 0xF8007Cu) << "half of each picture";
    EXPECT_EQ(picture_centre(present_and_capture()), 0xF800F8u);
    fill_display(kGreen);
    EXPECT_EQ(picture_centre(present_and_capture()), 0x00F800u) << "a scene cut is not mixed";

    // The message image sits 8 logical pixels in (the window is 640 × 480,
    // one pixel per logical pixel): its grey ground with white glyph blocks.
    ASSERT_EQ(mixed.w, 640);
    ASSERT_EQ(mixed.h, 480);
    EXPECT_EQ(mixed.at(9, 9), 0x202020u) << "the message's ground";
    int white = 0;
    for (int y = 8; y < 32; y++)
        for (int x = 8; x < 8 + 16 * 6 + 8; x++)
            white += mixed.at(x, y) == 0xFFFFFFu;
    EXPECT_GT(white, 6 * 8) << "the message's glyphs";
    EXPECT_EQ(mixed.at(8 + 16 * 6 + 40, 20), 0xF8007Cu) << "the picture right of the message";
}

// PSX_FRAME_BLEND=1 (this binary's environment): with smoothing off every
// present is mixed with the previous picture, which is kept unmixed.
TEST_F(PresentSoftwareTest, FrameBlendMixesEachPresentWithThePrevious) {
    ASSERT_TRUE(frame_blend_enabled()) << "the test runs with PSX_FRAME_BLEND=1";
    fill_display(kRed);
    EXPECT_EQ(picture_centre(present_and_capture()), 0xF80000u);
    fill_display(kBlue);
    EXPECT_EQ(picture_centre(present_and_capture()), 0x7C007Cu);
    EXPECT_EQ(picture_centre(present_and_capture()), 0x0000F8u);
}

// A 24-bit display whose uploads so far cover 200 of its 320 columns (300
// halfwords): the staged picture shows those and blacks the rest, on every
// line.
TEST_F(PresentSoftwareTest, TwentyFourBitPicturesShowOnlyWhatIsUploaded) {
    // Grey in VRAM everywhere, so a missing blackout would show.
    uint16_t* vram = gpu_get_vram();
    for (uint32_t i = 0; i < 1024 * 512; i++)
        vram[i] = 0x7777;
    gpu_write_gp1(0x08000011u); // 320 wide, 24-bit
    for (uint32_t w : {0xA0000000u, 0u, 240u << 16 | 300u})
        gpu_write_gp0(w);
    for (int i = 0; i < 300 * 240 / 2; i++)
        gpu_write_gp0(0xFFFFFFFFu);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    ASSERT_TRUE(info.is24);
    ASSERT_GT(info.height, 0);
    present_frame();
    PresentRingEntry entry;
    ASSERT_TRUE(present_ring_get(0, &entry));
    EXPECT_EQ(entry.kind, 1) << "24-bit frames are native 4:3";
    int wrong = 0;
    for (int32_t y = info.top_offset; y < info.top_offset + info.height && y < info.frame_height && wrong < 3; y++)
        for (int32_t x = 0; x < 320 && wrong < 3; x++) {
            const uint32_t want = x < 200 ? 0xFFFFFFFFu : 0xFF000000u;
            if (sdl_pixel_buf[(size_t)y * 320 + x] != want) {
                ADD_FAILURE() << "staged pixel (" << x << ", " << y << ")";
                wrong++;
            }
        }
}

// A display switched off is presented once; a screenshot asked later still
// gets its present, of the black window.
TEST_F(PresentSoftwareTest, ADisabledDisplayIsPresentedAgainForAScreenshot) {
    fill_display(kRed);
    gpu_write_gp1(0x03000001u); // display off
    present_frame();
    present_frame();
    const Shot shot = present_and_capture();
    ASSERT_EQ(shot.w, 640);
    EXPECT_EQ(picture_centre(shot), 0u);
}

} // namespace
