// Saved GPU sections a user could hand the program, each followed by the
// operations that overflow or halt on a state GP0 and GP1 cannot produce:
// the reproducers in hostile/ (the section, then 5-byte operation records),
// and sections with one field pushed to either end of its range. Whatever
// the read decides, the operations run afterwards, so an accepted but
// poisonous section shows up here (and as a report in the sanitizer build).
// Over the software backend, so that drawing reaches the rasteriser.
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/software/sw_renderer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSection = 288;

std::vector<uint8_t> read_fixture(const char* name) {
    std::ifstream in(std::string(TARNIS_SOURCE_DIR) + "/tests/gpu/hostile/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> save_section() {
    std::vector<uint8_t> bytes(gpu_snapshot_bytes());
    gpu_snapshot_write(bytes.data());
    return bytes;
}

void put(std::vector<uint8_t>& b, size_t at, int size, int64_t v) {
    for (int i = 0; i < size; i++)
        b[at + i] = uint8_t(uint64_t(v) >> (8 * i));
}

// Everything that reads the display registers, then a vblank.
void display_read_out() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    uint32_t row[1024];
    for (int32_t y : {0, info.height - 1, info.frame_height - 1}) {
        for (int32_t x : {0, info.width - 1})
            gpu_display_pixel_argb(&info, x, uint32_t(y));
        gpu_depth24_present_row(&info, uint32_t(y), row, uint32_t(info.width > 0 ? info.width : 0));
    }
    gpu_depth24_rgb_limit(uint32_t(info.x), uint32_t(info.width));
    int32_t crtc[6];
    gpu_get_crtc_debug(&crtc[0], &crtc[1], &crtc[2], &crtc[3], &crtc[4], &crtc[5]);
    gpu_read_gpustat();
    gpu_vblank_tick();
}

// One operation record: byte 0 & 7 chooses GP0 (0-2), GP1 (3), GPUREAD (4)
// or the display read-out and vblank (5-7); bytes 1-4 are the word.
void run_record(const uint8_t* r) {
    uint32_t word = uint32_t(r[1]) | uint32_t(r[2]) << 8 | uint32_t(r[3]) << 16 | uint32_t(r[4]) << 24;
    switch (r[0] & 7) {
    case 0:
    case 1:
    case 2:
        gpu_write_gp0(word);
        break;
    case 3:
        gpu_write_gp1(word);
        break;
    case 4:
        gpu_read_gpuread();
        break;
    default:
        display_read_out();
        break;
    }
}

// The file's whole records after the section; a trailing partial one is ignored.
void replay_records(const std::vector<uint8_t>& file) {
    for (size_t at = kSection; at + 5 <= file.size(); at += 5)
        run_record(&file[at]);
}

// Drawing, queries and read-outs at the far ends of every coordinate. Every
// word keeps its top byte away from the opcodes that halt the machine, so
// the mix can start in any port state: first it completes whatever the
// section left pending, then it runs again from a command reset.
void exercise() {
    const uint32_t lo = 0x04000400, hi = 0x03FF03FF; // vertices (-1024, -1024) and (1023, 1023)
    const uint32_t lo4 = 0x04000404, hi4 = 0x03FB03FB;
    const uint32_t mix[] = {
        // Parameters for a pending command, then terminators for a polyline.
        lo, hi, lo, hi, lo, hi, lo, hi, lo, hi, lo, hi, 0x55555555, 0x55555555,
        // Triangles and quads (flat, textured, shaded) at both corners.
        0x20FF00FF, lo, lo + 4, lo4, 0x20FF00FF, hi, hi - 4, hi4,
        0x2C808080, lo, 0x7FFF0000, lo + 4, 0x00FF00FF, lo4, 0x0000FF00, lo4 + 4, 0x00000000,
        0x380000FF, hi, 0x0000FF00, hi - 4, 0x00FF0000, hi4, 0x00FFFFFF, hi4 - 4,
        // Lines and polylines, monochrome and shaded.
        0x40FFFFFF, lo, hi, 0x50FF0000, lo, 0x0000FF00, hi,
        0x48FFFFFF, lo, hi, lo, 0x55555555, 0x58FF0000, lo, 0x000000FF, hi, 0x0000FF00, lo, 0x55555555,
        // Rectangles: free size, 1x1, 8x8, 16x16, textured.
        0x60FFFFFF, hi, 0x000F000F, 0x68FFFFFF, lo, 0x70FFFFFF, hi, 0x78FFFFFF, lo,
        0x64808080, lo, 0x7FFF0000, 0x000F000F,
        // Fill, copy and both transfers at the edges of VRAM.
        0x02FFFFFF, 0x01FF03F0, 0x000F000F, 0x80000000, 0x01FF03FF, 0x000003FF, 0x00010001,
        0xA0000000, 0x01FF03FF, 0x00020002, 0x7FFF7FFF, 0x7FFF7FFF, 0xC0000000, 0x01FF03FF, 0x00020002,
    };
    for (int pass = 0; pass < 2; pass++) {
        for (uint32_t w : mix)
            gpu_write_gp0(w);
        for (int i = 0; i < 3; i++)
            gpu_read_gpuread();
        for (uint32_t query : {0x10000002u, 0x10000003u, 0x10000004u, 0x10000005u, 0x10000007u}) {
            gpu_write_gp1(query);
            gpu_read_gpuread();
        }
        display_read_out();
        gpu_write_gp1(0x01000000);
    }
}

class GpuSectionReplay : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::internal::CaptureStdout();
        gr_set_backend(0);
        testing::internal::GetCapturedStdout();
        sw_renderer_set_scale(1);
        gpu_init();
    }
};

TEST_F(GpuSectionReplay, ReproducersAreRefusedAndTheirOperationsRunSafely) {
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"gpu-section-display-range-overflow.bin", "h_display_x1 -1 is outside 0..4095"},
        {"gpu-section-draw-offset-overflow.bin", "draw_offset_x 2147483647 is outside -1024..1023"},
        {"gpu-section-interlace-height-overflow.bin", "dither_enabled 32 is outside 0..1"},
        {"gpu-section-pending-opcode-1f.bin", "pending GP0 command does not take the parameters the section waits for"},
        {"gpu-section-polyline-offset-overflow.bin", "texpage_x -16777216 is outside 0..15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        gpu_init();
        std::vector<uint8_t> file = read_fixture(c.file);
        ASSERT_GE(file.size(), kSection);
        std::vector<uint8_t> before = save_section();
        EXPECT_FALSE(gpu_snapshot_read(file.data(), kSection));
        EXPECT_STREQ(gpu_snapshot_refusal(), c.reason);
        EXPECT_EQ(save_section(), before) << "a refused section changes nothing";
        replay_records(file);
        exercise();
    }
}

// The fields each reproducer poisons, alone in an otherwise sound section:
// each is refused for that field, and the reproducer's operations run.
TEST_F(GpuSectionReplay, EachPoisonedFieldIsRefusedOnItsOwn) {
    struct Poke {
        size_t at;
        int size;
        int64_t value;
    };
    struct Case {
        const char* file;
        std::vector<Poke> pokes;
        const char* reason;
    };
    const Case cases[] = {
        {"gpu-section-display-range-overflow.bin", {{120, 4, -1}, {124, 4, INT32_MAX}},
         "h_display_x1 -1 is outside 0..4095"},
        {"gpu-section-draw-offset-overflow.bin", {{64, 4, INT32_MAX}}, "draw_offset_x 2147483647 is outside -1024..1023"},
        {"gpu-section-interlace-height-overflow.bin", {{80, 4, 1}, {128, 4, -1229539840}, {132, 4, 182}},
         "v_display_y1 -1229539840 is outside 0..1023"},
        {"gpu-section-interlace-height-overflow.bin", {{80, 4, 5887}}, "vres 5887 is outside 0..1"},
        {"gpu-section-polyline-offset-overflow.bin", {{64, 4, INT32_MIN}},
         "draw_offset_x -2147483648 is outside -1024..1023"},
        {"gpu-section-polyline-offset-overflow.bin", {{140, 4, 3}, {226, 4, 0}, {230, 4, 3276800}},
         "polyline_prev_y 3276800 is outside -2048..2046"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        gpu_init();
        std::vector<uint8_t> section = save_section();
        for (const Poke& p : c.pokes)
            put(section, p.at, p.size, p.value);
        EXPECT_FALSE(gpu_snapshot_read(section.data(), kSection));
        EXPECT_STREQ(gpu_snapshot_refusal(), c.reason);
        std::vector<uint8_t> file = read_fixture(c.file);
        replay_records(file);
    }
}

// Every bounded field at either end of its range is accepted and safe to
// run from; one step past either end is refused. Two display modes: 15-bit
// NTSC, and 24-bit PAL interlaced at 480 lines with the widest dot clock.
TEST_F(GpuSectionReplay, FieldsAtTheEndsOfTheirRangesAreAcceptedAndSafe) {
    struct Range {
        const char* name;
        size_t at;
        int size;
        int64_t lo, hi;
    };
    const Range ranges[] = {
        {"texpage_x", 0, 4, 0, 15},
        {"semi_transparency", 8, 4, 0, 3},
        {"texpage_colors", 12, 4, 0, 3},
        {"texture_window_value", 28, 4, 0, 0xFFFFF},
        {"draw_area_left", 48, 4, 0, 1023},
        {"draw_area_top", 52, 4, 0, 1023},
        {"draw_area_right", 56, 4, 0, 1023},
        {"draw_area_bottom", 60, 4, 0, 1023},
        {"draw_offset_x", 64, 4, -1024, 1023},
        {"draw_offset_y", 68, 4, -1024, 1023},
        {"hres1", 72, 4, 0, 3},
        {"dma_direction", 104, 4, 0, 3},
        {"display_area_x", 112, 4, 0, 1023},
        {"display_area_y", 116, 4, 0, 511},
        {"h_display_x1", 120, 4, 0, 4095},
        {"h_display_x2", 124, 4, 0, 4095},
        {"v_display_y1", 128, 4, 0, 1023},
        {"v_display_y2", 132, 4, 0, 1023},
        {"polyline_color", 224, 2, 0, 0x7FFF},
        {"polyline_prev_x", 226, 4, -2048, 2046},
        {"polyline_prev_y", 230, 4, -2048, 2046},
        {"s_d24_upload_x1", 276, 4, 0, 1024},
        {"s_d24_present_hold", 280, 4, 0, 3},
        {"s_d24_prev_disp_h", 284, 4, 0, 1023},
    };
    for (uint32_t mode : {0x08000000u, 0x0800003Fu}) {
        gpu_init();
        gpu_write_gp1(mode);
        gpu_write_gp1(0x03000000); // display on
        const std::vector<uint8_t> base = save_section();
        for (const Range& r : ranges) {
            for (int64_t v : {r.lo, r.hi}) {
                SCOPED_TRACE(std::string(r.name) + " = " + std::to_string(v) + ", mode " + std::to_string(mode));
                std::vector<uint8_t> section = base;
                put(section, r.at, r.size, v);
                ASSERT_TRUE(gpu_snapshot_read(section.data(), kSection)) << gpu_snapshot_refusal();
                exercise();
            }
            for (int64_t v : {r.lo - 1, r.hi + 1}) {
                std::vector<uint8_t> section = base;
                put(section, r.at, r.size, v);
                EXPECT_FALSE(gpu_snapshot_read(section.data(), kSection)) << r.name << " = " << v;
            }
        }
    }
}

} // namespace
