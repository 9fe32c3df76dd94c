// The upload statistics behind PSX_RUNTIME_PERF_DIAG, which is read once
// per process: this binary runs once with the switch set and once without.
#include "gl_fixture.h"

#include <stdlib.h>

namespace {

using namespace gl_test;

TEST(GlRuntimeDiag, CountsUploadsOnlyWhenAsked) {
    SDL_Window* window = nullptr;
    ASSERT_TRUE(start_gl(&window, 1));
    gl_renderer_flush_cpu_uploads();
    for (int i = 0; i < 17; i++)
        gr_vram_write(i * 2, 3, 0x1234);
    gl_renderer_flush_cpu_uploads();
    uint64_t out[6];
    gl_renderer_runtime_diag(out);
    if (getenv("PSX_RUNTIME_PERF_DIAG")) {
        EXPECT_EQ(out[0], 3u);
        EXPECT_EQ(out[1], 18u);
        EXPECT_EQ(out[2], 524305u);
    } else {
        for (uint64_t v : out)
            EXPECT_EQ(v, 0u);
    }
    gl_renderer_shutdown();
    SDL_DestroyWindow(window);
}

} // namespace
