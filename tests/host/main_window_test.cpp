// host-testbios in a real window on the test display, on both presentations
// of the default renderer (OpenGL): with its 3.3 core context, and falling
// back to software when Mesa is asked for 2.1. The screenshot service
// captures what the window shows, and closing the window ends the run, as
// SIGTERM does. A scripted player drives the in-game menus over the held
// game: runtime settings, save states and the rewind browser.
#include "tests/debug/debug_socket_support.h"
#include "tests/host/main_run.h"
#include "tests/host/window_close.h"
#include "tests/host/window_picture.h"
#include "tests/host/x11_window.h"
#include "tests/support/discgen/discgen.h"
#include "tests/support/last_run_report.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A disc booting `guest`, in a folder of its own.
struct Disc {
    std::string dir, cue;
    explicit Disc(const char* guest) {
        dir = main_run::make_temp_dir();
        const std::string cnf = "BOOT = cdrom:\\SLUS_999.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
        discgen::DiscSpec spec;
        spec.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
        spec.files.push_back({"SLUS_999.01", discgen::read_bytes(guest)});
        spec.data_sectors = 400;
        spec.audio_sectors = 0;
        cue = discgen::write_two_track_set(dir, spec).cue;
    }
    ~Disc() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// `opengl` false asks Mesa for 2.1, which the OpenGL renderer refuses.
main_run::Run run_windowed(const Disc& disc, const std::string& shot, bool opengl = false) {
    main_run::Options o;
    o.args = {"--no-launcher", "--bios", TARNIS_TESTBIOS_ROM, "--disc", disc.cue};
    o.env = {{"PSX_FORCE_INTERP", "1"}, {"SDL_AUDIODRIVER", "dummy"}, {"TESTBIOS_SHOT", shot}};
    if (!opengl)
        o.env.push_back({"MESA_GL_VERSION_OVERRIDE", "2.1"});
    o.keep_display = true;
    return main_run::run(TARNIS_TESTBIOS_EXE, o);
}

using window_picture::Grab;
using window_picture::kPresenters;
using window_picture::Presenter;

// Runs the test game while `player`, started already, acts on its window;
// `ended` tells the player the game has gone, however it went.
main_run::Run run_beside(const main_run::Options& o, std::atomic<bool>& ended, std::thread& player) {
    main_run::Run r = main_run::run(TARNIS_TESTBIOS_EXE, o);
    ended = true;
    player.join();
    return r;
}

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const {
        const uint8_t* p = &rgb[((size_t)y * w + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

bool load_png(const std::string& path, Image* out) {
    int channels = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &out->w, &out->h, &channels, 3);
    if (!pixels)
        return false;
    out->rgb.assign(pixels, pixels + (size_t)out->w * out->h * 3);
    stbi_image_free(pixels);
    return true;
}

// The quadrants' centres and the square in the 4:3 picture area of a shot,
// with full intensity shown as `full`; black bars around it.
void expect_quadrants(const std::string& shot, uint32_t full) {
    Image image;
    ASSERT_TRUE(load_png(shot, &image)) << stbi_failure_reason();
    // The 4:3 picture area, centred in the window.
    int aw = image.w, ah = image.h;
    if (aw * 3 > ah * 4)
        aw = ah * 4 / 3;
    else
        ah = aw * 3 / 4;
    const int ax = (image.w - aw) / 2, ay = (image.h - ah) / 2;
    const struct {
        const char* what;
        int fx, fy; // eighths of the picture area
        uint32_t rgb;
    } samples[] = {{"red", 2, 2, full << 16},
                   {"green", 6, 2, full << 8},
                   {"blue", 2, 6, full},
                   {"white", 6, 6, full * 0x010101u},
                   {"yellow", 4, 4, full * 0x010100u}};
    for (const auto& s : samples) {
        const uint32_t got = image.at(ax + aw * s.fx / 8, ay + ah * s.fy / 8);
        EXPECT_EQ(got, s.rgb) << s.what << " in a " << image.w << "x" << image.h << " shot: 0x" << std::hex << got;
    }
    if (ax > 2) {
        EXPECT_EQ(image.at(ax / 2, image.h / 2), 0u) << "pillar bars are black";
    }
    if (ay > 2) {
        EXPECT_EQ(image.at(image.w / 2, ay / 2), 0u) << "letterbox bars are black";
    }
}

TEST(TestBiosWindow, TheScreenshotShowsTheLetterboxedPicture) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
    Disc disc(TARNIS_TESTBIOS_QUADRANTS);
    const std::string shot = disc.dir + "/shot.png";
    const main_run::Run r = run_windowed(disc, shot);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("tarnis: renderer backend requested: opengl\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tarnis: GL context creation failed"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.out, "tarnis: present cadence:"), 1u) << r.out;
    EXPECT_NE(r.out.find("testbios: shot ok=1 seq=1\n"), std::string::npos) << r.out;
    // The software presentation shows 31 in five bits as 248.
    expect_quadrants(shot, 0xF8);
}

TEST(TestBiosWindow, OnOpenGLTheScreenshotShowsTheSamePicture) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
    Disc disc(TARNIS_TESTBIOS_QUADRANTS);
    const std::string shot = disc.dir + "/shot.png";
    const main_run::Run r = run_windowed(disc, shot, true);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("tarnis: OpenGL context created ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tarnis: GL GPU pipeline ready (internal scale "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("tarnis: GL context creation failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("testbios: shot ok=1 seq=1\n"), std::string::npos) << r.out;
    // The GPU holds 31 in five bits as 31 x 8, shown as 248, as the software
    // presentation shows it.
    expect_quadrants(shot, 0xF8);
}

TEST(TestBiosWindow, AShotIntoAMissingDirectoryLeavesNoFile) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
    Disc disc(TARNIS_TESTBIOS_QUADRANTS);
    const std::string shot = disc.dir + "/missing/shot.png";
    const main_run::Run r = run_windowed(disc, shot);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("testbios: shot refused (open failed)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("testbios: shot ok=0 seq=0\n"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(shot));
    EXPECT_FALSE(std::filesystem::exists(disc.dir + "/missing")) << "the shot made no folder";
}

TEST(TestBiosWindow, ClosingTheWindowEndsTheRun) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
    Disc disc(TARNIS_TESTBIOS_WINDOW_CLOSE);
    const main_run::Run r = run_windowed(disc, disc.dir + "/shot.png");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("testbios: done"), std::string::npos) << "the guest did not run to its end\n" << r.out;
    EXPECT_FALSE(r.has_file("psx_cps_exit_trace.json")) << "the window close leaves no exit trace";
}

// The unsigned number after `"key":` in a reply, -1 when absent.
long long number_of(const std::string& reply, const std::string& key) {
    const size_t at = reply.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : atoll(reply.c_str() + at + key.size() + 3);
}

// The running game's debug server, asked from the test's own thread.
struct DebugClient {
    int port = 0;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);

    bool in_time() const { return std::chrono::steady_clock::now() < deadline; }
    bool connect() const {
        const int probe = debug_socket::connect_retrying(port, 60);
        if (probe >= 0)
            close(probe);
        return probe >= 0;
    }
    long long frame() const { return number_of(debug_socket::request(port, R"j({"cmd":"frame","id":1})j"), "frame"); }
    // False when the game ended or time ran out first.
    bool wait_for_frame(long long n) const {
        long long now = frame();
        for (; now >= 0 && now < n && in_time(); now = frame())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return now >= n;
    }
    // Asks for a present_shot to `path` in the debug folder and waits until
    // a present has taken it: the request's reply and the last sequence reply.
    void shoot(const std::string& path, std::string* reply, std::string* seq) const {
        *reply = debug_socket::request(port, R"j({"cmd":"present_shot","id":2,"path":")j" + path + "\"}");
        const long long staged = number_of(*reply, "seq");
        while (in_time()) {
            *seq = debug_socket::request(port, R"j({"cmd":"present_shot_seq","id":3})j");
            if (number_of(*seq, "seq") > staged || *seq == "CONNECT FAILED")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

// A game.toml beside the program: the game's entry point gives the save
// states and the rewind snapshots their identity.
void write_game_toml(const std::string& dir) {
    main_run::write_text(
        dir + "/game.toml",
        "[game]\nname = \"Test Game\"\nid = \"SLUS-99901\"\nexe = \"missing/SLUS_999.01\"\n"
        "load_address = \"80010000\"\nentry_pc = \"80010000\"\ntext_size = \"00001000\"\n\n[recompiler]\n"
        "seeds = \"seeds.txt\"\n");
}

// host-testbios under OpenGL on the 600-vblank guest with the debug server
// on a free port; `play` runs on a thread of its own meanwhile, with the
// client and the path of the running copy of the program, and closes the
// game window once it has seen what it came for, so the run ends there. The run's folder
// (where "debug" holds the shots) goes with the object.
struct GlRun {
    main_run::Run run;
    std::string dir;
    GlRun(const Disc& disc, const std::function<void(const DebugClient&, const std::string& exe)>& play,
          const std::vector<std::pair<std::string, std::string>>& env = {}, const std::string& settings = "",
          bool with_game = false) {
        DebugClient client;
        client.port = debug_socket::free_port();
        main_run::Options o;
        o.dir = dir = main_run::make_temp_dir();
        o.args = {"--no-launcher", "--bios",       TARNIS_TESTBIOS_ROM,        "--disc",
                  disc.cue,        "--debug-port", std::to_string(client.port)};
        o.env = {{"PSX_FORCE_INTERP", "1"}, {"SDL_AUDIODRIVER", "dummy"}};
        o.env.insert(o.env.end(), env.begin(), env.end());
        if (!settings.empty())
            main_run::write_text(dir + "/settings.toml", settings);
        if (with_game)
            write_game_toml(dir);
        o.keep_display = true;
        o.timeout_seconds = 180;
        const std::string exe = dir + "/" + std::filesystem::path(TARNIS_TESTBIOS_EXE).filename().string();
        std::thread player([&] { play(client, exe); });
        run = main_run::run(TARNIS_TESTBIOS_EXE, o);
        player.join();
    }
    ~GlRun() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// The top-level window of the program copied to `exe`, 0 when none shows
// before the client's deadline.
unsigned long game_window(const DebugClient& game, const std::string& exe) {
    unsigned long window = 0;
    for (int pid = 0; !window && game.in_time(); std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        pid = pid ? pid : main_run::pid_running(exe);
        window = pid ? x11_window::find(pid) : 0;
    }
    return window;
}

// Under OpenGL the guest draws its quadrants once and then waits: the window
// resized by the window manager shows the whole picture letterboxed into
// its new size, and a shot asked for then is that picture at that size.
TEST(TestBiosWindow, OnOpenGLAResizedWindowShowsTheWholePictureAndItsShot) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
    Disc disc(TARNIS_TESTBIOS_LONG_RUN);
    std::string failure, shot_reply, seq_reply;
    int w = 0, h = 0;
    std::vector<uint32_t> pixels;
    const GlRun r(disc, [&](const DebugClient& game, const std::string& exe) {
        // The quadrants stand from the first frames on: by frame 40 the
        // present has long found nothing new to draw.
        if (!game.connect() || !game.wait_for_frame(40)) {
            failure = "the game never reached frame 40";
            return;
        }
        const unsigned long window = game_window(game, exe);
        if (!window || !x11_window::resize(window, 900, 500) || !game.wait_for_frame(game.frame() + 10)) {
            failure = "no game window to resize, or no frames after the resize";
            return;
        }
        pixels = x11_window::read(window, &w, &h);
        game.shoot("resized.png", &shot_reply, &seq_reply);
        x11_window::close(window);
    });
    EXPECT_EQ(r.run.status, 0) << r.run.out;
    ASSERT_NE(r.run.out.find("tarnis: OpenGL context created ("), std::string::npos) << r.run.out;
    ASSERT_EQ(failure, "") << r.run.out;

    // 900x500 holds a 666x500 picture from column 117 to column 782.
    ASSERT_EQ(w, 900);
    ASSERT_EQ(h, 500);
    ASSERT_EQ(pixels.size(), size_t(900 * 500));
    const struct {
        int x, y;
        uint32_t rgb;
    } edges[] = {
        {0, 250, 0},          {899, 250, 0},        {116, 400, 0},        {783, 490, 0},        // the bars
        {117, 0, 0xF80000},   {782, 0, 0x00F800},   {117, 499, 0x0000F8}, {782, 499, 0xF8F8F8}, // its corners
        {300, 0, 0xF80000},   {300, 499, 0x0000F8}, {117, 260, 0x0000F8}, {782, 240, 0x00F800}, // its edges
        {450, 250, 0xF8F800},                                                                   // the square
    };
    for (const auto& e : edges)
        EXPECT_EQ(pixels[size_t(e.y) * 900 + size_t(e.x)], e.rgb) << "window pixel " << e.x << "," << e.y;

    EXPECT_NE(shot_reply.find("\"staged\":true"), std::string::npos) << shot_reply;
    EXPECT_EQ(number_of(seq_reply, "wrote"), 1) << seq_reply;
    const std::string shot = r.dir + "/debug/resized.png";
    Image image;
    ASSERT_TRUE(load_png(shot, &image)) << seq_reply;
    EXPECT_EQ(image.w, 900);
    EXPECT_EQ(image.h, 500);
    expect_quadrants(shot, 0xF8);
    for (const auto& entry : std::filesystem::directory_iterator(r.dir + "/debug"))
        EXPECT_EQ(entry.path().extension(), ".png") << "left behind: " << entry.path();
}

// Started from the command line without a width on a desktop whose window
// manager maximises: the window is made at the 4:3 size that fits the work
// area and asks to be maximised. Whether the manager fills the work area
// with it as it first shows it, before any picture, or only once it has
// shown the picture at its own size, the window shows the whole picture
// letterboxed into the work area, and still does 5 s later with nothing
// new to draw.
TEST(TestBiosWindow, AWindowTheDesktopMaximisesShowsTheWholePicture) {
    Disc disc(TARNIS_TESTBIOS_LONG_RUN);
    using window_picture::Maximise;
    for (const Presenter* p : {&kPresenters[0], &kPresenters[1], &window_picture::kVulkan}) {
        for (const Maximise when : {Maximise::AsItMaps, Maximise::AfterFirstPicture}) {
            const std::string name = std::string(p->presenter) + ", " + window_picture::order_name(when);
            main_run::Options o;
            o.dir = main_run::make_temp_dir();
            ASSERT_FALSE(o.dir.empty());
            o.args = {"--no-launcher", "--renderer", p->renderer, "--bios", TARNIS_TESTBIOS_ROM, "--disc", disc.cue};
            o.env = {{"PSX_FORCE_INTERP", "1"}, {"SDL_AUDIODRIVER", "dummy"}};
            o.env.insert(o.env.end(), p->env.begin(), p->env.end());
            o.timeout_seconds = 180;
            const window_picture::MaximisedRun r = window_picture::run_maximised(TARNIS_TESTBIOS_EXE, o, when);
            std::error_code ec;
            std::filesystem::remove_all(o.dir, ec);
            EXPECT_NE(r.run.out.find(p->line), std::string::npos) << name << "\n" << r.run.out;
            EXPECT_EQ(r.failure, "") << name << "\n" << r.run.out;
            EXPECT_EQ(r.run.status, 0) << name << "\n" << r.run.out;
        }
    }
}

// A window the desktop keeps maximised, given a size in the in-game menu
// (Display, Window scale: from 1 to 2, the scale of the size it was made
// at): it is maximised no longer but takes that size, the 4:3 that fits
// the work area, and shows the whole picture in it once the menu has
// closed, not a picture laid out for a size the window was never given.
TEST(TestBiosWindow, AWindowScaleChosenInTheMenuEndsTheMaximisedSize) {
    Disc disc(TARNIS_TESTBIOS_LONG_RUN);
    using window_picture::Maximise;
    const int made_w = window_picture::kWorkHeight * 4 / 3, made_h = made_w * 3 / 4;
    for (const Presenter& p : kPresenters) {
        window_picture::Desktop desktop(Maximise::AsItMaps);
        ASSERT_EQ(desktop.failure(), "");
        main_run::Options o;
        o.dir = main_run::make_temp_dir();
        ASSERT_FALSE(o.dir.empty());
        o.args = {"--no-launcher", "--bios", TARNIS_TESTBIOS_ROM, "--disc", disc.cue};
        o.env = {{"PSX_FORCE_INTERP", "1"},
                 {"SDL_AUDIODRIVER", "dummy"},
                 {"TESTBIOS_MENU_KEYS", "@scale,F1,Return,Down,Right,Escape,Escape"}};
        o.env.insert(o.env.end(), p.env.begin(), p.env.end());
        o.timeout_seconds = 180;
        desktop.host(o);
        const std::string exe = o.dir + "/" + std::filesystem::path(TARNIS_TESTBIOS_EXE).filename().string();
        std::atomic<bool> ended{false};
        std::string failure;
        std::thread player([&] {
            Grab grab;
            if (!desktop.wait_for_picture(exe, ended, window_picture::maximised, &grab, &failure))
                return;
            main_run::write_text(o.dir + "/scale", "");
            const unsigned long window = desktop.wait_for_picture(
                exe, ended, [&](int w, int h) { return w == made_w && h == made_h; }, &grab, &failure);
            desktop.manager().close(window);
        });
        const main_run::Run r = run_beside(o, ended, player);
        std::error_code ec;
        std::filesystem::remove_all(o.dir, ec);
        EXPECT_NE(r.out.find(p.line), std::string::npos) << p.presenter << "\n" << r.out;
        EXPECT_NE(r.out.find("[menu] typed Right\n"), std::string::npos) << p.presenter << "\n" << r.out;
        EXPECT_EQ(failure, "") << p.presenter << ": at " << made_w << "x" << made_h << "\n" << r.out;
        EXPECT_EQ(r.status, 0) << p.presenter << "\n" << r.out;
    }
}

// On openbox, a window started maximised (from the command line, without a
// width) goes fullscreen with Alt+Return and comes back with it as it was:
// maximised, at the same size and place, the whole picture in it. Not the
// work area's size taken as its own, which openbox places with the bottom
// of the window below the screen.
TEST(TestBiosWindow, OnOpenboxLeavingFullscreenGivesTheMaximisedWindowBack) {
    Disc disc(TARNIS_TESTBIOS_LONG_RUN);
    window_picture::Desktop desktop(window_picture::Desktop::Manager::Openbox);
    ASSERT_EQ(desktop.failure(), "");
    main_run::Options o;
    o.dir = main_run::make_temp_dir();
    ASSERT_FALSE(o.dir.empty());
    o.args = {"--no-launcher", "--bios", TARNIS_TESTBIOS_ROM, "--disc", disc.cue};
    o.env = {{"PSX_FORCE_INTERP", "1"}, {"SDL_AUDIODRIVER", "dummy"}};
    o.timeout_seconds = 180;
    desktop.host(o);
    const std::string exe = o.dir + "/" + std::filesystem::path(TARNIS_TESTBIOS_EXE).filename().string();
    std::atomic<bool> ended{false};
    std::string failure;
    int w = 0, h = 0, x = 0, y = 0, back_x = -1, back_y = -1;
    bool maximised = false, back_maximised = false;
    std::thread player([&] {
        x11_window::Connection& c = desktop.queries();
        Grab grab;
        const auto any = [](int, int) { return true; };
        const unsigned long window = desktop.wait_for_picture(exe, ended, any, &grab, &failure);
        if (!window)
            return;
        maximised = c.maximised(window);
        if (!c.size(window, &w, &h) || !c.position(window, &x, &y) || !c.press({"Alt_L", "Return"})) {
            failure = "the window went, or no key to press";
            return;
        }
        const auto screen = [](int sw, int sh) { return sw == 1600 && sh == 1000; };
        if (!desktop.wait_for_picture(exe, ended, screen, &grab, &failure))
            return;
        if (!c.press({"Alt_L", "Return"})) {
            failure = "no key to press";
            return;
        }
        // Back as it was, then showing the whole picture there.
        std::string last;
        for (int bw = 0, bh = 0; !ended; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            if (!c.size(window, &bw, &bh) || !c.position(window, &back_x, &back_y))
                continue;
            back_maximised = c.maximised(window);
            if (back_maximised && bw == w && bh == h && back_x == x && back_y == y)
                break;
            last = std::to_string(bw) + "x" + std::to_string(bh) + " at " + std::to_string(back_x) + "," +
                   std::to_string(back_y) + (back_maximised ? ", maximised" : ", not maximised");
        }
        if (ended) {
            failure = "not back as it was before fullscreen; last seen " + last;
            return;
        }
        if (desktop.wait_for_picture(exe, ended, [&](int bw, int bh) { return bw == w && bh == h; }, &grab, &failure))
            c.close(window);
    });
    const main_run::Run r = run_beside(o, ended, player);
    std::error_code ec;
    std::filesystem::remove_all(o.dir, ec);
    EXPECT_TRUE(maximised) << "openbox maximised the window as it mapped it";
    EXPECT_EQ(failure, "") << "before fullscreen " << w << "x" << h << " at " << x << "," << y << "\n" << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

// ---- a live resize ------------------------------------------------------------------------

// No channel of any pixel lit.
bool all_black(const Grab& g) {
    return std::all_of(g.pixels.begin(), g.pixels.end(), [](uint32_t p) { return (p & 0xF8F8F8u) == 0; });
}

// A window's frames as a live resize goes on, read on a connection of their
// own: each change of the window's pixels that the server reports is read
// whole, and from count() on counted as a frame: all black, the whole
// picture for the window's size then (picture_flaws), or neither (a picture
// laid out for a size the window had a step before). When no change comes
// for 20 ms the window is read anyway, which is no frame.
class FrameWatch {
  public:
    struct Read {
        int w, h;
        bool whole, frame;
    };
    struct Tally {
        int frames = 0, black = 0, whole = 0;
    };

    FrameWatch(const std::string& display, unsigned long window) : c_(display) {
        if (!c_.note_changes(window))
            return;
        watching_ = true;
        thread_ = std::thread([this, window] {
            for (Grab g; !stop_;) {
                const bool changed = c_.wait_for_change(20);
                if (!g.read(c_, window))
                    continue;
                const bool whole = window_picture::picture_flaws(g).empty();
                const std::lock_guard<std::mutex> lock(mutex_);
                reads_.push_back({g.w, g.h, whole, changed});
                if (!changed || !counting_)
                    continue;
                tally_.frames++;
                tally_.whole += whole;
                tally_.black += all_black(g);
            }
        });
    }
    ~FrameWatch() { stop(); }
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;

    // False without the DAMAGE extension.
    bool watching() const { return watching_; }
    void count() {
        const std::lock_guard<std::mutex> lock(mutex_);
        counting_ = true;
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    Tally tally() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return tally_;
    }
    // The reads so far.
    std::vector<Read> reads() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }

  private:
    x11_window::Connection c_;
    bool watching_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    bool counting_ = false;
    std::vector<Read> reads_;
    Tally tally_;
    std::thread thread_;
};

// A 960x720 game window resized live on a desktop of its own, on each
// presentation: its right frame edge dragged 300 px in 20 steps (under
// openbox with the pointer, under the tests' own manager by the size the
// manager passes on), then its size changed 10 times at least 50 ms apart.
// Every step waits until the window has taken its size and shown the whole
// picture at it, or three frames at it without. Of the frames
// from the first step on, at most 5 % may be all black (none on Vulkan),
// which a present for a new size must not swap first, and at least a fifth
// must show the whole picture; the others may lag the edge by a step.
// Then the picture settles whole at the last size.
TEST(TestBiosWindow, EveryFrameOfALiveResizeShowsAPicture) {
    Disc disc(TARNIS_TESTBIOS_LONG_RUN);
    using Manager = window_picture::Desktop::Manager;
    struct Case {
        Manager manager;
        const Presenter& presenter;
    };
    const Case cases[] = {
        {Manager::Openbox, kPresenters[0]},
        {Manager::Openbox, kPresenters[1]},
        {Manager::Openbox, window_picture::kVulkan},
        {Manager::Tests, kPresenters[0]},
        {Manager::Tests, kPresenters[1]},
        {Manager::Tests, window_picture::kVulkan},
    };
    constexpr size_t kCases = sizeof cases / sizeof cases[0];
    std::vector<std::string> failures(kCases);
    window_picture::in_parallel(kCases, 3, [&](size_t k) {
        const Case& c = cases[k];
        const Presenter& p = c.presenter;
        const bool openbox = c.manager == Manager::Openbox;
        const std::string name = std::string(p.presenter) + (openbox ? " on openbox" : " on the tests' manager");
        std::string& failure = failures[k];
        window_picture::Desktop desktop(c.manager);
        if (!desktop.failure().empty()) {
            failure = name + ": " + desktop.failure();
            return;
        }
        main_run::Options o;
        o.dir = main_run::make_temp_dir();
        o.args = {"--no-launcher", "--renderer", p.renderer, "--bios", TARNIS_TESTBIOS_ROM, "--disc", disc.cue};
        o.env = {{"PSX_FORCE_INTERP", "1"}, {"SDL_AUDIODRIVER", "dummy"}};
        o.env.insert(o.env.end(), p.env.begin(), p.env.end());
        o.timeout_seconds = 180;
        main_run::write_text(o.dir + "/settings.toml", "[video]\nwindow_width = 960\n");
        desktop.host(o);
        const std::string exe = o.dir + "/" + std::filesystem::path(TARNIS_TESTBIOS_EXE).filename().string();
        std::atomic<bool> ended{false};
        FrameWatch::Tally tally;
        std::string why;
        std::thread player([&] {
            x11_window::Connection& x = desktop.queries();
            Grab grab;
            const unsigned long window = desktop.wait_for_picture(
                exe, ended, [](int w, int h) { return w == 960 && h == 720; }, &grab, &why);
            if (!window)
                return;
            FrameWatch watch(desktop.name(), window);
            if (!watch.watching()) {
                why = "no DAMAGE extension to see the window's frames with";
                return;
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            // Until the window shows the whole picture at w x h, or has shown
            // `frames` frames at that size without, from the read `from` on.
            auto shown = [&](int w, int h, size_t from, int frames) {
                for (; !ended && std::chrono::steady_clock::now() < deadline;
                     std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
                    const std::vector<FrameWatch::Read> seen = watch.reads();
                    int at_size = 0;
                    for (size_t i = from; i < seen.size(); i++) {
                        if (seen[i].w != w || seen[i].h != h)
                            continue;
                        at_size += seen[i].frame;
                        if (seen[i].whole || at_size >= frames)
                            return true;
                    }
                }
                const std::vector<FrameWatch::Read> seen = watch.reads();
                why = "the window never showed " + std::to_string(w) + "x" + std::to_string(h) + "; the last read " +
                      (seen.empty() ? std::string("none")
                                    : std::to_string(seen.back().w) + "x" + std::to_string(seen.back().h));
                return false;
            };
            // Until the window has been read at w x h (true), or `reads` times
            // at other sizes from the read `from` on.
            auto reached = [&](int w, int h, size_t from, size_t reads) {
                for (; !ended && std::chrono::steady_clock::now() < deadline;
                     std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
                    const std::vector<FrameWatch::Read> seen = watch.reads();
                    for (size_t i = from; i < seen.size(); i++)
                        if (seen[i].w == w && seen[i].h == h)
                            return true;
                    if (seen.size() >= from + reads)
                        return false;
                }
                return false;
            };
            int w = 960, h = 720;
            size_t from = 0;
            bool steps_done = true;
            watch.count();
            if (openbox) {
                // The frame's right edge, pressed and dragged with the pointer;
                // to the left where the screen has no room on the right.
                int fx = 0, fy = 0, fw = 0, fh = 0;
                if (!x.frame(window, &fx, &fy, &fw, &fh)) {
                    why = "no frame to drag";
                    return;
                }
                const int edge = fx + fw - 1, at_y = fy + fh / 2, way = edge + 300 < 1600 ? 1 : -1;
                // openbox starts the drag at the first move and resizes
                // from the next on, taking moves that come together as
                // their last: the first goes along the edge, and a step
                // not taken is moved again along the edge.
                if (!x.move_pointer(edge, at_y) || !x.press_button(true) || !x.move_pointer(edge, at_y + 1)) {
                    why = "no pointer to drag with";
                    return;
                }
                for (int step = 1; step <= 20 && steps_done; step++) {
                    from = watch.reads().size();
                    w = 960 + way * 15 * step;
                    bool taken = false;
                    for (int move = 0; !taken && !ended && std::chrono::steady_clock::now() < deadline; move++) {
                        x.move_pointer(edge + way * 15 * step, at_y + move % 2);
                        taken = reached(w, h, watch.reads().size(), 5);
                    }
                    steps_done = taken && shown(w, h, from, 3);
                }
                x.press_button(false);
            } else {
                for (int step = 1; step <= 20 && steps_done; step++) {
                    from = watch.reads().size();
                    w = 960 + 15 * step;
                    steps_done = x.resize(window, w, h) && shown(w, h, from, 3);
                }
            }
            const int sizes[10][2] = {{1000, 700}, {1080, 760}, {900, 640},  {1120, 620}, {800, 760},
                                      {1040, 780}, {960, 600},  {1100, 700}, {860, 680},  {1000, 750}};
            auto last_change = std::chrono::steady_clock::now();
            for (int i = 0; i < 10 && steps_done; i++) {
                std::this_thread::sleep_until(last_change + std::chrono::milliseconds(50));
                last_change = std::chrono::steady_clock::now();
                from = watch.reads().size();
                w = sizes[i][0];
                h = sizes[i][1];
                steps_done = x.resize(window, w, h) && shown(w, h, from, 3);
            }
            // Settled: the whole picture at the last size.
            if (steps_done && shown(w, h, from, 1 << 30)) {
                watch.stop();
                tally = watch.tally();
                if (!grab.read(x, window) || grab.w != w || grab.h != h)
                    why = "the window went, or left " + std::to_string(w) + "x" + std::to_string(h);
                else if (!window_picture::picture_flaws(grab).empty())
                    why = "settled at " + std::to_string(w) + "x" + std::to_string(h) + ": " +
                          window_picture::picture_flaws(grab);
            } else if (why.empty()) {
                why = "the steps ran out of time";
            }
            x.close(window);
        });
        const main_run::Run r = run_beside(o, ended, player);
        std::error_code ec;
        std::filesystem::remove_all(o.dir, ec);
        char counts[128];
        snprintf(counts, sizeof counts, "%d black, %d whole of %d frames", tally.black, tally.whole, tally.frames);
        printf("[ live resize ] %s: %s\n", name.c_str(), counts);
        if (!why.empty())
            failure = why;
        else if (r.out.find(p.line) == std::string::npos)
            failure = std::string("not presented as asked: no \"") + p.line + "\"";
        else if (r.status != 0)
            failure = "status " + std::to_string(r.status);
        else if (tally.frames == 0 || tally.black * 20 > tally.frames ||
                 (&p == &window_picture::kVulkan && tally.black > 0))
            failure = std::string("too many frames all black: ") + counts;
        else if (tally.whole * 5 < tally.frames)
            failure = std::string("too few frames show the whole picture: ") + counts;
        if (!failure.empty())
            failure = name + ": " + failure + "\n" + r.out;
    });
    for (const std::string& failure : failures)
        EXPECT_EQ(failure, "");
}

// ---- the window and its frame on an openbox desktop -----------------------------------------

// A game on an openbox desktop whose background and a window behind the
// game's are colours the test guest's picture never has, driven by a
// scripted player: the game's window with its frame as the window manager
// draws it, and what the window shows across each change.
class OpenboxGame {
  public:
    OpenboxGame(window_picture::Desktop& desktop, const std::string& dir, const std::atomic<bool>& ended)
        : desktop_(desktop), dir_(dir), ended_(ended) {}

    // Until the game's window shows the whole picture; false when the run
    // ends first.
    bool start() {
        x11_window::Connection& c = desktop_.queries();
        // Magenta behind everything, a cyan window over the left half of it.
        if (!c.paint_desktop(0xFF00FF) || !c.backdrop(0, 0, 800, 1000, 0x00FFFF))
            return fail("no desktop to paint");
        const std::string exe = dir_ + "/" + std::filesystem::path(TARNIS_TESTBIOS_EXE).filename().string();
        std::string last = "the game's window never showed";
        for (int pid = 0; !ended_; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            pid = pid ? pid : main_run::pid_running(exe);
            const unsigned long window = pid ? c.find(pid) : 0;
            if (!window)
                continue;
            window_ = window;
            window_picture::Grab grab;
            // A window partly off the screen cannot be read.
            if (grab.read(c, window_) && window_picture::picture_flaws(grab).empty())
                return true;
            bool in = false;
            last = "the window never showed the whole picture; last seen " + place(&in);
        }
        return fail(last);
    }
    // The window with its frame lies inside the work area.
    bool inside(const std::string& when) {
        bool in = false;
        const std::string text = place(&in);
        seen_ += when + ": " + text + "\n";
        return in || fail(when + ": the frame is not inside the work area: " + text);
    }
    // Alt+Return, watched until the window shows the picture as `there`
    // wants it; every size the window had meanwhile must be `allowed`.
    bool fullscreen_key(const std::string& what, const std::function<bool(int w, int h)>& there,
                        const std::function<bool(int w, int h)>& allowed = nullptr) {
        x11_window::Connection& c = desktop_.queries();
        const window_picture::Change change = window_picture::watch_change(
            c, window_, ended_, [&] { return c.press({"Alt_L", "Return"}); },
            [&](const window_picture::Look& look) { return there(look.w, look.h); });
        std::string sizes;
        bool passed_other = false;
        for (const auto& [w, h] : change.sizes) {
            sizes += (sizes.empty() ? "" : ", ") + std::to_string(w) + "x" + std::to_string(h);
            passed_other = passed_other || (allowed && !allowed(w, h));
        }
        char took[32];
        snprintf(took, sizeof took, "%.3f s", change.seconds);
        seen_ += what + ": " + std::to_string(change.looks) + " looks, " + std::to_string(change.black) +
                 " black, sizes " + sizes + ", the picture after " + took + "\n";
        if (!change.failure.empty())
            return fail(what + ": " + change.failure);
        if (passed_other)
            return fail(what + ": the window passed through another size: " + sizes);
        return true;
    }
    // Lets the scripted player go on at its step "@`name`", and waits for
    // it to write `name`.done once the menu it opens has closed; then until
    // the window shows the picture again.
    bool menu(const std::string& name) {
        main_run::write_text(dir_ + "/" + name, "");
        std::error_code ec;
        while (!ended_ && !std::filesystem::exists(dir_ + "/" + name + ".done", ec))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!std::filesystem::exists(dir_ + "/" + name + ".done", ec))
            return fail(name + ": the menu never closed");
        for (window_picture::Look look; !ended_; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
            if (look.take(desktop_.queries(), window_) && window_picture::shows_picture(look))
                return true;
        return fail(name + ": the picture never came back after the menu");
    }
    bool size(int* w, int* h) { return desktop_.queries().size(window_, w, h) || fail("the window went"); }
    bool maximised() {
        return desktop_.queries().maximised(window_) || fail("openbox did not maximise the window as it mapped it");
    }
    void close() {
        if (window_)
            desktop_.queries().close(window_);
    }
    const std::string& failure() const { return failure_; }
    // What was checked, step by step.
    const std::string& seen() const { return seen_; }

  private:
    // Where the window and its frame lie, and whether inside the work area.
    std::string place(bool* inside) {
        x11_window::Connection& c = desktop_.queries();
        int left = 0, right = 0, top = 0, bottom = 0, x = 0, y = 0, w = 0, h = 0, ax = 0, ay = 0, aw = 0, ah = 0;
        *inside = false;
        if (!c.frame_extents(window_, &left, &right, &top, &bottom) || !c.position(window_, &x, &y) ||
            !c.size(window_, &w, &h) || !c.work_area(&ax, &ay, &aw, &ah))
            return "no frame, place or work area to read";
        char text[200];
        snprintf(text, sizeof text, "%dx%d at %d,%d, its frame %d,%d to %d,%d in a work area %d,%d to %d,%d", w, h, x,
                 y, x - left, y - top, x + w + right, y + h + bottom, ax, ay, ax + aw, ay + ah);
        *inside = x - left >= ax && y - top >= ay && x + w + right <= ax + aw && y + h + bottom <= ay + ah;
        return text;
    }
    bool fail(const std::string& why) {
        if (failure_.empty())
            failure_ = why;
        return false;
    }
    window_picture::Desktop& desktop_;
    std::string dir_;
    const std::atomic<bool>& ended_;
    unsigned long window_ = 0;
    std::string failure_, seen_;
};

// The menu steps of the scripted player that change the window scale by
// one (Display, Window scale) once the test lets it go on at `name`.
std::string scale_steps(const std::string& name, const char* key) {
    return "@" + name + ",F1,Return,Down," + key + ",Escape,Escape,>" + name + ".done";
}

// On openbox, on a 1600x1000 screen whose work area is all of it: the game
// window started with a width the settings give (1920, the launcher's
// largest, and 1280) or maximised (no width), then changed by a window
// scale chosen in the in-game menu, in fullscreen and out of it. The window
// with its frame always lies inside the work area; a scale chosen in
// fullscreen is the size the window comes back to, maximised before or
// not. From each press of Alt+Return on, in and out of fullscreen, every
// frame of the window shows black or the picture laid out for the window's
// size, never the desktop, the window behind or the window as it was; the
// window leaves fullscreen straight for what it was, maximised or 4:3.
TEST(TestBiosWindow, OnOpenboxTheWindowWithItsFrameStaysOnTheScreenAndShowsNoLeftovers) {
    Disc disc(TARNIS_TESTBIOS_LONG_RUN);
    using window_picture::Presenter;
    const auto fullscreen = [](int w, int h) { return w == 1600 && h == 1000; };
    const auto four_three = [](int w, int h) { return w == h * 4 / 3 || h == w * 3 / 4; };
    const struct Case {
        const char* name;
        const Presenter& presenter;
        const char* width; // the settings' window_width; none: the window starts maximised
        std::string steps;
        std::function<void(OpenboxGame&)> play;
    } cases[] = {
        {"OpenGL, 1920", window_picture::kPresenters[0], "1920", scale_steps("fullscreen-scale-4", "Right"),
         [&](OpenboxGame& g) {
             int w = 0, h = 0;
             g.inside("started") && g.size(&w, &h) && g.fullscreen_key("into fullscreen", fullscreen) &&
                 g.menu("fullscreen-scale-4") &&
                 g.fullscreen_key("out of fullscreen at scale 4", [&](int bw, int bh) { return bw == w && bh == h; }) &&
                 g.inside("scale 4 chosen in fullscreen");
         }},
        {"Vulkan, 1280", window_picture::kVulkan, "1280", "",
         [&](OpenboxGame& g) {
             int w = 0, h = 0;
             g.inside("started") && g.size(&w, &h) && g.fullscreen_key("into fullscreen", fullscreen) &&
                 g.fullscreen_key("out of fullscreen", [&](int bw, int bh) { return bw == w && bh == h; }) &&
                 g.inside("back from fullscreen");
         }},
        {"OpenGL, maximised", window_picture::kPresenters[0], nullptr, scale_steps("fullscreen-scale-3", "Right"),
         [&](OpenboxGame& g) {
             int w = 0, h = 0;
             const auto back = [&](int bw, int bh) { return bw == w && bh == h; };
             const auto never_plain = [&](int bw, int bh) { return back(bw, bh) || fullscreen(bw, bh); };
             g.maximised() && g.size(&w, &h) &&
                 g.fullscreen_key("into fullscreen", fullscreen) &&
                 g.fullscreen_key("out of fullscreen, maximised again", back, never_plain) &&
                 g.fullscreen_key("into fullscreen again", fullscreen) && g.menu("fullscreen-scale-3") &&
                 g.fullscreen_key("out of fullscreen at scale 3", [&](int bw, int bh) {
                     return four_three(bw, bh) && bw < w && bw > 1280;
                 }) &&
                 g.inside("scale 3 chosen in fullscreen");
         }},
    };
    constexpr size_t kCases = sizeof cases / sizeof cases[0];
    std::string failures[kCases], seen[kCases];
    window_picture::in_parallel(kCases, kCases, [&](size_t k) {
        const Case& c = cases[k];
        window_picture::Desktop desktop(window_picture::Desktop::Manager::Openbox);
        if (!desktop.failure().empty()) {
            failures[k] = desktop.failure();
            return;
        }
        main_run::Options o;
        o.dir = main_run::make_temp_dir();
        if (o.dir.empty()) {
            failures[k] = "no folder for the run";
            return;
        }
        o.args = {"--no-launcher", "--renderer", c.presenter.renderer, "--bios", TARNIS_TESTBIOS_ROM,
                  "--disc",        disc.cue};
        o.env = {{"PSX_FORCE_INTERP", "1"}, {"SDL_AUDIODRIVER", "dummy"}, {"TESTBIOS_MENU_KEYS", c.steps}};
        o.env.insert(o.env.end(), c.presenter.env.begin(), c.presenter.env.end());
        o.timeout_seconds = 180;
        if (c.width)
            main_run::write_text(o.dir + "/settings.toml", std::string("[video]\nwindow_width = ") + c.width + "\n");
        write_game_toml(o.dir);
        main_run::write_text(o.dir + "/game.toml",
                             main_run::read_text(o.dir + "/game.toml") + "\n[video]\noffer_vulkan = true\n");
        desktop.host(o);
        std::atomic<bool> ended{false};
        OpenboxGame game(desktop, o.dir, ended);
        std::thread player([&] {
            if (game.start())
                c.play(game);
            game.close();
        });
        const main_run::Run r = run_beside(o, ended, player);
        seen[k] = game.seen();
        if (!game.failure().empty())
            failures[k] = game.failure() + "\n" + r.out;
        else if (r.out.find(c.presenter.line) == std::string::npos)
            failures[k] = std::string("not presented as asked: no \"") + c.presenter.line + "\"\n" + r.out;
        else if (r.status != 0)
            failures[k] = "status " + std::to_string(r.status) + "\n" + r.out;
        std::error_code ec;
        std::filesystem::remove_all(o.dir, ec);
    });
    for (size_t k = 0; k < kCases; k++)
        EXPECT_EQ(failures[k], "") << cases[k].name << "\n" << seen[k];
}

// Under OpenGL a still picture is not drawn again while nothing changes in
// it; a window moved mostly off the screen and back must still show it
// again at once, not what the server left where the window was off screen.
TEST(TestBiosWindow, OnOpenGLAWindowMovedOffScreenAndBackShowsThePictureAgain) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
    Disc disc(TARNIS_TESTBIOS_LONG_RUN);
    std::string failure;
    int w = 0, h = 0, back_w = 0, back_h = 0;
    std::vector<uint32_t> still, back;
    const GlRun r(disc, [&](const DebugClient& game, const std::string& exe) {
        const unsigned long window = game.connect() && game.wait_for_frame(40) ? game_window(game, exe) : 0;
        int x = 0, y = 0;
        if (!window || !x11_window::position(window, &x, &y)) {
            failure = "no game window by frame 40";
            return;
        }
        still = x11_window::read(window, &w, &h);
        const bool moved = x11_window::move(window, x - w * 2 / 3, y) && game.wait_for_frame(game.frame() + 10) &&
                           x11_window::move(window, x, y) && game.wait_for_frame(game.frame() + 10);
        if (moved)
            back = x11_window::read(window, &back_w, &back_h);
        else
            failure = "no frames after the moves";
        x11_window::close(window);
    });
    EXPECT_EQ(r.run.status, 0) << r.run.out;
    ASSERT_NE(r.run.out.find("tarnis: OpenGL context created ("), std::string::npos) << r.run.out;
    ASSERT_EQ(failure, "") << r.run.out;
    ASSERT_EQ(still.size(), size_t(w) * size_t(h));
    ASSERT_GT(w, 0);
    EXPECT_EQ(still[size_t(h / 4) * size_t(w) + size_t(w / 4)], 0xF80000u) << "the quadrants stood before the move";
    ASSERT_EQ(back_w, w);
    ASSERT_EQ(back_h, h);
    size_t stale = 0, first = 0;
    for (size_t i = 0; i < still.size(); i++)
        if (back[i] != still[i] && stale++ == 0)
            first = i;
    EXPECT_EQ(stale, 0u) << "pixels unlike the picture after the move, the first at " << first % size_t(w) << ","
                         << first / size_t(w) << ": 0x" << std::hex << back[first] << " for 0x" << still[first];
}

// The quadrants' centres in a 4:3 window (the picture fills it).
bool shows_quadrants(const Grab& g) {
    return g.w > 0 && g.at(g.w / 4, g.h / 4) == 0xF80000u && g.at(g.w * 3 / 4, g.h / 4) == 0x00F800u &&
           g.at(g.w / 4, g.h * 3 / 4) == 0x0000F8u && g.at(g.w * 3 / 4, g.h * 3 / 4) == 0xF8F8F8u &&
           g.at(g.w / 2, g.h / 2) == 0xF8F800u;
}

// Waits for the game's window to show the still picture, read into `grab`:
// the window, or 0 when the game's time ran out first.
unsigned long wait_for_still_picture(const DebugClient& game, const std::string& exe, Grab& grab) {
    for (int pid = 0; game.in_time(); std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        pid = pid ? pid : main_run::pid_running(exe);
        const unsigned long window = pid ? x11_window::find(pid) : 0;
        if (window && grab.read(window) && shows_quadrants(grab))
            return window;
    }
    return 0;
}

// Under OpenGL the still picture is not drawn again while nothing in it
// changes; the rewind strip drawn over it must still leave with the browser,
// there as on the software presenter. With rewind on, F8 opens the browser;
// once its "Rewind" message has gone and only the strip shows, Escape closes
// it, and the frames of the slide are slower than the slide itself, so the
// first frame after the close finds the strip gone. The window then shows
// the picture as it was before F8, the strip's rows included.
TEST(TestBiosWindow, TheRewindStripLeavesNothingBehindWhenTheBrowserCloses) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
    Disc disc(TARNIS_TESTBIOS_LONG_RUN);
    for (const Presenter& p : kPresenters) {
        std::string failure;
        Grab before, browsing, after;
        int rows = -1, first = -1, last = -1;
        auto env = p.env;
        env.push_back({"TESTBIOS_MENU_KEYS", "@open,F8,@close,~250,Escape,>closed"});
        const GlRun r(
            disc,
            [&](const DebugClient& game, const std::string& exe) {
                const std::string dir = std::filesystem::path(exe).parent_path().string();
                auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
                const unsigned long window = wait_for_still_picture(game, exe, before);
                if (!window) {
                    failure = "the still picture never showed";
                    return;
                }
                main_run::write_text(dir + "/open", "");
                // The strip over the bottom rows, and above it the picture alone.
                for (int strip_rows = -1;;) {
                    if (browsing.read(window) && browsing.rows_unlike(before, &strip_rows, &first, &last) &&
                        last == browsing.h - 1 && first > browsing.h / 2)
                        break;
                    if (!game.in_time()) {
                        failure = "the browser never showed its strip alone";
                        x11_window::close(window);
                        return;
                    }
                    pause();
                }
                main_run::write_text(dir + "/close", "");
                std::error_code ec;
                while (game.in_time() && !std::filesystem::exists(dir + "/closed", ec))
                    pause();
                // Until the window shows the picture again, or the game ends.
                for (Grab now; game.in_time() && now.read(window); pause()) {
                    after = now;
                    if (!after.rows_unlike(before, &rows, &first, &last))
                        rows = -1;
                    else if (rows == 0)
                        break;
                }
                x11_window::close(window);
            },
            env, "[video]\nrewind = true\n", true);
        ASSERT_NE(r.run.out.find(p.line), std::string::npos) << p.presenter << "\n" << r.run.out;
        ASSERT_NE(r.run.out.find("tarnis: rewind on ("), std::string::npos) << p.presenter << "\n" << r.run.out;
        ASSERT_EQ(failure, "") << p.presenter << "\n" << r.run.out;
        ASSERT_NE(r.run.out.find("[menu] wrote closed\n"), std::string::npos) << p.presenter << "\n" << r.run.out;
        EXPECT_EQ(rows, 0) << p.presenter << ": " << rows << " rows of a " << after.w << "x" << after.h
                           << " window unlike the picture before F8, " << first << " to " << last
                           << "; the first column of row " << last << ": 0x" << std::hex
                           << (last >= 0 ? after.at(0, last) : 0u) << " for 0x"
                           << (last >= 0 ? before.at(0, last) : 0u);
    }
}

// Under OpenGL the still picture is not drawn again while nothing in it
// changes; a message drawn over it must still go when its time is over,
// wherever in a frame and its present that time ends. The on-screen
// display's clock stands still while the message shows, then ends it at the
// K-th reading from the start of a present, for each K from 1 to 6 in turn:
// every time, once the message has ended the window shows the picture as it
// was before the message.
TEST(TestBiosWindow, AMessageLeavesNothingBehindWhenItsTimeIsOver) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
    Disc disc(TARNIS_TESTBIOS_LONG_RUN);
    const int kEnds = 6;
    std::string steps;
    for (int k = 1; k <= kEnds; k++) {
        const std::string n = std::to_string(k);
        steps +=
            (k > 1 ? "," : "") + std::string("!Rewind loaded,@shown") + n + ",*" + n + ",>ended" + n + ",@checked" + n;
    }
    for (const Presenter& p : kPresenters) {
        std::string failure;
        Grab before;
        // Per K checked: the rows of the window unlike the picture before
        // the message once it had ended, the first and the last of them.
        std::vector<std::array<int, 3>> left;
        auto env = p.env;
        env.push_back({"TESTBIOS_MENU_KEYS", steps});
        const GlRun r(
            disc,
            [&](const DebugClient& game, const std::string& exe) {
                const std::string dir = std::filesystem::path(exe).parent_path().string();
                auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
                const unsigned long window = wait_for_still_picture(game, exe, before);
                if (!window) {
                    failure = "the still picture never showed";
                    return;
                }
                for (int k = 1; k <= kEnds && failure.empty(); k++) {
                    const std::string n = std::to_string(k);
                    // The message over the top rows, the picture below it.
                    for (Grab now;; pause()) {
                        int rows = 0, first = -1, last = -1;
                        if (now.read(window) && now.rows_unlike(before, &rows, &first, &last) && rows > 0 &&
                            last < now.h / 4)
                            break;
                        if (!game.in_time()) {
                            failure = "message " + n + " never showed";
                            break;
                        }
                    }
                    if (!failure.empty())
                        break;
                    main_run::write_text(dir + "/shown" + n, "");
                    std::error_code ec;
                    while (game.in_time() && !std::filesystem::exists(dir + "/ended" + n, ec))
                        pause();
                    // Until the window shows the picture again, or the game ends.
                    auto& [rows, first, last] = left.emplace_back(std::array<int, 3>{-1, -1, -1});
                    for (Grab now; game.in_time() && now.read(window); pause())
                        if (!now.rows_unlike(before, &rows, &first, &last))
                            rows = -1;
                        else if (rows == 0)
                            break;
                    main_run::write_text(dir + "/checked" + n, "");
                    if (rows != 0)
                        break;
                }
                x11_window::close(window);
            },
            env);
        ASSERT_NE(r.run.out.find(p.line), std::string::npos) << p.presenter << "\n" << r.run.out;
        ASSERT_EQ(failure, "") << p.presenter << "\n" << r.run.out;
        for (size_t k = 1; k <= left.size(); k++) {
            const auto& [rows, first, last] = left[k - 1];
            EXPECT_EQ(rows, 0) << p.presenter << ", the message ended at reading " << k << ": " << rows
                               << " rows unlike the picture before it, " << first << " to " << last;
        }
    }
}

// Columns of row `y` whose red is neither off nor full: where a filter
// smoothed the edge between red and green.
int smoothed_columns(const std::vector<uint32_t>& pixels, int w, int y) {
    int n = 0;
    for (int x = 0; x < w && pixels.size() >= size_t(w) * size_t(y + 1); x++) {
        const uint32_t red = pixels[size_t(y) * size_t(w) + size_t(x)] >> 16;
        n += red > 8 && red < 240;
    }
    return n;
}

// "Linear filter" switched on in the in-game menu (Graphics is the second
// section, the filter its first item) while the picture stands still: the
// window shows the edges smoothed after the menu, as when the filter was on
// from the start.
TEST(TestBiosWindow, OnOpenGLTheMenusLinearFilterSmoothsTheStillPicture) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
    Disc disc(TARNIS_TESTBIOS_LONG_RUN);
    struct Seen {
        int w = 0, h = 0;
        std::vector<uint32_t> pixels;
    } menu_seen, start_seen;
    auto read_at_frame_200 = [](Seen* seen) {
        return [seen](const DebugClient& game, const std::string& exe) {
            const unsigned long window = game.connect() ? game_window(game, exe) : 0;
            if (window && game.wait_for_frame(200))
                seen->pixels = x11_window::read(window, &seen->w, &seen->h);
            x11_window::close(window);
        };
    };
    const GlRun menu(disc, read_at_frame_200(&menu_seen),
                     {{"TESTBIOS_MENU_KEYS", "F1,Down,Return,Right,Escape,Escape"}});
    const GlRun start(disc, read_at_frame_200(&start_seen), {}, "[video]\nantialiasing = true\n");
    for (const GlRun* r : {&menu, &start})
        ASSERT_NE(r->run.out.find("tarnis: OpenGL context created ("), std::string::npos) << r->run.out;
    EXPECT_NE(main_run::read_text(menu.dir + "/settings.toml").find("antialiasing      = true"), std::string::npos)
        << "the menu switched the filter on\n"
        << menu.run.out;
    ASSERT_FALSE(menu_seen.pixels.empty()) << menu.run.out;
    ASSERT_FALSE(start_seen.pixels.empty()) << start.run.out;
    const int from_start = smoothed_columns(start_seen.pixels, start_seen.w, start_seen.h / 4);
    EXPECT_GT(from_start, 0) << "on from the start";
    EXPECT_EQ(smoothed_columns(menu_seen.pixels, menu_seen.w, menu_seen.h / 4), from_start)
        << "switched on in the menu";
}

// host-testbios on the 600-vblank guest with a scripted player of the menus
// (tests/host/testbios/menu_script.cpp); in `dir` when given (kept), else in
// a fresh folder.
main_run::Run run_menus(const Disc& disc, const std::string& steps, bool with_game = false,
                        const std::string& settings = "", const std::string& dir = "") {
    main_run::Options o;
    o.dir = dir;
    if (with_game)
        o.prepare = [settings](const std::string& dir) {
            if (!settings.empty())
                main_run::write_text(dir + "/settings.toml", settings);
            write_game_toml(dir);
        };
    o.args = {"--no-launcher", "--renderer", "software", "--bios", TARNIS_TESTBIOS_ROM, "--disc", disc.cue};
    o.env = {{"PSX_FORCE_INTERP", "1"},
             {"SDL_AUDIODRIVER", "dummy"},
             {"TESTBIOS_SHOT", disc.dir + "/shot.png"},
             {"TESTBIOS_MENU_KEYS", steps}};
    o.keep_display = true;
    o.timeout_seconds = 180; // 600 interpreted vblanks take a while on a loaded machine
    return main_run::run(TARNIS_TESTBIOS_EXE, o);
}

// F1 opens "Runtime settings" over the held game; Down, Down, Return enter
// "Audio", Left takes the volume from 100 to 95, Escape twice resumes. The
// change is in settings.toml and the guest runs on to its end.
TEST(TestBiosWindow, TheRuntimeMenuChangesTheVolumeLiveAndSavesIt) {
    Disc disc(TARNIS_TESTBIOS_LONG_RUN);
    const main_run::Run r = run_menus(disc, "F1,Down,Down,Return,Left,Escape,Escape");
    EXPECT_EQ(r.status, 0) << r.out;
    std::string missing;
    EXPECT_TRUE(main_run::in_order(r.out,
                                   {"[menu] typed F1\n", "[menu] typed Left\n", "[menu] done\n",
                                    "tarnis runtime: execution completed"},
                                   &missing))
        << "missing " << missing << " in\n"
        << r.out;
    const std::string settings = main_run::read_text(r.dir + "/settings.toml");
    const size_t volume = settings.find("volume");
    ASSERT_NE(volume, std::string::npos) << settings;
    EXPECT_EQ(settings.substr(volume, settings.find('\n', volume) - volume).substr(settings.find('=', volume) - volume),
              "= 95")
        << settings;
    EXPECT_NE(settings.find("window_width"), std::string::npos) << settings;
}

// F7 opens the save states; "3" selects slot 3, "s" saves it; later F7
// and "l" load it back into the running game.
TEST(TestBiosWindow, TheSaveStateMenuSavesAndLoadsASlot) {
    Disc disc(TARNIS_TESTBIOS_LONG_RUN);
    const main_run::Run r = run_menus(disc, "F7,3,s,+90,F7,l,+30", true);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string missing;
    EXPECT_TRUE(main_run::in_order(r.out,
                                   {"[menu] typed F7\n", "savestate: SAVED slot 2 ", "[menu] waited 90 frames\n",
                                    "savestate: LOADED slot 2 ", "[menu] done\n",
                                    "tarnis runtime: execution completed"},
                                   &missing))
        << "missing " << missing << " in\n"
        << r.out;
}

// With rewind on, F8 opens the browser over the held game after 150 frames;
// Left twice steps back two captures and Return restores that one into the
// running game, which then runs on to its end.
TEST(TestBiosWindow, TheRewindBrowserStepsBack) {
    Disc disc(TARNIS_TESTBIOS_LONG_RUN);
    const main_run::Run r =
        run_menus(disc, "+150,F8,Left,Left,Return,+30", true, "[video]\nrewind = true\nrewind_interval = 15\n");
    EXPECT_EQ(r.status, 0) << r.out;
    std::string missing;
    EXPECT_TRUE(main_run::in_order(r.out,
                                   {"tarnis: rewind on (interval=15", "[menu] typed F8\n", "[menu] typed Left\n",
                                    "[menu] typed Left\n", "savestate: load_timing", "[menu] done\n",
                                    "tarnis runtime: execution completed"},
                                   &missing))
        << "missing " << missing << " in\n"
        << r.out;
}

// A stop request (SIGTERM, as `timeout` or a system shutdown sends it) ends
// the run as it ends a running game, also while a menu holds the guest for
// as long as it stays open: status 0 and the same last-run report, before
// the guest has run to its end. The scripted player tells the test when the
// state stands; the test then signals the program and waits for it to go.
TEST(TestBiosWindow, SigtermEndsTheRunWhileAMenuHoldsTheGame) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
    Disc disc(TARNIS_TESTBIOS_LONG_RUN);
    const struct {
        const char* state;
        const char* steps;
    } cases[] = {
        {"the game running", ">up"},
        {"runtime settings", "F1,<up"},
        {"save states", "F7,<up"},
        {"rewind browser", "F8,<up"},
    };
    std::string running_reason, running_origin;
    for (const auto& c : cases) {
        const std::string dir = main_run::make_temp_dir();
        ASSERT_FALSE(dir.empty());
        const std::string exe = dir + "/" + std::filesystem::path(TARNIS_TESTBIOS_EXE).filename().string();
        std::atomic<bool> ended{false};
        std::string failure;
        std::thread stopper([&] {
            auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
            std::error_code ec;
            while (!std::filesystem::exists(dir + "/up", ec)) {
                if (ended) {
                    failure = "the run ended before the state stood";
                    return;
                }
                pause();
            }
            const int pid = main_run::pid_running(exe);
            if (!pid || kill(pid, SIGTERM) != 0) {
                failure = "no program to signal";
                return;
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (main_run::pid_running(exe) == pid) {
                if (std::chrono::steady_clock::now() > deadline) {
                    failure = "still running 60 s after SIGTERM";
                    kill(pid, SIGKILL);
                    return;
                }
                pause();
            }
        });
        const main_run::Run r = run_menus(disc, c.steps, true, "[video]\nrewind = true\n", dir);
        ended = true;
        stopper.join();
        const std::string report = main_run::read_text(dir + "/psx_last_run_report.json");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        EXPECT_EQ(failure, "") << c.state;
        EXPECT_EQ(r.status, 0) << c.state << "\n" << r.out;
        EXPECT_EQ(r.out.find("testbios: done"), std::string::npos)
            << c.state << ": the guest ran to its end instead of being stopped";
        const std::string reason = test_support::last_run_report_text(report, "reason");
        const std::string origin = test_support::last_run_report_text(report, "exit_origin");
        if (&c == &cases[0]) {
            running_reason = reason;
            running_origin = origin;
            EXPECT_EQ(reason, "atexit") << c.state << ": the run ended through the exit handlers\n" << report;
        } else {
            EXPECT_EQ(reason, running_reason) << c.state << "\n" << report;
            EXPECT_EQ(origin, running_origin) << c.state << "\n" << report;
        }
    }
}

// ---- the window manager's request to close -------------------------------------------------

// The game's window asked to close as a window manager's close button asks,
// in each state a player meets: the first request ends the run through the
// normal shutdown (status 0, the last-run report naming the window's close)
// within a few seconds, before the guest has run to its end.
TEST(TestBiosWindow, AFirstCloseRequestEndsTheRunInEveryState) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
    Disc disc(TARNIS_TESTBIOS_LONG_RUN);
    const struct {
        const char* state;
        const char* menu_keys; // the scripted player's steps to the state
        bool screenshot;       // a debug screenshot_file request first
    } cases[] = {
        {"the game running", nullptr, false},
        {"after a debug screenshot", nullptr, true},
        {"runtime settings", "F1,<up", false},
        {"save states", "F7,<up", false},
        {"rewind browser", "F8,<up", false},
    };
    for (const auto& c : cases) {
        std::string failure;
        double seconds = -1;
        std::vector<std::pair<std::string, std::string>> env;
        if (c.menu_keys)
            env.push_back({"TESTBIOS_MENU_KEYS", c.menu_keys});
        const GlRun r(
            disc,
            [&](const DebugClient& game, const std::string& exe) {
                const std::string up = std::filesystem::path(exe).parent_path().string() + "/up";
                bool ready = game.connect();
                if (ready && c.menu_keys) {
                    std::error_code ec;
                    while (game.in_time() && !std::filesystem::exists(up, ec))
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    ready = std::filesystem::exists(up, ec);
                } else if (ready) {
                    ready = game.wait_for_frame(40);
                }
                if (ready && c.screenshot)
                    ready = debug_socket::request(game.port, R"j({"cmd":"screenshot_file","id":4})j")
                                .find("\"ok\":true") != std::string::npos;
                if (!ready) {
                    failure = "the state never stood";
                    return;
                }
                seconds = window_close::ask_and_wait(exe, &failure);
            },
            env, "[video]\nrewind = true\n", true);
        const std::string report = main_run::read_text(r.dir + "/psx_last_run_report.json");
        EXPECT_EQ(failure, "") << c.state << "\n" << r.run.out;
        EXPECT_EQ(r.run.status, 0) << c.state << "\n" << r.run.out;
        EXPECT_LT(seconds, window_close::kFewSeconds) << c.state;
        EXPECT_EQ(r.run.out.find("testbios: done"), std::string::npos)
            << c.state << ": the guest ran to its end\n"
            << r.run.out;
        EXPECT_EQ(test_support::last_run_report_text(report, "exit_origin"), "sdl_window_close")
            << c.state << "\n"
            << report;
    }
}

// The window asked to close the moment it first shows, before the game has
// drawn a frame: on either presentation (SDL makes the software one's window
// again for its renderer) the run ends at its first frame, status 0.
TEST(TestBiosWindow, ACloseRequestAsTheWindowFirstShowsEndsTheRun) {
    Disc disc(TARNIS_TESTBIOS_LONG_RUN);
    for (const Presenter& p : kPresenters) {
        main_run::Options o;
        o.args = {"--no-launcher", "--bios", TARNIS_TESTBIOS_ROM, "--disc", disc.cue};
        o.env = {{"PSX_FORCE_INTERP", "1"}, {"SDL_AUDIODRIVER", "dummy"}};
        o.env.insert(o.env.end(), p.env.begin(), p.env.end());
        o.timeout_seconds = 180;
        const window_close::FirstShow r = window_close::first_show(TARNIS_TESTBIOS_EXE, o);
        ASSERT_EQ(r.failure, "") << p.presenter << "\n" << r.run.out;
        ASSERT_NE(r.run.out.find(p.line), std::string::npos) << p.presenter << "\n" << r.run.out;
        EXPECT_EQ(r.run.status, 0) << p.presenter << "\n" << r.run.out;
        EXPECT_EQ(r.run.out.find("testbios: done"), std::string::npos)
            << p.presenter << ": the request was lost, the guest ran to its end\n"
            << r.run.out;
        EXPECT_LT(r.seconds, window_close::kFewSeconds) << p.presenter;
        const std::string report = main_run::read_text(r.run.dir + "/psx_last_run_report.json");
        EXPECT_EQ(test_support::last_run_report_text(report, "exit_origin"), "sdl_window_close")
            << p.presenter << "\n"
            << report;
    }
}

} // namespace
