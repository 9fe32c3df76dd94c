// Drawing state, the batch of untextured primitives (flat and Gouraud
// triangles, lines, flat rectangles) and VRAM-to-VRAM copies. Batches are
// drawn into the scaled VRAM image at a key change, a drawing-area change,
// an upload, a copy or a sync; flushes grow the pack box instead of packing.
#include "gpu/software/sw_renderer.h"
#include "render/vk/vk_state.h"

#include <math.h>
#include <string.h>

namespace vk_render {

// Shared drawing state. The vkb_set_* calls write it; admit, the flushes and vkb_copy_rect read
// it; draw_reset clears it back to its defaults.
DrawState s_draw;

namespace {

// One vertex in VRAM pixel units with colour channels in 0..1. The alpha slot holds the batch's
// mask-set flag, 1.0 when set and 0.0 otherwise.
struct GeoVertex {
    float x, y, r, g, b, a;
};
static_assert(sizeof(GeoVertex) == 24, "geometry vertices are 24 bytes");
// Capacity of the mapped vertex buffer in vertices, which is its byte size divided by 24.
constexpr uint32_t kGeoVertices = uint32_t(kGeoVertexBytes / sizeof(GeoVertex));

// Vertex-stage push constants. The VRAM pass pushes offset 0 and half extent 512; the wide pass
// pushes wide_x_offset() and wide_half_extent().
struct GeoPush {
    float shift, x_offset, x_half;
};

// Push block for the copy pipeline. vkb_copy_rect fills in the source offset in scaled pixels and
// the destination rectangle in VRAM pixels, with an exclusive end.
struct BlitPush {
    float shift;
    int32_t pass, mask_set, divisor, src_x, src_y, reserved[2], x1, y1, x2, y2;
};

// s_vbase is the first vertex not yet drawn, and s_vcount is how many follow it in the open batch.
// A flush moves s_vbase past the vertices it draws instead of reusing their space, so they stay in
// the buffer for the recorded draw until compact_geometry sets it back to 0.
uint32_t s_vbase, s_vcount;
int32_t s_geo_semi = -2; // -2 no batch yet, -1 opaque, 0-3 the mode
// Together with s_geo_semi, this forms the batch key; admit flushes when a primitive's key
// differs.
bool s_geo_mask, s_geo_check;
// Integer bounds of the vertices put since the last flush. flush_geometry clips them to the draw
// area and hands the result to mark_pack_box.
DirtyBox s_geo_bbox;
// The next flush draws into VRAM only (the full-width rectangle).
bool s_geo_mirror_suppress;

// At scale 1 this gives 0.5 - 0.015625 = 0.484375; at scale 2 it gives 0.25 - 0.015625 = 0.234375.
float shift(void) {
    return 0.5f / float(g.scale) - 1.0f / 64.0f;
}

// Selects the pipeline's stencil variant: 0 when the mask is not checked, 1 when it is checked
// without set, and 2 when it is checked with set.
int stencil_key(bool set, bool check) {
    return check ? (set ? 2 : 1) : 0;
}

// Stencil reference to go with stencil_key: 0 whenever check is on, otherwise 1 for set and 0 for
// clear.
uint32_t stencil_ref(bool set, bool check) {
    return check ? 0u : (set ? 1u : 0u);
}

// Unpacks a 15-bit colour, with red in bits 0-4, green in 5-9 and blue in 10-14; bit 15 is
// ignored. For example, 0x001F gives (1, 0, 0) and 0x7FFF gives (1, 1, 1).
void colour15(uint16_t c, float out[3]) {
    out[0] = float(c & 31) / 31.0f;
    out[1] = float((c >> 5) & 31) / 31.0f;
    out[2] = float((c >> 10) & 31) / 31.0f;
}

// Inclusive union: the first box taken by an invalid DirtyBox is copied as is, and later boxes
// only widen it.
void grow(DirtyBox& b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (!b.valid) {
        b = DirtyBox{true, x1, y1, x2, y2};
        return;
    }
    b.x1 = x1 < b.x1 ? x1 : b.x1;
    b.y1 = y1 < b.y1 ? y1 : b.y1;
    b.x2 = x2 > b.x2 ? x2 : b.x2;
    b.y2 = y2 > b.y2 ? y2 : b.y2;
}

// Makes room for n more vertices: a full buffer is drawn, and when the
// drawn vertices fill it the sync moves the rest to the start.
void reserve(uint32_t n) {
    // When the batch would run past the end of the buffer, the pending vertices are drawn first.
    // If the space after s_vbase is still short of n, the sync runs, and compaction there returns
    // s_vbase to 0.
    if (s_vbase + s_vcount + n > kGeoVertices) {
        flush_geometry();
        if (s_vbase > kGeoVertices - n)
            vk_gpu_sync_internal();
    }
}

// Appends at s_vbase + s_vcount. The box grows by floor and ceil, so x = 10.25 covers columns 10
// to 11.
void put(float x, float y, const float c[3]) {
    GeoVertex* v = static_cast<GeoVertex*>(g.vmap) + s_vbase + s_vcount;
    *v = GeoVertex{x, y, c[0], c[1], c[2], s_geo_mask ? 1.0f : 0.0f};
    s_vcount++;
    grow(s_geo_bbox, int32_t(floorf(x)), int32_t(floorf(y)), int32_t(ceilf(x)), int32_t(ceilf(y)));
}

// Reserving all three vertices before the puts keeps a triangle whole inside one batch. Nothing is
// queued until g.ready is set.
void tri3(const float* c0, const float* c1, const float* c2, float x0, float y0, float x1, float y1, float x2,
          float y2) {
    if (!g.ready)
        return;
    reserve(3);
    put(x0, y0, c0);
    put(x1, y1, c1);
    put(x2, y2, c2);
}

// Builds a one-pixel-wide quad from a normal of length 0.5. For (0,0) to (10,0), len2 is 100, k is
// 0.05 and the normal is (0, 0.5), so the quad spans y from -0.5 to 0.5. A near-zero length uses
// the fixed offset (0.5, 0.5), which avoids dividing by zero.
void line_quad(float x0, float y0, float x1, float y1, const float* c0, const float* c1) {
    if (!g.ready)
        return;
    const float dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    float nx = 0.5f, ny = 0.5f;
    if (len2 > 0.0001f) {
        const float k = 0.5f / sqrtf(len2);
        nx = -dy * k;
        ny = dx * k;
    }
    reserve(6);
    put(x0 + nx, y0 + ny, c0);
    put(x1 + nx, y1 + ny, c1);
    put(x1 - nx, y1 - ny, c1);
    put(x0 + nx, y0 + ny, c0);
    put(x1 - nx, y1 - ny, c1);
    put(x0 - nx, y0 - ny, c0);
}

// Steps 1 and 2 of every untextured primitive: earlier uploads and
// textured drawing land first, and the batch takes or keeps its key.
void admit(void) {
    // Order matters here. Queued uploads go first so that drawing sees that data on the GPU, and
    // textured work goes next so it lands before these primitives.
    flush_cpu_upload();
    flush_textured();
    // The key uses -1 for opaque and the mode 0-3 for semi-transparent, matching s_geo_semi.
    const int32_t semi = s_draw.semi_en ? s_draw.semi_mode : -1;
    // A non-empty batch drawn under another key or mask rule is flushed, because one draw call
    // uses one pipeline and one stencil reference.
    if (s_vcount > 0 && (semi != s_geo_semi || s_draw.mask_set != s_geo_mask || s_draw.mask_check != s_geo_check))
        flush_geometry();
    // The key is taken only when the batch is empty, either fresh or just flushed, so every vertex
    // in a batch shares it.
    if (s_vcount == 0) {
        s_geo_semi = semi;
        s_geo_mask = s_draw.mask_set;
        s_geo_check = s_draw.mask_check;
    }
}

// A triangle's positions: the precise ones when handed over, else its
// integers; either way the one-shot inputs are spent.
void triangle(const float* c0, const float* c1, const float* c2, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
              int32_t x2, int32_t y2) {
    admit();
    // Precise positions come from vkb_set_precise_triangle, already converted from 16.16 fixed
    // point.
    if (s_draw.pc_valid)
        tri3(c0, c1, c2, s_draw.pc_x[0], s_draw.pc_y[0], s_draw.pc_x[1], s_draw.pc_y[1], s_draw.pc_x[2],
             s_draw.pc_y[2]);
    else
        tri3(c0, c1, c2, float(x0), float(y0), float(x1), float(y1), float(x2), float(y2));
    // Both one-shot inputs are cleared even when the integer path was used, so they never apply to
    // a later primitive.
    s_draw.pc_valid = false;
    s_draw.pq_valid = false;
}

} // namespace

// Write-after-write barriers on the stencil and colour attachments, then the
// VRAM render pass over the whole scaled target.
void begin_vram_pass(VkCommandBuffer cb) {
    begin_attachment_pass(cb, g.vram_img, &g.vram_layout, g.fbo, 1024);
}

// The barriers order earlier stencil writes before this pass's tests, and earlier colour writes
// before this pass's blending reads. The render area is width × scale by 512 × scale, while the
// viewport is always 1024 × scale wide. For example, width 1024 at scale 2 gives 2048 × 1024.
void begin_attachment_pass(VkCommandBuffer cb, VkImage image, VkImageLayout* layout, VkFramebuffer framebuffer,
                           int32_t width) {
    img_to(cb, image, layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    VkMemoryBarrier mb{};
    mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    mb.srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                           VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, 0, 1,
                           &mb, 0, nullptr, 0, nullptr);
    mb.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 1, &mb, 0, nullptr, 0, nullptr);
    const int32_t s = g.scale;
    VkRenderPassBeginInfo rb{};
    rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rb.renderPass = g.rpass;
    rb.framebuffer = framebuffer;
    rb.renderArea = {{0, 0}, {uint32_t(width * s), uint32_t(512 * s)}};
    p_vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
    VkViewport vp{0, 0, float(1024 * s), float(512 * s), 0, 1};
    p_vkCmdSetViewport(cb, 0, 1, &vp);
}

// Takes inclusive VRAM coordinates, clamps them to 0..1023 and 0..511, then scales them. For
// example, (10,20)-(19,29) at scale 2 gives offset (20,40) and extent 20 × 20. An empty box sets a
// zero scissor, so nothing is drawn.
void set_scissor_clipped(VkCommandBuffer cb, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    x1 = x1 < 0 ? 0 : x1;
    y1 = y1 < 0 ? 0 : y1;
    x2 = x2 > 1023 ? 1023 : x2;
    y2 = y2 > 511 ? 511 : y2;
    const int32_t s = g.scale;
    VkRect2D sc{{0, 0}, {0, 0}};
    if (x2 >= x1 && y2 >= y1)
        sc = VkRect2D{{x1 * s, y1 * s}, {uint32_t((x2 - x1 + 1) * s), uint32_t((y2 - y1 + 1) * s)}};
    p_vkCmdSetScissor(cb, 0, 1, &sc);
}

void set_draw_area_scissor(VkCommandBuffer cb) {
    set_scissor_clipped(cb, s_draw.da_x1, s_draw.da_y1, s_draw.da_x2, s_draw.da_y2);
}

void flush_geometry(void) {
    if (s_vcount == 0 || !g.ready)
        return;
    s_perf_cur.geo++;
    // The batch is consumed before begin_oneshot, so a null command buffer returns with those
    // vertices dropped.
    const uint32_t first = s_vbase, n = s_vcount;
    s_vbase += n;
    s_vcount = 0;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb)
        return;
    // The blend index is 0 for opaque and mode + 1 for semi-transparent, so modes 0-3 map to 1-4.
    VkPipeline pipe = get_pipeline(0, s_geo_semi < 0 ? 0 : s_geo_semi + 1, stencil_key(s_geo_mask, s_geo_check), 0);
    begin_vram_pass(cb);
    set_draw_area_scissor(cb);
    // Without a pipeline the pass still opens and closes, so the layout changes and dirty marks
    // below still happen.
    if (pipe) {
        p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, stencil_ref(s_geo_mask, s_geo_check));
        GeoPush push{shift(), 0.0f, 512.0f};
        p_vkCmdPushConstants(cb, g.pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
        VkDeviceSize offset = 0;
        p_vkCmdBindVertexBuffers(cb, 0, 1, &g.vbuf, &offset);
        p_vkCmdDraw(cb, n, 1, first, 0);
    }
    p_vkCmdEndRenderPass(cb);
    // The same vertices are drawn again into the wide surface, at its offset and half extent,
    // unless full_width_rect has taken that job.
    if (pipe && wide_target_current() && !s_geo_mirror_suppress) {
        wide_pass_begin(cb);
        p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, stencil_ref(s_geo_mask, s_geo_check));
        GeoPush push{shift(), wide_x_offset(), wide_half_extent()};
        p_vkCmdPushConstants(cb, g.pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
        VkDeviceSize offset = 0;
        p_vkCmdBindVertexBuffers(cb, 0, 1, &g.vbuf, &offset);
        p_vkCmdDraw(cb, n, 1, first, 0);
        p_vkCmdEndRenderPass(cb);
    }
    // Suppression lasts for one flush only.
    s_geo_mirror_suppress = false;
    img_to(cb, g.vram_img, &g.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    g.work_pending = true;
    // For example, a bbox of (0,0)-(300,300) clipped to a draw area of (0,0)-(255,239) marks
    // (0,0)-(255,239). A box lying wholly outside the area marks nothing.
    if (s_geo_bbox.valid) {
        const int32_t x1 = s_geo_bbox.x1 > s_draw.da_x1 ? s_geo_bbox.x1 : s_draw.da_x1;
        const int32_t y1 = s_geo_bbox.y1 > s_draw.da_y1 ? s_geo_bbox.y1 : s_draw.da_y1;
        const int32_t x2 = s_geo_bbox.x2 < s_draw.da_x2 ? s_geo_bbox.x2 : s_draw.da_x2;
        const int32_t y2 = s_geo_bbox.y2 < s_draw.da_y2 ? s_geo_bbox.y2 : s_draw.da_y2;
        if (x1 <= x2 && y1 <= y2)
            mark_pack_box(x1, y1, x2, y2);
        s_geo_bbox.valid = false;
    }
    mark_gpu_dirty();
}

// At the sync: vertices not yet drawn move to the start of the buffer.
void compact_geometry(void) {
    // This keeps the open batch's vertices while the space already drawn is given back.
    if (g.vmap && s_vbase > 0 && s_vcount > 0)
        memmove(g.vmap, static_cast<GeoVertex*>(g.vmap) + s_vbase, size_t(s_vcount) * sizeof(GeoVertex));
    s_vbase = 0;
}

// Resets the batch, the key to "no batch yet", the draw state and the textured and wide modules.
void draw_reset(void) {
    s_vbase = s_vcount = 0;
    s_geo_semi = -2;
    s_geo_bbox.valid = false;
    s_geo_mirror_suppress = false;
    s_draw = DrawState{};
    textured_reset();
    wide_reset();
}

// Values outside 1 to 4 are ignored.
void vkb_set_scale(int32_t n) {
    if (n >= 1 && n <= 4)
        g.scale = n;
}

int32_t vkb_scale(void) {
    return g.scale;
}

void vkb_set_texture_filter(int32_t on) {
    s_draw.texfilter = on != 0;
}

int32_t vkb_texture_filter(void) {
    return s_draw.texfilter;
}

void vkb_set_semi_transparency(int32_t enable, int32_t mode) {
    s_draw.semi_en = enable != 0;
    // Only the low two bits are kept, so mode 5 becomes 1.
    s_draw.semi_mode = mode & 3;
}

void vkb_set_mask_bits(int32_t set, int32_t check) {
    s_draw.mask_set = set != 0;
    s_draw.mask_check = check != 0;
}

// Four 5-bit fields. For example, 0x8421 gives 1 for every field.
void vkb_set_texture_window(int32_t w) {
    s_draw.tw_mask_x = w & 31;
    s_draw.tw_mask_y = (w >> 5) & 31;
    s_draw.tw_off_x = (w >> 10) & 31;
    s_draw.tw_off_y = (w >> 15) & 31;
}

void vkb_set_color_modulation(uint8_t r, uint8_t gr, uint8_t b, int32_t raw) {
    s_draw.mod_r = r;
    s_draw.mod_g = gr;
    s_draw.mod_b = b;
    s_draw.mod_raw = raw != 0;
}

// Inputs are 16.16 fixed point, so 0x00018000 becomes 1.5.
void vkb_set_precise_triangle(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    s_draw.pc_valid = valid != 0;
    if (!valid)
        return;
    const float k = 1.0f / 65536.0f;
    s_draw.pc_x[0] = float(x0) * k;
    s_draw.pc_y[0] = float(y0) * k;
    s_draw.pc_x[1] = float(x1) * k;
    s_draw.pc_y[1] = float(y1) * k;
    s_draw.pc_x[2] = float(x2) * k;
    s_draw.pc_y[2] = float(y2) * k;
}

void vkb_set_perspective_triangle(int32_t valid, float q0, float q1, float q2) {
    // Perspective data counts as valid only with every q positive. The software renderer gets the
    // raw flag and values either way.
    s_draw.pq_valid = valid && q0 > 0 && q1 > 0 && q2 > 0;
    s_draw.pq[0] = q0;
    s_draw.pq[1] = q1;
    s_draw.pq[2] = q2;
    sw_set_perspective_triangle(valid, q0, q1, q2);
}

void vkb_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t c) {
    float f[3];
    colour15(c, f);
    triangle(f, f, f, x0, y0, x1, y1, x2, y2);
}

void vkb_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1, int32_t x2,
                               int32_t y2, uint16_t c2) {
    float f0[3], f1[3], f2[3];
    colour15(c0, f0);
    colour15(c1, f1);
    colour15(c2, f2);
    triangle(f0, f1, f2, x0, y0, x1, y1, x2, y2);
}

namespace {

// A rectangle over the whole 4:3 view of the current wide surface (a screen
// clear or a fade) covers the whole surface: VRAM gets its two triangles,
// and the surface, instead of their mirror, a rectangle over all its
// columns. The pending batches are drawn first so that none of them loses
// its own mirror.
void full_width_rect(int32_t x, int32_t y, int32_t w, int32_t h, const float* f) {
    // The order is fixed: textured and geometry batches are flushed first so they keep their
    // mirrors, admit then sets the key, and the suppressed flush draws only into VRAM.
    flush_textured();
    flush_geometry();
    admit();
    s_geo_mirror_suppress = true;
    const float x0 = float(x), y0 = float(y), x1 = float(x + w), y1 = float(y + h);
    tri3(f, f, f, x0, y0, x1, y0, x1, y1);
    tri3(f, f, f, x0, y0, x1, y1, x0, y1);
    flush_geometry();
    s_geo_mirror_suppress = false;
    if (!wide_target_current() || !g.ready)
        return;
    // These six vertices are drawn at once and are not part of a batch, so s_vbase moves past them
    // directly and the bbox is not grown.
    reserve(6);
    const float W = 2.0f * wide_half_extent(), a = s_geo_mask ? 1.0f : 0.0f;
    const uint32_t first = s_vbase + s_vcount;
    GeoVertex* v = static_cast<GeoVertex*>(g.vmap) + first;
    const float corners[6][2] = {{0, y0}, {W, y0}, {W, y1}, {0, y0}, {W, y1}, {0, y1}};
    for (int i = 0; i < 6; i++)
        v[i] = GeoVertex{corners[i][0], corners[i][1], f[0], f[1], f[2], a};
    s_vbase += 6;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb)
        return;
    const bool set = s_draw.mask_set, check = s_draw.mask_check;
    // After admit this key equals the batch key that s_draw gave.
    VkPipeline pipe = get_pipeline(0, s_draw.semi_en ? s_draw.semi_mode + 1 : 0, stencil_key(set, check), 0);
    wide_pass_begin(cb);
    // The scissor covers every column of the surface: W × scale by 512 × scale.
    const VkRect2D whole{{0, 0}, {uint32_t(W) * uint32_t(g.scale), 512u * uint32_t(g.scale)}};
    p_vkCmdSetScissor(cb, 0, 1, &whole);
    if (pipe) {
        p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, stencil_ref(set, check));
        GeoPush push{shift(), 0.0f, wide_half_extent()};
        p_vkCmdPushConstants(cb, g.pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
        VkDeviceSize offset = 0;
        p_vkCmdBindVertexBuffers(cb, 0, 1, &g.vbuf, &offset);
        p_vkCmdDraw(cb, 6, 1, first, 0);
    }
    p_vkCmdEndRenderPass(cb);
    g.work_pending = true;
}

} // namespace

void vkb_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) {
    float f[3];
    colour15(c, f);
    // A rectangle spanning the wide view takes the full-surface path; any other rectangle is
    // batched as two triangles.
    if (wide_spans_view(x, w)) {
        full_width_rect(x, y, w, h, f);
        return;
    }
    admit();
    const float x0 = float(x), y0 = float(y), x1 = float(x + w), y1 = float(y + h);
    tri3(f, f, f, x0, y0, x1, y0, x1, y1);
    tri3(f, f, f, x0, y0, x1, y1, x0, y1);
}

void vkb_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t c) {
    float f[3];
    colour15(c, f);
    admit();
    line_quad(float(x0), float(y0), float(x1), float(y1), f, f);
}

void vkb_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1) {
    float f0[3], f1[3];
    colour15(c0, f0);
    colour15(c1, f1);
    admit();
    line_quad(float(x0), float(y0), float(x1), float(y1), f0, f1);
}

void vkb_set_draw_area(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // An unchanged area returns without flushing. A changed one flushes first, so queued
    // primitives are clipped by the area they were sent under.
    if (x1 == s_draw.da_x1 && y1 == s_draw.da_y1 && x2 == s_draw.da_x2 && y2 == s_draw.da_y2)
        return;
    flush_textured();
    flush_geometry();
    s_draw.da_x1 = x1;
    s_draw.da_y1 = y1;
    s_draw.da_x2 = x2;
    s_draw.da_y2 = y2;
}

// Null outputs are skipped.
void vkb_get_draw_area(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) {
    if (x1)
        *x1 = s_draw.da_x1;
    if (y1)
        *y1 = s_draw.da_y1;
    if (x2)
        *x2 = s_draw.da_x2;
    if (y2)
        *y2 = s_draw.da_y2;
}

// The draw offset is not stored by this backend.
void vkb_set_draw_offset(int32_t, int32_t) {}

// The CPU upload, textured batch and geometry batch are flushed first, so the copy reads VRAM with
// all earlier work applied.
void vkb_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0 || !g.ctx_ok)
        return;
    flush_cpu_upload();
    flush_textured();
    flush_geometry();
    // No wrap on the GPU: the copy is clipped at the VRAM edges.
    if (sx + w > 1024)
        w = 1024 - sx;
    if (dx + w > 1024)
        w = 1024 - dx;
    if (sy + h > 512)
        h = 512 - sy;
    if (dy + h > 512)
        h = 512 - dy;
    if (w <= 0 || h <= 0 || sx < 0 || sy < 0 || dx < 0 || dy < 0)
        return;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb)
        return;
    s_perf_cur.copy++;
    const int32_t s = g.scale;
    // Through the scratch image, so an overlapping copy reads every source
    // pixel as it was before the copy.
    img_to(cb, g.vram_img, &g.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    img_to(cb, g.scratch_img, &g.scratch_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageCopy c{};
    c.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.dstSubresource = c.srcSubresource;
    c.srcOffset = {sx * s, sy * s, 0};
    c.dstOffset = c.srcOffset;
    c.extent = {uint32_t(w * s), uint32_t(h * s), 1};
    p_vkCmdCopyImage(cb, g.vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g.scratch_img,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    s_perf_cur.blit++;
    g.work_pending = true;
    // A ring index that did not advance means next_blit_set wrapped after a sync, so the copy
    // above went out and recording resumes in a new buffer.
    int32_t before = g.ds_blit_idx;
    VkDescriptorSet set = next_blit_set(g.scratch_view);
    if (g.ds_blit_idx <= before) // the ring was full: the sync closed the buffer
        cb = begin_oneshot();
    if (!cb)
        return;
    img_to(cb, g.scratch_img, &g.scratch_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    VkPipeline pipe = get_pipeline(2, 0, 0, 0);
    begin_vram_pass(cb);
    set_scissor_clipped(cb, dx, dy, dx + w - 1, dy + h - 1);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, g.pl_blit, 0, 1, &set, 0, nullptr);
    const bool set_bit = s_draw.mask_set, check = s_draw.mask_check;
    // The source offset is in scaled pixels: at scale 2, sx = 100 and dx = 40 give 120. The
    // rectangle is in VRAM pixels with an exclusive end.
    BlitPush push{shift(), 1, set_bit ? 1 : 0, 1, s * (sx - dx), s * (sy - dy), {0, 0}, dx, dy, dx + w, dy + h};
    // Source texels with mask bit 0, then those with bit 1, each with the
    // stencil rule its result needs.
    const int keys[2] = {stencil_key(set_bit, check), check ? 2 : 0};
    const uint32_t refs[2] = {stencil_ref(set_bit, check), check ? 0u : 1u};
    for (int pass = 1; pass <= 2; pass++) {
        VkPipeline p = get_pipeline(2, 0, keys[pass - 1], 0);
        // A pass is skipped when either pipeline is missing.
        if (!p || !pipe)
            continue;
        push.pass = pass;
        p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
        p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, refs[pass - 1]);
        p_vkCmdPushConstants(cb, g.pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push,
                             &push);
        p_vkCmdDraw(cb, 6, 1, 0, 0);
    }
    p_vkCmdEndRenderPass(cb);
    img_to(cb, g.vram_img, &g.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    g.work_pending = true;
    // Only the destination is marked, in inclusive coordinates.
    mark_pack_box(dx, dy, dx + w - 1, dy + h - 1);
    mark_gpu_dirty();
    // The CPU copy follows with plain word copies; the next read-back
    // replaces it with the GPU's result.
    if (uint16_t* vram = bound_vram())
        for (int32_t j = 0; j < h; j++)
            for (int32_t i = 0; i < w; i++)
                vram[size_t(dy + j) * 1024 + size_t(dx + i)] = vram[size_t(sy + j) * 1024 + size_t(sx + i)];
}

} // namespace vk_render
