// GP0 primitive drawing: decodes a complete drawing command (opcodes
// 20-7F) collected by the GP0 port, applies the widescreen x transforms,
// adds the draw offset, drops primitives the GPU cannot draw (too large, or
// wholly outside the draw area) and hands the rest to the backend through
// the renderer switch. Quads become two triangles, or one rectangle when
// they are axis-aligned. The backend clips to the draw area and applies
// blending and the mask bits. This is a hot path: no allocation, no locks.
#include "gpu/gpu.h"
#include "gpu/gpu_core.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/gte/pgxp.h"
#include "gpu/renderer.h"
#include "gpu/software/sw_renderer.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_state.h"

namespace {

// Set only through gpu_texture_correction_set. While zero, prepare_texture_triangle counts each
// textured triangle in s_texcorr[2] and sends no perspective weights.
int32_t s_texture_correction_enabled = 0;
// Textured triangles prepared, perspective sent, correction off, no source
// address, a vertex without depth.
uint64_t s_texcorr[5];

// gpu_arm_shaded_quad_capture sets this and gpu_get_shaded_quad_capture clears it. While it is
// set, draw_polygon copies each Gouraud quad that survives rejection into sq_cap_buf, until the
// buffer is full.
bool sq_cap_armed = false;
// Entries filled so far. Only arming resets it, so reading twice without re-arming returns the
// same count.
int32_t sq_cap_count = 0;
GpuShadedQuad sq_cap_buf[GPU_SHADED_QUAD_CAPTURE_MAX];

// Moves bit 10 up to bit 31, then shifts back arithmetically; bits above 10 are discarded.
// Examples: 0x3FF gives 1023, 0x400 gives -1024, 0x7FF gives -1. Passing the whole word gives x,
// and word >> 16 gives y.
inline int32_t sign_extend_11(uint32_t v) {
    return int32_t(v << 21) >> 21;
}

// Keeps the top five bits of each 8-bit channel of a 24-bit colour. Red is bits 0-7, green 8-15
// and blue 16-23. They land at 0-4, 5-9 and 10-14, so 0xFFFFFF becomes 0x7FFF and bit 15 is always
// 0.
inline uint16_t bgr555(uint32_t w) {
    return uint16_t(((w >> 3) & 0x1F) | ((w >> 6) & 0x3E0) | ((w >> 9) & 0x7C00));
}

inline int32_t min2(int32_t a, int32_t b) {
    return a < b ? a : b;
}
inline int32_t max2(int32_t a, int32_t b) {
    return a > b ? a : b;
}

// d * ws_xnum / ws_xden rounded half away from zero.
inline int32_t ws_scale(int32_t d) {
    // Division truncates toward zero, so a bias with the sign of d rounds halves away from zero.
    // With ws_xnum 3 and ws_xden 4: d = 5 gives (15 + 2) / 4 = 4, and d = -5 gives (-15 - 2) / 4 =
    // -4.
    int32_t bias = d >= 0 ? ws_xden / 2 : ws_xden / -2;
    return (d * ws_xnum + bias) / ws_xden;
}

// Rounds half up and never returns less than 1, so a scaled sprite keeps at least one column. With
// 3/4 scaling, width 16 gives (48 + 2) / 4 = 12, and width 1 gives 1.
inline int32_t ws_scaled_width(int32_t width) {
    return max2(1, (ws_xnum * width + ws_xden / 2) / ws_xden);
}

// Inclusive x range used only to reject primitives; y is tested against the draw area directly.
struct HostBounds {
    int32_t left, right;
};

// The draw area is (part of) a displayed framebuffer.
bool draw_area_is_framebuffer() {
    // The tests run in order: the widescreen local-viewport target; then overlap with the current
    // display rectangle, but only for an enabled 15-bit display of non-zero size; then a match of
    // draw_area_left with one of the up to four displayed framebuffer bases that GP1 remembers.
    const GpuState& s = g_gpu;
    int32_t viewport_x;
    if (ws_local_viewport_draw_target(&viewport_x))
        return true;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.width > 0 && info.height > 0 && !info.is24 && !info.disabled && s.draw_area_left < info.x + info.width &&
        s.draw_area_right >= info.x && s.draw_area_top < info.y + info.height && s.draw_area_bottom >= info.y)
        return true;
    for (int32_t i = 0; i < ws_fb_n && i < 4; i++)
        if (ws_fb_base[i] == s.draw_area_left)
            return true;
    return false;
}

// Horizontal pre-rejection bounds: the draw area, widened by the native-wide
// margins when it is a displayed framebuffer. The backend clips exactly.
HostBounds host_x_bounds() {
    const GpuState& s = g_gpu;
    HostBounds b = {s.draw_area_left, s.draw_area_right};
    // Margins exist only in widescreen mode 2 when the picture is not presented as native 4:3.
    // Otherwise rejection uses the exact draw area.
    if (ws_mode != 2 || gpu_ws_present_native_43())
        return b;
    int32_t off = ws_nw_configured_offset();
    if (off <= 0 || !draw_area_is_framebuffer())
        return b;
    // min2 and max2 keep the draw area itself inside the bounds. Example: draw area 0-319, off 53,
    // ws_disp_w() 426. Left becomes -53 and right becomes max(319, 0 + 53 + 426 - 1) = 478.
    b.left = min2(s.draw_area_left, s.draw_area_left - off);
    b.right = max2(s.draw_area_right, s.draw_area_left + off + ws_disp_w() - 1);
    return b;
}

// True only when the box lies wholly beyond one edge. The edges are inclusive, so a box touching
// the bounds is kept and left to the backend's clipping.
inline bool box_outside(const HostBounds& b, int32_t min_x, int32_t max_x, int32_t min_y, int32_t max_y) {
    return max_x < b.left || min_x > b.right || max_y < g_gpu.draw_area_top || min_y > g_gpu.draw_area_bottom;
}

// Every x moves by one shift, so the shape is kept. ws_nw_hud_shift receives the leftmost x and
// the span hi - lo. Callers run this before adding the draw offset.
void hud_shift(int32_t* xs, int n) {
    if (ws_anchor_addr != 0)
        return;
    int32_t lo = xs[0], hi = xs[0];
    for (int k = 1; k < n; k++) {
        lo = min2(lo, xs[k]);
        hi = max2(hi, xs[k]);
    }
    int32_t shift = ws_nw_hud_shift(lo, hi - lo);
    for (int k = 0; k < n; k++)
        xs[k] += shift;
}

// Sub-pixel vertices for the next triangle: the precise position moved by
// everything that was added to the integer vertex.
void prepare_precise_triangle(const int idx[3], const int32_t xs[3], const int32_t ys[3]) {
    // Clearing the weights first stops a previous triangle's perspective data from reaching this
    // one; prepare_texture_triangle may set them again afterwards.
    gr_set_perspective_triangle(0, 0, 0, 0);
    if (gte_geometry_correction_enabled()) {
        const GpuState& s = g_gpu;
        int32_t px[3], py[3];
        bool found = false;
        for (int k = 0; k < 3; k++) {
            uint32_t word = s.gp0_cmd_buf[idx[k]];
            int32_t raw_x = sign_extend_11(word), raw_y = sign_extend_11(word >> 16);
            // Each command word is 4 bytes past the command's source address. A source of -1 means
            // no address is known, and 0xFFFFFFFF is passed instead.
            uint32_t address = s.gp0_cmd_source_addr == -1 ? 0xFFFFFFFFu : uint32_t(s.gp0_cmd_source_addr + 4 * idx[k]);
            int32_t x16, y16;
            int16_t z;
            // One vertex with precise data is enough to send precise positions for the whole
            // triangle.
            if (pgxp_get_precise_vertex(address, word, raw_x, raw_y, &x16, &y16, &z))
                found = true;
            // The result is 16.16 fixed point. The integer part is everything added to the raw
            // vertex (widescreen shift plus draw offset), and x16 supplies the precise position.
            // Example: raw_x 100, xs 112 adds 12 << 16. Shifting as unsigned keeps a negative
            // delta well-defined.
            px[k] = int32_t(uint32_t(xs[k] - raw_x) << 16) + x16;
            py[k] = int32_t(uint32_t(ys[k] - raw_y) << 16) + y16;
        }
        if (found) {
            gr_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
            return;
        }
    }
    // Reached when geometry correction is off or no vertex had precise data.
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

// Perspective weights 1/z of the three vertex words, normalised to 1.
void prepare_texture_triangle(const int idx[3]) {
    gr_set_perspective_triangle(0, 0, 0, 0);
    // Counted before any early return, so s_texcorr[0] equals the sum of the sent, off, no-source
    // and no-depth counts plus any triangle with m <= 0.
    s_texcorr[0]++;
    if (!s_texture_correction_enabled) {
        s_texcorr[2]++;
        return;
    }
    const GpuState& s = g_gpu;
    if (s.gp0_cmd_source_addr == -1) {
        s_texcorr[3]++;
        return;
    }
    float q[3];
    for (int k = 0; k < 3; k++) {
        uint16_t z = 0;
        // The address is word-aligned and masked into a 2 MB window. prepare_precise_triangle
        // passes its address unmasked.
        uint32_t address = (uint32_t(s.gp0_cmd_source_addr) + 4u * uint32_t(idx[k])) & 0x1FFFFC;
        // A missing depth or a depth of 0 (which would divide by zero) leaves the triangle with
        // the cleared weights set at the top.
        if (!gte_precision_load_word(address, s.gp0_cmd_buf[idx[k]], nullptr, nullptr, &z) || z == 0) {
            s_texcorr[4]++;
            return;
        }
        q[k] = 1.0f / float(z);
    }
    // Dividing by the largest 1/z gives the nearest vertex weight 1. Example: z = 100, 200, 400
    // gives q = 0.01, 0.005, 0.0025, which become weights 1, 0.5, 0.25.
    float m = q[0] > q[1] ? q[0] : q[1];
    m = q[2] > m ? q[2] : m;
    if (m > 0) {
        s_texcorr[1]++;
        gr_set_perspective_triangle(1, q[0] / m, q[1] / m, q[2] / m);
    }
}

// The limits are inclusive, 1023 wide and 511 high: x values 0 and 1024 give w = 1024, and the
// triangle is dropped. draw_polygon calls this on the decoded coordinates, before widescreen
// transforms or the draw offset.
inline bool triangle_fits(const int32_t* xs, const int32_t* ys, int a, int b, int c) {
    int32_t w = max2(xs[a], max2(xs[b], xs[c])) - min2(xs[a], min2(xs[b], xs[c]));
    int32_t h = max2(ys[a], max2(ys[b], ys[c])) - min2(ys[a], min2(ys[b], ys[c]));
    return w <= 1023 && h <= 511;
}

// A decoded polygon: up to four vertices with their attributes.
struct Polygon {
    // The command word; its low 24 bits are the flat colour, or the modulation colour for
    // flat-textured polygons.
    uint32_t word;
    bool textured, gouraud, quad, semi;
    // Bit 24 of the command, passed on to colour modulation and to the shaded textured draw.
    int32_t raw;
    int pos[4]; // word index of each vertex
    int32_t xs[4], ys[4];
    // Texel coordinates 0-255 from each vertex's texcoord word; both are 0 when untextured.
    int32_t u[4], v[4];
    uint32_t colour[4]; // 24-bit
    // clut_x is already in VRAM pixels, a multiple of 16. clut_y is a row from 0 to 511, and page
    // is the 9-bit page field.
    int32_t clut_x, clut_y, page;
};

// a, b and c select vertices of the polygon. Shaded textured triangles take 24-bit vertex colours,
// while Gouraud untextured ones are converted to 15-bit. Flat triangles use the command colour.
void draw_triangle(const Polygon& p, int a, int b, int c) {
    const int idx[3] = {p.pos[a], p.pos[b], p.pos[c]};
    const int32_t xs[3] = {p.xs[a], p.xs[b], p.xs[c]}, ys[3] = {p.ys[a], p.ys[b], p.ys[c]};
    prepare_precise_triangle(idx, xs, ys);
    if (p.textured)
        prepare_texture_triangle(idx);
    if (p.textured && p.gouraud)
        gr_draw_shaded_textured_triangle(xs[0], ys[0], p.u[a], p.v[a], p.colour[a], xs[1], ys[1], p.u[b], p.v[b],
                                         p.colour[b], xs[2], ys[2], p.u[c], p.v[c], p.colour[c], p.clut_x, p.clut_y,
                                         p.page, p.raw);
    else if (p.textured)
        gr_draw_textured_triangle(xs[0], ys[0], p.u[a], p.v[a], xs[1], ys[1], p.u[b], p.v[b], xs[2], ys[2], p.u[c],
                                  p.v[c], p.clut_x, p.clut_y, p.page);
    else if (p.gouraud)
        gr_draw_gouraud_triangle(xs[0], ys[0], bgr555(p.colour[a]), xs[1], ys[1], bgr555(p.colour[b]), xs[2], ys[2],
                                 bgr555(p.colour[c]));
    else
        gr_draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], bgr555(p.word));
}

// A flat quad that spans the whole game screen is a full-screen rectangle.
bool flat_quad_fullscreen(const Polygon& p) {
    // Needs vertices ordered top-left, top-right, bottom-left, bottom-right, in coordinates before
    // the draw offset. Example: (0,0), (320,0), (0,240), (320,240) with ws_disp_w() 320 and a
    // display height of 240 passes. A display height of 0 is treated as 240.
    const int32_t* x = p.xs;
    const int32_t* y = p.ys;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    int32_t screen_h = info.height ? info.height : 240;
    return y[0] == y[1] && y[2] == y[3] && x[0] == x[2] && x[0] <= 0 && x[1] == x[3] && x[1] >= ws_disp_w() &&
           x[1] > x[0] && y[0] <= 0 && y[2] > y[0] && y[2] >= screen_h;
}

// A textured quad whose corners and texture corners line up is a sprite.
bool draw_textured_quad_as_rect(const Polygon& p) {
    // Requires the same corner order, with texture rows and columns matching the screen ones and
    // non-zero width and height.
    const int32_t* x = p.xs;
    const int32_t* y = p.ys;
    if (!(y[0] == y[1] && y[2] == y[3] && x[0] == x[2] && x[1] == x[3] && p.v[0] == p.v[1] && p.v[2] == p.v[3] &&
          p.u[0] == p.u[2] && p.u[1] == p.u[3] && x[2] != x[3] && y[0] != y[2]))
        return false;
    int32_t width = x[3] > x[2] ? x[3] - x[2] : x[2] - x[3];
    int32_t height = y[0] > y[2] ? y[0] - y[2] : y[2] - y[0];
    int32_t left = min2(x[0], x[1]), top = min2(y[0], y[2]);
    // u_l comes from the leftmost vertex. In a mirrored quad (x0 42, x1 10, u0 0, u1 32), u_l is
    // 32 and u_r is 0, so the scaled call receives them in that order.
    int32_t u_l = x[0] < x[1] ? p.u[0] : p.u[1], u_r = x[0] < x[1] ? p.u[1] : p.u[0];
    int32_t v_t = y[0] < y[2] ? p.v[0] : p.v[2], v_b = y[0] < y[2] ? p.v[2] : p.v[0];
    // A 1:1 mapping draws a plain sprite. Example: x 10-42 with u 0-32 is plain, while u 0-16 is
    // drawn scaled.
    if (u_r - u_l == width && v_b - v_t == height)
        gr_draw_textured_rect(left, top, width, height, u_l, v_t, p.clut_x, p.clut_y, p.page);
    else
        gr_draw_textured_rect_scaled(left, top, width, height, u_l, v_t, u_r, v_b, p.clut_x, p.clut_y, p.page);
    return true;
}

// Command word bits: 24 raw, 25 semi, 26 textured, 27 quad, 28 Gouraud. The colour of vertex 0
// shares the command word.
void draw_polygon(uint32_t word) {
    GpuState& s = g_gpu;
    const uint32_t* buf = s.gp0_cmd_buf;
    Polygon p;
    p.word = word;
    p.raw = (word >> 24) & 1;
    p.semi = (word >> 25) & 1;
    p.textured = (word >> 26) & 1;
    p.quad = (word >> 27) & 1;
    p.gouraud = (word >> 28) & 1;
    int n = p.quad ? 4 : 3;
    // Each vertex takes one position word, plus a colour word (Gouraud) and a texcoord word
    // (textured). For a Gouraud textured quad, stride 3 puts positions at 1, 4, 7, 10; colours at
    // 0, 3, 6, 9; and texcoords at 2, 5, 8, 11.
    int stride = 1 + p.gouraud + p.textured;
    for (int k = 0; k < n; k++) {
        p.pos[k] = 1 + k * stride;
        p.xs[k] = sign_extend_11(buf[p.pos[k]]);
        p.ys[k] = sign_extend_11(buf[p.pos[k]] >> 16);
        p.colour[k] = (k == 0 || !p.gouraud ? buf[0] : buf[p.pos[k] - 1]) & 0xFFFFFF;
        p.u[k] = p.textured ? int32_t(buf[p.pos[k] + 1] & 0xFF) : 0;
        p.v[k] = p.textured ? int32_t((buf[p.pos[k] + 1] >> 8) & 0xFF) : 0;
    }
    p.clut_x = p.clut_y = p.page = 0;
    if (p.textured) {
        uint32_t t0 = buf[p.pos[0] + 1], t1 = buf[p.pos[1] + 1];
        // Bits 16-21 of the first texcoord word, times 16.
        p.clut_x = int32_t((t0 >> 12) & 0x3F0);
        p.clut_y = int32_t((t0 >> 22) & 0x1FF);
        p.page = int32_t((t1 >> 16) & 0x1FF);
        // The page of a textured polygon becomes the GPU's, even when the
        // polygon itself is dropped below.
        s.texpage_x = p.page & 0xF;
        s.texpage_y = (p.page >> 4) & 1;
        s.semi_transparency = (p.page >> 5) & 3;
        s.texpage_colors = (p.page >> 7) & 3;
    }
    // Each half of a quad is tested on its own. A half that is too large is skipped later while
    // the other half is still drawn, and only when both fail does the polygon end here.
    bool first_fits = triangle_fits(p.xs, p.ys, 0, 1, 2);
    bool second_fits = p.quad && triangle_fits(p.xs, p.ys, 1, 2, 3);
    if (!first_fits && !second_fits)
        return;

    // Triangles get only the HUD shift. Each quad kind gets its own chain of widescreen transforms
    // before the HUD shift.
    if (!p.quad) {
        hud_shift(p.xs, n);
    } else if (!p.textured && !p.gouraud) {
        // A full-screen flat quad becomes one expanded rectangle. It takes the draw offset
        // directly and skips the bounds test and the triangle split.
        if (flat_quad_fullscreen(p)) {
            int32_t x = p.xs[0], y = p.ys[0], width = p.xs[1] - p.xs[0], height = p.ys[2] - p.ys[0];
            ws_expand_fullscreen_rect(&x, y, &width, height);
            gr_set_semi_transparency(p.semi, s.semi_transparency);
            gr_draw_flat_rect(x + s.draw_offset_x, y + s.draw_offset_y, width, height, bgr555(word));
            return;
        }
        ws_nw_backdrop_stretch_quad(p.xs, p.ys);
        hud_shift(p.xs, n);
    } else if (p.textured && !p.gouraud) {
        int32_t anchor;
        // Each x is scaled about the anchor. With 3/4 scaling, anchor 160 and x 0 give 160 +
        // ws_scale(-160) = 40.
        if (ws_tagged_anchor(&anchor))
            for (int k = 0; k < 4; k++)
                p.xs[k] = anchor + ws_scale(p.xs[k] - anchor);
        ws_auto_ui_transform_quad(p.xs, p.ys);
        ws_nw_backdrop_stretch_quad(p.xs, p.ys);
        hud_shift(p.xs, n);
    } else if (!p.textured) {
        ws_nw_backdrop_stretch_quad(p.xs, p.ys);
        hud_shift(p.xs, n);
    } else {
        ws_auto_ui_transform_quad(p.xs, p.ys);
        hud_shift(p.xs, n);
    }

    int32_t min_x = p.xs[0], max_x = p.xs[0], min_y = p.ys[0], max_y = p.ys[0];
    for (int k = 0; k < n; k++) {
        p.xs[k] += s.draw_offset_x;
        p.ys[k] += s.draw_offset_y;
        // The k ? form seeds the box from vertex 0 after its offset, replacing the pre-offset
        // values set above.
        min_x = k ? min2(min_x, p.xs[k]) : p.xs[k];
        max_x = k ? max2(max_x, p.xs[k]) : p.xs[k];
        min_y = k ? min2(min_y, p.ys[k]) : p.ys[k];
        max_y = k ? max2(max_y, p.ys[k]) : p.ys[k];
    }
    if (box_outside(host_x_bounds(), min_x, max_x, min_y, max_y))
        return;

    // The capture stores post-offset positions and 24-bit colours. Quads beyond the buffer's
    // capacity are not recorded.
    if (p.quad && p.gouraud && sq_cap_armed && sq_cap_count < GPU_SHADED_QUAD_CAPTURE_MAX) {
        GpuShadedQuad& q = sq_cap_buf[sq_cap_count++];
        for (int k = 0; k < 4; k++) {
            q.x[k] = p.xs[k];
            q.y[k] = p.ys[k];
            q.c[k] = p.colour[k];
        }
    }
    // Flat textured polygons are modulated by the command colour. Gouraud textured ones pass
    // per-vertex colours to the draw call instead.
    if (p.textured && !p.gouraud)
        gr_set_color_modulation(uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), p.raw);
    gr_set_semi_transparency(p.semi, s.semi_transparency);

    // Draws the bounding box as one rectangle instead of two triangles. The width is max_x -
    // min_x, so x 10-42 gives 32. A zero width or height falls through to the triangles.
    if (p.quad && !p.textured && !p.gouraud && p.semi && ws_axis_aligned_quad(p.xs, p.ys) && max_x > min_x &&
        max_y > min_y) {
        gr_draw_flat_rect(min_x, min_y, max_x - min_x, max_y - min_y, bgr555(word));
        return;
    }
    if (p.quad && p.textured && !p.gouraud && draw_textured_quad_as_rect(p))
        return;
    if (first_fits)
        draw_triangle(p, 0, 1, 2);
    // The second half reuses vertices 1 and 2, so the two triangles share the 1-2 diagonal.
    if (second_fits)
        draw_triangle(p, 2, 1, 3);
}

// Word layout: buf[1] holds the first point. A flat line has its end point in buf[2]; a Gouraud
// line has colour in buf[2] and the end point in buf[3]. The first colour comes from the command
// word, and lengths use the same 1023/511 limit as polygons.
void draw_line(uint32_t word) {
    const GpuState& s = g_gpu;
    const uint32_t* buf = s.gp0_cmd_buf;
    bool gouraud = (word >> 28) & 1;
    uint32_t p0 = buf[1], p1 = gouraud ? buf[3] : buf[2];
    uint16_t c0 = bgr555(word), c1 = gouraud ? bgr555(buf[2]) : c0;
    int32_t x0 = sign_extend_11(p0), y0 = sign_extend_11(p0 >> 16);
    int32_t x1 = sign_extend_11(p1), y1 = sign_extend_11(p1 >> 16);
    int32_t dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
    if (dx > 1023 || dy > 511)
        return;
    // The same shift goes to both ends, computed from the leftmost x and the x length.
    if (ws_anchor_addr == 0) {
        int32_t shift = ws_nw_hud_shift(min2(x0, x1), dx);
        x0 += shift;
        x1 += shift;
    }
    x0 += s.draw_offset_x;
    x1 += s.draw_offset_x;
    y0 += s.draw_offset_y;
    y1 += s.draw_offset_y;
    if (box_outside(host_x_bounds(), min2(x0, x1), max2(x0, x1), min2(y0, y1), max2(y0, y1)))
        return;
    gr_set_semi_transparency((word >> 25) & 1, s.semi_transparency);
    if (gouraud)
        gr_draw_shaded_line(x0, y0, c0, x1, y1, c1);
    else
        gr_draw_line(x0, y0, x1, y1, c0);
}

void draw_rectangle(uint32_t word) {
    const GpuState& s = g_gpu;
    const uint32_t* buf = s.gp0_cmd_buf;
    // Opcode bit 2 marks a textured rectangle; bits 3-4 give the size (0 variable, 1 dot, 2 8x8, 3
    // 16x16).
    uint32_t opcode = word >> 24;
    bool textured = (opcode >> 2) & 1;
    int32_t semi = (word >> 25) & 1, raw = (word >> 24) & 1;
    uint16_t colour = bgr555(word);
    int32_t x = sign_extend_11(buf[1]), y = sign_extend_11(buf[1] >> 16);
    uint32_t t0 = textured ? buf[2] : 0;
    int32_t u = int32_t(t0 & 0xFF), v = int32_t((t0 >> 8) & 0xFF);
    int32_t clut_x = int32_t((t0 >> 12) & 0x3F0), clut_y = int32_t((t0 >> 22) & 0x1FF);
    // Rectangles carry no page of their own. The current page state is repacked into the polygon
    // page layout.
    int32_t page = s.texpage_colors << 7 | s.semi_transparency << 5 | s.texpage_y << 4 | s.texpage_x;
    HostBounds b = host_x_bounds();
    auto rejected = [&](int32_t width, int32_t height) {
        // Half-open, since a rectangle covers x to x + width - 1. Example: left 0, x -16, width 16
        // gives 0 <= 0, so it is rejected.
        return x + width <= b.left || x > b.right || y + height <= s.draw_area_top || y > s.draw_area_bottom;
    };
    auto prepare = [&]() {
        if (textured)
            gr_set_color_modulation(uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), raw);
        gr_set_semi_transparency(semi, s.semi_transparency);
    };
    // Transforms apply only when the horizontal scale is not 1:1 and the picture is not presented
    // as native 4:3.
    bool squash = ws_xnum != ws_xden && !gpu_ws_present_native_43();

    switch ((opcode >> 3) & 3) {
    case 0: { // variable size
        uint32_t size = buf[textured ? 3 : 2];
        if (!textured) {
            // The zero-height test uses the unclamped size. The HUD shift and draw offset are
            // added before the width check, since the transforms may change the width.
            int32_t width = min2(int32_t(size & 0xFFFF), 1023), height = min2(int32_t(size >> 16), 511);
            ws_expand_fullscreen_rect(&x, y, &width, height);
            if (squash && width > 0)
                ws_auto_ui_transform_rect(&x, y, &width, height);
            x += ws_nw_hud_shift(x, width) + s.draw_offset_x;
            if ((size >> 16) == 0 || width <= 0)
                return;
            y += s.draw_offset_y;
            if (rejected(width, height))
                return;
            prepare();
            gr_draw_flat_rect(x, y, width, height, colour);
            return;
        }
        // The masks give textured sizes up to 1023 by 511. The tagged anchor takes priority, then
        // the auto-UI transform, then the HUD pivot; scaled stays 0 when none applies.
        int32_t width = int32_t(size & 0x3FF), height = int32_t((size >> 16) & 0x1FF), scaled = 0;
        if (squash && width != 0) {
            int32_t anchor, new_width = width;
            if (ws_tagged_anchor(&anchor)) {
                x = anchor + ws_scale(x - anchor);
                scaled = ws_scaled_width(width);
            } else if (ws_auto_ui_transform_rect(&x, y, &new_width, height)) {
                scaled = new_width;
            } else if (ws_hud_sprt) {
                int32_t pivot = ws_hud_pivot(x, width);
                x = pivot + ws_scale(x - pivot);
                scaled = ws_scaled_width(width);
            }
        }
        x += ws_nw_hud_shift(x, width) + s.draw_offset_x;
        int32_t drawn = scaled ? scaled : width;
        if (height == 0 || drawn <= 0)
            return;
        y += s.draw_offset_y;
        if (rejected(drawn, height))
            return;
        prepare();
        // A changed width squeezes the original texels into the new width. Example: width 64
        // scaled to 48 draws 48 pixels sampling u to u + 64.
        if (scaled == 0 || scaled == width)
            gr_draw_textured_rect(x, y, width, height, u, v, clut_x, clut_y, page);
        else
            gr_draw_textured_rect_scaled(x, y, scaled, height, u, v, u + width, v + height, clut_x, clut_y, page);
        return;
    }
    case 1: // 1x1
        ws_sprt_fixed_transform(&x, y, 1);
        if (textured) {
            // A textured dot is not tested here: the backend clips it.
            x += s.draw_offset_x;
            y += s.draw_offset_y;
            prepare();
            gr_draw_textured_rect(x, y, 1, 1, u, v, clut_x, clut_y, page);
            return;
        }
        x += ws_nw_hud_shift(x, 1) + s.draw_offset_x;
        y += s.draw_offset_y;
        // A dot covers only x, so every edge is inclusive.
        if (x < b.left || x > b.right || y < s.draw_area_top || y > s.draw_area_bottom)
            return;
        prepare();
        gr_draw_flat_rect(x, y, 1, 1, colour);
        return;
    default: { // 8x8, 16x16
        int32_t size = ((opcode >> 3) & 3) == 2 ? 8 : 16;
        // A return of 0 or size keeps the full size; any other value becomes the drawn width.
        int32_t r = ws_sprt_fixed_transform(&x, y, size);
        int32_t width = r == 0 || r == size ? size : r;
        x += ws_nw_hud_shift(x, size) + s.draw_offset_x;
        y += s.draw_offset_y;
        // An untextured 16x16 goes to the backend without the width or bounds test.
        if (!textured && size == 16) {
            prepare();
            gr_draw_flat_rect(x, y, width, 16, colour);
            return;
        }
        if (width <= 0 || rejected(width, size))
            return;
        prepare();
        if (!textured)
            gr_draw_flat_rect(x, y, width, size, colour);
        else if (width == size)
            gr_draw_textured_rect(x, y, size, size, u, v, clut_x, clut_y, page);
        else
            gr_draw_textured_rect_scaled(x, y, width, size, u, v, u + size, v + size, clut_x, clut_y, page);
        return;
    }
    }
}

} // namespace

// Expects the whole command in gp0_cmd_buf. Opcodes below 0x40 are polygons, 0x40-0x5F lines and
// the rest rectangles.
void gp0_draw_primitive(void) {
    uint32_t word = g_gpu.gp0_cmd_buf[0];
    uint32_t opcode = word >> 24;
    if (opcode < 0x40)
        draw_polygon(word);
    else if (opcode < 0x60)
        draw_line(word);
    else
        draw_rectangle(word);
}

extern "C" {

void gpu_texture_correction_set(int32_t on) {
    s_texture_correction_enabled = on;
    // PGXP stays on while texture correction, geometry correction or precise nclip wants it.
    // Turning texture correction off leaves PGXP on if either of the others is set.
    pgxp_set_enabled(on || gte_geometry_correction_enabled() || ws_precise_nclip_cfg);
}

int32_t gpu_texture_correction_enabled(void) {
    return s_texture_correction_enabled;
}

// Counted by the software renderer, separately from s_texcorr.
int32_t gpu_texture_correction_hits(void) {
    return sw_perspective_triangle_count();
}

void gpu_texture_correction_stats(uint64_t* prepared, uint64_t* sent, uint64_t* off, uint64_t* no_source,
                                  uint64_t* no_depth) {
    // Null pointers are skipped, so a caller can ask for any subset. The counters are never reset
    // here.
    uint64_t* out[5] = {prepared, sent, off, no_source, no_depth};
    for (int k = 0; k < 5; k++)
        if (out[k])
            *out[k] = s_texcorr[k];
}

void gpu_arm_shaded_quad_capture(void) {
    sq_cap_armed = true;
    // Re-arming overwrites the buffer from its start.
    sq_cap_count = 0;
}

int32_t gpu_get_shaded_quad_capture(const GpuShadedQuad** out) {
    // Reading disarms the capture. The returned buffer keeps its entries until the next arm. out
    // may be null.
    sq_cap_armed = false;
    if (out)
        *out = sq_cap_buf;
    return sq_cap_count;
}

} // extern "C"
