// The launcher's frames in a real window, seen from a test: a frame hook
// that hands each finished frame (rendered, not yet shown) to the running
// case with its number, and pixels read from the back buffer.
#pragma once

#include "launcher/launcher_platform.h"
#include "ui/test_probe.h"

#include <GL/gl.h>

#include <array>
#include <functional>
#include <utility>

namespace window_frames {

using Rgb = std::array<int, 3>;
using OnFrame = std::function<void(LauncherPlatform*, LauncherModel*, int)>;

inline OnFrame g_on_frame;
inline int g_frames;

inline void hook(LauncherPlatform* p, LauncherModel* m) {
    g_frames++;
    if (g_on_frame)
        g_on_frame(p, m, g_frames);
}

// Arms the probe and calls `on_frame` after every frame of the next run.
inline void watch(OnFrame on_frame) {
    g_frames = 0;
    g_on_frame = std::move(on_frame);
    test_probe::arm(true);
    test_probe::set_frame_hook(hook);
}

// The back buffer's colour at window pixel (x, y), y counted from the top.
inline Rgb pixel(LauncherPlatform* p, int x, int y) {
    unsigned char rgb[3] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(x, p->pixel_height - 1 - y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    return {rgb[0], rgb[1], rgb[2]};
}

} // namespace window_frames
