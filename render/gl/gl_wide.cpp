// Native-wide surfaces: up to four images wider than VRAM, one per
// framebuffer origin, that every primitive drawn into the hi-res target is
// drawn into again, shifted so that the canonical display area lands in the
// middle and the extra width in the margins. 2D backdrops may be stretched
// sideways to fill the margins.
#include "render/gl/gl_internal.h"
#include "render/gl/gl_procs.h"

#include "gpu/software/sw_renderer.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_state.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace gl_render {

// Every slot starts without a surface (origin -1), and fast drawing starts on, which matches what
// gl_renderer_set_wide_fast reports before anything sets it.
Wide g_wide = [] {
    Wide w = {};
    for (WideSlot& s : w.slot)
        s.origin = -1;
    w.fast = 1;
    return w;
}();

namespace {

// The entry points below do nothing until the raster pipeline has reported itself up through
// raster_ok.
bool ready() {
    return g_state.raster_ok != 0;
}

// Deletes only the GL names that exist, then zeroes the names and sets origin back to -1, so
// wide_slot_find stops matching the slot and wide_slot_for may build in it again.
void delete_slot(WideSlot& s) {
    if (s.fbo)
        glDeleteFramebuffers(1, &s.fbo);
    if (s.tex)
        glDeleteTextures(1, &s.tex);
    if (s.rb)
        glDeleteRenderbuffers(1, &s.rb);
    s = WideSlot{0, 0, 0, -1};
}

// Clears rows [y0, y1) of a surface (GL rows) over columns [x0, x1).
void clear_surface(const WideSlot& s, int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint16_t colour) {
    glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
    glEnable(GL_SCISSOR_TEST);
    // The scissor limits glClear to the rectangle; without it the whole surface would be wiped.
    glScissor(x0, y0, x1 - x0, y1 - y0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The colour is a 15-bit VRAM word: each 5-bit channel goes through step_unorm, and bit 15
    // becomes both alpha and the stencil value. For example, 0x801F clears to red 31, green 0,
    // blue 0, alpha 1, stencil 1.
    glClearColor(step_unorm(colour & 31), step_unorm((colour >> 5) & 31), step_unorm((colour >> 10) & 31),
                 (colour & 0x8000) ? 1.0f : 0.0f);
    glClearStencil((colour & 0x8000) ? 1 : 0);
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // Scissor, colour mask and stencil mask were changed above, so restore_gl_state is called
    // before any later draw relies on them.
    restore_gl_state();
}

// Rows of a read: the first GL row and how many, clipped to the surface.
int32_t read_rows(int32_t y, int32_t h, int32_t* first) {
    // Scales VRAM rows and clips them to the 512 * scale surface rows. With scale 2, y 500 and h
    // 20: y0 is 1000 and rows is 40; 1040 passes 1024, so rows becomes 24. With y 600, rows comes
    // out negative and 0 is returned.
    const int s = g_state.scale;
    const int32_t y0 = y * s > 0 ? y * s : 0;
    int32_t rows = h * s;
    if (y0 + rows > 512 * s)
        rows = 512 * s - y0;
    *first = y0;
    return rows > 0 ? rows : 0;
}

// Reads `rows` surface rows into ARGB words with alpha forced to 255.
void read_surface(const WideSlot& s, int32_t first, int32_t rows, uint32_t* out, int32_t stride_bytes) {
    // The read spans the whole surface width in scaled pixels, not just the display area.
    const int32_t w = g_wide.width * g_state.scale;
    glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // GL_PACK_ROW_LENGTH is given in pixels, so a caller's stride in bytes becomes stride / 4
    // words and rows may be wider than the surface.
    glPixelStorei(GL_PACK_ROW_LENGTH, stride_bytes / 4);
    // GL_BGRA with unsigned bytes stores B, G, R, A, which on a little-endian host reads back as
    // 0xAARRGGBB words.
    glReadPixels(0, first, w, rows, GL_BGRA, GL_UNSIGNED_BYTE, out);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The surface alpha carries the mask bit from clears and draws, not opacity, so each word is
    // made opaque for display.
    for (int32_t r = 0; r < rows; r++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + size_t(r) * size_t(stride_bytes));
        for (int32_t x = 0; x < w; x++)
            row[x] |= 0xFF000000u;
    }
}

// Both batches, the queued uploads, the canonical refresh and a wait: what
// every read of a surface needs first.
int settle_for_read(int32_t origin) {
    // Returns -1 when the pipeline is down, there is no context, no wide width is set, or no
    // surface exists for `origin`. It only looks surfaces up and never creates one.
    if (!ready() || !g_state.context || g_wide.width <= 0)
        return -1;
    const int slot = wide_slot_find(origin);
    if (slot < 0)
        return -1;
    // Batches and uploads are drawn first so the hi-res target is current. The canonical middle is
    // then copied in, and glFinish makes the read see all of it.
    flush_all();
    wide_refresh_canonical(slot);
    glFinish();
    return slot;
}

} // namespace

// Unlike wide_free_all, this drops the GL names without any GL call. It also clears width, margin,
// current origin and suppress, and keeps `fast` and `ablate`.
void wide_reset(void) {
    Wide& w = g_wide;
    for (WideSlot& s : w.slot)
        s = WideSlot{0, 0, 0, -1};
    w.width = w.margin = 0;
    w.cur_fbo = 0;
    w.cur_origin = 0;
    w.suppress = 0;
}

// Width and margin are kept, so the next wide_slot_for rebuilds surfaces at the same size.
void wide_free_all(void) {
    for (WideSlot& s : g_wide.slot)
        delete_slot(s);
    g_wide.cur_fbo = 0;
}

// Only slots with a live framebuffer can match.
int wide_slot_find(int32_t origin) {
    for (int i = 0; i < kWideSlots; i++)
        if (g_wide.slot[i].fbo && g_wide.slot[i].origin == origin)
            return i;
    return -1;
}

// Returns the existing surface for `origin`, or builds one in the first free slot. It returns -1
// when no width is set, when all kWideSlots slots hold other origins, or when the framebuffer is
// incomplete.
int wide_slot_for(int32_t origin) {
    Wide& w = g_wide;
    if (w.width <= 0)
        return -1;
    const int found = wide_slot_find(origin);
    if (found >= 0)
        return found;
    for (int i = 0; i < kWideSlots; i++) {
        WideSlot& s = w.slot[i];
        if (s.fbo)
            continue;
        // The surface is width by 512 VRAM units, times the scale. For example, width 1408 at
        // scale 2 gives 2816 x 1024.
        const int sw = w.width * g_state.scale, sh = 512 * g_state.scale;
        glGenTextures(1, &s.tex);
        glBindTexture(GL_TEXTURE_2D, s.tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, sw, sh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenRenderbuffers(1, &s.rb);
        glBindRenderbuffer(GL_RENDERBUFFER, s.rb);
        // The combined depth-stencil attachment gives the surface a stencil buffer for the
        // mask-bit tests.
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, sw, sh);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glGenFramebuffers(1, &s.fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.tex, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s.rb);
        const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            printf("tarnis: GL FBO incomplete (0x%X)\n", unsigned(status));
            delete_slot(s);
            return -1;
        }
        s.origin = origin;
        // A new surface starts as colour word 0: black, alpha 0 and stencil 0 over its whole area.
        clear_surface(s, 0, sw, 0, sh, 0);
        return i;
    }
    return -1;
}

// Copies hi-res target columns [origin, origin + span) into the surface starting at the margin.
// This is needed because fast mode skips replicas that lie wholly inside that span. With width
// 1408, margin 192 and origin 0, the span is 1024 and lands at columns 192 to 1216. With origin
// 320, right is clamped to 1024, so only 704 columns are copied.
void wide_refresh_canonical(int slot) {
    const Wide& w = g_wide;
    if (slot < 0 || !w.fast || 2 * w.margin >= w.width)
        return;
    const int s = g_state.scale;
    const int32_t origin = w.slot[slot].origin;
    const int32_t span = w.width - 2 * w.margin;
    int32_t right = origin + span;
    right = right > 1024 ? 1024 : right;
    if (right <= origin)
        return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_obj.hires_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, w.slot[slot].fbo);
    glBlitFramebuffer(origin * s, 0, right * s, 512 * s, w.margin * s, 0, (w.margin + right - origin) * s, 512 * s,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Chooses the backdrop stretch for a primitive. It returns 0 without a wide width or with
// stretching off, and 1 for lines while the flat backdrop is enabled. In phase mode it returns
// whatever psx_ws_prim_in_backdrop gives. Otherwise it returns 1 only for untagged primitives
// whose x range lies within the canonical span, widened by the threshold.
int32_t wide_gate(bool line, const float* xs, int n) {
    const Wide& w = g_wide;
    if (w.width <= 0 || !g_ws_bd_stretch_on)
        return 0;
    if (line && gpu_ws_nw_flat_backdrop_enabled())
        return 1;
    if (g_ws_bd_phase_mode)
        return psx_ws_prim_in_backdrop();
    if (2 * w.margin >= w.width || psx_ws_prim_is_tagged())
        return 0;
    float lo = xs[0], hi = xs[0];
    for (int i = 1; i < n; i++) {
        lo = xs[i] < lo ? xs[i] : lo;
        hi = xs[i] > hi ? xs[i] : hi;
    }
    const float origin = float(w.cur_origin), thr = float(g_ws_bd_phase_thresh);
    // With width 1408, margin 192, origin 0 and threshold 8, a primitive qualifies when its lowest
    // x is at least -8 and its highest x is at most 1408 + 0 + 8 - 384, which is 1032.
    return hi <= float(w.width) + origin + thr - float(2 * w.margin) && lo >= origin - thr ? 1 : 0;
}

// Redraws the current primitive through `draw` into the current wide surface. Uniforms shift it by
// margin minus origin, and when gated they scale it about the canonical centre. Every uniform is
// put back afterwards.
void wide_replicate(bool flat_rules, float min_x, float max_x, int32_t gate, const XformUniforms& u,
                    void (*draw)(void)) {
    Wide& w = g_wide;
    const State& st = g_state;
    if (!w.cur_fbo || w.ablate == 1 || (flat_rules && w.suppress))
        return;
    const bool stretch_applies = flat_rules ? g_ws_bd_stretch_on != 0 : gate != 0;
    // In fast mode, an unstretched primitive wholly inside the canonical columns is not drawn
    // again, because wide_refresh_canonical copies those pixels before any read. With origin 0,
    // width 1408 and margin 192, x from 10 to 300 is skipped, and x reaching 1030 is drawn.
    if (w.fast && !stretch_applies) {
        const float lo = floorf(min_x), hi = ceilf(max_x);
        if (2 * w.margin < w.width && lo >= float(w.cur_origin) && hi < float(w.cur_origin + w.width - 2 * w.margin))
            return;
    }
    const int s = st.scale;
    // With ablate 3, the hi-res target stays bound, so the replica lands there instead.
    if (w.ablate != 3)
        glBindFramebuffer(GL_FRAMEBUFFER, w.cur_fbo);
    glViewport(0, 0, w.width * s, 512 * s);
    glEnable(GL_SCISSOR_TEST);
    // The scissor covers the drawing-area rows (area_y2 is inclusive, hence the +1) across the
    // full surface width, so the margins can receive pixels.
    const int32_t y1 = st.area_y1 > 0 ? st.area_y1 : 0;
    const int32_t y2 = st.area_y2 + 1 < 512 ? st.area_y2 + 1 : 512;
    glScissor(0, y1 * s, w.width * s, (y2 - y1 > 0 ? y2 - y1 : 0) * s);
    glUniform1f(u.xoff, float(w.margin - w.cur_origin));
    glUniform1f(u.xhalf, float(w.width) * 0.5f);
    float factor = 1.0f, centre = 0.0f;
    if (w.width > 0 && g_ws_bd_stretch_on && gate != 0 && 2 * w.margin < w.width) {
        // The stretch is the percentage setting when it is 1 or more. Otherwise it is width /
        // (width - 2 * margin), for example 1408 / 1024 = 1.375, which stretches the canonical
        // span to the full width. Gate 2 negates the factor, using the texture-edge percentage
        // when that is set.
        factor = g_ws_bd_stretch_pct >= 1 ? float(g_ws_bd_stretch_pct) / 100.0f
                                          : float(w.width) / float(w.width - 2 * w.margin);
        if (gate == 2)
            factor = -(g_ws_tex_edge_pct >= 1 ? float(g_ws_tex_edge_pct) / 100.0f : factor);
        // The centre is the middle of the canonical span in VRAM x. For example, a span of 1024 at
        // origin 0 gives 512.
        centre = float(w.width - 2 * w.margin) * 0.5f + float(w.cur_origin);
        if (factor != 1.0f)
            w.bd_applied++;
    }
    glUniform1f(u.xscale, factor);
    glUniform1f(u.xcenter, centre);
    // Ablate 2 sets everything up but skips the draw.
    if (w.ablate != 2) {
        draw();
        w.replica_draws++;
    }
    // Neutral values are restored, including xhalf 512 (half of 1024), so the next draw into the
    // hi-res target is neither shifted nor scaled.
    glUniform1f(u.xscale, 1.0f);
    glUniform1f(u.xcenter, 0.0f);
    glUniform1f(u.xoff, 0.0f);
    glUniform1f(u.xhalf, 512.0f);
    if (w.ablate != 3) {
        glBindFramebuffer(GL_FRAMEBUFFER, g_obj.hires_fbo);
        glViewport(0, 0, 1024 * s, 512 * s);
    }
}

// Fills rows [y, y + h) across the whole surface width through the geometry program. Unlike
// clear_surface, it applies the current semi-transparency blend and the mask-bit stencil rules.
void wide_surface_rect(int32_t y, int32_t h, const float rgba[4], int32_t set_mask) {
    Wide& w = g_wide;
    if (w.ablate == 1 || w.width <= 0 || !w.cur_fbo)
        return;
    const int s = g_state.scale;
    glBindFramebuffer(GL_FRAMEBUFFER, w.cur_fbo);
    glViewport(0, 0, w.width * s, 512 * s);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, w.width * s, 512 * s);
    const int32_t semi = g_state.semi_enable ? g_state.semi_mode : -1;
    apply_blend(semi);
    apply_stencil(set_mask, g_state.mask_check);
    glUseProgram(g_obj.prog_geometry);
    // xoff is 0 because the vertex x values below are already surface columns, 0 to width.
    glUniform1f(g_obj.geo_xoff, 0.0f);
    glUniform1f(g_obj.geo_xhalf, float(w.width) * 0.5f);
    const float x1 = 0.0f, x2 = float(w.width), y1 = float(y), y2 = float(y + h);
    const float v[6][6] = {{x1, y1, rgba[0], rgba[1], rgba[2], rgba[3]}, {x2, y1, rgba[0], rgba[1], rgba[2], rgba[3]},
                           {x1, y2, rgba[0], rgba[1], rgba[2], rgba[3]}, {x2, y1, rgba[0], rgba[1], rgba[2], rgba[3]},
                           {x1, y2, rgba[0], rgba[1], rgba[2], rgba[3]}, {x2, y2, rgba[0], rgba[1], rgba[2], rgba[3]}};
    glBindVertexArray(g_obj.vao_geometry);
    glBindBuffer(GL_ARRAY_BUFFER, g_obj.vbo_geometry);
    glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUniform1f(g_obj.geo_xoff, 0.0f);
    glUniform1f(g_obj.geo_xhalf, 512.0f);
    restore_gl_state();
}

// ---- backend slots 32-38 -----------------------------------------------------------

void glb_wide_configure(int32_t width, int32_t margin) {
    // Queued batches are drawn before the layout changes. A width of 0 or less frees every surface
    // and turns wide drawing off. A new width frees the surfaces, which wide_slot_for later
    // rebuilds at the new size. A margin change alone keeps the existing surfaces.
    Wide& w = g_wide;
    if (!ready())
        return;
    flush_flat_batch();
    flush_tex_batch();
    if (width <= 0) {
        wide_free_all();
        w.width = w.margin = 0;
        return;
    }
    if (width != w.width)
        wide_free_all();
    w.width = width;
    w.margin = margin;
}

// Batches are flushed while the old target is still current. When no surface can be had, cur_fbo
// becomes 0 and replicas stop, but cur_origin still follows `origin`.
void glb_wide_set_target(int32_t origin) {
    Wide& w = g_wide;
    if (!ready()) {
        w.cur_fbo = 0;
        return;
    }
    flush_flat_batch();
    flush_tex_batch();
    const int slot = wide_slot_for(origin);
    w.cur_fbo = slot >= 0 ? w.slot[slot].fbo : 0;
    w.cur_origin = origin;
}

// Pending batches are drawn while the target is still set, and only then is it cut.
void glb_wide_disable_target(void) {
    flush_flat_batch();
    flush_tex_batch();
    g_wide.cur_fbo = 0;
}

// Creates the surface when `origin` has none yet. Rows are scaled and clipped; with scale 2, y -4
// and h 10, rows 0 to 12 are cleared.
void glb_wide_clear(int32_t origin, int32_t y, int32_t h, uint16_t colour) {
    if (!ready() || g_wide.ablate == 1)
        return;
    flush_flat_batch();
    flush_tex_batch();
    const int slot = wide_slot_for(origin);
    if (slot < 0)
        return;
    const int s = g_state.scale;
    const int32_t y0 = y * s > 0 ? y * s : 0;
    const int32_t y1 = (y + h) * s < 512 * s ? (y + h) * s : 512 * s;
    if (y1 <= y0)
        return;
    clear_surface(g_wide.slot[slot], 0, g_wide.width * s, y0, y1, colour);
}

// Bit 0 of `sides` clears the left margin and bit 1 the right margin, over the clipped rows.
void glb_wide_clear_margins(int32_t origin, int32_t y, int32_t h, uint16_t colour, int32_t sides) {
    const Wide& w = g_wide;
    if (!ready() || w.ablate == 1 || w.margin <= 0)
        return;
    const int s = g_state.scale;
    // Nothing is cleared when the two margins would cover the whole width.
    if (2 * w.margin * s >= w.width * s)
        return;
    flush_flat_batch();
    flush_tex_batch();
    const int slot = wide_slot_for(origin);
    if (slot < 0)
        return;
    const int32_t y0 = y * s > 0 ? y * s : 0;
    const int32_t y1 = (y + h) * s < 512 * s ? (y + h) * s : 512 * s;
    if (y1 <= y0)
        return;
    if (sides & 1)
        clear_surface(w.slot[slot], 0, w.margin * s, y0, y1, colour);
    if (sides & 2)
        clear_surface(w.slot[slot], (w.width - w.margin) * s, w.width * s, y0, y1, colour);
}

// `stride` is in bytes. Returns the number of pixels written, width * scale * rows, or 0 when
// there is no surface, no buffer, or no rows.
int32_t glb_render_wide_display(uint32_t* argb, int32_t stride, int32_t origin, int32_t y, int32_t h) {
    const int slot = settle_for_read(origin);
    if (slot < 0 || !argb)
        return 0;
    int32_t first = 0;
    const int32_t rows = read_rows(y, h, &first);
    if (rows == 0)
        return 0;
    read_surface(g_wide.slot[slot], first, rows, argb, stride);
    return g_wide.width * g_state.scale * rows;
}

// `capacity` counts words. When the whole surface does not fit, only whole rows that fit are read.
// For example, w 2816 and capacity 2,000,000 give 710 rows. The 64-bit product keeps w * full from
// overflowing.
int32_t glb_wide_dump_full(uint32_t* argb, int32_t capacity, int32_t* out_w, int32_t* out_h, int32_t origin) {
    // A buffer said to hold nothing receives nothing.
    if (capacity <= 0 || !argb)
        return 0;
    const int slot = settle_for_read(origin);
    if (slot < 0)
        return 0;
    const int32_t w = g_wide.width * g_state.scale, full = 512 * g_state.scale;
    int32_t rows = full;
    if (int64_t(capacity) < int64_t(w) * full)
        rows = capacity / w;
    if (rows <= 0)
        return 0;
    read_surface(g_wide.slot[slot], 0, rows, argb, w * 4);
    if (out_w)
        *out_w = w;
    if (out_h)
        *out_h = rows;
    return w * rows;
}

} // namespace gl_render

using namespace gl_render;

extern "C" {

// Any nonzero value is stored as 1.
void gl_renderer_set_wide_fast(int on) {
    g_wide.fast = on != 0;
}

int gl_renderer_get_wide_fast(void) {
    return g_wide.fast;
}

// Modes outside 0 to 3 become 0, which means no ablation.
void gl_renderer_set_ws_ablate(int mode) {
    g_wide.ablate = mode < 0 || mode > 3 ? 0 : mode;
}

int gl_renderer_get_ws_ablate(void) {
    return g_wide.ablate;
}

} // extern "C"
