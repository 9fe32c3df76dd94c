// Wide surfaces of the native-wide widescreen mode: render targets wider
// than the console's framebuffer, one per framebuffer X (at most four), into
// which every batch flush is drawn a second time, moved right by the 4:3
// offset, while one of them is the current target. VRAM is drawn as always;
// the surfaces only keep what the game places left and right of the
// framebuffer. The graphics pipeline decides the width, the target and the
// clears; presentation shows the surface of the displayed framebuffer.
//
// A surface is created lazily by the first target, clear or margin clear
// for its framebuffer X and lives until the width changes, wide mode ends or
// the renderer shuts down. No surface is evicted for a fifth framebuffer,
// and one that cannot be made is released at once: drawing then reaches
// VRAM only and the wide paths report nothing.
#include "render/vk/vk_state.h"

namespace vk_render {

namespace {

constexpr int kWideSlots = 4;

struct WideSurface {
    VkImage img;
    VkDeviceMemory mem;
    VkImageView view;
    VkImage ds_img;
    VkDeviceMemory ds_mem;
    VkImageView ds_view;
    VkFramebuffer fb;
    VkImageLayout layout;
    int32_t base = -1; // framebuffer X, -1 while free
};

WideSurface s_wide[kWideSlots];
int32_t s_wide_w, s_wide_offset;
int32_t s_wide_cur = -1, s_wide_cur_base;

int32_t rows_first(int32_t y) {
    const int32_t r = y * g.scale;
    return r < 0 ? 0 : r;
}

// Destroys whatever the slot holds (the device must no longer use it).
void release_surface(WideSurface& w) {
    if (w.fb)
        p_vkDestroyFramebuffer(g.dev, w.fb, nullptr);
    for (VkImageView v : {w.view, w.ds_view})
        if (v)
            p_vkDestroyImageView(g.dev, v, nullptr);
    for (VkImage i : {w.img, w.ds_img})
        if (i)
            p_vkDestroyImage(g.dev, i, nullptr);
    for (VkDeviceMemory m : {w.mem, w.ds_mem})
        if (m)
            p_vkFreeMemory(g.dev, m, nullptr);
    w = WideSurface{};
}

void ds_transition(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src_access,
                   VkAccessFlags dst_access, VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = src_access;
    b.dstAccessMask = dst_access;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Makes the images and framebuffer of a free slot and records their clear
// to transparent black with a zero stencil; false (the slot left free) when
// any object cannot be made.
bool create_surface(WideSurface& w) {
    const uint32_t s = uint32_t(g.scale), width = uint32_t(s_wide_w) * s, height = 512 * s;
    bool ok = make_device_image(VK_FORMAT_R8G8B8A8_UNORM, width, height,
                                VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                &w.img, &w.mem, VK_IMAGE_ASPECT_COLOR_BIT, &w.view) &&
              make_device_image(g.ds_format, width, height,
                                VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                &w.ds_img, &w.ds_mem, VK_IMAGE_ASPECT_STENCIL_BIT, &w.ds_view);
    if (ok) {
        VkImageView views[2] = {w.view, w.ds_view};
        VkFramebufferCreateInfo fb{};
        fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fb.renderPass = g.rpass;
        fb.attachmentCount = 2;
        fb.pAttachments = views;
        fb.width = width;
        fb.height = height;
        fb.layers = 1;
        ok = p_vkCreateFramebuffer(g.dev, &fb, nullptr, &w.fb) == VK_SUCCESS;
        if (!ok)
            w.fb = VK_NULL_HANDLE;
    }
    VkCommandBuffer cb = ok ? begin_oneshot() : VK_NULL_HANDLE;
    if (!cb) {
        release_surface(w);
        return false;
    }
    w.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    img_to(cb, w.img, &w.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkClearColorValue zero{};
    const VkImageSubresourceRange colour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cb, w.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &colour);
    img_to(cb, w.img, &w.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    ds_transition(cb, w.ds_img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                  VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    const VkClearDepthStencilValue ds_zero{0.0f, 0};
    const VkImageSubresourceRange stencil{VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    p_vkCmdClearDepthStencilImage(cb, w.ds_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &ds_zero, 1, &stencil);
    ds_transition(cb, w.ds_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                  VK_ACCESS_TRANSFER_WRITE_BIT,
                  VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                  VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT);
    g.work_pending = true;
    return true;
}

// The slot serving framebuffer X, or -1; creates none.
int32_t wide_find(int32_t x) {
    if (s_wide_w <= 0)
        return -1;
    for (int i = 0; i < kWideSlots; i++)
        if (s_wide[i].img && s_wide[i].base == x)
            return i;
    return -1;
}

// The slot serving framebuffer X, created in the first free slot when it
// has none; -1 when all four serve other framebuffers or creation fails.
int32_t wide_surf_for(int32_t x) {
    if (s_wide_w <= 0 || !g.ready)
        return -1;
    const int32_t found = wide_find(x);
    if (found >= 0)
        return found;
    for (int i = 0; i < kWideSlots; i++) {
        if (s_wide[i].img)
            continue;
        if (!create_surface(s_wide[i]))
            return -1;
        s_wide[i].base = x;
        return i;
    }
    return -1;
}

void flush_batches(void) {
    flush_textured();
    flush_geometry();
}

// The colour write-after-write barrier, then the VRAM render pass on the
// slot's framebuffer over the whole surface.
void begin_surface_pass(VkCommandBuffer cb, WideSurface& w) {
    begin_attachment_pass(cb, w.img, &w.layout, w.fb, s_wide_w);
    const int32_t s = g.scale;
    VkViewport vp{0, 0, float(s_wide_w * s), float(512 * s), 0, 1};
    p_vkCmdSetViewport(cb, 0, 1, &vp);
}

// Clears colour and stencil over [x0, x1) of rows [y, y + h) (1x pixels) on
// the surface of framebuffer X.
void clear_columns(int32_t x, int32_t y, int32_t h, uint16_t c, const int32_t (*spans)[2], int n_spans) {
    const int32_t slot = wide_surf_for(x);
    if (slot < 0)
        return;
    s_perf_cur.wclr++;
    const int32_t s = g.scale, y0 = rows_first(y);
    int32_t y1 = (y + h) * s;
    y1 = y1 > 512 * s ? 512 * s : y1;
    if (y0 >= y1)
        return;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb)
        return;
    begin_surface_pass(cb, s_wide[slot]);
    VkClearAttachment clears[2] = {};
    clears[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    clears[0].colorAttachment = 0;
    // Steps times 8, as drawing and uploads store them.
    clears[0].clearValue.color.float32[0] = float((c & 31) << 3) / 255.0f;
    clears[0].clearValue.color.float32[1] = float(((c >> 5) & 31) << 3) / 255.0f;
    clears[0].clearValue.color.float32[2] = float(((c >> 10) & 31) << 3) / 255.0f;
    clears[0].clearValue.color.float32[3] = (c & 0x8000) ? 1.0f : 0.0f;
    clears[1].aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
    clears[1].clearValue.depthStencil.stencil = (c & 0x8000) ? 1u : 0u;
    for (int i = 0; i < n_spans; i++) {
        const int32_t x0 = spans[i][0] * s, x1 = spans[i][1] * s;
        if (x1 <= x0)
            continue;
        VkClearRect rect{{{x0, y0}, {uint32_t(x1 - x0), uint32_t(y1 - y0)}}, 0, 1};
        p_vkCmdClearAttachments(cb, 2, clears, 1, &rect);
    }
    p_vkCmdEndRenderPass(cb);
    g.work_pending = true;
}

} // namespace

// ---- the drawing side ---------------------------------------------------------

bool wide_target_current(void) {
    return s_wide_cur >= 0;
}

float wide_x_offset(void) {
    return float(s_wide_offset - s_wide_cur_base);
}

float wide_half_extent(void) {
    return float(s_wide_w) * 0.5f;
}

bool wide_spans_view(int32_t x, int32_t w) {
    return s_wide_cur >= 0 && 2 * s_wide_offset < s_wide_w && x <= s_wide_cur_base &&
           x + w - s_wide_cur_base >= s_wide_w - 2 * s_wide_offset;
}

void wide_pass_begin(VkCommandBuffer cb) {
    s_perf_cur.wide++;
    WideSurface& w = s_wide[s_wide_cur];
    begin_surface_pass(cb, w);
    // The drawing area's rows only: geometry left and right of the
    // framebuffer must reach the margins.
    const int32_t s = g.scale;
    const int32_t y1 = s_draw.da_y1 < 0 ? 0 : s_draw.da_y1, y2 = s_draw.da_y2 > 511 ? 511 : s_draw.da_y2;
    VkRect2D sc{{0, 0}, {0, 0}};
    if (y2 >= y1)
        sc = VkRect2D{{0, y1 * s}, {uint32_t(s_wide_w * s), uint32_t((y2 - y1 + 1) * s)}};
    p_vkCmdSetScissor(cb, 0, 1, &sc);
}

void wide_free_all(void) {
    bool any = false;
    for (const WideSurface& w : s_wide)
        any = any || w.img;
    if (any && g.dev) {
        // Recorded work and presented frames may still read them.
        vk_gpu_sync_internal();
        p_vkQueueWaitIdle(g.queue);
        for (WideSurface& w : s_wide)
            release_surface(w);
    }
    s_wide_cur = -1;
}

void wide_reset(void) {
    for (WideSurface& w : s_wide)
        w = WideSurface{};
    s_wide_w = s_wide_offset = 0;
    s_wide_cur = -1;
    s_wide_cur_base = 0;
}

bool wide_present_source(int32_t x_base, VkImage* image, VkImageLayout** layout) {
    const int32_t slot = wide_find(x_base);
    if (slot < 0)
        return false;
    *image = s_wide[slot].img;
    *layout = &s_wide[slot].layout;
    return true;
}

int32_t wide_width(void) {
    return s_wide_w;
}

int32_t wide_offset(void) {
    return s_wide_offset;
}

int32_t wide_current_slot(void) {
    return s_wide_cur;
}

int32_t wide_slot_key(int slot) {
    return slot >= 0 && slot < kWideSlots && s_wide[slot].img ? s_wide[slot].base : -1;
}

// ---- backend operations ---------------------------------------------------------

void vkb_wide_configure(int32_t width, int32_t offset) {
    if (!g.ready || (width == s_wide_w && offset == s_wide_offset))
        return;
    flush_batches();
    if (width <= 0) {
        wide_free_all();
        s_wide_w = s_wide_offset = 0;
        return;
    }
    if (width != s_wide_w)
        wide_free_all();
    s_wide_w = width;
    s_wide_offset = offset;
}

void vkb_wide_set_target(int32_t framebuffer_x) {
    if (!g.ready) {
        s_wide_cur = -1;
        s_wide_cur_base = framebuffer_x;
        return;
    }
    if (s_wide_cur < 0 || s_wide[s_wide_cur].base != framebuffer_x) {
        flush_batches();
        s_wide_cur = wide_surf_for(framebuffer_x);
    }
    s_wide_cur_base = framebuffer_x;
}

void vkb_wide_disable_target(void) {
    if (s_wide_cur < 0)
        return;
    flush_batches();
    s_wide_cur = -1;
}

void vkb_wide_clear(int32_t framebuffer_x, int32_t y, int32_t h, uint16_t colour) {
    if (!g.ready || s_wide_w <= 0)
        return;
    flush_batches();
    const int32_t whole[1][2] = {{0, s_wide_w}};
    clear_columns(framebuffer_x, y, h, colour, whole, 1);
}

void vkb_wide_clear_margins(int32_t framebuffer_x, int32_t y, int32_t h, uint16_t colour, int32_t sides) {
    if (!g.ready || s_wide_w <= 0 || s_wide_offset <= 0 || 2 * s_wide_offset >= s_wide_w)
        return;
    flush_batches();
    int32_t spans[2][2];
    int n = 0;
    if (sides & 1) {
        spans[n][0] = 0;
        spans[n++][1] = s_wide_offset;
    }
    if (sides & 2) {
        spans[n][0] = s_wide_w - s_wide_offset;
        spans[n++][1] = s_wide_w;
    }
    clear_columns(framebuffer_x, y, h, colour, spans, n);
}

int32_t vkb_render_wide_display(uint32_t* out, int32_t stride, int32_t framebuffer_x, int32_t y, int32_t h) {
    if (!g.ready || s_wide_w <= 0 || !out)
        return 0;
    const int32_t slot = wide_find(framebuffer_x);
    if (slot < 0)
        return 0;
    flush_cpu_upload();
    flush_batches();
    const int32_t s = g.scale, y0 = rows_first(y), w = s_wide_w * s;
    int32_t n = h * s;
    if (y0 + n > 512 * s)
        n = 512 * s - y0;
    if (n <= 0)
        return 0;
    VkBuffer buffer;
    VkDeviceMemory memory;
    void* mapped;
    if (!make_staging(uint64_t(w) * 4 * uint64_t(n), &buffer, &memory, &mapped))
        return 0;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) {
        staging_release(buffer, memory);
        return 0;
    }
    WideSurface& surface = s_wide[slot];
    img_to(cb, surface.img, &surface.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageOffset = {0, y0, 0};
    c.imageExtent = {uint32_t(w), uint32_t(n), 1};
    p_vkCmdCopyImageToBuffer(cb, surface.img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &c);
    img_to(cb, surface.img, &surface.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    g.work_pending = true;
    vk_gpu_sync_internal();
    const uint8_t* src = static_cast<const uint8_t*>(mapped);
    for (int32_t r = 0; r < n; r++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + size_t(r) * size_t(stride));
        const uint8_t* p = src + size_t(r) * size_t(w) * 4;
        for (int32_t x = 0; x < w; x++, p += 4)
            row[x] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
    }
    staging_release(buffer, memory);
    return w * n;
}

} // namespace vk_render
