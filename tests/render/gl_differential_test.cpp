// The same GP0 streams drawn by the software rasteriser and by OpenGL from
// one starting VRAM, the two CPU copies compared after a read-back. Where
// the two may differ (Gouraud steps, blending rounding, modulation, edge
// coverage) the rule says by how much.
#include "gl_fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

namespace {

using namespace gl_test;

struct Tolerance {
    int channel;   // per 5-bit channel
    bool coverage; // outline pixels may differ (triangles), at most 0.5 % of the drawn ones
    bool textured; // OpenGL may add bit 15 where a texel had STP
    // Interpolated texture coordinates or blends may land one pixel over:
    // a pixel may also match a neighbour's software value or its own start.
    bool neighbour = false;
};

constexpr Tolerance kExact{0, false, false};
constexpr Tolerance kSprite{0, false, true};
constexpr Tolerance kShaded{1, true, false};
constexpr Tolerance kBlended{1, false, true};
constexpr Tolerance kModulated{0, false, true};
constexpr Tolerance kTexturedTriangle{0, true, true, true};
constexpr Tolerance kSemiGeometry{1, true, false, true};
constexpr Tolerance kLines{0, false, false};

struct Scene {
    const char* name;
    std::vector<uint32_t> words;
    Tolerance tol;
    int filter = 0;
    // Compared at scale 1 only: the filter's sample offset depends on the
    // scale, and where an interpolated coordinate lands within a hair of a
    // texel edge the two renderers may pick neighbouring texels, which a
    // blend then makes incomparable.
    bool scale1_only = false;
    // Semi-transparent textured triangles: the same primitive drawn opaque
    // (its texels) and the blend mode, so that a neighbouring texel can be
    // blended over this pixel's own background (see judge).
    std::vector<uint32_t> opaque = {};
    int semi_mode = -1;
};

// Colours and bit 15 spread over VRAM, so that textures, CLUTs and
// backgrounds differ from pixel to pixel.
std::vector<uint16_t> start_pattern() {
    std::vector<uint16_t> v(1024 * 512);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) {
            uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
            h ^= h >> 13;
            uint16_t w = uint16_t(h & 0x7FFF);
            if ((h >> 20) % 4 == 0)
                w |= 0x8000;
            v[size_t(y) * 1024 + size_t(x)] = w ? w : 1;
        }
    return v;
}

std::vector<uint16_t> draw_software(const std::vector<uint16_t>& start, const Scene& s) {
    gr_set_backend(0);
    gpu_init();
    vram_set(start);
    reset_drawing();
    gr_set_texture_filter(s.filter);
    gp0(s.words);
    return vram_copy();
}

std::vector<uint16_t> draw_opengl(const std::vector<uint16_t>& start, const Scene& s) {
    gr_set_backend(1);
    gpu_init();
    vram_set(start);
    gl_renderer_restage_vram_after_savestate();
    reset_drawing();
    gr_set_texture_filter(s.filter);
    gp0(s.words);
    gl_renderer_sync_cpu();
    return vram_copy();
}

int channel_gap(uint16_t a, uint16_t b) {
    int gap = 0;
    for (int shift = 0; shift < 15; shift += 5)
        gap = std::max(gap, abs(((a >> shift) & 31) - ((b >> shift) & 31)));
    return gap;
}

// The console's blend of a texel over background b, per 5-bit channel.
uint16_t blend(uint16_t b, uint16_t f, int mode) {
    uint16_t out = 0x8000;
    for (int shift = 0; shift < 15; shift += 5) {
        const int bc = (b >> shift) & 31, fc = (f >> shift) & 31;
        const int c = mode == 0 ? (bc + fc) >> 1 : mode == 1 ? bc + fc : mode == 2 ? bc - fc : bc + (fc >> 2);
        out |= uint16_t(std::clamp(c, 0, 31) << shift);
    }
    return out;
}

// Empty when `gl` meets the rule against `sw`; else what broke it. With
// `texels` (the scene drawn opaque) a semi-transparent textured pixel may
// also show a neighbouring texel blended over its own background: where an
// interpolated coordinate lands within a hair of a texel edge, the two
// renderers pick texels one apart, and the blend keeps the pixel's own
// background. The software rasteriser keeps no STP bit in what it draws: a
// texel has it where the semi-transparent picture differs from the opaque
// one.
std::string judge(const std::vector<uint16_t>& start, const std::vector<uint16_t>& sw, const std::vector<uint16_t>& gl,
                  const Tolerance& tol, const std::vector<uint16_t>* texels = nullptr, int semi_mode = -1) {
    auto drawn = [&](int x, int y) {
        const size_t i = size_t(y) * 1024 + size_t(x);
        return sw[i] != start[i];
    };
    auto outline = [&](int x, int y) {
        bool any_drawn = false, any_undrawn = false;
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
                if (!dx && !dy)
                    continue;
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx > 1023 || ny > 511)
                    continue;
                (drawn(nx, ny) ? any_drawn : any_undrawn) = true;
            }
        return any_drawn && any_undrawn;
    };
    int drawn_count = 0, coverage_diffs = 0;
    std::string first_miss;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) {
            const size_t i = size_t(y) * 1024 + size_t(x);
            const bool sd = sw[i] != start[i], gd = gl[i] != start[i];
            drawn_count += sd;
            // Inside a shape a drawn colour can equal the pattern by chance:
            // such pixels go on to the colour rule below.
            if (tol.coverage && sd != gd && outline(x, y)) {
                coverage_diffs++;
                continue;
            }
            const uint16_t g = gl[i];
            auto matches = [&](uint16_t s, bool drawn_there) {
                const bool bit15_ok = (g & 0x8000) == (s & 0x8000) || (tol.textured && (g & 0x8000) && drawn_there);
                return bit15_ok && channel_gap(s, g) <= tol.channel;
            };
            bool ok = matches(sw[i], sd);
            for (int dy = -1; !ok && tol.neighbour && dy <= 1; dy++)
                for (int dx = -1; !ok && dx <= 1; dx++) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx <= 1023 && ny <= 511)
                        ok = matches(sw[size_t(ny) * 1024 + size_t(nx)], true);
                }
            if (!ok && tol.neighbour)
                ok = matches(start[i], false);
            for (int dy = -1; !ok && texels && dy <= 1; dy++)
                for (int dx = -1; !ok && dx <= 1; dx++) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx > 1023 || ny > 511)
                        continue;
                    const size_t n = size_t(ny) * 1024 + size_t(nx);
                    const uint16_t t = (*texels)[n] | (sw[n] != (*texels)[n] ? 0x8000 : 0);
                    if ((*texels)[n] != start[n])
                        ok = matches((t & 0x8000) ? blend(start[i], t, semi_mode) : t, true);
                }
            const uint16_t s = sw[i];
            if (!ok) {
                std::ostringstream m;
                m << std::hex << "at (" << std::dec << x << ", " << y << ") software 0x" << std::hex << s
                  << " opengl 0x" << g << " start 0x" << start[i];
                return m.str();
            }
        }
    if (tol.coverage && coverage_diffs * 200 > drawn_count) {
        std::ostringstream m;
        m << coverage_diffs << " outline pixels differ of " << drawn_count << " drawn";
        return m.str();
    }
    return "";
}

// The hi-res target averaged over each S x S block, against the software
// picture, off the outlines of what was drawn.
std::string judge_hires(const std::vector<uint16_t>& start, const std::vector<uint16_t>& sw, int scale) {
    std::vector<uint8_t> hires(size_t(1024 * scale) * size_t(512 * scale) * 4);
    gl_renderer_flush_cpu_uploads(); // a transfer may still wait in the queue
    gl_render::read_hires(hires.data());
    auto drawn = [&](int x, int y) {
        const size_t i = size_t(y) * 1024 + size_t(x);
        return sw[i] != start[i];
    };
    for (int y = 1; y < 511; y++)
        for (int x = 1; x < 1023; x++) {
            bool edge = false;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    edge |= drawn(x + dx, y + dy) != drawn(x, y);
            if (edge)
                continue;
            const uint16_t s = sw[size_t(y) * 1024 + size_t(x)];
            for (int c = 0; c < 3; c++) {
                int sum = 0;
                for (int by = 0; by < scale; by++)
                    for (int bx = 0; bx < scale; bx++)
                        sum += hires[((size_t(y * scale + by) * size_t(1024 * scale)) + size_t(x * scale + bx)) * 4 +
                                     size_t(c)];
                const int average = (sum / (scale * scale)) >> 3, expect = (s >> (5 * c)) & 31;
                if (abs(average - expect) > 1) {
                    std::ostringstream m;
                    m << "hi-res block at (" << x << ", " << y << ") channel " << c << ": " << average << " vs "
                      << expect;
                    return m.str();
                }
            }
        }
    return "";
}

// Texture page 8 (x 512), CLUT at (0, 480); semi mode m in the page bits.
constexpr uint32_t page(int depth, int semi_mode = 0) {
    return uint32_t(8 | semi_mode << 5 | depth << 7);
}
constexpr uint32_t kClut = (480u << 6) | 0;

std::vector<Scene> scenes() {
    std::vector<Scene> s;
    s.push_back({"flat triangle", {0x20336699, xy(20, 30), xy(200, 40), xy(60, 220)}, {0, true, false}});
    s.push_back({"flat quad", {0x2800FF00, xy(300, 20), xy(420, 30), xy(290, 140), xy(430, 150)}, {0, true, false}});
    s.push_back({"gouraud triangle",
                 {0x30FF0000, xy(30, 250), 0x0000FF00, xy(230, 260), 0x000000FF, xy(90, 450)},
                 kShaded});
    s.push_back({"gouraud quad",
                 {0x38FF0000, xy(500, 20), 0x0000FF00, xy(700, 30), 0x000000FF, xy(510, 200), 0x00FFFFFF,
                  xy(690, 210)},
                 kShaded});
    // The quad's second half has no area and lies along the first half's
    // edge: drawn, it took the whole batch with it on llvmpipe.
    s.push_back({"flat triangle, then a flat quad whose second half has no area",
                 {0x205A5A57, xy(146, 254), xy(103, 185), xy(155, 176), 0x28B1D82C, xy(59, 62), xy(69, 0), xy(107, 0),
                  xy(0, 0)},
                 {0, true, false}});
    s.push_back({"lines and polyline",
                 {0x40FFFFFF, xy(10, 10), xy(300, 80), 0x4000FF00, xy(400, 300), xy(420, 100), 0x48FF00FF,
                  xy(600, 300), xy(700, 360), xy(650, 460), 0x55555555},
                 kLines});
    s.push_back({"shaded lines and a polyline, one semi-transparent",
                 {0x500000FF, xy(20, 470), 0x0000FF00, xy(600, 400), 0xE1000000 | page(0, 1), 0x52FF0000, xy(700, 20),
                  0x00FFFFFF, xy(640, 300), 0x58FF00FF, xy(100, 100), 0x0000FFFF, xy(130, 300), 0x00FFFF00, xy(20, 310),
                  0x55555555},
                 kLines});
    s.push_back({"fill wrapping both edges", {0x02123456, xy(1008, 500), xy(32, 32)}, kExact});
    s.push_back({"flat rectangle", {0x60445566, xy(100, 100), xy(77, 33)}, kExact});
    s.push_back({"copy to the right, overlapping", {0x80000000, xy(100, 100), xy(110, 100), xy(64, 32)}, kExact});
    s.push_back({"copy to the left, overlapping", {0x80000000, xy(110, 100), xy(100, 100), xy(64, 32)}, kExact});
    s.push_back({"copy upward, overlapping", {0x80000000, xy(100, 110), xy(100, 100), xy(64, 32)}, kExact});
    s.push_back({"copy apart", {0x80000000, xy(0, 0), xy(700, 300), xy(100, 50)}, kExact});
    {
        std::vector<uint32_t> a0 = {0xA0000000, xy(1020, 508), xy(16, 16)};
        for (int i = 0; i < 128; i++)
            a0.push_back(0x80017C1Fu + uint32_t(i) * 0x00210021u);
        s.push_back({"A0 transfer crossing both edges", a0, kExact});
    }
    s.push_back({"4-bit sprite", {0x65000000, xy(40, 40), kClut << 16 | xy(0, 0), xy(64, 48)}, kSprite});
    s.push_back({"8-bit sprite", {0x65000000, xy(140, 40), (kClut << 16) | xy(16, 8), xy(64, 48)}, kSprite});
    s.push_back({"15-bit sprite", {0xE1000000 | page(2), 0x65000000, xy(240, 40), xy(3, 5), xy(64, 48)}, kSprite});
    s.push_back({"neutral modulated sprite", {0x64808080, xy(40, 140), kClut << 16 | xy(0, 0), xy(64, 48)}, kSprite});
    s.push_back({"modulated sprite", {0x64406090, xy(140, 140), kClut << 16 | xy(0, 0), xy(64, 48)}, kModulated});
    s.push_back({"textured triangle, 4-bit",
                 {0x25000000, xy(300, 200), kClut << 16 | xy(0, 0), xy(400, 200), page(0) << 16 | xy(100, 0),
                  xy(300, 300), xy(0, 100)},
                 kTexturedTriangle});
    s.push_back({"textured quad, 15-bit, mirrored",
                 {0x2D000000, xy(500, 250), xy(64, 0), xy(564, 250), page(2) << 16 | xy(0, 0), xy(500, 314),
                  xy(64, 64), xy(564, 314), xy(0, 64)},
                 kTexturedTriangle});
    s.push_back({"texture window", {0xE2000000 | 0x7 | 0x7 << 5 | 0x2 << 10 | 0x1 << 15, 0x65000000, xy(40, 300),
                                    kClut << 16 | xy(0, 0), xy(64, 64)},
                 kSprite});
    // Modulation multiplies a one-step difference in the interpolated
    // colour by texel / 16: where the software rasteriser's edge walk and
    // OpenGL's plane land on either side of a step, a bright texel ends two
    // steps apart (one pixel of this triangle's 19,000).
    s.push_back({"shaded textured triangle",
                 {0x34804020, xy(600, 20), kClut << 16 | xy(0, 0), 0x00208040, xy(800, 30),
                  page(1) << 16 | xy(120, 0), 0x00404040, xy(650, 220), xy(0, 120)},
                 {2, true, true, true}});
    for (int m = 0; m < 4; m++) {
        const uint32_t e1 = 0xE1000000 | page(0, m);
        s.push_back({"semi flat", {e1, 0x22405060, xy(20, 20), xy(220, 30), xy(40, 200)}, kSemiGeometry});
        s.push_back({"semi gouraud",
                     {e1, 0x32FF0000, xy(20, 20), 0x0000FF00, xy(220, 30), 0x000000FF, xy(40, 200)},
                     kSemiGeometry});
        s.push_back({"semi sprite, raw",
                     {e1, 0x67000000, xy(300, 300), (kClut << 16) | xy(0, 0), xy(64, 64)},
                     kBlended});
        const std::vector<uint32_t> triangle = {xy(300, 200), kClut << 16 | xy(0, 0), xy(400, 200),
                                                page(0, m) << 16 | xy(100, 0), xy(300, 300), xy(0, 100)};
        std::vector<uint32_t> semi{0x27000000}, opaque{0x25000000};
        semi.insert(semi.end(), triangle.begin(), triangle.end());
        opaque.insert(opaque.end(), triangle.begin(), triangle.end());
        s.push_back({"semi textured triangle", semi, {1, true, true, true}, 0, false, opaque, m});
        s.push_back({"semi sprite, modulated",
                     {e1, 0x66406080, xy(300, 300), (kClut << 16) | xy(0, 0), xy(64, 64)},
                     kModulated});
    }
    s.push_back({"set-mask rectangle, then checked rectangle",
                 {0xE6000001, 0x60001F00, xy(100, 100), xy(50, 50), 0xE6000002, 0x6000001F, xy(120, 120),
                  xy(60, 60)},
                 kExact});
    s.push_back({"checked flat triangle over the pattern's mask bits",
                 {0xE6000002, 0x20336699, xy(20, 30), xy(200, 40), xy(60, 220)},
                 {0, true, false}});
    s.push_back({"drawn area sampled as texture and CLUT",
                 {0x60001234, xy(512, 0), xy(64, 64), 0x60007C1F, xy(0, 480), xy(16, 1), 0xE1000000 | page(2),
                  0x65000000, xy(100, 300), xy(0, 0), xy(32, 32), 0x65000000, xy(200, 300), kClut << 16 | xy(0, 0),
                  xy(32, 32)},
                 kSprite});
    Scene filtered{"filtered sprite", {0x65000000, xy(40, 40), kClut << 16 | xy(0, 0), xy(64, 48)}, kBlended, 1, true};
    s.push_back(filtered);
    return s;
}

class GlDifferential : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(start_gl(&window_, GetParam())) << SDL_GetError();
    }
    void TearDown() override {
        gl_renderer_shutdown();
        if (window_)
            SDL_DestroyWindow(window_);
    }
    SDL_Window* window_ = nullptr;
};

TEST_P(GlDifferential, EveryPrimitiveMatchesTheSoftwareRasteriser) {
    const std::vector<uint16_t> start = start_pattern();
    for (const Scene& scene : scenes()) {
        if (scene.scale1_only && GetParam() != 1)
            continue;
        const std::vector<uint16_t> sw = draw_software(start, scene);
        std::vector<uint16_t> texels;
        if (!scene.opaque.empty()) {
            Scene opaque = scene;
            opaque.words = scene.opaque;
            texels = draw_software(start, opaque);
        }
        const std::vector<uint16_t> gl = draw_opengl(start, scene);
        EXPECT_NE(sw, start) << scene.name << ": the scene draws something";
        EXPECT_EQ(judge(start, sw, gl, scene.tol, texels.empty() ? nullptr : &texels, scene.semi_mode), "")
            << scene.name << " at scale " << GetParam();
        const bool block_exact = !scene.tol.coverage && scene.tol.channel == 0 && !scene.filter;
        if (GetParam() > 1 && block_exact) {
            EXPECT_EQ(judge_hires(start, sw, GetParam()), "") << scene.name << " at scale " << GetParam();
        }
    }
}

TEST_P(GlDifferential, TheRuleRejectsAPictureOnePixelOff) {
    const std::vector<uint16_t> start = start_pattern();
    Scene a{"flat triangle", {0x20336699, xy(20, 30), xy(200, 40), xy(60, 220)}, {0, true, false}};
    Scene b = a;
    b.words = {0xE5000001, 0x20336699, xy(20, 30), xy(200, 40), xy(60, 220)};
    EXPECT_NE(judge(start, draw_software(start, a), draw_software(start, b), a.tol), "");
}

TEST_P(GlDifferential, DownwardOverlappingCopyIsExact) {
    // The software copy repeats rows here; the OpenGL one copies the source.
    const std::vector<uint16_t> start = start_pattern();
    Scene copy{"copy downward", {0x80000000, xy(100, 100), xy(100, 110), xy(64, 32)}, kExact};
    const std::vector<uint16_t> gl = draw_opengl(start, copy);
    std::vector<uint16_t> expect = start;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++)
            expect[size_t(110 + y) * 1024 + size_t(100 + x)] = start[size_t(100 + y) * 1024 + size_t(100 + x)];
    EXPECT_EQ(gl, expect);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlDifferential, testing::Values(1, 2, 4));

// Texture coordinates in a vertex word.
constexpr uint32_t uv(int u, int v) {
    return uint32_t(v & 0xFF) << 8 | uint32_t(u & 0xFF);
}

// Fills, flat and Gouraud triangles and quads, flat rectangles, sprites of
// every depth (raw and modulated), flat and shaded lines, at random places
// in random colours, a third of them semi-transparent in a random mode;
// drawn in the left half above the CLUT row, so that the textures stay as
// they were. Textured triangles are left to the scenes above: where a
// random mapping squeezes several texels into a pixel, the software
// rasteriser's edge walk and OpenGL's plane sample texels apart, which
// colour rounding has no part in.
std::vector<uint32_t> random_scene(uint32_t seed) {
    std::mt19937 rng(seed);
    auto r = [&](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
    auto colour = [&] { return uint32_t(rng() & 0xFFFFFF); };
    std::vector<uint32_t> w;
    for (int i = 0; i < 200; i++) {
        const int depth = r(0, 2), x = r(0, 511), y = r(0, 479);
        const uint32_t semi = r(0, 2) == 0 ? 0x02000000u : 0, raw = r(0, 1) ? 0x01000000u : 0;
        auto near = [&] { return xy(std::clamp(x + r(-90, 90), 0, 511), std::clamp(y + r(-90, 90), 0, 479)); };
        auto size = [&] { return xy(r(1, 80), r(1, 80)); };
        w.push_back(0xE1000000 | page(depth, r(0, 3)));
        switch (r(0, 7)) {
        case 0:
            w.insert(w.end(), {0x02000000 | colour(), xy(x & ~15, y), xy(r(1, 96), r(1, 96))});
            break;
        case 1:
            w.insert(w.end(), {0x20000000 | semi | colour(), xy(x, y), near(), near()});
            break;
        case 2:
            w.insert(w.end(), {0x28000000 | semi | colour(), xy(x, y), near(), near(), near()});
            break;
        case 3:
            w.insert(w.end(), {0x30000000 | semi | colour(), xy(x, y), colour(), near(), colour(), near()});
            break;
        case 4:
            w.insert(w.end(),
                     {0x38000000 | semi | colour(), xy(x, y), colour(), near(), colour(), near(), colour(), near()});
            break;
        case 5:
            w.insert(w.end(), {0x60000000 | semi | colour(), xy(x, y), size()});
            break;
        case 6:
            w.insert(w.end(), {0x64000000 | semi | raw | colour(), xy(x, y),
                               (depth == 2 ? 0 : kClut) << 16 | uv(r(0, 255), r(0, 255)), size()});
            break;
        default:
            if (r(0, 1))
                w.insert(w.end(), {0x40000000 | semi | colour(), xy(x, y), near()});
            else
                w.insert(w.end(), {0x50000000 | semi | colour(), xy(x, y), colour(), near()});
            break;
        }
    }
    return w;
}

TEST(GlRandomScenes, AtLeast99PercentOfTheDrawnPixelsWithinOneStep) {
    SDL_Window* window = nullptr;
    ASSERT_TRUE(start_gl(&window, 1)) << SDL_GetError();
    const std::vector<uint16_t> start = start_pattern();
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        const Scene scene{"random", random_scene(seed), kExact};
        const std::vector<uint16_t> sw = draw_software(start, scene);
        const std::vector<uint16_t> gl = draw_opengl(start, scene);
        // Bit 15 aside: OpenGL keeps a texel's STP bit, the software picture does not.
        size_t drawn = 0, within = 0;
        for (size_t i = 0; i < sw.size(); i++)
            if (sw[i] != start[i] || gl[i] != start[i]) {
                drawn++;
                within += channel_gap(sw[i], gl[i]) <= 1;
            }
        ASSERT_GT(drawn, 100000u) << "seed " << seed << ": the scene draws little";
        EXPECT_GE(double(within) / double(drawn), 0.99)
            << "seed " << seed << ": " << drawn - within << " of " << drawn << " drawn pixels two or more steps apart";
    }
    gl_renderer_shutdown();
    SDL_DestroyWindow(window);
}

} // namespace
