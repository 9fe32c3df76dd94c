// VRAM coherence: the CPU copy (`vram`), the hi-res target and the raw
// mirror. CPU writes are queued as rectangles and pushed into both GPU
// images before anything draws or reads; drawn areas are packed back into
// the raw mirror only when something samples them; the CPU copy is read
// back only when a CPU-side reader needs it and the GPU drew since.
#include "render/gl/gl_internal.h"
#include "render/gl/gl_procs.h"

#include "gpu/gpu.h"
#include "gpu/software/sw_renderer.h"
#include "host/present.h"
#include "platform/sdl3.h"
#include "snapshot/netplay.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace gl_render {

namespace {

// Ring of the most recent coherence events. Each event goes into slot g_coh_total modulo kCohRing,
// so the oldest is overwritten once the ring is full. g_coh_total counts every event ever
// recorded, which gives each event a sequence number that gl_renderer_coh_get accepts.
GlCoherenceEvent g_coh_ring[kCohRing];
uint64_t g_coh_total = 0;

inline int32_t clamp_i(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Rectangles here use inclusive corners, so a rectangle that equals `out` edge for edge counts as
// inside.
bool rect_inside(const Rect& in, const Rect& out) {
    return in.x1 >= out.x1 && in.x2 <= out.x2 && in.y1 >= out.y1 && in.y2 <= out.y2;
}

// Raw performance-counter units. They are only subtracted from one another for the diagnostic
// timings, never converted to time.
uint64_t ticks() {
    return SDL_GetPerformanceCounter();
}

// Both VRAM-sized GPU images as the target of a full-size pass.
void bind_hires_full() {
    const int s = g_state.scale;
    glBindFramebuffer(GL_FRAMEBUFFER, g_obj.hires_fbo);
    // The hi-res image is the VRAM grid times the internal scale: at scale 2 the viewport is 2048
    // x 1024.
    glViewport(0, 0, 1024 * s, 512 * s);
}

} // namespace

// The variable is read once, on the first call, and cached in the static. Any non-empty value that
// does not start with '0' turns diagnostics on: "1" or "yes" enables them, while "0" or "00"
// leaves them off.
bool runtime_diag_enabled(void) {
    static const bool enabled = [] {
        const char* v = getenv("PSX_RUNTIME_PERF_DIAG");
        return v && v[0] && v[0] != '0';
    }();
    return enabled;
}

// The frame is kept to 32 bits and the corners to 16 bits. Callers may pass corners that are not
// clipped to VRAM, and those are stored as they are.
void coh_record(uint8_t kind, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    GlCoherenceEvent& e = g_coh_ring[g_coh_total % kCohRing];
    e.frame = uint32_t(s_frame_count);
    e.kind = kind;
    e.x1 = int16_t(x1);
    e.y1 = int16_t(y1);
    e.x2 = int16_t(x2);
    e.y2 = int16_t(y2);
    g_coh_total++;
}

// present_dirty is a bitmap of 16 x 16 tiles: one 64-bit word per 16-row band (32 bands) and one
// bit per 16-pixel column (64 columns). For example, x1 = 20 and x2 = 50 give c1 = 1 and c2 = 3,
// so bits = 0b1111 & ~0b1 = 0b1110 and columns 1 to 3 are marked.
void present_dirty_mark(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    x1 = clamp_i(x1, 0, 1023);
    y1 = clamp_i(y1, 0, 511);
    // Only the upper end needs a cap here. The lower corner is already clamped to at least 0, so a
    // negative x2 or y2 fails the test below.
    x2 = x2 > 1023 ? 1023 : x2;
    y2 = y2 > 511 ? 511 : y2;
    if (x2 < x1 || y2 < y1)
        return;
    const int c1 = x1 >> 4, c2 = x2 >> 4;
    // Column 63 is handled on its own because 1ull << 64 would be an undefined shift.
    const uint64_t bits = (c2 == 63 ? ~0ull : ((1ull << (c2 + 1)) - 1)) & ~((1ull << c1) - 1);
    for (int r = y1 >> 4; r <= y2 >> 4; r++)
        g_state.present_dirty[r] |= bits;
    g_state.probe_dirty_marks++;
}

// Keeps one bounding box of drawn areas that still have to be packed into the raw mirror. Two
// distant draws therefore merge into one large box, and pack_flush converts all of it. Input that
// is empty after clipping is ignored.
void pack_add(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    x1 = x1 < 0 ? 0 : x1;
    y1 = y1 < 0 ? 0 : y1;
    x2 = x2 > 1023 ? 1023 : x2;
    y2 = y2 > 511 ? 511 : y2;
    if (x2 < x1 || y2 < y1)
        return;
    State& st = g_state;
    if (!st.pack_valid) {
        st.pack = Rect{x1, y1, x2, y2};
        st.pack_valid = 1;
        return;
    }
    st.pack.x1 = x1 < st.pack.x1 ? x1 : st.pack.x1;
    st.pack.y1 = y1 < st.pack.y1 ? y1 : st.pack.y1;
    st.pack.x2 = x2 > st.pack.x2 ? x2 : st.pack.x2;
    st.pack.y2 = y2 > st.pack.y2 ? y2 : st.pack.y2;
}

// Queues a rectangle that the CPU wrote. Only the upper corners are capped, so callers pass x1 and
// y1 already inside VRAM.
void up_add(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    State& st = g_state;
    x2 = x2 > 1023 ? 1023 : x2;
    y2 = y2 > 511 ? 511 : y2;
    if (x2 < x1 || y2 < y1)
        return;
    const Rect n{x1, y1, x2, y2};
    // The new rectangle joins the first entry it fits: it is dropped if that entry already holds
    // it, and it replaces an entry it fully covers. Entries are never merged with each other
    // afterwards.
    for (int i = 0; i < st.queue_count; i++) {
        Rect& q = st.queue[i];
        if (rect_inside(n, q))
            return;
        if (rect_inside(q, n)) {
            q = n;
            return;
        }
        // Same rows with touching or overlapping columns widens the entry. Because of the +1, an
        // entry over columns 0 to 9 and a new one over 10 to 19 become one entry over 0 to 19. The
        // next test does the same vertically.
        if (q.y1 == n.y1 && q.y2 == n.y2 && q.x2 + 1 >= n.x1 && n.x2 + 1 >= q.x1) {
            q.x1 = q.x1 < n.x1 ? q.x1 : n.x1;
            q.x2 = q.x2 > n.x2 ? q.x2 : n.x2;
            return;
        }
        if (q.x1 == n.x1 && q.x2 == n.x2 && q.y2 + 1 >= n.y1 && n.y2 + 1 >= q.y1) {
            q.y1 = q.y1 < n.y1 ? q.y1 : n.y1;
            q.y2 = q.y2 > n.y2 ? q.y2 : n.y2;
            return;
        }
    }
    if (st.queue_count == kUploadQueueMax) {
        if (!st.raster_ok) {
            // Nothing can upload yet: keep one box that covers everything.
            Rect box = n;
            for (int i = 0; i < st.queue_count; i++) {
                const Rect& q = st.queue[i];
                box.x1 = q.x1 < box.x1 ? q.x1 : box.x1;
                box.y1 = q.y1 < box.y1 ? q.y1 : box.y1;
                box.x2 = q.x2 > box.x2 ? q.x2 : box.x2;
                box.y2 = q.y2 > box.y2 ? q.y2 : box.y2;
            }
            st.queue[0] = box;
            st.queue_count = 1;
            return;
        }
        // With raster_ok set, the flush uploads every queued rectangle and sets queue_count to 0,
        // so the append below lands in slot 0.
        flush_cpu_upload();
    }
    st.queue[st.queue_count++] = n;
}

// Splits a transfer that runs past the right or bottom edge into up to four rectangles, following
// the VRAM wrap. For example, x = 1000 and w = 48 give columns 1000 to 1023 and then 0 to 23,
// which is 24 + 24 = 48.
void up_add_transfer(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0)
        return;
    x &= 1023;
    y &= 511;
    w = w > 1024 ? 1024 : w;
    h = h > 512 ? 512 : h;
    const int32_t right = x + (w < 1024 - x ? w : 1024 - x) - 1;
    const int32_t bottom = y + (h < 512 - y ? h : 512 - y) - 1;
    up_add(x, y, right, bottom);
    const bool wrap_x = x + w > 1024, wrap_y = y + h > 512;
    if (wrap_x)
        up_add(0, y, x + w - 1025, bottom);
    if (wrap_y)
        up_add(x, 0, right, y + h - 513);
    if (wrap_x && wrap_y)
        up_add(0, 0, x + w - 1025, y + h - 513);
}

// Judges whether a transfer made while 24-bit output is shown writes the scanned-out frame. A
// transfer counts when it overlaps the band and either has about the band's height (8 rows less up
// to 16 more) and at least 3/4 of its width, or covers at least half its area.
bool depth24_is_scanout_transfer(int32_t x, int32_t y, int32_t w, int32_t h, const Rect& band) {
    // A transfer no larger than 256 x 256 in both directions never counts.
    if (w <= 0 || h <= 0 || (w <= 256 && h <= 256))
        return false;
    const int32_t tx = x & 1023, ty = y & 511;
    const int32_t bw = band.x2 - band.x1 + 1, bh = band.y2 - band.y1 + 1;
    if (!(ty < band.y1 + bh && band.y1 < ty + h && band.x1 < tx + w && tx < band.x1 + bw))
        return false;
    // For a band 480 words wide and 240 rows high, a 384 x 240 transfer qualifies: 240 lies in
    // 232..256 and 384 >= 360.
    return (h >= bh - 8 && h <= bh + 16 && w >= (bw * 3) >> 2) || int64_t(w) * h >= (int64_t(bw) * bh) >> 1;
}

// Puts the shared GL state back to the baseline that every pass in this file assumes on entry:
// blending, stencil and scissor off, all colour channels writable, no program or vertex array
// bound, and the default framebuffer. Each pass then enables only what it needs.
void restore_gl_state(void) {
    glDisable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glUseProgram(0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Run at context start, when the GPU images hold nothing useful. The whole of VRAM becomes the
// single queued rectangle, every present tile is marked dirty, and the remembered present path is
// forgotten.
void coherence_reset(void) {
    State& st = g_state;
    st.pack_valid = 0;
    st.queue_count = 0;
    up_add(0, 0, 1023, 511);
    st.gpu_dirty = 0;
    st.stencil_stale = 0;
    memset(st.present_dirty, 0xFF, sizeof st.present_dirty);
    st.last_present_path = -1;
}

// With an empty queue or no raster context this does nothing, and queued rectangles wait. Pending
// flat and textured batches are drawn first, so draws issued before these CPU writes land under
// them rather than over them.
void flush_cpu_upload(void) {
    State& st = g_state;
    if (st.queue_count == 0 || !st.raster_ok)
        return;
    // When diagnostics are on, runtime[] holds: flushes, rectangles, pixels, then the ticks spent
    // converting, uploading and blitting.
    const bool stats = runtime_diag_enabled();
    if (stats) {
        st.runtime[0]++;
        st.runtime[1] += uint64_t(st.queue_count);
    }
    flush_flat_batch();
    flush_tex_batch();
    Rect rects[kUploadQueueMax];
    const int count = st.queue_count;
    // The queue is copied and emptied before any GL work, so all rectangles of this flush are
    // handled from the local copy.
    memcpy(rects, st.queue, sizeof(Rect) * size_t(count));
    st.queue_count = 0;
    st.draws.upload_passes++;

    uint64_t t_convert = 0, t_upload = 0;
    float quads[kUploadQueueMax * 12];
    for (int i = 0; i < count; i++) {
        const Rect& r = rects[i];
        const int32_t w = r.x2 - r.x1 + 1, h = r.y2 - r.y1 + 1;
        if (stats)
            st.runtime[2] += uint64_t(w) * uint64_t(h);
        coh_record(GL_COH_FLUSH, r.x1, r.y1, r.x2, r.y2);
        present_dirty_mark(r.x1, r.y1, r.x2, r.y2);
        const uint64_t t0 = stats ? ticks() : 0;
        uint8_t* out = g_convert;
        for (int32_t y = r.y1; y <= r.y2; y++) {
            const uint16_t* row = st.vram + y * 1024;
            for (int32_t x = r.x1; x <= r.x2; x++, out += 4) {
                const uint16_t p = row[x];
                // Each 5-bit channel becomes step x 8 (31 becomes 248), and bit 15 becomes alpha
                // 255 or 0. kPackFs undoes exactly this: 248 + 0.5 shifted right by 3 gives 31.
                out[0] = uint8_t((p & 31) << 3);
                out[1] = uint8_t(((p >> 5) & 31) << 3);
                out[2] = uint8_t(((p >> 10) & 31) << 3);
                out[3] = (p & 0x8000) ? 255 : 0;
            }
        }
        const uint64_t t1 = stats ? ticks() : 0;
        // g_convert holds this rectangle's rows tightly packed, w texels wide, so byte alignment
        // is used for the RGBA upload.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, g_obj.upload_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x1, r.y1, w, h, GL_RGBA, GL_UNSIGNED_BYTE, g_convert);
        // The raw mirror reads the 16-bit words straight from the CPU copy. ROW_LENGTH 1024 steps
        // a whole VRAM row between lines, and the defaults are restored afterwards.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        glBindTexture(GL_TEXTURE_2D, g_obj.raw_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x1, r.y1, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                        st.vram + r.y1 * 1024 + r.x1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        if (stats) {
            t_convert += t1 - t0;
            t_upload += ticks() - t1;
        }
        float* q = quads + i * 12;
        // The quad uses x2 + 1 and y2 + 1 so that it covers the last column and row of the
        // inclusive rectangle. Each rectangle takes two triangles, which is six vertices and
        // twelve floats.
        const float x1 = float(r.x1), y1 = float(r.y1), x2 = float(r.x2 + 1), y2 = float(r.y2 + 1);
        const float v[12] = {x1, y1, x2, y1, x1, y2, x2, y1, x1, y2, x2, y2};
        memcpy(q, v, sizeof v);
    }

    const uint64_t t2 = stats ? ticks() : 0;
    const int s = st.scale;
    bind_hires_full();
    glDisable(GL_BLEND);
    glUseProgram(g_obj.prog_blit);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g_obj.upload_tex);
    glUniform1i(g_obj.blit_src, 0);
    // With the divisor equal to the scale, each upload texel fills an s x s block of the hi-res
    // image.
    glUniform1i(g_obj.blit_src_div, s);
    glUniform2i(g_obj.blit_src_off, 0, 0);
    glUniform1i(g_obj.blit_maskset, 0);
    glBindVertexArray(g_obj.vao_blit);
    glBindBuffer(GL_ARRAY_BUFFER, g_obj.vbo_blit);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(float) * 12 * size_t(count)), quads, GL_STREAM_DRAW);
    glEnable(GL_SCISSOR_TEST);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    // The scissor keeps each quad to its own scaled rectangle. Pass 1 writes the texels without
    // the mask bit and sets stencil to 0, and pass 2 writes those with it and sets stencil to 1,
    // so the stencil follows bit 15 of the uploaded words.
    for (int i = 0; i < count; i++) {
        const Rect& r = rects[i];
        glScissor(r.x1 * s, r.y1 * s, (r.x2 - r.x1 + 1) * s, (r.y2 - r.y1 + 1) * s);
        for (int pass = 1; pass <= 2; pass++) {
            glStencilFunc(GL_ALWAYS, pass - 1, 1);
            glUniform1i(g_obj.blit_stp_pass, pass);
            glDrawArrays(GL_TRIANGLES, i * 6, 6);
        }
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    restore_gl_state();
    if (stats) {
        st.runtime[3] += t_convert;
        st.runtime[4] += t_upload;
        st.runtime[5] += ticks() - t2;
    }
}

// Converts the drawn hi-res pixels in the pack box back to 15-bit words in the raw mirror. There
// is one fragment per VRAM pixel, and each reads the hi-res texel at its own position times the
// scale, which is the first sample of its s x s block. The box is cleared afterwards.
void pack_flush(void) {
    State& st = g_state;
    if (!st.raster_ok || !st.pack_valid)
        return;
    const Rect r = st.pack;
    coh_record(GL_COH_PACK, r.x1, r.y1, r.x2, r.y2);
    st.pack_valid = 0;
    st.draws.pack_passes++;
    glBindFramebuffer(GL_FRAMEBUFFER, g_obj.raw_fbo);
    glViewport(0, 0, 1024, 512);
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glUseProgram(g_obj.prog_pack);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g_obj.hires_tex);
    glUniform1i(g_obj.pack_hr, 0);
    glUniform1i(g_obj.pack_scale, st.scale);
    glBindVertexArray(g_obj.vao_fullscreen);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    restore_gl_state();
}

// Makes the CPU copy current after GPU draws. The order matters: batches are drawn, queued CPU
// writes go into the mirror before the mirror is read, and drawn areas are packed. Then the whole
// 1024 x 512 mirror replaces the CPU copy.
void ensure_cpu(void) {
    State& st = g_state;
    if (!st.raster_ok || !st.gpu_dirty)
        return;
    // In dual-authority mode or during netplay, the CPU copy is left as it is and only the flag is
    // cleared. No readback happens.
    if (st.cpu_auth_dual || psx_netplay_active()) {
        st.gpu_dirty = 0;
        return;
    }
    flush_flat_batch();
    flush_tex_batch();
    flush_cpu_upload();
    pack_flush();
    glBindFramebuffer(GL_FRAMEBUFFER, g_obj.raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, st.vram);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    st.gpu_dirty = 0;
    st.draws.readbacks++;
    coh_record(GL_COH_ENSURE, 0, 0, 1023, 511);
}

void mark_prim_dirty(const float* xs, const float* ys, int n) {
    State& st = g_state;
    st.prims++;
    g_wide.bd_prims++;
    float min_x = xs[0], max_x = xs[0], min_y = ys[0], max_y = ys[0];
    for (int i = 1; i < n; i++) {
        min_x = xs[i] < min_x ? xs[i] : min_x;
        max_x = xs[i] > max_x ? xs[i] : max_x;
        min_y = ys[i] < min_y ? ys[i] : min_y;
        max_y = ys[i] > max_y ? ys[i] : max_y;
    }
    const int32_t p = st.precise_valid ? 1 : 0;
    const int32_t bx1 = int32_t(floorf(min_x)), by1 = int32_t(floorf(min_y));
    const int32_t bx2 = int32_t(floorf(max_x)) + p, by2 = int32_t(floorf(max_y)) + p;
    const int32_t x1 = bx1 > st.area_x1 ? bx1 : st.area_x1, y1 = by1 > st.area_y1 ? by1 : st.area_y1;
    const int32_t x2 = bx2 < st.area_x2 ? bx2 : st.area_x2, y2 = by2 < st.area_y2 ? by2 : st.area_y2;
    const int32_t cx1 = x1 < 0 ? 0 : x1, cy1 = y1 < 0 ? 0 : y1;
    const int32_t cx2 = x2 > 1023 ? 1023 : x2, cy2 = y2 > 511 ? 511 : y2;
    const bool empty = cx2 < cx1 || cy2 < cy1;
    if (!empty)
        pack_add(cx1, cy1, cx2, cy2);
    // gpu_dirty is set even when clipping left nothing, unless the CPU copy is the authority.
    if (!st.cpu_auth_dual)
        st.gpu_dirty = 1;
    // The event keeps the box clipped only to the drawing area, before the VRAM clamp.
    coh_record(GL_COH_DRAW, x1, y1, x2, y2);
    if (!empty)
        present_dirty_mark(cx1, cy1, cx2, cy2);
}

// Records the VRAM area that 24-bit output scans. Three bytes per pixel make 1.5 words, rounded
// up, so a width of 320 gives 480 words, with a minimum of 8. The band is clipped at the VRAM
// edge, not wrapped, and it grows as a union until something clears band_valid.
void depth24_mark_scanout_band(void) {
    if (!gpu_display_is_depth24())
        return;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int32_t x1 = info.x & 1023, y1 = info.y & 511;
    const int32_t bw = ((info.width * 3 + 1) >> 1) > 8 ? (info.width * 3 + 1) >> 1 : 8;
    const int32_t bh = info.height > 1 ? info.height : 1;
    const int32_t x2 = x1 + bw - 1 > 1023 ? 1023 : x1 + bw - 1;
    const int32_t y2 = y1 + bh - 1 > 511 ? 511 : y1 + bh - 1;
    State& st = g_state;
    if (!st.band_valid) {
        st.band = Rect{x1, y1, x2, y2};
        st.band_valid = 1;
        return;
    }
    st.band.x1 = x1 < st.band.x1 ? x1 : st.band.x1;
    st.band.y1 = y1 < st.band.y1 ? y1 : st.band.y1;
    st.band.x2 = x2 > st.band.x2 ? x2 : st.band.x2;
    st.band.y2 = y2 > st.band.y2 ? y2 : st.band.y2;
}

// Called on CPU writes; it acts only when the display switches into or out of 24-bit output.
void depth24_upload_policy(void) {
    State& st = g_state;
    const int32_t now24 = gpu_display_is_depth24() ? 1 : 0;
    if (!st.depth24 && now24) {
        // Rectangles queued while the GPU had drawn nothing would be lost
        // with the queue: upload them before it is emptied.
        flush_cpu_upload();
        ensure_cpu();
        // If there was no context, the flush above uploaded nothing, and the queued rectangles are
        // dropped here.
        st.queue_count = 0;
        st.band_valid = 0;
    } else if (st.depth24 && !now24) {
        // On leaving 24-bit output, the band is cleared to zero in the hi-res colour, the stencil
        // and the raw mirror. Pack and present are then marked so that later readers and the
        // present see the zeros.
        if (st.raster_ok && st.band_valid) {
            const Rect b = st.band;
            const int s = st.scale;
            flush_flat_batch();
            flush_tex_batch();
            glDisable(GL_BLEND);
            glDisable(GL_STENCIL_TEST);
            glEnable(GL_SCISSOR_TEST);
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            glClearStencil(0);
            glStencilMask(0xFF);
            glBindFramebuffer(GL_FRAMEBUFFER, g_obj.hires_fbo);
            glScissor(b.x1 * s, b.y1 * s, (b.x2 - b.x1 + 1) * s, (b.y2 - b.y1 + 1) * s);
            glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            restore_gl_state();
            // An integer image cannot be cleared with glClear: zeros are uploaded.
            const int32_t w = b.x2 - b.x1 + 1, h = b.y2 - b.y1 + 1;
            // g_convert holds 1024 x 512 x 4 bytes, so it has room for any band as 16-bit zeros.
            memset(g_convert, 0, size_t(w) * size_t(h) * sizeof(uint16_t));
            glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
            glBindTexture(GL_TEXTURE_2D, g_obj.raw_tex);
            glTexSubImage2D(GL_TEXTURE_2D, 0, b.x1, b.y1, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, g_convert);
            glBindTexture(GL_TEXTURE_2D, 0);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            pack_add(b.x1, b.y1, b.x2, b.y2);
            present_dirty_mark(b.x1, b.y1, b.x2, b.y2);
            st.band_valid = 0;
        }
        flush_cpu_upload();
        gpu_depth24_upload_span_reset();
        gl_renderer_invalidate_present();
    }
    st.depth24 = now24;
}

// `out` must hold 1024s x 512s RGBA bytes. Rows start at framebuffer row 0 and are packed tightly.
void read_hires(uint8_t* out) {
    const int s = g_state.scale;
    glBindFramebuffer(GL_FRAMEBUFFER, g_obj.hires_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 1024 * s, 512 * s, GL_RGBA, GL_UNSIGNED_BYTE, out);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// One stencil byte per hi-res pixel, which is 1024s x 512s bytes.
void read_hires_stencil(uint8_t* out) {
    const int s = g_state.scale;
    glBindFramebuffer(GL_FRAMEBUFFER, g_obj.hires_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 1024 * s, 512 * s, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, out);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Reads the mirror as it stands: the pending pack box and queued uploads are not flushed first.
void read_raw_mirror(uint16_t* out) {
    glBindFramebuffer(GL_FRAMEBUFFER, g_obj.raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// ---- backend slots of this file ---------------------------------------------

void glb_init(uint16_t* vram) {
    State& st = g_state;
    // The same buffer is handed to sw_renderer_init below, so the sw_* calls and the uploads here
    // share one CPU copy.
    st.vram = vram;
    // The same reset as the software rasteriser's, so that both agree.
    flush_flat_batch();
    flush_tex_batch();
    st.area_x1 = st.area_y1 = 0;
    st.area_x2 = 1023;
    st.area_y2 = 511;
    st.semi_enable = st.semi_mode = 0;
    st.mask_set = st.mask_check = 0;
    st.twin_mask_x = st.twin_mask_y = st.twin_off_x = st.twin_off_y = 0;
    st.mod_r = st.mod_g = st.mod_b = 128;
    st.mod_raw = 0;
    st.filter = 0;
    draw_reset_window();
    sw_renderer_init(vram);
}

void glb_vram_write(int32_t x, int32_t y, uint16_t value) {
    sw_vram_write(x, y, value);
    // Runs before queueing, because entering 24-bit output empties the queue. The pixel is queued
    // after that happens, so it is not lost.
    depth24_upload_policy();
    // Coordinates are wrapped to VRAM, so this single-pixel rectangle always lies inside it.
    up_add(x & 1023, y & 511, x & 1023, y & 511);
}

uint16_t glb_vram_read(int32_t x, int32_t y) {
    // Every CPU-side read first pulls in GPU draws, so a pixel drawn by the GPU reads back as
    // drawn.
    ensure_cpu();
    return sw_vram_read(x, y);
}

void glb_vram_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* words) {
    State& st = g_state;
    sw_vram_transfer_in(x, y, w, h, words);
    depth24_upload_policy();
    bool scanout = false;
    if (st.depth24 && gpu_display_is_depth24()) {
        depth24_mark_scanout_band();
        scanout = st.band_valid && depth24_is_scanout_transfer(x, y, w, h, st.band);
    }
    // A transfer judged to be a scanout frame in 24-bit output is not queued for upload. A full
    // 1024 x 512 transfer is still queued, and the band is restarted from the current display.
    if (!scanout) {
        up_add_transfer(x, y, w, h);
    } else if (w >= 1024 && h >= 512) {
        up_add_transfer(x, y, w, h);
        st.band_valid = 0;
        depth24_mark_scanout_band();
    }
    // The event keeps the unwrapped end corners of the transfer.
    coh_record(GL_COH_UPLOAD, x, y, x + w - 1, y + h - 1);
}

void glb_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out) {
    ensure_cpu();
    sw_vram_transfer_out(x, y, w, h, out);
}

int32_t glb_render_display(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    ensure_cpu();
    return sw_render_display(out, stride, x, y, w, h);
}

int32_t glb_render_display_hires(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    ensure_cpu();
    return sw_render_display_hires(out, stride, x, y, w, h);
}

} // namespace gl_render

using namespace gl_render;

extern "C" {

void gl_renderer_sync_cpu(void) {
    ensure_cpu();
}

void gl_renderer_flush_cpu_uploads(void) {
    if (!g_state.raster_ok)
        return;
    flush_flat_batch();
    flush_tex_batch();
    flush_cpu_upload();
}

// After a savestate load the CPU copy has been replaced wholesale, so all of it is uploaded at
// once. depth24 is then set straight from the restored display, so the next write's policy sees no
// switch, clears no band and does not flush again.
void gl_renderer_restage_vram_after_savestate(void) {
    State& st = g_state;
    if (!st.raster_ok || !st.vram)
        return;
    st.queue_count = 0;
    st.band_valid = 0;
    st.depth24 = 0;
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    if (gpu_display_is_depth24()) {
        st.depth24 = 1;
        depth24_mark_scanout_band();
    }
    if (st.cpu_auth_dual)
        st.gpu_dirty = 0;
}

// Turning the mode on also drops any pending readback.
void gl_renderer_set_cpu_auth_dual(int on) {
    g_state.cpu_auth_dual = on ? 1 : 0;
    if (on)
        g_state.gpu_dirty = 0;
}

int gl_renderer_cpu_auth_dual(void) {
    return g_state.cpu_auth_dual;
}

void gl_renderer_runtime_diag(uint64_t out[6]) {
    memcpy(out, g_state.runtime, sizeof g_state.runtime);
}

void gl_renderer_invalidate_present(void) {
    memset(g_state.present_dirty, 0xFF, sizeof g_state.present_dirty);
    g_state.last_present_path = -1;
    g_state.forced_presents = kForcedPresents;
    present_forget_history();
}

uint64_t gl_renderer_coh_total(void) {
    return g_coh_total;
}

// Returns 0 for a sequence number not yet recorded or already overwritten. Valid numbers run from
// g_coh_total - kCohRing to g_coh_total - 1.
int gl_renderer_coh_get(uint64_t seq, GlCoherenceEvent* out) {
    if (seq >= g_coh_total || g_coh_total - seq > uint64_t(kCohRing))
        return 0;
    *out = g_coh_ring[seq % kCohRing];
    return 1;
}

// Null outputs are skipped. uploads[] gives the queue length and the bounding box of all queued
// rectangles, all zeros when the queue is empty. pack[] gives the valid flag and the box, zeros
// when there is none.
void gl_renderer_diag(int* gpu_dirty, int uploads[5], int pack[5]) {
    const State& st = g_state;
    if (gpu_dirty)
        *gpu_dirty = st.gpu_dirty;
    if (uploads) {
        memset(uploads, 0, sizeof(int) * 5);
        uploads[0] = st.queue_count;
        for (int i = 0; i < st.queue_count; i++) {
            const Rect& q = st.queue[i];
            uploads[1] = i == 0 || q.x1 < uploads[1] ? q.x1 : uploads[1];
            uploads[2] = i == 0 || q.y1 < uploads[2] ? q.y1 : uploads[2];
            uploads[3] = i == 0 || q.x2 > uploads[3] ? q.x2 : uploads[3];
            uploads[4] = i == 0 || q.y2 > uploads[4] ? q.y2 : uploads[4];
        }
    }
    if (pack) {
        pack[0] = st.pack_valid;
        pack[1] = st.pack_valid ? st.pack.x1 : 0;
        pack[2] = st.pack_valid ? st.pack.y1 : 0;
        pack[3] = st.pack_valid ? st.pack.x2 : 0;
        pack[4] = st.pack_valid ? st.pack.y2 : 0;
    }
}

} // extern "C"
