// Presentation: the VRAM, CPU-frame and blank paths scale the picture into
// a 4:3 box on a black swapchain image, the host's overlays go on top, and
// every submitted frame leaves a timing record.
#include "host/host_services.h"
#include "platform/sdl3.h"
#include "render/vk/vk_state.h"
#include "snapshot/snapshot_services.h"

#include <string.h>

namespace vk_render {

namespace {

// Starting from UNDEFINED discards the image's old contents. The clear leaves opaque black (only
// alpha is 1) in TRANSFER_DST_OPTIMAL, which is the layout that the blits and overlay copies into
// it expect.
void clear_swapchain_image(VkCommandBuffer cmd, VkImage image) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                           nullptr, 1, &b);
    VkClearColorValue black{};
    black.float32[3] = 1.0f;
    p_vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &b.subresourceRange);
}

// Rectangles are half-open and a degenerate one skips the blit. src must already be in
// TRANSFER_SRC_OPTIMAL and dst in TRANSFER_DST_OPTIMAL, and linear chooses the filter used when
// scaling.
void blit(VkCommandBuffer cmd, VkImage src, VkImage dst, int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1,
          int32_t dx0, int32_t dy0, int32_t dx1, int32_t dy1, int linear) {
    if (sx1 <= sx0 || sy1 <= sy0 || dx1 <= dx0 || dy1 <= dy0)
        return;
    VkImageBlit r{};
    r.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.dstSubresource = r.srcSubresource;
    r.srcOffsets[0] = {sx0, sy0, 0};
    r.srcOffsets[1] = {sx1, sy1, 1};
    r.dstOffsets[0] = {dx0, dy0, 0};
    r.dstOffsets[1] = {dx1, dy1, 1};
    p_vkCmdBlitImage(cmd, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r,
                     linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
}

} // namespace

// items is indexed by OverlayKind in the drawing loop, so the order in which the four entries are
// filled must follow that enum's values.
void compose_overlays(VkCommandBuffer cmd, VkImage image) {
    struct Item {
        const uint32_t* pixels;
        int w, h;
        bool on;
    } items[4] = {};
    items[0].on = host_osd_image(&items[0].pixels, &items[0].w, &items[0].h) != 0;
    items[1].on = host_osd_volume_image(&items[1].pixels, &items[1].w, &items[1].h) != 0;
    items[2].on = psx_rewind_overlay_image(&items[2].pixels, &items[2].w, &items[2].h) != 0;
    items[3].on = psx_savestate_menu_overlay_image(&items[3].pixels, &items[3].w, &items[3].h) != 0;
    uint64_t total = 0;
    bool any = false;
    for (Item& it : items) {
        // An overlay that reports itself on but gives null pixels is treated as off.
        it.on = it.on && it.pixels;
        if (it.on && it.w > 0 && it.h > 0) {
            // The staging buffer must hold every overlay at once, because each one is copied to
            // its own region before any copy runs.
            total += uint64_t(it.w) * uint64_t(it.h) * 4;
            any = true;
        }
    }
    // Pixels are copied byte for byte with no conversion, so overlays are drawn only on B8G8R8A8
    // swapchains.
    bool bgra = g.sc_format.format == VK_FORMAT_B8G8R8A8_UNORM || g.sc_format.format == VK_FORMAT_B8G8R8A8_SRGB;
    // The buffer only ever grows. The queue is drained first so that no earlier frame's copy still
    // reads the buffer being destroyed. If allocation fails, osd_buf stays null and no overlay is
    // drawn.
    if (any && bgra && total > g.osd_cap) {
        p_vkQueueWaitIdle(g.queue);
        if (g.osd_buf)
            staging_destroy(g.osd_buf, g.osd_mem);
        g.osd_buf = VK_NULL_HANDLE;
        g.osd_cap = 0;
        if (make_staging(total, &g.osd_buf, &g.osd_mem, &g.osd_map))
            g.osd_cap = total;
        else
            g.osd_buf = VK_NULL_HANDLE;
    }
    if (any && bgra && g.osd_buf) {
        const int32_t W = g.sc_extent.w, H = g.sc_extent.h;
        const float slide = psx_rewind_slide();
        uint64_t offset = 0;
        // The message and the bar go over the menus: a refusal pushed while
        // a menu stays open must be readable.
        for (const OverlayKind i : {OverlayRewind, OverlayMenu, OverlayMessage, OverlayVolume}) {
            const Item& it = items[i];
            if (!it.on || it.w <= 0 || it.h <= 0)
                continue;
            uint64_t bytes = uint64_t(it.w) * uint64_t(it.h) * 4;
            Box b = overlay_place(i, it.w, it.h, W, H, slide);
            // An overlay whose box ends up empty or at a negative origin is skipped, but its
            // buffer region is still used. bufferRowLength is the full image width, so a clipped
            // box takes the image's top-left part.
            if (b.w > 0 && b.h > 0 && b.x >= 0 && b.y >= 0) {
                memcpy(static_cast<uint8_t*>(g.osd_map) + offset, it.pixels, bytes);
                VkBufferImageCopy c{};
                c.bufferOffset = offset;
                c.bufferRowLength = uint32_t(it.w);
                c.bufferImageHeight = uint32_t(it.h);
                c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                c.imageOffset = {b.x, b.y, 0};
                c.imageExtent = {uint32_t(b.w), uint32_t(b.h), 1};
                p_vkCmdCopyBufferToImage(cmd, g.osd_buf, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
            }
            offset += bytes;
        }
    }
    // Called on every path, including when nothing could be drawn.
    host_osd_present_done();
}

// Everything drawn so far reaches VRAM, then a swapchain image is acquired
// and cleared; false when there is none to present into.
static bool begin_drawn_present(VkImage* image, VkCommandBuffer* cmd, uint32_t* index, uint32_t* slot) {
    // Every pending CPU upload and batched draw is flushed and the GPU work synced before a
    // swapchain image is acquired. This way the VRAM image read by the present blit holds all
    // drawing up to now.
    flush_cpu_upload();
    flush_textured();
    flush_geometry();
    vk_gpu_sync_internal();
    if (!acquire_present(image, cmd, index, slot))
        return false;
    // Clearing first leaves black bars around the 4:3 box.
    clear_swapchain_image(*cmd, *image);
    return true;
}

} // namespace vk_render

using namespace vk_render;

extern "C" {

// Returns 0 only when no context exists. A frame with no swapchain image is skipped but still
// returns 1, without a timing record. Source coordinates are multiplied by g.scale because VRAM is
// kept at that scale.
int vk_renderer_present_vram(int x, int y, int w, int h, int linear, int) {
    if (!g.ctx_ok)
        return 0;
    VkImage image;
    VkCommandBuffer cmd;
    uint32_t index, slot;
    if (!begin_drawn_present(&image, &cmd, &index, &slot))
        return 1;
    const int32_t s = g.scale;
    Box box = box_4_3(g.sc_extent.w, g.sc_extent.h);
    if (w > 0 && h > 0) {
        // A display reaching past the VRAM edge wraps: up to four blits,
        // each mapped onto its share of the box.
        x &= 1023;
        y &= 511;
        // The display is split at each VRAM edge. For x 1000 and w 100, wx becomes {24, 76}, and
        // the second part starts at column 0.
        int32_t wx[2] = {w, 0}, hy[2] = {h, 0};
        if (x + w > 1024) {
            wx[0] = 1024 - x;
            wx[1] = x + w - 1024;
        }
        if (y + h > 512) {
            hy[0] = 512 - y;
            hy[1] = y + h - 512;
        }
        int32_t sx = x;
        // The loop steps reset sx and sy to 0 for the wrapped part and advance ox and oy, the
        // part's offset within the display.
        for (int i = 0, ox = 0; i < 2; ox += wx[i], sx = 0, i++) {
            int32_t sy = y;
            for (int j = 0, oy = 0; j < 2; oy += hy[j], sy = 0, j++) {
                if (wx[i] <= 0 || hy[j] <= 0)
                    continue;
                // Pieces share their boundary formula, so they meet without a gap. For box.w 1440
                // and w 100, the split at ox 24 lands at box.x + 345.
                int32_t dx0 = box.x + box.w * ox / w, dx1 = box.x + box.w * (ox + wx[i]) / w;
                int32_t dy0 = box.y + box.h * oy / h, dy1 = box.y + box.h * (oy + hy[j]) / h;
                blit(cmd, g.vram_img, image, s * sx, s * sy, s * (sx + wx[i]), s * (sy + hy[j]), dx0, dy0, dx1, dy1,
                     linear);
            }
        }
    }
    finish_present(cmd, image, index, slot);
    perf_finish_frame();
    return 1;
}

// Returns 0 unless a wide surface serves x_base. The surface is switched to TRANSFER_SRC for the
// blit and back to COLOR_ATTACHMENT afterwards, because later drawing renders into it.
int vk_renderer_present_wide(int x_base, int y, int h, int linear) {
    VkImage source;
    VkImageLayout* layout;
    if (!g.ctx_ok || !g.ready || wide_width() <= 0 || !wide_present_source(x_base, &source, &layout))
        return 0;
    VkImage image;
    VkCommandBuffer cmd;
    uint32_t index, slot;
    if (!begin_drawn_present(&image, &cmd, &index, &slot))
        return 1;
    img_to(cmd, source, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // The whole width (the 4:3 view and both margins) of the display's rows.
    const int32_t s = g.scale;
    // Rows are clamped to 0..512·s. For s 2, y -4 and h 240, y0 is 0 and y1 is 472.
    const int32_t y0 = s * y < 0 ? 0 : s * y, y1 = s * (y + h) > 512 * s ? 512 * s : s * (y + h);
    Box box = box_wide(g.sc_extent.w, g.sc_extent.h, wide_width(), wide_offset());
    blit(cmd, source, image, 0, y0, s * wide_width(), y1, box.x, box.y, box.x + box.w, box.y + box.h, linear);
    img_to(cmd, source, layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    finish_present(cmd, image, index, slot);
    perf_finish_frame();
    return 1;
}

// Unlike the drawn paths, this only syncs the GPU work and does not flush pending batches before
// clearing an image to black.
void vk_renderer_present_blank(void) {
    if (!g.ctx_ok)
        return;
    vk_gpu_sync_internal();
    VkImage image;
    VkCommandBuffer cmd;
    uint32_t index, slot;
    if (!acquire_present(&image, &cmd, &index, &slot))
        return;
    clear_swapchain_image(cmd, image);
    finish_present(cmd, image, index, slot);
    perf_finish_frame();
}

// Bad input or a missing context falls back to a black frame. A size change drains the queue and
// rebuilds the staging buffer and device image, and a failure releases both and presents black.
// The ARGB words are copied unchanged into a B8G8R8A8 image.
void vk_renderer_present_cpu(const uint32_t* argb, int w, int h, int linear, int) {
    if (h <= 0 || w <= 0 || !argb || !g.ctx_ok) {
        vk_renderer_present_blank();
        return;
    }
    vk_gpu_sync_internal();
    if (w != g.cpres_w || h != g.cpres_h) {
        p_vkQueueWaitIdle(g.queue);
        if (g.cpres_img)
            p_vkDestroyImage(g.dev, g.cpres_img, nullptr);
        if (g.cpres_imem)
            p_vkFreeMemory(g.dev, g.cpres_imem, nullptr);
        if (g.cpres_buf)
            staging_destroy(g.cpres_buf, g.cpres_mem);
        g.cpres_img = VK_NULL_HANDLE;
        g.cpres_imem = VK_NULL_HANDLE;
        g.cpres_buf = VK_NULL_HANDLE;
        g.cpres_mem = VK_NULL_HANDLE;
        g.cpres_w = g.cpres_h = 0;
        // The new image has no contents yet, so its tracked layout starts at UNDEFINED.
        g.cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
        if (!make_staging(uint64_t(w) * uint64_t(h) * 4, &g.cpres_buf, &g.cpres_mem, &g.cpres_map)) {
            g.cpres_buf = VK_NULL_HANDLE;
            vk_renderer_present_blank();
            return;
        }
        if (!make_device_image(VK_FORMAT_B8G8R8A8_UNORM, uint32_t(w), uint32_t(h),
                               VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, &g.cpres_img,
                               &g.cpres_imem)) {
            if (g.cpres_img)
                p_vkDestroyImage(g.dev, g.cpres_img, nullptr);
            if (g.cpres_imem)
                p_vkFreeMemory(g.dev, g.cpres_imem, nullptr);
            staging_destroy(g.cpres_buf, g.cpres_mem);
            g.cpres_img = VK_NULL_HANDLE;
            g.cpres_imem = VK_NULL_HANDLE;
            g.cpres_buf = VK_NULL_HANDLE;
            g.cpres_mem = VK_NULL_HANDLE;
            vk_renderer_present_blank();
            return;
        }
        g.cpres_w = w;
        g.cpres_h = h;
    }
    memcpy(g.cpres_map, argb, size_t(w) * size_t(h) * 4);
    VkImage image;
    VkCommandBuffer cmd;
    uint32_t index, slot;
    // When no swapchain image is available, the frame is dropped without a timing record.
    if (!acquire_present(&image, &cmd, &index, &slot))
        return;
    img_to(cmd, g.cpres_img, &g.cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageExtent = {uint32_t(w), uint32_t(h), 1};
    p_vkCmdCopyBufferToImage(cmd, g.cpres_buf, g.cpres_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    img_to(cmd, g.cpres_img, &g.cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    clear_swapchain_image(cmd, image);
    // The frame's row count decides the height: under 240 rows it is drawn as a shorter strip
    // inside the 4:3 box.
    Box d = cpu_frame_dest(box_4_3(g.sc_extent.w, g.sc_extent.h), h);
    blit(cmd, g.cpres_img, image, 0, 0, w, h, d.x, d.y, d.x + d.w, d.y + d.h, linear);
    finish_present(cmd, image, index, slot);
    // Draining the queue here means the next call's memcpy into the mapped staging buffer cannot
    // overwrite data that this frame's copy is still reading.
    p_vkQueueWaitIdle(g.queue);
    perf_finish_frame();
}

} // extern "C"
