// The game window's picture as a player sees it: the presentations the
// window tests run the game on, the window's pixels read as a window manager
// reads them, whether they show the test guest's whole picture letterboxed,
// and a run on a display of its own whose window manager maximises the
// window as a desktop's does.
#pragma once

#include "tests/host/main_run.h"
#include "tests/host/x11_window.h"
#include "tests/support/private_display.h"

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace window_picture {

// A presentation, with what its run prints once it stands.
struct Presenter {
    const char* presenter;
    const char* renderer; // as --renderer and the settings' renderer name it
    std::vector<std::pair<std::string, std::string>> env;
    const char* line;
};
// Both presentations of the default renderer, OpenGL.
inline const Presenter kPresenters[] = {
    {"OpenGL", "opengl", {}, "tarnis: OpenGL context created ("},
    // Mesa's 2.1 is refused by the OpenGL renderer.
    {"software", "opengl", {{"MESA_GL_VERSION_OVERRIDE", "2.1"}}, "tarnis: GL context creation failed"},
};
inline const Presenter kVulkan = {"Vulkan", "vulkan", {}, "tarnis: vulkan: instance/device/swapchain/VRAM"};

// The window's pixels and size, read as a window manager would.
struct Grab {
    int w = 0, h = 0;
    std::vector<uint32_t> pixels;
    bool read(unsigned long window) { return took(x11_window::read(window, &w, &h)); }
    bool read(x11_window::Manager& manager, unsigned long window) { return took(manager.read(window, &w, &h)); }
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(w) + size_t(x)]; }
    // The rows where the two differ: their count, the first and the last;
    // false when the sizes differ.
    bool rows_unlike(const Grab& other, int* rows, int* first, int* last) const {
        if (w != other.w || h != other.h || pixels.size() != other.pixels.size())
            return false;
        *rows = 0;
        *first = *last = -1;
        for (int y = 0; y < h; y++) {
            if (std::equal(pixels.begin() + ptrdiff_t(y) * w, pixels.begin() + ptrdiff_t(y + 1) * w,
                           other.pixels.begin() + ptrdiff_t(y) * w))
                continue;
            ++*rows;
            *first = *first < 0 ? y : *first;
            *last = y;
        }
        return true;
    }

  private:
    bool took(std::vector<uint32_t> read) {
        pixels = std::move(read);
        return !pixels.empty() && pixels.size() == size_t(w) * size_t(h);
    }
};

// What of the test guest's picture (red, green, blue and white quadrants, a
// yellow square in the middle) the grab does not show as it should be
// shown: scaled into the largest 4:3 box centred in the window, black
// bars beside it. Empty when it shows it whole. The presentations place
// the box to a pixel of each other, and show full intensity as 0xF8 or 0xFF.
inline std::string picture_flaws(const Grab& g) {
    if (g.w < 64 || g.h < 48 || g.pixels.size() != size_t(g.w) * size_t(g.h))
        return "no picture to look at";
    int bw = g.w, bh = g.w * 3 / 4;
    if (bh > g.h) {
        bw = g.h * 4 / 3;
        bh = g.h;
    }
    const int x = (g.w - bw) / 2, y = (g.h - bh) / 2, m = 3; // m: off the edges, where the presentations may differ
    struct Sample {
        const char* what;
        int x, y;
        uint32_t rgb;
    };
    std::vector<Sample> samples = {
        {"red's corner", x + m, y + m, 0xFF0000},
        {"green's corner", x + bw - 1 - m, y + m, 0x00FF00},
        {"blue's corner", x + m, y + bh - 1 - m, 0x0000FF},
        {"white's corner", x + bw - 1 - m, y + bh - 1 - m, 0xFFFFFF},
        {"red", x + bw / 4, y + bh / 4, 0xFF0000},
        {"green", x + bw * 3 / 4, y + bh / 4, 0x00FF00},
        {"blue", x + bw / 4, y + bh * 3 / 4, 0x0000FF},
        {"white", x + bw * 3 / 4, y + bh * 3 / 4, 0xFFFFFF},
        {"the square", x + bw / 2, y + bh / 2, 0xFFFF00},
    };
    if (x > m) {
        samples.push_back({"the left bar", x - 1 - m, g.h / 2, 0});
        samples.push_back({"the left bar's edge", 0, g.h / 2, 0});
        samples.push_back({"the right bar", x + bw + m, g.h / 2, 0});
        samples.push_back({"the right bar's edge", g.w - 1, g.h / 2, 0});
    }
    if (y > m) {
        samples.push_back({"the top bar", g.w / 2, y - 1 - m, 0});
        samples.push_back({"the top bar's edge", g.w / 2, 0, 0});
        samples.push_back({"the bottom bar", g.w / 2, y + bh + m, 0});
        samples.push_back({"the bottom bar's edge", g.w / 2, g.h - 1, 0});
    }
    // Each channel full (0xF8 and up) or off (under 0x08) as the colour says.
    auto shows = [](uint32_t got, uint32_t want) {
        for (int shift = 0; shift < 24; shift += 8) {
            const uint32_t c = got >> shift & 0xFF;
            if ((want >> shift & 0xFF) ? c < 0xF8 : c >= 0x08)
                return false;
        }
        return true;
    };
    std::string flaws;
    for (const Sample& s : samples) {
        const uint32_t got = g.at(s.x, s.y);
        if (shows(got, s.rgb))
            continue;
        char text[160];
        snprintf(text, sizeof text, "%s%s at %d,%d is 0x%06X", flaws.empty() ? "" : "; ", s.what, s.x, s.y,
                 unsigned(got));
        flaws += text;
    }
    return flaws;
}

// ---- a desktop that maximises -------------------------------------------------------------

// The desktop: its screen and the work area a maximised window fills, a
// panel's rows below it.
constexpr const char* kScreen = "1600x1000x24";
constexpr int kWorkWidth = 1600, kWorkHeight = 979;

enum class Maximise {
    AsItMaps,          // the window is already maximised when it first shows
    AfterFirstPicture, // it shows at its own size and is maximised once it shows the picture there
};

inline const char* order_name(Maximise when) {
    return when == Maximise::AsItMaps ? "maximised as it maps" : "maximised after a picture";
}

// An X display of the test's own whose window manager maximises as a
// desktop's does, `when` the test says.
class Desktop {
  public:
    explicit Desktop(Maximise when) {
        if (display_.name().empty()) {
            failure_ = "Xvfb did not start";
            return;
        }
        x11_window::Maximising maximising;
        maximising.w = kWorkWidth;
        maximising.h = kWorkHeight;
        maximising.on_cue = when == Maximise::AfterFirstPicture;
        manager_ = std::make_unique<x11_window::Manager>(display_.name(), nullptr, maximising);
        if (!manager_->managing())
            failure_ = "no window manager on " + display_.name();
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Why the desktop cannot be used; empty when it can.
    const std::string& failure() const { return failure_; }
    x11_window::Manager& manager() { return *manager_; }
    // The program of `options` runs on this desktop.
    void host(main_run::Options& options) const {
        options.keep_display = true;
        options.env.push_back({"DISPLAY", display_.name()});
    }
    // Until the window of the program copied to `exe` shows the whole
    // picture in a size `fits` takes, into `grab`: the window; 0 once
    // `ended` holds first, with what the window showed last in `why`.
    template <class Fits>
    unsigned long wait_for_picture(const std::string& exe, const std::atomic<bool>& ended, Fits fits, Grab* grab,
                                   std::string* why) {
        std::string last = "no window";
        for (int pid = 0; !ended; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            pid = pid ? pid : main_run::pid_running(exe);
            const unsigned long window = pid ? manager_->find(pid) : 0;
            int w = 0, h = 0;
            if (!window || !manager_->size(window, &w, &h))
                continue;
            // Only a window of a size that fits is worth reading.
            if (!fits(w, h)) {
                last = std::to_string(w) + "x" + std::to_string(h);
                continue;
            }
            if (!grab->read(*manager_, window))
                continue;
            const std::string flaws = picture_flaws(*grab);
            if (flaws.empty() && fits(grab->w, grab->h))
                return window;
            last = std::to_string(grab->w) + "x" + std::to_string(grab->h) + (flaws.empty() ? "" : ": " + flaws);
        }
        *why = "the window never showed the whole picture as it should; last seen " + last;
        return 0;
    }

  private:
    test_support::PrivateDisplay display_{kScreen};
    std::unique_ptr<x11_window::Manager> manager_;
    std::string failure_;
};

// The size the window has when maximised.
inline bool maximised(int w, int h) {
    return w == kWorkWidth && h == kWorkHeight;
}

struct MaximisedRun {
    main_run::Run run;
    std::string failure; // empty when the window showed the whole picture, maximised, and 5 s later still
};

// Runs `program` in `options.dir` (which the caller makes and removes) on a
// desktop that maximises its window `when` asked. The window must show the
// whole picture (picture_flaws) at the work area's size once the program
// has drawn it there, and again 5 s later; then it is asked to close,
// which ends the run.
inline MaximisedRun run_maximised(const std::string& program, main_run::Options options, Maximise when) {
    MaximisedRun r;
    Desktop desktop(when);
    if (!desktop.failure().empty()) {
        r.failure = desktop.failure();
        return r;
    }
    desktop.host(options);
    const std::string exe = options.dir + "/" + std::filesystem::path(program).filename().string();
    std::atomic<bool> ended{false};
    std::thread player([&] {
        Grab grab;
        if (when == Maximise::AfterFirstPicture) {
            // At the window's own size first: it has swapped a picture.
            if (!desktop.wait_for_picture(
                    exe, ended, [](int, int) { return true; }, &grab, &r.failure))
                return;
            desktop.manager().maximise_held();
        }
        const unsigned long window = desktop.wait_for_picture(exe, ended, maximised, &grab, &r.failure);
        if (!window)
            return;
        // The picture still stands after a pause, with nothing asked of the
        // program meanwhile.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        Grab later;
        if (!later.read(desktop.manager(), window))
            r.failure = "the window went before the second look";
        else if (!maximised(later.w, later.h) || !picture_flaws(later).empty())
            r.failure =
                "5 s later, " + std::to_string(later.w) + "x" + std::to_string(later.h) + ": " + picture_flaws(later);
        desktop.manager().close(window);
    });
    r.run = main_run::run(program, options);
    ended = true;
    player.join();
    return r;
}

} // namespace window_picture
