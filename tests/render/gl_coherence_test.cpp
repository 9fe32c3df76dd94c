// Coherence of the three VRAM copies on a real context: the upload queue
// against a live pipeline, pack passes, read-backs, dual raster, 24-bit
// display and re-staging after a state load.
#include "gl_fixture.h"

#include "gpu/software/sw_renderer.h"

#include <string.h>

namespace {

using namespace gl_test;
using gl_render::g_state;

// Each test gets a scale-1 GL context from start_gl, fresh drawing state and an empty upload
// queue. Event counts measured from gl_renderer_coh_total() therefore cover only the test's own
// work.
class GlCoherence : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(start_gl(&window_, 1)) << SDL_GetError();
        reset_drawing();
        gl_renderer_flush_cpu_uploads();
    }
    void TearDown() override {
        // Dual raster is switched off here, so the test that enables it does not carry the mode
        // into the next test.
        gl_renderer_set_cpu_auth_dual(0);
        gl_renderer_shutdown();
        if (window_)
            SDL_DestroyWindow(window_);
    }

    // Kinds of the events recorded since `from`.
    static std::vector<int> kinds_since(uint64_t from) {
        std::vector<int> kinds;
        // Sequence numbers the ring no longer holds make gl_renderer_coh_get return 0 and are
        // skipped. The list can therefore be shorter than total minus from.
        for (uint64_t seq = from; seq < gl_renderer_coh_total(); seq++) {
            GlCoherenceEvent e;
            if (gl_renderer_coh_get(seq, &e))
                kinds.push_back(e.kind);
        }
        return kinds;
    }
    static int count(const std::vector<int>& kinds, int kind) {
        return int(std::count(kinds.begin(), kinds.end(), kind));
    }

    SDL_Window* window_ = nullptr;
};

// The writes at x 0, 2, ..., 30 on row 7 stay queued as sixteen entries with no events. The
// seventeenth write flushes those sixteen in a single upload pass, one GL_COH_FLUSH each, and then
// sits alone in the queue at x 32.
TEST_F(GlCoherence, SeventeenthSpacedWriteUploadsTheFirstSixteenInOnePass) {
    const uint64_t from = gl_renderer_coh_total();
    const uint64_t passes = g_state.draws.upload_passes;
    for (int i = 0; i < 16; i++)
        gr_vram_write(i * 2, 7, 0x1234);
    EXPECT_EQ(g_state.queue_count, 16);
    EXPECT_EQ(kinds_since(from).size(), 0u);
    gr_vram_write(32, 7, 0x1234);
    const std::vector<int> kinds = kinds_since(from);
    EXPECT_EQ(count(kinds, GL_COH_FLUSH), 16);
    EXPECT_EQ(kinds.size(), 16u);
    EXPECT_EQ(g_state.draws.upload_passes, passes + 1);
    ASSERT_EQ(g_state.queue_count, 1);
    EXPECT_EQ(g_state.queue[0].x1, 32);
}

// Of the two words, 0x801F has bit 15 set and 0x7FFF does not. Both sit inside the packed
// rectangle (290, 30)–(320, 50), so the raw mirror must keep them word for word while the
// stencil's low bit copies bit 15.
TEST_F(GlCoherence, MaskBitWordsSurviveAPackAndProtectTheirPixels) {
    const uint16_t words[2] = {0x801F, 0x7FFF};
    gr_vram_transfer_in(300, 40, 2, 1, words);
    gl_renderer_flush_cpu_uploads();
    gl_render::pack_add(290, 30, 320, 50);
    gl_render::pack_flush();
    // Mirrors are 1024 x 512 words, indexed y * 1024 + x.
    std::vector<uint16_t> raw(1024 * 512);
    gl_render::read_raw_mirror(raw.data());
    EXPECT_EQ(raw[40 * 1024 + 300], 0x801F);
    EXPECT_EQ(raw[40 * 1024 + 301], 0x7FFF);
    std::vector<uint8_t> stencil(1024 * 512);
    gl_render::read_hires_stencil(stencil.data());
    EXPECT_EQ(stencil[40 * 1024 + 300] & 1, 1) << "the stencil mirrors bit 15";
    EXPECT_EQ(stencil[40 * 1024 + 301] & 1, 0);

    // The 10 x 10 rectangle at (296, 36) covers both words. Only the unmasked (301, 40) takes the
    // fill colour, 0x03E0.
    gp0({0xE6000002, 0x6000FF00, xy(296, 36), xy(10, 10)});
    gl_renderer_sync_cpu();
    EXPECT_EQ(gpu_get_vram()[40 * 1024 + 300], 0x801F) << "check-mask leaves the masked pixel";
    EXPECT_EQ(gpu_get_vram()[40 * 1024 + 301], 0x03E0);
}

// The first read comes right after SetUp and needs no read-back. Once a draw covers (5, 5), the
// next read costs one GL_COH_ENSURE. The read of (6, 6) after it costs none, because that
// read-back already brought the CPU copy up to date.
TEST_F(GlCoherence, ReadsBackOnlyWhenTheGpuDrew) {
    uint64_t from = gl_renderer_coh_total();
    EXPECT_EQ(gr_vram_read(5, 5), 0);
    EXPECT_EQ(count(kinds_since(from), GL_COH_ENSURE), 0) << "GPU-dirty clear: no read-back";
    gp0({0x6000F800, xy(0, 0), xy(8, 8)});
    from = gl_renderer_coh_total();
    EXPECT_EQ(gr_vram_read(5, 5), 0x03E0);
    EXPECT_EQ(count(kinds_since(from), GL_COH_ENSURE), 1);
    from = gl_renderer_coh_total();
    gr_vram_read(6, 6);
    EXPECT_EQ(count(kinds_since(from), GL_COH_ENSURE), 0);
}

// The expected VRAM comes from the software backend. The same stream is then drawn with GL in dual
// mode, starting from the same restaged VRAM. GL is never marked dirty, and syncing does no
// read-back, yet the CPU copy equals the software result.
TEST_F(GlCoherence, DualRasterKeepsTheSoftwareResultWithoutReadBack) {
    const std::vector<uint32_t> stream = {0x30FF0000, xy(30, 250), 0x0000FF00, xy(230, 260), 0x000000FF, xy(90, 450),
                                          0x80000000, xy(20, 250), xy(300, 100), xy(100, 100), 0x24808080,
                                          xy(400, 10), xy(0, 0), xy(500, 10), 0x0008u << 16 | xy(64, 0), xy(400, 90),
                                          xy(0, 64)};
    gr_set_backend(0);
    gpu_init();
    reset_drawing();
    gp0(stream);
    const std::vector<uint16_t> expect = vram_copy();

    gl_renderer_set_cpu_auth_dual(1);
    gr_set_backend(1);
    gpu_init();
    gl_renderer_restage_vram_after_savestate();
    reset_drawing();
    const uint64_t from = gl_renderer_coh_total();
    gp0(stream);
    // dirty starts at 1, so reading 0 proves gl_renderer_diag wrote it.
    int dirty = 1;
    gl_renderer_diag(&dirty, nullptr, nullptr);
    EXPECT_EQ(dirty, 0);
    gl_renderer_sync_cpu();
    EXPECT_TRUE(vram_copy() == expect);
    EXPECT_EQ(count(kinds_since(from), GL_COH_ENSURE), 0);
}

TEST_F(GlCoherence, TwentyFourBitFramesStayOnTheCpuUntilTheDisplayReturns) {
    gpu_write_gp1(0x05000000);                 // display origin (0, 0)
    gpu_write_gp1(0x08000011);                 // 320 wide, 24-bit
    gr_vram_write(900, 500, 0x1111);           // the first CPU write enters 24-bit mode
    gl_renderer_flush_cpu_uploads();
    const uint64_t from = gl_renderer_coh_total();
    std::vector<uint16_t> frame(480 * 240, 0x7C1F);
    // A 320-pixel 24-bit line takes 960 bytes, which is 480 words, so the frame is 480 x 240
    // words.
    gr_vram_transfer_in(0, 0, 480, 240, frame.data());
    gl_renderer_flush_cpu_uploads();
    std::vector<int> kinds = kinds_since(from);
    EXPECT_EQ(count(kinds, GL_COH_UPLOAD), 1);
    EXPECT_EQ(count(kinds, GL_COH_FLUSH), 0) << "the frame is shown from the CPU copy";
    // The band must span exactly the transferred 480 x 240 words.
    ASSERT_EQ(g_state.band_valid, 1);
    EXPECT_EQ(g_state.band.x2 - g_state.band.x1 + 1, 480);
    EXPECT_EQ(g_state.band.y2 - g_state.band.y1 + 1, 240);

    gpu_write_gp1(0x08000001); // back to 15-bit
    gr_vram_write(900, 500, 0x2222);
    std::vector<uint8_t> hires(1024 * 512 * 4);
    gl_render::read_hires(hires.data());
    std::vector<uint16_t> raw(1024 * 512);
    gl_render::read_raw_mirror(raw.data());
    // On a grid of every 17th row and 13th column, the raw mirror and the hi-res target must still
    // hold 0. None of the 24-bit frame reached the GPU copies.
    for (int y = 0; y < 240; y += 17)
        for (int x = 0; x < 480; x += 13) {
            ASSERT_EQ(raw[size_t(y) * 1024 + size_t(x)], 0) << x << "," << y;
            ASSERT_EQ(hires[(size_t(y) * 1024 + size_t(x)) * 4], 0) << x << "," << y;
        }
    EXPECT_EQ(g_state.forced_presents, 8);
}

TEST_F(GlCoherence, TextureQueuedBeforeTwentyFourBitIsStillUploaded) {
    // Queued while the GPU had drawn nothing, then 24-bit on and off: the
    // texture must still reach the GPU before it is sampled.
    std::vector<uint16_t> texture(64 * 64);
    // The values run from 1 to 0x0421 * 30 + 1 = 0x7BDF. None is zero and none has bit 15 set.
    for (size_t i = 0; i < texture.size(); i++)
        texture[i] = uint16_t(0x0421 * (i % 31) + 1);
    gr_vram_transfer_in(512, 256, 64, 64, texture.data());
    gpu_write_gp1(0x08000011);
    gr_vram_write(1000, 0, 1);
    gpu_write_gp1(0x08000001);
    gr_vram_write(1000, 1, 1);
    gp0({0xE1000000 | 0x18 | 2 << 7, 0x65000000, xy(10, 300), xy(0, 0), xy(64, 64)});
    gl_renderer_sync_cpu();
    // The sprite at (10, 300) must show the block uploaded at (512, 256), checked every 7th row
    // and 5th column.
    for (int y = 0; y < 64; y += 7)
        for (int x = 0; x < 64; x += 5)
            ASSERT_EQ(gpu_get_vram()[(300 + y) * 1024 + 10 + x], texture[size_t(y) * 64 + size_t(x)]) << x << "," << y;
}

TEST_F(GlCoherence, RestagedVramIsWhatTexturesSample) {
    // This writes the CPU copy directly, past the upload queue. Only the restage below makes the
    // GPU copy see these values.
    uint16_t* vram = gpu_get_vram();
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            vram[(256 + y) * 1024 + 512 + x] = uint16_t(0x1000 + x * 32 + y);
    gl_renderer_restage_vram_after_savestate();
    gp0({0xE1000000 | 0x18 | 2 << 7, 0x65000000, xy(10, 10), xy(0, 0), xy(64, 64)});
    gl_renderer_sync_cpu();
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            ASSERT_EQ(vram[(10 + y) * 1024 + 10 + x], uint16_t(0x1000 + x * 32 + y)) << x << "," << y;
}

// Each event records i & 1023 as x1, which identifies the event. Of the 70,000 recorded, base +
// 4464 is the oldest still held, so the ring keeps the newest 65,536. base + 70000 has not been
// recorded yet.
TEST_F(GlCoherence, OldEventsLeaveTheRing) {
    const uint64_t base = gl_renderer_coh_total();
    for (int i = 0; i < 70000; i++)
        gl_render::coh_record(GL_COH_DRAW, i & 1023, 0, 0, 0);
    GlCoherenceEvent e;
    EXPECT_EQ(gl_renderer_coh_get(base + 4463, &e), 0);
    ASSERT_EQ(gl_renderer_coh_get(base + 4464, &e), 1);
    // 4464 & 1023 = 368.
    EXPECT_EQ(e.x1, 4464 & 1023);
    EXPECT_EQ(gl_renderer_coh_get(base + 70000, &e), 0);
}

} // namespace
