// Colour rules: interpolation, blending, mask bits, fill, copy and lines,
// one table of GP0 scenarios with the pixels each must leave.
#include "sw_fixture.h"

#include <functional>
#include <vector>

namespace {

struct Expect {
    int x, y;
    uint16_t pixel;
};

struct Case {
    const char* what;
    std::function<void()> draw;
    std::vector<Expect> expected;
};

// A 1x1 semi-transparent flat rectangle of red f over a pixel of red b.
std::function<void()> blend(int mode, int b, int f, uint32_t mask = 0) {
    // Captures mode, b, f and mask by value so the closure can run after blend returns. The
    // background pixel is written straight into VRAM before the mode (E1 bits 5-6) and mask (E6)
    // are set. The red value f is shifted left by 3 to sit in the top bits of the 8-bit red byte.
    return [=] {
        gpu_get_vram()[0] = uint16_t(b);
        gpu_write_gp0(0xE1000000 | uint32_t(mode) << 5);
        gpu_write_gp0(0xE6000000 | mask);
        gpu_write_gp0(0x6A000000 | uint32_t(f) << 3);
        // This vertex word places the rectangle at (0, 0).
        gpu_write_gp0(0);
    };
}

TEST_F(SoftwareGpu, ColourRules) {
    const uint32_t texture_page = 8 | 2 << 7; // x 512, 15-bit
    const Case cases[] = {
        {"Gouraud span 10 to 7",
         [] {
             // Reds 0x50 and 0x38 are 80 and 56, which are 10 and 7 after dropping the low three
             // bits; the pixel at x 1 is expected to hold 9.
             gp0({0x30000050, xy(0, 0), 0x38, xy(2, 0), 0x50, xy(0, 2)});
         },
         {{0, 0, 10}, {1, 0, 9}}},
        {"shaded textured span 10 to 7 modulating red 16",
         [&] {
             put(512, 0, 16);
             gp0({0x34000050, xy(0, 0), 0, 0x38, xy(2, 0), texture_page << 16, 0x50, xy(0, 2), 0});
         },
         {{0, 0, 10}, {1, 0, 8}}},
        {"mode 0: 31 over 31", blend(0, 31, 31), {{0, 0, 31}}},
        {"mode 2: 20 over 5", blend(2, 5, 20), {{0, 0, 0}}},
        {"mode 3: 31 over 30", blend(3, 30, 31), {{0, 0, 31}}},
        {"set-mask on a blended pixel", blend(0, 20, 10, 1), {{0, 0, 0x8000 | 15}}},
        {"check-mask keeps a masked pixel", blend(1, 0x8000 | 3, 10, 2), {{0, 0, 0x8000 | 3}}},
        {"fill ignores check-mask and forces no mask bit",
         [] {
             put(0, 0, 0x8000);
             gp0({0xE6000003, 0x020000F8, xy(0, 0), xy(16, 1)});
         },
         {{0, 0, 31}, {15, 0, 31}}},
        {"fill wraps at the right edge",
         [] {
             gp0({0x020000F8, xy(1008, 0), xy(32, 1)});
         },
         {{1007, 0, 0}, {1008, 0, 31}, {1023, 0, 31}, {0, 0, 31}, {15, 0, 31}, {16, 0, 0}}},
        {"fill wraps at the bottom edge",
         [] {
             gp0({0x020000F8, xy(0, 500), xy(16, 20)});
         },
         {{0, 499, 0}, {0, 500, 31}, {0, 511, 31}, {0, 0, 31}, {0, 7, 31}, {0, 8, 0}}},
        {"copy overlapping within a row moves",
         [] {
             for (int i = 0; i < 4; i++)
                 put(i, 0, uint16_t(0xA + i));
             // Copies 4 pixels from x 0 to x 2. The expected A..D at x 2..5 show that every source
             // pixel is read before the overlap overwrites it.
             gp0({0x80000000, xy(0, 0), xy(2, 0), xy(4, 1)});
         },
         {{2, 0, 0xA}, {3, 0, 0xB}, {4, 0, 0xC}, {5, 0, 0xD}}},
        {"line (0,0) to (3,1)",
         [] {
             gp0({0x400000F8, xy(0, 0), xy(3, 1)});
         },
         {{0, 0, 31}, {1, 0, 31}, {2, 1, 31}, {3, 1, 31}, {2, 0, 0}, {1, 1, 0}}},
        {"shaded line red 0 to 31",
         [] {
             gp0({0x50000000, xy(0, 0), 0xF8, xy(31, 0)});
         },
         {{0, 0, 0}, {1, 0, 1}, {16, 0, 16}, {30, 0, 30}, {31, 0, 31}}},
    };
    // gpu_init before each case keeps any state from carrying over between scenarios.
    for (const Case& c : cases) {
        gpu_init();
        // E3 sets the draw area's top-left to (0, 0) and E4 sets its bottom-right to (1023, 511),
        // so no case is clipped.
        gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u});
        c.draw();
        for (const Expect& e : c.expected)
            EXPECT_EQ(at(e.x, e.y), e.pixel) << c.what << " at (" << e.x << ", " << e.y << ")";
    }
}

} // namespace
