// Presentation: the display area from the hi-res target, a wide surface, a
// CPU frame or black, letterboxed into the window with the bezel behind and
// the on-screen display on top; screenshots of what is swapped; temporal
// blending of the last two captures and hold-last; the present ring, the
// probe counters and the GPU-side VRAM queries of the debug server.
#include "render/gl/gl_internal.h"
#include "render/gl/gl_procs.h"

#include "core/span_check.h"
#include "debug/latency_ring.h"
#include "debug/png.h"
#include "gpu/widescreen/widescreen.h"
#include "host/host_services.h"
#include "host/present.h"
#include "platform/sdl3.h"
#include "snapshot/snapshot_services.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

extern "C" {
// Backdrop counters with C linkage, set at every present attempt by perf_present_enter: applied
// and prims take the wide surface's counts since the last attempt, which are then zeroed there.
uint64_t g_bdg_applied = 0, g_bdg_prims = 0;
// Each present attempt sets clearx to -999999, cur to 1 while a wide target is current, base to
// the current origin, and w and off to the wide width and margin.
int32_t g_bdg_clearx = 0, g_bdg_cur = 0, g_bdg_base = 0, g_bdg_w = 0, g_bdg_off = 0;
}

namespace gl_render {

namespace {

// The ring keeps the last 4096 present records: record number n lives in slot n % 4096, so
// gl_renderer_pres_get refuses any number more than 4096 behind the total.
constexpr int kPresRing = 4096;

GlPresentRecord g_pres_ring[kPresRing];
// Records ever written; also the next record's number, so its slot is g_pres_total % kPresRing.
uint64_t g_pres_total = 0;
// 0 while no texture exists; present_shutdown sets both back to 0.
GLuint g_bezel_tex = 0, g_osd_tex = 0;

// Temporal blending state. valid counts the captures held (0, 1 or 2), cur and prev index
// blend_tex, cap_w x cap_h is the captured size in scaled pixels, and source_path is the path that
// captured (0 VRAM, 1 wide, -1 none); a change of size, path or forced 4:3 restarts the history.
struct Interp {
    int32_t enabled, mode, suspended, diag;
    double host_hz, target_hz, source_hz;
    int32_t valid, cap_w, cap_h, cur, prev, linear, force_4_3, source_path;
    FrameInterpolationSchedule schedule;
    uint64_t captures, swaps;
    int32_t report_started;
    uint64_t report_ticks, report_captures, report_swaps;
};
// All fields zero except source_path, which starts at -1 (no source), the same value
// interp_reset_history sets.
Interp g_interp = [] {
    Interp i = {};
    i.source_path = -1;
    return i;
}();

// The last picture kept for hold-last: kind 1 is a copy of the window's back buffer at the pass
// size, rows bottom-up; kind 2 is a scaled native area copied from a framebuffer, shown
// letterboxed with its own forced 4:3 and filter.
struct Hold {
    int32_t kind; // 0 none, 1 window capture, 2 native capture
    GLuint tex, fbo;
    int32_t w, h;
    int32_t force_4_3, linear;
};
// Zero-initialised: kind 0, nothing held, no texture or framebuffer yet.
Hold g_hold;

// SDL's idea of the window size in pixels; false and 0 x 0 without a window or when either side is
// empty. view_now and gl_renderer_window_resized use it; drawing passes use pass_size instead.
bool window_size(int* w, int* h) {
    *w = *h = 0;
    if (!g_state.window)
        return false;
    SDL_GetWindowSizeInPixels(g_state.window, w, h);
    return *w > 0 && *h > 0;
}

// The size a window pass lays out for: the window's as the server has it
// as the pass begins. From a swap on, the window's buffer takes the
// window's size at the first drawing into it after the swap, the pass's
// own; SDL's size, from the events handled so far, may still be the one
// before the last resizes of a moving edge.
bool pass_size(int* w, int* h) {
    // The window server's size, which may differ from SDL's during a resize; false when either
    // side is not positive.
    sdl3_window_server_size(g_state.window, w, h);
    return *w > 0 && *h > 0;
}

// Each drawn present uses up one forced present; may_skip refuses to skip while any remain.
void countdown() {
    if (g_state.forced_presents > 0)
        g_state.forced_presents--;
}

// Drops every capture: with cap_w and cap_h at 0 the next interp_capture reallocates the blend
// textures and starts again from slot 0.
void interp_reset_history() {
    g_interp.valid = 0;
    g_interp.cap_w = g_interp.cap_h = 0;
    g_interp.source_path = -1;
    frame_interpolation_schedule_reset(&g_interp.schedule);
}

// Blending owns the cadence only when enabled, not suspended and with a context; may_skip never
// skips while it does.
bool interp_running() {
    return g_interp.enabled && !g_interp.suspended && g_state.context;
}

// Window coordinates from the top-left to the lower-left viewport GL takes.
void set_viewport_top_left(int32_t x, int32_t y, int32_t w, int32_t h, int32_t win_h, int16_t out[4]) {
    // GL counts viewport rows from the bottom: a box at y = 10, h = 100 in a 480-line window
    // becomes gy = 480 - 10 - 100 = 370.
    const int32_t gy = win_h - y - h;
    glViewport(x, gy, w, h);
    // out receives the GL-side viewport as the present record stores it, each value cut to 16
    // bits.
    if (out) {
        out[0] = int16_t(x);
        out[1] = int16_t(gy);
        out[2] = int16_t(w);
        out[3] = int16_t(h);
    }
}

// Leaves the texture bound on the active unit; gl_renderer_present uploads straight after this
// call and relies on that binding.
void set_filter(GLuint texture, bool linear) {
    glBindTexture(GL_TEXTURE_2D, texture);
    const GLint f = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
}

// Starts drawing into the window for a pass laid out for `win_w` x
// `win_h` (pass_size). Until the first swap the back buffer keeps the size
// it had as the context was made current, however the window manager has
// sized the window since (it maps the window maximised, say): a picture
// laid out for another size would show cut or shifted. So the first pass
// for another size swaps black first, which is right at any size; the
// buffer takes the window's size at the drawing that follows.
void begin_window_pass(int32_t win_w, int32_t win_h, bool clear) {
    State& st = g_state;
    // Window passes start unclipped, unblended and with every channel written, whatever a drawing
    // pass left on.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Only before the first swap since the context was made current: once swapped is 1 this black
    // swap cannot happen again until present_shutdown clears it.
    if (!st.swapped && (win_w != st.swap_w || win_h != st.swap_h)) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(st.window);
        st.probe_swaps++;
        st.swapped = 1;
    }
    // The OSD layout, the screenshot and hold_capture_drawable all read this size, so they match
    // the buffer this pass draws into.
    st.pass_w = win_w;
    st.pass_h = win_h;
    glViewport(0, 0, win_w, win_h);
    // Callers ask for a clear only when the box leaves bars, so the bars are black; a box that
    // fills the window overwrites every pixel anyway.
    if (clear) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
}

bool box_is_window(const int32_t box[4], int32_t win_w, int32_t win_h) {
    return box[0] == 0 && box[1] == 0 && box[2] == win_w && box[3] == win_h;
}

// The full-screen triangle of the present program, already in place.
void draw_present(GLuint texture, float u0, float v0, float u1, float v1) {
    // Draws with the present program, sharpening off; uv_rect picks the part of the texture spread
    // over the current viewport.
    glUseProgram(g_obj.prog_present);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1i(g_obj.present_tex_u, 0);
    glUniform1i(g_obj.present_sharp, 0);
    glUniform4f(g_obj.present_uv_rect, u0, v0, u1, v1);
    glBindVertexArray(g_obj.vao_present);
    // Three vertices from vao_present make the full-screen triangle.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
}

// A rectangle of a texture (sizes in its own pixels) into a window box;
// top-down for images whose row 0 is the picture's top (the hi-res target),
// bottom-up for images read from the window.
void present_target_quad(GLuint texture, int32_t tw, int32_t th, int32_t x, int32_t y, int32_t w, int32_t h,
                         bool linear, const int32_t box[4], int32_t win_h, bool top_down, int16_t viewport[4]) {
    // Draws into the window's back buffer, with the viewport set to the box.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    set_viewport_top_left(box[0], box[1], box[2], box[3], win_h, viewport);
    set_filter(texture, linear);
    // Half-texel inset so the first and last sampled positions are texel centres and linear
    // filtering takes nothing from outside the rectangle: x = 0, w = 320, tw = 1024 gives u from
    // 0.5/1024 to 319.5/1024.
    const float vt = (float(y) + 0.5f) / float(th), vb = (float(y + h) - 0.5f) / float(th);
    // Swapping the v ends flips the picture for images stored bottom-up.
    draw_present(texture, (float(x) + 0.5f) / float(tw), top_down ? vt : vb, (float(x + w) - 0.5f) / float(tw),
                 top_down ? vb : vt);
    // Back to nearest after the draw, so the linear setting lasts only for this present.
    set_filter(texture, false);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void present_bezel(int32_t win_w, int32_t win_h, const int32_t box[4]) {
    // No bezel texture or an empty window: nothing to draw.
    if (!g_bezel_tex || win_w <= 0 || win_h <= 0)
        return;
    // A box from 0, 0 that spans the whole window would cover the bezel entirely, so it is not
    // drawn.
    if (box[0] < 1 && box[1] < 1 && box[2] >= win_w && box[3] >= win_h)
        return;
    // The bezel fills the whole window before the picture is drawn, so the box lies on top of it.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_BLEND);
    glViewport(0, 0, win_w, win_h);
    draw_present(g_bezel_tex, 0.0f, 0.0f, 1.0f, 1.0f);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void draw_osd_image(const uint32_t* argb, int32_t w, int32_t h, int32_t dw, int32_t dh, int32_t x, int32_t y,
                    int32_t win_w, int32_t win_h) {
    // Draws a w x h image scaled to dw x dh with its top-left at x, y in the window; any empty
    // size or a missing present program draws nothing.
    if (win_w <= 0 || win_h <= 0 || !argb || w <= 0 || h <= 0 || dw <= 0 || dh <= 0 || !g_obj.prog_present)
        return;
    // Starting at or past the right or bottom edge: nothing shows.
    if (x >= win_w || y >= win_h)
        return;
    // Cut at the right and bottom edges: the texture part shown shrinks too.
    const int32_t cw = x + dw > win_w ? win_w - x : dw, ch = y + dh > win_h ? win_h - y : dh;
    // Example of the cut: x = 600, dw = 100, win_w = 640 gives cw = 40 and a right texture edge of
    // 40/100 = 0.4.
    if (cw <= 0 || ch <= 0)
        return;
    State& st = g_state;
    // The OSD texture is made on first use; osd_w and osd_h go to 0 so the first upload allocates
    // storage.
    if (!g_osd_tex) {
        glGenTextures(1, &g_osd_tex);
        glBindTexture(GL_TEXTURE_2D, g_osd_tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        set_filter(g_osd_tex, false);
        st.osd_w = st.osd_h = 0;
    }
    glBindTexture(GL_TEXTURE_2D, g_osd_tex);
    // Rows of 32-bit pixels are always 4-byte aligned.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The same size updates in place; another size reallocates and remembers the new one for the
    // next call.
    if (w == st.osd_w && h == st.osd_h) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, argb);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, argb);
        st.osd_w = w;
        st.osd_h = h;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    // The viewport is the cut size, and the uv rectangle below shows only the matching share of
    // the texture, so the image is clipped, not squeezed.
    set_viewport_top_left(x, y, cw, ch, win_h, nullptr);
    draw_present(g_osd_tex, 0.0f, 0.0f, float(cw) / float(dw), float(ch) / float(dh));
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The window's back buffer, top row first, as a PNG written to `file`.
bool write_screenshot(FILE* file, int32_t win_w, int32_t win_h) {
    // Three bytes per pixel with pack alignment 1, so every row is exactly win_w * 3 bytes.
    const size_t row = size_t(win_w) * 3;
    std::vector<uint8_t> pixels(row * size_t(win_h)), flipped(row * size_t(win_h));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // GL returns the bottom row first; the loop below reverses the rows for the PNG.
    glReadPixels(0, 0, win_w, win_h, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    for (int32_t y = 0; y < win_h; y++)
        memcpy(flipped.data() + size_t(y) * row, pixels.data() + size_t(win_h - 1 - y) * row, row);
    // png_write_rgb reports success with 1.
    return png_write_rgb(file, flipped.data(), uint32_t(win_w), uint32_t(win_h)) == 1;
}

// OSD, screenshot and swap of the pass begun, without the latency stamps.
void swap_with_osd_unmarked() {
    // The pass's size, not SDL's, so the overlays are laid out for the buffer being swapped.
    const int win_w = g_state.pass_w, win_h = g_state.pass_h;
    const bool sized = win_w > 0 && win_h > 0;
    // Overlays need a size, the present program and a context; the OSD done call, the screenshot
    // and the swap happen either way.
    if (sized && g_obj.prog_present && g_state.context) {
        // Scale is the window height over 480, kept within 1..8, and the margin is 8 per step: a
        // 1080-line window gives s = 2 and m = 16.
        const int32_t s = win_h / 480 < 1 ? 1 : win_h / 480 > 8 ? 8 : win_h / 480;
        const int32_t m = 8 * s;
        const uint32_t* p = nullptr;
        int w = 0, h = 0;
        if (psx_rewind_overlay_image(&p, &w, &h) && h > 0) {
            // When the scaled height is at least 8 lines the overlay keeps its share of a 480-line
            // screen, otherwise its own height: h = 40 in a 1080-line window gives 40 * 1080 / 480
            // = 90.
            const int32_t height = win_h * h >= 3840 ? win_h * h / 480 : h;
            // y = win_h minus the shown part: a slide of 1 puts the whole overlay on the bottom
            // edge, and 0 puts it at win_h, where draw_osd_image draws nothing.
            const int32_t y = win_h - int32_t(float(height) * psx_rewind_slide() + 0.5f);
            draw_osd_image(p, w, h, win_w, height, 0, y, win_w, win_h);
        }
        // The save-state menu is stretched over the whole window.
        if (psx_savestate_menu_overlay_image(&p, &w, &h))
            draw_osd_image(p, w, h, win_w, win_h, 0, 0, win_w, win_h);
        // The message and the bar go over the menus: a refusal pushed while a
        // menu stays open must be readable.
        if (host_osd_image(&p, &w, &h))
            draw_osd_image(p, w, h, s * w, s * h, m, m, win_w, win_h);
        // The volume image sits at the right edge inside the margin and is centred vertically;
        // when it does not fit either way it falls back to the margin.
        if (host_osd_volume_image(&p, &w, &h)) {
            const int32_t x = m + s * w < win_w ? win_w - m - s * w : m;
            const int32_t y = s * h < win_h ? (win_h - s * h) / 2 : m;
            draw_osd_image(p, w, h, s * w, s * h, x, y, win_w, win_h);
        }
    }
    // Called on every swap, whether or not anything was drawn.
    host_osd_present_done();
    // The screenshot is read after the overlays, so it holds exactly what is swapped; it needs a
    // size, and present_shot_done gets whether the PNG was written.
    if (FILE* shot = sized ? present_shot_take() : nullptr)
        present_shot_done(write_screenshot(shot, win_w, win_h));
    // GL state goes back to the renderer's defaults before the swap.
    restore_gl_state();
    SDL_GL_SwapWindow(g_state.window);
    // The size this swap was drawn for; begin_window_pass and gl_renderer_window_resized compare
    // against it.
    g_state.swap_w = win_w;
    g_state.swap_h = win_h;
    g_state.swapped = 1;
}

void swap_with_osd() {
    // Latency marks 2 and 3 bracket the swap; the blending path puts its marks in
    // interp_present_source_interval instead.
    latency_ring_mark(2);
    swap_with_osd_unmarked();
    latency_ring_mark(3);
}

bool probe_enabled() {
    // The environment is read once, at the first call.
    static const bool on = [] {
        const char* v = getenv("PSX_GL_PRESENT_PROBE");
        return v && v[0] == '1';
    }();
    return on;
}

// Overwrites the oldest slot. Path numbers used in this file: 0 VRAM, 1 wide surface, 2 CPU frame,
// 3 blank, 4 blended.
void pres_record(uint8_t path, int32_t sx, int32_t sy, int32_t sw, int32_t sh, const int16_t viewport[4]) {
    GlPresentRecord& r = g_pres_ring[g_pres_total % kPresRing];
    r = GlPresentRecord{};
    r.frame = uint32_t(s_frame_count);
    r.ms = uint32_t(SDL_GetTicks());
    r.path = path;
    r.source[0] = int16_t(sx);
    r.source[1] = int16_t(sy);
    r.source[2] = int16_t(sw);
    r.source[3] = int16_t(sh);
    memcpy(r.viewport, viewport, sizeof r.viewport);
    if (probe_enabled()) {
        // With the probe on, the pending GL error is taken, the back buffer's pixel at the
        // viewport's centre is read, and for the VRAM path the hi-res target's pixel at the
        // source's centre too.
        r.error = uint16_t(glGetError());
        if (viewport[2] > 0 && viewport[3] > 0) {
            uint8_t rgb[3] = {0, 0, 0};
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(viewport[0] + viewport[2] / 2, viewport[1] + viewport[3] / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE,
                         rgb);
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            memcpy(r.probe, rgb, 3);
        }
        if (path == 0 && sw > 0 && sh > 0 && g_obj.hires_fbo) {
            const int s = g_state.scale;
            uint8_t rgb[3] = {0, 0, 0};
            glBindFramebuffer(GL_READ_FRAMEBUFFER, g_obj.hires_fbo);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            // Hi-res rows are VRAM rows, so the centre is read at native coordinates times the
            // scale with no flip.
            glReadPixels((sx + sw / 2) * s, (sy + sh / 2) * s, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            memcpy(r.hires, rgb, 3);
            r.hires_probed = 1;
        }
    }
    g_pres_total++;
}

// ---- hold-last ------------------------------------------------------------------------

void hold_ensure_tex(int32_t w, int32_t h) {
    // Sizes below 1 become 1, so storage is always allocated.
    w = w < 1 ? 1 : w;
    h = h < 1 ? 1 : h;
    if (!g_hold.tex) {
        glGenTextures(1, &g_hold.tex);
        glBindTexture(GL_TEXTURE_2D, g_hold.tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        set_filter(g_hold.tex, false);
        g_hold.w = g_hold.h = 0;
    }
    // Reallocates only on a size change; the old contents are not kept.
    if (w != g_hold.w || h != g_hold.h) {
        glBindTexture(GL_TEXTURE_2D, g_hold.tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        g_hold.w = w;
        g_hold.h = h;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // The framebuffer is made once; reallocating the texture keeps its name, so the attachment
    // stays.
    if (!g_hold.fbo) {
        glGenFramebuffers(1, &g_hold.fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, g_hold.fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_hold.tex, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

void hold_capture_drawable() {
    // Copies the back buffer after the picture and before swap_with_osd draws the overlays, so the
    // hold image has no OSD in it.
    const int win_w = g_state.pass_w, win_h = g_state.pass_h;
    if (!g_state.context || win_w <= 0 || win_h <= 0)
        return;
    hold_ensure_tex(win_w, win_h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, g_hold.tex);
    // The copy keeps GL's bottom-up rows; hold-last therefore draws kind 1 with top_down false.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, win_w, win_h);
    glBindTexture(GL_TEXTURE_2D, 0);
    g_hold.kind = 1;
    // A window capture keeps no aspect or filter: hold-last fits it by its own width-to-height
    // ratio.
    g_hold.force_4_3 = g_hold.linear = 0;
}

void hold_capture_native_fbo(GLuint framebuffer, int32_t x, int32_t y, int32_t w, int32_t h, int32_t force_4_3,
                             int32_t linear) {
    if (w <= 0 || h <= 0 || !g_state.context)
        return;
    // A scale below 1 is treated as 1.
    const int s = g_state.scale < 1 ? 1 : g_state.scale;
    hold_ensure_tex(w * s, h * s);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_hold.fbo);
    // A same-size nearest blit into the hold target, so the scaled pixels are copied as they are.
    glBlitFramebuffer(x * s, y * s, (x + w) * s, (y + h) * s, 0, 0, w * s, h * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g_hold.kind = 2;
    g_hold.force_4_3 = force_4_3 ? 1 : 0;
    g_hold.linear = linear ? 1 : 0;
}

// ---- temporal blending ------------------------------------------------------------------

bool interp_capture(GLuint framebuffer, int32_t x, int32_t y, int32_t w, int32_t h, int32_t linear, int32_t force_4_3,
                    int32_t source_path) {
    Interp& in = g_interp;
    // Refuses when blending is off or suspended, the area is empty or there is no framebuffer; the
    // caller then draws the present directly.
    if (w < 1 || h < 1 || !framebuffer || !in.enabled || in.suspended)
        return false;
    const int s = g_state.scale;
    const int32_t cw = w * s, ch = h * s;
    // A new scaled size, source path or forced 4:3 drops the history and reallocates the blend
    // textures at the new capture size.
    if (cw != in.cap_w || ch != in.cap_h || source_path != in.source_path || (force_4_3 ? 1 : 0) != in.force_4_3) {
        in.valid = 0;
        in.cur = in.prev = 0;
        for (GLuint t : g_obj.blend_tex) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cw, ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        in.cap_w = cw;
        in.cap_h = ch;
    }
    // The first capture goes to slot 0, the second to the slot other than cur, and each later one
    // overwrites prev: with cur 1 and prev 0, the capture goes to 0, then prev becomes 1 and cur
    // 0.
    const int32_t slot = in.valid == 0 ? 0 : in.valid == 1 ? (in.cur == 0 ? 1 : 0) : in.prev;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindTexture(GL_TEXTURE_2D, g_obj.blend_tex[slot]);
    // The source area at scaled coordinates is copied to the slot's origin.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * s, y * s, cw, ch);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (in.valid > 0) {
        in.prev = in.cur;
        in.valid = 2;
    } else {
        in.prev = slot; // one capture: shown unblended
        in.valid = 1;
    }
    in.cur = slot;
    in.linear = linear ? 1 : 0;
    in.force_4_3 = force_4_3 ? 1 : 0;
    in.source_path = source_path;
    in.captures++;
    return true;
}

void wait_until(uint64_t tick) {
    // Sleeps in whole milliseconds, leaving about one, then spins on the counter: 5 ms left sleeps
    // 4 and loops; under 2 ms it spins. A zero frequency returns at once.
    const uint64_t frequency = SDL_GetPerformanceFrequency();
    for (;;) {
        const uint64_t now = SDL_GetPerformanceCounter();
        if (now >= tick || frequency == 0)
            return;
        const uint64_t ms = (tick - now) * 1000 / frequency;
        if (ms >= 2)
            psx_host_sleep_ms(uint32_t(ms - 1 > 1000000 ? 1000000 : ms - 1));
    }
}

void interp_draw_blended(float alpha) {
    // One blended frame: box from the stored forced 4:3, bezel, then prev and cur mixed at alpha,
    // recorded as path 4 and swapped without latency marks, since the caller marks around it.
    Interp& in = g_interp;
    int win_w = 0, win_h = 0;
    pass_size(&win_w, &win_h);
    int32_t box[4];
    const State& st = g_state;
    present_box(win_w, win_h, st.aspect_num, st.aspect_den, in.force_4_3, box);
    begin_window_pass(win_w, win_h, !box_is_window(box, win_w, win_h));
    present_bezel(win_w, win_h, box);
    int16_t viewport[4];
    set_viewport_top_left(box[0], box[1], box[2], box[3], win_h, viewport);
    glUseProgram(g_obj.prog_blend);
    glActiveTexture(GL_TEXTURE0);
    // Texture unit 0 holds the older capture and unit 1 the newer, both with the filter stored at
    // capture.
    set_filter(g_obj.blend_tex[in.prev], in.linear != 0);
    glActiveTexture(GL_TEXTURE1);
    set_filter(g_obj.blend_tex[in.cur], in.linear != 0);
    glUniform1i(g_obj.blend_prev, 0);
    glUniform1i(g_obj.blend_curr, 1);
    glUniform1f(g_obj.blend_alpha, alpha);
    glUniform1i(g_obj.blend_mode, in.mode);
    glUniform4f(g_obj.blend_uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    glBindVertexArray(g_obj.vao_present);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    // Unit 1 is unbound first, then unit 0 is made active and unbound, so later passes find unit 0
    // active.
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    pres_record(4, 0, 0, in.cap_w, in.cap_h, viewport);
    swap_with_osd_unmarked();
    in.swaps++;
}

void interp_present_source_interval() {
    Interp& in = g_interp;
    const uint64_t frequency = SDL_GetPerformanceFrequency();
    // The schedule gives the presents, with their times and blend factors, for one source
    // interval; when it does not start, nothing is drawn or waited for.
    if (!frame_interpolation_schedule_begin(&in.schedule, SDL_GetPerformanceCounter(), frequency, in.source_hz,
                                            in.target_hz))
        return;
    uint64_t at = 0;
    float alpha = 0.0f;
    while (frame_interpolation_schedule_next(&in.schedule, SDL_GetPerformanceCounter(), &at, &alpha)) {
        wait_until(at);
        latency_ring_mark(2);
        // Checked again before each blend, since the state can change during the interval; the
        // latency marks are set either way.
        if (g_state.context && in.enabled && !in.suspended && in.valid > 0)
            interp_draw_blended(alpha);
        latency_ring_mark(3);
    }
    // Waits out the rest of the interval after the last present.
    wait_until(frame_interpolation_schedule_end(&in.schedule));
    if (!in.diag)
        return;
    const uint64_t now = SDL_GetPerformanceCounter();
    // The first report call only sets the baseline; later ones print at most every 5 seconds of
    // counter time and then move the baseline.
    if (!in.report_started) {
        in.report_started = 1;
    } else {
        const double seconds = frequency ? double(now - in.report_ticks) / double(frequency) : 0.0;
        if (seconds < 5.0)
            return;
        printf("tarnis: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
               double(in.captures - in.report_captures) / seconds, double(in.swaps - in.report_swaps) / seconds);
        fflush(stdout);
    }
    in.report_ticks = now;
    in.report_captures = in.captures;
    in.report_swaps = in.swaps;
}

// What this present would show the source with: the window as it is now
// (a resize is seen here, at the next present), the aspect and the filter.
PresentView view_now(int32_t force_4_3, int32_t linear) {
    PresentView v = {};
    // SDL's window size here; may_skip compares this view with the one remembered for the last
    // drawn pass, which holds the server's size, so the two sizes must agree before a present can
    // be skipped.
    window_size(&v.win_w, &v.win_h);
    v.aspect_num = g_state.aspect_num;
    v.aspect_den = g_state.aspect_den;
    v.force_4_3 = force_4_3 ? 1 : 0;
    v.linear = linear ? 1 : 0;
    return v;
}

// The view a pass that draws lays out for: as `seen`, at the window's size
// the pass reads (pass_size).
PresentView pass_view(const PresentView& seen) {
    PresentView v = seen;
    // Everything as seen, but with the server's window size the pass is laid out for.
    pass_size(&v.win_w, &v.win_h);
    return v;
}

bool same_view(const PresentView& a, const PresentView& b) {
    return a.win_w == b.win_w && a.win_h == b.win_h && a.aspect_num == b.aspect_num && a.aspect_den == b.aspect_den &&
           a.force_4_3 == b.force_4_3 && a.linear == b.linear;
}

// Whether the VRAM or wide path may skip: nothing visible changed, and no
// screenshot waits for the next swap.
bool may_skip(int32_t path, int32_t x, int32_t y, int32_t w, int32_t h, const PresentView& view, bool clean) {
    const State& st = g_state;
    // A skip needs no forced presents left, the same path and source area, the same view, an
    // unchanged source, no OSD wanting a present, no screenshot waiting, and neither the vsync
    // owner nor blending setting the cadence.
    return st.forced_presents <= 0 && st.last_present_path == path && st.last_x == x && st.last_y == y &&
           st.last_w == w && st.last_h == h && same_view(st.last_view, view) && clean && !host_osd_needs_present() &&
           !present_shot_pending() && !psx_present_vsync_owns_cadence() && !interp_running();
}

void remember(int32_t path, int32_t x, int32_t y, int32_t w, int32_t h, const PresentView& view) {
    State& st = g_state;
    st.last_present_path = path;
    st.last_x = x;
    st.last_y = y;
    st.last_w = w;
    st.last_h = h;
    st.last_view = view;
}

bool rows_dirty(int32_t y, int32_t h) {
    // Whole rows: all 1024 columns of lines y..y+h-1 are tested.
    return present_dirty_test(0, y, 1024, h);
}

void rows_clear(int32_t y, int32_t h) {
    present_dirty_clear(0, y, 1024, h);
}

} // namespace

void present_box(int32_t win_w, int32_t win_h, int32_t num, int32_t den, int32_t force_4_3, int32_t out[4]) {
    // A forced 4:3 or an unusable ratio falls back to 4:3.
    if (force_4_3 || num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    // 64-bit products avoid overflow. 1920 x 1080 at 4:3: bh = 1920 * 3 / 4 = 1440 is too tall, so
    // bw = 1080 * 4 / 3 = 1440, bh = 1080, and the box is 240, 0, 1440, 1080.
    int32_t bw = win_w, bh = int32_t(int64_t(win_w) * den / num);
    if (win_h < bh) {
        bw = int32_t(int64_t(win_h) * num / den);
        bh = win_h;
    }
    out[0] = (win_w - bw) / 2;
    out[1] = (win_h - bh) / 2;
    out[2] = bw;
    out[3] = bh;
}

// Cells of the present-dirty map a clamped rectangle touches: rows r1..r2,
// column bits; false when it clamps to nothing.
static bool dirty_cells(int32_t x, int32_t y, int32_t w, int32_t h, int* r1, int* r2, uint64_t* bits) {
    // In 64 bits: a caller's far corner must not wrap round to a small one.
    const int64_t x1 = x < 0 ? 0 : x, y1 = y < 0 ? 0 : y;
    const int64_t right = int64_t(x) + w - 1, bottom = int64_t(y) + h - 1;
    // The far corner is clamped to the 1024 x 512 VRAM.
    const int64_t x2 = right > 1023 ? 1023 : right, y2 = bottom > 511 ? 511 : bottom;
    if (w <= 0 || h <= 0 || x2 < x1 || y2 < y1)
        return false;
    // Cells are 16 pixels wide: x1 = 40 to x2 = 100 gives columns 2..6 and bits 2..6 set, 0x7C.
    // Column 63 takes all high bits, since a shift by 64 is undefined.
    const int c1 = int(x1 >> 4), c2 = int(x2 >> 4);
    *bits = (c2 == 63 ? ~0ull : ((1ull << (c2 + 1)) - 1)) & ~((1ull << c1) - 1);
    *r1 = int(y1 >> 4);
    *r2 = int(y2 >> 4);
    return true;
}

bool present_dirty_test(int32_t x, int32_t y, int32_t w, int32_t h) {
    int r1, r2;
    uint64_t bits;
    if (!dirty_cells(x, y, w, h, &r1, &r2, &bits))
        return false;
    for (int r = r1; r <= r2; r++)
        if (g_state.present_dirty[r] & bits)
            return true;
    return false;
}

void present_dirty_clear(int32_t x, int32_t y, int32_t w, int32_t h) {
    int r1, r2;
    uint64_t bits;
    if (!dirty_cells(x, y, w, h, &r1, &r2, &bits))
        return;
    for (int r = r1; r <= r2; r++)
        g_state.present_dirty[r] &= ~bits;
}

void present_forget_history(void) {
    // Both blending captures and the hold image are dropped; the textures themselves stay.
    interp_reset_history();
    g_hold.kind = 0;
}

void present_shutdown(void) {
    // Every remembered size goes to 0 and swapped to 0, so the next context's first pass gets the
    // black swap when its size differs. The texture names are forgotten, not deleted.
    g_state.cpu_frame_w = g_state.cpu_frame_h = 0;
    g_state.swap_w = g_state.swap_h = 0;
    g_state.swapped = 0;
    g_state.pass_w = g_state.pass_h = 0;
    g_state.osd_w = g_state.osd_h = 0;
    g_osd_tex = 0;
    g_bezel_tex = 0;
    g_hold = Hold{};
    interp_reset_history();
}

void perf_present_enter(void) {
    Wide& w = g_wide;
    // Hands the wide surface's counts to the published ones and restarts them for the next
    // attempt.
    g_bdg_applied = w.bd_applied;
    g_bdg_prims = w.bd_prims;
    w.bd_applied = w.bd_prims = 0;
    g_bdg_clearx = -999999;
    g_bdg_cur = w.cur_fbo != 0;
    g_bdg_base = w.cur_origin;
    g_bdg_w = w.width;
    g_bdg_off = w.margin;
    psx_ws_dbg_gate_frame_snapshot();
}

} // namespace gl_render

using namespace gl_render;

extern "C" {

// ---- present paths ------------------------------------------------------------------------

void gl_renderer_present_vram(int x, int y, int w, int h, int linear, int force_4_3) {
    State& st = g_state;
    // Needs a context and a complete start.
    if (!st.context || !st.raster_ok)
        return;
    // Queued batches and uploads reach the hi-res target before it is tested and read.
    flush_all();
    const PresentView view = view_now(force_4_3, linear);
    // The source counts as unchanged when no dirty cell lies in the display area.
    if (may_skip(0, x, y, w, h, view, !present_dirty_test(x, y, w, h))) {
        st.probe_skipped++;
        // perf_present_enter runs on every attempt, skipped or drawn.
        perf_present_enter();
        return;
    }
    perf_present_enter();
    // The pass, and what is remembered for it, uses the server's window size.
    const PresentView drawn = pass_view(view);
    const int32_t win_w = drawn.win_w, win_h = drawn.win_h;
    int32_t box[4];
    present_box(win_w, win_h, st.aspect_num, st.aspect_den, force_4_3, box);
    begin_window_pass(win_w, win_h, !box_is_window(box, win_w, win_h));
    // When blending takes the capture, hold-last gets the native copy and the blended frames are
    // presented over one source interval; otherwise the area is drawn, captured from the window
    // and swapped directly.
    if (interp_capture(g_obj.hires_fbo, x, y, w, h, linear, force_4_3, 0)) {
        hold_capture_native_fbo(g_obj.hires_fbo, x, y, w, h, force_4_3, linear);
        interp_present_source_interval();
    } else {
        present_bezel(win_w, win_h, box);
        int16_t viewport[4];
        // Sizes are in native pixels: the target holds 1024 x 512 at any scale, so the uv
        // fractions are the same at every scale.
        present_target_quad(g_obj.hires_tex, 1024, 512, x, y, w, h, linear != 0, box, win_h, true, viewport);
        pres_record(0, x, y, w, h, viewport);
        hold_capture_drawable();
        swap_with_osd();
        st.probe_swaps++;
        coh_record(GL_COH_PRESENT, x, y, x + w - 1, y + h - 1);
    }
    // The displayed area's cells are cleared on both branches, so the next present can skip if
    // nothing is drawn there.
    present_dirty_clear(x, y, w, h);
    countdown();
    remember(0, x, y, w, h, drawn);
    restore_gl_state();
}

int gl_renderer_window_resized(void) {
    int win_w = 0, win_h = 0;
    // True when SDL's window size differs from the size the last swap was drawn for.
    return g_state.context && window_size(&win_w, &win_h) && (win_w != g_state.swap_w || win_h != g_state.swap_h);
}

// One forced present is enough: it swaps the whole window.
void gl_renderer_present_again(void) {
    if (g_state.forced_presents < 1)
        g_state.forced_presents = 1;
}

int gl_renderer_present_wide_fbo(int origin, int y, int h, int linear) {
    State& st = g_state;
    const Wide& wd = g_wide;
    // Returns 0 without a context, a complete start, a wide width or a slot for the origin; 1 once
    // the present is drawn or skipped.
    if (!st.context || !st.raster_ok || wd.width <= 0)
        return 0;
    const int slot = wide_slot_find(origin);
    if (slot < 0)
        return 0;
    flush_all();
    const PresentView view = view_now(0, linear);
    // The skip key is path 1, the origin, the rows and the wide width; the source counts as
    // unchanged when no dirty cell lies in any column of those rows.
    if (may_skip(1, origin, y, wd.width, h, view, !rows_dirty(y, h))) {
        st.probe_skipped++;
        perf_present_enter();
        return 1;
    }
    perf_present_enter();
    const PresentView drawn = pass_view(view);
    const int32_t win_w = drawn.win_w, win_h = drawn.win_h;
    int32_t box[4];
    present_box(win_w, win_h, st.aspect_num, st.aspect_den, 0, box);
    // The slot's canonical columns are refreshed from the hi-res target before the pass reads the
    // slot.
    wide_refresh_canonical(slot);
    begin_window_pass(win_w, win_h, !box_is_window(box, win_w, win_h));
    const GLuint fbo = wd.slot[slot].fbo;
    // The whole width from column 0 is captured, as path 1 and never forced to 4:3.
    if (interp_capture(fbo, 0, y, wd.width, h, linear, 0, 1)) {
        hold_capture_native_fbo(fbo, 0, y, wd.width, h, 0, linear);
        interp_present_source_interval();
    } else {
        int16_t viewport[4];
        present_target_quad(wd.slot[slot].tex, wd.width, 512, 0, y, wd.width, h, linear != 0, box, win_h, true,
                            viewport);
        pres_record(1, origin, y, wd.width, h, viewport);
        hold_capture_drawable();
        swap_with_osd();
        st.probe_swaps++;
        // Recorded in surface columns, 0..width-1, not in VRAM columns.
        coh_record(GL_COH_PRESENT, 0, y, wd.width - 1, y + h - 1);
    }
    // The rows are cleared across all 1024 columns, matching the test above.
    rows_clear(y, h);
    countdown();
    remember(1, origin, y, wd.width, h, drawn);
    restore_gl_state();
    return 1;
}

void gl_renderer_present(const uint32_t* argb, int w, int h, int filter, int force_4_3, int crop_w) {
    State& st = g_state;
    if (!st.context)
        return;
    // A CPU frame is never blended or skipped: history goes and the window is always cleared.
    interp_reset_history();
    int win_w = 0, win_h = 0;
    pass_size(&win_w, &win_h);
    begin_window_pass(win_w, win_h, true);
    int32_t box[4];
    present_box(win_w, win_h, st.aspect_num, st.aspect_den, force_4_3, box);
    int32_t vx = box[0], vy = box[1], vw = box[2], vh = box[3];
    // Frames of 1..191 lines keep their share of a 240-line screen, centred: a 1080-line box and h
    // = 176 give vh = 792 and vy = box top + 144.
    if (h >= 1 && h <= 191) {
        // Short frames keep their share of a 240-line screen.
        vh = box[3] * h / 240 > 1 ? box[3] * h / 240 : 1;
        vy = box[1] + (box[3] - vh) / 2;
    }
    // A crop keeps only the first crop_w columns and narrows the viewport to match, with its left
    // edge still at the box's: w = 640, crop 512 in a 1440-wide box gives 1152.
    const bool crop = crop_w > 0 && crop_w < w;
    if (crop)
        vw = crop_w * box[2] / w > 1 ? crop_w * box[2] / w : 1;
    // Filtering off gives -1 (nearest); otherwise fmv_filter 0 gives -1, 1 gives 0 (linear) and 2
    // or 3 give sharp modes 1 or 2.
    const int32_t mode = filter ? st.fmv_filter - 1 : -1;
    const bool empty = !argb || w <= 0 || h <= 0;
    // This also binds the present texture, which the upload below writes into.
    set_filter(g_obj.present_tex, mode >= 0);
    if (!empty) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // The same size updates in place; another size reallocates and remembers it for the next
        // frame.
        if (w == st.cpu_frame_w && h == st.cpu_frame_h) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, argb);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, argb);
            st.cpu_frame_w = w;
            st.cpu_frame_h = h;
        }
    }
    int16_t viewport[4];
    set_viewport_top_left(vx, vy, vw, vh, win_h, viewport);
    glUseProgram(g_obj.prog_present);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g_obj.present_tex);
    glUniform1i(g_obj.present_tex_u, 0);
    const bool sharp = mode > 0 && !empty;
    glUniform1i(g_obj.present_sharp, sharp ? mode : 0);
    if (sharp) {
        glUniform2f(g_obj.present_tex_size, float(w), float(h));
        glUniform2f(g_obj.present_sharp_scale, float(vw) / float(w), float(vh) / float(h));
    }
    // An empty frame samples the whole texture as it stands; a real one is inset by half a texel,
    // with the right edge at the crop when there is one.
    if (empty)
        glUniform4f(g_obj.present_uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    else
        glUniform4f(g_obj.present_uv_rect, 0.5f / float(w), 0.5f / float(h),
                    crop ? float(crop_w) / float(w) - 0.5f / float(w) : 1.0f - 0.5f / float(w), 1.0f - 0.5f / float(h));
    glBindVertexArray(g_obj.vao_present);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    pres_record(2, 0, 0, w, h, viewport);
    hold_capture_drawable();
    swap_with_osd();
    st.probe_swaps++;
    countdown();
    // Only the path is remembered, so the next VRAM or wide present differs in path and cannot be
    // skipped.
    st.last_present_path = 2;
    restore_gl_state();
}

void gl_renderer_present_blank(void) {
    State& st = g_state;
    if (!st.context)
        return;
    // A blank present drops blending history and swaps a black window, which hold_capture_drawable
    // also keeps as the hold image.
    interp_reset_history();
    int win_w = 0, win_h = 0;
    pass_size(&win_w, &win_h);
    begin_window_pass(win_w, win_h, true);
    const int16_t viewport[4] = {0, 0, int16_t(win_w), int16_t(win_h)};
    pres_record(3, 0, 0, 0, 0, viewport);
    hold_capture_drawable();
    swap_with_osd();
    st.probe_swaps++;
    countdown();
    st.last_present_path = 3;
}

void gl_renderer_set_display_aspect(int num, int den) {
    // Any non-positive part resets the ratio to 4:3.
    const bool ok = num > 0 && den > 0;
    g_state.aspect_num = ok ? num : 4;
    g_state.aspect_den = ok ? den : 3;
}

void gl_renderer_display_aspect(int* num, int* den) {
    if (num)
        *num = g_state.aspect_num;
    if (den)
        *den = g_state.aspect_den;
}

void gl_renderer_set_fmv_filter(int filter) {
    // Values outside 0..3 leave the filter unchanged.
    if (filter >= 0 && filter <= 3)
        g_state.fmv_filter = filter;
}

int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h) {
    // The old bezel is deleted only with a context; its name is dropped in any case.
    if (g_bezel_tex && g_state.context)
        glDeleteTextures(1, &g_bezel_tex);
    g_bezel_tex = 0;
    // No image clears the bezel and succeeds; a new one needs a context and a complete start, and
    // otherwise gives 0.
    if (!rgba || w <= 0 || h <= 0)
        return 1;
    if (!g_state.context || !g_state.raster_ok)
        return 0;
    glGenTextures(1, &g_bezel_tex);
    glBindTexture(GL_TEXTURE_2D, g_bezel_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    set_filter(g_bezel_tex, true);
    // Alignment 1 for tightly packed RGBA rows, then back to 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return 1;
}

int gl_renderer_has_bezel(void) {
    return g_bezel_tex != 0;
}

// ---- blending and hold-last ------------------------------------------------------------------

void gl_renderer_set_interpolation(int enabled, int blend_mode, double host_hz, double target_hz, double source_hz) {
    Interp& in = g_interp;
    // The target is target_hz, or host_hz when that is not positive, raised to the source rate
    // when below it: host 144, target 0, source 59.94 gives 144.
    double target = target_hz > 0 ? target_hz : host_hz;
    if (source_hz > target)
        target = source_hz;
    // Blending is on only when asked for with a target of at most 1000 and a source within
    // 1..1000; otherwise both stored rates are 0.
    const bool valid = enabled && target <= 1000.0 && source_hz <= target && source_hz >= 1.0 && source_hz <= 1000.0;
    const double new_target = valid ? target : 0.0, new_source = valid ? source_hz : 0.0;
    // Turning it on or off or changing either rate drops the history.
    if (int32_t(valid) != in.enabled || new_source != in.source_hz || new_target != in.target_hz)
        interp_reset_history();
    in.enabled = valid ? 1 : 0;
    in.host_hz = host_hz;
    in.target_hz = new_target;
    in.source_hz = new_source;
    // Mode 1 is change-adaptive and every other value linear.
    in.mode = blend_mode == 1 ? 1 : 0;
    const char* diag = getenv("PSX_GL_INTERP_DIAG");
    // Read on each call: any value that is not empty and does not start with '0' turns the cadence
    // report on; the report restarts from its baseline.
    in.diag = diag && diag[0] && diag[0] != '0';
    in.report_started = 0;
    if (valid)
        printf("tarnis: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the render "
               "thread (%s blend; no motion vectors)\n",
               new_target, new_source, in.mode ? "change-adaptive" : "linear");
    else
        printf("tarnis: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
    fflush(stdout);
}

void gl_renderer_set_interpolation_suspended(int on) {
    const int32_t flag = on ? 1 : 0;
    // Suspending or resuming drops the history.
    if (flag != g_interp.suspended)
        interp_reset_history();
    g_interp.suspended = flag;
}

int gl_renderer_interpolation_owns_cadence(void) {
    return interp_running() ? 1 : 0;
}

void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* history, double* host_hz, double* target_hz,
                                    uint64_t* swaps) {
    // Each output is written only when its pointer is given; history is the count of captures
    // held, 0..2.
    const Interp& in = g_interp;
    if (enabled)
        *enabled = in.enabled;
    if (suspended)
        *suspended = in.suspended;
    if (history)
        *history = in.valid;
    if (host_hz)
        *host_hz = in.host_hz;
    if (target_hz)
        *target_hz = in.target_hz;
    if (swaps)
        *swaps = in.swaps;
}

int gl_renderer_present_hold_last(void) {
    State& st = g_state;
    int win_w = 0, win_h = 0;
    // Needs a context and a non-empty pass size; returns 1 once a swap was made.
    if (!st.context || !pass_size(&win_w, &win_h))
        return 0;
    begin_window_pass(win_w, win_h, true);
    // With no hold image (kind 0), the pass is just black with the OSD.
    if (g_hold.kind == 1) {
        const int32_t tw = g_hold.w, th = g_hold.h;
        int32_t box[4] = {0, 0, win_w, win_h};
        // Cross products in 64 bits compare the ratios exactly. A 1920 x 1080 capture in a 1280 x
        // 1024 window is too wide, so h = 1280 * 1080 / 1920 = 720 at y = 152.
        if (tw > 0 && th > 0 && int64_t(tw) * win_h != int64_t(th) * win_w) {
            if (int64_t(tw) * win_h < int64_t(th) * win_w) {
                box[2] = tw * win_h / th > 1 ? tw * win_h / th : 1;
                box[0] = (win_w - box[2]) / 2;
            } else {
                box[3] = win_w * th / tw > 1 ? win_w * th / tw : 1;
                box[1] = (win_h - box[3]) / 2;
            }
        }
        // Window captures are stored bottom-up and drawn with nearest filtering.
        present_target_quad(g_hold.tex, tw, th, 0, 0, tw, th, false, box, win_h, false, nullptr);
    } else if (g_hold.kind == 2) {
        int32_t box[4];
        present_box(win_w, win_h, st.aspect_num, st.aspect_den, g_hold.force_4_3, box);
        present_target_quad(g_hold.tex, g_hold.w, g_hold.h, 0, 0, g_hold.w, g_hold.h, g_hold.linear != 0, box, win_h,
                            true, nullptr);
        // The letterboxed picture is recaptured from the window, so the hold image becomes kind 1
        // for later hold-lasts.
        hold_capture_drawable();
    }
    swap_with_osd();
    st.probe_swaps++;
    restore_gl_state();
    return 1;
}

// ---- diagnostics ----------------------------------------------------------------------------

uint64_t gl_renderer_pres_total(void) {
    return g_pres_total;
}

int gl_renderer_pres_get(uint64_t seq, GlPresentRecord* out) {
    // Only numbers already written and at most 4096 behind the total can be read; 0 otherwise.
    if (seq >= g_pres_total || g_pres_total - seq > uint64_t(kPresRing))
        return 0;
    *out = g_pres_ring[seq % kPresRing];
    return 1;
}

void gl_renderer_present_probe_reset(void) {
    g_state.probe_skipped = g_state.probe_swaps = g_state.probe_dirty_marks = 0;
}

// Each counter given is handed out and zeroed; the forced count is only read.
void gl_renderer_present_probe_take(uint64_t* skipped, uint64_t* swaps, uint64_t* dirty_marks, int* forced) {
    State& st = g_state;
    if (skipped) {
        *skipped = st.probe_skipped;
        st.probe_skipped = 0;
    }
    if (swaps) {
        *swaps = st.probe_swaps;
        st.probe_swaps = 0;
    }
    if (dirty_marks) {
        *dirty_marks = st.probe_dirty_marks;
        st.probe_dirty_marks = 0;
    }
    if (forced)
        *forced = st.forced_presents;
}

int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
    // 0 before a complete start.
    if (!g_state.raster_ok)
        return 0;
    return present_dirty_test(x, y, w, h) ? 1 : 0;
}

int gl_renderer_perf_aggregate(int mode, double out[18]) {
    (void)mode;
    // Fills all 18 outputs with zero and reports 0.
    if (out)
        for (int i = 0; i < 18; i++)
            out[i] = 0.0;
    return 0;
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out) {
    const State& st = g_state;
    // The area must lie inside the 1024 x 512 VRAM.
    if (!st.raster_ok || !st.context || !out || !rect_within(x, y, w, h, 1024, 512))
        return 0;
    flush_all();
    // Batches and uploads first, then the area is packed into the raw mirror, which is read here.
    pack_add(x, y, x + w - 1, y + h - 1);
    pack_flush();
    coh_record(GL_COH_PEEK, x, y, x + w - 1, y + h - 1);
    glBindFramebuffer(GL_FRAMEBUFFER, g_obj.raw_fbo);
    // Alignment 2 for rows of 16-bit words.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 1;
}

int gl_renderer_vram_diff(uint32_t* count, int32_t bbox[4], int32_t sample_xy[16], uint16_t sample_values[16]) {
    const State& st = g_state;
    if (!st.raster_ok || !st.context || !st.vram)
        return 0;
    // The whole raw mirror as 16-bit words; a failed allocation gives 0.
    uint16_t* gpu = static_cast<uint16_t*>(malloc(size_t(1024) * 512 * sizeof(uint16_t)));
    if (!gpu)
        return 0;
    // Every batch and upload is flushed and the whole VRAM packed, so the mirror is compared with
    // the CPU copy as of now.
    flush_all();
    pack_add(0, 0, 1023, 511);
    pack_flush();
    coh_record(GL_COH_DIFF, 0, 0, 1023, 511);
    read_raw_mirror(gpu);
    uint32_t n = 0;
    // With no difference the box stays 1024, 512, -1, -1.
    int32_t box[4] = {1024, 512, -1, -1};
    int samples = 0;
    for (int32_t y = 0; y < 512; y++) {
        for (int32_t x = 0; x < 1024; x++) {
            const uint16_t g = gpu[y * 1024 + x], c = st.vram[y * 1024 + x];
            if (g == c)
                continue;
            n++;
            box[0] = x < box[0] ? x : box[0];
            box[1] = y < box[1] ? y : box[1];
            box[2] = x > box[2] ? x : box[2];
            box[3] = y > box[3] ? y : box[3];
            // The 1st, 978th, 1955th difference and so on, at most eight, are sampled: as x, y
            // pairs and as GPU, CPU value pairs.
            if (n % 977 == 1 && samples < 8) {
                if (sample_xy) {
                    sample_xy[samples * 2] = x;
                    sample_xy[samples * 2 + 1] = y;
                }
                if (sample_values) {
                    sample_values[samples * 2] = g;
                    sample_values[samples * 2 + 1] = c;
                }
                samples++;
            }
        }
    }
    free(gpu);
    if (count)
        *count = n;
    if (bbox)
        memcpy(bbox, box, sizeof box);
    // 1 plus the number of samples taken.
    return 1 + samples;
}

} // extern "C"
