// The Vulkan renderer's device-free decisions: device, swapchain and
// depth/stencil choices, pipeline keys, boxes, the upload queue, the
// staging pick and the frame-record JSON.
#include "gpu/gpu.h"
#include "render/vk/vk_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vk_render;

namespace {

// Builds a candidate whose i-th queue family has graphics support from .first and present support
// from .second; family_count tells choose_device how many entries of the two arrays to read.
DeviceCandidate device(bool discrete, std::vector<std::pair<bool, bool>> families) {
    DeviceCandidate d{};
    d.discrete = discrete;
    d.family_count = uint32_t(families.size());
    for (size_t i = 0; i < families.size(); i++) {
        d.graphics[i] = families[i].first;
        d.present[i] = families[i].second;
    }
    return d;
}

} // namespace

// Each case gives the expected device index and family, or -1 and the exact error text. A discrete
// device beats an integrated one, the first of two equal devices wins, and one family must offer
// both graphics and present.
TEST(VkChoice, PhysicalDevice) {
    struct Case {
        const char* name;
        std::vector<DeviceCandidate> devices;
        int want;
        uint32_t family;
        const char* error;
    };
    // Eight integrated devices with a discrete one in ninth place. The expected index 0 shows that
    // the discrete device at that position is not picked over the first.
    std::vector<DeviceCandidate> nine(8, device(false, {{true, true}}));
    nine.push_back(device(true, {{true, true}}));
    const Case cases[] = {
        {"nine, only the ninth discrete", nine, 0, 0, nullptr},
        {"integrated before discrete", {device(false, {{true, true}}), device(true, {{true, true}})}, 1, 0, nullptr},
        {"two discrete", {device(true, {{true, true}}), device(true, {{true, true}})}, 0, 0, nullptr},
        {"later family both", {device(false, {{true, false}, {true, true}})}, 0, 1, nullptr},
        {"graphics and present apart", {device(false, {{true, false}, {false, true}})}, -1, 0,
         "no graphics+present queue family"},
        {"none", {}, -1, 0, "no Vulkan physical devices"},
    };
    for (const Case& c : cases) {
        // 99 matches no expected family, so a choice that leaves the output unwritten fails the
        // check.
        uint32_t family = 99;
        const char* error = nullptr;
        int got = choose_device(c.devices.data(), int(c.devices.size()), &family, &error);
        EXPECT_EQ(got, c.want) << c.name;
        // The family is checked only on success and the error only on failure, since the other
        // output is not expected to be set.
        if (c.want >= 0)
            EXPECT_EQ(family, c.family) << c.name;
        else
            EXPECT_STREQ(error, c.error) << c.name;
    }
}

TEST(VkChoice, Swapchain) {
    VkSurfaceFormatKHR two[] = {{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                                {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    // With both formats listed, B8G8R8A8_UNORM is taken even though the SRGB entry comes first.
    // With no such entry, the only format offered comes back as it is.
    EXPECT_EQ(choose_surface_format(two, 2).format, VK_FORMAT_B8G8R8A8_UNORM);
    VkSurfaceFormatKHR one[] = {{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    EXPECT_EQ(choose_surface_format(one, 1).format, VK_FORMAT_R8G8B8A8_UNORM);

    VkSurfaceCapabilitiesKHR caps{};
    // A current extent of 0xFFFFFFFF in both axes lets the requested size decide. So 640x480
    // passes through, and a width of 9000 is clamped to maxImageExtent.
    caps.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
    caps.minImageExtent = {1, 1};
    caps.maxImageExtent = {4096, 4096};
    VkExtent2D e = choose_extent(caps, 640, 480);
    EXPECT_EQ(e.width, 640u);
    EXPECT_EQ(e.height, 480u);
    e = choose_extent(caps, 9000, 480);
    EXPECT_EQ(e.width, 4096u) << "clamped to the surface's limits";

    // The count is one above the minimum when the maximum is 0, meaning no upper limit, and is
    // capped at the maximum otherwise: min 2 with max 2 gives 2.
    EXPECT_EQ(choose_image_count(2, 0), 3u);
    EXPECT_EQ(choose_image_count(2, 2), 2u);

    VkPresentModeKHR all[] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
    VkPresentModeKHR fifo[] = {VK_PRESENT_MODE_FIFO_KHR};
    // With the third argument 1, mailbox is chosen; with 0, immediate is chosen. FIFO is what
    // comes back when it is the only mode offered.
    EXPECT_EQ(choose_present_mode(all, 3, 1), VK_PRESENT_MODE_MAILBOX_KHR);
    EXPECT_EQ(choose_present_mode(all, 3, 0), VK_PRESENT_MODE_IMMEDIATE_KHR);
    EXPECT_EQ(choose_present_mode(fifo, 1, 1), VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(choose_present_mode(fifo, 1, 0), VK_PRESENT_MODE_FIFO_KHR);

    // The strings live in names so the c_str pointers in in stay valid for the call.
    std::vector<std::string> names;
    std::vector<const char*> in;
    for (int i = 0; i < 20; i++)
        names.push_back("VK_ext_" + std::to_string(i));
    for (auto& n : names)
        in.push_back(n.c_str());
    const char* out[kMaxInstanceExtensions];
    // Twenty names go in and only the first 16 are copied; out[15] is the sixteenth name,
    // "VK_ext_15".
    EXPECT_EQ(copy_extension_names(in.data(), 20, out), 16u);
    EXPECT_STREQ(out[15], "VK_ext_15");

    // The result is D24_UNORM_S8_UINT when the first flag is set, D32_SFLOAT_S8_UINT when only the
    // second is, and D24 again when neither is.
    EXPECT_EQ(choose_depth_stencil_format(true, true), VK_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_EQ(choose_depth_stencil_format(false, true), VK_FORMAT_D32_SFLOAT_S8_UINT);
    EXPECT_EQ(choose_depth_stencil_format(false, false), VK_FORMAT_D24_UNORM_S8_UINT);
    // 3 kinds x 5 blends x 3 stencils x 2 give 90 slots, and this key maps to slot 83 of them.
    EXPECT_EQ(pipeline_slot(1, 3, 2, 1), 83);
}

TEST(VkBox, FourThreeBoxAndCpuFrames) {
    struct {
        int W, H;
        Box want;
    } boxes[] = {{1920, 1080, {240, 0, 1440, 1080}}, {800, 700, {0, 50, 800, 600}}, {640, 480, {0, 0, 640, 480}}};
    for (auto& c : boxes) {
        Box b = box_4_3(c.W, c.H);
        EXPECT_EQ(b.x, c.want.x);
        EXPECT_EQ(b.y, c.want.y);
        EXPECT_EQ(b.w, c.want.w);
        EXPECT_EQ(b.h, c.want.h);
    }
    // The 224-line frame is centred vertically in the box: (1080-1008)/2 = 36. At 640x480 it is
    // 448 rows tall and starts at (480-448)/2 = 16.
    Box d = cpu_frame_dest(box_4_3(1920, 1080), 224);
    EXPECT_EQ(d.h, 1008);
    EXPECT_EQ(d.y, 36);
    d = cpu_frame_dest(box_4_3(640, 480), 224);
    EXPECT_EQ(d.y, 16);
    EXPECT_EQ(d.h, 448);
}

TEST(VkBox, OverlayPlacement) {
    // Messages sit 8 pixels in from the top left corner.
    Box m = overlay_place(OverlayMessage, 100, 24, 800, 600, 0);
    EXPECT_EQ(m.x, 8);
    EXPECT_EQ(m.y, 8);
    // The volume bar keeps an 8-pixel right margin, 800-32-8 = 760, and is centred vertically at
    // (600-240)/2 = 180.
    Box v = overlay_place(OverlayVolume, 32, 240, 800, 600, 0);
    EXPECT_EQ(v.x, 760);
    EXPECT_EQ(v.y, 180);
    // The rewind strip is centred horizontally at (800-640)/2 = 80. A slide of 0.5 shows half of
    // its 176 rows, 88, set against the bottom edge at 600-88 = 512.
    Box r = overlay_place(OverlayRewind, 640, 176, 800, 600, 0.5f);
    EXPECT_EQ(r.x, 80);
    EXPECT_EQ(r.y, 512);
    EXPECT_EQ(r.h, 88);
    // The menu is centred on both axes: (800-200)/2 = 300 and (600-100)/2 = 250.
    Box s = overlay_place(OverlayMenu, 200, 100, 800, 600, 0);
    EXPECT_EQ(s.x, 300);
    EXPECT_EQ(s.y, 250);
    // A message wider than the swapchain keeps its 8-pixel left offset and is cut to 800-8 = 792
    // columns.
    Box wide = overlay_place(OverlayMessage, 900, 24, 800, 600, 0);
    EXPECT_EQ(wide.w, 792) << "clipped to the swapchain";
}

TEST(VkBox, WideBoxShowsTheViewAtFourThree) {
    // wide_w - 2*offset columns form the view, which is shown at 4:3. In the first case, 426-106 =
    // 320 columns fill about 480 of the 640-wide box, which is 4:3 of its 360 rows. With offset
    // 213 no view is left, so the whole 640x480 is used.
    struct Case {
        int32_t W, H, wide_w, offset;
        Box want;
    } cases[] = {
        {640, 480, 426, 53, {0, 60, 640, 360}},
        {1920, 1080, 512, 64, {0, 0, 1920, 1080}},
        {800, 300, 426, 53, {134, 0, 532, 300}}, // height-bound
        {640, 480, 426, 213, {0, 0, 640, 480}},  // no view left: the whole width at 4:3
    };
    for (const Case& c : cases) {
        const Box b = box_wide(c.W, c.H, c.wide_w, c.offset);
        EXPECT_EQ(b.x, c.want.x) << c.W << "x" << c.H << " wide " << c.wide_w << "/" << c.offset;
        EXPECT_EQ(b.y, c.want.y) << c.W << "x" << c.H << " wide " << c.wide_w << "/" << c.offset;
        EXPECT_EQ(b.w, c.want.w) << c.W << "x" << c.H << " wide " << c.wide_w << "/" << c.offset;
        EXPECT_EQ(b.h, c.want.h) << c.W << "x" << c.H << " wide " << c.wide_w << "/" << c.offset;
    }
}

namespace {
// Counts calls to fake_flush across the two 65th-rect cases.
int g_flushes;
UploadQueue* g_queue;
// Stands in for the real flush by emptying the queue, so the add that triggered it finds room.
void fake_flush() {
    g_flushes++;
    g_queue->count = 0;
}
} // namespace

TEST(VkUploadQueue, MergesClampsAndOverflows) {
    UploadQueue q{};
    // Rects are given by inclusive corners. The second lies inside the first and merges into it;
    // the third contains it and replaces its bounds.
    upload_queue_add(q, 10, 10, 20, 20, true, nullptr);
    upload_queue_add(q, 12, 12, 18, 18, true, nullptr); // inside
    ASSERT_EQ(q.count, 1);
    upload_queue_add(q, 0, 0, 30, 30, true, nullptr); // containing
    ASSERT_EQ(q.count, 1);
    EXPECT_EQ(q.rects[0].x1, 0);
    EXPECT_EQ(q.rects[0].x2, 30);
    // Column 31 touches the existing x2 of 30 on the same rows, so the rect grows to x2 = 40
    // instead of being queued separately.
    upload_queue_add(q, 31, 0, 40, 30, true, nullptr); // same rows, touching
    ASSERT_EQ(q.count, 1);
    EXPECT_EQ(q.rects[0].x2, 40);
    upload_queue_add(q, 0, 31, 40, 35, true, nullptr); // same columns, touching
    ASSERT_EQ(q.count, 1);
    EXPECT_EQ(q.rects[0].y2, 35);

    q = UploadQueue{};
    // x2 is clamped to 1023, the last VRAM column.
    upload_queue_add(q, 500, 0, 2000, 0, true, nullptr);
    ASSERT_EQ(q.count, 1);
    EXPECT_EQ(q.rects[0].x2, 1023);
    upload_queue_add(q, 1500, 5, 2000, 5, true, nullptr);
    EXPECT_EQ(q.count, 1) << "below x1 after clamping: nothing";

    // 64 distinct then a 65th: flushed first when ready, else one box.
    for (bool ready : {true, false}) {
        q = UploadQueue{};
        g_flushes = 0;
        g_queue = &q;
        for (int i = 0; i < 64; i++)
            upload_queue_add(q, i * 10, i * 2, i * 10 + 2, i * 2, ready, fake_flush);
        ASSERT_EQ(q.count, 64);
        // With ready true, the callback flushes first and the new rect becomes the only entry.
        // With false there is no flush, and the queue collapses into one bounding box from (0,0)
        // to (1001,501).
        upload_queue_add(q, 1000, 500, 1001, 501, ready, fake_flush);
        if (ready) {
            EXPECT_EQ(g_flushes, 1);
            ASSERT_EQ(q.count, 1);
            EXPECT_EQ(q.rects[0].x1, 1000);
        } else {
            EXPECT_EQ(g_flushes, 0);
            ASSERT_EQ(q.count, 1);
            EXPECT_EQ(q.rects[0].x1, 0);
            EXPECT_EQ(q.rects[0].y1, 0);
            EXPECT_EQ(q.rects[0].x2, 1001);
            EXPECT_EQ(q.rects[0].y2, 501);
        }
    }
}

TEST(VkUploadQueue, TransferSplitsAtTheEdges) {
    UploadQueue q{};
    // A 100x20 transfer at (1000,500) wraps in both axes of the 1024x512 VRAM. Columns split into
    // 1000..1023 and 0..75 (24 + 76 = 100), and rows into 500..511 and 0..7 (12 + 8 = 20), giving
    // four rects in this order.
    upload_queue_add_transfer(q, 1000, 500, 100, 20, true, nullptr);
    ASSERT_EQ(q.count, 4);
    const int want[4][4] = {{1000, 500, 1023, 511}, {0, 500, 75, 511}, {1000, 0, 1023, 7}, {0, 0, 75, 7}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(q.rects[i].x1, want[i][0]) << i;
        EXPECT_EQ(q.rects[i].y1, want[i][1]) << i;
        EXPECT_EQ(q.rects[i].x2, want[i][2]) << i;
        EXPECT_EQ(q.rects[i].y2, want[i][3]) << i;
    }
}

TEST(VkStaging, BestFitAmongFreeSlots) {
    // The two entries are 2 MiB and 1 MiB, both free, with arbitrary non-null buffer handles.
    StagingEntry cache[kStagingSlots] = {};
    cache[0] = {reinterpret_cast<VkBuffer>(1), {}, 2u << 20, nullptr, 0};
    cache[1] = {reinterpret_cast<VkBuffer>(2), {}, 1u << 20, nullptr, 0};
    // 600 KiB fits both entries, and the smaller 1 MiB slot is the best fit. Once that slot is in
    // use, the 2 MiB slot is taken; a 3 MiB request fits neither and gives -1.
    EXPECT_EQ(staging_pick(cache, 600 * 1024), 1);
    cache[1].in_use = 1;
    EXPECT_EQ(staging_pick(cache, 600 * 1024), 0);
    EXPECT_EQ(staging_pick(cache, 3u << 20), -1);
}

TEST(VkPerfJson, EmptyRingSmallBufferAndNewest) {
    // Empties the ring, so the first call sees no records, writes "[]" and returns its length, 2.
    perf_reset();
    char buf[49152];
    EXPECT_EQ(vk_perf_json(buf, sizeof buf, 0), 2);
    EXPECT_STREQ(buf, "[]");
    // 300 frames overflow the 256-record ring, so only frames 44..299 remain.
    for (int i = 0; i < 300; i++) {
        s_perf_cur.blit = uint32_t(i);
        perf_finish_frame();
    }
    char small[100];
    memset(small, 'x', sizeof small);
    // 100 bytes cannot hold a record, so the output stays "[]" rather than an unclosed array.
    EXPECT_EQ(vk_perf_json(small, sizeof small, 1000), 2);
    EXPECT_STREQ(small, "[]");

    std::vector<char> big(1 << 20);
    int len = vk_perf_json(big.data(), int(big.size()), 1000);
    std::string text(big.data());
    EXPECT_EQ(len, int(text.size()));
    EXPECT_EQ(text.front(), '[');
    EXPECT_EQ(text.back(), ']');
    size_t records = 0, pos = 0;
    // The oldest kept frame is 300-256 = 44, and records run oldest first up to 299.
    int expect_f = 44;
    // pos + 5 skips the five characters of {"f": to reach the number.
    while ((pos = text.find("{\"f\":", pos)) != std::string::npos) {
        EXPECT_EQ(atoi(text.c_str() + pos + 5), expect_f);
        expect_f++;
        records++;
        pos++;
    }
    EXPECT_EQ(records, 256u);
    // A mid-size buffer never ends with a partial record.
    char mid[1500];
    len = vk_perf_json(mid, sizeof mid, 1000);
    EXPECT_LT(len, int(sizeof mid));
    EXPECT_EQ(mid[len - 1], ']');
    EXPECT_EQ(mid[len - 2], '}');
}

TEST(VkDepth24, FrameTransferRule) {
    // A 320-pixel-wide 24-bit display spans 320*3/2 = 480 16-bit VRAM columns, so the band is
    // 480x240.
    GpuDisplayInfo d{0, 0, 320, 240, 263, 0, 0, 0, 1, 0};
    Box band = depth24_band(d);
    EXPECT_EQ(band.w, 480);
    EXPECT_EQ(band.h, 240);
    // A transfer counts as the frame when it covers the band or all of VRAM, or when it is
    // frame-shaped: 360 = 3/4 of 480 columns and 232 = 240-8 rows. An origin of (1024,512) wraps
    // to (0,0).
    struct Case {
        int32_t x, y, w, h;
        bool frame;
    } cases[] = {
        {0, 0, 480, 240, true},     // the displayed frame
        {0, 0, 16, 16, false},      // small: a texture
        {0, 0, 1024, 512, true},    // all of VRAM
        {0, 256, 480, 240, false},  // below the band
        {0, 0, 240, 240, false},    // neither big enough nor frame-shaped
        {0, 0, 360, 232, true},     // frame-shaped: 3/4 of the width, 8 rows short
        {1024, 512, 480, 240, true} // wrapped origin
    };
    for (const Case& c : cases)
        EXPECT_EQ(depth24_frame_transfer(c.x, c.y, c.w, c.h, d), c.frame) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    // With zero width and height, the band falls back to a minimum of 8 columns and one row.
    GpuDisplayInfo tiny{0, 0, 0, 0, 263, 0, 0, 0, 1, 0};
    band = depth24_band(tiny);
    EXPECT_EQ(band.w, 8);
    EXPECT_EQ(band.h, 1);
}

TEST(VkTexture, TriangleAndRectangleLimits) {
    const int32_t xs[3] = {0, 16, 0}, ys[3] = {0, 0, 16}, us[3] = {0, 16, 0}, vs[3] = {0, 0, 16};
    // A 16x16 right triangle whose u rises with x.
    TriangleLimits t = triangle_limits(xs, ys, us, vs);
    EXPECT_EQ(t.limits[0], 0);
    EXPECT_EQ(t.limits[2], 15) << "the last column is excluded on its rising side";
    EXPECT_EQ(t.shift_u, 0);
    const int32_t falling[3] = {16, 0, 16};
    // With u falling along x, both limits move up by one column and shift_u is set, mirroring the
    // rising case.
    t = triangle_limits(xs, ys, falling, vs);
    EXPECT_EQ(t.limits[0], 1);
    EXPECT_EQ(t.limits[2], 16);
    EXPECT_EQ(t.shift_u, 1);
    const int32_t flat[3] = {0, 0, 0}; // zero area: no direction
    t = triangle_limits(flat, ys, us, vs);
    EXPECT_EQ(t.limits[2], 16);
    EXPECT_EQ(t.shift_u, 0);
    int32_t lo, hi, s0, s1;
    rect_axis_limits(16, 0, &lo, &hi, &s0, &s1);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 16);
    EXPECT_EQ(s0, 17);
    EXPECT_EQ(s1, 1);
    rect_axis_limits(250, 260, &lo, &hi, &s0, &s1);
    EXPECT_EQ(lo, 0) << "a span crossing 256 takes the whole range";
    EXPECT_EQ(hi, 255);
}
