// The Vulkan renderer's decisions that need no device: choosers, box maths,
// the upload queue, the staging pick and the frame-record JSON.
#include "platform/sdl3.h"
#include "render/vk/vk_internal.h"

#include <algorithm>
#include <stdio.h>
#include <string.h>

namespace vk_render {

// Each candidate's first queue family with both graphics and present is scored: 2 for a discrete
// device, 1 otherwise. A device replaces the best only with a strictly higher score, so the
// earliest device wins a tie. For example, integrated at 0 and discrete at 1 gives 1, and two
// discrete devices give 0. Devices past kMaxPhysicalDevices and families past kMaxQueueFamilies
// are never looked at. On failure it returns -1 with *error set and leaves *family untouched.
int choose_device(const DeviceCandidate* devices, int count, uint32_t* family, const char** error) {
    if (count <= 0) {
        *error = "no Vulkan physical devices";
        return -1;
    }
    int best = -1, best_score = -1;
    uint32_t best_family = 0;
    for (int i = 0; i < std::min(count, kMaxPhysicalDevices); i++) {
        const DeviceCandidate& d = devices[i];
        uint32_t families = std::min<uint32_t>(d.family_count, kMaxQueueFamilies);
        for (uint32_t f = 0; f < families; f++) {
            if (!d.graphics[f] || !d.present[f])
                continue;
            int score = d.discrete ? 2 : 1;
            if (score > best_score) {
                best = i;
                best_score = score;
                best_family = f;
            }
            // Only the first usable family of a device is scored, because the score depends on the
            // device alone and a later family could not raise it.
            break;
        }
    }
    if (best < 0) {
        *error = "no graphics+present queue family";
        return -1;
    }
    *family = best_family;
    return best;
}

// formats[0] is read whenever no BGRA8 UNORM / sRGB-nonlinear pair is listed, so count must be at
// least 1.
VkSurfaceFormatKHR choose_surface_format(const VkSurfaceFormatKHR* formats, uint32_t count) {
    for (uint32_t i = 0; i < count; i++)
        if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
            return formats[i];
    return formats[0];
}

VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR& caps, int window_w, int window_h) {
    VkExtent2D e = caps.currentExtent;
    // A current width of 0xFFFFFFFF means the surface lets the swapchain pick its size, so the
    // window's size is used, with negative sizes taken as 0.
    if (e.width == 0xFFFFFFFFu) {
        e.width = uint32_t(std::max(window_w, 0));
        e.height = uint32_t(std::max(window_h, 0));
    }
    // The extent must lie within the surface's limits.
    if (caps.maxImageExtent.width > 0)
        e.width = std::clamp(e.width, caps.minImageExtent.width, caps.maxImageExtent.width);
    if (caps.maxImageExtent.height > 0)
        e.height = std::clamp(e.height, caps.minImageExtent.height, caps.maxImageExtent.height);
    return e;
}

// One image more than the minimum, capped by the maximum, where a maximum of 0 means no cap. For
// example, min 2 and max 0 gives 3, and min 3 and max 3 gives 3.
uint32_t choose_image_count(uint32_t min_count, uint32_t max_count) {
    uint32_t n = min_count + 1;
    if (max_count != 0 && n > max_count)
        n = max_count;
    return n;
}

// A nonzero interval asks for mailbox and zero asks for immediate. When the wanted mode is not
// listed, FIFO is returned, which Vulkan requires every surface to support.
VkPresentModeKHR choose_present_mode(const VkPresentModeKHR* modes, uint32_t count, int interval) {
    VkPresentModeKHR want = interval ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
    for (uint32_t i = 0; i < count; i++)
        if (modes[i] == want)
            return want;
    return VK_PRESENT_MODE_FIFO_KHR;
}

// Only the pointers are copied, at most kMaxInstanceExtensions of them, and the return value is
// how many were written to out.
uint32_t copy_extension_names(const char* const* names, uint32_t count, const char** out) {
    uint32_t n = std::min<uint32_t>(count, kMaxInstanceExtensions);
    for (uint32_t i = 0; i < n; i++)
        out[i] = names[i];
    return n;
}

VkFormat choose_depth_stencil_format(bool d24s8_attachable, bool d32s8_attachable) {
    if (d24s8_attachable)
        return VK_FORMAT_D24_UNORM_S8_UINT;
    if (d32s8_attachable)
        return VK_FORMAT_D32_SFLOAT_S8_UINT;
    return VK_FORMAT_D24_UNORM_S8_UINT;
}

// The slot is unique only while no_color < 2, stencil < 3 and blend < 10. For example, kind 1,
// blend 2, stencil 1 and no_color 0 gives 60 + 12 + 2 = 74.
int pipeline_slot(int kind, int blend, int stencil, int no_color) {
    return 60 * kind + 6 * blend + 2 * stencil + no_color;
}

// The largest 4:3 box, centred, with integer division rounding down. For 1920×1080 the full-width
// height would be 1440, which is too tall, so the box becomes 1440×1080 at x 240, y 0.
Box box_4_3(int32_t W, int32_t H) {
    Box b{0, 0, W, 3 * W / 4};
    if (b.h > H) {
        b.w = 4 * H / 3;
        b.h = H;
    }
    b.x = (W - b.w) / 2;
    b.y = (H - b.h) / 2;
    return b;
}

// Frames with fewer than 240 rows keep the box's width but get a proportionally shorter,
// vertically centred strip at least one pixel tall. For box height 1080 and 224 rows, t is 1008
// and y moves down by 36.
Box cpu_frame_dest(const Box& box, int32_t rows) {
    if (rows >= 240)
        return box;
    int32_t t = std::max(box.h * rows / 240, 1);
    return Box{box.x, box.y + (box.h - t) / 2, box.w, t};
}

// visible is the 4:3 part of the wide surface, which is wide_w minus one margin on each side. The
// box's aspect makes that part 4:3 on screen. For wide_w 640, offset 64 and a 1920×1080 window,
// visible is 512 and the height would be 1152, which is too tall. The box becomes 1800×1080 at x
// 60.
Box box_wide(int32_t W, int32_t H, int32_t wide_w, int32_t offset) {
    int32_t visible = wide_w - 2 * offset;
    if (visible <= 0)
        visible = wide_w;
    if (wide_w <= 0)
        return Box{0, 0, 0, 0};
    Box b{0, 0, W, 3 * visible * W / (4 * wide_w)};
    if (b.h > H) {
        b.w = 4 * wide_w * H / (3 * visible);
        b.h = H;
    }
    b.x = (W - b.w) / 2;
    b.y = (H - b.h) / 2;
    return b;
}

// Boxes are in swapchain pixels and are clipped to the window. A message sits at 8,8 and the
// volume bar hugs the right edge with an 8-pixel margin, vertically centred. The menu is centred.
// The rewind bar is horizontally centred and rises from the bottom edge by slide times its height.
// A non-positive size gives an all-zero box.
Box overlay_place(OverlayKind kind, int32_t width, int32_t height, int32_t W, int32_t H, float slide) {
    Box b{0, 0, 0, 0};
    if (width <= 0 || height <= 0)
        return b;
    switch (kind) {
    case OverlayMessage:
        b.x = 8;
        b.y = 8;
        b.w = width + 8 <= W ? width : W - 8;
        b.h = height + 8 <= H ? height : H - 8;
        break;
    case OverlayVolume:
        b.x = width + 8 < W ? W - width - 8 : 8;
        b.y = H > height ? (H - height) / 2 : 8;
        b.w = b.x + width <= W ? width : W - b.x;
        b.h = b.y + height <= H ? height : H - b.y;
        break;
    case OverlayRewind: {
        // Rounded to the nearest pixel. For height 40 and slide 0.5, v is 20, so y is H - 20 and
        // only the bar's top 20 rows show.
        int32_t v = int32_t(float(height) * slide + 0.5f);
        b.x = W > width ? (W - width) / 2 : 0;
        b.y = H - v;
        b.w = b.x + width <= W ? width : W - b.x;
        b.h = height <= v ? height : v;
        break;
    }
    case OverlayMenu:
        b.x = W > width ? (W - width) / 2 : 0;
        b.y = H > height ? (H - height) / 2 : 0;
        b.w = b.x + width <= W ? width : W - b.x;
        b.h = b.y + height <= H ? height : H - b.y;
        break;
    }
    return b;
}

// Coordinates are inclusive and are clamped to the 1024×512 VRAM. Only the first matching queued
// rect is used. A new rect inside it is dropped, and a rect that contains it replaces it. A rect
// with the same rows whose columns touch or overlap widens it. A rect with the same columns whose
// rows touch or overlap lengthens it. For example, (0,0,9,9) plus (10,0,19,9) merges into
// (0,0,19,9), since 9 + 1 >= 10.
void upload_queue_add(UploadQueue& q, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool ready,
                      void (*flush)(void)) {
    x2 = std::min(x2, 1023);
    y2 = std::min(y2, 511);
    if (x2 < x1 || y2 < y1)
        return;
    for (int i = 0; i < q.count; i++) {
        UploadRect& r = q.rects[i];
        if (r.x1 <= x1 && r.y1 <= y1 && r.x2 >= x2 && r.y2 >= y2)
            return;
        if (x1 <= r.x1 && y1 <= r.y1 && x2 >= r.x2 && y2 >= r.y2) {
            r = UploadRect{1, x1, y1, x2, y2};
            return;
        }
        if (r.y1 == y1 && r.y2 == y2 && r.x2 + 1 >= x1 && r.x1 <= x2 + 1) {
            r.x1 = std::min(r.x1, x1);
            r.x2 = std::max(r.x2, x2);
            return;
        }
        if (r.x1 == x1 && r.x2 == x2 && r.y2 + 1 >= y1 && r.y1 <= y2 + 1) {
            r.y1 = std::min(r.y1, y1);
            r.y2 = std::max(r.y2, y2);
            return;
        }
    }
    // The re-check after flush relies on the flush emptying q. If the queue stays full, every
    // queued rect and the new one collapse into a single bounding box, which keeps the queue at
    // one entry.
    if (q.count >= kUploadRects) {
        if (ready && flush) {
            flush();
        }
        if (q.count >= kUploadRects) {
            // Not ready (or the flush kept them): one bounding box keeps every
            // write without overflowing.
            UploadRect b{1, x1, y1, x2, y2};
            for (int i = 0; i < q.count; i++) {
                b.x1 = std::min(b.x1, q.rects[i].x1);
                b.y1 = std::min(b.y1, q.rects[i].y1);
                b.x2 = std::max(b.x2, q.rects[i].x2);
                b.y2 = std::max(b.y2, q.rects[i].y2);
            }
            q.rects[0] = b;
            q.count = 1;
            return;
        }
    }
    q.rects[q.count++] = UploadRect{1, x1, y1, x2, y2};
}

// Position wraps at the VRAM edges and size is capped, so one transfer becomes up to four rects.
// For x 1000, w 100, y 0 and h 10, the rects are (1000,0,1023,9) and the wrapped (0,0,75,9).
void upload_queue_add_transfer(UploadQueue& q, int32_t x, int32_t y, int32_t w, int32_t h, bool ready,
                               void (*flush)(void)) {
    if (w <= 0 || h <= 0)
        return;
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    int32_t inner_w = std::min(w, 1024 - x), inner_h = std::min(h, 512 - y);
    upload_queue_add(q, x, y, x + inner_w - 1, y + inner_h - 1, ready, flush);
    bool right = x + w > 1024, bottom = y + h > 512;
    if (right)
        upload_queue_add(q, 0, y, x + w - 1024 - 1, y + inner_h - 1, ready, flush);
    if (bottom) {
        upload_queue_add(q, x, 0, x + inner_w - 1, y + h - 512 - 1, ready, flush);
        if (right)
            upload_queue_add(q, 0, 0, x + w - 1024 - 1, y + h - 512 - 1, ready, flush);
    }
}

// Picks the smallest idle buffer of at least size, keeping the earlier one on equal sizes, or -1
// when none fits.
int staging_pick(const StagingEntry* cache, uint64_t size) {
    int best = -1;
    for (int i = 0; i < kStagingSlots; i++) {
        const StagingEntry& e = cache[i];
        if (!e.buffer || e.in_use || e.size < size)
            continue;
        if (best < 0 || e.size < cache[best].size)
            best = i;
    }
    return best;
}

// The record of the frame being built, whose counters other files bump.
FrameRecord s_perf_cur;
// The last kPerfRing finished records, indexed by s_perf_head modulo the ring size. s_perf_head
// counts every finished frame, and s_present_idx numbers them.
FrameRecord s_perf_ring[kPerfRing];
uint32_t s_perf_head;
uint32_t s_present_idx;

// The frame number is taken before the increment, so the first record after perf_reset has f 0.
// The current record is then zeroed for the next frame.
void perf_finish_frame(void) {
    s_perf_cur.f = s_present_idx++;
    s_perf_cur.qpc = SDL_GetPerformanceCounter();
    s_perf_ring[s_perf_head % kPerfRing] = s_perf_cur;
    s_perf_head++;
    s_perf_cur = FrameRecord{};
}

void perf_reset(void) {
    s_perf_cur = FrameRecord{};
    s_perf_head = 0;
    s_present_idx = 0;
}

uint32_t elapsed_us(uint64_t ticks) {
    uint64_t freq = SDL_GetPerformanceFrequency();
    // Ticks become microseconds through the counter's frequency, truncated to 32 bits, or 0 when
    // the frequency is 0.
    return freq ? uint32_t(ticks * 1000000ull / freq) : 0;
}

} // namespace vk_render

using namespace vk_render;

extern "C" int vk_perf_json(char* buffer, int size, int n) {
    if (!buffer || size <= 0)
        return 0;
    // Room is kept for the closing bracket and the terminator: a record
    // that would not fit whole is left out.
    int len = 0;
    auto room = [&] { return size - 2 - len; };
    buffer[len++] = '[';
    if (len > size - 2) {
        buffer[0] = 0;
        return 0;
    }
    // Among the newest frames, at most n are emitted, and only as many as have finished and the
    // ring still holds. An n of 0 or less yields "[]".
    uint32_t m = n > 0 ? std::min<uint32_t>(s_perf_head, uint32_t(n)) : 0;
    uint32_t k = std::min<uint32_t>(m, kPerfRing);
    for (uint32_t i = 0; i < k; i++) {
        // k never exceeds s_perf_head, so the unsigned subtraction cannot wrap. i = 0 is the
        // oldest of the k newest records, so the array runs oldest first.
        const FrameRecord& r = s_perf_ring[(s_perf_head - k + i) % kPerfRing];
        char rec[512];
        int want = snprintf(rec, sizeof rec,
                            "%s{\"f\":%u,\"qpc\":%llu,\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,\"alloc\":%u,"
                            "\"alloc_kb\":%u,\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,\"blit\":%u,"
                            "\"upload\":%u,\"copy\":%u,\"geo\":%u,\"tex\":%u,\"wide\":%u,\"wclr\":%u}",
                            i ? "," : "", r.f, (unsigned long long)r.qpc, r.wait_us, r.acquire_us, r.present_us,
                            r.alloc, r.alloc_kb, r.oneshot, r.submit, r.sync, r.pack, r.blit, r.upload, r.copy, r.geo,
                            r.tex, r.wide, r.wclr);
        // Each record except the first starts with a comma, so a record that is left out never
        // leaves a dangling separator.
        if (want <= 0 || want > room())
            break;
        memcpy(buffer + len, rec, size_t(want));
        len += want;
        // Output also stops once fewer than 256 bytes remain, even if the next record might still
        // fit.
        if (len >= size - 256)
            break;
    }
    // The two bytes held back by room() take the closing bracket and the terminator, and the
    // returned length excludes the terminator.
    buffer[len++] = ']';
    buffer[len] = 0;
    return len;
}
