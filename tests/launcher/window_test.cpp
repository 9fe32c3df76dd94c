// The launcher's window on a real display: its fitted size, context and
// metrics, textures with and without a colour key read back from OpenGL,
// and whether SDL survives close and a failed open.
#include "debug/png.h"
#include "tests/launcher/window_fixture.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <stdlib.h>

#include <vector>

namespace {

using window_test::in_child;

TEST(LauncherWindow, FittingTheRequestToTheUsableScreen) {
    const struct {
        int usable_w, usable_h, width, height;
    } cases[] = {
        {1280, 720, 820, 656}, {1000, 700, 820, 636}, {800, 600, 670, 536},    {64, 900, 1100, 880},
        {900, 64, 1100, 880},  {0, 0, 1100, 880},     {1920, 1080, 1100, 880}, {1164, 944, 1100, 880},
    };
    // Both a tiny usable side (64) and a zero area leave the 1100x880 request unchanged, as does
    // 1164x944, which is exactly 64 larger on each side.
    for (const auto& c : cases) {
        int w = 1100, h = 880;
        launcher_platform_fit_size(c.usable_w, c.usable_h, &w, &h);
        EXPECT_EQ(w, c.width) << c.usable_w << "x" << c.usable_h;
        EXPECT_EQ(h, c.height) << c.usable_w << "x" << c.usable_h;
    }
}

bool display_1000x700(SDL_DisplayID, SDL_Rect* out) {
    *out = SDL_Rect{0, 0, 1000, 700};
    return true;
}

TEST(LauncherWindow, OpenedWindowsHaveTheFittedSizeAndA33CoreContext) {
    in_child([] {
        sdl3_test_usable_bounds = display_1000x700;
        const struct {
            const char* forced;
            int width, height;
        } cases[] = {{"1280x720", 820, 656}, {"1000x700", 820, 636}, {"800x600", 670, 536},
                     {"64x900", 1100, 880},  {"abc", 820, 636},      {"0x0", 820, 636}};
        for (const auto& c : cases) {
            setenv("LNG_FORCE_USABLE_BOUNDS", c.forced, 1);
            LauncherPlatform p;
            // This is set beforehand so the check below shows that open resets it.
            p.quit_requested = 1;
            ASSERT_EQ(launcher_platform_open(&p, "Fit", 1100, 880), 1) << SDL_GetError();
            EXPECT_EQ(p.width, c.width) << c.forced;
            EXPECT_EQ(p.height, c.height) << c.forced;
            EXPECT_EQ(p.pixel_width, c.width);
            EXPECT_EQ(p.display_scale, 1.0f);
            EXPECT_EQ(p.quit_requested, 0) << "open clears the record";
            GLint major = 0, minor = 0, profile = 0;
            glGetIntegerv(GL_MAJOR_VERSION, &major);
            glGetIntegerv(GL_MINOR_VERSION, &minor);
            glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
            // Combining major and minor as major*10+minor turns 3.3 into 33, and 4.6 into 46.
            EXPECT_GE(major * 10 + minor, 33);
            EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
            launcher_platform_close(&p);
            EXPECT_EQ(p.window, nullptr);
            EXPECT_EQ(p.gl_context, nullptr);
        }
    });
}

// A 3 x 1 RGB image: the key colour, one 24 off on every channel, one 25 off on one.
std::string write_key_image(const std::string& dir) {
    // Red moves 124 and 125 away from 100. Green 126 is 24 from 150, and blue 224 is 24 from 200.
    const uint8_t rgb[9] = {100, 150, 200, 124, 126, 224, 125, 150, 200};
    const std::string path = dir + "/key.png";
    EXPECT_EQ(png_write_rgb_file(path.c_str(), rgb, 3, 1), 1);
    return path;
}

TEST(LauncherWindow, TexturesAndTheColourKey) {
    in_child([] {
        LauncherPlatform p;
        ASSERT_EQ(launcher_platform_open(&p, nullptr, 64, 48), 1);
        // The image goes into the child's fresh folder, which is its working directory.
        const std::string image = write_key_image(".");
        struct Case {
            const char* what;
            LauncherTexture texture;
            std::vector<int> alpha;
        } cases[] = {
            {"tolerance 24", launcher_texture_load_colorkey(image.c_str(), 24), {0, 0, 255}},
            {"a negative tolerance keys the exact colour",
             launcher_texture_load_colorkey(image.c_str(), -5),
             {0, 255, 255}},
            {"no key", launcher_texture_load(image.c_str()), {255, 255, 255}},
        };
        for (Case& c : cases) {
            ASSERT_NE(c.texture.id, 0u) << c.what;
            EXPECT_EQ(c.texture.width, 3);
            EXPECT_EQ(c.texture.height, 1);
            EXPECT_EQ(window_test::texture_alphas(c.texture), c.alpha) << c.what;
            launcher_texture_free(&c.texture);
            EXPECT_EQ(c.texture.id, 0u);
            EXPECT_EQ(c.texture.width, 3) << "the size stays";
        }
        const uint8_t one[3] = {9, 9, 9};
        ASSERT_EQ(png_write_rgb_file("one.png", one, 1, 1), 1);
        LauncherTexture single = launcher_texture_load_colorkey("one.png", 0);
        // With tolerance 0, the one pixel is the key colour, so it gets alpha 0.
        EXPECT_EQ(window_test::texture_alphas(single), std::vector<int>{0}) << "a 1 x 1 image is all key";
        launcher_texture_free(&single);
        // A null texture is accepted.
        launcher_texture_free(nullptr);

        const LauncherTexture missing = launcher_texture_load("missing.png");
        EXPECT_EQ(missing.id, 0u);
        EXPECT_EQ(missing.width, 0);
        EXPECT_EQ(missing.height, 0);
        int w = -1, h = -1;
        EXPECT_EQ(launcher_image_load_rgba("", &w, &h), nullptr);
        // The width pointer may be null. Byte 8 is the red of the third pixel, since each pixel
        // takes 4 bytes.
        uint8_t* pixels = launcher_image_load_rgba(image.c_str(), nullptr, &h);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(h, 1);
        EXPECT_EQ(pixels[4 * 2], 125);
        launcher_image_free(pixels);

        launcher_platform_set_icon(&p, image.c_str());
        // Neither a missing icon file nor presenting after close stops the child.
        launcher_platform_set_icon(&p, "missing.png");
        launcher_platform_present(&p);
        launcher_platform_close(&p);
        launcher_platform_present(&p);
    });
}

TEST(LauncherWindow, SdlSurvivesCloseWhenTheHostKeepsIt) {
    child::Result r = in_child([] {
        // With 0, the host keeps SDL, so closing the window must not shut SDL down.
        launcher_platform_set_quit_sdl(0);
        LauncherPlatform p;
        ASSERT_EQ(launcher_platform_open(&p, "Keep", 64, 48), 1);
        launcher_platform_close(&p);
        EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "SDL still running after close";
        // A second close, and a close with a null platform, are accepted.
        launcher_platform_close(&p);
        launcher_platform_close(nullptr);
        SDL_Quit();

        // No OpenGL on the dummy driver: the window cannot be made.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        EXPECT_EQ(launcher_platform_open(&p, "Fail", 64, 48), 0);
        EXPECT_EQ(p.window, nullptr);
        EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "SDL still running after a failed open";
        // With 1, the launcher owns SDL, so a failed open also shuts SDL down.
        launcher_platform_set_quit_sdl(1);
        EXPECT_EQ(launcher_platform_open(&p, "Fail", 64, 48), 0);
        EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "shut down when the launcher owns SDL";
        launcher_platform_close(&p);
    });
    // The failure message is checked here in the parent, from the child's standard error.
    EXPECT_NE(r.stderr_text.find("[launcher] SDL_CreateWindow failed: "), std::string::npos) << r.stderr_text;
}

} // namespace
