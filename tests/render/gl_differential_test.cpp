// The same GP0 streams drawn by the software rasteriser and by OpenGL from
// one starting VRAM, the two CPU copies compared after a read-back. Where
// the two may differ (Gouraud steps, blending rounding, modulation, edge
// coverage) the rule says by how much.
#include "gl_fixture.h"

#include <stdlib.h>

#include <sstream>
#include <string>

namespace {

using namespace gl_test;

struct Tolerance {
    int channel;    // per 5-bit channel
    bool coverage;  // outline pixels may differ (triangles, lines)
    bool textured;  // OpenGL may add bit 15 where a texel had STP
    // Interpolated texture coordinates or blends may land one pixel over:
    // a pixel may also match a neighbour's software value or its own start.
    bool neighbour = false;
    int coverage_percent = 2;
    // Semi-transparent textured triangles: the software rasteriser's float
    // stepping can land a hair below a texel edge where OpenGL's lands on
    // it, and the blend of a neighbouring texel with this pixel's
    // background matches nothing the software drew. Such pixels may make up
    // this share of the drawn ones.
    int texel_miss_percent = 0;
};

constexpr Tolerance kExact{0, false, false};
constexpr Tolerance kSprite{0, false, true};
constexpr Tolerance kShaded{2, true, false};
constexpr Tolerance kBlended{1, false, true};
constexpr Tolerance kModulated{3, false, true};
constexpr Tolerance kTexturedTriangle{0, true, true, true};
constexpr Tolerance kSemiGeometry{2, true, false, true};
constexpr Tolerance kLines{0, true, false, false, 10};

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

// Empty when `gl` meets the rule against `sw`; else what broke it.
std::string judge(const std::vector<uint16_t>& start, const std::vector<uint16_t>& sw, const std::vector<uint16_t>& gl,
                  const Tolerance& tol) {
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
    int drawn_count = 0, coverage_diffs = 0, texel_misses = 0;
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
            const uint16_t s = sw[i];
            if (!ok && tol.texel_miss_percent && sd && gd) {
                texel_misses++;
                continue;
            }
            if (!ok) {
                std::ostringstream m;
                m << std::hex << "at (" << std::dec << x << ", " << y << ") software 0x" << std::hex << s
                  << " opengl 0x" << g << " start 0x" << start[i];
                return m.str();
            }
        }
    if (texel_misses * 100 > drawn_count * tol.texel_miss_percent) {
        std::ostringstream m;
        m << texel_misses << " pixels took another texel, of " << drawn_count << " drawn";
        return m.str();
    }
    if (tol.coverage && coverage_diffs * 100 > drawn_count * tol.coverage_percent) {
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
    s.push_back({"lines and polyline",
                 {0x40FFFFFF, xy(10, 10), xy(300, 80), 0x4000FF00, xy(400, 300), xy(420, 100), 0x48FF00FF,
                  xy(600, 300), xy(700, 360), xy(650, 460), 0x55555555},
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
    s.push_back({"shaded textured triangle",
                 {0x34804020, xy(600, 20), kClut << 16 | xy(0, 0), 0x00208040, xy(800, 30),
                  page(1) << 16 | xy(120, 0), 0x00404040, xy(650, 220), xy(0, 120)},
                 {3, true, true, true}});
    for (int m = 0; m < 4; m++) {
        const uint32_t e1 = 0xE1000000 | page(0, m);
        s.push_back({"semi flat", {e1, 0x22405060, xy(20, 20), xy(220, 30), xy(40, 200)}, kSemiGeometry});
        s.push_back({"semi gouraud",
                     {e1, 0x32FF0000, xy(20, 20), 0x0000FF00, xy(220, 30), 0x000000FF, xy(40, 200)},
                     kSemiGeometry});
        s.push_back({"semi sprite, raw",
                     {e1, 0x67000000, xy(300, 300), (kClut << 16) | xy(0, 0), xy(64, 64)},
                     kBlended});
        s.push_back({"semi textured triangle",
                     {0x27000000, xy(300, 200), kClut << 16 | xy(0, 0), xy(400, 200),
                      page(0, m) << 16 | xy(100, 0), xy(300, 300), xy(0, 100)},
                     {1, true, true, true, 2, 3}});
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
        const std::vector<uint16_t> gl = draw_opengl(start, scene);
        EXPECT_NE(sw, start) << scene.name << ": the scene draws something";
        EXPECT_EQ(judge(start, sw, gl, scene.tol), "") << scene.name << " at scale " << GetParam();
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

} // namespace
