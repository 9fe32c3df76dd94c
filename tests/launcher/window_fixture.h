// The launcher-window tests run every case that starts SDL in a child
// process of its own (the parent never opens a display), so each window,
// X connection and automation script lives and dies with one process.
#pragma once

#include "launcher/launcher_platform.h"
#include "platform/sdl3.h"
#include "tests/core/support/child.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace window_test {

// Runs `body` in a child inside a fresh folder; a failed expectation there
// fails the case. The child's standard error comes back in the result; the
// folder is removed unless the caller keeps it to read what the child wrote.
inline child::Result in_child(const std::function<void()>& body, bool keep_directory = false) {
    child::Result r = child::run([&] {
        body();
        fflush(stdout);
        fflush(stderr);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_TRUE(r.exited && r.status == 0) << "the child failed; its standard error:\n" << r.stderr_text;
    if (!keep_directory && !r.directory.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(r.directory, ec);
    }
    return r;
}

// The alpha of each texel of a texture, row by row (a GL context current).
inline std::vector<int> texture_alphas(const LauncherTexture& t) {
    std::vector<uint8_t> rgba(size_t(t.width) * size_t(t.height) * 4);
    glBindTexture(GL_TEXTURE_2D, t.id);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    std::vector<int> out;
    for (size_t i = 3; i < rgba.size(); i += 4)
        out.push_back(rgba[i]);
    return out;
}

using Rgb = std::array<int, 3>;

// One pixel of the back buffer at window coordinates (top-left origin).
inline Rgb pixel(LauncherPlatform* p, int x, int y) {
    unsigned char rgb[3] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(x, p->pixel_height - 1 - y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    return {rgb[0], rgb[1], rgb[2]};
}

inline bool near(const Rgb& got, const Rgb& want, int tolerance) {
    for (int i = 0; i < 3; i++)
        if (abs(got[i] - want[i]) > tolerance)
            return false;
    return true;
}

inline std::string text(const Rgb& c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

} // namespace window_test
