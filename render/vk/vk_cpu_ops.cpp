// The backend operations that work on the GPU core's `vram` first: fills,
// pixel and block access, display conversion, with the upload and read-back
// rules that keep the GPU copy in step, including 24-bit video, whose
// frames are presented from `vram` and so never need the trip up.
#include "gpu/gpu.h"
#include "gpu/software/sw_renderer.h"
#include "render/vk/vk_state.h"

#include <string.h>

namespace vk_render {

namespace {

bool s_depth24_skip_up;
DirtyBox s_d24_skip_fb;

// Entering or leaving 24-bit mode drops the queued rectangles: what 24-bit
// video writes is presented from `vram`. Rectangles queued before the
// switch are uploaded first, or a texture sent just before would be missing
// on the GPU and the next read-back would overwrite `vram` with it.
void depth24_transition(void) {
    const bool d = gpu_display_is_depth24() != 0;
    if (d != s_depth24_skip_up) {
        flush_cpu_upload();
        s_up.count = 0;
        s_d24_skip_fb.valid = false;
        if (!d)
            gpu_depth24_upload_span_reset();
    }
    s_depth24_skip_up = d;
}

} // namespace

Box depth24_band(const GpuDisplayInfo& info) {
    const int32_t bw = (3 * info.width + 1) >> 1;
    return Box{info.x & 1023, info.y & 511, bw > 8 ? bw : 8, info.height > 1 ? info.height : 1};
}

bool depth24_frame_transfer(int32_t x, int32_t y, int32_t w, int32_t h, const GpuDisplayInfo& info) {
    if (w <= 256 && h <= 256)
        return false;
    const Box b = depth24_band(info);
    const int32_t tx = x & 1023, ty = y & 511;
    if (!(tx + w > b.x && tx < b.x + b.w && ty + h > b.y && ty < b.y + b.h))
        return false;
    return (h >= b.h - 8 && h <= b.h + 16 && w >= (3 * b.w) >> 2) || int64_t(w) * h >= (int64_t(b.w) * b.h) >> 1;
}

void depth24_mark_scanout_band(void) {
    if (!gpu_display_is_depth24())
        return;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const Box b = depth24_band(info);
    const int32_t x2 = (b.x + b.w < 1024 ? b.x + b.w : 1024) - 1;
    const int32_t y2 = (b.y + b.h < 512 ? b.y + b.h : 512) - 1;
    if (x2 < b.x || y2 < b.y)
        return;
    DirtyBox& f = s_d24_skip_fb;
    if (!f.valid) {
        f = DirtyBox{true, b.x, b.y, x2, y2};
        return;
    }
    f.x1 = b.x < f.x1 ? b.x : f.x1;
    f.y1 = b.y < f.y1 ? b.y : f.y1;
    f.x2 = x2 > f.x2 ? x2 : f.x2;
    f.y2 = y2 > f.y2 ? y2 : f.y2;
}

DirtyBox depth24_scanout_band(void) {
    return s_d24_skip_fb;
}

void vkb_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
    sw_fill_rect(x, y, w, h, colour);
    // The software fill wraps at the VRAM edges; queueing the wrapped parts
    // too keeps both copies equal.
    if (g.ctx_ok)
        up_add_transfer(x, y, w, h);
}

int32_t vkb_render_display(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    ensure_cpu();
    return sw_render_display(out, stride, x, y, w, h);
}

int32_t vkb_render_display_hires(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    ensure_cpu();
    return sw_render_display_hires(out, stride, x, y, w, h);
}

void vkb_vram_write(int32_t x, int32_t y, uint16_t word) {
    sw_vram_write(x, y, word);
    if (!g.ctx_ok)
        return;
    depth24_transition();
    up_add(x & 1023, y & 511, x & 1023, y & 511);
}

uint16_t vkb_vram_read(int32_t x, int32_t y) {
    ensure_cpu();
    const uint16_t* vram = bound_vram();
    return vram ? vram[size_t(y & 511) * 1024 + size_t(x & 1023)] : 0;
}

void vkb_vram_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* words) {
    sw_vram_transfer_in(x, y, w, h, words);
    if (!g.ctx_ok)
        return;
    depth24_transition();
    if (!s_depth24_skip_up || w <= 0 || h <= 0) {
        up_add_transfer(x, y, w, h);
        return;
    }
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (!depth24_frame_transfer(x, y, w, h, info)) {
        up_add_transfer(x, y, w, h);
        return;
    }
    // A displayed 24-bit frame is presented from `vram`; only one covering
    // all of VRAM is worth the upload.
    if (w >= 1024 && h >= 512) {
        up_add_transfer(x, y, w, h);
        s_d24_skip_fb.valid = false;
    }
    depth24_mark_scanout_band();
}

void vkb_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out) {
    ensure_cpu();
    if (w <= 0 || h <= 0)
        return;
    const uint16_t* vram = bound_vram();
    if (!vram) {
        memset(out, 0, size_t(w) * size_t(h) * 2);
        return;
    }
    for (int32_t j = 0; j < h; j++) {
        const uint16_t* row = vram + size_t((y + j) & 511) * 1024;
        for (int32_t i = 0; i < w; i++)
            out[size_t(j) * w + i] = row[(x + i) & 1023];
    }
}

void depth24_reset(void) {
    s_depth24_skip_up = false;
    s_d24_skip_fb.valid = false;
}

namespace {

void restage(void) {
    if (!g.ctx_ok || !bound_vram())
        return;
    s_up.count = 0;
    depth24_reset();
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    if (gpu_display_is_depth24()) {
        s_depth24_skip_up = true;
        depth24_mark_scanout_band();
    }
}

} // namespace

} // namespace vk_render

extern "C" void vk_renderer_restage_vram_after_savestate(void) {
    vk_render::restage();
}
