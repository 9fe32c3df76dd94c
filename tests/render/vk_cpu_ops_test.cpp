// The Vulkan backend's CPU-side operations on Mesa's software device: fills,
// pixel and block access and their uploads, 24-bit video's transfers, the
// restage after a state load and an upload that finds no staging buffer.
// The GPU core's display state is substituted, so each case sets the mode
// it needs; what reached the GPU is proven by zeroing `vram` and reading
// the GPU copy back.
#include "gpu/gpu.h"
#include "platform/sdl3.h"
#include "render/vk/vk_internal.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

using namespace vk_render;

namespace {

// Stands in for the core's 24-bit display flag; read by both substituted display functions below.
bool g_depth24;
// Substituted display state returned by gpu_get_display_info; its is24 field is overwritten from
// g_depth24 on each call.
GpuDisplayInfo g_display{0, 0, 320, 240, 263, 0, 0, 0, 0, 0};
// Counts calls to gpu_depth24_upload_span_reset, so a test can see when the backend resets the
// core's span.
int g_span_resets;
// How many coming vkCreateBuffer calls should fail with VK_ERROR_OUT_OF_DEVICE_MEMORY; each
// failure uses up one.
int g_fail_buffers;

} // namespace

extern "C" {
// These C definitions replace the GPU core's, so each test sets the display mode it needs through
// the globals above.
void gpu_get_display_info(GpuDisplayInfo* out) {
    *out = g_display;
    out->is24 = g_depth24;
}
int32_t gpu_display_is_depth24(void) {
    return g_depth24;
}
void gpu_depth24_upload_span_reset(void) {
    g_span_resets++;
}
}

namespace {

// Real entry points, captured when the hooked lookups first run, so that the wrappers can forward
// to them.
PFN_vkGetDeviceProcAddr g_real_gdpa;
PFN_vkCreateBuffer g_real_create_buffer;

// Fails while g_fail_buffers is positive, counting it down, and otherwise forwards to the real
// vkCreateBuffer.
VkResult VKAPI_CALL failing_create_buffer(VkDevice device, const VkBufferCreateInfo* info,
                                          const VkAllocationCallbacks* alloc, VkBuffer* buffer) {
    if (g_fail_buffers > 0) {
        g_fail_buffers--;
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    return g_real_create_buffer(device, info, alloc, buffer);
}

// Device-level lookup: only vkCreateBuffer is swapped, after its real pointer is saved; every
// other name passes through.
PFN_vkVoidFunction VKAPI_CALL wrapping_gdpa(VkDevice device, const char* name) {
    if (strcmp(name, "vkCreateBuffer") == 0) {
        g_real_create_buffer = reinterpret_cast<PFN_vkCreateBuffer>(g_real_gdpa(device, name));
        return reinterpret_cast<PFN_vkVoidFunction>(failing_create_buffer);
    }
    return g_real_gdpa(device, name);
}

// Installed as g_gipa_hook. It intercepts vkGetDeviceProcAddr, so the device functions the backend
// loads go through wrapping_gdpa and vkCreateBuffer reaches failing_create_buffer.
PFN_vkVoidFunction VKAPI_CALL wrapping_gipa(VkInstance instance, const char* name) {
    if (strcmp(name, "vkGetDeviceProcAddr") == 0) {
        g_real_gdpa = reinterpret_cast<PFN_vkGetDeviceProcAddr>(g_sdl_gipa(instance, name));
        return reinterpret_cast<PFN_vkVoidFunction>(wrapping_gdpa);
    }
    return g_sdl_gipa(instance, name);
}

struct Renderer : testing::Test {
    // The CPU copy of VRAM, 1024x512 words, handed to the backend through vkb_init.
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    SDL_Window* window = nullptr;

    // The namespace globals outlive each test, so they are reset here before anything reads them.
    void SetUp() override {
        g_depth24 = false;
        g_span_resets = 0;
        g_fail_buffers = 0;
        for (size_t i = 0; i < vram.size(); i++)
            vram[i] = uint16_t(i * 40503u >> 3);
        // SDL video is initialised only once per process and reused by later tests.
        ASSERT_TRUE(SDL_WasInit(SDL_INIT_VIDEO) || SDL_Init(SDL_INIT_VIDEO));
        window = SDL_CreateWindow("tarnis vulkan cpu ops", 320, 240, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr);
        vkb_init(vram.data());
        set_scale(2);
        vk_renderer_set_present_mode(0);
        // The hook must be in place before init_context, because the backend looks its Vulkan
        // functions up during init.
        g_gipa_hook = wrapping_gipa;
        // Init messages are captured and printed only if init fails.
        testing::internal::CaptureStdout();
        int ok = vk_renderer_init_context(window);
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, 1) << out;
    }
    void TearDown() override {
        // The renderer is shut down before the hook is cleared and the window destroyed.
        vk_renderer_shutdown();
        g_gipa_hook = nullptr;
        if (window)
            SDL_DestroyWindow(window);
    }
    // What the GPU holds: `vram` zeroed, then read back.
    std::vector<uint16_t> gpu_copy() {
        // Pending CPU writes are flushed and all of VRAM is marked for packing; zeroing `vram`
        // first means that anything present after the sync came from the GPU.
        flush_cpu_upload();
        mark_pack_box(0, 0, 1023, 511);
        std::fill(vram.begin(), vram.end(), 0);
        vk_renderer_sync_cpu();
        return vram;
    }
};

// Reads (x, y) from a row-major copy 1024 words wide.
uint16_t at(const std::vector<uint16_t>& v, int x, int y) {
    return v[size_t(y) * 1024 + size_t(x)];
}

} // namespace

TEST_F(Renderer, FillCrossingBothEdgesReachesTheGpuInFourParts) {
    // A 32x32 fill at (1010,500) wraps on both axes: columns 1010..1023 and 0..17 (14 + 18), rows
    // 500..511 and 0..19 (12 + 20), which gives four parts. The points checked are the corners of
    // each part.
    vkb_fill_rect(1010, 500, 32, 32, 0x7C1F);
    std::vector<uint16_t> gpu = gpu_copy();
    for (auto [x, y] : {std::pair{1010, 500}, {1023, 511}, {0, 500}, {17, 511}, {1010, 0}, {1023, 19}, {0, 0},
                        {17, 19}})
        EXPECT_EQ(at(gpu, x, y), 0x7C1F) << x << "," << y;
    // Column 18 and column 1009 lie just outside the wrapped fill.
    EXPECT_NE(at(gpu, 18, 0), 0x7C1F);
    EXPECT_NE(at(gpu, 1009, 500), 0x7C1F);
}

TEST_F(Renderer, PixelAndBlockAccessWrapAndUpload) {
    // (1029, 519) wraps to (5, 7), as the read shows.
    vkb_vram_write(1024 + 5, 512 + 7, 0x8123);
    EXPECT_EQ(vkb_vram_read(5, 7), 0x8123);
    std::vector<uint16_t> block(4 * 3);
    for (size_t i = 0; i < block.size(); i++)
        block[i] = uint16_t(0x8000 | i);
    // A 4x3 block at (1022,510) wraps to columns 1022, 1023, 0, 1 and rows 510, 511, 0. The word
    // index is row * 4 + column, so (1,510) holds 3, (1023,0) holds 9 and (1,0) holds 11.
    vkb_vram_transfer_in(1022, 510, 4, 3, block.data());
    std::vector<uint16_t> out(4 * 3, 0xFFFF);
    vkb_vram_transfer_out(1022, 510, 4, 3, out.data());
    EXPECT_EQ(out, block);
    // A width of 0 must leave `out` holding the block it already had.
    vkb_vram_transfer_out(0, 0, 0, 3, out.data());
    EXPECT_EQ(out, block) << "an empty area writes nothing";
    std::vector<uint16_t> gpu = gpu_copy();
    EXPECT_EQ(at(gpu, 5, 7), 0x8123);
    EXPECT_EQ(at(gpu, 1022, 510), 0x8000);
    EXPECT_EQ(at(gpu, 1, 510), 0x8003);
    EXPECT_EQ(at(gpu, 1023, 0), 0x8009);
    EXPECT_EQ(at(gpu, 1, 0), 0x800B);
}

TEST_F(Renderer, Depth24FramesStayOffTheQueue) {
    // A 480x240 frame; with g_depth24 set it is not queued (count 0), and the backend's scanout
    // band covers 0..479 by 0..239 instead.
    std::vector<uint16_t> frame(480 * 240, 0x1234);
    g_depth24 = true;
    vkb_vram_transfer_in(0, 0, 480, 240, frame.data());
    EXPECT_EQ(s_up.count, 0);
    DirtyBox band = depth24_scanout_band();
    ASSERT_TRUE(band.valid);
    EXPECT_EQ(band.x2, 479);
    EXPECT_EQ(band.y2, 239);
    // A 16x16 block at (600,300), outside that band, is queued as usual.
    vkb_vram_transfer_in(600, 300, 16, 16, frame.data());
    EXPECT_EQ(s_up.count, 1);
    std::vector<uint16_t> all(1024 * 512, 0x0421);
    // A whole-VRAM transfer in 24-bit mode is still queued and reaches the GPU in full.
    vkb_vram_transfer_in(0, 0, 1024, 512, all.data());
    EXPECT_GE(s_up.count, 1);
    EXPECT_EQ(gpu_copy(), all) << "a whole-VRAM transfer is uploaded";
    g_depth24 = false;
    // The first write after leaving 24-bit mode triggers exactly one span reset.
    vkb_vram_write(0, 0, 1);
    EXPECT_EQ(g_span_resets, 1) << "leaving 24-bit mode resets the core's span";
}

TEST_F(Renderer, TextureSentBeforeEnteringDepth24SurvivesTheTransition) {
    std::vector<uint16_t> texture(64 * 64);
    for (size_t i = 0; i < texture.size(); i++)
        texture[i] = uint16_t(0x8000 | (i * 7));
    // The texture is queued while the display is 15-bit; the 24-bit write and the switch back must
    // not drop it.
    vkb_vram_transfer_in(640, 300, 64, 64, texture.data());
    g_depth24 = true;
    vkb_vram_write(0, 0, 0x0001);
    g_depth24 = false;
    vkb_vram_write(1, 0, 0x0002);
    std::vector<uint16_t> gpu = gpu_copy();
    size_t bad = 0;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            bad += at(gpu, 640 + x, 300 + y) != texture[size_t(y) * 64 + x];
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(at(gpu, 1, 0), 0x0002);
}

TEST_F(Renderer, RestageReplacesTheGpuCopyFromVram) {
    // The new pattern is written straight into `vram`, bypassing the backend, so only the restage
    // can bring it to the GPU.
    for (size_t i = 0; i < vram.size(); i++)
        vram[i] = uint16_t(i * 2654435761u >> 16);
    std::vector<uint16_t> want = vram;
    // The restage puts the data on the GPU directly: the upload queue stays empty, yet the GPU
    // copy matches.
    vk_renderer_restage_vram_after_savestate();
    EXPECT_EQ(s_up.count, 0);
    EXPECT_EQ(gpu_copy(), want);
    g_depth24 = true;
    vk_renderer_restage_vram_after_savestate();
    EXPECT_TRUE(depth24_scanout_band().valid) << "a 24-bit display marks its band again";
}

TEST_F(Renderer, UploadWithoutStagingKeepsItsRectanglesForTheNextFlush) {
    // Hold both of start-up's cached buffers, so the upload must make new
    // ones, and make that fail once.
    VkBuffer b1, b2;
    VkDeviceMemory m1, m2;
    void *p1, *p2;
    // Returns 1 on success; the sizes are 2u << 20 = 2097152 and 1u << 20 = 1048576 bytes.
    ASSERT_EQ(make_staging(2u << 20, &b1, &m1, &p1), 1);
    ASSERT_EQ(make_staging(1u << 20, &b2, &m2, &p2), 1);
    vkb_vram_write(100, 100, 0x8421);
    g_fail_buffers = 1;
    flush_cpu_upload();
    // The count reaching 0 proves that the flush tried to create a buffer and was refused.
    EXPECT_EQ(g_fail_buffers, 0);
    EXPECT_EQ(s_up.count, 1) << "the rectangle is queued again";
    // With the held buffers released, the flush inside gpu_copy can stage, and the requeued pixel
    // arrives.
    staging_release(b1, m1);
    staging_release(b2, m2);
    std::vector<uint16_t> gpu = gpu_copy();
    EXPECT_EQ(at(gpu, 100, 100), 0x8421);
}
