// The typical frame the hardware renderers' benchmarks draw through the
// renderer switch (the software rasteriser's benchmark draws the same one
// directly): 2,000 small textured triangles, half Gouraud-shaded, then 200
// 16x16 sprites, over a 4-bit texture page at x 512 with its CLUT at row 480.
#pragma once

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/software/sw_renderer.h"

#include <stdint.h>

#include <chrono>

namespace typical_frame {

const int32_t kPage4 = 8; // x 512, 4-bit

inline void textures() {
    uint16_t* vram = gpu_get_vram();
    for (int y = 0; y < 256; y++)
        for (int x = 512; x < 768; x++)
            vram[y * 1024 + x] = uint16_t((x * 7 + y * 13) | 1);
    for (int i = 0; i < 16; i++)
        vram[480 * 1024 + i] = uint16_t(i * 0x0842 + 1);
    gr_set_draw_area(0, 0, 1023, 511);
}

inline void frame(bool semi_sprites) {
    for (int i = 0; i < 2000; i++) {
        int32_t x = (i * 37) % 306, y = (i * 53) % 226;
        if (i & 1)
            gr_draw_textured_triangle(x, y, 0, 0, x + 14, y, 14, 0, x, y + 14, 0, 14, 0, 480, kPage4);
        else
            gr_draw_shaded_textured_triangle(x, y, 0, 0, 0x808080, x + 14, y, 14, 0, 0x404040, x, y + 14, 0, 14,
                                             0xFFFFFF, 0, 480, kPage4, 0);
    }
    gr_set_semi_transparency(semi_sprites ? 1 : 0, 0);
    for (int i = 0; i < 200; i++)
        gr_draw_textured_rect((i * 41) % 304, (i * 29) % 224, 16, 16, 0, 0, 0, 480, kPage4);
    gr_set_semi_transparency(0, 0);
}

// Seconds per typical frame on the software rasteriser at `scale`, the
// baseline the hardware figures are divided by.
inline double software_frame_seconds(int32_t scale, bool semi) {
    gr_set_backend(0);
    gpu_init();
    sw_renderer_set_scale(scale);
    textures();
    const int frames = 20;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; i++)
        frame(semi);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / frames;
    sw_renderer_set_scale(1);
    return seconds;
}

} // namespace typical_frame
