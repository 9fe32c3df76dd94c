// Drawing: the state and drawing slots of the OpenGL backend. The console's
// rasteriser rules are rebuilt from fixed-function blending (semi-
// transparency), the stencil buffer (mask bit) and the textured program
// reading the raw mirror (pages, CLUTs, window, limits). Colours are drawn
// in the software rasteriser's 5-bit steps, written as step x 8, so that
// blending works on whole steps. Untextured and opaque textured triangles
// are batched; what breaks a batch is counted. Lines are drawn as the
// console's own pixels.
#include "render/backends.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_procs.h"

#include "gpu/software/line_walk.h"
#include "gpu/software/sw_renderer.h"

#include <string.h>

namespace gl_render {

namespace {

// Floats per vertex in each buffer. Element 0 of every vertex is its x, which the flush scans read
// at i * stride when they work out the horizontal range to replicate.
constexpr int kFlatStride = 6;      // x, y, r, g, b, a
constexpr int kTexturedStride = 20; // the 80-byte textured vertex

// Untextured triangles waiting to be drawn with one blend and one stencil setup. n counts vertices
// and only grows in steps of three. The batch is drawn early when semi or set_mask would change,
// or when fewer than three vertex slots remain.
struct FlatBatch {
    float v[kBatchVertices * kFlatStride];
    int32_t n;
    // Blend mode shared by the whole batch (-1 for no blending) and the set-mask bit, fixed when
    // the first triangle joins.
    int32_t semi, set_mask;
};

// Textured triangles sharing one program and one set of uniforms. semi, set_mask, filter, gate and
// twin are fixed when the batch starts, and any triangle that differs in them breaks it. clut4 and
// perspective build up across triangles and choose the program features at flush time.
struct TexBatch {
    float v[kBatchVertices * kTexturedStride];
    int32_t n;
    int32_t semi, set_mask, filter, gate, twin;
    int32_t clut4;       // every primitive samples a 4-bit texture
    int32_t perspective; // some vertex has a perspective weight
};

// At most one of the two batches holds vertices at any time, because each append flushes the other
// batch first.
FlatBatch g_flat;
TexBatch g_tex;
// Low 20 bits of the last texture-window word. A textured batch keeps its own copy, so that a
// window change breaks the batch.
int32_t g_twin_word = 0;

inline bool pipeline_ready() {
    return g_state.raster_ok != 0;
}

// Software first when it is authoritative or the only one drawing.
inline bool software_draws() {
    // Both renderers draw when cpu_auth_dual is set and the pipeline is ready. Only software draws
    // when the pipeline is not ready.
    return g_state.cpu_auth_dual || !g_state.raster_ok;
}

// -1 means draw opaque; 0 to 3 pick the blend in apply_blend.
inline int32_t current_semi() {
    return g_state.semi_enable ? g_state.semi_mode : -1;
}

struct Rgba {
    float r, g, b, a;
};

// Vertex colours in 5-bit steps (step x 8 / 255): 15-bit colours as they
// are, 24-bit ones (modulation) cut to the software rasteriser's steps, so
// that every renderer interpolates the same whole steps.
inline Rgba from_555(uint16_t c, float alpha) {
    // Red is bits 0-4, green bits 5-9 and blue bits 10-14. Bit 15 is ignored: the caller passes
    // the mask bit in as alpha instead. For example, 0x7C1F gives steps 31, 0, 31.
    return Rgba{step_unorm(c & 31), step_unorm((c >> 5) & 31), step_unorm((c >> 10) & 31), alpha};
}

inline Rgba from_888(uint32_t c) {
    // Each byte keeps only its top five bits: a red byte of 0xFF gives step 31, and 0x07 gives
    // step 0. Alpha is fixed at 1.
    return Rgba{step_unorm((c >> 3) & 31), step_unorm((c >> 11) & 31), step_unorm((c >> 19) & 31), 1.0f};
}

// The hi-res target with the whole viewport and the draw area as scissor.
void bind_draw_target() {
    // The draw area is inclusive, so its width is x2 - x1 + 1. For example, area 0..319 x 0..239
    // at scale 2 gives a 640x480 scissor. An inverted area clamps to zero size, so nothing is
    // drawn.
    const State& st = g_state;
    const int s = st.scale;
    glBindFramebuffer(GL_FRAMEBUFFER, g_obj.hires_fbo);
    glViewport(0, 0, 1024 * s, 512 * s);
    glEnable(GL_SCISSOR_TEST);
    const int32_t w = st.area_x2 - st.area_x1 + 1, h = st.area_y2 - st.area_y1 + 1;
    glScissor(st.area_x1 * s, st.area_y1 * s, (w > 0 ? w : 0) * s, (h > 0 ? h : 0) * s);
}

// Precise and perspective data belong to a single primitive. Every triangle slot calls this after
// drawing, whether or not the GPU drew.
void clear_one_shots() {
    g_state.precise_valid = 0;
    g_state.perspective_valid = 0;
}

// Overlap test on inclusive corners: a box touching only at a shared edge pixel still counts.
bool rects_meet(const Rect& a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return a.x1 <= x2 && x1 <= a.x2 && a.y1 <= y2 && y1 <= a.y2;
}

// Whether the pack box holds pixels the page or CLUT about to be sampled reads.
bool pack_box_sampled(int32_t page_x, int32_t page_y, int32_t depth, int32_t clut_x, int32_t clut_y) {
    // A page spans 256 rows and 64, 128 or 256 halfwords across for depth 0, 1 or 2, wrapping at x
    // = 1024. For example, page_x 960 at depth 2 is tested as 960..1023 and then 0..191. page_y is
    // 0 or 256, so rows never pass 511. A CLUT is one row of 16 (depth 0) or 256 (depth 1)
    // entries, and depth 2 reads none.
    const State& st = g_state;
    if (!st.pack_valid)
        return false;
    const int32_t width = depth == 0 ? 64 : depth == 1 ? 128 : 256;
    const int32_t right = page_x + width - 1;
    if (rects_meet(st.pack, page_x, page_y, right > 1023 ? 1023 : right, page_y + 255))
        return true;
    if (right > 1023 && rects_meet(st.pack, 0, page_y, right - 1024, page_y + 255))
        return true;
    if (depth == 2)
        return false;
    const int32_t cx = clut_x & 1023, cy = clut_y & 511;
    const int32_t clut_right = cx + (depth == 0 ? 15 : 255);
    if (rects_meet(st.pack, cx, cy, clut_right > 1023 ? 1023 : clut_right, cy))
        return true;
    return clut_right > 1023 && rects_meet(st.pack, 0, cy, clut_right - 1024, cy);
}

// Draws every vertex in the bound buffer. It is called once per pass, so textured_draws counts
// passes, not batches.
void count_textured_draw() {
    glDrawArrays(GL_TRIANGLES, 0, g_tex.n);
    g_state.draws.textured_draws++;
}

// Draws the bound textured batch under the mode fixed at batch start: -1 opaque, 4 the single-pass
// blend, or 0 to 3 the two-pass form. tex_semipass tells the shader which pass it is in. It only
// sets state and draws, because wide_replicate calls it again for each replica with the same
// buffer bound.
void tex_batch_draw_passes() {
    State& st = g_state;
    const int32_t semi = g_tex.semi, set = g_tex.set_mask, check = st.mask_check;
    glUniform1i(g_obj.tex_semimode, semi > 0 ? semi : 0);
    // Opaque: apply_stencil writes the set-mask value. With check-mask on, a second colourless
    // pass follows.
    if (semi == -1) {
        glDisable(GL_BLEND);
        apply_stencil(set, check);
        // Without set-mask the stencil is rebuilt from the mask bits anyway
        // before check-mask next needs it: writing it here is wasted work.
        if (!set && !check)
            glDisable(GL_STENCIL_TEST);
        glUniform1i(g_obj.tex_semipass, 0);
        count_textured_draw();
        if (check) {
            // Texels with STP set carry the mask bit: they protect their pixels too.
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            // Only pixels whose stencil is still 0 pass, and INVERT turns them to 1.
            glStencilFunc(GL_EQUAL, 0, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
            glUniform1i(g_obj.tex_semipass, 2);
            count_textured_draw();
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        } else if (!set) {
            // With neither bit the stencil test was off, so these pixels kept their old stencil
            // while their mask bit changed: it no longer matches.
            st.stencil_stale = 1;
        }
        return;
    }
    // Mode 4 is chosen at batch start only when check-mask is off and the mode is not subtractive.
    // One pass adds the source to the destination weighted by the shader's second output alpha
    // (dual-source blending). Alpha is replaced outright.
    if (semi == 4) {
        glEnable(GL_BLEND);
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        if (set) {
            glEnable(GL_STENCIL_TEST);
            glStencilMask(1);
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        } else {
            glDisable(GL_STENCIL_TEST);
            st.stencil_stale = 1;
        }
        glUniform1i(g_obj.tex_semipass, 0);
        count_textured_draw();
        return;
    }
    // Two passes: pass 1 with blending off and the batch's stencil rule, then pass 2 with the
    // mode's blend. Pass 2 always leaves stencil 1 on the pixels it writes, through INVERT under
    // check-mask or REPLACE otherwise.
    glDisable(GL_BLEND);
    apply_stencil(set, check);
    glUniform1i(g_obj.tex_semipass, 1);
    count_textured_draw();
    apply_blend(semi & 3);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (check) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
    } else {
        glStencilFunc(GL_ALWAYS, 1, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
    glUniform1i(g_obj.tex_semipass, 2);
    count_textured_draw();
}

// A triangle with no area covers no pixel, so none is drawn: llvmpipe has
// dropped a whole batch in which one lay along the edge of the triangle
// before it.
bool zero_area(const float* xs, const float* ys) {
    // Twice the signed area compared with 0, exactly. For example, (0,0), (4,4), (8,8) gives 4*8
    // on both sides, so the triangle is skipped.
    return (xs[1] - xs[0]) * (ys[2] - ys[0]) == (ys[1] - ys[0]) * (xs[2] - xs[0]);
}

// Untextured triangle: joins the flat batch.
void gpu_geometry(const float* xs, const float* ys, const Rgba* colours, int32_t semi) {
    // The textured batch and the CPU upload are flushed first, so earlier work lands before this
    // triangle. The dirty region is marked even for a triangle that is then skipped.
    State& st = g_state;
    flush_tex_batch();
    flush_cpu_upload();
    mark_prim_dirty(xs, ys, 3);
    if (zero_area(xs, ys))
        return;
    if (g_flat.n && (g_flat.semi != semi || g_flat.set_mask != st.mask_set))
        flush_flat_batch();
    // Fewer than three free vertex slots remain.
    if (g_flat.n > kBatchVertices - 3)
        flush_flat_batch();
    g_flat.semi = semi;
    g_flat.set_mask = st.mask_set;
    float* v = g_flat.v + g_flat.n * kFlatStride;
    for (int i = 0; i < 3; i++, v += kFlatStride) {
        const float vertex[kFlatStride] = {xs[i], ys[i], colours[i].r, colours[i].g, colours[i].b, colours[i].a};
        memcpy(v, vertex, sizeof vertex);
    }
    g_flat.n += 3;
}

// The quads of the line being drawn, drawn whenever the buffer fills and at
// the line's end.
float g_line_v[kBatchVertices * kFlatStride];
int32_t g_line_n;

void draw_line_vertices() {
    glDrawArrays(GL_TRIANGLES, 0, g_line_n);
}

// Uploads to whatever buffer is bound to GL_ARRAY_BUFFER, which gpu_line sets to vbo_geometry
// first. lo and hi are the line's x range, which lets wide_replicate place the copies.
void flush_line_quads(float lo, float hi, int32_t gate) {
    if (!g_line_n)
        return;
    bind_draw_target();
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(float) * kFlatStride * size_t(g_line_n)), g_line_v, GL_STREAM_DRAW);
    draw_line_vertices();
    if (g_wide.cur_fbo) {
        const XformUniforms u{g_obj.geo_xscale, g_obj.geo_xcenter, g_obj.geo_xoff, g_obj.geo_xhalf};
        wide_replicate(true, lo, hi, gate, u, draw_line_vertices);
    }
    g_line_n = 0;
}

// A line is drawn at once, as the console's pixels: the software
// rasteriser's walk gives them, and each run of points along one row or one
// column in one colour becomes a quad, so that coverage and colours are the
// console's at every scale.
void gpu_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1, int32_t semi) {
    // The flat batch is flushed because the line sets blend and stencil itself, once, for all its
    // quads. Alpha carries the set-mask bit.
    State& st = g_state;
    flush_tex_batch();
    flush_cpu_upload();
    const float xs[2] = {float(x0), float(x1)}, ys[2] = {float(y0), float(y1)};
    mark_prim_dirty(xs, ys, 2);
    flush_flat_batch();
    apply_blend(semi);
    apply_stencil(st.mask_set, st.mask_check);
    glUseProgram(g_obj.prog_geometry);
    glBindVertexArray(g_obj.vao_geometry);
    glBindBuffer(GL_ARRAY_BUFFER, g_obj.vbo_geometry);
    // Horizontal extent of the line, which wide replication needs in order to place copies.
    const float lo = xs[0] < xs[1] ? xs[0] : xs[1], hi = xs[0] < xs[1] ? xs[1] : xs[0];
    const int32_t gate = g_wide.cur_fbo ? wide_gate(true, xs, 2) : 0;
    const float alpha = float(st.mask_set);
    const int32_t span = sw_line_span(x0, y0, x1, y1);

    struct Run {
        int32_t x1, y1, x2, y2; // inclusive
        uint16_t colour;
    } run{};
    bool open = false;
    // One run becomes two triangles. The right and bottom edges are exclusive: run x 3..5 on row 7
    // becomes the quad 3..6 x 7..8.
    auto emit = [&]() {
        if (g_line_n > kBatchVertices - 6)
            flush_line_quads(lo, hi, gate);
        const Rgba c = from_555(run.colour, alpha);
        const float l = float(run.x1), t = float(run.y1), r = float(run.x2 + 1), b = float(run.y2 + 1);
        const float corners[6][2] = {{l, t}, {r, t}, {l, b}, {r, t}, {l, b}, {r, b}};
        for (const auto& p : corners) {
            const float vertex[kFlatStride] = {p[0], p[1], c.r, c.g, c.b, c.a};
            memcpy(g_line_v + g_line_n++ * kFlatStride, vertex, sizeof vertex);
        }
    };
    sw_walk_line(x0, y0, x1, y1, [&](int32_t x, int32_t y, int32_t k) {
        // A single-colour line skips interpolation. Otherwise the colour comes from the walk index
        // k over the whole span, as in the software rasteriser.
        const uint16_t colour = c0 == c1 ? c0 : sw_line_colour(c0, c1, k, span);
        // A run grows by one pixel at either end, and only along one row or one column. For
        // example, (0,0), (1,0), (2,0) merge into x 0..2. Then (2,1) cannot extend that row run,
        // so it is emitted and a new run starts at (2,1).
        if (open && colour == run.colour) {
            if (y == run.y1 && y == run.y2 && (x == run.x2 + 1 || x == run.x1 - 1)) {
                run.x1 = x < run.x1 ? x : run.x1;
                run.x2 = x > run.x2 ? x : run.x2;
                return;
            }
            if (x == run.x1 && x == run.x2 && (y == run.y2 + 1 || y == run.y1 - 1)) {
                run.y1 = y < run.y1 ? y : run.y1;
                run.y2 = y > run.y2 ? y : run.y2;
                return;
            }
        }
        if (open)
            emit();
        run = Run{x, y, x, y, colour};
        open = true;
    });
    // The last open run has not been emitted yet.
    emit();
    flush_line_quads(lo, hi, gate);
    st.draws.lines++;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    restore_gl_state();
}

// x and y may be sub-pixel. ix and iy keep the integer positions the UV limits are computed from.
struct TexturedVertex {
    float x, y;
    int32_t u, v;
    Rgba colour;
    int32_t ix, iy; // integer position, which the limits are worked out from
};

// One textured triangle; `limits` (u min, v min, u max, v max) comes from
// rectangles, triangles compute their own.
void gpu_textured_triangle(TexturedVertex vt[3], int32_t clut_x, int32_t clut_y, int32_t page, int32_t raw,
                           int32_t semi, const int32_t* limits) {
    // For triangles, tri_axis_limits may report an offset of 1 on an axis. All three vertices' u
    // or v are then shifted by it.
    State& st = g_state;
    int32_t lim[4];
    if (limits) {
        memcpy(lim, limits, sizeof lim);
    } else {
        const int32_t x[3] = {vt[0].ix, vt[1].ix, vt[2].ix}, y[3] = {vt[0].iy, vt[1].iy, vt[2].iy};
        const int32_t u[3] = {vt[0].u, vt[1].u, vt[2].u}, v[3] = {vt[0].v, vt[1].v, vt[2].v};
        int32_t off_u = 0, off_v = 0;
        tri_axis_limits(x, y, u, &lim[0], &lim[2], &off_u);
        tri_axis_limits(x, y, v, &lim[1], &lim[3], &off_v);
        for (int i = 0; i < 3; i++) {
            vt[i].u += off_u;
            vt[i].v += off_v;
        }
    }
    st.textured_prims++;
    flush_cpu_upload();

    // Page bits 0-3 give x in steps of 64, and bit 4 gives y 0 or 256. Bits 7-8 give the depth,
    // with 3 treated as 2. For example, page 149 gives x 320, y 256 and depth 1.
    const int32_t page_x = (page & 15) * 64, page_y = (page & 16) * 16;
    int32_t depth = (page >> 7) & 3;
    depth = depth == 3 ? 2 : depth;
    // Pixels this triangle will sample are still in the pack box. The batches are drawn and the
    // box flushed before sampling.
    if (pack_box_sampled(page_x, page_y, depth, clut_x, clut_y)) {
        flush_flat_batch();
        flush_tex_batch();
        pack_flush();
    }
    const float xs[3] = {vt[0].x, vt[1].x, vt[2].x}, ys[3] = {vt[0].y, vt[1].y, vt[2].y};
    mark_prim_dirty(xs, ys, 3);
    // Untextured triangles batched earlier must land first. Note that textured_prims has already
    // counted this triangle even if it is skipped below.
    flush_flat_batch();
    if (zero_area(xs, ys))
        return;
    const int32_t gate = wide_gate(false, xs, 3);

    // An opaque triangle breaks the batch on the first mismatch found, in this order. Only that
    // one reason is counted. A semi-transparent triangle always breaks a non-empty batch, with
    // reason 0.
    if (semi < 0) {
        if (g_tex.n) {
            int reason = -1;
            if (g_tex.semi != -1)
                reason = 1;
            else if (g_tex.set_mask != st.mask_set)
                reason = 2;
            else if (g_tex.filter != st.filter)
                reason = 3;
            else if (g_tex.gate != gate)
                reason = 4;
            else if (g_tex.twin != g_twin_word)
                reason = 5;
            if (reason >= 0) {
                st.batch_reasons[reason]++;
                flush_tex_batch();
            }
        }
    } else if (g_tex.n) {
        st.batch_reasons[0]++;
        flush_tex_batch();
    }
    if (g_tex.n > kBatchVertices - 3) {
        st.batch_reasons[6]++;
        flush_tex_batch();
    }
    if (g_tex.n == 0) {
        // Opaque stays -1. The real mode is kept when check-mask is on or the mode is 2, since
        // those need the two-pass form. Any other mode becomes 4: semi 1 with check-mask off
        // becomes 4.
        g_tex.semi = semi < 0 ? -1 : (st.mask_check || semi == 2) ? semi : 4;
        g_tex.set_mask = st.mask_set;
        g_tex.filter = st.filter;
        g_tex.gate = gate;
        g_tex.twin = g_twin_word;
        g_tex.clut4 = 1;
        g_tex.perspective = 0;
    }
    // clut4 stays 1 only while every triangle has depth 0. perspective becomes 1 if any triangle
    // has weights.
    g_tex.clut4 &= depth == 0 ? 1 : 0;
    g_tex.perspective |= st.perspective_valid ? 1 : 0;
    float* out = g_tex.v + g_tex.n * kTexturedStride;
    for (int i = 0; i < 3; i++, out += kTexturedStride) {
        // Twenty floats per vertex: position, UV, colour with alpha 1, page, CLUT wrapped into
        // VRAM, depth, raw flag, the four limits, semi + 1 (0 for opaque) and the perspective
        // weight (0 when there is none).
        const float q = st.perspective_valid ? st.perspective_q[i] : 0.0f;
        const float vertex[kTexturedStride] = {vt[i].x,
                                               vt[i].y,
                                               float(vt[i].u),
                                               float(vt[i].v),
                                               vt[i].colour.r,
                                               vt[i].colour.g,
                                               vt[i].colour.b,
                                               1.0f,
                                               float(page_x),
                                               float(page_y),
                                               float(clut_x & 1023),
                                               float(clut_y & 511),
                                               float(depth),
                                               float(raw ? 1 : 0),
                                               float(lim[0]),
                                               float(lim[1]),
                                               float(lim[2]),
                                               float(lim[3]),
                                               float(semi < 0 ? 0 : semi + 1),
                                               q};
        memcpy(out, vertex, sizeof vertex);
    }
    g_tex.n += 3;
    // A semi-transparent triangle is drawn at once, so such a batch never holds more than one
    // triangle.
    if (semi >= 0)
        flush_tex_batch();
}

Rgba modulation_colour() {
    const State& st = g_state;
    // Packs the modulation as 0xBBGGRR and cuts it to 5-bit steps. For example, 128, 128, 128
    // gives step 16 for each channel.
    return from_888(uint32_t(st.mod_r) | uint32_t(st.mod_g) << 8 | uint32_t(st.mod_b) << 16);
}

void gpu_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t su, int32_t sv, int32_t eu, int32_t ev,
                       int32_t clut_x, int32_t clut_y, int32_t page, int32_t semi) {
    // Empty rectangles draw nothing, so they add no primitives.
    if (w <= 0 || h <= 0)
        return;
    int32_t lim[4];
    // The limits come from the rectangle's UV span, so the triangles do not compute their own and
    // no offset is applied.
    rect_axis_limits(su, eu, &lim[0], &lim[2]);
    rect_axis_limits(sv, ev, &lim[1], &lim[3]);
    // A flipped span shifts both ends up by one. For example, su 10 and eu 0 give 11 and 1.
    const int32_t us = eu < su ? su + 1 : su, ue = eu < su ? eu + 1 : eu;
    const int32_t vs = ev < sv ? sv + 1 : sv, ve = ev < sv ? ev + 1 : ev;
    const Rgba c = modulation_colour();
    const float x1 = float(x), y1 = float(y), x2 = float(x + w), y2 = float(y + h);
    // The two triangles share the diagonal from the top-right to the bottom-left corner.
    TexturedVertex a[3] = {{x1, y1, us, vs, c, x, y}, {x2, y1, ue, vs, c, x + w, y}, {x1, y2, us, ve, c, x, y + h}};
    gpu_textured_triangle(a, clut_x, clut_y, page, g_state.mod_raw, semi, lim);
    TexturedVertex b[3] = {
        {x2, y1, ue, vs, c, x + w, y}, {x1, y2, us, ve, c, x, y + h}, {x2, y2, ue, ve, c, x + w, y + h}};
    gpu_textured_triangle(b, clut_x, clut_y, page, g_state.mod_raw, semi, lim);
}

// Redraws a target's stencil from its alpha, which holds the mask bit.
void rebuild_target_stencil(GLuint framebuffer, int32_t width, int32_t height) {
    // The target's colour is copied to scratch first, because the target cannot be sampled while
    // it is drawn into. The stencil is cleared to 0, then one fullscreen triangle with colour
    // writes off writes 1 wherever prog_stencil lets a fragment through.
    g_state.draws.stencil_rebuilds++;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_obj.scratch_fbo);
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glStencilMask(1);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glUseProgram(g_obj.prog_stencil);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g_obj.scratch_tex);
    glUniform1i(g_obj.stencil_src, 0);
    glBindVertexArray(g_obj.vao_fullscreen);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    restore_gl_state();
}

void fill_segment(int32_t x, int32_t y, int32_t w, int32_t h) {
    // The caller has enabled the scissor. Colour and stencil are both cleared inside the box, so
    // filled pixels lose their mask bit. The box is added to the pack region with inclusive
    // corners.
    const int s = g_state.scale;
    glScissor(x * s, y * s, w * s, h * s);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    g_state.draws.fill_segments++;
    pack_add(x, y, x + w - 1, y + h - 1);
}

// ---- state slots ----------------------------------------------------------------

void glb_set_scale(int32_t s) {
    // Clamped to 1 to 4 and only stored as a request. glb_scale reports the scale in use, which
    // can differ from the request. The software renderer stays at scale 1.
    g_state.scale_request = s < 1 ? 1 : s > 4 ? 4 : s;
    sw_renderer_set_scale(1);
}

int32_t glb_scale(void) {
    return g_state.scale;
}

void glb_set_texture_filter(int32_t on) {
    // Stored as 0 or 1, and captured by each textured batch when it starts.
    g_state.filter = on ? 1 : 0;
    sw_set_texture_filter(on);
}

int32_t glb_texture_filter(void) {
    return g_state.filter;
}

void glb_set_semi_transparency(int32_t enable, int32_t mode) {
    g_state.semi_enable = enable ? 1 : 0;
    // Only the low two bits are kept. Whether the mode is used at all depends on semi_enable,
    // through current_semi.
    g_state.semi_mode = mode & 3;
    sw_set_semi_transparency(enable, mode);
}

void glb_set_mask_bits(int32_t set, int32_t check) {
    State& st = g_state;
    check = check ? 1 : 0;
    // Batches take check-mask when they are drawn: draw what was batched
    // under the old rule before it changes.
    if (check != st.mask_check) {
        flush_flat_batch();
        flush_tex_batch();
    }
    // The stencil is rebuilt only when check-mask turns on and the stencil may no longer match the
    // mask bits. Pending CPU pixels are uploaded first, so their alpha is included. The main
    // target and every active wide slot are rebuilt. If the pipeline is not ready, stale stays
    // set.
    if (check && !st.mask_check) {
        flush_cpu_upload();
        if (st.stencil_stale && st.raster_ok) {
            rebuild_target_stencil(g_obj.hires_fbo, 1024 * st.scale, 512 * st.scale);
            for (const WideSlot& slot : g_wide.slot)
                if (slot.fbo)
                    rebuild_target_stencil(slot.fbo, g_wide.width * st.scale, 512 * st.scale);
            st.stencil_stale = 0;
        }
    }
    st.mask_set = set ? 1 : 0;
    st.mask_check = check;
    sw_set_mask_bits(set, check);
}

void glb_set_texture_window(int32_t word) {
    State& st = g_state;
    // Four 5-bit fields: mask x, mask y, offset x, offset y. For example, 0x0001F sets mask x to
    // 31. A textured batch uses kTexNoWindow when both masks are zero.
    g_twin_word = word & 0xFFFFF;
    st.twin_mask_x = word & 31;
    st.twin_mask_y = (word >> 5) & 31;
    st.twin_off_x = (word >> 10) & 31;
    st.twin_off_y = (word >> 15) & 31;
    sw_set_texture_window(word);
}

void glb_set_color_modulation(uint8_t r, uint8_t g, uint8_t b, int32_t raw) {
    State& st = g_state;
    st.mod_r = r;
    st.mod_g = g;
    st.mod_b = b;
    st.mod_raw = raw ? 1 : 0;
    sw_set_color_modulation(r, g, b, raw);
}

void glb_set_precise_triangle(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    State& st = g_state;
    st.precise_valid = valid ? 1 : 0;
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    for (int i = 0; i < 3; i++) {
        // Positions are 16.16 fixed point: 0x18000 becomes 1.5.
        st.precise_x[i] = float(xs[i]) / 65536.0f;
        st.precise_y[i] = float(ys[i]) / 65536.0f;
    }
    sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void glb_set_perspective_triangle(int32_t valid, float q0, float q1, float q2) {
    State& st = g_state;
    // A weight of zero or below makes the whole set invalid, but all three weights are still
    // stored.
    st.perspective_valid = valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
    st.perspective_q[0] = q0;
    st.perspective_q[1] = q1;
    st.perspective_q[2] = q2;
    sw_set_perspective_triangle(valid, q0, q1, q2);
}

void glb_set_draw_area(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // bind_draw_target reads the area when a batch is drawn. Without this flush, triangles queued
    // under the old area would be clipped by the new one.
    flush_flat_batch();
    flush_tex_batch();
    State& st = g_state;
    st.area_x1 = x1;
    st.area_y1 = y1;
    st.area_x2 = x2;
    st.area_y2 = y2;
    sw_set_draw_area(x1, y1, x2, y2);
}

void glb_get_draw_area(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) {
    // Answered by the software renderer, which receives every area set above.
    sw_get_draw_area(x1, y1, x2, y2);
}

void glb_set_draw_offset(int32_t x, int32_t y) {
    flush_flat_batch();
    flush_tex_batch();
    sw_set_draw_offset(x, y);
}

// ---- drawing slots ----------------------------------------------------------------

// Integer or, when given for this triangle, sub-pixel positions.
void triangle_positions(const int32_t x[3], const int32_t y[3], float xs[3], float ys[3]) {
    const State& st = g_state;
    for (int i = 0; i < 3; i++) {
        // Precise positions replace all three integer ones together, for the one triangle they
        // were set for.
        xs[i] = st.precise_valid ? st.precise_x[i] : float(x[i]);
        ys[i] = st.precise_valid ? st.precise_y[i] : float(y[i]);
    }
}

void glb_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
    State& st = g_state;
    // Software draws first when it must, even if the pipeline is not ready.
    if (software_draws())
        sw_fill_rect(x, y, w, h, colour);
    if (!pipeline_ready() || w < 1 || h < 1)
        return;
    flush_all();
    const int s = st.scale;
    glBindFramebuffer(GL_FRAMEBUFFER, g_obj.hires_fbo);
    glViewport(0, 0, 1024 * s, 512 * s);
    glEnable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // A fill ignores blending, the draw area and check-mask. It clears to the colour with alpha 0,
    // and clears the stencil to 0 through every stencil bit.
    glClearColor(step_unorm(colour & 31), step_unorm((colour >> 5) & 31), step_unorm((colour >> 10) & 31), 0.0f);
    glClearStencil(0);
    glStencilMask(0xFF);
    // Position wraps around VRAM and size is capped at 1024x512. A Rect here holds x, y, width,
    // height. For example, x 1000, y 500, w 48, h 20 gives {1000,500,24,12}, {0,500,24,12},
    // {1000,0,24,8} and {0,0,24,8}.
    const int32_t x0 = x & 1023, y0 = y & 511;
    const int32_t w1 = w > 1024 ? 1024 : w, h1 = h > 512 ? 512 : h;
    const int32_t sw = w1 < 1024 - x0 ? w1 : 1024 - x0, sh = h1 < 512 - y0 ? h1 : 512 - y0;
    const bool wrap_x = x0 + w1 > 1024, wrap_y = y0 + h1 > 512;
    Rect segments[4];
    int count = 0;
    segments[count++] = Rect{x0, y0, sw, sh};
    if (wrap_x)
        segments[count++] = Rect{0, y0, x0 + w1 - 1024, sh};
    if (wrap_y)
        segments[count++] = Rect{x0, 0, wrap_x ? 1024 - x0 : w1, y0 + h1 - 512};
    if (wrap_x && wrap_y)
        segments[count++] = Rect{0, 0, x0 + w1 - 1024, y0 + h1 - 512};
    for (int i = 0; i < count; i++)
        fill_segment(segments[i].x1, segments[i].y1, segments[i].x2, segments[i].y2);
    restore_gl_state();
    // The GPU copy becomes the newer one only when software is not authoritative.
    if (!st.cpu_auth_dual)
        st.gpu_dirty = 1;
    // Coherence gets the unwrapped box, which can reach past 1023 or 511. The present marks get
    // each wrapped segment.
    coh_record(GL_COH_FILL, x0, y0, x0 + w1 - 1, y0 + h1 - 1);
    for (int i = 0; i < count; i++) {
        const Rect& r = segments[i];
        present_dirty_mark(r.x1, r.y1, r.x1 + r.x2 - 1, r.y1 + r.y2 - 1);
    }
}

void glb_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    State& st = g_state;
    if (software_draws())
        sw_copy_rect(sx, sy, dx, dy, w, h);
    if (!pipeline_ready() || w < 1 || h < 1)
        return;
    flush_all();
    // Negative corners clamp to 0 rather than wrapping.
    sx = sx < 0 ? 0 : sx;
    sy = sy < 0 ? 0 : sy;
    dx = dx < 0 ? 0 : dx;
    dy = dy < 0 ? 0 : dy;
    // Clipped at the VRAM edges, not wrapped.
    w = w < 1024 - sx ? w : 1024 - sx;
    // The width is cut by both the source and destination edges. For example, sx 1000 with w 50
    // leaves w 24.
    w = w < 1024 - dx ? w : 1024 - dx;
    h = h < 512 - sy ? h : 512 - sy;
    h = h < 512 - dy ? h : 512 - dy;
    if (w < 1 || h < 1)
        return;
    const int s = st.scale;
    // Staging the source makes overlapping copies exact.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_obj.hires_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_obj.scratch_fbo);
    // The source is blitted to the same place in scratch, so the draw below reads unchanged pixels
    // even when source and destination overlap.
    glBlitFramebuffer(sx * s, sy * s, (sx + w) * s, (sy + h) * s, sx * s, sy * s, (sx + w) * s, (sy + h) * s,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, g_obj.hires_fbo);
    glViewport(0, 0, 1024 * s, 512 * s);
    glEnable(GL_SCISSOR_TEST);
    glScissor(dx * s, dy * s, w * s, h * s);
    glDisable(GL_BLEND);
    glUseProgram(g_obj.prog_blit);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g_obj.scratch_tex);
    glUniform1i(g_obj.blit_src, 0);
    glUniform1i(g_obj.blit_src_div, 1);
    // The offset maps each destination pixel back to its source in scratch, at the current scale.
    glUniform2i(g_obj.blit_src_off, s * (sx - dx), s * (sy - dy));
    glUniform1i(g_obj.blit_maskset, st.mask_set);
    const float x1 = float(dx), y1 = float(dy), x2 = float(dx + w), y2 = float(dy + h);
    const float quad[12] = {x1, y1, x2, y1, x1, y2, x2, y1, x1, y2, x2, y2};
    glBindVertexArray(g_obj.vao_blit);
    glBindBuffer(GL_ARRAY_BUFFER, g_obj.vbo_blit);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    apply_stencil(st.mask_set, st.mask_check);
    // Two passes with the same stencil rules as the two-pass textured draw, selected by
    // blit_stp_pass, with blending off throughout.
    glUniform1i(g_obj.blit_stp_pass, 1);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    if (st.mask_check) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
    } else {
        glStencilFunc(GL_ALWAYS, 1, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
    glUniform1i(g_obj.blit_stp_pass, 2);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    restore_gl_state();
    st.draws.copies++;
    pack_add(dx, dy, dx + w - 1, dy + h - 1);
    if (!st.cpu_auth_dual)
        st.gpu_dirty = 1;
    // The copy is recorded twice, once as a source and once as a destination.
    coh_record(GL_COH_COPY_SRC, sx, sy, sx + w - 1, sy + h - 1);
    coh_record(GL_COH_COPY, dx, dy, dx + w - 1, dy + h - 1);
    present_dirty_mark(dx, dy, dx + w - 1, dy + h - 1);
}

void glb_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t colour) {
    if (software_draws())
        sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
    if (pipeline_ready()) {
        const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
        float xs[3], ys[3];
        triangle_positions(x, y, xs, ys);
        const Rgba c = from_555(colour, float(g_state.mask_set));
        const Rgba cs[3] = {c, c, c};
        gpu_geometry(xs, ys, cs, current_semi());
    }
    clear_one_shots();
}

void glb_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1, int32_t x2,
                               int32_t y2, uint16_t c2) {
    if (software_draws())
        sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    if (pipeline_ready()) {
        const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
        float xs[3], ys[3];
        triangle_positions(x, y, xs, ys);
        const float a = float(g_state.mask_set);
        const Rgba cs[3] = {from_555(c0, a), from_555(c1, a), from_555(c2, a)};
        gpu_geometry(xs, ys, cs, current_semi());
    }
    clear_one_shots();
}

// Shared by the textured triangle slots. Passing no limits makes the triangle compute its own.
void textured_triangle(const int32_t x[3], const int32_t y[3], const int32_t u[3], const int32_t v[3], const Rgba c[3],
                       int32_t clut_x, int32_t clut_y, int32_t page, int32_t raw) {
    float xs[3], ys[3];
    triangle_positions(x, y, xs, ys);
    TexturedVertex vt[3];
    for (int i = 0; i < 3; i++)
        vt[i] = TexturedVertex{xs[i], ys[i], u[i], v[i], c[i], x[i], y[i]};
    gpu_textured_triangle(vt, clut_x, clut_y, page, raw, current_semi(), nullptr);
}

void glb_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                                int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t clut_x,
                                int32_t clut_y, int32_t page) {
    if (software_draws())
        sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page);
    if (pipeline_ready()) {
        const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
        // The stored modulation colour goes on all three vertices, and the raw flag comes from the
        // state.
        const Rgba c = modulation_colour();
        const Rgba cs[3] = {c, c, c};
        textured_triangle(x, y, u, v, cs, clut_x, clut_y, page, g_state.mod_raw);
    }
    clear_one_shots();
}

void glb_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                       int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                       int32_t u2, int32_t v2, uint32_t c2, int32_t clut_x, int32_t clut_y,
                                       int32_t page, int32_t raw) {
    if (software_draws())
        sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                         page, raw);
    if (pipeline_ready()) {
        const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
        // Per-vertex 24-bit colours, cut to 5-bit steps. raw comes from the caller here, not from
        // the state.
        const Rgba cs[3] = {from_888(c0), from_888(c1), from_888(c2)};
        textured_triangle(x, y, u, v, cs, clut_x, clut_y, page, raw);
    }
    clear_one_shots();
}

void glb_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
    if (software_draws())
        sw_draw_flat_rect(x, y, w, h, colour);
    if (!pipeline_ready() || w < 1 || h < 1)
        return;
    const Rgba c = from_555(colour, float(g_state.mask_set));
    const Rgba cs[3] = {c, c, c};
    const float x1 = float(x), y1 = float(y), x2 = float(x + w), y2 = float(y + h);
    const float ax[3] = {x1, x2, x1}, ay[3] = {y1, y1, y2};
    const float bx[3] = {x2, x1, x2}, by[3] = {y1, y2, y2};
    const Wide& wd = g_wide;
    // The rectangle starts at or before the slot's origin and reaches at least the canonical width
    // (the width without both margins). For example, with width 1000, margin 100 and origin 0, a
    // rectangle at x 0 with w 800 counts.
    const bool full_width = wd.cur_fbo && 2 * wd.margin < wd.width && x <= wd.cur_origin &&
                            (x + w) - wd.cur_origin >= wd.width - 2 * wd.margin;
    if (!full_width) {
        gpu_geometry(ax, ay, cs, current_semi());
        gpu_geometry(bx, by, cs, current_semi());
        return;
    }
    // A rectangle over the whole canonical width (a screen clear) covers the
    // whole surface instead of being replicated, so that the margins clear too.
    flush_flat_batch();
    g_wide.suppress = 1;
    gpu_geometry(ax, ay, cs, current_semi());
    gpu_geometry(bx, by, cs, current_semi());
    flush_flat_batch();
    g_wide.suppress = 0;
    const float rgba[4] = {c.r, c.g, c.b, c.a};
    wide_surface_rect(y, h, rgba, g_state.mask_set);
}

void glb_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t clut_x,
                            int32_t clut_y, int32_t page) {
    if (software_draws())
        sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
    if (pipeline_ready())
        gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, page, current_semi());
}

void glb_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1,
                                   int32_t v1, int32_t clut_x, int32_t clut_y, int32_t page) {
    if (software_draws())
        sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
    if (pipeline_ready())
        gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page, current_semi());
}

void glb_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour) {
    if (software_draws())
        sw_draw_line(x0, y0, x1, y1, colour);
    if (pipeline_ready())
        gpu_line(x0, y0, colour, x1, y1, colour, current_semi());
}

void glb_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1) {
    if (software_draws())
        sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
    if (pipeline_ready())
        gpu_line(x0, y0, c0, x1, y1, c1, current_semi());
}

} // namespace

// ---- shared steps -------------------------------------------------------------------

void apply_blend(int32_t semi) {
    // Blends keep whole 5-bit steps. Mode 0 gives (src + dst) / 2, 1 gives dst + src, 2 gives dst
    // - src (reverse subtract) and 3 gives dst + src / 4. For example, dst 16 and src 8 in mode 0
    // give 12. Alpha always takes the source, so the new mask bit replaces the old one.
    if (semi < 0) {
        glDisable(GL_BLEND);
        return;
    }
    glEnable(GL_BLEND);
    glBlendEquationSeparate(semi == 2 ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD, GL_FUNC_ADD);
    switch (semi) {
    case 0:
        glBlendColor(0.0f, 0.0f, 0.0f, 0.5f);
        glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
        break;
    case 3:
        glBlendColor(0.0f, 0.0f, 0.0f, 0.25f);
        glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
        break;
    default:
        glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    }
}

void apply_stencil(int32_t set_mask, int32_t check_mask) {
    // Stencil bit 0 mirrors the mask bit. With check-mask on, only pixels with stencil 0 pass, and
    // set-mask inverts them to 1. Otherwise every pixel passes and gets the set-mask value, so
    // without set-mask drawn pixels get 0.
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (check_mask) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, set_mask ? GL_INVERT : GL_KEEP);
    } else {
        glStencilFunc(GL_ALWAYS, set_mask ? 1 : 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void flush_flat_batch(void) {
    if (!g_flat.n || !pipeline_ready())
        return;
    bind_draw_target();
    apply_blend(g_flat.semi);
    // check-mask comes from the state at flush time, which is why glb_set_mask_bits flushes before
    // changing it.
    apply_stencil(g_flat.set_mask, g_state.mask_check);
    glUseProgram(g_obj.prog_geometry);
    glBindVertexArray(g_obj.vao_geometry);
    glBindBuffer(GL_ARRAY_BUFFER, g_obj.vbo_geometry);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(float) * kFlatStride * size_t(g_flat.n)), g_flat.v, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, g_flat.n);
    // Skipped while a full-width rectangle draws with suppress set. The lambda reads g_flat.n,
    // which is only reset afterwards.
    if (g_wide.cur_fbo && !g_wide.suppress) {
        float lo = g_flat.v[0], hi = g_flat.v[0];
        for (int i = 1; i < g_flat.n; i++) {
            const float x = g_flat.v[i * kFlatStride];
            lo = x < lo ? x : lo;
            hi = x > hi ? x : hi;
        }
        const XformUniforms u{g_obj.geo_xscale, g_obj.geo_xcenter, g_obj.geo_xoff, g_obj.geo_xhalf};
        wide_replicate(true, lo, hi, 0, u, [] { glDrawArrays(GL_TRIANGLES, 0, g_flat.n); });
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    g_flat.n = 0;
    g_state.draws.flat_batches++;
    restore_gl_state();
}

void flush_tex_batch(void) {
    if (!g_tex.n || !pipeline_ready())
        return;
    g_state.tex_batch_draws++;
    bind_draw_target();
    // Each feature lets the program drop work: 4-bit CLUT only, no texture window when both mask
    // fields are zero, affine UVs when no vertex has weights, and opaque when there is no blending
    // and no check-mask.
    int features = 0;
    if (g_tex.clut4)
        features |= kTexClut4;
    if ((g_tex.twin & 0x3FF) == 0)
        features |= kTexNoWindow;
    if (!g_tex.perspective)
        features |= kTexAffine;
    if (g_tex.semi == -1 && !g_state.mask_check)
        features |= kTexOpaque;
    // The first argument is true when filtering is off.
    use_textured_program(g_tex.filter == 0, features);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g_obj.raw_tex);
    glUniform1i(g_obj.tex_vram, 0);
    const int32_t tw = g_tex.twin;
    // The window word is split into its four 5-bit fields, in the order glb_set_texture_window
    // uses.
    glUniform4i(g_obj.tex_twin, tw & 31, (tw >> 5) & 31, (tw >> 10) & 31, (tw >> 15) & 31);
    glUniform1i(g_obj.tex_maskset, g_tex.set_mask);
    glUniform1i(g_obj.tex_filter, g_tex.filter);
    glBindVertexArray(g_obj.vao_textured);
    glBindBuffer(GL_ARRAY_BUFFER, g_obj.vbo_textured);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(float) * kTexturedStride * size_t(g_tex.n)), g_tex.v,
                 GL_STREAM_DRAW);
    tex_batch_draw_passes();
    if (g_wide.cur_fbo) {
        float lo = g_tex.v[0], hi = g_tex.v[0];
        for (int i = 1; i < g_tex.n; i++) {
            const float x = g_tex.v[i * kTexturedStride];
            lo = x < lo ? x : lo;
            hi = x > hi ? x : hi;
        }
        const XformUniforms u{g_obj.tex_xscale, g_obj.tex_xcenter, g_obj.tex_xoff, g_obj.tex_xhalf};
        wide_replicate(false, lo, hi, g_tex.gate, u, tex_batch_draw_passes);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    g_tex.n = 0;
    restore_gl_state();
}

void flush_all(void) {
    // Only one batch can hold vertices, so the order of the first two calls does not matter. The
    // CPU upload goes last.
    flush_flat_batch();
    flush_tex_batch();
    flush_cpu_upload();
}

void draw_reset(void) {
    // Drops batched vertices without drawing them.
    g_flat.n = 0;
    g_tex.n = 0;
}

void draw_reset_window(void) {
    g_twin_word = 0;
}

void tri_axis_limits(const int32_t x[3], const int32_t y[3], const int32_t a[3], int32_t* lo, int32_t* hi,
                     int32_t* offset) {
    // cross is twice the triangle's signed area. nx and ny equal cross times the attribute's slope
    // along x and y. A slope is kept only when the attribute changes along exactly one screen
    // axis; otherwise g stays 0. Its sign is corrected for a negative cross.
    const int64_t cross = int64_t(x[1] - x[0]) * (y[2] - y[0]) - int64_t(y[1] - y[0]) * (x[2] - x[0]);
    int64_t g = 0;
    if (cross != 0) {
        const int64_t nx =
            int64_t(a[0]) * (y[1] - y[2]) + int64_t(a[1]) * (y[2] - y[0]) + int64_t(a[2]) * (y[0] - y[1]);
        const int64_t ny =
            int64_t(a[0]) * (x[2] - x[1]) + int64_t(a[1]) * (x[0] - x[2]) + int64_t(a[2]) * (x[1] - x[0]);
        g = nx == 0 ? ny : ny == 0 ? nx : 0;
        if (cross < 0)
            g = -g;
    }
    int32_t mn = a[0], mx = a[0];
    for (int i = 1; i < 3; i++) {
        mn = a[i] < mn ? a[i] : mn;
        mx = a[i] > mx ? a[i] : mx;
    }
    // A rising attribute lowers the maximum by one. A falling one raises the minimum and shifts
    // all values up by one through offset. For example, x 0,16,0, y 0,0,16, u 0,16,0 give g > 0,
    // so the limits are 0..15 with offset 0.
    if (g > 0 && mx > mn)
        mx--;
    if (g < 0 && mx > mn)
        mn++;
    // When the bits above 7 differ, the range crosses a 256 boundary and the full page is allowed.
    // For example, 250..260 gives 0..255.
    if ((mn ^ mx) >= 256) {
        *lo = 0;
        *hi = 255;
    } else {
        *lo = mn & 255;
        *hi = mx & 255;
    }
    *offset = g < 0 ? 1 : 0;
}

void rect_axis_limits(int32_t start, int32_t end, int32_t* lo, int32_t* hi) {
    // The same rule as for triangles, with the direction taken from end versus start. For example,
    // start 10 and end 0 give limits 1..10.
    int32_t mn = start < end ? start : end, mx = start < end ? end : start;
    if (end > start && mn < mx)
        mx--;
    if (end < start && mn < mx)
        mn++;
    if ((mn ^ mx) >= 256) {
        *lo = 0;
        *hi = 255;
    } else {
        *lo = mn & 255;
        *hi = mx & 255;
    }
}

} // namespace gl_render

using namespace gl_render;

namespace {

// Entry points in the field order of GpuBackend, under the name "opengl".
const GpuBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
};

} // namespace

extern "C" {

const GpuBackend* gl_backend_get(void) {
    // Every call returns the same static table.
    return &GL_BACKEND;
}

void gl_renderer_batch_diag(uint64_t out[8]) {
    // out[0] counts textured batches drawn. out[1] to out[7] count breaks: 0 semi-transparent
    // arrival, 1 blended batch, 2 set-mask, 3 filter, 4 gate, 5 texture window, 6 full buffer.
    out[0] = g_state.tex_batch_draws;
    for (int i = 0; i < 7; i++)
        out[i + 1] = g_state.batch_reasons[i];
}

uint64_t gl_renderer_perf_prim_split(double* textured_fraction) {
    const uint64_t all = g_state.prims;
    // textured_prims counts every textured triangle reaching the GPU path, including skipped
    // zero-area ones, and two for each rectangle. The fraction is 0 when no primitive was counted,
    // and a null pointer skips it.
    if (textured_fraction)
        *textured_fraction = all ? double(g_state.textured_prims) / double(all) : 0.0;
    return all;
}

} // extern "C"
