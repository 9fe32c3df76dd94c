// Keeps the GPU core's `vram`, the scaled VRAM image and the raw mirror
// coherent: CPU writes go up through a queue of rectangles, GPU drawing
// comes back through the pack pass and a whole-VRAM read-back, and all of
// it is recorded into one work command buffer that syncs at one point.
#include "gpu/software/sw_renderer.h"
#include "platform/sdl3.h"
#include "render/vk/vk_state.h"
#include "snapshot/netplay.h"

#include <algorithm>
#include <string.h>

namespace vk_render {

// Inclusive rectangles of `vram` written by the CPU, waiting for flush_cpu_upload.
UploadQueue s_up;
// Reusable host-visible, mapped staging buffers; in_use marks one taken until staging_release.
StagingEntry s_staging_cache[kStagingSlots];

namespace {

// The GPU core's CPU copy, 1024 x 512 words, bound by vkb_init. While it is null, uploads and
// read-backs do nothing.
uint16_t* s_vram;
// Set when the scaled image changed since the last read-back. ensure_cpu reads back only while it
// is set.
bool s_gpu_dirty;
// Inclusive box of the scaled image that the pack pass must still convert into the raw mirror.
struct {
    bool valid;
    int32_t x1, y1, x2, y2;
} s_pack_dirty;
// Staging buffers used by recorded work. They are released only after vk_gpu_sync_internal has
// waited for that work.
VkBuffer s_pending_buf[kPendingRelease];
VkDeviceMemory s_pending_mem[kPendingRelease];
int32_t s_pending_n;

// When the list is full, the sync waits and empties it, so the new entry goes at index 0.
void pending_add(VkBuffer buffer, VkDeviceMemory memory) {
    if (s_pending_n >= kPendingRelease)
        vk_gpu_sync_internal();
    s_pending_buf[s_pending_n] = buffer;
    s_pending_mem[s_pending_n] = memory;
    s_pending_n++;
}

void free_buffer(VkBuffer buffer, VkDeviceMemory memory, bool mapped) {
    if (mapped)
        p_vkUnmapMemory(g.dev, memory);
    p_vkDestroyBuffer(g.dev, buffer, nullptr);
    p_vkFreeMemory(g.dev, memory, nullptr);
}


// Must match the blit shader's push-constant block: one float and eleven 32-bit integers, 48 bytes
// in all.
struct BlitPush {
    float shift;
    int32_t pass, mask_set, divisor, src_x, src_y, reserved[2], x1, y1, x2, y2;
};
static_assert(sizeof(BlitPush) == 48, "blit push constants are 48 bytes");

struct PackPush {
    int32_t scale, x1, y1;
};

} // namespace

// The next blit set, with the sync run first when all are taken.
VkDescriptorSet next_blit_set(VkImageView view) {
    // A fixed ring of descriptor sets, reused after each sync. When every set is taken, the sync
    // also ends the open work buffer; flush_cpu_upload detects that from the index not growing.
    if (g.ds_blit_idx >= kBlitSets)
        vk_gpu_sync_internal();
    VkDescriptorSet set = g.ds_blit_ring[g.ds_blit_idx++];
    VkDescriptorImageInfo info{g.samp, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = set;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &info;
    p_vkUpdateDescriptorSets(g.dev, 1, &w, 0, nullptr);
    return set;
}

void mark_gpu_dirty(void) {
    s_gpu_dirty = true;
}

void vk_gpu_sync_internal(void) {
    s_perf_cur.sync++;
    // A null work_cb means nothing is being recorded, but work_pending may still ask for a wait.
    bool submitted = g.work_cb != VK_NULL_HANDLE, fenced = false;
    if (submitted) {
        p_vkEndCommandBuffer(g.work_cb);
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &g.work_cb;
        // The fence is waited on only when the submit succeeded.
        fenced = p_vkQueueSubmit(g.queue, 1, &si, g.work_fence) == VK_SUCCESS;
        s_perf_cur.submit++;
        g.work_cb = VK_NULL_HANDLE;
    }
    if (g.work_pending || submitted) {
        uint64_t t0 = SDL_GetPerformanceCounter();
        // Only the work has to finish: frames still in flight on the queue
        // keep going. A submission that failed signals nothing.
        if (fenced) {
            p_vkWaitForFences(g.dev, 1, &g.work_fence, VK_TRUE, UINT64_MAX);
            p_vkResetFences(g.dev, 1, &g.work_fence);
        } else {
            p_vkQueueWaitIdle(g.queue);
        }
        s_perf_cur.wait_us += elapsed_us(SDL_GetPerformanceCounter() - t0);
        // Without releasing resources: the next recording reuses the
        // command buffer's memory.
        p_vkResetCommandPool(g.dev, g.work_pool, 0);
        g.work_pending = false;
    }
    // The wait above guarantees the GPU no longer reads these buffers, so they can be reused or
    // freed.
    for (int32_t i = 0; i < s_pending_n; i++)
        staging_release(s_pending_buf[i], s_pending_mem[i]);
    s_pending_n = 0;
    // All blit sets are free again once the work is finished.
    g.ds_blit_idx = 0;
    compact_geometry();
    compact_textured();
}

// Returns 1 with a mapped buffer of at least `size` bytes. A cached one is reused when
// staging_pick finds one; otherwise a host-visible, coherent buffer is created, so writes through
// the map need no flush. Returns 0 with nothing left allocated.
int make_staging(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped) {
    int slot = staging_pick(s_staging_cache, size);
    if (slot >= 0) {
        StagingEntry& e = s_staging_cache[slot];
        e.in_use = 1;
        *buffer = e.buffer;
        *memory = e.memory;
        *mapped = e.mapped;
        return 1;
    }
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = size;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer b = VK_NULL_HANDLE;
    if (p_vkCreateBuffer(g.dev, &bi, nullptr, &b) != VK_SUCCESS)
        return 0;
    VkMemoryRequirements req;
    p_vkGetBufferMemoryRequirements(g.dev, b, &req);
    VkMemoryAllocateInfo mi{};
    mi.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mi.allocationSize = req.size;
    mi.memoryTypeIndex = find_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                                  VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkDeviceMemory m = VK_NULL_HANDLE;
    if (mi.memoryTypeIndex == UINT32_MAX || p_vkAllocateMemory(g.dev, &mi, nullptr, &m) != VK_SUCCESS) {
        p_vkDestroyBuffer(g.dev, b, nullptr);
        return 0;
    }
    p_vkBindBufferMemory(g.dev, b, m, 0);
    void* p = nullptr;
    if (p_vkMapMemory(g.dev, m, 0, VK_WHOLE_SIZE, 0, &p) != VK_SUCCESS || !p) {
        free_buffer(b, m, false);
        return 0;
    }
    // When every cache entry is taken, the new buffer stays uncached, and staging_release frees it
    // instead of marking it.
    for (StagingEntry& e : s_staging_cache) {
        if (!e.buffer) {
            e = StagingEntry{b, m, size, p, 1};
            break;
        }
    }
    s_perf_cur.alloc++;
    s_perf_cur.alloc_kb += uint32_t(size >> 10);
    *buffer = b;
    *memory = m;
    *mapped = p;
    return 1;
}

// A cached buffer is only marked free for reuse; an uncached one is unmapped and destroyed.
void staging_release(VkBuffer buffer, VkDeviceMemory memory) {
    for (StagingEntry& e : s_staging_cache) {
        if (e.buffer == buffer && e.memory == memory) {
            e.in_use = 0;
            return;
        }
    }
    free_buffer(buffer, memory, true);
}

// A cached buffer is freed and its cache entry cleared, so the slot can hold a new buffer.
void staging_destroy(VkBuffer buffer, VkDeviceMemory memory) {
    for (StagingEntry& e : s_staging_cache) {
        if (e.buffer == buffer && e.memory == memory) {
            free_buffer(buffer, memory, e.mapped != nullptr);
            e = StagingEntry{};
            return;
        }
    }
    free_buffer(buffer, memory, true);
}

void up_add(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    upload_queue_add(s_up, x1, y1, x2, y2, g.ready, flush_cpu_upload);
}

void up_add_transfer(int32_t x, int32_t y, int32_t w, int32_t h) {
    upload_queue_add_transfer(s_up, x, y, w, h, g.ready, flush_cpu_upload);
}

namespace {

// Passes false and no flush callback, so re-adding cannot start another flush from inside this
// one.
void requeue(const UploadQueue& q) {
    for (int i = 0; i < q.count; i++)
        upload_queue_add(s_up, q.rects[i].x1, q.rects[i].y1, q.rects[i].x2, q.rects[i].y2, false, nullptr);
}

} // namespace

void flush_cpu_upload(void) {
    if (s_up.count == 0 || !g.ready || !s_vram)
        return;
    // The queue is copied and emptied first, so rectangles queued during the flush wait for the
    // next one.
    UploadQueue q = s_up;
    s_up.count = 0;
    // Earlier drawing lands before the upload.
    flush_textured();
    flush_geometry();
    s_perf_cur.upload++;
    uint64_t words = 0;
    uint64_t slot[kUploadRects];
    for (int i = 0; i < q.count; i++) {
        const UploadRect& r = q.rects[i];
        slot[i] = words;
        // Each rectangle's word count is rounded up to even, so every 16-bit region starts at a
        // multiple of 4 bytes. For example, a 3 x 3 rectangle takes 10 words, and the next one
        // starts 20 bytes later.
        words += (uint64_t(r.x2 - r.x1 + 1) * uint64_t(r.y2 - r.y1 + 1) + 1) & ~1ull;
    }
    VkBuffer a, b;
    VkDeviceMemory am, bm;
    void *amap, *bmap;
    // Without staging the rectangles go back on the queue for the next
    // flush: dropped, they would be missing on the GPU and the next
    // read-back would overwrite `vram` with the stale copy.
    if (!make_staging(words * 2, &a, &am, &amap)) {
        requeue(q);
        return;
    }
    if (!make_staging(words * 4, &b, &bm, &bmap)) {
        // The first buffer goes on the pending list and is released at the next sync.
        pending_add(a, am);
        requeue(q);
        return;
    }
    VkBufferImageCopy ra[kUploadRects], rb[kUploadRects];
    // Buffer A gets the raw words for the raw mirror. Buffer B gets RGBA8 colours: each 5-bit
    // channel shifted left by 3, and alpha from bit 15. For example, 0x801F becomes 248, 0, 0,
    // 255.
    for (int i = 0; i < q.count; i++) {
        const UploadRect& r = q.rects[i];
        int32_t w = r.x2 - r.x1 + 1, h = r.y2 - r.y1 + 1;
        uint16_t* dw = static_cast<uint16_t*>(amap) + slot[i];
        uint8_t* dc = static_cast<uint8_t*>(bmap) + slot[i] * 4;
        for (int32_t y = 0; y < h; y++) {
            const uint16_t* src = s_vram + size_t(r.y1 + y) * 1024 + r.x1;
            memcpy(dw + size_t(y) * w, src, size_t(w) * 2);
            uint8_t* row = dc + size_t(y) * w * 4;
            for (int32_t x = 0; x < w; x++) {
                uint16_t v = src[x];
                row[x * 4 + 0] = uint8_t((v & 0x1F) << 3);
                row[x * 4 + 1] = uint8_t(((v >> 5) & 0x1F) << 3);
                row[x * 4 + 2] = uint8_t(((v >> 10) & 0x1F) << 3);
                row[x * 4 + 3] = (v & 0x8000) ? 0xFF : 0;
            }
        }
        VkBufferImageCopy c{};
        c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        c.imageOffset = {r.x1, r.y1, 0};
        c.imageExtent = {uint32_t(w), uint32_t(h), 1};
        c.bufferOffset = slot[i] * 2;
        ra[i] = c;
        c.bufferOffset = slot[i] * 4;
        rb[i] = c;
    }
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) {
        // No command buffer: keep the rectangles for the next try.
        s_up = q;
        staging_release(a, am);
        staging_release(b, bm);
        return;
    }
    // The raw words go straight into the raw mirror. The colours go to up_img and are then drawn
    // into the scaled VRAM image by the blit pass below.
    img_to(cb, g.raw_img, &g.raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cb, a, g.raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(q.count), ra);
    img_to(cb, g.raw_img, &g.raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, g.up_img, &g.up_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cb, b, g.up_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(q.count), rb);
    pending_add(a, am);
    pending_add(b, bm);
    g.work_pending = true;

    int32_t before = g.ds_blit_idx;
    VkDescriptorSet set = next_blit_set(g.up_view);
    if (g.ds_blit_idx <= before) // the ring was full: the sync closed the buffer
        cb = begin_oneshot();
    if (!cb)
        return;
    img_to(cb, g.up_img, &g.up_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    VkPipeline pipe = get_pipeline(2, 0, 0, 0);
    const int32_t s = g.scale;
    if (pipe) {
        begin_vram_pass(cb);
        p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, g.pl_blit, 0, 1, &set, 0, nullptr);
        for (int i = 0; i < q.count; i++) {
            const UploadRect& r = q.rects[i];
            // The scissor is the rectangle at scale. For example, x 10 to 19 and y 20 to 29 at
            // scale 2 give offset 20, 40 and extent 20 x 20.
            VkRect2D sc{{r.x1 * s, r.y1 * s}, {uint32_t((r.x2 - r.x1 + 1) * s), uint32_t((r.y2 - r.y1 + 1) * s)}};
            p_vkCmdSetScissor(cb, 0, 1, &sc);
            s_perf_cur.blit++;
            BlitPush push{0.5f / float(s) - 1.0f / 64.0f, 1, 0, s, 0, 0, {0, 0}, r.x1, r.y1, r.x2 + 1, r.y2 + 1};
            // Two passes: the stencil (mask bit) follows each word's bit 15.
            for (int pass = 1; pass <= 2; pass++) {
                push.pass = pass;
                p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, uint32_t(pass - 1));
                p_vkCmdPushConstants(cb, g.pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                     sizeof push, &push);
                p_vkCmdDraw(cb, 6, 1, 0, 0);
            }
        }
        p_vkCmdEndRenderPass(cb);
    }
    // The scaled image is left in transfer-source layout, as pack_flush also leaves it.
    img_to(cb, g.vram_img, &g.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    g.work_pending = true;
    // The scaled image changed, so the next ensure_cpu reads back.
    s_gpu_dirty = true;
}

// Grows the box to the union. For example, (0, 0, 63, 63) with (100, 10, 120, 20) gives (0, 0,
// 120, 63).
void mark_pack_box(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    s_gpu_dirty = true;
    if (!s_pack_dirty.valid) {
        s_pack_dirty = {true, x1, y1, x2, y2};
        return;
    }
    s_pack_dirty.x1 = std::min(s_pack_dirty.x1, x1);
    s_pack_dirty.y1 = std::min(s_pack_dirty.y1, y1);
    s_pack_dirty.x2 = std::max(s_pack_dirty.x2, x2);
    s_pack_dirty.y2 = std::max(s_pack_dirty.y2, y2);
}

// Records a compute pass that converts the box of the scaled image into 16-bit words in the raw
// mirror.
void pack_flush(void) {
    if (!g.ready || !s_pack_dirty.valid)
        return;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb)
        return; // the box stays valid for the next try
    s_perf_cur.pack++;
    auto box = s_pack_dirty;
    s_pack_dirty.valid = false;
    img_to(cb, g.vram_img, &g.vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, g.raw_img, &g.raw_layout, VK_IMAGE_LAYOUT_GENERAL);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g.pipe_pack);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g.pl_pack, 0, 1, &g.ds_pack, 0, nullptr);
    PackPush push{g.scale, box.x1, box.y1};
    p_vkCmdPushConstants(cb, g.pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, &push);
    // A group of 8 x 8 invocations covers 32 columns: each packs four pixels.
    p_vkCmdDispatch(cb, uint32_t((box.x2 - box.x1 + 32) / 32), uint32_t((box.y2 - box.y1 + 8) / 8), 1);
    img_to(cb, g.raw_img, &g.raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, g.vram_img, &g.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    g.work_pending = true;
}

// The order is queued CPU uploads, then batches, then a whole-VRAM pack, then a copy of the raw
// mirror into staging, a sync, and the memcpy into `vram`.
void ensure_cpu(void) {
    if (!g.ready || !s_gpu_dirty || !s_vram)
        return;
    // During netplay, the flag is cleared without a read-back, and `vram` keeps its contents.
    if (psx_netplay_active()) {
        s_gpu_dirty = false;
        return;
    }
    flush_cpu_upload();
    flush_textured();
    flush_geometry();
    s_pack_dirty = {true, 0, 0, 1023, 511};
    pack_flush();
    VkBuffer buf;
    VkDeviceMemory mem;
    void* map;
    // A failure here leaves s_gpu_dirty set, so the next call tries again.
    if (!make_staging(1024 * 512 * 2, &buf, &mem, &map))
        return;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) {
        staging_release(buf, mem);
        return;
    }
    img_to(cb, g.raw_img, &g.raw_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageExtent = {1024, 512, 1};
    p_vkCmdCopyImageToBuffer(cb, g.raw_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &c);
    img_to(cb, g.raw_img, &g.raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    g.work_pending = true;
    // The sync waits for the copy to finish, so the mapped bytes are complete before the memcpy.
    vk_gpu_sync_internal();
    memcpy(s_vram, map, 1024 * 512 * 2);
    staging_release(buf, mem);
    s_gpu_dirty = false;
}

void vkb_init(uint16_t* vram) {
    // The same `vram` is also bound to the software rasteriser.
    s_vram = vram;
    sw_renderer_init(vram);
}

// Copy of the pending pack box; valid is false when nothing waits to be packed.
DirtyBox pack_box(void) {
    return DirtyBox{s_pack_dirty.valid, s_pack_dirty.x1, s_pack_dirty.y1, s_pack_dirty.x2, s_pack_dirty.y2};
}

uint16_t* bound_vram(void) {
    return s_vram;
}

bool gpu_dirty(void) {
    return s_gpu_dirty;
}

int32_t blit_sets_used(void) {
    return g.ds_blit_idx;
}

// Forgets the dirty flag, the pack box and the pending-release list, without recording or waiting.
void coherence_reset(void) {
    depth24_reset();
    s_gpu_dirty = false;
    s_pack_dirty.valid = false;
    s_pending_n = 0;
}

} // namespace vk_render

// Without a context, `vram` is left as it is.
extern "C" void vk_renderer_sync_cpu(void) {
    if (vk_render::g.ctx_ok)
        vk_render::ensure_cpu();
}
