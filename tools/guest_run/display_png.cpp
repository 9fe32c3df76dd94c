// Reads the picture through the renderer switch at 1x, so that it shows what
// the current backend holds, and hands it to the runtime's one PNG writer.
// A 24-bit display is the exception: the renderers read VRAM as 15-bit
// pixels only, so its rows come from the GPU core's 24-bit scan-out, three
// bytes a pixel, as many pixels as the horizontal display range gives.
#include "tools/guest_run/display_png.h"

#include "debug/png.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace guest_run {

bool write_display_png(const std::string& path, std::string* error) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled) {
        *error = "the display is disabled; no picture written";
        return false;
    }
    if (info.width <= 0 || info.height <= 0) {
        *error = "the display has no size; no picture written";
        return false;
    }

    const uint32_t width = uint32_t(info.width), height = uint32_t(info.height);
    std::vector<uint32_t> argb(size_t(width) * height);
    if (info.is24) {
        // The first rows of a range that starts above the visible top are cut.
        for (uint32_t row = 0; row < height; row++)
            gpu_depth24_present_row(&info, row + uint32_t(info.top_cut), &argb[size_t(row) * width], width);
    } else {
        const int32_t written =
            gr_render_display(argb.data(), int32_t(width * sizeof(uint32_t)), info.x, info.y, info.width, info.height);
        if (written != info.width * info.height) {
            *error = "the renderer returned " + std::to_string(written) + " of " +
                     std::to_string(info.width * info.height) + " display pixels";
            return false;
        }
    }
    std::vector<uint8_t> rgb(argb.size() * 3);
    for (size_t i = 0; i < argb.size(); i++) {
        rgb[3 * i + 0] = uint8_t(argb[i] >> 16);
        rgb[3 * i + 1] = uint8_t(argb[i] >> 8);
        rgb[3 * i + 2] = uint8_t(argb[i]);
    }

    FILE* file = fopen(path.c_str(), "wb");
    if (!file) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    const bool ok = png_write_rgb(file, rgb.data(), width, height) == 1;
    if (fclose(file) != 0 || !ok) {
        remove(path.c_str());
        *error = path + ": the picture could not be written";
        return false;
    }
    return true;
}

} // namespace guest_run
