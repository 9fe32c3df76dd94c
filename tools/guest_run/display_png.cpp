// Reads the picture through the renderer switch, so that it shows what the
// current backend holds, and hands it to the runtime's one PNG writer. In
// native-wide mode the picture is the wide surface of the displayed
// framebuffer; otherwise the display area, at the software rasteriser's
// internal scale. A 24-bit display is the exception: the renderers read VRAM
// as 15-bit pixels only, so its rows come from the GPU core's 24-bit
// scan-out, three bytes a pixel, as many pixels as the horizontal display
// range gives, at 1x.
#include "tools/guest_run/display_png.h"

#include "debug/png.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_state.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace guest_run {

namespace {

// The wide picture: (s * wide width) x (s * display height), or false when
// the backend has none for the displayed framebuffer.
bool read_wide(const GpuDisplayInfo& info, int32_t scale, std::vector<uint32_t>* argb, uint32_t* width,
               uint32_t* height) {
    if (ws_nw_extra() <= 0)
        return false;
    const int64_t w = int64_t(scale) * ws_nw_present_width(), h = int64_t(scale) * info.height;
    if (w <= 0 || h <= 0)
        return false;
    argb->assign(size_t(w * h), 0);
    const int32_t written =
        gr_render_wide_display(argb->data(), int32_t(w * sizeof(uint32_t)), info.x, info.y, info.height);
    if (written <= 0 || written != w * h)
        return false;
    *width = uint32_t(w);
    *height = uint32_t(h);
    return true;
}

} // namespace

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

    // The hardware renderers keep their scaled picture on the GPU: the CPU
    // copy the switch reads from them is 1x. Their wide surfaces are read
    // back at the internal scale, as the software rasteriser's are.
    const int32_t scale = gr_backend() == 0 && gr_scale() > 1 ? gr_scale() : 1;
    const int32_t wide_scale = gr_scale() > 1 ? gr_scale() : 1;
    std::vector<uint32_t> argb;
    uint32_t width = 0, height = 0;
    if (info.is24) {
        width = uint32_t(info.width);
        height = uint32_t(info.height);
        argb.assign(size_t(width) * height, 0);
        // The first rows of a range that starts above the visible top are cut.
        for (uint32_t row = 0; row < height; row++)
            gpu_depth24_present_row(&info, row + uint32_t(info.top_cut), &argb[size_t(row) * width], width);
    } else if (!read_wide(info, wide_scale, &argb, &width, &height)) {
        width = uint32_t(info.width * scale);
        height = uint32_t(info.height * scale);
        argb.assign(size_t(width) * height, 0);
        const int32_t stride = int32_t(width * sizeof(uint32_t));
        const int32_t written =
            scale > 1 ? gr_render_display_hires(argb.data(), stride, info.x, info.y, info.width, info.height)
                      : gr_render_display(argb.data(), stride, info.x, info.y, info.width, info.height);
        if (written != int32_t(width * height)) {
            *error = "the renderer returned " + std::to_string(written) + " of " + std::to_string(width * height) +
                     " display pixels";
            return false;
        }
    }
    std::vector<uint8_t> rgb(argb.size() * 3);
    for (size_t i = 0; i < argb.size(); i++) {
        rgb[3 * i + 0] = uint8_t(argb[i] >> 16);
        rgb[3 * i + 1] = uint8_t(argb[i] >> 8);
        rgb[3 * i + 2] = uint8_t(argb[i]);
    }

    errno = 0;
    if (!png_write_rgb_file(path.c_str(), rgb.data(), width, height)) {
        *error = path + ": " + (errno ? strerror(errno) : "the picture could not be written");
        return false;
    }
    return true;
}

} // namespace guest_run
