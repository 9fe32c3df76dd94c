// Wide surfaces of the native-wide widescreen mode: beside VRAM, one buffer
// per displayed framebuffer (keyed by its VRAM x, at most four), as tall as
// VRAM and as wide as the presented wide picture, with the 4:3 view at a
// fixed margin from its left edge. The rasterisers draw every primitive a
// third time into the current one (the wide pass) without the horizontal
// draw-area clip, so what the game draws beyond the 4:3 edges survives.
//
// Surfaces live until the width or the scale changes; their content
// persists between frames, so a margin keeps what was drawn there until it
// is overdrawn or cleared. A fifth framebuffer, or a failed allocation, gets
// no surface: its wide pass is skipped and callers fall back to 4:3.
#include "gpu/software/sw_internal.h"
#include "gpu/software/sw_renderer.h"
#include "gpu/widescreen/widescreen.h"

#include <stdlib.h>

uint16_t* g_wide_surf[4] = {nullptr, nullptr, nullptr, nullptr};
int32_t g_wide_base[4] = {-1, -1, -1, -1};
uint16_t* g_wide_cur = nullptr;
int32_t g_wide_w = 0, g_wide_off = 0, g_wide_cur_base = 0;

extern "C" {
int32_t g_ws_bd_stretch_on = 1;
int32_t g_ws_bd_stretch_pct = 0;
}

namespace {

inline uint32_t argb(uint16_t p) {
    const uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
    return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 | ((b << 3) | (b >> 2));
}

inline int64_t surface_pixels() {
    return int64_t(g_scale) * g_wide_w * g_scale * 512;
}

// The surface of framebuffer x, or null; never allocates.
uint16_t* find_surface(int32_t x) {
    if (g_wide_w <= 0)
        return nullptr;
    for (int i = 0; i < 4; i++)
        if (g_wide_surf[i] && g_wide_base[i] == x)
            return g_wide_surf[i];
    return nullptr;
}

// The surface of framebuffer x, allocated black in the lowest free slot when
// it has none yet. No surface is evicted for a fifth framebuffer.
uint16_t* wide_surf_for(int32_t x) {
    if (g_wide_w <= 0)
        return nullptr;
    if (uint16_t* s = find_surface(x))
        return s;
    for (int i = 0; i < 4; i++) {
        if (g_wide_surf[i])
            continue;
        uint16_t* s = static_cast<uint16_t*>(calloc(size_t(surface_pixels()), sizeof(uint16_t)));
        if (!s)
            return nullptr;
        g_wide_surf[i] = s;
        g_wide_base[i] = x;
        return s;
    }
    return nullptr;
}

// Fills columns [x0, x1) of the surface rows that 1x rows [y, y + height)
// cover at the current scale.
void fill_rows(uint16_t* surface, int32_t y, int32_t height, int32_t x0, int32_t x1, uint16_t colour) {
    const int64_t s = g_scale, w = s * g_wide_w;
    int64_t first = s * y, end = s * (int64_t(y) + height);
    if (first < 0)
        first = 0;
    if (end > s * 512)
        end = s * 512;
    for (int64_t r = first; r < end; r++) {
        uint16_t* row = surface + r * w;
        for (int64_t c = x0; c < x1; c++)
            row[c] = colour;
    }
}

} // namespace

void sw_wide_drop_surfaces(void) {
    for (int i = 0; i < 4; i++) {
        free(g_wide_surf[i]);
        g_wide_surf[i] = nullptr;
        g_wide_base[i] = -1;
    }
    g_wide_cur = nullptr;
}

bool sw_wide_target(RasterTarget* out) {
    if (!g_wide_cur)
        return false;
    const int32_t s = g_scale;
    *out =
        RasterTarget{g_wide_cur, s * g_wide_w, s * 512, s, 0, s * g_clip_y1, s * g_wide_w - 1, s * g_clip_y2 + s - 1};
    return true;
}

bool sw_wide_stretch(WideStretch* out) {
    const int32_t m = g_wide_w - 2 * g_wide_off;
    if (!g_ws_bd_stretch_on || g_wide_w <= 0 || m <= 0 || !psx_ws_prim_in_backdrop())
        return false;
    out->factor = g_ws_bd_stretch_pct > 0 ? float(g_ws_bd_stretch_pct) / 100.0f : float(g_wide_w) / float(m);
    out->centre = float(g_wide_cur_base) + float(m) * 0.5f;
    return true;
}

void wide_put_block_opaque(int32_t x, int32_t y, uint16_t colour) {
    RasterTarget t;
    if (!sw_wide_target(&t))
        return;
    const int64_t s = t.scale;
    const int64_t left = s * (int64_t(x) + g_wide_off - g_wide_cur_base), top = s * y;
    for (int64_t i = 0; i < s; i++) {
        const int64_t py = top + i;
        if (py < t.clip_y1 || py > t.clip_y2 || py < 0 || py >= t.height)
            continue;
        for (int64_t j = 0; j < s; j++) {
            const int64_t px = left + j;
            if (px >= 0 && px < t.width)
                sw_put_pixel(t, int32_t(px), int32_t(py), colour);
        }
    }
}

extern "C" {

void sw_wide_configure(int32_t width, int32_t margin) {
    if (width > 0 && width == g_wide_w) {
        g_wide_off = margin;
        return;
    }
    sw_wide_drop_surfaces();
    g_wide_w = width > 0 ? width : 0;
    g_wide_off = width > 0 ? margin : 0;
}

void sw_wide_set_target(int32_t framebuffer_x) {
    g_wide_cur = wide_surf_for(framebuffer_x);
    g_wide_cur_base = framebuffer_x;
}

void sw_wide_disable_target(void) {
    g_wide_cur = nullptr;
}

void sw_wide_clear(int32_t framebuffer_x, int32_t y, int32_t height, uint16_t colour) {
    uint16_t* surface = wide_surf_for(framebuffer_x);
    if (surface)
        fill_rows(surface, y, height, 0, g_scale * g_wide_w, colour);
}

void sw_wide_clear_margins(int32_t framebuffer_x, int32_t y, int32_t height, uint16_t colour, int32_t sides) {
    uint16_t* surface = wide_surf_for(framebuffer_x);
    const int32_t m = g_scale * g_wide_off, w = g_scale * g_wide_w;
    if (!surface || m <= 0 || 2 * m >= w)
        return;
    if (sides & 1)
        fill_rows(surface, y, height, 0, m, colour);
    if (sides & 2)
        fill_rows(surface, y, height, w - m, w, colour);
}

int32_t sw_render_wide_display(uint32_t* out, int32_t stride_bytes, int32_t framebuffer_x, int32_t y, int32_t height) {
    const uint16_t* surface = find_surface(framebuffer_x);
    const int64_t s = g_scale, w = s * g_wide_w, rows = s * height;
    if (!surface || !out || w <= 0 || rows <= 0)
        return 0;
    for (int64_t k = 0; k < rows; k++) {
        int64_t r = s * y + k;
        r = r < 0 ? 0 : r > s * 512 - 1 ? s * 512 - 1 : r;
        const uint16_t* src = surface + r * w;
        uint32_t* dst = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + k * stride_bytes);
        for (int64_t c = 0; c < w; c++)
            dst[c] = argb(src[c]);
    }
    return int32_t(w * rows);
}

int32_t sw_wide_dump_full(uint32_t* out, int32_t capacity, int32_t* width, int32_t* height, int32_t framebuffer_x) {
    const uint16_t* surface = find_surface(framebuffer_x);
    const int64_t total = surface_pixels();
    if (!surface || !out || g_wide_w <= 0 || capacity < total)
        return 0;
    for (int64_t i = 0; i < total; i++)
        out[i] = argb(surface[i]);
    if (width)
        *width = g_scale * g_wide_w;
    if (height)
        *height = g_scale * 512;
    return int32_t(total);
}

int32_t sw_wide_width(void) {
    return g_wide_w;
}

} // extern "C"
