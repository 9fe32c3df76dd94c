// Software rasteriser fill rate (million pixels per second, counted on every
// surface drawn, so scale 4 counts 1 + 16 pixels per VRAM pixel) for each
// primitive kind, at scale 1 and scale 4, and one typical frame: 2,000 mixed
// textured triangles and 200 sprites covering a 320x240 screen about three
// times over, also with a native-wide surface.
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/software/sw_renderer.h"

#include <benchmark/benchmark.h>

namespace {

enum Kind { FLAT, GOURAUD, CLUT4, DIRECT15, SEMI, SPRITE };

const int32_t kPage4 = 8;           // x 512, 4-bit
const int32_t kPage15 = 9 | 2 << 7; // x 576, 15-bit

void setup(int32_t scale) {
    gr_set_backend(0);
    gpu_init();
    sw_renderer_set_scale(scale);
    sw_set_draw_area(0, 0, 1023, 511);
    uint16_t* vram = gpu_get_vram();
    // A texture of mixed texels (a few transparent) and a CLUT.
    for (int y = 0; y < 256; y++)
        for (int x = 512; x < 768; x++)
            vram[y * 1024 + x] = uint16_t((x * 7 + y * 13) | 1);
    for (int i = 0; i < 16; i++)
        vram[480 * 1024 + i] = uint16_t(i * 0x0842 + 1);
}

// 64x64 right triangles (2,048 pixels each at 1x) across a 320x240 screen.
void draw(Kind kind, int i) {
    int32_t x = (i * 37) % 256, y = (i * 53) % 176;
    switch (kind) {
    case FLAT:
        sw_draw_flat_triangle(x, y, x + 64, y, x, y + 64, 0x1234);
        break;
    case GOURAUD:
        sw_draw_gouraud_triangle(x, y, 0x001F, x + 64, y, 0x03E0, x, y + 64, 0x7C00);
        break;
    case CLUT4:
        sw_draw_textured_triangle(x, y, 0, 0, x + 64, y, 63, 0, x, y + 64, 0, 63, 0, 480, kPage4);
        break;
    case DIRECT15:
        sw_draw_textured_triangle(x, y, 0, 0, x + 64, y, 63, 0, x, y + 64, 0, 63, 0, 0, kPage15);
        break;
    case SEMI:
        sw_set_semi_transparency(1, 0);
        sw_draw_flat_triangle(x, y, x + 64, y, x, y + 64, 0x1234);
        sw_set_semi_transparency(0, 0);
        break;
    case SPRITE: // 32x64, the same 2,048 pixels
        sw_draw_textured_rect(x, y, 32, 64, 0, 0, 0, 480, kPage4);
        break;
    }
}

void BM_Fill(benchmark::State& state) {
    Kind kind = Kind(state.range(0));
    int32_t scale = int32_t(state.range(1));
    setup(scale);
    int i = 0;
    for (auto _ : state)
        draw(kind, i++);
    double pixels = 2048.0 * (1 + (scale > 1 ? scale * scale : 0));
    state.counters["Mpix/s"] =
        benchmark::Counter(double(state.iterations()) * pixels / 1e6, benchmark::Counter::kIsRate);
    sw_renderer_set_scale(1);
}
BENCHMARK(BM_Fill)->ArgNames({"kind", "scale"})->ArgsProduct({{FLAT, GOURAUD, CLUT4, DIRECT15, SEMI, SPRITE}, {1, 4}});

// Triangles of about 100 pixels, half 4-bit CLUT textured, half Gouraud
// textured; 16x16 sprites: about 250,000 pixels at 1x.
// With `wide`, in native-wide mode: every primitive is drawn a third time,
// into a 424-wide surface with the 4:3 view 52 columns in.
void typical_frame(benchmark::State& state, bool wide) {
    int32_t scale = int32_t(state.range(0));
    setup(scale);
    if (wide) {
        sw_wide_configure(424, 52);
        sw_wide_set_target(0);
    }
    for (auto _ : state) {
        for (int i = 0; i < 2000; i++) {
            int32_t x = (i * 37) % 306, y = (i * 53) % 226;
            if (i & 1)
                sw_draw_textured_triangle(x, y, 0, 0, x + 14, y, 14, 0, x, y + 14, 0, 14, 0, 480, kPage4);
            else
                sw_draw_shaded_textured_triangle(x, y, 0, 0, 0x808080, x + 14, y, 14, 0, 0x404040, x, y + 14, 0, 14,
                                                 0xFFFFFF, 0, 480, kPage4, 0);
        }
        for (int i = 0; i < 200; i++)
            sw_draw_textured_rect((i * 41) % 304, (i * 29) % 224, 16, 16, 0, 0, 0, 480, kPage4);
    }
    sw_wide_configure(0, 0);
    sw_renderer_set_scale(1);
}

void BM_TypicalFrame(benchmark::State& state) {
    typical_frame(state, false);
}
BENCHMARK(BM_TypicalFrame)->ArgName("scale")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_TypicalFrameWide(benchmark::State& state) {
    typical_frame(state, true);
}
BENCHMARK(BM_TypicalFrameWide)->ArgName("scale")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
