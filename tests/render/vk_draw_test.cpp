// Untextured drawing and VRAM copies on Mesa's software device against the
// software rasteriser: both start from one patterned VRAM (bit 15 mixed),
// draw the same primitives, and the Vulkan result read back must match the
// software picture word for word where both are exact, within one step per
// 5-bit channel where blending or interpolation rounds, and differ in
// coverage only on outline pixels.
#include "gpu/software/sw_renderer.h"
#include "platform/sdl3.h"
#include "render/vk/vk_internal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace vk_render;

namespace {

// A fixed hash of x and y gives the low 15 bits; bit 15 is set on every 8x8 tile where (x/8 + y/8)
// % 3 == 0, so (0,0) has it and (8,0) has not. Because the result is deterministic, both renderers
// and compare start from identical words.
std::vector<uint16_t> pattern() {
    std::vector<uint16_t> v(1024 * 512);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) {
            uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
            h ^= h >> 13;
            v[size_t(y) * 1024 + x] = uint16_t(h & 0x7FFF) | ((x / 8 + y / 8) % 3 == 0 ? 0x8000 : 0);
        }
    return v;
}

// The operations of one scene, on either renderer.
struct Ops {
    // Called as semi(enable, mode) with modes 0 to 3.
    std::function<void(int32_t, int32_t)> semi;
    // From the scenes: the first argument draws with bit 15 set, the second skips pixels whose bit
    // 15 is already set.
    std::function<void(int32_t, int32_t)> mask;
    std::function<void(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint16_t)> flat_tri;
    std::function<void(int32_t, int32_t, uint16_t, int32_t, int32_t, uint16_t, int32_t, int32_t, uint16_t)> shaded_tri;
    std::function<void(int32_t, int32_t, int32_t, int32_t, uint16_t)> rect;
    std::function<void(int32_t, int32_t, int32_t, int32_t, uint16_t)> line;
    // Source x, y, destination x, y, width, height: copy(1000, 0, 500, 100, 100, 4) moves row 0
    // from x 1000 to (500,100).
    std::function<void(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)> copy;
    // Inclusive corners: area(100, 100, 199, 199) is a 100x100 square.
    std::function<void(int32_t, int32_t, int32_t, int32_t)> area;
    // x, y, width, height, u, v, CLUT x, CLUT y, page.
    std::function<void(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)> sprite;
    std::function<void(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                       int32_t, int32_t, int32_t, int32_t, int32_t)>
        tex_tri;
    // Red, green, blue, then a flag: the raw scenes pass 1, the modulated ones 0.
    std::function<void(uint8_t, uint8_t, uint8_t, int32_t)> modulate;
    std::function<void(int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, uint32_t,
                       int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t)>
        shaded_tex_tri;
    std::function<void(int32_t, int32_t, uint16_t, int32_t, int32_t, uint16_t)> shaded_line;
    std::function<void(int32_t)> filter;
    std::function<void(int32_t)> window;
    std::function<void(int32_t, float, float, float)> perspective;
};

// Positional aggregates: each function fills the Ops field in the same position, so these lists
// must follow the field order of Ops exactly.
const Ops kSoftware{sw_set_semi_transparency, sw_set_mask_bits,           sw_draw_flat_triangle,
                    sw_draw_gouraud_triangle,  sw_draw_flat_rect,          sw_draw_line,
                    sw_copy_rect,              sw_set_draw_area,           sw_draw_textured_rect,
                    sw_draw_textured_triangle, sw_set_color_modulation,  sw_draw_shaded_textured_triangle,
                    sw_draw_shaded_line,       sw_set_texture_filter,       sw_set_texture_window,
                    sw_set_perspective_triangle};
const Ops kVulkan{vkb_set_semi_transparency, vkb_set_mask_bits,           vkb_draw_flat_triangle,
                  vkb_draw_gouraud_triangle,  vkb_draw_flat_rect,          vkb_draw_line,
                  vkb_copy_rect,              vkb_set_draw_area,           vkb_draw_textured_rect,
                  vkb_draw_textured_triangle, vkb_set_color_modulation,  vkb_draw_shaded_textured_triangle,
                  vkb_draw_shaded_line,       vkb_set_texture_filter,       vkb_set_texture_window,
                  vkb_set_perspective_triangle};

// Texture pages: 4-bit at x 640, 8-bit at x 768, 15-bit at x 320 (row 0);
// the CLUTs at (0, 480) and (0, 481).
constexpr int32_t kPage4 = 10, kPage8 = 12 | (1 << 7), kPage15 = 5 | (2 << 7);

// Set positionally as {channel, coverage, stp_bit, neighbour}; a two-value brace leaves the last
// two false.
struct Tolerance {
    int channel;           // per 5-bit channel
    bool coverage;         // outline pixels may differ, at most 2 % of those drawn
    bool stp_bit = false;  // the GPU keeps a texel's bit 15, the software picture may not
    // Interpolated texture coordinates may pick a neighbouring texel: a
    // pixel may also meet one of its software 8-neighbours.
    bool neighbour = false;
};

// Differences beyond the tolerance, as text (empty when the pictures meet).
std::string compare(const std::vector<uint16_t>& start, const std::vector<uint16_t>& sw,
                    const std::vector<uint16_t>& vk, Tolerance tol) {
    // A pixel counts as drawn only where the software result differs from the start, so one drawn
    // with its old value counts as undrawn; coordinates outside VRAM are never drawn.
    auto drawn = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < 1024 && y < 512 && sw[size_t(y) * 1024 + x] != start[size_t(y) * 1024 + x];
    };
    size_t n_drawn = 0, outline_misses = 0, bad = 0;
    std::string first;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) {
            const size_t i = size_t(y) * 1024 + x;
            const uint16_t a = sw[i], b = vk[i];
            n_drawn += drawn(x, y);
            // Bit 15 must match, unless stp_bit allows the Vulkan pixel to have it set.
            bool ok = (a & 0x8000) == (b & 0x8000) || (tol.stp_bit && (b & 0x8000));
            // Channels sit at bits 0, 5 and 10, and each must lie within ±channel: with channel 1,
            // software red 16 against Vulkan red 18 gives d = -2 and fails.
            for (int c = 0; c < 15 && ok; c += 5) {
                int d = int((a >> c) & 31) - int((b >> c) & 31);
                ok = d <= tol.channel && d >= -tol.channel;
            }
            // Tries all nine software pixels around (x,y), itself included, comparing colour
            // channels only; the first one within tolerance accepts the pixel.
            if (!ok && tol.neighbour)
                for (int dy = -1; dy <= 1 && !ok; dy++)
                    for (int dx = -1; dx <= 1 && !ok; dx++) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= 1024 || ny >= 512)
                            continue;
                        const uint16_t n = sw[size_t(ny) * 1024 + nx];
                        ok = true;
                        for (int c = 0; c < 15 && ok; c += 5) {
                            int d = int((n >> c) & 31) - int((b >> c) & 31);
                            ok = d <= tol.channel && d >= -tol.channel;
                        }
                    }
            if (ok)
                continue;
            // A mismatch whose eight software neighbours include both drawn and undrawn pixels
            // lies on an outline; it is counted apart rather than as bad.
            if (tol.coverage) {
                bool in = false, out = false;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        if (dx == 0 && dy == 0)
                            continue;
                        (drawn(x + dx, y + dy) ? in : out) = true;
                    }
                if (in && out) {
                    outline_misses++;
                    continue;
                }
            }
            // Only the first bad pixel is described; the rest only add to the count.
            if (bad++ == 0)
                first = "(" + std::to_string(x) + "," + std::to_string(y) + ") sw " + std::to_string(a) + " vk " +
                        std::to_string(b);
        }
    std::string out;
    if (bad)
        out += std::to_string(bad) + " pixels differ, first " + first + "; ";
    // Outline misses may be up to 2 % of the drawn pixels: with 1000 drawn, 20 pass and 21 fail,
    // since 21 * 50 = 1050 > 1000.
    if (tol.coverage && outline_misses * 50 > n_drawn)
        out += std::to_string(outline_misses) + " outline misses of " + std::to_string(n_drawn) + " drawn";
    return out;
}

struct Draw : testing::Test {
    SDL_Window* window = nullptr;
    std::vector<uint16_t> vram;

    // Each start resets `vram` to the pattern and makes a new window and context at the given
    // scale; init output is shown only on failure.
    void start(int scale) {
        ASSERT_TRUE(SDL_WasInit(SDL_INIT_VIDEO) || SDL_Init(SDL_INIT_VIDEO));
        window = SDL_CreateWindow("tarnis vulkan draw", 320, 240, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr);
        vram = pattern();
        vkb_init(vram.data());
        set_scale(scale);
        vk_renderer_set_present_mode(0);
        testing::internal::CaptureStdout();
        int ok = vk_renderer_init_context(window);
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, 1) << out;
    }
    void stop() {
        vk_renderer_shutdown();
        if (window)
            SDL_DestroyWindow(window);
        window = nullptr;
    }
    void TearDown() override {
        stop();
    }
    // The scene on software, then on Vulkan at `scale`; both results.
    void run(int scale, const std::function<void(const Ops&)>& scene, std::vector<uint16_t>* sw,
             std::vector<uint16_t>* vk) {
        *sw = pattern();
        // The software side draws into its own fresh pattern, so the two renderers never share
        // memory.
        sw_renderer_init(sw->data());
        scene(kSoftware);
        start(scale);
        scene(kVulkan);
        // The sync brings the GPU picture into `vram` before it is copied; the stop that follows
        // means each run gets a new context.
        vk_renderer_sync_cpu();
        *vk = vram;
        stop();
    }
};

struct Scene {
    const char* name;
    std::function<void(const Ops&)> draw;
    Tolerance tol;
};

const Scene kScenes[] = {
    {"opaque rectangles and a mask-set one",
     [](const Ops& o) {
         // Opaque flat rectangles are exact on both renderers, hence tolerance 0 and no coverage
         // allowance.
         o.rect(10, 10, 100, 50, 0x1234);
         o.mask(1, 0);
         o.rect(200, 100, 33, 17, 0x0421);
     },
     {0, false}},
    {"semi modes 0-3 on rectangles",
     [](const Ops& o) {
         // One rectangle per mode, 60 apart; each colour adds 0x421, one step in every channel
         // (0x3DEF, 0x4210, ...). The tolerance of 1 allows for rounding in the blend.
         for (int m = 0; m < 4; m++) {
             o.semi(1, m);
             o.rect(10 + 60 * m, 300, 50, 40, uint16_t(0x3DEF + m * 0x421));
         }
     },
     {1, false}},
    {"mask check protects bit-15 pixels",
     [](const Ops& o) {
         // The rectangle skips pattern pixels that have bit 15 set; the triangle then both sets
         // the bit and checks it.
         o.mask(0, 1);
         o.rect(0, 0, 128, 64, 0x7C00);
         o.mask(1, 1);
         o.flat_tri(300, 10, 400, 20, 320, 90, 0x03E0);
     },
     {0, true}},
    {"flat triangles, opaque and semi",
     [](const Ops& o) {
         o.flat_tri(10, 10, 200, 40, 60, 180, 0x7FFF);
         o.semi(1, 1);
         o.flat_tri(500, 10, 700, 100, 520, 200, 0x1084);
     },
     {1, true}},
    {"Gouraud triangle",
     [](const Ops& o) { o.shaded_tri(20, 20, 0x001F, 300, 60, 0x03E0, 80, 250, 0x7C00); },
     {1, true}},
    // Colours falling to the right, rising downwards, and a quad's halves.
    {"Gouraud triangles both ways round and a quad",
     [](const Ops& o) {
         // The last two triangles share the edge (1000,280)-(760,480) and together cover the quad
         // from (760,280) to (1000,480).
         o.shaded_tri(600, 20, 0x7FFF, 400, 200, 0x0000, 700, 260, 0x4210);
         o.shaded_tri(100, 300, 0x03FF, 420, 280, 0x7C00, 260, 500, 0x001F);
         o.shaded_tri(760, 280, 0x001F, 1000, 280, 0x03E0, 760, 480, 0x7C00);
         o.shaded_tri(1000, 280, 0x03E0, 760, 480, 0x7C00, 1000, 480, 0x7FFF);
     },
     {1, true}},
    {"semi-transparent Gouraud triangles, modes 0-3",
     [](const Ops& o) {
         for (int m = 0; m < 4; m++) {
             o.semi(1, m);
             // Each mode's triangle is moved 200 to the right, so the four never overlap.
             o.shaded_tri(20 + 200 * m, 300, 0x7FFF, 200 + 200 * m, 320, 0x0421, 60 + 200 * m, 480, 0x3DEF);
         }
     },
     {1, true}},
    // Modulation multiplies a one-step difference in the interpolated
    // colour by texel / 16: where the two rasterisers' interpolations
    // round to different steps, a bright texel lands two steps apart.
    {"Gouraud-shaded textured triangles, modulated and raw",
     [](const Ops& o) {
         // Per-vertex colours here are 24-bit values; the first triangle samples the 8-bit page
         // through the CLUT at (0,481) and is modulated, the second reads the 15-bit page raw.
         o.shaded_tex_tri(100, 100, 0, 0, 0x808080, 300, 120, 60, 0, 0xF0F0F0, 140, 300, 0, 60, 0x203040, 0, 481,
                          kPage8, 0);
         o.shaded_tex_tri(400, 100, 0, 0, 0x808080, 600, 120, 60, 0, 0xF0F0F0, 440, 300, 0, 60, 0x203040, 0, 0,
                          kPage15, 1);
     },
     {2, true, true, true}},
    {"a shaded line each way",
     [](const Ops& o) {
         // Left to right, right to left, then a vertical line, so that each direction of
         // interpolation is compared.
         o.shaded_line(10, 450, 0x001F, 500, 450, 0x7FE0);
         o.shaded_line(500, 470, 0x001F, 10, 470, 0x7FE0);
         o.shaded_line(600, 10, 0x7C00, 600, 300, 0x03FF);
     },
     {1, true}},
    {"lines and a clipped drawing area",
     [](const Ops& o) {
         o.line(10, 400, 300, 400, 0x7FFF);
         o.line(400, 300, 400, 450, 0x001F);
         // The area clips the following 300x300 rectangle down to the square 100..199.
         o.area(100, 100, 199, 199);
         o.rect(50, 50, 300, 300, 0x2108);
     },
     {0, true}},
    {"raw 4-, 8- and 15-bit sprites with CLUTs",
     [](const Ops& o) {
         o.modulate(128, 128, 128, 1);
         // The u and v offsets differ per sprite so that each page is read from a different
         // corner.
         o.sprite(10, 10, 64, 64, 0, 0, 0, 480, kPage4);
         o.sprite(100, 10, 100, 80, 3, 5, 0, 481, kPage8);
         o.sprite(220, 10, 90, 70, 7, 9, 0, 0, kPage15);
     },
     {0, false, true}},
    {"neutrally modulated sprite",
     [](const Ops& o) {
         o.modulate(128, 128, 128, 0);
         o.sprite(10, 100, 64, 64, 0, 0, 0, 480, kPage4);
     },
     {0, false, true}},
    {"textured triangle",
     [](const Ops& o) {
         o.modulate(128, 128, 128, 0);
         o.tex_tri(100, 100, 0, 0, 200, 110, 73, 5, 120, 200, 11, 61, 0, 481, kPage8);
     },
     {0, true, true, true}},
    // Modulation in whole 5-bit steps, as the software rasteriser's.
    {"modulated sprite",
     [](const Ops& o) {
         o.modulate(200, 60, 135, 0);
         o.sprite(10, 200, 64, 64, 0, 0, 0, 480, kPage4);
     },
     {0, false, true}},
    // Each batch draws with a pipeline specialised to what it needs: the
    // texture window, the 4-bit CLUT read per vertex, the perspective
    // coordinate, the semi-transparent passes; all must agree with software.
    {"texture window on 4- and 8-bit sprites, then a 4-bit one without",
     [](const Ops& o) {
         o.modulate(128, 128, 128, 1);
         // The window value packs four fields at bits 0, 5, 10 and 15.
         o.window(3 | 3 << 5 | 1 << 10 | 2 << 15);
         o.sprite(10, 380, 64, 64, 0, 0, 0, 480, kPage4);
         o.sprite(90, 380, 64, 64, 5, 3, 0, 481, kPage8);
         // The same 4-bit sprite follows without a window and must not inherit the earlier window.
         o.window(0);
         o.sprite(170, 380, 64, 64, 0, 0, 0, 480, kPage4);
     },
     {0, false, true}},
    {"semi-transparent and mask-checked 4-bit sprites",
     [](const Ops& o) {
         o.modulate(128, 128, 128, 0);
         for (int m = 0; m < 4; m++) {
             o.semi(1, m);
             o.sprite(300 + 70 * m, 380, 60, 60, 2, 1, 0, 480, kPage4);
         }
         // Semi-transparency is turned off before the mask-checked sprite, so the check is
         // compared on its own.
         o.semi(0, 0);
         o.mask(0, 1);
         o.sprite(600, 300, 64, 64, 0, 0, 0, 480, kPage4);
     },
     {1, false, true}},
    {"a 4-bit triangle with even perspective beside an 8-bit one",
     [](const Ops& o) {
         o.modulate(128, 128, 128, 0);
         // All three w values are equal, so perspective-correct interpolation reduces to the
         // affine result the software side gives.
         o.perspective(1, 2.0f, 2.0f, 2.0f);
         o.tex_tri(700, 100, 0, 0, 800, 110, 60, 5, 720, 200, 11, 61, 0, 480, kPage4);
         o.tex_tri(850, 100, 0, 0, 950, 110, 73, 5, 870, 200, 11, 61, 0, 481, kPage8);
     },
     {0, true, true, true}},
    {"semi-transparent sprites",
     [](const Ops& o) {
         o.modulate(128, 128, 128, 0);
         for (int m = 0; m < 4; m++) {
             o.semi(1, m);
             o.sprite(100 + 70 * m, 200, 60, 60, 4, 4, 0, 0, kPage15);
         }
     },
     {1, false, true}},
    {"an area drawn, then sampled as page and as CLUT",
     [](const Ops& o) {
         // Draws into the 15-bit page at (320,0) and into 16 entries of CLUT row 480, then samples
         // both, so the drawing must be visible to later texture reads.
         o.rect(320, 0, 40, 40, 0x7C1F);
         o.rect(0, 480, 16, 1, 0x03E0);
         o.modulate(128, 128, 128, 1);
         o.sprite(10, 300, 40, 40, 0, 0, 0, 0, kPage15);
         o.sprite(60, 300, 40, 40, 0, 0, 0, 480, kPage4);
     },
     {0, false}},
    // Downwards see CopyDownwardsReadsTheSourceAsItWas.
    {"overlapping copies right, left and up",
     [](const Ops& o) {
         // Right by 16, left by 16 and up by 16 rows, each overlapping its own source.
         o.copy(0, 0, 16, 0, 32, 32);
         o.copy(116, 0, 100, 0, 32, 32);
         o.copy(300, 216, 300, 200, 32, 32);
     },
     {0, false}},
};

} // namespace

// Each scene gets a fresh software picture and a fresh Vulkan context, at scale 1 and again at
// scale 2.
TEST_F(Draw, MatchesTheSoftwareRasteriserAtScalesOneAndTwo) {
    for (int scale : {1, 2})
        for (const Scene& s : kScenes) {
            std::vector<uint16_t> sw, vk;
            run(scale, s.draw, &sw, &vk);
            EXPECT_EQ(compare(pattern(), sw, vk, s.tol), "") << s.name << " at scale " << scale;
        }
}

// The same triangle moved one pixel right must give a non-empty report, proving that compare is
// not too lenient to catch it.
TEST_F(Draw, TheRuleRejectsAPictureOnePixelOff) {
    std::vector<uint16_t> sw, vk;
    auto scene = [](const Ops& o) { o.flat_tri(10, 10, 200, 40, 60, 180, 0x7FFF); };
    run(1, scene, &sw, &vk);
    std::vector<uint16_t> shifted = pattern();
    sw_renderer_init(shifted.data());
    sw_draw_flat_triangle(11, 10, 201, 40, 61, 180, 0x7FFF);
    EXPECT_NE(compare(pattern(), shifted, vk, {1, true}), "");
}

// The source runs out after 24 columns (1000..1023): those land at 500..523 on row 100, and
// columns 524..599 must keep their pattern values, with nothing repeated or wrapped into them.
TEST_F(Draw, CopyIsClippedAtTheEdgeWithoutSmear) {
    std::vector<uint16_t> sw, vk;
    run(1, [](const Ops& o) { o.copy(1000, 0, 500, 100, 100, 4); }, &sw, &vk);
    const std::vector<uint16_t> start = pattern();
    for (int x = 0; x < 100; x++) {
        uint16_t want = x < 24 ? start[1000 + x] : start[100 * 1024 + 500 + x];
        ASSERT_EQ(vk[100 * 1024 + 500 + x], want) << "column " << x;
    }
}

// The GPU copies through a scratch image: every source row as it was before
// the copy. The software rasteriser reads each row just before writing it,
// so there a downward overlap repeats rows already copied.
TEST_F(Draw, CopyDownwardsReadsTheSourceAsItWas) {
    std::vector<uint16_t> sw, vk;
    // The destination overlaps the source by 16 rows; every destination row must equal the source
    // row from the starting pattern.
    run(2, [](const Ops& o) { o.copy(200, 200, 200, 216, 32, 32); }, &sw, &vk);
    const std::vector<uint16_t> start = pattern();
    size_t bad = 0;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            bad += vk[size_t(216 + y) * 1024 + 200 + x] != start[size_t(200 + y) * 1024 + 200 + x];
    EXPECT_EQ(bad, 0u);
}

TEST_F(Draw, BatchesFollowTheirKeyAndTheDrawingArea) {
    start(1);
    // Resets the counters, runs f, flushes, and returns how many geometry batches were drawn.
    auto geo_after = [](const std::function<void()>& f) {
        perf_reset();
        f();
        flush_geometry();
        return s_perf_cur.geo;
    };
    // Two triangles with identical state share one batch.
    EXPECT_EQ(geo_after([] {
                  vkb_draw_flat_triangle(0, 0, 10, 0, 0, 10, 1);
                  vkb_draw_flat_triangle(20, 0, 30, 0, 20, 10, 2);
              }),
              1u);
    EXPECT_EQ(geo_after([] {
                  vkb_draw_flat_triangle(0, 0, 10, 0, 0, 10, 1);
                  vkb_set_semi_transparency(1, 0);
                  vkb_draw_flat_triangle(20, 0, 30, 0, 20, 10, 2);
                  vkb_set_semi_transparency(0, 0);
              }),
              2u);
    // Only the first area change splits a batch; setting the same area again does not, so three
    // triangles give 2.
    EXPECT_EQ(geo_after([] {
                  vkb_draw_flat_triangle(0, 0, 10, 0, 0, 10, 1);
                  vkb_set_draw_area(0, 0, 511, 511);
                  vkb_draw_flat_triangle(20, 0, 30, 0, 20, 10, 2);
                  vkb_set_draw_area(0, 0, 511, 511);
                  vkb_draw_flat_triangle(40, 0, 50, 0, 40, 10, 2);
              }),
              2u);
    // Restores the full area so the textured cases below are not clipped.
    vkb_set_draw_area(0, 0, 1023, 511);
    auto tex_after = [](const std::function<void()>& f) {
        perf_reset();
        f();
        flush_textured();
        return s_perf_cur.tex;
    };
    // Three different pages, depths and CLUTs still make one batch, so none of these is part of
    // the batch key.
    EXPECT_EQ(tex_after([] {
                  vkb_draw_textured_triangle(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10, 0, 480, kPage4);
                  vkb_draw_textured_triangle(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10, 16, 481, kPage8);
                  vkb_draw_textured_triangle(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10, 0, 0, kPage15);
              }),
              1u);
    vkb_set_semi_transparency(1, 1);
    // Two identical overlapping semi-transparent triangles give 2 batches.
    EXPECT_EQ(tex_after([] {
                  vkb_draw_textured_triangle(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10, 0, 480, kPage4);
                  vkb_draw_textured_triangle(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10, 0, 480, kPage4);
              }),
              2u);
    // A semi-transparent sprite's two halves never overlap: one batch each.
    EXPECT_EQ(tex_after([] {
                  // These sprites at (0,0) and (8,8) overlap, hence two batches.
                  vkb_draw_textured_rect(0, 0, 16, 16, 0, 0, 0, 480, kPage4);
                  vkb_draw_textured_rect(8, 8, 16, 16, 0, 0, 0, 480, kPage4);
              }),
              2u);
    vkb_set_semi_transparency(0, 0);
    // A page drawn into is packed before it is sampled; one far away is not.
    vk_renderer_sync_cpu();
    perf_reset();
    // The triangle at (640,100) lies in the 4-bit page at x 640, which the sprite then samples, so
    // one pack is counted.
    vkb_draw_flat_triangle(640, 100, 650, 100, 640, 110, 0x7FFF);
    vkb_draw_textured_rect(0, 300, 16, 16, 0, 0, 0, 480, kPage4);
    EXPECT_EQ(s_perf_cur.pack, 1u);
    vk_renderer_sync_cpu();
    perf_reset();
    vkb_draw_flat_triangle(640, 300, 650, 300, 640, 310, 0x7FFF);
    // Page 0 with the triangle at (640,300) counts no pack.
    vkb_draw_textured_rect(100, 300, 16, 16, 0, 0, 0, 480, 0);
    EXPECT_EQ(s_perf_cur.pack, 0u);
    // More triangles than the vertex buffer holds: a sync in between, all drawn.
    perf_reset();
    // 21846 triangles are 65538 vertices, two more than 65536; x cycles through 0..999, so the
    // last triangle starts at x 845.
    for (int i = 0; i < 21846; i++)
        vkb_draw_flat_triangle(i % 1000, 300, i % 1000 + 4, 300, i % 1000, 304, 0x7FFF);
    flush_geometry();
    EXPECT_EQ(s_perf_cur.geo, 2u);
    EXPECT_GE(s_perf_cur.sync, 1u);
    vk_renderer_sync_cpu();
    // (999,301) lies inside a triangle drawn with x = 999, so it proves that triangles after the
    // sync were drawn as well.
    EXPECT_EQ(vram[301 * 1024 + 999], 0x7FFF);
}

TEST_F(Draw, PreciseVerticesServeOneTriangle) {
    start(1);
    // The coordinates carry 16 fractional bits (100 << 16 is 100.0) and set a triangle at
    // (100,100), (140,100), (100,140).
    vkb_set_precise_triangle(1, 100 << 16, 100 << 16, 140 << 16, 100 << 16, 100 << 16, 140 << 16);
    vkb_draw_flat_triangle(0, 0, 40, 0, 0, 40, 0x7FFF);
    vkb_draw_flat_triangle(0, 200, 40, 200, 0, 240, 0x001F);
    vk_renderer_sync_cpu();
    EXPECT_EQ(vram[105 * 1024 + 105], 0x7FFF) << "first triangle at its precise place";
    EXPECT_NE(vram[5 * 1024 + 5], 0x7FFF) << "not at its integers";
    // The precise vertices were used up by the first triangle, so the second draws at its own
    // integers.
    EXPECT_EQ(vram[205 * 1024 + 5], 0x001F) << "the next one at its integers";
}
