// The OpenGL renderer on a real context (Mesa's llvmpipe under X): start
// and stop, and every kind of GP0 drawing checked against the software
// rasteriser fed the same stream from the same VRAM.
#include "gl_fixture.h"

#include "render/gl/gl_procs.h"

#include <stdio.h>

#include <algorithm>
#include <string>

namespace {

using namespace gl_test;
using gl_render::g_state;

// Fixture holding at most one SDL window per test; TearDown shuts the renderer down before the
// window is destroyed, and clears the pointer so a repeated TearDown or a later start begins
// without a window.
class GlRenderer : public testing::Test {
protected:
    void TearDown() override {
        gl_renderer_shutdown();
        if (window_)
            SDL_DestroyWindow(window_);
        window_ = nullptr;
    }
    // Goes through the shared start_gl helper and keeps the window in window_, so TearDown
    // destroys it even when an assertion ends the test early.
    bool start(int scale) {
        return start_gl(&window_, scale);
    }
    SDL_Window* window_ = nullptr;
};

// ---- start and stop -----------------------------------------------------------

TEST_F(GlRenderer, StartsAtTheRequestedScaleAndQueuesTheWholeVram) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(start(2));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    EXPECT_NE(out.find("tarnis: OpenGL context created (" + version + ")\n"), std::string::npos) << out;
    EXPECT_NE(out.find("tarnis: GL GPU pipeline ready (internal scale 2x, mask-bit stencil, texture window, GPU "
                       "copy/upload)\n"),
              std::string::npos)
        << out;
    // gl_renderer_diag fills five ints here. Right after start they read 1, 0, 0, 1023, 511: one
    // upload whose box runs from (0,0) to (1023,511), which is all 1024x512 of VRAM, as the test's
    // name says.
    int uploads[5];
    gl_renderer_diag(nullptr, uploads, nullptr);
    EXPECT_EQ(uploads[0], 1);
    EXPECT_EQ(uploads[1], 0);
    EXPECT_EQ(uploads[2], 0);
    EXPECT_EQ(uploads[3], 1023);
    EXPECT_EQ(uploads[4], 511);

    // The new scale is only stored: gr_scale still reports the 2 the context was started with.
    gr_set_scale(4);
    EXPECT_EQ(gr_scale(), 2) << "a new scale waits for the next start";
}

TEST_F(GlRenderer, DualRasterAnnouncesItself) {
    // The dual-raster switch must be set before start, because the ready line is printed during
    // start; it is set back to 0 at the end so later tests in this binary start in the normal
    // mode.
    gl_renderer_set_cpu_auth_dual(1);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(start(2));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("tarnis: GL GPU pipeline ready (dual-raster, internal scale 2x, SW@1x authority, no FBO "
                       "readback)\n"),
              std::string::npos)
        << out;
    gl_renderer_set_cpu_auth_dual(0);
}

TEST_F(GlRenderer, RefusedSwapIntervals) {
    // Mesa under Xvfb refuses every interval: a negative one falls back to 1,
    // the others stay stored as asked.
    gl_renderer_set_swap_interval(-1);
    window_ = open_window();
    ASSERT_NE(window_, nullptr);
    gr_set_backend(1);
    // The interval of -1 was asked for before any context existed; it is applied during init, and
    // after Mesa refuses it the stored value reads 1.
    ASSERT_TRUE(gl_renderer_init_context(window_));
    EXPECT_EQ(gl_renderer_swap_interval(), 1);
    gl_renderer_set_swap_interval(-1);
    EXPECT_EQ(gl_renderer_swap_interval(), 1);
    gl_renderer_set_swap_interval(2);
    EXPECT_EQ(gl_renderer_swap_interval(), 2);
    gl_renderer_set_swap_interval(0);
    EXPECT_EQ(gl_renderer_swap_interval(), 0);
}

TEST_F(GlRenderer, ShutDownReadsBackAndCanBeRepeated) {
    ASSERT_TRUE(start(1));
    reset_drawing();
    // Flat triangle command 0x20 with 0xFF in the low (red) byte, at (10,10), (60,10), (10,60);
    // (20,20) is inside it. Full red becomes 31 in the low 5 bits of a 15-bit pixel, hence 0x001F
    // later.
    gp0({0x200000FF, xy(10, 10), xy(60, 10), xy(10, 60)});
    // Index 20 * 1024 + 20 is pixel (20,20) in the 1024-wide CPU copy, still zero because the
    // drawing lives only on the GPU.
    EXPECT_EQ(gpu_get_vram()[20 * 1024 + 20], 0) << "the CPU copy is not read back before it is needed";
    // Shutdown brings the GPU picture back into the CPU copy, so the triangle's pixel now holds
    // 0x001F.
    gl_renderer_shutdown();
    EXPECT_EQ(gpu_get_vram()[20 * 1024 + 20], 0x001F);
    // A second shutdown must do nothing harmful and leave raster_ok at 0, and a fresh start
    // afterwards must still succeed.
    gl_renderer_shutdown();
    EXPECT_EQ(g_state.raster_ok, 0);
    ASSERT_TRUE(start(1)) << "a new start works";
}

TEST_F(GlRenderer, WindowWithoutOpenGlFallsBackToSoftware) {
    // A window opened with 0, which per this test's name has no OpenGL support, so context
    // creation has to fail.
    window_ = open_window(0);
    ASSERT_NE(window_, nullptr);
    gr_set_backend(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_init_context(window_), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 only matches at the start, so this checks that the output begins with
    // the failure prefix.
    EXPECT_EQ(out.rfind("tarnis: GL context creation failed (", 0), 0u) << out;
    // After the failed GL start the GPU core is initialised again and the same triangle must be
    // drawn by the software rasteriser.
    gpu_init();
    reset_drawing();
    gp0({0x200000FF, xy(10, 10), xy(60, 10), xy(10, 60)});
    EXPECT_EQ(gpu_get_vram()[20 * 1024 + 20], 0x001F) << "GP0 drawing reaches vram through the software rasteriser";
}

TEST_F(GlRenderer, BrokenShaderStageIsReported) {
    ASSERT_TRUE(start(1));
    testing::internal::CaptureStdout();
    // The vertex stage is valid and the fragment stage uses undefined_name, so only the fragment
    // compile fails; a return of 0 means no program was built.
    EXPECT_EQ(build_program_ex("#version 330\nvoid main() { gl_Position = vec4(0.0); }\n",
                               "#version 330\nout vec4 frag;\nvoid main() { frag = undefined_name; }\n", 0),
              0u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("tarnis: GL shader compile failed: ", 0), 0u) << out;
    // Output longer than the bare prefix plus newline proves that the compiler's info log was
    // printed after it.
    EXPECT_GT(out.size(), strlen("tarnis: GL shader compile failed: \n")) << "the info log follows";
}

} // namespace
