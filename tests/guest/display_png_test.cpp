// The runner's picture of a 24-bit display, in process: three bytes a pixel
// from the display's VRAM origin, an odd halfword origin and the rows that a
// vertical range starting above the visible top cuts.
#include "gpu/gpu.h"
#include "tools/guest_run/display_png.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

struct ScratchDir {
    std::string path;
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnis-png-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

// The byte at `offset` of VRAM row `row`, halfwords little-endian.
uint8_t vram_byte(int row, int offset) {
    const uint16_t half = gpu_get_vram()[(row & 511) * 1024 + offset / 2];
    return uint8_t(offset & 1 ? half >> 8 : half);
}

} // namespace

TEST(DisplayPng, TwentyFourBitRowsComeFromTheDisplayOriginAfterTheCutLines) {
    gpu_reset_state(1);
    uint16_t* vram = gpu_get_vram();
    for (int i = 0; i < 1024 * 512; i++)
        vram[i] = uint16_t(i * 2654435761u >> 7);
    gpu_write_gp1(0x05000000u | 3u | 20u << 10);          // origin (3, 20): byte 6 of row 20
    gpu_write_gp1(0x06000000u | 0x260u | (0x760u << 12)); // 1280 dots / 8: 160 wide
    gpu_write_gp1(0x07000000u | 10u | (30u << 10));       // lines 10..29: 6 cut above 16
    gpu_write_gp1(0x08000011u);                           // 24-bit
    gpu_write_gp1(0x03000000u);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 160);
    ASSERT_EQ(info.height, 14);
    ASSERT_EQ(info.top_cut, 6);

    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string path = dir.path + "/display.png";
    std::string error;
    ASSERT_TRUE(guest_run::write_display_png(path, &error)) << error;
    int width = 0, height = 0, channels = 0;
    uint8_t* rgb = stbi_load(path.c_str(), &width, &height, &channels, 3);
    ASSERT_NE(rgb, nullptr) << stbi_failure_reason();
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 14);
    int mismatches = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < 3; c++)
                if (rgb[(y * width + x) * 3 + c] != vram_byte(20 + 6 + y, 6 + 3 * x + c) && ++mismatches <= 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c;
    EXPECT_EQ(mismatches, 0);
    stbi_image_free(rgb);
}
