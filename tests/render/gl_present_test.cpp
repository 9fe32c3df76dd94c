// OpenGL presentation on real hidden windows under Xvfb: the letterbox box,
// the VRAM, CPU and blank paths with their skip rule, the OSD, screenshots,
// native-wide surfaces, temporal blending and hold-last, and the debug
// queries. What the window shows is read through the screenshot hook (the
// back buffer at the swap), substituted here, and decoded with stb_image.
#include "gl_fixture.h"

#include "gpu/software/sw_renderer.h"
#include "gpu/widescreen/widescreen.h"
#include "host/host_services.h"
#include "render/backends.h"
#include "snapshot/snapshot_services.h"
#include "tests/host/x11_window.h"

#include <stb_image.h>

#include <deque>
#include <filesystem>
#include <initializer_list>
#include <limits.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace gl_test;

// ---- substitutes -----------------------------------------------------------------

namespace {
// Paths the screenshot hook hands out, front first, one per present_shot_take. While any remain, a
// screenshot counts as pending.
std::deque<std::string> g_shot_paths;
// Opened by present_shot_take and closed in present_shot_done, where a failed close turns the shot
// into a failure.
FILE* g_shot_file = nullptr;
// Count and last outcome of present_shot_done, so tests can see that a failed shot still finishes.
int g_shot_done_calls = 0;
bool g_shot_last_ok = false;
int g_osd_done_calls = 0;
// What host_osd_needs_present reports. Setting it makes an otherwise skipped present swap.
bool g_osd_needs = false;
// OSD message and volume images in 32-bit pixels; an empty vector means no image of that kind.
std::vector<uint32_t> g_osd_msg, g_osd_vol;
int g_osd_msg_w = 0;
// Blend factors the substitute schedule hands out in order, one present each. {0.25, 1.0} gives a
// quarter-blended present followed by the newest frame alone.
std::vector<float> g_factors = {0.25f, 1.0f};
// Returned by psx_ws_prim_in_backdrop, so a test can mark the next primitives as backdrop.
int32_t g_in_backdrop = 0;
// Counts gate-snapshot calls, which the renderer makes on every present attempt.
int g_gate_snapshots = 0;
} // namespace

extern "C" {
// Returns null when no path is queued, and the renderer takes that as no screenshot this present.
// Otherwise it consumes the front path.
FILE* present_shot_take(void) {
    if (g_shot_paths.empty())
        return nullptr;
    // A path that cannot be created stands for a disk that takes nothing.
    g_shot_file = fopen(g_shot_paths.front().c_str(), "wb");
    if (!g_shot_file)
        g_shot_file = fopen("/dev/full", "wb");
    g_shot_paths.pop_front();
    return g_shot_file;
}
bool present_shot_pending(void) {
    return !g_shot_paths.empty();
}
// A write that only fails when buffered data is flushed (as to /dev/full) is caught by the fclose
// check and reported as not ok.
void present_shot_done(bool ok) {
    if (g_shot_file && fclose(g_shot_file) != 0)
        ok = false;
    g_shot_file = nullptr;
    g_shot_done_calls++;
    g_shot_last_ok = ok;
}
bool host_osd_needs_present(void) {
    return g_osd_needs;
}
// An empty message yields null, 0x0 and 0. Otherwise the image is g_osd_msg_w wide and always 24
// rows tall.
int host_osd_image(const uint32_t** pixels, int* width, int* height) {
    if (g_osd_msg.empty()) {
        *pixels = nullptr;
        *width = *height = 0;
        return 0;
    }
    *pixels = g_osd_msg.data();
    *width = g_osd_msg_w;
    *height = 24;
    return 1;
}
// The volume bar is always 32x240. When empty, the outputs are left untouched and only the 0
// return tells the caller.
int host_osd_volume_image(const uint32_t** pixels, int* width, int* height) {
    if (g_osd_vol.empty())
        return 0;
    *pixels = g_osd_vol.data();
    *width = 32;
    *height = 240;
    return 1;
}
void host_osd_present_done(void) {
    g_osd_done_calls++;
}
void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s) {
    *s = FrameInterpolationSchedule{};
}
// The schedule's start field is reused as the index of the next factor, so each begin replays
// g_factors from the first.
bool frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t, uint64_t, double, double) {
    s->start = 0;
    return true;
}
// Hands out one factor per call, all presented at `now`, until the list runs out. A two-entry list
// therefore makes two presents per guest frame.
bool frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* present_at,
                                       float* blend) {
    const size_t i = size_t(s->start);
    if (i >= g_factors.size())
        return false;
    *present_at = now;
    *blend = g_factors[i];
    s->start = double(i + 1);
    return true;
}
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule*) {
    return 0;
}
int32_t psx_ws_prim_in_backdrop(void) {
    return g_in_backdrop;
}
void psx_ws_dbg_gate_frame_snapshot(void) {
    g_gate_snapshots++;
}
}

namespace {

// Decoded picture as packed 8-bit R, G, B triples in row-major order. at() does no bounds check.
struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    bool ok() const { return w > 0; }
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * w + x) * 3]; }
    // Packs one pixel as 0xRRGGBB, so 0xF80000 is the full 5-bit red of a PSX fill scaled by 8.
    uint32_t pixel(int x, int y) const {
        const uint8_t* p = at(x, y);
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

// Forces three channels whatever the PNG holds. On a missing or undecodable file, w and h stay 0
// so ok() is false.
Image load_png(const std::string& path) {
    Image image;
    int n = 0;
    uint8_t* data = stbi_load(path.c_str(), &image.w, &image.h, &n, 3);
    if (!data) {
        image.w = image.h = 0;
        return image;
    }
    // Copies out of stb's buffer so the Image owns its bytes once stbi_image_free runs.
    image.rgb.assign(data, data + size_t(image.w) * image.h * 3);
    stbi_image_free(data);
    return image;
}

// Puts the fill command byte 0x02 above a 24-bit B, G, R colour.
uint32_t fill_colour(uint32_t rgb24) {
    return 0x02000000u | rgb24;
}

// 24-bit GP0 colours as the bytes B, G, R of the command word.
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF, kYellow = 0x00FFFF;

// Fixture for windowed presents. SetUp gives each test its own temporary directory for screenshots
// and resets every substitute to its default. TearDown turns blending, aspect and wide surfaces
// back to their defaults before shutting the renderer down, so no test inherits them.
class GlPresent : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, which is why the template is copied into
        // a writable, NUL-terminated buffer.
        const std::string base = (fs::temp_directory_path() / "tarnis-glpresent-XXXXXX").string();
        std::vector<char> buf(base.begin(), base.end());
        buf.push_back(0);
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir_ = buf.data();
        g_shot_paths.clear();
        g_osd_msg.clear();
        g_osd_vol.clear();
        g_osd_needs = false;
        g_in_backdrop = 0;
        g_factors = {0.25f, 1.0f};
    }
    void TearDown() override {
        gl_renderer_set_interpolation(0, 0, 60, 0, 60);
        gl_renderer_set_display_aspect(4, 3);
        gr_wide_configure(0, 0);
        gl_renderer_shutdown();
        gr_set_backend(0);
        if (window_)
            SDL_DestroyWindow(window_);
        window_ = nullptr;
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Like start_gl, but the window is sized before the context is made, and the probe counters
    // are cleared so swaps() counts from this start.
    bool start(int w, int h, int scale = 1) {
        gl_renderer_shutdown();
        if (window_)
            SDL_DestroyWindow(window_);
        window_ = open_window();
        if (!window_)
            return false;
        SDL_SetWindowSize(window_, w, h);
        gl_renderer_set_swap_interval(0);
        gr_set_backend(1);
        gr_set_scale(scale);
        if (!gl_renderer_init_context(window_))
            return false;
        gpu_init();
        reset_drawing();
        gl_renderer_present_probe_reset();
        return true;
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    // Red, green, blue and white 160x120 quadrants of a 320x240 display.
    static void draw_quadrants() {
        gp0({fill_colour(kRed), xy(0, 0), xy(160, 120)});
        gp0({fill_colour(kGreen), xy(160, 0), xy(160, 120)});
        gp0({fill_colour(kBlue), xy(0, 120), xy(160, 120)});
        gp0({fill_colour(kWhite), xy(160, 120), xy(160, 120)});
    }
    // Runs `present` with a screenshot pending and decodes it.
    template <typename F> Image shoot(F present) {
        const std::string p = path("shot.png");
        g_shot_paths.push_back(p);
        present();
        g_shot_paths.clear();
        return load_png(p);
    }
    // The tests call this on its own to clear the count, so each later call reports only the swaps
    // since the previous one.
    uint64_t swaps() {
        uint64_t s = 0;
        gl_renderer_present_probe_take(nullptr, &s, nullptr, nullptr);
        return s;
    }
    // The viewport of the last present recorded.
    static std::vector<int> last_viewport() {
        // Index total-1 is the newest record. EXPECT rather than ASSERT lets the caller still
        // compare the (zeroed) viewport on failure.
        GlPresentRecord r{};
        EXPECT_TRUE(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r));
        return std::vector<int>(r.viewport, r.viewport + 4);
    }
    struct Pixel {
        int x, y;
        uint32_t rgb;
    };
    static void expect_pixels(const Image& img, std::initializer_list<Pixel> pixels) {
        for (const Pixel& p : pixels)
            EXPECT_EQ(img.pixel(p.x, p.y), p.rgb) << p.x << "," << p.y;
    }

    SDL_Window* window_ = nullptr;
    std::string dir_;
};

// Worked boxes from the table. 1920x1080 at 4:3 is 1440 wide, centred at (1920-1440)/2 = 240.
// 800x700 is 800x600 at y (700-600)/2 = 50. 1280x1024 at 16:9 is 1280x720 at y 152. Force 1 and a
// zero numerator both give the 4:3 box 1280x960 at y 32.
TEST(GlPresentBox, LetterboxTable) {
    struct Case {
        int w, h, num, den, force;
        int32_t want[4];
    } cases[] = {
        {1920, 1080, 4, 3, 0, {240, 0, 1440, 1080}}, {1440, 1080, 4, 3, 0, {0, 0, 1440, 1080}},
        {800, 700, 4, 3, 0, {0, 50, 800, 600}},      {1280, 1024, 16, 9, 0, {0, 152, 1280, 720}},
        {1280, 1024, 16, 9, 1, {0, 32, 1280, 960}},  {1280, 1024, 0, 5, 0, {0, 32, 1280, 960}},
    };
    for (const Case& c : cases) {
        int32_t box[4];
        gl_render::present_box(c.w, c.h, c.num, c.den, c.force, box);
        EXPECT_EQ(std::vector<int32_t>(box, box + 4), std::vector<int32_t>(c.want, c.want + 4))
            << c.w << "x" << c.h << " " << c.num << ":" << c.den;
    }
    // A zero numerator is not stored as is: the aspect reads back as 4:3.
    gl_renderer_set_display_aspect(0, 5);
    int num = 0, den = 0;
    gl_renderer_display_aspect(&num, &den);
    EXPECT_EQ(num, 4);
    EXPECT_EQ(den, 3);
}

// A 1280x720 window holds a 960x720 box at column 160, three window pixels per PSX pixel. Sample
// points sit at quadrant centres: 160+240 and 160+720 across, 180 and 540 down. The yellow square
// straddles display centre (160,120), which lands on window centre (640,360).
TEST_F(GlPresent, VramPathLetterboxesTheQuadrantsExactly) {
    ASSERT_TRUE(start(1280, 720));
    draw_quadrants();
    gp0({fill_colour(kYellow), xy(144, 104), xy(32, 32)});
    const Image img = shoot([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); });
    ASSERT_TRUE(img.ok());
    ASSERT_EQ(img.w, 1280);
    ASSERT_EQ(img.h, 720);
    // Columns 0 and 159 lie in the left bar, 1120 (160+960) and 1279 in the right.
    for (int y : {0, 360, 719})
        for (int x : {0, 159, 1120, 1279})
            EXPECT_EQ(img.pixel(x, y), 0u) << x << "," << y;
    // Fills hold 5-bit steps as step x 8, as uploads do: full red is 0xF8.
    EXPECT_EQ(img.pixel(160 + 240, 180), 0xF80000u);
    EXPECT_EQ(img.pixel(160 + 720, 180), 0x00F800u);
    EXPECT_EQ(img.pixel(160 + 240, 540), 0x0000F8u);
    EXPECT_EQ(img.pixel(160 + 720, 540), 0xF8F8F8u);
    EXPECT_EQ(img.pixel(160 + 480, 360), 0xF8F800u);

    GlPresentRecord r;
    ASSERT_TRUE(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r));
    EXPECT_EQ(r.path, 0);
    EXPECT_EQ(std::vector<int>(r.source, r.source + 4), (std::vector<int>{0, 0, 320, 240}));
    EXPECT_EQ(std::vector<int>(r.viewport, r.viewport + 4), (std::vector<int>{160, 0, 960, 720}));
    // The probe environment variable is not set in this binary, so no probe fields are filled.
    EXPECT_EQ(r.probe[0] | r.probe[1] | r.probe[2] | r.error | r.hires_probed, 0) << "probe off";
}

// Only presents that swap are counted in sw and swaps(); a skipped one adds to `skipped` instead.
TEST_F(GlPresent, SkipRuleFollowsTheDirtyMapOsdAndForcedPresents) {
    ASSERT_TRUE(start(320, 240));
    auto present = [] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); };
    present(); // the start marks everything dirty
    uint64_t skipped = 0, sw = 0;
    int forced = -1;
    gl_renderer_present_probe_take(&skipped, &sw, nullptr, &forced);
    EXPECT_EQ(sw, 1u);
    EXPECT_EQ(forced, 0);
    present();
    gl_renderer_present_probe_take(&skipped, &sw, nullptr, nullptr);
    EXPECT_EQ(skipped, 1u);
    EXPECT_EQ(sw, 0u);
    // After a swap the displayed rectangle is no longer dirty; a zero-width rectangle is never
    // dirty.
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 320, 240), 0);

    gp0({fill_colour(kRed), xy(10, 10), xy(16, 16)});
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 320, 240), 1);
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 0, 240), 0) << "empty";
    present();
    EXPECT_EQ(swaps(), 1u);
    // This fill lies outside the shown 320x240 area, so it does not dirty it and the present is
    // skipped.
    gp0({fill_colour(kRed), xy(600, 300), xy(16, 16)});
    present();
    EXPECT_EQ(swaps(), 0u);
    g_osd_needs = true;
    present();
    EXPECT_EQ(swaps(), 1u);
    g_osd_needs = false;

    // After an invalidation the next eight presents swap with nothing dirty, and the ninth is
    // skipped again.
    gl_renderer_invalidate_present();
    gl_renderer_present_probe_reset();
    for (int i = 0; i < 8; i++)
        present();
    EXPECT_EQ(swaps(), 8u);
    present();
    gl_renderer_present_probe_take(&skipped, &sw, nullptr, &forced);
    EXPECT_EQ(skipped, 1u);
    EXPECT_EQ(sw, 0u);
}

// A picture that stands still is skipped, but not once the window was
// resized, the filter or the display aspect changed, a screenshot waits or
// the window was uncovered.
TEST_F(GlPresent, AStillPictureIsPresentedAgainWhenWhatShowsItChanges) {
    // 1280x960 is exactly 4:3, so the box starts as the whole window.
    ASSERT_TRUE(start(1280, 960));
    draw_quadrants();
    int linear = 0;
    auto present = [&] { gl_renderer_present_vram(0, 0, 320, 240, linear, 0); };
    present();
    present();
    EXPECT_EQ(swaps(), 1u) << "nothing changed: the second present is skipped";

    // The window manager's resize: 900x500 holds a 666x500 box at column 117.
    SDL_SetWindowSize(window_, 900, 500);
    EXPECT_EQ(gl_renderer_window_resized(), 1);
    present();
    EXPECT_EQ(swaps(), 1u) << "a resize is presented, in one swap: the buffer has taken the new size";
    // 900x500 traced: height 500, width 500*4/3 = 666 after truncation, column (900-666)/2 = 117.
    // The box's last column is 782 and column 783 is black.
    EXPECT_EQ(last_viewport(), (std::vector<int>{117, 0, 666, 500}));
    EXPECT_EQ(gl_renderer_window_resized(), 0);
    present();
    EXPECT_EQ(swaps(), 0u);
    const Image img = shoot(present);
    ASSERT_EQ(img.w, 900);
    ASSERT_EQ(img.h, 500);
    expect_pixels(img, {{0, 250, 0},        {899, 250, 0},        {116, 0, 0},          {783, 499, 0},
                        {117, 0, 0xF80000}, {782, 0, 0x00F800},   {117, 499, 0x0000F8}, {782, 499, 0xF8F8F8},
                        {400, 0, 0xF80000}, {400, 499, 0x0000F8}, {117, 260, 0x0000F8}, {782, 240, 0x00F800}});

    // The filter switched on while the picture stands still.
    swaps();
    linear = 1;
    present();
    EXPECT_EQ(swaps(), 1u) << "a filter change is presented";
    // Counts columns of row 100 whose red lies strictly between black and full 0xF8. Only a
    // filtered red-to-green edge produces such values.
    auto blended_columns = [](const Image& im) {
        int n = 0;
        for (int x = 117; x < 783; x++)
            n += im.at(x, 100)[0] > 8 && im.at(x, 100)[0] < 240;
        return n;
    };
    EXPECT_GT(blended_columns(shoot(present)), 0) << "red meets green smoothly";
    linear = 0;
    EXPECT_EQ(blended_columns(shoot(present)), 0) << "red meets green in one step";

    // A screenshot waits: the swap it needs happens.
    swaps();
    present();
    EXPECT_EQ(swaps(), 0u);
    // Taking a screenshot of a still picture forces the one swap it needs.
    const Image still = shoot(present);
    EXPECT_EQ(still.w, 900);
    EXPECT_EQ(swaps(), 1u);

    // Another display aspect moves the box in the same window.
    gl_renderer_set_display_aspect(16, 9);
    present();
    EXPECT_EQ(swaps(), 1u);
    // 16:9 in 900x500: width 500*16/9 = 888, column (900-888)/2 = 6.
    EXPECT_EQ(last_viewport(), (std::vector<int>{6, 0, 888, 500}));

    // The window uncovered: drawn once more, then skipped again.
    present();
    EXPECT_EQ(swaps(), 0u);
    gl_renderer_present_again();
    present();
    EXPECT_EQ(swaps(), 1u) << "an uncovered window is presented";
    present();
    EXPECT_EQ(swaps(), 0u);
}

// A window manager's resizes reach the server before SDL handles the events
// that tell them. Until the first swap the window's buffer has the size the
// context was made at, so the first present for another size swaps black
// first; after a swap every present is laid out for the window's size at
// the server, in one swap, whatever SDL has been told so far.
TEST_F(GlPresent, APresentIsLaidOutForTheWindowsSizeAtTheServer) {
    // Resizes go straight to the X server through x11_window, behind SDL's back, so SDL's own size
    // stays 640x480.
    ASSERT_TRUE(start(640, 480));
    draw_quadrants();
    void* display = nullptr;
    unsigned long xwindow = 0;
    ASSERT_TRUE(sdl3_x11_window(window_, &display, &xwindow));
    auto present = [] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); };
    auto sdl_size = [this] {
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        return std::vector<int>{w, h};
    };
    ASSERT_TRUE(x11_window::resize(xwindow, 900, 500));
    present();
    EXPECT_EQ(swaps(), 2u) << "black first: the buffer had the size the context was made at";
    EXPECT_EQ(last_viewport(), (std::vector<int>{117, 0, 666, 500}));

    // 1000x600 holds an 800x600 box at column 100.
    ASSERT_TRUE(x11_window::resize(xwindow, 1000, 600));
    const Image img = shoot(present);
    EXPECT_EQ(sdl_size(), (std::vector<int>{640, 480})) << "SDL has not been told";
    EXPECT_EQ(swaps(), 1u);
    EXPECT_EQ(last_viewport(), (std::vector<int>{100, 0, 800, 600}));
    ASSERT_EQ(img.w, 1000);
    ASSERT_EQ(img.h, 600);
    expect_pixels(img, {{99, 300, 0},         {900, 300, 0},        {100, 0, 0xF80000},   {899, 0, 0x00F800},
                        {100, 599, 0x0000F8}, {899, 599, 0xF8F8F8}, {300, 150, 0xF80000}, {700, 450, 0xF8F8F8}});
}

// A 1280x960 window gives a 4:3 box of the whole window, 4 window rows per display line of a
// 240-line frame. A 176-line frame is 704 rows tall, centred at (960-704)/2 = 128, so it covers
// rows 128 to 831. The CPU path keeps 8-bit colour: 0xFFFF0000 shows as 0xFF0000.
TEST_F(GlPresent, CpuPathKeepsShortFramesInProportionAndCrops) {
    ASSERT_TRUE(start(1280, 960));
    std::vector<uint32_t> frame(320 * 176, 0xFFFF0000u);
    for (int y = 0; y < 176; y++)
        for (int x = 160; x < 320; x++)
            frame[size_t(y) * 320 + x] = 0xFF0000FFu;
    Image img = shoot([&] { gl_renderer_present(frame.data(), 320, 176, 0, 1, 0); });
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img.pixel(100, 127), 0u);
    EXPECT_EQ(img.pixel(100, 128), 0xFF0000u);
    EXPECT_EQ(img.pixel(100, 831), 0xFF0000u);
    EXPECT_EQ(img.pixel(100, 832), 0u);
    EXPECT_EQ(img.pixel(1000, 500), 0x0000FFu);

    img = shoot([&] { gl_renderer_present(frame.data(), 320, 176, 0, 1, 160); });
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img.pixel(10, 500), 0xFF0000u);
    EXPECT_EQ(img.pixel(630, 500), 0xFF0000u) << "the red half fills the box's left half";
    EXPECT_EQ(img.pixel(700, 500), 0u);

    // A 4x4 checker: bicubic makes greys, nearest keeps black and white.
    std::vector<uint32_t> checker(16);
    for (int i = 0; i < 16; i++)
        checker[size_t(i)] = ((i / 4 + i % 4) & 1) ? 0xFFFFFFFFu : 0xFF000000u;
    // Samples every seventh pixel and counts values clearly between black and white, which only
    // filtering can produce.
    auto greys = [](const Image& im) {
        int n = 0;
        for (int y = 0; y < im.h; y += 7)
            for (int x = 0; x < im.w; x += 7) {
                const uint8_t v = im.at(x, y)[0];
                n += v > 20 && v < 235;
            }
        return n;
    };
    gl_renderer_set_fmv_filter(3);
    img = shoot([&] { gl_renderer_present(checker.data(), 4, 4, 1, 1, 0); });
    EXPECT_GT(greys(img), 100);
    gl_renderer_set_fmv_filter(0);
    img = shoot([&] { gl_renderer_present(checker.data(), 4, 4, 1, 1, 0); });
    EXPECT_EQ(greys(img), 0);

    swaps();
    // A blank present always swaps once and shows black.
    img = shoot([] { gl_renderer_present_blank(); });
    EXPECT_EQ(swaps(), 1u);
    EXPECT_EQ(img.pixel(640, 480), 0u);
}

TEST_F(GlPresent, BezelFillsOnlyOutsideTheBox) {
    // A 4x4 RGBA bezel, opaque green in every texel.
    std::vector<uint8_t> bezel(4 * 4 * 4, 0);
    for (size_t i = 0; i < bezel.size(); i += 4)
        bezel[i + 1] = bezel[i + 3] = 255; // green
    gl_renderer_shutdown();
    // Without a running pipeline, setting a bezel is refused with 0.
    EXPECT_EQ(gl_renderer_set_bezel(bezel.data(), 4, 4), 0) << "no pipeline";
    ASSERT_TRUE(start(1280, 720));
    // Null pixels clear the bezel but still succeed.
    EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1);
    EXPECT_FALSE(gl_renderer_has_bezel());
    ASSERT_EQ(gl_renderer_set_bezel(bezel.data(), 4, 4), 1);
    EXPECT_TRUE(gl_renderer_has_bezel());
    gp0({fill_colour(kRed), xy(0, 0), xy(320, 240)});
    Image img = shoot([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); });
    // 1280x720 puts a 960-wide box at column 160, so column 50 is in the bar the bezel fills and
    // 640 is inside the red picture.
    EXPECT_EQ(img.pixel(50, 360), 0x00FF00u);
    EXPECT_EQ(img.pixel(640, 360), 0xF80000u);
    ASSERT_TRUE(start(960, 720));
    ASSERT_EQ(gl_renderer_set_bezel(bezel.data(), 4, 4), 1);
    gp0({fill_colour(kRed), xy(0, 0), xy(320, 240)});
    img = shoot([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); });
    // In 960x720 the 4:3 box covers the whole window, leaving no bar for the bezel.
    EXPECT_EQ(img.pixel(0, 0), 0xF80000u) << "box = window: no bezel";
}

// Each OSD texel is drawn 2x2 in this window. The 10x24 message at (16,16) covers columns 16 to 35
// and rows 16 to 63. The 32x240 volume bar covers columns 1200 to 1263 and rows 240 to 719.
TEST_F(GlPresent, OsdImagesArePlacedAndScaled) {
    ASSERT_TRUE(start(1280, 960));
    g_osd_msg_w = 10;
    g_osd_msg.assign(10 * 24, 0xFFFFFFFFu);
    g_osd_vol.assign(32 * 240, 0xFF00FF00u);
    const int done = g_osd_done_calls;
    const Image img = shoot([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); });
    ASSERT_TRUE(img.ok());
    // host_osd_present_done is called once per present that draws the OSD.
    EXPECT_EQ(g_osd_done_calls, done + 1);
    EXPECT_EQ(img.pixel(15, 16), 0u);
    EXPECT_EQ(img.pixel(16, 16), 0xFFFFFFu);
    EXPECT_EQ(img.pixel(35, 63), 0xFFFFFFu);
    EXPECT_EQ(img.pixel(36, 40), 0u);
    EXPECT_EQ(img.pixel(16, 64), 0u);
    EXPECT_EQ(img.pixel(1200, 240), 0x00FF00u);
    EXPECT_EQ(img.pixel(1263, 719), 0x00FF00u);
    EXPECT_EQ(img.pixel(1199, 400), 0u);
    EXPECT_EQ(img.pixel(1264, 400), 0u);
    EXPECT_EQ(img.pixel(1230, 239), 0u);
}

// A message pushed while a full-window menu stays open is drawn over it.
TEST_F(GlPresent, OsdMessageShowsOverAnOpenMenu) {
    ASSERT_TRUE(start(1280, 960));
    g_osd_msg_w = 10;
    g_osd_msg.assign(10 * 24, 0xFFFFFFFFu);
    // The menu is closed again before any assertion, so a failure cannot leave it open for later
    // tests.
    psx_savestate_menu_set_state(1, 0);
    const Image img = shoot([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); });
    psx_savestate_menu_set_state(0, 0);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img.pixel(16, 16), 0xFFFFFFu) << "the message, not the menu";
    EXPECT_EQ(img.pixel(35, 63), 0xFFFFFFu);
    EXPECT_NE(img.pixel(640, 600), 0u) << "the menu is drawn too";
}

TEST_F(GlPresent, ScreenshotIsAStoredPngAndAFailedOneStillSwaps) {
    ASSERT_TRUE(start(640, 480));
    const std::string p = path("shot.png");
    g_shot_paths.push_back(p);
    gl_renderer_present_blank();
    EXPECT_TRUE(g_shot_last_ok);
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // A stored (uncompressed) PNG of a 640x480 window always has this one size, whatever it shows.
    EXPECT_EQ(st.st_size, 922218);

    swaps();
    const int calls = g_shot_done_calls;
    // The parent directory does not exist, so the hook falls back to /dev/full. The write fails,
    // the file never appears, and the present still swaps.
    const std::string missing = path("missing/shot.png");
    g_shot_paths.push_back(missing);
    gl_renderer_present_blank();
    EXPECT_EQ(g_shot_done_calls, calls + 1);
    EXPECT_FALSE(g_shot_last_ok);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(swaps(), 1u);
}

// 70000 records into a ring that keeps 65536. Starting from 0, the oldest kept index is
// 70000-65536 = 4464, and index `total` is one past the newest.
TEST_F(GlPresent, CoherenceRingKeepsTheLast65536) {
    ASSERT_TRUE(start(64, 64));
    const uint64_t base = gl_renderer_coh_total();
    for (int i = 0; i < 70000; i++)
        gl_render::coh_record(GL_COH_PEEK, 0, 0, 0, 0);
    const uint64_t total = gl_renderer_coh_total();
    GlCoherenceEvent e;
    EXPECT_EQ(gl_renderer_coh_get(total - 65537, &e), 0);
    EXPECT_EQ(gl_renderer_coh_get(total - 65536, &e), 1);
    if (base == 0) {
        EXPECT_EQ(gl_renderer_coh_get(4463, &e), 0);
        EXPECT_EQ(gl_renderer_coh_get(4464, &e), 1);
    }
    EXPECT_EQ(gl_renderer_coh_get(total, &e), 0);
}

TEST_F(GlPresent, PeekAndDiffCompareTheGpuWithTheCpuCopy) {
    ASSERT_TRUE(start(64, 64));
    gp0({fill_colour(kRed), xy(0, 0), xy(64, 16)});
    uint16_t words[32];
    // Rectangles reaching past VRAM are refused: x 1000 plus 32 columns passes 1024, and a
    // negative x is out.
    EXPECT_EQ(gl_renderer_fbo_peek(1000, 0, 32, 1, words), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(-1, 0, 4, 1, words), 0);
    // A far corner that overflows int must not wrap back inside VRAM.
    EXPECT_EQ(gl_renderer_fbo_peek(INT_MAX, 0, 8, 1, words), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(0, INT_MAX, 1, 8, words), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(INT_MIN, 0, 8, 1, words), 0);
    EXPECT_EQ(gl_renderer_present_rect_dirty(INT_MAX, INT_MAX, 8, 8), 0);
    const std::vector<uint16_t> before = vram_copy();
    // The peek reads the GPU's picture. Red fill comes back as 0x001F, red being the low five bits
    // of a PSX word.
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 32, 1, words), 1);
    EXPECT_EQ(words[0], 0x001F);
    EXPECT_EQ(words[31], 0x001F);
    EXPECT_EQ(vram_copy(), before) << "a peek leaves vram alone";

    gl_renderer_sync_cpu();
    uint32_t count = 99;
    int32_t box[4], xy_s[16];
    uint16_t values[16];
    // With nothing differing, the box is returned inverted, {1024, 512, -1, -1}, and the count is
    // 0.
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, xy_s, values), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(std::vector<int32_t>(box, box + 4), (std::vector<int32_t>{1024, 512, -1, -1}));

    // Changing the CPU copy only, 2 rows by 1000 columns, gives 2000 differences without drawing
    // anything.
    uint16_t* vram = gpu_get_vram();
    for (int y = 100; y < 102; y++)
        for (int x = 0; x < 1000; x++)
            vram[y * 1024 + x] ^= 0x0421;
    const std::vector<uint16_t> changed = vram_copy();
    int dirty = -1;
    gl_renderer_diag(&dirty, nullptr, nullptr);
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, xy_s, values), 4);
    EXPECT_EQ(count, 2000u);
    EXPECT_EQ(std::vector<int32_t>(box, box + 4), (std::vector<int32_t>{0, 100, 999, 101}));
    // Samples are the 0th, 977th and 1954th difference in row-major order. The third, 1954-1000 =
    // 954, wraps onto row 101.
    EXPECT_EQ(std::vector<int32_t>(xy_s, xy_s + 6), (std::vector<int32_t>{0, 100, 977, 100, 954, 101}));
    // Each sample pairs the GPU value (values[0]) with the CPU copy's value (values[1]).
    EXPECT_EQ(values[1], changed[100 * 1024]);
    EXPECT_EQ(values[0], changed[100 * 1024] ^ 0x0421);
    // A diff changes neither the CPU copy nor the dirty count.
    EXPECT_EQ(vram_copy(), changed);
    int dirty_after = -1;
    gl_renderer_diag(&dirty_after, nullptr, nullptr);
    EXPECT_EQ(dirty_after, dirty);

    double out[18];
    for (double& d : out)
        d = 7.0;
    // Aggregating zero frames returns 0 and zeroes all 18 outputs.
    EXPECT_EQ(gl_renderer_perf_aggregate(0, out), 0);
    for (double d : out)
        EXPECT_EQ(d, 0.0);
}

TEST_F(GlPresent, EveryPresentAttemptPublishesTheBackdropCounters) {
    ASSERT_TRUE(start(320, 240));
    gp0({0x20FFFFFF, xy(0, 0), xy(40, 0), xy(0, 40)});
    const int snapshots = g_gate_snapshots;
    // Seeded with 0 so the test can see the present overwrite it.
    g_bdg_clearx = 0;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(g_gate_snapshots, snapshots + 1);
    EXPECT_EQ(g_bdg_prims, 1u);
    EXPECT_EQ(g_bdg_clearx, -999999);
    gl_renderer_invalidate_present();
    gl_renderer_present_probe_reset();
    for (int i = 0; i < 9; i++)
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    // Skipped presents still take the gate snapshot, and the primitive count drops to 0 with
    // nothing drawn.
    EXPECT_EQ(g_gate_snapshots, snapshots + 10) << "skipped attempts too";
    EXPECT_EQ(g_bdg_prims, 0u);
}

// ---- wide surfaces -----------------------------------------------------------------------

class GlWide : public GlPresent, public ::testing::WithParamInterface<int> {};

// Runs at scales 1 and 2; every surface size below is in display pixels times s.
TEST_P(GlWide, SurfacesPlaceReplicateStretchAndClear) {
    const int s = GetParam();
    ASSERT_TRUE(start(64, 64, s));
    const GpuBackend* backend = gl_backend_get();
    // Reads the backend as 38 consecutive pointers starting at init, so each of its entries must
    // be set.
    const void* const* slots = reinterpret_cast<const void* const*>(&backend->init);
    for (size_t i = 0; i < 38; i++)
        EXPECT_NE(slots[i], nullptr) << "slot " << i;

    // A 427-column surface whose canonical picture starts 53 columns in; (427-321)/2 = 53.
    gr_wide_configure(427, 53);
    gr_wide_set_target(0);
    const int w = 427 * s, h = 512 * s;
    std::vector<uint32_t> dump(size_t(w) * h);
    int32_t dw = 0, dh = 0;
    gp0({0x680000FF, xy(0, 0)}); // 1x1 red at x 0
    ASSERT_EQ(gr_wide_dump_full(dump.data(), int32_t(dump.size()), &dw, &dh, 0), w * h);
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    // The 1x1 red at display x 0 lands at surface column 53*s, and the column before it stays
    // black.
    EXPECT_EQ(dump[size_t(53 * s)], 0xFFF80000u); // drawn colours keep 5 bits
    EXPECT_EQ(dump[size_t(53 * s - 1)], 0xFF000000u);
    // With no room given, nothing is written and the call returns 0.
    EXPECT_EQ(gr_wide_dump_full(dump.data(), 0, &dw, &dh, 0), 0) << "no room, nothing written";

    // A flat batch inside the canonical part: replicated only for the stretch.
    const uint64_t replicas = gl_render::g_wide.replica_draws;
    // A triangle within the canonical columns gets a replica draw only while the backdrop stretch
    // is on.
    g_ws_bd_stretch_on = 0;
    gp0({0x2000FF00, xy(10, 10), xy(300, 10), xy(10, 100)});
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(gl_render::g_wide.replica_draws, replicas);
    g_ws_bd_stretch_on = 1;
    gp0({0x2000FF00, xy(10, 10), xy(300, 10), xy(10, 100)});
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(gl_render::g_wide.replica_draws, replicas + 1);

    // A full-width rectangle paints the whole surface without a replica.
    gp0({0x60FF0000, xy(0, 0), xy(321, 240)});
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(gl_render::g_wide.replica_draws, replicas + 1);
    ASSERT_GT(gr_wide_dump_full(dump.data(), int32_t(dump.size()), &dw, &dh, 0), 0);
    EXPECT_EQ(dump[size_t(100 * s) * w], 0xFF0000F8u);
    EXPECT_EQ(dump[size_t(239 * s) * w + size_t(w - 1)], 0xFF0000F8u);
    EXPECT_EQ(dump[size_t(240 * s) * w], 0xFF000000u);

    // A backdrop sprite, 321 wide, stretched over all 427 columns.
    g_in_backdrop = 1;
    g_ws_bd_stretch_pct = 0;
    gp0({fill_colour(kGreen), xy(512, 0), xy(256, 256)});
    gp0({0xE1000108});
    const uint64_t applied = gl_render::g_wide.bd_applied;
    gp0({0x65000000, xy(0, 300), 0, xy(321, 8)});
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(gl_render::g_wide.bd_applied, applied + 1);
    ASSERT_GT(gr_wide_dump_full(dump.data(), int32_t(dump.size()), &dw, &dh, 0), 0);
    EXPECT_EQ(dump[size_t(304 * s) * w], 0xFF00F800u);
    EXPECT_EQ(dump[size_t(304 * s) * w + size_t(w - 1)], 0xFF00F800u);
    g_in_backdrop = 0;
    gp0({0xE1000000});

    // Margins, reads and presents.
    gr_wide_clear_margins(0, 0, 240, 0x7FFF, 2);
    ASSERT_GT(gr_wide_dump_full(dump.data(), int32_t(dump.size()), &dw, &dh, 0), 0);
    EXPECT_EQ(dump[size_t(10 * s) * w + size_t(374 * s)], 0xFFF8F8F8u);
    EXPECT_EQ(dump[size_t(10 * s) * w + size_t(373 * s)], 0xFF0000F8u);
    EXPECT_EQ(dump[size_t(10 * s) * w], 0xFF0000F8u);
    std::vector<uint32_t> display(size_t(w) * 240 * s);
    // The readback returns its pixel count, w x 240*s.
    EXPECT_EQ(gr_render_wide_display(display.data(), w * 4, 0, 0, 240), w * 240 * s);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    // No surface exists for origin 64, so presenting it fails.
    EXPECT_EQ(gl_renderer_present_wide_fbo(64, 0, 240, 0), 0);

    // Same width keeps the surfaces, a fifth origin gets none.
    gr_wide_configure(427, 53);
    EXPECT_GT(gr_wide_dump_full(dump.data(), int32_t(dump.size()), &dw, &dh, 0), 0);
    for (int origin : {100, 200, 300})
        gr_wide_set_target(origin);
    gr_wide_set_target(400);
    EXPECT_EQ(gl_render::g_wide.cur_fbo, 0u);
    EXPECT_EQ(gr_wide_dump_full(dump.data(), int32_t(dump.size()), &dw, &dh, 400), 0);
    gr_wide_configure(480, 80);
    EXPECT_EQ(gr_wide_dump_full(dump.data(), int32_t(dump.size()), &dw, &dh, 0), 0) << "new width frees them";
}

INSTANTIATE_TEST_SUITE_P(Scales, GlWide, ::testing::Values(1, 2));

// ---- blending and hold-last ---------------------------------------------------------------

TEST_F(GlPresent, InterpolationConfigurationLogsAndOwnsTheCadence) {
    ASSERT_TRUE(start(64, 64));
    testing::internal::CaptureStdout();
    // Each call logs one line: the enabled lines name the present rate, the guest rate and the
    // blend kind, and the disabled line names the host rate.
    gl_renderer_set_interpolation(1, 0, 60, 0, 59.94);
    gl_renderer_set_interpolation(1, 0, 144, 0, 1001);
    gl_renderer_set_interpolation(1, 1, 50, 30, 60);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("tarnis: GL temporal frame blending enabled: 60.0 presents/s from 59.940 guest frames/s on the "
                       "render thread (linear blend; no motion vectors)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("tarnis: GL temporal frame blending disabled (host 144.0 Hz)"), std::string::npos);
    EXPECT_NE(out.find("enabled: 60.0 presents/s from 60.000 guest frames/s on the render thread (change-adaptive "
                       "blend"),
              std::string::npos);
    // Blending owns the cadence only while enabled, not suspended, and the renderer is running.
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
    gl_renderer_set_interpolation_suspended(1);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    gl_renderer_set_interpolation_suspended(0);
    gl_renderer_shutdown();
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
}

TEST_F(GlPresent, BlendingMixesTheLastTwoFramesAndHoldShowsTheLast) {
    ASSERT_TRUE(start(320, 240));
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 0, 60, 0, 60);
    testing::internal::GetCapturedStdout();
    // Each frame makes one present per factor, and each present writes its own screenshot, a.png
    // then b.png.
    auto frame = [&](uint32_t colour) {
        gp0({fill_colour(colour), xy(0, 0), xy(320, 240)});
        g_shot_paths = {path("a.png"), path("b.png")};
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        g_shot_paths.clear();
        return std::make_pair(load_png(path("a.png")), load_png(path("b.png")));
    };
    auto [a1, a2] = frame(kRed);
    EXPECT_EQ(a1.pixel(160, 120), 0xF80000u) << "one capture: unblended";
    EXPECT_EQ(a2.pixel(160, 120), 0xF80000u);
    auto [b1, b2] = frame(kBlue);
    const uint8_t* mix = b1.at(160, 120);
    // Red to blue at 0.25: red 248 x 0.75 = 186 and blue 248 x 0.25 = 62, then the factor 1.0
    // present shows pure blue.
    EXPECT_NEAR(mix[0], 186, 1);
    EXPECT_NEAR(mix[2], 62, 1);
    EXPECT_EQ(b2.pixel(160, 120), 0x0000F8u);
    uint64_t blended = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &blended);
    // Four presents went through blending: two factors for each of the two frames.
    EXPECT_EQ(blended, 4u);

    // Hold after a blended present: the capture, letterboxed; twice.
    const uint64_t records = gl_renderer_pres_total();
    int forced = -1, forced_after = -1;
    gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &forced);
    // Holding repeats the last captured frame, letterboxed. It adds no present record and leaves
    // the forced counter alone.
    Image h1 = shoot([] { EXPECT_EQ(gl_renderer_present_hold_last(), 1); });
    Image h2 = shoot([] { EXPECT_EQ(gl_renderer_present_hold_last(), 1); });
    EXPECT_EQ(h1.pixel(160, 120), 0x0000F8u);
    EXPECT_EQ(h1.rgb, h2.rgb);
    EXPECT_EQ(gl_renderer_pres_total(), records);
    gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &forced_after);
    EXPECT_EQ(forced_after, forced);

    // Change-adaptive at 0.25: a large change shows the previous frame.
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 1, 60, 0, 60);
    testing::internal::GetCapturedStdout();
    // With the change-adaptive blend, a full-screen red-to-blue change at factor 0.25 shows the
    // previous red frame rather than a mix.
    g_factors = {0.25f};
    frame(kRed);
    auto [c1, c2] = frame(kBlue);
    EXPECT_EQ(c1.pixel(160, 120), 0xF80000u);

    // After an invalidation there is nothing to hold, so the hold shows black.
    gl_renderer_invalidate_present();
    Image black = shoot([] { gl_renderer_present_hold_last(); });
    EXPECT_EQ(black.pixel(160, 120), 0u);

    // Hold after a plain present: the window as it was.
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(0, 0, 60, 0, 60);
    testing::internal::GetCapturedStdout();
    gp0({fill_colour(kGreen), xy(0, 0), xy(320, 240)});
    Image shown = shoot([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); });
    // With blending off, holding shows exactly what the last plain present showed.
    Image held = shoot([] { gl_renderer_present_hold_last(); });
    EXPECT_EQ(held.rgb, shown.rgb);
}

} // namespace
