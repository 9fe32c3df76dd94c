// The launcher's frames in a real window, seen from a test: a frame hook
// that hands each finished frame (rendered, not yet shown) to the running
// case with its number; for cases that send input, only the frames drawn
// with the window focused.
#pragma once

#include "launcher/launcher_platform.h"
#include "tests/launcher/window_fixture.h"
#include "ui/test_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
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

// As watch, for a case that sends input: `on_frame` sees only the frames
// drawn while the window has the focus (window_test::focused), numbered
// from 1, so no click, key or pad press goes out before the window takes
// it. A window still without the focus after two minutes fails the case.
inline void watch_focused(OnFrame on_frame) {
    auto focused_frames = std::make_shared<int>(0);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    watch([on_frame = std::move(on_frame), focused_frames, give_up](LauncherPlatform* p, LauncherModel* m, int) {
        if (!window_test::focused(p)) {
            if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "the window never got the focus (SDL's video driver " << SDL_GetCurrentVideoDriver()
                              << ")";
                m->result = 2;
            }
            return;
        }
        on_frame(p, m, ++*focused_frames);
    });
}

} // namespace window_frames
