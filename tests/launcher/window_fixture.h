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
#include <chrono>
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

// Opens the launcher's platform window at exactly w x h pixels (the
// platform fits a window to the display); true when it has that size.
inline bool open_exact(LauncherPlatform* p, const char* title, int w, int h) {
    if (launcher_platform_open(p, title, w, h) != 1)
        return false;
    SDL_SetWindowSize(p->window, w, h);
    for (int i = 0; i < 50 && (p->pixel_width != w || p->pixel_height != h); i++) {
        SDL_PumpEvents();
        SDL_Delay(10);
        launcher_platform_refresh_metrics(p);
    }
    return p->pixel_width == w && p->pixel_height == h;
}

// True once the window has the keyboard focus, which input needs: SDL drops
// pad presses while no window of the program has it, and ImGui follows the
// mouse only in a focused window. Without a window manager nothing but the
// program's own request gives it, and the answer comes back from the X
// server some time later: until then each call asks again.
inline bool focused(LauncherPlatform* p) {
    if (SDL_GetKeyboardFocus() == p->window)
        return true;
    SDL_SetWindowInputFocus(p->window);
    return false;
}

// Draws frames with `frame` until the window has the focus, for a case
// that draws its own frames and is about to send input; false, with the
// case failed, when two minutes pass without it.
inline bool wait_for_focus(LauncherPlatform* p, const std::function<void()>& frame) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!focused(p)) {
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "the window never got the focus (SDL's video driver " << SDL_GetCurrentVideoDriver()
                          << ")";
            return false;
        }
        frame();
    }
    return true;
}

using Rgb = std::array<int, 3>;

// The back buffer's colour at (x, y), y counted from the window's top.
inline Rgb pixel(const LauncherPlatform* p, int x, int y) {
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

// An uncompressed TGA, rows top to bottom; `pixels` blue, green, red (and alpha).
inline void write_tga(const std::string& path, int bits, const std::vector<uint8_t>& pixels, int w, int h) {
    std::vector<uint8_t> bytes(18, 0);
    bytes[2] = 2;
    bytes[12] = uint8_t(w);
    bytes[13] = uint8_t(w >> 8);
    bytes[14] = uint8_t(h);
    bytes[15] = uint8_t(h >> 8);
    bytes[16] = uint8_t(bits);
    bytes[17] = uint8_t(0x20 | (bits == 32 ? 8 : 0));
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

} // namespace window_test
