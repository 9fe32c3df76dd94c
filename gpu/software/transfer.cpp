// Pixel traffic between VRAM and the rest of the system: single pixels,
// rectangle transfers in and out (which keep the hi-res surface coherent by
// replicating each pixel into its s x s block), and the ARGB read-outs of a
// display area at 1x and at the internal scale.
#include "gpu/software/sw_internal.h"
#include "gpu/software/sw_renderer.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Widens each 5-bit channel to 8 bits by copying its top three bits into the low three, so 31
// gives 255, 0 gives 0 and 16 gives 132; the low five bits of the pixel become the red byte, and
// alpha is always opaque.
inline uint32_t argb(uint16_t p) {
    uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
    return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
}

// Row k of the caller's buffer, stepped in bytes so the stride need not be a multiple of four; the
// 64-bit k keeps the offset from overflowing on large hi-res outputs.
inline uint32_t* out_row(uint32_t* out, int32_t stride_bytes, int64_t k) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + k * stride_bytes);
}

// Fills the s x s block whose corner is (s*x, s*y), wrapping each index by the hi-res size; at s =
// 2, pixel (3, 1) covers columns 6-7 of rows 2-3.
void hr_fill_block(int32_t x, int32_t y, uint16_t pixel) {
    int64_t s = g_scale;
    for (int64_t m = 0; m < s; m++)
        for (int64_t i = 0; i < s; i++)
            g_hr[((s * y + m) % g_hr_h) * g_hr_w + (s * x + i) % g_hr_w] = pixel;
}

// Every VRAM pixel to its block: one row expanded once and copied s times.
void hr_rebuild_from_vram() {
    int32_t s = g_scale;
    // If this allocation fails, each row falls back to filling its blocks pixel by pixel.
    uint16_t* expanded = static_cast<uint16_t*>(malloc(size_t(g_hr_w) * sizeof(uint16_t)));
    for (int32_t y = 0; y < 512; y++) {
        const uint16_t* src = g_vram + y * 1024;
        if (!expanded) {
            for (int32_t x = 0; x < 1024; x++)
                hr_fill_block(x, y, src[x]);
            continue;
        }
        for (int32_t x = 0; x < 1024; x++)
            for (int32_t i = 0; i < s; i++)
                expanded[x * s + i] = src[x];
        // All s hi-res rows of VRAM row y receive the same expanded row.
        for (int32_t m = 0; m < s; m++)
            memcpy(g_hr + int64_t(s * y + m) * g_hr_w, expanded, size_t(g_hr_w) * sizeof(uint16_t));
    }
    free(expanded);
}

} // namespace

extern "C" {

void sw_vram_write(int32_t x, int32_t y, uint16_t pixel) {
    if (!g_vram)
        return;
    // Coordinates wrap to the 1024 x 512 area, so x = 1025 writes column 1.
    x &= 0x3FF;
    y &= 0x1FF;
    g_vram[y * 1024 + x] = pixel;
    if (g_psx_vram_dirty_tracking)
        gpu_vram_dirty_mark_row_impl(uint32_t(y));
    // Keeps the hi-res copy in step with the 1x pixel just written.
    if (g_hr)
        hr_fill_block(x, y, pixel);
}

uint16_t sw_vram_read(int32_t x, int32_t y) {
    // Returns 0 when there is no VRAM.
    return g_vram ? g_vram[(y & 0x1FF) * 1024 + (x & 0x3FF)] : 0;
}

void sw_vram_transfer_in(int32_t x, int32_t y, int32_t width, int32_t height, const uint16_t* pixels) {
    if (height <= 0 || width <= 0 || !pixels || !g_vram)
        return;
    // A full-VRAM upload is one copy with everything marked dirty; the hi-res surface is rebuilt
    // row by row rather than block by block, and only at scale 2 or more.
    if (x == 0 && y == 0 && width == 1024 && height == 512) {
        memcpy(g_vram, pixels, 1024 * 512 * sizeof(uint16_t));
        gpu_vram_dirty_mark_all();
        if (g_hr && g_scale >= 2)
            hr_rebuild_from_vram();
        return;
    }
    int32_t x0 = x & 0x3FF, y0 = y & 0x1FF;
    // This row-copy path is taken only without a hi-res surface and when the rectangle does not
    // wrap; it marks one dirty rectangle.
    if (!g_hr && x0 + width <= 1024 && y0 + height <= 512) {
        for (int32_t k = 0; k < height; k++)
            memcpy(g_vram + (y0 + k) * 1024 + x0, pixels + int64_t(k) * width, size_t(width) * sizeof(uint16_t));
        gpu_vram_dirty_mark_rect(x0, y0, width, height);
        return;
    }
    // Wraps rows and columns separately: x = 1020 with width 8 writes columns 1020-1023, then 0-3.
    // The source stays packed with stride width.
    for (int32_t k = 0; k < height; k++) {
        int32_t row = (y + k) & 0x1FF;
        for (int32_t l = 0; l < width; l++) {
            int32_t col = (x + l) & 0x3FF;
            uint16_t pixel = pixels[int64_t(k) * width + l];
            g_vram[row * 1024 + col] = pixel;
            if (g_hr)
                hr_fill_block(col, row, pixel);
        }
        if (g_psx_vram_dirty_tracking)
            gpu_vram_dirty_mark_row_impl(uint32_t(row));
    }
}

void sw_vram_transfer_out(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t* out) {
    if (height <= 0 || width <= 0 || !out || !g_vram)
        return;
    if (x == 0 && y == 0 && width == 1024 && height == 512) {
        memcpy(out, g_vram, 1024 * 512 * sizeof(uint16_t));
        return;
    }
    int32_t x0 = x & 0x3FF, y0 = y & 0x1FF;
    // A rectangle that does not wrap is copied a row at a time.
    if (x0 + width <= 1024 && y0 + height <= 512) {
        for (int32_t k = 0; k < height; k++)
            memcpy(out + int64_t(k) * width, g_vram + (y0 + k) * 1024 + x0, size_t(width) * sizeof(uint16_t));
        return;
    }
    for (int32_t k = 0; k < height; k++)
        for (int32_t l = 0; l < width; l++)
            out[int64_t(k) * width + l] = g_vram[((y + k) & 0x1FF) * 1024 + ((x + l) & 0x3FF)];
}

// Returns the number of pixels written, or 0 when nothing is drawn.
int32_t sw_render_display(uint32_t* out, int32_t stride_bytes, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (width < 1 || height < 1 || !out || !g_vram)
        return 0;
    for (int32_t k = 0; k < height; k++) {
        uint32_t* dst = out_row(out, stride_bytes, k);
        const uint16_t* src = g_vram + ((y + k) & 0x1FF) * 1024;
        for (int32_t l = 0; l < width; l++)
            dst[l] = argb(src[(x + l) & 0x3FF]);
    }
    return width * height;
}

int32_t sw_render_display_hires(uint32_t* out, int32_t stride_bytes, int32_t x, int32_t y, int32_t width,
                                int32_t height) {
    int32_t s = g_scale;
    // Without a hi-res surface, or below scale 2, the output is width x height at 1x, not scaled.
    if (!g_hr || s < 2)
        return sw_render_display(out, stride_bytes, x, y, width, height);
    // The output is s times larger each way: width 320 at scale 3 gives 960 columns.
    int64_t w = int64_t(width) * s, h = int64_t(height) * s;
    if (w <= 0 || h <= 0 || !out)
        return 0;
    for (int64_t k = 0; k < h; k++) {
        uint32_t* dst = out_row(out, stride_bytes, k);
        // The start is wrapped in VRAM space before scaling, and each row and column then wraps by
        // the hi-res size.
        const uint16_t* src = g_hr + ((int64_t(y & 0x1FF) * s + k) % g_hr_h) * g_hr_w;
        for (int64_t l = 0; l < w; l++)
            dst[l] = argb(src[(int64_t(x & 0x3FF) * s + l) % g_hr_w]);
    }
    return int32_t(h * w);
}

} // extern "C"
