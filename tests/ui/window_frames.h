// The launcher's frames in a real window, seen from a test: a frame hook
// that hands each finished frame (rendered, not yet shown) to the running
// case with its number.
#pragma once

#include "launcher/launcher_platform.h"
#include "ui/test_probe.h"

#include <functional>
#include <utility>

namespace window_frames {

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

} // namespace window_frames
