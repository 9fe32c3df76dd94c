// The game window's picture as a player sees it: the presentations the
// window tests run the game on, the window's pixels read as a window manager
// reads them, whether they show the test guest's whole picture letterboxed,
// a run on a display of its own whose window manager (the tests' own, or
// Debian's openbox as a desktop runs it) maximises the window as a
// desktop's does, and the window watched from the moment it maps, every
// few milliseconds.
#pragma once

#include "tests/host/main_run.h"
#include "tests/host/x11_window.h"
#include "tests/support/private_display.h"

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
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
    bool read(x11_window::Connection& connection, unsigned long window) {
        return took(connection.read(window, &w, &h));
    }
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

// openbox as a desktop session runs it, on the display `name`: the
// system's configuration (its home is a fresh folder, so no settings of the
// user running the tests count), no session manager. Its process id, or -1.
inline pid_t start_openbox(const std::string& name, const std::string& home) {
    std::unique_lock<std::mutex> forking(test_support::exec_lock());
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("DISPLAY", name.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_CACHE_HOME");
        unsetenv("XDG_DATA_HOME");
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        _exit(127);
    }
    forking.unlock();
    return pid;
}

// An X display of the test's own with a desktop's window manager: the
// tests' own, which maximises the window `when` the test says, or openbox,
// which maximises a window that asks as it maps it.
class Desktop {
  public:
    enum class Manager { Tests, Openbox };

    explicit Desktop(Maximise when) : Desktop(Manager::Tests, when) {}
    explicit Desktop(Manager kind, Maximise when = Maximise::AsItMaps) {
        if (display_.name().empty()) {
            failure_ = "Xvfb did not start";
            return;
        }
        if (kind == Manager::Openbox) {
            start_openbox_here();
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
    ~Desktop() {
        queries_.reset();
        if (openbox_ > 0) {
            kill(openbox_, SIGTERM);
            waitpid(openbox_, nullptr, 0);
        }
        manager_.reset();
        std::error_code ec;
        if (!home_.empty())
            std::filesystem::remove_all(home_, ec);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Why the desktop cannot be used; empty when it can.
    const std::string& failure() const { return failure_; }
    // The tests' own manager (not with openbox).
    x11_window::Manager& manager() { return *manager_; }
    // The test thread's connection to the display.
    x11_window::Connection& queries() { return manager_ ? manager_->queries() : *queries_; }
    // The display's name, for another thread's connection.
    const std::string& name() const { return display_.name(); }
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
            const unsigned long window = pid ? queries().find(pid) : 0;
            int w = 0, h = 0;
            if (!window || !queries().size(window, &w, &h))
                continue;
            // Only a window of a size that fits is worth reading.
            if (!fits(w, h)) {
                last = std::to_string(w) + "x" + std::to_string(h);
                continue;
            }
            if (!grab->read(queries(), window))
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
    // Until openbox manages the display, or has ended.
    void start_openbox_here() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnis-openbox-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            failure_ = "no folder for openbox";
            return;
        }
        home_ = pattern;
        openbox_ = start_openbox(display_.name(), home_);
        queries_ = std::make_unique<x11_window::Connection>(display_.name());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (openbox_ > 0 && queries_->open() && !queries_->managed()) {
            if (waitpid(openbox_, nullptr, WNOHANG) == openbox_)
                openbox_ = -1;
            else if (std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (openbox_ <= 0 || !queries_->open() || !queries_->managed())
            failure_ = "openbox did not start on " + display_.name() + " (scripts/setup.sh installs it)";
    }

    test_support::PrivateDisplay display_{kScreen};
    std::string home_;
    pid_t openbox_ = -1;
    std::unique_ptr<x11_window::Connection> queries_;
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

// ---- every frame from the map on -------------------------------------------------------

// A row or a column of the window as runs of one colour: each run's first
// pixel and its colour (bit 2 red, bit 1 green, bit 0 blue, each on when
// more than half lit). A picture cut or moved changes the runs; the
// presentations differ by a pixel or so at the edges.
struct Strip {
    int length = 0;
    std::vector<std::pair<int, int>> runs;

    static Strip of(const uint32_t* pixels, int length, size_t step) {
        Strip s;
        s.length = length;
        for (int i = 0; i < length; i++) {
            const uint32_t p = pixels[size_t(i) * step];
            const int colour = ((p >> 16 & 0xFF) > 0x80) << 2 | ((p >> 8 & 0xFF) > 0x80) << 1 | ((p & 0xFF) > 0x80);
            if (s.runs.empty() || s.runs.back().second != colour)
                s.runs.push_back({i, colour});
        }
        return s;
    }
    bool operator==(const Strip& o) const { return length == o.length && runs == o.runs; }
    bool black() const { return runs.size() == 1 && runs[0].second == 0; }
    // The same colours in the same order, each starting within `slack` pixels.
    bool near(const Strip& o, int slack) const {
        if (length != o.length || runs.size() != o.runs.size())
            return false;
        for (size_t i = 0; i < runs.size(); i++)
            if (runs[i].second != o.runs[i].second || std::abs(runs[i].first - o.runs[i].first) > slack)
                return false;
        return true;
    }
    std::string text() const {
        static const char* const kColours[] = {"black", "blue", "green", "cyan", "red", "magenta", "yellow", "white"};
        std::string t;
        for (const auto& [start, colour] : runs)
            t += (t.empty() ? "" : " ") + std::to_string(start) + ":" + kColours[colour];
        return t;
    }
};

// What a look at the window takes: its size and the rows at a quarter and
// three quarters of its height and the columns at a quarter and three
// quarters of its width, which cross every quadrant of the test guest's
// picture and the bars beside it. Four small reads: cheap enough to look
// every millisecond or two.
struct Look {
    int w = 0, h = 0;
    Strip strips[4];
    static constexpr const char* kNames[4] = {"the row at 1/4", "the row at 3/4", "the column at 1/4",
                                              "the column at 3/4"};

    bool take(x11_window::Connection& c, unsigned long window) {
        if (!c.size(window, &w, &h) || w < 4 || h < 4)
            return false;
        for (int i = 0; i < 4; i++) {
            const bool row = i < 2;
            const int at = row ? h * (i == 0 ? 1 : 3) / 4 : w * (i == 2 ? 1 : 3) / 4;
            const std::vector<uint32_t> p = row ? c.read_area(window, 0, at, w, 1) : c.read_area(window, at, 0, 1, h);
            if (p.size() != size_t(row ? w : h))
                return false;
            strips[i] = Strip::of(p.data(), int(p.size()), 1);
        }
        // A look across a change of size would show the window's new
        // pixels where its old size has them.
        int now_w = 0, now_h = 0;
        return c.size(window, &now_w, &now_h) && now_w == w && now_h == h;
    }
    void take(const Grab& g) {
        w = g.w;
        h = g.h;
        strips[0] = Strip::of(&g.pixels[size_t(h / 4) * size_t(w)], w, 1);
        strips[1] = Strip::of(&g.pixels[size_t(h * 3 / 4) * size_t(w)], w, 1);
        strips[2] = Strip::of(&g.pixels[size_t(w / 4)], h, size_t(w));
        strips[3] = Strip::of(&g.pixels[size_t(w * 3 / 4)], h, size_t(w));
    }
    bool operator==(const Look& o) const {
        return w == o.w && h == o.h && std::equal(strips, strips + 4, o.strips);
    }
    bool any_lit() const {
        return std::any_of(strips, strips + 4, [](const Strip& s) { return !s.black(); });
    }
};

// What the window showed from its map on.
struct Watched {
    std::string failure; // empty: black until the first picture, then the picture where it stands at the end
};

// Whether the window as it stands 5 s after its map is as the case wants it:
// empty when it is, else what is wrong.
using Settled = std::function<std::string(x11_window::Connection&, unsigned long window, const Grab&)>;

// Watches the window of the program copied to `exe` that `game` takes by its
// title, on `desktop`, from the moment it maps: a look (Look) as each change
// of its pixels reaches the server (or every 20 ms when none comes) until
// 3 s have passed and the picture has stood for at least 1 s, then once
// more, whole, 5 s after the map, where `settled` must find the window as
// the case wants it and picture_flaws nothing. Every look must show either
// black, before any look showed a picture, or each strip where it stands in
// that last look, to `kSlack` pixels. Then asks the window to close, which
// ends the run. Stops when `ended` holds first.
constexpr int kSlack = 3;
inline Watched watch_frames(Desktop& desktop, const std::string& exe, const std::atomic<bool>& ended,
                            const std::function<bool(const std::string& title)>& game, const Settled& settled) {
    using clock = std::chrono::steady_clock;
    x11_window::Connection& c = desktop.queries();
    Watched r;
    unsigned long window = 0;
    for (int pid = 0; !window && !ended;) {
        pid = pid ? pid : main_run::pid_running(exe);
        window = pid ? c.find(pid, game) : 0;
        if (!window)
            std::this_thread::sleep_for(std::chrono::milliseconds(pid ? 1 : 5));
    }
    if (!window) {
        r.failure = "the game's window never showed";
        return r;
    }
    const clock::time_point mapped = clock::now();
    const std::string found_title = c.title(window);
    auto seconds = [&](clock::time_point t) { return std::chrono::duration<double>(t - mapped).count(); };
    if (!c.note_changes(window)) {
        r.failure = "no DAMAGE extension to see the window's frames with";
        return r;
    }
    // Looks in a row that are alike are kept once, at the first.
    std::vector<std::pair<double, Look>> seen;
    clock::time_point first_picture{};
    int looks = 0, unread = 0;
    std::string unread_at = "";
    for (Look look; !ended; c.wait_for_change(20)) {
        const clock::time_point now = clock::now();
        if (first_picture != clock::time_point{} && now - mapped >= std::chrono::seconds(3) &&
            now - first_picture >= std::chrono::seconds(1))
            break;
        if (!look.take(c, window)) {
            unread++;
            int x = 0, y = 0;
            unread_at = c.position(window, &x, &y) ? std::to_string(look.w) + "x" + std::to_string(look.h) + " at " +
                                                         std::to_string(x) + "," + std::to_string(y)
                                                   : "gone";
            continue;
        }
        looks++;
        if (first_picture == clock::time_point{} && look.any_lit())
            first_picture = now;
        if (seen.empty() || !(seen.back().second == look))
            seen.push_back({seconds(now), look});
    }
    while (!ended && clock::now() - mapped < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Grab last;
    if (ended || !last.read(c, window)) {
        char what[160];
        snprintf(what, sizeof what, "window 0x%lx (\"%s\"), %d looks, %d unread (the last %s), the last at %.3f s: ",
                 window, found_title.c_str(), looks, unread, unread_at.c_str(), seen.empty() ? -1.0 : seen.back().first);
        r.failure = "the window went before the look 5 s after its map; " + std::string(what) +
                    (seen.empty() ? std::string("none")
                                  : seen.back().second.strips[0].text() + " / " + seen.back().second.strips[2].text());
        return r;
    }
    const std::string flaws = picture_flaws(last), unsettled = settled(c, window, last);
    const std::string size = std::to_string(last.w) + "x" + std::to_string(last.h);
    if (!unsettled.empty() || !flaws.empty())
        r.failure = "5 s after the map, " + size + ": " + unsettled + (unsettled.empty() ? "" : "; ") + flaws;
    Look standing;
    standing.take(last);
    bool lit_before = false;
    for (const auto& [at, look] : seen) {
        for (int i = 0; i < 4 && r.failure.empty(); i++) {
            const Strip& s = look.strips[i];
            if ((s.black() && !lit_before) || (look.w == standing.w && look.h == standing.h &&
                                               s.near(standing.strips[i], kSlack)))
                continue;
            char when[32];
            snprintf(when, sizeof when, "%.3f s", at);
            r.failure = std::string("at ") + when + " after the map, " + std::to_string(look.w) + "x" +
                        std::to_string(look.h) + ", " + Look::kNames[i] + " shows [" + s.text() +
                        "] where it stands 5 s after the map, " + size + ", as [" + standing.strips[i].text() + "]";
        }
        lit_before = lit_before || look.any_lit();
    }
    c.close(window);
    return r;
}

// A run of `program` on a desktop of its own of `kind`, its game window
// watched (watch_frames) until it is asked to close.
struct WatchedRun {
    main_run::Run run;
    Watched watched;
};
inline WatchedRun run_watched(const std::string& program, main_run::Options options, Desktop::Manager kind,
                              const std::function<bool(const std::string& title)>& game, const Settled& settled) {
    WatchedRun r;
    Desktop desktop(kind);
    if (!desktop.failure().empty()) {
        r.watched.failure = desktop.failure();
        return r;
    }
    desktop.host(options);
    const std::string exe = options.dir + "/" + std::filesystem::path(program).filename().string();
    std::atomic<bool> ended{false};
    std::thread watcher([&] { r.watched = watch_frames(desktop, exe, ended, game, settled); });
    r.run = main_run::run(program, options);
    ended = true;
    watcher.join();
    return r;
}

// ---- the window across a change of its size or state ------------------------------------

// The strip a row (`row`) or a column at `at` of a w x h window shows when
// the window shows the test guest's picture laid out for its size (as
// picture_flaws has it; the square lies between the strips).
inline Strip picture_strip(int w, int h, bool row, int at) {
    int bw = w, bh = w * 3 / 4;
    if (bh > h) {
        bw = h * 4 / 3;
        bh = h;
    }
    const int x = (w - bw) / 2, y = (h - bh) / 2;
    const int across = row ? y : x, across_size = row ? bh : bw, along = row ? x : y, along_size = row ? bw : bh;
    Strip s;
    s.length = row ? w : h;
    if (at < across || at >= across + across_size) {
        s.runs = {{0, 0}};
        return s;
    }
    // bit 2 red, bit 1 green, bit 0 blue: red and green above blue and white.
    const bool first_half = at < across + across_size / 2;
    const int colours[2][2] = {{4, 2}, {1, 7}}; // [top row or left column][half along]
    const int c1 = row ? colours[first_half ? 0 : 1][0] : colours[0][first_half ? 0 : 1];
    const int c2 = row ? colours[first_half ? 0 : 1][1] : colours[1][first_half ? 0 : 1];
    if (along > 0)
        s.runs.push_back({0, 0});
    s.runs.push_back({along, c1});
    s.runs.push_back({along + along_size / 2, c2});
    if (along + along_size < s.length)
        s.runs.push_back({along + along_size, 0});
    return s;
}

// Whether strip `i` of `look` shows the test guest's picture laid out for
// the look's own size, to kSlack pixels; a run of kSlack pixels or fewer
// (a bar at an end, a seam between two colours) is a presentation's
// rounding. shows_picture: all four strips do.
inline bool strip_shows_picture(const Look& look, int i) {
    auto trimmed = [](const Strip& s) {
        Strip t;
        t.length = s.length;
        for (size_t i = 0; i < s.runs.size(); i++) {
            const int end = i + 1 < s.runs.size() ? s.runs[i + 1].first : s.length;
            if (end - s.runs[i].first <= kSlack && s.runs.size() > 1)
                continue;
            if (t.runs.empty() || t.runs.back().second != s.runs[i].second)
                t.runs.push_back(s.runs[i]);
        }
        if (!t.runs.empty())
            t.runs[0].first = 0;
        return t;
    };
    const bool row = i < 2;
    const int at = row ? look.h * (i == 0 ? 1 : 3) / 4 : look.w * (i == 2 ? 1 : 3) / 4;
    return trimmed(look.strips[i]).near(trimmed(picture_strip(look.w, look.h, row, at)), kSlack);
}
inline bool shows_picture(const Look& look) {
    for (int i = 0; i < 4; i++)
        if (!strip_shows_picture(look, i))
            return false;
    return true;
}

inline bool all_black(const Look& look) {
    return std::all_of(look.strips, look.strips + 4, [](const Strip& s) { return s.black(); });
}

// What the window showed from a change on (Changed).
struct Change {
    std::string failure; // the first look that showed neither black nor the picture, or why the watch ended
    std::vector<std::pair<int, int>> sizes; // each size looked at, once, in the order first seen
    int looks = 0, black = 0;
    double seconds = -1; // from the change to the picture as asked
};

// Notes every change of the window's pixels (the DAMAGE extension), calls
// `act` (what changes the window: false when it could not), then looks at
// the window (Look) as each change reaches the server, or every 20 ms when
// none comes, until a look that shows the picture is `there`, or `ended`
// holds first. Every strip of every look must be all black or show the
// picture laid out for the look's size (a look's strips are read one after
// another, a frame may come between them): never the desktop, another
// window or the window as it was before the change.
inline Change watch_change(x11_window::Connection& c, unsigned long window, const std::atomic<bool>& ended,
                           const std::function<bool()>& act, const std::function<bool(const Look&)>& there) {
    Change r;
    if (!c.note_changes(window)) {
        r.failure = "no DAMAGE extension to see the window's frames with";
        return r;
    }
    const auto acted = std::chrono::steady_clock::now();
    if (!act()) {
        r.failure = "the change could not be made";
        return r;
    }
    for (Look look; !ended; c.wait_for_change(20)) {
        if (!look.take(c, window))
            continue;
        r.looks++;
        if (std::find(r.sizes.begin(), r.sizes.end(), std::make_pair(look.w, look.h)) == r.sizes.end())
            r.sizes.push_back({look.w, look.h});
        const bool picture = shows_picture(look);
        bool each = true;
        for (int i = 0; i < 4; i++)
            each = each && (look.strips[i].black() || strip_shows_picture(look, i));
        if (all_black(look)) {
            r.black++;
        } else if (!each && r.failure.empty()) {
            r.failure = "look " + std::to_string(r.looks) + ", " + std::to_string(look.w) + "x" +
                        std::to_string(look.h) + ": ";
            for (int i = 0; i < 4; i++)
                r.failure += std::string(i ? "; " : "") + Look::kNames[i] + " [" + look.strips[i].text() + "]";
        }
        if (picture && there(look)) {
            r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - acted).count();
            return r;
        }
    }
    if (r.failure.empty())
        r.failure = "the run ended before the window showed the picture as the change asked";
    return r;
}

// Runs job(0) .. job(count - 1), `at_once` of them at a time.
inline void in_parallel(size_t count, size_t at_once, const std::function<void(size_t)>& job) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (size_t i = 0; i < std::min(count, at_once); i++)
        workers.emplace_back([&] {
            for (size_t k = next++; k < count; k = next++)
                job(k);
        });
    for (std::thread& t : workers)
        t.join();
}

} // namespace window_picture
