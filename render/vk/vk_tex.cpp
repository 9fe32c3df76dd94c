// Textured triangles and rectangles: the textured batch, the sampling
// limits and shift that reproduce the console's texel choice at polygon
// edges, the pack before a drawn area is sampled, and the two passes that
// realise per-texel semi-transparency and mask bits.
#include "render/vk/vk_state.h"

#include <string.h>

namespace vk_render {

namespace {

// Texture page, CLUT, depth and limits are repeated on every vertex, so one batch can mix
// textures. lim holds u low, v low, u high and v high, in that order. q is the perspective term, 0
// when absent. The 19 floats make up the 76 bytes checked below.
struct TexVertex {
    float x, y, u, v, r, g, b, a, page_x, page_y, clut_x, clut_y, depth, raw, lim[4], q;
};
static_assert(sizeof(TexVertex) == 76, "textured vertices are 76 bytes");
// 1867776 / 76 is 24576 vertices, which is exactly 8192 triangles.
constexpr uint32_t kTexVertices = uint32_t(kTexVertexBytes / sizeof(TexVertex));

// Three floats and nine ints, twin included, make up the 48 bytes. The reserved pair is pushed as
// zero.
struct TexPush {
    float shift, x_offset, x_half;
    int32_t mode, mask_set, filter, reserved[2], twin[4];
};
static_assert(sizeof(TexPush) == 48, "textured push constants are 48 bytes");

// s_tbase is the first vertex of the open batch in tmap, and s_tcount is how many it holds.
// Flushed batches stay in place and new ones are appended behind them. s_tb_semi is -1 for an
// opaque batch, a blend mode from 0, or -2 after a reset.
uint32_t s_tbase, s_tcount;
int32_t s_tb_semi = -2;
bool s_tb_mask, s_tb_check, s_tb_filter;
// Whether every texture of the batch is 4-bit, and whether any primitive
// has perspective coordinates: they pick the batch's pipelines.
bool s_tb_all4, s_tb_persp;
int32_t s_tb_twin[4];
// The batch holds only the first half of a rectangle: its second half may
// join it even when semi-transparent, since the halves never overlap.
bool s_tb_rect_half;

// Key 0 means no mask check, 1 means check only, and 2 means check and set.
int stencil_key(bool set, bool check) {
    return check ? (set ? 2 : 1) : 0;
}

// The reference is 1 only when setting the mask without checking it.
uint32_t stencil_ref(bool set, bool check) {
    return check ? 0u : (set ? 1u : 0u);
}

bool overlaps(const DirtyBox& b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return b.valid && x1 <= b.x2 && x2 >= b.x1 && y1 <= b.y2 && y2 >= b.y1;
}

// Whether the columns x1..x2 of rows y1..y2, wrapping at the VRAM edges as
// the shader's fetches do, meet the pack box.
bool overlaps_wrapped(const DirtyBox& b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // Each rectangle is also tested shifted back by 1024 columns and 512 rows. For example, a page
    // at x 960 with width 128 spans 960..1087, and its wrapped part 0..63 is caught by the -1024
    // shift.
    for (int32_t ox : {0, -1024})
        for (int32_t oy : {0, -512})
            if (overlaps(b, x1 + ox, y1 + oy, x2 + ox, y2 + oy))
                return true;
    return false;
}

// The triangle's edge limits and shift are computed here unless a rectangle passed its own.
// Pending untextured and CPU work is flushed so draw order holds. If the page or CLUT reads an
// area drawn since the last pack, the batch is flushed and a pack runs. Then the batch key is
// checked, three vertices are appended, and the drawn box is marked for packing.
void textured_triangle(const int32_t* xs, const int32_t* ys, const int32_t* us_in, const int32_t* vs_in,
                       const float (*colours)[3], int32_t page, int32_t clut_x, int32_t clut_y, bool raw, int32_t semi,
                       const int32_t* limits, bool rect_second = false) {
    if (!g.ready)
        return;
    int32_t us[3] = {us_in[0], us_in[1], us_in[2]}, vs[3] = {vs_in[0], vs_in[1], vs_in[2]};
    int32_t lim[4];
    if (limits) {
        memcpy(lim, limits, sizeof lim);
    } else {
        TriangleLimits t = triangle_limits(xs, ys, us, vs);
        memcpy(lim, t.limits, sizeof lim);
        for (int i = 0; i < 3; i++) {
            us[i] += t.shift_u;
            vs[i] += t.shift_v;
        }
    }
    flush_geometry();
    flush_cpu_upload();
    // Page bits: the low four give x in steps of 64, bit 4 gives y 256, and bits 7 and 8 give the
    // depth, with 3 treated as 2. For example, page 0x95 gives x 320, y 256 and depth 1.
    const int32_t page_x = (page & 15) * 64, page_y = ((page >> 4) & 1) * 256;
    int32_t depth = (page >> 7) & 3;
    depth = depth == 3 ? 2 : depth;
    DirtyBox pack = pack_box();
    if (pack.valid) {
        // Depths 0, 1 and 2 read 64, 128 and 256 halfwords of each row. A CLUT row of 16 or 256
        // entries is checked only for depths 0 and 1.
        const int32_t width = depth == 0 ? 64 : depth == 1 ? 128 : 256;
        bool hit = overlaps_wrapped(pack, page_x, page_y, page_x + width - 1, page_y + 255);
        if (depth < 2)
            hit = hit || overlaps_wrapped(pack, clut_x, clut_y, clut_x + (depth == 0 ? 15 : 255), clut_y);
        if (hit) {
            flush_textured();
            pack_flush();
        }
    }
    const DrawState& d = s_draw;
    const int32_t twin[4] = {d.tw_mask_x, d.tw_mask_y, d.tw_off_x, d.tw_off_y};
    const bool key_differs = d.mask_set != s_tb_mask || d.mask_check != s_tb_check || d.texfilter != s_tb_filter ||
                             memcmp(twin, s_tb_twin, sizeof twin) != 0;
    const bool own_rect = rect_second && s_tb_rect_half && s_tcount == 3;
    // A new batch starts when the key changes or when either this primitive or the batch is
    // semi-transparent, so overlapping blended triangles see each other's results. The only
    // exception is the second half of a rectangle joining its own first half.
    if (s_tcount > 0 && (key_differs || ((semi >= 0 || s_tb_semi >= 0) && !own_rect)))
        flush_textured();
    // When three more vertices don't fit behind the buffer's tail, the batch is flushed. If the
    // tail is still that short afterwards, the GPU is synced before writing.
    if (s_tbase + s_tcount + 3 > kTexVertices) {
        flush_textured();
        if (s_tbase >= kTexVertices - 2)
            vk_gpu_sync_internal();
    }
    // The first primitive fixes the batch's key. Later ones can only clear the all-4-bit flag or
    // set the perspective flag.
    if (s_tcount == 0) {
        s_tb_semi = semi;
        s_tb_mask = d.mask_set;
        s_tb_check = d.mask_check;
        s_tb_filter = d.texfilter;
        memcpy(s_tb_twin, twin, sizeof twin);
        s_tb_all4 = true;
        s_tb_persp = false;
    }
    s_tb_all4 = s_tb_all4 && depth == 0;
    s_tb_persp = s_tb_persp || d.pq_valid;
    TexVertex* v = static_cast<TexVertex*>(g.tmap) + s_tbase + s_tcount;
    for (int i = 0; i < 3; i++) {
        TexVertex& t = v[i];
        // Sub-pixel coordinates, when given for this primitive, replace the integer ones.
        t.x = d.pc_valid ? d.pc_x[i] : float(xs[i]);
        t.y = d.pc_valid ? d.pc_y[i] : float(ys[i]);
        t.u = float(us[i]);
        t.v = float(vs[i]);
        t.r = colours[i][0];
        t.g = colours[i][1];
        t.b = colours[i][2];
        t.a = 1.0f;
        t.page_x = float(page_x);
        t.page_y = float(page_y);
        t.clut_x = float(clut_x);
        t.clut_y = float(clut_y);
        t.depth = float(depth);
        t.raw = raw ? 1.0f : 0.0f;
        for (int k = 0; k < 4; k++)
            t.lim[k] = float(lim[k]);
        t.q = d.pq_valid ? d.pq[i] : 0.0f;
    }
    s_tcount += 3;
    // This is set only after the first half of a rectangle, so any other primitive ends the
    // exception for rectangle halves.
    s_tb_rect_half = limits && !rect_second;
    int32_t x1 = xs[0], y1 = ys[0], x2 = xs[0], y2 = ys[0];
    for (int i = 1; i < 3; i++) {
        x1 = xs[i] < x1 ? xs[i] : x1;
        y1 = ys[i] < y1 ? ys[i] : y1;
        x2 = xs[i] > x2 ? xs[i] : x2;
        y2 = ys[i] > y2 ? ys[i] : y2;
    }
    // Sub-pixel vertices can cover one more pixel, so the marked box grows by one each way.
    if (d.pc_valid) {
        x2++;
        y2++;
    }
    // The box is clipped to the drawing area and marked for packing only when something remains.
    x1 = x1 > d.da_x1 ? x1 : d.da_x1;
    y1 = y1 > d.da_y1 ? y1 : d.da_y1;
    x2 = x2 < d.da_x2 ? x2 : d.da_x2;
    y2 = y2 < d.da_y2 ? y2 : d.da_y2;
    if (x1 <= x2 && y1 <= y2)
        mark_pack_box(x1, y1, x2, y2);
    mark_gpu_dirty();
}

// Modulation colours in the software rasteriser's 5-bit steps (m >> 3),
// each over 32: the shader doubles them, so 128 is exactly neutral, and it
// interpolates and multiplies whole steps as the software path does.
void modulation(uint32_t c, float out[3]) {
    // For example, 0x80 stays 128/256 = 0.5, which the shader doubles to 1.0, and 0xFF becomes
    // 248/256.
    out[0] = float(c & 0xF8) / 256.0f;
    out[1] = float((c >> 8) & 0xF8) / 256.0f;
    out[2] = float((c >> 16) & 0xF8) / 256.0f;
}

int32_t semi_now(void) {
    return s_draw.semi_en ? s_draw.semi_mode : -1;
}

// The rectangle becomes two triangles, (x,y), (x+w,y), (x,y+h) and (x+w,y), (x,y+h), (x+w,y+h),
// sharing one set of limits. The second is flagged so it may join the first's batch.
void textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t ua, int32_t va, int32_t ub, int32_t vb,
                   int32_t clut_x, int32_t clut_y, int32_t page) {
    if (w <= 0 || h <= 0)
        return;
    int32_t lim[4];
    rect_axis_limits(ua, ub, &lim[0], &lim[2], &ua, &ub);
    rect_axis_limits(va, vb, &lim[1], &lim[3], &va, &vb);
    float c[3];
    modulation(uint32_t(s_draw.mod_r) | uint32_t(s_draw.mod_g) << 8 | uint32_t(s_draw.mod_b) << 16, c);
    const float cs[3][3] = {{c[0], c[1], c[2]}, {c[0], c[1], c[2]}, {c[0], c[1], c[2]}};
    const int32_t xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h}, uA[3] = {ua, ub, ua}, vA[3] = {va, va, vb};
    const int32_t xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h}, uB[3] = {ub, ua, ub}, vB[3] = {va, vb, vb};
    textured_triangle(xa, ya, uA, vA, cs, page, clut_x, clut_y, s_draw.mod_raw, semi_now(), lim);
    textured_triangle(xb, yb, uB, vB, cs, page, clut_x, clut_y, s_draw.mod_raw, semi_now(), lim, true);
}

} // namespace

// area is twice the signed screen area, and nx and ny are the coordinate's gradients scaled by it.
// s is nonzero only when the coordinate changes along exactly one screen axis, with its sign
// normalised for winding. When the coordinate rises, the top texel is excluded. When it falls, the
// bottom one is excluded and shift is 1. For example, xs {0,16,0}, ys {0,0,16} and us {0,16,0}
// give nx 256, ny 0 and u limits 0..15.
TriangleLimits triangle_limits(const int32_t* xs, const int32_t* ys, const int32_t* us, const int32_t* vs) {
    TriangleLimits out{};
    const int64_t area = int64_t(xs[1] - xs[0]) * (ys[2] - ys[0]) - int64_t(xs[2] - xs[0]) * (ys[1] - ys[0]);
    for (int axis = 0; axis < 2; axis++) {
        const int32_t* t = axis == 0 ? us : vs;
        int64_t s = 0;
        if (area != 0) {
            const int64_t nx = int64_t(t[0]) * (ys[1] - ys[2]) + int64_t(t[1]) * (ys[2] - ys[0]) +
                               int64_t(t[2]) * (ys[0] - ys[1]);
            const int64_t ny = int64_t(t[0]) * (xs[2] - xs[1]) + int64_t(t[1]) * (xs[0] - xs[2]) +
                               int64_t(t[2]) * (xs[1] - xs[0]);
            s = nx == 0 ? ny : ny == 0 ? nx : 0;
            if (area < 0)
                s = -s;
        }
        int32_t lo = t[0], hi = t[0];
        for (int i = 1; i < 3; i++) {
            lo = t[i] < lo ? t[i] : lo;
            hi = t[i] > hi ? t[i] : hi;
        }
        if (s > 0 && hi > lo)
            hi--;
        else if (s < 0 && hi > lo)
            lo++;
        // When lo and hi differ at bit 8 or above, the whole 0..255 range is allowed. Otherwise
        // both are wrapped. For example, 250..260 gives 0..255, and 300..310 gives 44..54.
        if ((lo ^ hi) >= 256) {
            lo = 0;
            hi = 255;
        } else {
            lo &= 255;
            hi &= 255;
        }
        out.limits[axis] = lo;
        out.limits[axis + 2] = hi;
        (axis == 0 ? out.shift_u : out.shift_v) = s < 0 ? 1 : 0;
    }
    return out;
}

// The rectangle version of the same edge rule. For example, 0→16 gives limits 0..15 with
// coordinates unchanged, and the mirrored 16→0 gives 1..16 with both coordinates raised to 17 and
// 1.
void rect_axis_limits(int32_t s0, int32_t s1, int32_t* lo_out, int32_t* hi_out, int32_t* s0_out, int32_t* s1_out) {
    int32_t lo = s0 < s1 ? s0 : s1, hi = s0 < s1 ? s1 : s0;
    if (s1 > s0 && hi > lo)
        hi--;
    else if (s1 < s0 && hi > lo)
        lo++;
    if ((lo ^ hi) >= 256) {
        lo = 0;
        hi = 255;
    } else {
        lo &= 255;
        hi &= 255;
    }
    *lo_out = lo;
    *hi_out = hi;
    const int32_t grow = s1 < s0 ? 1 : 0;
    *s0_out = s0 + grow;
    *s1_out = s1 + grow;
}

void flush_textured(void) {
    if (s_tcount == 0 || !g.ready)
        return;
    // The range is taken and s_tbase advanced before recording, so the next batch appends behind
    // this one even when no command buffer is obtained.
    s_perf_cur.tex++;
    s_tb_rect_half = false;
    const uint32_t first = s_tbase, n = s_tcount;
    s_tbase += n;
    s_tcount = 0;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb)
        return;
    // The raw image must be shader-readable before the pass samples it.
    img_to(cb, g.raw_img, &g.raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    const bool semi = s_tb_semi >= 0;
    int features = 0;
    if (!s_tb_filter)
        features |= kTexPointOnly;
    if (s_tb_all4)
        features |= kTexClut4;
    if (s_tb_twin[0] == 0 && s_tb_twin[1] == 0)
        features |= kTexNoWindow;
    if (!s_tb_persp)
        features |= kTexAffine;
    VkPipeline p1 = get_textured_pipeline(0, stencil_key(s_tb_mask, s_tb_check), 0, semi ? 1 : 0, features);
    VkPipeline p2 = get_textured_pipeline(semi ? s_tb_semi + 1 : 0, s_tb_check ? 2 : 0, semi ? 0 : 1, 2, features);
    begin_vram_pass(cb);
    set_draw_area_scissor(cb);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, g.pl_tex, 0, 1, &g.ds_tex, 0, nullptr);
    VkDeviceSize offset = 0;
    p_vkCmdBindVertexBuffers(cb, 0, 1, &g.tbuf, &offset);
    // shift is half a scaled pixel less 1/64, which is 0.234375 at scale 2. An x_offset of 0 and
    // x_half of 512 map VRAM's 1024 columns, and the wide pass replaces both.
    TexPush push{0.5f / float(g.scale) - 1.0f / 64.0f,
                 0.0f,
                 512.0f,
                 semi ? 1 : 0,
                 s_tb_mask ? 1 : 0,
                 s_tb_filter ? 1 : 0,
                 {0, 0},
                 {s_tb_twin[0], s_tb_twin[1], s_tb_twin[2], s_tb_twin[3]}};
    const VkShaderStageFlags stages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    const int32_t first_mode = push.mode;
    // Mode is restored at the start so the same two passes can run again for the wide surface.
    auto draw_passes = [&]() {
        push.mode = first_mode;
        p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p1);
        p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, stencil_ref(s_tb_mask, s_tb_check));
        p_vkCmdPushConstants(cb, g.pl_tex, stages, 0, sizeof push, &push);
        p_vkCmdDraw(cb, n, 1, first, 0);
        // Texels with bit 15: their pixels' mask bit, and their blend.
        push.mode = 2;
        p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p2);
        // The second pass compares against 0 when checking the mask and writes 1 otherwise.
        p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, s_tb_check ? 0u : 1u);
        p_vkCmdPushConstants(cb, g.pl_tex, stages, 0, sizeof push, &push);
        p_vkCmdDraw(cb, n, 1, first, 0);
    };
    // If either pipeline is missing, the batch is not drawn, but the render pass begun above is
    // still ended.
    if (p1 && p2)
        draw_passes();
    p_vkCmdEndRenderPass(cb);
    // Textured batches are always mirrored into the current wide surface.
    if (p1 && p2 && wide_target_current()) {
        wide_pass_begin(cb);
        push.x_offset = wide_x_offset();
        push.x_half = wide_half_extent();
        draw_passes();
        p_vkCmdEndRenderPass(cb);
    }
    // VRAM is left in TRANSFER_SRC, the layout the present blits read it in.
    img_to(cb, g.vram_img, &g.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    g.work_pending = true;
    mark_gpu_dirty();
}

// Moves the open batch's vertices to the start of the buffer and restarts the base there,
// reclaiming space used by flushed batches.
void compact_textured(void) {
    if (g.tmap && s_tbase > 0 && s_tcount > 0)
        memmove(g.tmap, static_cast<TexVertex*>(g.tmap) + s_tbase, size_t(s_tcount) * sizeof(TexVertex));
    s_tbase = 0;
}

// Drops any unflushed vertices and forgets the batch's key.
void textured_reset(void) {
    s_tbase = s_tcount = 0;
    s_tb_semi = -2;
    s_tb_rect_half = false;
}

void vkb_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                                int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t clut_x,
                                int32_t clut_y, int32_t page) {
    float c[3];
    modulation(uint32_t(s_draw.mod_r) | uint32_t(s_draw.mod_g) << 8 | uint32_t(s_draw.mod_b) << 16, c);
    const float cs[3][3] = {{c[0], c[1], c[2]}, {c[0], c[1], c[2]}, {c[0], c[1], c[2]}};
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    // The sub-pixel and perspective values apply to this one primitive and are cleared afterwards.
    textured_triangle(xs, ys, us, vs, cs, page, clut_x, clut_y, s_draw.mod_raw, semi_now(), nullptr);
    s_draw.pc_valid = false;
    s_draw.pq_valid = false;
}

void vkb_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                       int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                       int32_t u2, int32_t v2, uint32_t c2, int32_t clut_x, int32_t clut_y,
                                       int32_t page, int32_t raw) {
    float cs[3][3];
    modulation(c0, cs[0]);
    modulation(c1, cs[1]);
    modulation(c2, cs[2]);
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    textured_triangle(xs, ys, us, vs, cs, page, clut_x, clut_y, raw != 0, semi_now(), nullptr);
    s_draw.pc_valid = false;
    s_draw.pq_valid = false;
}

void vkb_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t clut_x,
                            int32_t clut_y, int32_t page) {
    // End coordinates of u + w and v + h map texels one to one. For w 16, the u limits are
    // u..u+15.
    textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, page);
}

void vkb_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1,
                                   int32_t v1, int32_t clut_x, int32_t clut_y, int32_t page) {
    textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
}

} // namespace vk_render
