// The Vulkan renderer on Mesa's software device under an X display: start,
// failures with their one line, shut-down, pipelines, the upload and
// read-back round trip and presentation with its frame records.
#include "platform/sdl3.h"
#include "render/vk/vk_internal.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace vk_render;

namespace {

// Initialises SDL video once across the tests and returns null if that fails.
SDL_Window* open_window(Uint32 flags) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_Init(SDL_INIT_VIDEO))
        return nullptr;
    return SDL_CreateWindow("tarnis vulkan test", 640, 480, flags);
}

// Starts the renderer in its constructor, with stdout captured into out and the result in ok. The
// destructor shuts the renderer down and destroys the window, so every test ends with the renderer
// stopped.
struct Started {
    SDL_Window* window = nullptr;
    std::string out;
    int ok = 0;
    Started(int scale, Uint32 flags = SDL_WINDOW_VULKAN) {
        window = open_window(flags);
        set_scale(scale);
        // Present mode 0 is set before start-up so every test starts with the same mode.
        vk_renderer_set_present_mode(0);
        testing::internal::CaptureStdout();
        ok = window ? vk_renderer_init_context(window) : 0;
        out = testing::internal::GetCapturedStdout();
    }
    ~Started() {
        vk_renderer_shutdown();
        if (window)
            SDL_DestroyWindow(window);
    }
};

// CPU-side VRAM of 1024x512 16-bit words, shared by all tests and passed to vkb_init before each
// start.
std::vector<uint16_t> g_vram(1024 * 512);

PFN_vkGetDeviceProcAddr g_real_gdpa;
const char* g_hidden;

// A replacement for vkMapMemory that always fails, used to make start-up meet an unmappable
// buffer.
VkResult VKAPI_CALL failing_map(VkDevice, VkDeviceMemory, VkDeviceSize, VkDeviceSize, VkMemoryMapFlags, void**) {
    return VK_ERROR_MEMORY_MAP_FAILED;
}
bool g_fail_map;

// Device-level lookups pass through here. The hidden name resolves to null, vkMapMemory resolves
// to failing_map while g_fail_map is set, and every other name goes to the real
// vkGetDeviceProcAddr.
PFN_vkVoidFunction VKAPI_CALL hiding_gdpa(VkDevice device, const char* name) {
    if (g_hidden && strcmp(name, g_hidden) == 0)
        return nullptr;
    if (g_fail_map && strcmp(name, "vkMapMemory") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(failing_map);
    return g_real_gdpa(device, name);
}

// Used as the instance-level lookup. It hides g_hidden, saves the real vkGetDeviceProcAddr and
// returns hiding_gdpa in its place, so device functions are filtered too.
PFN_vkVoidFunction VKAPI_CALL hiding_gipa(VkInstance instance, const char* name) {
    if (g_hidden && strcmp(name, g_hidden) == 0)
        return nullptr;
    if (strcmp(name, "vkGetDeviceProcAddr") == 0) {
        g_real_gdpa = reinterpret_cast<PFN_vkGetDeviceProcAddr>(g_sdl_gipa(instance, name));
        return reinterpret_cast<PFN_vkVoidFunction>(hiding_gdpa);
    }
    return g_sdl_gipa(instance, name);
}

} // namespace

TEST(VkRenderer, StartsAtScalesOneAndFourAndStopsTwice) {
    // Two shutdown calls in a row check that a repeated shutdown is harmless; the Started
    // destructor then calls it a third time.
    for (int scale : {1, 4}) {
        vkb_init(g_vram.data());
        Started s(scale);
        ASSERT_EQ(s.ok, 1) << s.out;
        EXPECT_NE(s.out.find("tarnis: vulkan: device = "), std::string::npos) << s.out;
        EXPECT_NE(s.out.find("tarnis: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n"),
                  std::string::npos);
        vk_renderer_shutdown();
        vk_renderer_shutdown();
    }
}

TEST(VkRenderer, FailuresPrintOneLine) {
    {
        // Flags 0 leave out SDL_WINDOW_VULKAN, so surface creation fails.
        Started s(1, 0);
        EXPECT_EQ(s.ok, 0);
        EXPECT_EQ(s.out, "tarnis: vulkan: SDL_Vulkan_CreateSurface failed\n");
    }
    // One instance-level function and one device-level command are hidden in turn. Each must stop
    // start-up with its "missing" line, and "ready" must never be printed.
    struct {
        const char* hidden;
        const char* line;
    } cases[] = {{"vkEnumerateInstanceLayerProperties", "tarnis: vulkan: missing vkEnumerateInstanceLayerProperties\n"},
                 {"vkCmdClearAttachments", "tarnis: vulkan: missing vkCmdClearAttachments\n"}};
    for (auto& c : cases) {
        g_hidden = c.hidden;
        g_gipa_hook = hiding_gipa;
        // The hook needs SDL's own pointer, known after the library loads.
        SDL_Vulkan_LoadLibrary(nullptr);
        g_sdl_gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
        Started s(1);
        // Balances the SDL_Vulkan_LoadLibrary above and restores the normal lookup before the next
        // case.
        SDL_Vulkan_UnloadLibrary();
        g_gipa_hook = nullptr;
        g_hidden = nullptr;
        EXPECT_EQ(s.ok, 0);
        EXPECT_NE(s.out.find(c.line), std::string::npos) << s.out;
        EXPECT_EQ(s.out.find("ready"), std::string::npos);
    }
    // An unmappable vertex buffer stops start-up rather than leave drawing
    // to write through null.
    g_fail_map = true;
    g_gipa_hook = hiding_gipa;
    SDL_Vulkan_LoadLibrary(nullptr);
    g_sdl_gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
    {
        Started s(1);
        EXPECT_EQ(s.ok, 0);
        // The device name varies by driver, so it is cut from the output itself; 25 is the length
        // of "tarnis: vulkan: device = ". The output must be exactly that line followed by the
        // vertex buffer failure.
        EXPECT_EQ(s.out, std::string("tarnis: vulkan: device = ") + s.out.substr(25, s.out.find('\n') - 25) +
                             "\ntarnis: vulkan: vertex buffer memory failed\n");
    }
    SDL_Vulkan_UnloadLibrary();
    g_gipa_hook = nullptr;
    g_fail_map = false;
    vk_renderer_shutdown(); // nothing to release
}

TEST(VkRenderer, NinetyPipelinesOnceEach) {
    vkb_init(g_vram.data());
    Started s(1);
    ASSERT_EQ(s.ok, 1) << s.out;
    uint32_t before = pipelines_created();
    // Asks for every combination: 3 kinds x 5 blends x 3 stencil modes x 2 = 90.
    for (int kind = 0; kind < 3; kind++)
        for (int blend = 0; blend < 5; blend++)
            for (int stencil = 0; stencil < 3; stencil++)
                for (int nc = 0; nc < 2; nc++)
                    ASSERT_TRUE(get_pipeline(kind, blend, stencil, nc) != VK_NULL_HANDLE);
    uint32_t made = pipelines_created() - before;
    // The upload blit at start made one of them already.
    EXPECT_EQ(made + (before > 0 ? 1 : 0), 90u);
    uint32_t after = pipelines_created();
    // A second request for a key already made must come from the cache and create nothing.
    EXPECT_TRUE(get_pipeline(1, 3, 2, 1) != VK_NULL_HANDLE);
    EXPECT_EQ(pipelines_created(), after);
}

TEST(VkRenderer, UploadAndReadBackAreBitExact) {
    for (int scale = 1; scale <= 4; scale++) {
        std::mt19937 rng(scale);
        for (auto& w : g_vram)
            w = uint16_t(rng());
        // Fixed words at the start cover the top bit set with all low bits, all low bits without
        // it, and the top bit alone, beside the random words.
        g_vram[0] = 0x801F;
        g_vram[1] = 0x7FFF;
        g_vram[2] = 0x8000;
        std::vector<uint16_t> want = g_vram;
        vkb_init(g_vram.data());
        Started s(scale);
        ASSERT_EQ(s.ok, 1) << s.out;
        // The CPU copy is wiped, so only a read-back from the GPU can restore it.
        std::fill(g_vram.begin(), g_vram.end(), 0);
        vk_renderer_sync_cpu();
        size_t bad = 0;
        for (size_t i = 0; i < want.size(); i++)
            bad += g_vram[i] != want[i];
        EXPECT_EQ(bad, 0u) << "scale " << scale << " first " << std::hex << g_vram[0];
        EXPECT_FALSE(gpu_dirty());
        // A second sync with no GPU writes in between must leave the pack count unchanged.
        uint32_t packs = s_perf_cur.pack;
        vk_renderer_sync_cpu();
        EXPECT_EQ(s_perf_cur.pack, packs) << "no GPU writes: nothing packed";
    }
}

TEST(VkRenderer, PresentRecordsCountTheStartUpload) {
    for (auto& w : g_vram)
        w = 0x001F;
    vkb_init(g_vram.data());
    Started s(2);
    ASSERT_EQ(s.ok, 1) << s.out;
    SDL_ShowWindow(s.window);
    // The first record also counts start-up work: one upload, one blit, two allocations totalling
    // 3072 KiB, two syncs and two submits.
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    ASSERT_EQ(s_perf_head, 1u);
    const FrameRecord& r0 = s_perf_ring[0];
    EXPECT_EQ(r0.f, 0u);
    EXPECT_EQ(r0.upload, 1u);
    EXPECT_EQ(r0.blit, 1u);
    EXPECT_EQ(r0.alloc, 2u);
    EXPECT_EQ(r0.alloc_kb, 3072u);
    EXPECT_EQ(r0.sync, 2u);
    EXPECT_EQ(r0.submit, 2u);
    // A second present, at x=900, does one sync and nothing else.
    EXPECT_EQ(vk_renderer_present_vram(900, 0, 320, 240, 0, 0), 1);
    const FrameRecord& r1 = s_perf_ring[1];
    EXPECT_EQ(r1.sync, 1u);
    EXPECT_EQ(r1.upload + r1.blit + r1.alloc + r1.submit + r1.pack, 0u);
    std::vector<uint32_t> frame(640 * 224, 0xFF00FF00u);
    vk_renderer_present_cpu(frame.data(), 640, 224, 0, 0);
    vk_renderer_present_cpu(nullptr, 0, 0, 0, 0);
    vk_renderer_present_blank();
    // Two VRAM presents, two CPU presents (one of them null) and a blank present make 5 records.
    EXPECT_EQ(s_perf_head, 5u);
    char json[49152];
    EXPECT_GT(vk_perf_json(json, sizeof json, 60), 2);
}

// The window's pixels as 0xRRGGBB (vk_x11_read.cpp keeps X11's macros away).
std::vector<uint32_t> read_window(SDL_Window* window, int* w, int* h);

namespace {

// Converts a 15-bit word to 0xRRGGBB: bits 0-4 are red, 5-9 green and 10-14 blue, each shifted
// left by 3, and bit 15 is ignored. For example, 0x001F gives 0xF80000.
uint32_t rgb_of(uint16_t word) {
    return uint32_t((word & 0x1F) << 3) << 16 | uint32_t(((word >> 5) & 0x1F) << 3) << 8 |
           uint32_t(((word >> 10) & 0x1F) << 3);
}

// Waits for the device so the presented image is finished before read_window looks at it.
void present_and_wait(int x, int y, int w, int h) {
    EXPECT_EQ(vk_renderer_present_vram(x, y, w, h, 0, 0), 1);
    p_vkDeviceWaitIdle(vk_render::device());
}

} // namespace

TEST(VkRenderer, VramPathShowsThePictureInExactBlocks) {
    std::mt19937 rng(7);
    for (auto& w : g_vram)
        w = uint16_t(rng());
    vkb_init(g_vram.data());
    Started s(2);
    ASSERT_EQ(s.ok, 1) << s.out;
    SDL_ShowWindow(s.window);
    SDL_PumpEvents();
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    // The first frames may land before the window is mapped.
    for (int i = 0; i < 3; i++)
        present_and_wait(0, 0, 320, 240);
    px = read_window(s.window, &w, &h);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    size_t bad = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            bad += px[size_t(y) * 640 + x] != rgb_of(g_vram[size_t(y / 2) * 1024 + x / 2]);
    EXPECT_EQ(bad, 0u);

    // A taller window: the 4:3 box sits in the middle, the rest black.
    SDL_SetWindowSize(s.window, 800, 700);
    for (int i = 0; i < 4; i++) {
        SDL_PumpEvents();
        present_and_wait(0, 0, 320, 240);
    }
    px = read_window(s.window, &w, &h);
    ASSERT_EQ(w, 800);
    ASSERT_EQ(h, 700);
    EXPECT_EQ(swapchain_extent().width, 800u);
    EXPECT_EQ(swapchain_extent().height, 700u);
    EXPECT_EQ(px[10 * 800 + 400], 0u);
    EXPECT_EQ(px[660 * 800 + 400], 0u);
    EXPECT_EQ(px[50 * 800 + 0], rgb_of(g_vram[0]));
    EXPECT_EQ(px[649 * 800 + 799], rgb_of(g_vram[239 * 1024 + 319]));

    // The very next present after a resize fills the new size: 900x500
    // holds a 666x500 box from column 117 to 782, black beside it.
    SDL_SetWindowSize(s.window, 900, 500);
    SDL_PumpEvents();
    present_and_wait(0, 0, 320, 240);
    EXPECT_EQ(swapchain_extent().width, 900u);
    EXPECT_EQ(swapchain_extent().height, 500u);
    px = read_window(s.window, &w, &h);
    ASSERT_EQ(w, 900);
    ASSERT_EQ(h, 500);
    // 666 is 500*4/3 rounded down, and 117 = (900-666)/2. The box's corner pixels hold the corners
    // of the 320x240 picture.
    const struct {
        int x, y;
        uint32_t rgb;
    } edges[] = {{116, 0, 0},
                 {783, 499, 0},
                 {117, 0, rgb_of(g_vram[0])},
                 {782, 0, rgb_of(g_vram[319])},
                 {117, 499, rgb_of(g_vram[239 * 1024])},
                 {782, 499, rgb_of(g_vram[239 * 1024 + 319])}};
    for (const auto& e : edges)
        EXPECT_EQ(px[size_t(e.y) * 900 + size_t(e.x)], e.rgb) << e.x << "," << e.y;
}

namespace {
int g_out_of_date_left;
PFN_vkAcquireNextImageKHR g_real_acquire;
// Returns VK_ERROR_OUT_OF_DATE_KHR while g_out_of_date_left is positive, then forwards to the real
// acquire.
VkResult VKAPI_CALL acquire_out_of_date_once(VkDevice d, VkSwapchainKHR sc, uint64_t t, VkSemaphore s, VkFence f,
                                             uint32_t* i) {
    if (g_out_of_date_left > 0) {
        g_out_of_date_left--;
        return VK_ERROR_OUT_OF_DATE_KHR;
    }
    return g_real_acquire(d, sc, t, s, f, i);
}
} // namespace

TEST(VkRenderer, OutOfDateAcquireSkipsTheFrameAndRecreates) {
    for (auto& w : g_vram)
        w = 0x03E0;
    vkb_init(g_vram.data());
    Started s(1);
    ASSERT_EQ(s.ok, 1) << s.out;
    SDL_ShowWindow(s.window);
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    uint32_t frames = frame_index(), records = s_perf_head;
    g_real_acquire = p_vkAcquireNextImageKHR;
    // The renderer's function pointer is swapped directly and restored after the following
    // present.
    p_vkAcquireNextImageKHR = acquire_out_of_date_once;
    g_out_of_date_left = 1;
    // The present still returns 1, but nothing is submitted and no record is written.
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    EXPECT_EQ(frame_index(), frames) << "nothing submitted";
    EXPECT_EQ(s_perf_head, records) << "no record";
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    p_vkAcquireNextImageKHR = g_real_acquire;
    EXPECT_EQ(frame_index(), frames + 1);
    EXPECT_EQ(s_perf_head, records + 1);
    // The skipped frame's sync carries over, so the next record shows a sync count of 2.
    EXPECT_EQ(s_perf_ring[records % kPerfRing].sync, 2u) << "both frames' syncs in one record";
    p_vkDeviceWaitIdle(vk_render::device());
    int w = 0, h = 0;
    std::vector<uint32_t> px = read_window(s.window, &w, &h);
    ASSERT_EQ(px.size(), size_t(640 * 480));
    // 0x03E0 sets all five green bits.
    EXPECT_EQ(px[240 * 640 + 320], rgb_of(0x03E0));
}

TEST(VkRenderer, CpuFrameKeepsItsProportionOfTheScreen) {
    vkb_init(g_vram.data());
    Started s(1);
    ASSERT_EQ(s.ok, 1) << s.out;
    SDL_ShowWindow(s.window);
    std::vector<uint32_t> frame(640 * 224);
    for (int y = 0; y < 224; y++)
        for (int x = 0; x < 640; x++)
            frame[size_t(y) * 640 + x] = 0xFF000000u | uint32_t(y) << 8 | uint32_t(x & 0xFF);
    for (int i = 0; i < 2; i++)
        vk_renderer_present_cpu(frame.data(), 640, 224, 0, 0);
    int w = 0, h = 0;
    std::vector<uint32_t> px = read_window(s.window, &w, &h);
    ASSERT_EQ(px.size(), size_t(640 * 480));
    size_t bad = 0;
    for (int y = 0; y < 480; y++) {
        for (int x = 0; x < 640; x++) {
            uint32_t want = 0;
            // The 224 rows, doubled to 448, are centred at (480-448)/2 = 16. Rows 16..463 show
            // frame row (y-16)/2 with alpha dropped, and every other row is black.
            if (y >= 16 && y < 464)
                want = frame[size_t((y - 16) / 2) * 640 + x] & 0xFFFFFF;
            bad += px[size_t(y) * 640 + x] != want;
        }
    }
    EXPECT_EQ(bad, 0u);
    vk_renderer_present_cpu(nullptr, 640, 224, 0, 0);
    p_vkDeviceWaitIdle(vk_render::device());
    px = read_window(s.window, &w, &h);
    EXPECT_EQ(px[240 * 640 + 320], 0u) << "a null frame presents black";
}

namespace {
int g_swapchain_failures_left;
PFN_vkCreateSwapchainKHR g_real_create_swapchain;
// Fails swapchain creation while g_swapchain_failures_left is positive, then forwards to the real
// function.
VkResult VKAPI_CALL create_swapchain_failing(VkDevice d, const VkSwapchainCreateInfoKHR* ci,
                                             const VkAllocationCallbacks* a, VkSwapchainKHR* sc) {
    if (g_swapchain_failures_left > 0) {
        g_swapchain_failures_left--;
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    return g_real_create_swapchain(d, ci, a, sc);
}
} // namespace

TEST(VkRenderer, FailedRecreationSkipsPresentsUntilARetrySucceeds) {
    for (auto& w : g_vram)
        w = 0x7C00;
    vkb_init(g_vram.data());
    Started s(1);
    ASSERT_EQ(s.ok, 1) << s.out;
    SDL_ShowWindow(s.window);
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    uint32_t frames = frame_index(), records = s_perf_head;

    // The re-creation after an out-of-date acquire fails, and so does the
    // first retry: both presents are skipped, each with its line.
    g_real_acquire = p_vkAcquireNextImageKHR;
    g_real_create_swapchain = p_vkCreateSwapchainKHR;
    p_vkAcquireNextImageKHR = acquire_out_of_date_once;
    p_vkCreateSwapchainKHR = create_swapchain_failing;
    g_out_of_date_left = 1;
    // The two failures hit the re-creation in the first present and the retry in the second. The
    // retry in the blank present then succeeds and is recorded.
    g_swapchain_failures_left = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    vk_renderer_present_blank();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "tarnis: vulkan: vkCreateSwapchainKHR failed\n"
                   "tarnis: vulkan: vkCreateSwapchainKHR failed\n");
    EXPECT_EQ(g_swapchain_failures_left, 0);
    EXPECT_EQ(s_perf_head - records, 1u) << "only the present after the good retry is recorded";
    EXPECT_EQ(frame_index() - frames, 1u);

    // The retry that succeeded showed its frame at once, on the new swapchain.
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    p_vkAcquireNextImageKHR = g_real_acquire;
    p_vkCreateSwapchainKHR = g_real_create_swapchain;
    EXPECT_EQ(frame_index() - frames, 2u);
    p_vkDeviceWaitIdle(vk_render::device());
    int w = 0, h = 0;
    std::vector<uint32_t> px = read_window(s.window, &w, &h);
    ASSERT_EQ(px.size(), size_t(640 * 480));
    EXPECT_EQ(px[240 * 640 + 320], rgb_of(0x7C00));
}

namespace {
int g_buffers_destroyed;
PFN_vkDestroyBuffer g_real_destroy_buffer;
// Counts each buffer destruction and forwards it to the real function.
void VKAPI_CALL counting_destroy_buffer(VkDevice d, VkBuffer b, const VkAllocationCallbacks* a) {
    g_buffers_destroyed++;
    g_real_destroy_buffer(d, b, a);
}

// Tells whether the buffer is held in any staging cache slot.
bool cached(VkBuffer b) {
    for (const StagingEntry& e : s_staging_cache)
        if (e.buffer == b)
            return true;
    return false;
}
} // namespace

TEST(VkRenderer, SeventeenthStagingBufferIsUncachedAndDestroyedOnRelease) {
    vkb_init(g_vram.data());
    Started s(1);
    ASSERT_EQ(s.ok, 1) << s.out;
    g_real_destroy_buffer = p_vkDestroyBuffer;
    p_vkDestroyBuffer = counting_destroy_buffer;
    g_buffers_destroyed = 0;
    struct Held {
        VkBuffer buffer;
        VkDeviceMemory memory;
        void* mapped;
    };
    // Start-up's cached buffers are taken first (best fit), then new ones
    // fill the empty slots until every slot is in use.
    int free_slots = 0;
    // Each slot that is empty or not in use will be filled by one make_staging call below.
    for (const StagingEntry& e : s_staging_cache)
        free_slots += !e.buffer || !e.in_use;
    std::vector<Held> held(static_cast<size_t>(free_slots));
    for (Held& h : held) {
        ASSERT_EQ(make_staging(4096, &h.buffer, &h.memory, &h.mapped), 1);
        ASSERT_TRUE(cached(h.buffer));
    }
    for (const StagingEntry& e : s_staging_cache)
        ASSERT_TRUE(e.buffer && e.in_use);
    // alloc is read before the extra request, so exactly one new allocation should appear.
    uint32_t allocs = s_perf_cur.alloc;
    Held extra;
    ASSERT_EQ(make_staging(4096, &extra.buffer, &extra.memory, &extra.mapped), 1);
    ASSERT_NE(extra.mapped, nullptr);
    EXPECT_FALSE(cached(extra.buffer)) << "all 16 slots were in use";
    EXPECT_EQ(s_perf_cur.alloc, allocs + 1);

    staging_release(extra.buffer, extra.memory);
    EXPECT_EQ(g_buffers_destroyed, 1) << "the uncached one goes at once";
    for (Held& h : held)
        staging_release(h.buffer, h.memory);
    EXPECT_EQ(g_buffers_destroyed, 1) << "cached ones stay for reuse";
    VkBuffer again;
    VkDeviceMemory again_mem;
    void* again_map;
    // With the cached buffers free again, a new request is served from the cache.
    ASSERT_EQ(make_staging(4096, &again, &again_mem, &again_map), 1);
    EXPECT_TRUE(cached(again));
    staging_release(again, again_mem);
    // Restored before the Started destructor shuts down, so its destructions go to the real
    // function uncounted.
    p_vkDestroyBuffer = g_real_destroy_buffer;
}

TEST(VkRenderer, SixtyFifthBlitBetweenSyncsRunsTheSyncFirst) {
    for (auto& w : g_vram)
        w = 0;
    vkb_init(g_vram.data());
    Started s(2);
    ASSERT_EQ(s.ok, 1) << s.out;
    // A sync first, so the count of used blit sets starts at 0.
    vk_gpu_sync_internal();
    ASSERT_EQ(blit_sets_used(), 0);
    // One upload flush per pixel: one blit set each, no sync in between.
    std::vector<uint16_t> want(65);
    for (int i = 0; i < 65; i++) {
        // i*977 is truncated to 16 bits with the top bit forced on; pixel i sits at column i*3,
        // row i.
        want[size_t(i)] = uint16_t(0x8000 | (i * 977));
        g_vram[size_t(i) * 1024 + size_t(i) * 3] = want[size_t(i)];
        uint32_t syncs = s_perf_cur.sync;
        // Marks that single pixel, so each flush uploads it with a blit set of its own.
        up_add(i * 3, i, i * 3, i);
        flush_cpu_upload();
        if (i < 64) {
            ASSERT_EQ(s_perf_cur.sync, syncs) << "blit " << i + 1;
            ASSERT_EQ(blit_sets_used(), i + 1);
        } else {
            EXPECT_EQ(s_perf_cur.sync, syncs + 1) << "the 65th blit syncs first";
            EXPECT_EQ(blit_sets_used(), 1) << "then takes set 0 again";
        }
    }
    std::fill(g_vram.begin(), g_vram.end(), 0);
    // The read-back confirms that all 65 blits reached VRAM, including the one after the forced
    // sync.
    vk_renderer_sync_cpu();
    for (int i = 0; i < 65; i++)
        EXPECT_EQ(g_vram[size_t(i) * 1024 + size_t(i) * 3], want[size_t(i)]) << "pixel " << i;
}
