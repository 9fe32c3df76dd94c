// The specialised span and row loops against the per-pixel general paths:
// random scenes under random drawing states, drawn once each way from the
// same VRAM, must leave VRAM, the hi-res surface and the dirty rows equal.
#include "gpu/software/sw_internal.h"
#include "gpu/vram_dirty.h"
#include "sw_fixture.h"

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result {
    std::vector<uint16_t> vram, hires;
    std::vector<uint64_t> dirty;
};

Result read_back() {
    Result r;
    r.vram.assign(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
    int32_t w = 0, h = 0;
    if (const uint16_t* s = sw_hires_surface(&w, &h))
        r.hires.assign(s, s + size_t(w) * size_t(h));
    r.dirty.assign(gpu_vram_dirty_mask(), gpu_vram_dirty_mask() + 8);
    return r;
}

// Noise with transparent texels and mask bits, as both passes start from it.
std::vector<uint16_t> noise(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint16_t> out(1024 * 512);
    for (uint16_t& p : out)
        p = rng() % 8 == 0 ? 0 : uint16_t(rng());
    return out;
}

// One scene: a drawing state and a run of primitives, all from the seed.
// Textures and CLUTs often sit under the primitive, some mapped onto the
// pixels themselves, so that spans read what they have just written, and a
// few primitives run off the draw area.
void draw_scene(uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int32_t n) { return int32_t(rng() % uint32_t(n)); };
    // Half the scenes neither blend nor touch mask bits, the state the
    // loops that skip reading the old pixel are for.
    const bool plain = pick(2);
    sw_set_semi_transparency(!plain && pick(2), pick(4));
    sw_set_mask_bits(!plain && pick(2), !plain && pick(2));
    sw_set_texture_window(pick(3) == 0 ? pick(1 << 20) : 0);
    const int32_t modulation = pick(3);
    sw_set_color_modulation(modulation == 0 ? 128 : uint8_t(rng()), modulation == 0 ? 128 : uint8_t(rng()),
                            modulation == 0 ? 128 : uint8_t(rng()), modulation == 2);
    if (pick(3) == 0)
        sw_set_draw_area(pick(300), pick(200), 300 + pick(700), 200 + pick(300));
    else
        sw_set_draw_area(0, 0, 1023, 511);
    for (int k = 0; k < 24; k++) {
        const int32_t page = pick(32) | pick(4) << 7;
        const int32_t page_x = (page & 15) * 64, page_y = (page & 16) * 16;
        const bool over_texture = pick(2);
        const int32_t ox = over_texture ? page_x - 20 + pick(60) : pick(1100) - 40;
        const int32_t oy = over_texture ? page_y - 20 + pick(60) : pick(560) - 24;
        const int32_t size = 1 + pick(pick(4) == 0 ? 120 : 40);
        const bool clut_under = over_texture && pick(2);
        const int32_t clut_x = clut_under ? (ox + pick(size)) & 0x3F0 : pick(2) ? pick(64) * 16 : pick(1024);
        const int32_t clut_y = clut_under ? (oy + pick(size)) & 0x1FF : pick(512);
        int32_t x[3], y[3], u[3], v[3];
        uint32_t c[3];
        for (int i = 0; i < 3; i++) {
            x[i] = ox + pick(size);
            y[i] = oy + pick(size);
            u[i] = pick(256);
            v[i] = pick(256);
            if (over_texture && pick(2)) {
                // Texels at or next to the pixel itself; vertex 0 at the
                // origin maps a rectangle's corner too.
                if (i == 0) {
                    x[0] = ox;
                    y[0] = oy;
                }
                const int32_t depth = (page >> 7) & 3;
                u[i] = ((x[i] - page_x) << (depth > 2 ? 0 : 2 - depth)) + pick(5) - 2;
                v[i] = y[i] - page_y + pick(3) - 1;
            }
            c[i] = rng() & 0xFFFFFF;
        }
        if (pick(4) == 0)
            sw_set_precise_triangle(1, x[0] * 65536 + pick(65536) - 32768, y[0] * 65536 + pick(65536) - 32768,
                                    x[1] * 65536 + pick(65536) - 32768, y[1] * 65536 + pick(65536) - 32768,
                                    x[2] * 65536 + pick(65536) - 32768, y[2] * 65536 + pick(65536) - 32768);
        switch (pick(6)) {
        case 0:
            sw_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], uint16_t(c[0]));
            break;
        case 1:
            sw_draw_gouraud_triangle(x[0], y[0], uint16_t(c[0]), x[1], y[1], uint16_t(c[1]), x[2], y[2],
                                     uint16_t(c[2]));
            break;
        case 2:
            sw_draw_textured_triangle(x[0], y[0], u[0], v[0], x[1], y[1], u[1], v[1], x[2], y[2], u[2], v[2], clut_x,
                                      clut_y, page);
            break;
        case 3:
            sw_draw_shaded_textured_triangle(x[0], y[0], u[0], v[0], c[0], x[1], y[1], u[1], v[1], c[1], x[2], y[2],
                                             u[2], v[2], c[2], clut_x, clut_y, page, pick(2));
            break;
        case 4:
            sw_draw_textured_rect(ox, oy, size, 1 + pick(40), u[0], v[0], clut_x, clut_y, page);
            break;
        default:
            sw_draw_flat_rect(ox, oy, size, 1 + pick(40), uint16_t(c[0]));
            break;
        }
        sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    }
}

// "(x, y): a vs b" at the first pixel where two surfaces differ, else "".
std::string first_difference(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, int32_t width) {
    if (a == b)
        return "";
    size_t i = 0;
    while (i < a.size() && a[i] == b[i])
        i++;
    std::ostringstream out;
    out << "(" << i % size_t(width) << ", " << i / size_t(width) << "): " << std::hex << a[i] << " vs " << b[i];
    return out.str();
}

Result draw_both_ways(uint32_t seed, const std::vector<uint16_t>& start, bool reference) {
    sw_set_reference_paths(reference);
    sw_vram_transfer_in(0, 0, 1024, 512, start.data());
    gpu_vram_dirty_clear();
    draw_scene(seed);
    sw_set_reference_paths(0);
    return read_back();
}

TEST_F(SoftwareGpu, SpecialisedLoopsDrawWhatTheGeneralPathsDraw) {
    gpu_vram_dirty_set_tracking(1);
    for (int32_t scale : {1, 2, 3, 4}) {
        sw_renderer_set_scale(scale);
        for (uint32_t seed = 1; seed <= 16; seed++) {
            const std::vector<uint16_t> start = noise(seed * 7919u);
            const Result fast = draw_both_ways(seed, start, false);
            const Result reference = draw_both_ways(seed, start, true);
            ASSERT_EQ(first_difference(fast.vram, reference.vram, 1024), "")
                << "scale " << scale << ", seed " << seed << ": VRAM";
            ASSERT_EQ(first_difference(fast.hires, reference.hires, 1024 * scale), "")
                << "scale " << scale << ", seed " << seed << ": hi-res surface";
            ASSERT_EQ(fast.dirty, reference.dirty) << "scale " << scale << ", seed " << seed << ": dirty rows";
        }
    }
    gpu_vram_dirty_set_tracking(0);
}

// Scenes at the edges of the eight-pixel kernels: triangles and sprites
// mapped straight (v the same along a row, so that spans take texel runs)
// with u ranges around what one run holds and across 255, pages at the
// right edge of VRAM, spans ending at the surface's right edge and a pixel
// either side of a multiple of eight, in every blend mode and mask state.
void draw_lane_edge_scene(uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int32_t n) { return int32_t(rng() % uint32_t(n)); };
    sw_set_semi_transparency(pick(3) == 0, pick(4));
    sw_set_mask_bits(pick(4) == 0, pick(4) == 0);
    sw_set_texture_window(pick(5) == 0 ? pick(1 << 20) : 0);
    const bool modulated = pick(2);
    sw_set_color_modulation(modulated ? uint8_t(rng()) : 128, modulated ? uint8_t(rng()) : 128,
                            modulated ? uint8_t(rng()) : 128, pick(3) == 0);
    sw_set_draw_area(0, 0, 1023, 511);
    for (int k = 0; k < 24; k++) {
        const int32_t depth = pick(3);
        const int32_t page = (pick(2) ? 15 : pick(16)) | pick(2) << 4 | depth << 7;
        // Texels one run holds: 64 at 4 bits, 32 at 8, 16 direct.
        const int32_t run = 64 >> depth;
        const int32_t span = run - 2 + pick(4);
        const int32_t u0 = pick(3) == 0 ? 256 - span / 2 : pick(256 - span);
        const int32_t v0 = pick(240);
        const int32_t w = 8 * (1 + pick(8)) + pick(3) - 1, h = 1 + pick(20);
        const int32_t x = pick(4) == 0 ? 1024 - w + pick(3) - 1 : pick(900), y = pick(480);
        const int32_t clut_x = pick(2) ? 1024 - 16 * (1 + pick(2)) : pick(64) * 16, clut_y = pick(512);
        const uint32_t c0 = rng() & 0xFFFFFF, c1 = rng() & 0xFFFFFF, c2 = rng() & 0xFFFFFF;
        switch (pick(3)) {
        case 0: // the upper left half of a quad, u across it and v down it
            sw_draw_textured_triangle(x, y, u0, v0, x + w, y, u0 + span, v0, x, y + h, u0, v0 + h, clut_x, clut_y,
                                      page);
            break;
        case 1:
            sw_draw_shaded_textured_triangle(x + w, y, u0 + span, v0, c0, x, y + h, u0, v0 + h, c1, x + w, y + h,
                                             u0 + span, v0 + h, c2, clut_x, clut_y, page, pick(2));
            break;
        default:
            sw_draw_textured_rect(x, y, w, h, u0, v0, clut_x, clut_y, page);
            break;
        }
    }
}

} // namespace

// The eight-lane (AVX2, where the processor has it) and four-lane kernels
// each against the general paths, on the random scenes and on scenes at the
// eight-lane kernels' edges, at scales 1, 2 and 4.
TEST_F(SoftwareGpu, EachKernelWidthDrawsWhatTheGeneralPathsDraw) {
    struct Kernel {
        const char* name;
        bool avx2;
    };
    std::vector<Kernel> kernels = {{"four-lane", false}};
    if (sw_set_avx2_spans(1))
        kernels.push_back({"eight-lane", true});
    else
        std::printf("no AVX2 here: only the four-lane kernels are compared\n");
    gpu_vram_dirty_set_tracking(1);
    for (int32_t scale : {1, 2, 4}) {
        sw_renderer_set_scale(scale);
        for (uint32_t seed = 1; seed <= 12; seed++)
            for (bool lane_edges : {false, true}) {
                auto draw = lane_edges ? draw_lane_edge_scene : draw_scene;
                const std::vector<uint16_t> start = noise(seed * 104729u + lane_edges);
                sw_set_reference_paths(1);
                sw_vram_transfer_in(0, 0, 1024, 512, start.data());
                gpu_vram_dirty_clear();
                draw(seed + 1000 * lane_edges);
                sw_set_reference_paths(0);
                const Result reference = read_back();
                for (const Kernel& kernel : kernels) {
                    sw_set_avx2_spans(kernel.avx2);
                    sw_vram_transfer_in(0, 0, 1024, 512, start.data());
                    gpu_vram_dirty_clear();
                    draw(seed + 1000 * lane_edges);
                    const Result fast = read_back();
                    const std::string where = std::string(kernel.name) + ", scale " + std::to_string(scale) +
                                              (lane_edges ? ", lane-edge" : ", random") + " seed " +
                                              std::to_string(seed);
                    ASSERT_EQ(first_difference(fast.vram, reference.vram, 1024), "") << where << ": VRAM";
                    ASSERT_EQ(first_difference(fast.hires, reference.hires, 1024 * scale), "")
                        << where << ": hi-res surface";
                    ASSERT_EQ(fast.dirty, reference.dirty) << where << ": dirty rows";
                }
            }
    }
    sw_set_avx2_spans(1);
    gpu_vram_dirty_set_tracking(0);
}
