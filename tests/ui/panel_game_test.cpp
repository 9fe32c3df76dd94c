// The dashboard's game panel and what it is made of, in real windows on the
// test display: section headings and picture fitting, the disc verdict
// block with its checklist and state marks (drawn straight into a window of
// the test's own), and the game panel inside the running launcher (art
// height by window height, wide box art, the disc chooser and the browse
// button of a two-disc game). Pixels are read back before each swap; input
// is real SDL events; the model is the real one. The native file dialog is
// a double defined here. Every case runs in a child.
#include "launcher/launcher_platform.h"
#include "platform/sdl3.h"
#include "tests/launcher/model_fixture.h"
#include "tests/launcher/window_fixture.h"
#include "ui/launcher_imgui.h"
#include "ui/launcher_ui.h"
#include "ui/test_probe.h"

#include <GL/gl.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

using model_test::host;
using window_test::in_child;
using window_test::near;
using window_test::Rgb;
using window_test::text;

// ---- the native dialog double ---------------------------------------------------------------

namespace {

// The native dialog double's state. `available` answers the availability query below, and `titles`
// gathers, in call order, every title passed to launcher_try_pick_file, so a case can check
// exactly what was asked.
struct Dialog {
    bool available = false;
    std::vector<std::string> titles;
};
// One process-wide record, read by both extern functions. A case sets `available` before it starts
// the launcher.
Dialog g_dialog;

} // namespace

// Answers 1 or 0 from g_dialog.available. With 0, SecondDiscOfTwoBrowsesForDisc2 expects the
// in-window browser (g_rom_picker) to open instead of this double being called.
extern "C" int launcher_native_file_picker_available(void) {
    return g_dialog.available ? 1 : 0;
}

// Records the title and cancels.
extern "C" int launcher_try_pick_file(const char* title, const char* const*, int, const char*, char* out, int size) {
    // A null title is kept as an empty string, so `titles` never holds a null.
    g_dialog.titles.push_back(title ? title : "");
    // Leaves an empty path in the caller's buffer when it has room. Together with the 0 return,
    // the native case then expects g_rom_picker to stay closed.
    if (out && size > 0)
        out[0] = '\0';
    return 0;
}

namespace {

// Expected theme colours in 0–255 channels. kLink is checked on the heading bar and glyphs, kGood
// on the tick and "Disc verified", kCaution on warnings, crosses and caution lines, and kFailed on
// the failed verdict line.
const Rgb kLink{46, 125, 255}, kGood{70, 227, 155}, kCaution{245, 178, 60}, kFailed{241, 82, 82};

// Scales each 0..1 float channel to 0..255, rounding by adding 0.5 before truncating. For example,
// 0.5 becomes int(128.0) = 128.
Rgb rgb(const LauncherColor& c) {
    return {int(c.r * 255 + 0.5f), int(c.g * 255 + 0.5f), int(c.b * 255 + 0.5f)};
}
// Unpacks ImGui's packed colour: red is in the low byte, green in the next, blue in the third, and
// alpha is dropped. For example, 0xFF3C7D2E gives {46, 125, 60}.
Rgb rgb(ImU32 c) {
    return {int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)};
}

// A solid 24-bit picture of w x h in `colour`.
void write_solid_tga(const std::string& path, int w, int h, const Rgb& colour) {
    std::vector<uint8_t> pixels;
    // The reserved size is worked out in size_t, three bytes per pixel.
    pixels.reserve(size_t(w) * size_t(h) * 3);
    for (int i = 0; i < w * h; i++) {
        // TGA stores each pixel as blue, green, red, so the Rgb channels are pushed in reverse
        // order.
        pixels.push_back(uint8_t(colour[2]));
        pixels.push_back(uint8_t(colour[1]));
        pixels.push_back(uint8_t(colour[0]));
    }
    // 24 is the bits per pixel, which matches the three bytes pushed for each pixel.
    window_test::write_tga(path, 24, pixels, w, h);
}

// Takes kind first and label second, the reverse of test_probe::find, so call sites read "kind,
// label".
const test_probe::Item* item(const char* kind, const char* label) {
    return test_probe::find(label, kind);
}

// The colour nearest `want` among the 3 x 3 pixels around (x, y): a 2 px
// anti-aliased line need not cover a given pixel centre fully.
Rgb nearest_around(const LauncherPlatform* p, float x, float y, const Rgb& want) {
    // best_d starts at 1 << 30, far above the largest possible distance of 3 x 255. The first
    // pixel examined therefore always replaces the start value.
    Rgb best{-999, -999, -999};
    int best_d = 1 << 30;
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            const Rgb c = window_test::pixel(p, int(x) + dx, int(y) + dy);
            // Manhattan distance over the three channels. On a tie the earlier pixel stays,
            // scanning from top-left to bottom-right.
            const int d = abs(c[0] - want[0]) + abs(c[1] - want[1]) + abs(c[2] - want[2]);
            if (d < best_d) {
                best_d = d;
                best = c;
            }
        }
    return best;
}

// ---- a window of the test's own ------------------------------------------------------------

// A 640 x 480 window with Dear ImGui on it in the launcher's theme and
// style (ImGui's own font), the probe armed. Each frame draws `body` in a
// full-window, padding-free window over the theme's window colour; the
// back buffer stays readable until the next frame.
struct Canvas {
    LauncherPlatform platform{};
    // The Canvas uses the psx theme. The same theme's colours are what background() and the colour
    // checks compare against.
    LauncherTheme theme = launcher_theme_for("psx");

    Canvas() {
        // A failed open is recorded with SDL's error text, but construction goes on.
        EXPECT_TRUE(window_test::open_exact(&platform, "panel test", 640, 480)) << SDL_GetError();
        ImGui::CreateContext();
        // A null IniFilename stops ImGui from reading or writing a settings file, so no saved
        // layout carries between runs.
        ImGui::GetIO().IniFilename = nullptr;
        ImGui::GetIO().Fonts->AddFontDefault();
        ImGui_ImplSDL2_InitForOpenGL(platform.window, platform.gl_context);
        ImGui_ImplOpenGL3_Init("#version 330");
        ImGui::GetStyle() = launcher_style_for(theme);
        // g_th is pointed at this object's theme and reset to null in the destructor, so it never
        // outlives the Canvas.
        g_th = &theme;
        test_probe::arm(true);
    }
    // Teardown reverses the constructor: the probe is disarmed first, both backends are shut down
    // before the context is destroyed, and the window is closed last.
    ~Canvas() {
        test_probe::arm(false);
        g_th = nullptr;
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
        launcher_platform_close(&platform);
    }
    // Copying is deleted because the destructor tears down process-wide ImGui state, and g_th
    // points into this object.
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Stays false until the first frame is drawn. Each frame presents the previous one only at its
    // start, so after frame() returns, the freshly drawn picture is still in the back buffer for
    // pixel reads.
    bool shown = false;
    void frame(const std::function<void()>& body, int count = 1) {
        for (int i = 0; i < count; i++) {
            if (shown)
                launcher_platform_present(&platform);
            SDL_Event e;
            // Every pending SDL event, including mouse buttons pushed by click(), is handed to
            // ImGui before the new frame begins.
            while (SDL_PollEvent(&e))
                ImGui_ImplSDL2_ProcessEvent(&e);
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplSDL2_NewFrame();
            float synth_x, synth_y;
            // When a synthetic pointer has been set by synth_hover, it overrides the mouse
            // position SDL reported.
            if (synth_pointer(&platform, &synth_x, &synth_y))
                ImGui::GetIO().MousePos = ImVec2(synth_x, synth_y);
            ImGui::NewFrame();
            test_probe::begin_frame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            // The padding is popped right after Begin because the window takes it up when it
            // begins. `body` therefore draws from the window origin with no inset.
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::Begin("##canvas", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
            ImGui::PopStyleVar();
            body();
            ImGui::End();
            ImGui::Render();
            // Closes the probe's record after Render, so test_probe::frame() and find() reflect
            // this frame's items until the next frame.
            test_probe::end_frame();
            glViewport(0, 0, platform.pixel_width, platform.pixel_height);
            // Clears to the theme's window colour, which is the value background() returns for
            // untouched pixels.
            glClearColor(theme.window_bg.r, theme.window_bg.g, theme.window_bg.b, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            // Waits until drawing has finished, so the pixel reads that follow see the completed
            // picture.
            glFinish();
            shown = true;
        }
    }
    Rgb pixel(int x, int y) const { return window_test::pixel(&platform, x, y); }
    Rgb background() const { return rgb(theme.window_bg); }

    // The click goes out once the window takes input (window_test::focused).
    void click(const std::function<void()>& body, ImVec2 p) {
        const Uint32 id = SDL_GetWindowID(platform.window);
        // Frames keep being drawn while waiting for focus, so the window goes on handling events.
        window_test::wait_for_focus(&platform, [&] { frame(body); });
        // The pointer is placed first and then two frames are drawn, so ImGui has the item under
        // the pointer as hovered before the press. After the release, two more frames let the
        // click's effect show and settle.
        synth_hover(&platform, p.x, p.y);
        frame(body, 2);
        sdl3_push_mouse_button(id, p.x, p.y, SDL_BUTTON_LEFT, true, 1);
        frame(body);
        sdl3_push_mouse_button(id, p.x, p.y, SDL_BUTTON_LEFT, false, 1);
        frame(body, 2);
    }
};

// Midpoint of the item's rectangle. For example, min (10, 20) and max (30, 40) give (20, 30).
ImVec2 centre(const test_probe::Item& i) {
    return ImVec2((i.min.x + i.max.x) * 0.5f, (i.min.y + i.max.y) * 0.5f);
}

// ---- headings and fitting --------------------------------------------------------------------

TEST(Headings, EyebrowBarAndLetterSpacedCharacters) {
    in_child([] {
        Canvas c;
        const float x = 40, y = 60;
        int glyphs_deja = -1;
        float width_deja = -1;
        auto draw = [&] {
            ImGui::SetCursorScreenPos(ImVec2(x, y));
            // The heading at (x, y) is the one whose pixels are checked below.
            eyebrow("");
            // A second empty heading is drawn only to count the vertices of the bar alone. That
            // count is then taken off the "DÉJÀ" heading's total, leaving only its glyphs.
            ImGui::SetCursorScreenPos(ImVec2(x, y + 100));
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const int before_bar = dl->VtxBuffer.Size;
            eyebrow("");
            const int bar = dl->VtxBuffer.Size - before_bar;
            ImGui::SetCursorScreenPos(ImVec2(x, y + 200));
            const int before = dl->VtxBuffer.Size;
            eyebrow("DÉJÀ");
            // Each glyph is one quad of four vertices.
            glyphs_deja = (dl->VtxBuffer.Size - before - bar) / 4;
            width_deja = ImGui::GetItemRectSize().x;
        };
        // Two frames are drawn; the probe items, pixels and measured values all come from the
        // second.
        c.frame(draw, 2);
        const float h = ImGui::GetTextLineHeight();

        // The bar spans (x, y + 0.12h)-(x + 3, y + 0.9h) in `link`.
        const int mid = int(y + 0.5f * h);
        for (int px : {int(x), int(x) + 1, int(x) + 2})
            EXPECT_TRUE(near(c.pixel(px, mid), kLink, 6)) << "bar column " << px << ": " << text(c.pixel(px, mid));
        // Each of the four pixels just outside the bar's edges must be plain background.
        EXPECT_TRUE(near(c.pixel(int(x) - 1, mid), c.background(), 3)) << "left of the bar";
        EXPECT_TRUE(near(c.pixel(int(x) + 4, mid), c.background(), 3)) << "right of the bar";
        EXPECT_TRUE(near(c.pixel(int(x) + 1, int(y + 0.12f * h) - 1), c.background(), 3)) << "above the bar";
        EXPECT_TRUE(near(c.pixel(int(x) + 1, int(y + 0.9f * h) + 1), c.background(), 3)) << "below the bar";
        // An empty heading draws only the bar and reserves a zero-width line.
        for (int px = int(x) + 4; px < int(x) + 60; px++)
            for (int py = int(y); py < int(y + h); py++)
                ASSERT_TRUE(near(c.pixel(px, py), c.background(), 3)) << "ink at " << px << "," << py;
        // The empty heading is still recorded by the probe as a "text" item. The checks below show
        // it has zero width yet carries the link colour.
        const test_probe::Item* empty = item("text", "");
        ASSERT_NE(empty, nullptr);
        EXPECT_FLOAT_EQ(empty->max.x - empty->min.x, 0.0f);
        EXPECT_EQ(rgb(empty->color), kLink);

        // "DÉJÀ" is four characters: four glyphs, each followed by 2.2 px.
        EXPECT_EQ(glyphs_deja, 4);
        // The text starts 10 px from x, and the glyph scan below also begins at x + 10. The
        // expected width adds each character's own width plus 2.2 px of spacing.
        float expected = 10;
        for (const char* ch : {"D", "É", "J", "À"})
            expected += ImGui::CalcTextSize(ch).x + 2.2f;
        EXPECT_NEAR(width_deja, expected, 0.01f);
        const test_probe::Item* deja = item("text", "DÉJÀ");
        ASSERT_NE(deja, nullptr);
        // The glyphs are drawn in `link` too.
        bool inked = false;
        // Any single pixel within 40 of the link colour counts, since glyph edges are
        // anti-aliased.
        for (int px = int(x) + 10; px < int(x + expected) && !inked; px++)
            for (int py = int(y + 200); py < int(y + 200 + h) && !inked; py++)
                inked = near(c.pixel(px, py), kLink, 40);
        EXPECT_TRUE(inked) << "no letter drawn in the link colour";
    });
}

TEST(Headings, PictureFitsItsBoxCentred) {
    in_child([] {
        Canvas c;
        // A 640 x 480 solid red picture, in the file loaded just below.
        write_solid_tga("wide.tga", 640, 480, {255, 0, 0});
        LauncherTexture picture = launcher_texture_load("wide.tga");
        ASSERT_NE(picture.id, 0u);
        ASSERT_EQ(picture.width, 640);
        const float x = 100, y = 50, column = 300;
        ImVec2 fitted_min, fitted_max, box_min, box_max;
        c.frame(
            [&] {
                ImGui::SetCursorScreenPos(ImVec2(x, y));
                // Fits the picture into a 120 x 78 box, centred in a 300 px column.
                image_fit_centered(picture, 120, 78, column);
                fitted_min = ImGui::GetItemRectMin();
                fitted_max = ImGui::GetItemRectMax();
                ImGui::SetCursorScreenPos(ImVec2(x, y + 200));
                // A texture with id 0 and zero size is used for the missing-picture case.
                image_fit_centered(LauncherTexture{0, 0, 0}, 120, 78, column);
                box_min = ImGui::GetItemRectMin();
                box_max = ImGui::GetItemRectMax();
            },
            2);
        // 640 x 480 into 120 x 78 is 104 x 78, centred in the 300 px column.
        EXPECT_FLOAT_EQ(fitted_max.x - fitted_min.x, 104.0f);
        EXPECT_FLOAT_EQ(fitted_max.y - fitted_min.y, 78.0f);
        EXPECT_FLOAT_EQ(fitted_min.x, x + (column - 104) / 2);
        const int left = int(x + (column - 104) / 2), top = int(y);
        const Rgb red{255, 0, 0};
        // Corners are inclusive, so the last column is left + 103 and the last row is top + 77.
        for (auto [px, py] : {std::pair{left, top}, {left + 103, top}, {left, top + 77}, {left + 103, top + 77}})
            EXPECT_TRUE(near(c.pixel(px, py), red, 2)) << "corner " << px << "," << py << ": " << text(c.pixel(px, py));
        // One pixel beyond the left, right and bottom edges must be background.
        for (auto [px, py] : {std::pair{left - 1, top + 39}, {left + 104, top + 39}, {left + 52, top + 78}})
            EXPECT_TRUE(near(c.pixel(px, py), c.background(), 2)) << "outside " << px << "," << py;
        // A missing picture reserves the whole box, centred the same way, and draws nothing.
        EXPECT_FLOAT_EQ(box_max.x - box_min.x, 120.0f);
        EXPECT_FLOAT_EQ(box_max.y - box_min.y, 78.0f);
        EXPECT_FLOAT_EQ(box_min.x, x + (column - 120) / 2);
        // (250, 289) lies inside the reserved empty box (x 190–310, y 250–328), and it stays
        // background.
        EXPECT_TRUE(near(c.pixel(int(x) + 150, int(y) + 239), c.background(), 2));
        launcher_texture_free(&picture);
    });
}

// ---- the verdict block -----------------------------------------------------------------------

// The real model over a psx configuration with the fake disc check; the
// verdict icons are not loaded (the marks stand in).
struct Disc {
    SelkaLauncherCConfig config = model_test::psx_config();
    SelkaLauncherCSettings settings = model_test::sane_settings();
    SelkaLauncherCDisc roster[2] = {{1, nullptr, "/discs/disc1.cue"}, {2, nullptr, "/discs/disc2.cue"}};
    LauncherModel m;
    // With discs = 0 the configuration lists no discs. Otherwise the roster's first `discs`
    // entries are attached.
    explicit Disc(int discs = 0) {
        // Resets the shared host record so no earlier fake verify result carries into this model.
        host() = model_test::Host{};
        config.disc_verify = model_test::fake_disc_verify;
        if (discs) {
            config.discs = roster;
            config.disc_count = discs;
        }
        launcher_model_init(&m, &settings, &config, nullptr);
        // All four verdict icon globals are cleared after the model is set up, so
        // draw_verdict_block finds no texture for any of them.
        for (LauncherTexture* icon : {&g_verdict_ok, &g_verdict_warn, &g_verdict_bad, &g_verdict_none})
            *icon = LauncherTexture{0, 0, 0};
    }
    // The host reports `verdict` for a disc with this serial, region, header and tracks.
    void choose(int verdict, const char* serial = "SLUS-99901", const char* region = "NTSC-U", int identified = 1,
                int tracks = 0, int netplay_ok = 1, const char* detail = "") {
        // The whole record is reset first, so fields left over from an earlier choose() never leak
        // into this one.
        host().disc = SelkaLauncherCDiscVerify{};
        snprintf(host().disc.serial, sizeof host().disc.serial, "%s", serial);
        snprintf(host().disc.region, sizeof host().disc.region, "%s", region);
        host().disc.identified = identified;
        host().disc.verdict = verdict;
        // The track count travels in the record's `reserved` field. ChecklistRows shows it
        // becoming the Tracks row's value.
        host().disc.reserved = tracks;
        host().disc.netplay_ok = netplay_ok;
        snprintf(host().disc.netplay_detail, sizeof host().disc.netplay_detail, "%s", detail);
        // The ROM is set last, after the host record is filled in, so the model sees this record.
        launcher_model_set_rom(&m, "/discs/game.cue");
    }
};

// The checklist's rows as drawn: name, value and mark ("tick", "cross" or "").
struct Row {
    std::string name, value, mark;
    bool operator==(const Row& o) const { return name == o.name && value == o.value && mark == o.mark; }
};
// Builds rows from the last frame's probe items. A row starts at a "text" item with one of the
// five check names. Its value is the next item's label, and its mark is taken from the item two
// places on, if that item is a "mark" whose top is within 2 px of the name's top.
std::vector<Row> checklist() {
    std::vector<Row> rows;
    const auto& items = test_probe::frame();
    for (size_t i = 0; i < items.size(); i++) {
        const std::string& label = items[i].label;
        if (items[i].kind != "text" ||
            (label != "Serial" && label != "Region" && label != "ISO header" && label != "Tracks" &&
             label != "Boot file"))
            continue;
        // At the end of the list the value is left empty, rather than reading past the last item.
        Row r{label, i + 1 < items.size() ? items[i + 1].label : "", ""};
        // A mark sits on the row's line, to the right of its value.
        for (size_t k = i + 2; k < items.size() && k < i + 3; k++)
            if (items[k].kind == "mark" && fabsf(items[k].min.y - items[i].min.y) < 2)
                r.mark = items[k].label;
        rows.push_back(r);
    }
    return rows;
}
// Lets gtest print Row values in failure messages.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.name << ", " << r.value << ", " << r.mark << "}";
}

TEST(VerdictBlock, VerdictLineByState) {
    in_child([] {
        Canvas c;
        Disc d;
        struct Case {
            int verdict; // -1: no disc
            const char* line;
            Rgb colour;
            const char* mark;
        } const cases[] = {
            {-1, "No disc selected", rgb(c.theme.text_muted), nullptr},
            {1, "Disc verified", kGood, "tick"},
            {2, "Disc verified (warnings)", kCaution, "cross"},
            {3, "Disc verification failed", kFailed, "cross"},
            {0, "Disc not recognized", kCaution, "cross"},
        };
        // All cases share one Disc and Canvas, so each verdict is drawn after the previous one.
        for (const Case& k : cases) {
            if (k.verdict >= 0)
                d.choose(k.verdict);
            c.frame([&] { draw_verdict_block(&d.m, c.theme, 400); }, 2);
            const test_probe::Item* line = test_probe::find_text(k.line);
            ASSERT_NE(line, nullptr) << k.line;
            EXPECT_EQ(line->label, k.line);
            EXPECT_TRUE(near(rgb(line->color), k.colour, 1)) << k.line << ": " << text(rgb(line->color));
            const test_probe::Item* mark = test_probe::find(k.mark ? k.mark : "tick", "mark");
            if (!k.mark) {
                EXPECT_EQ(test_probe::find("tick", "mark"), nullptr);
                EXPECT_EQ(test_probe::find("cross", "mark"), nullptr) << "no mark without a disc";
                continue;
            }
            // The verdict's mark is the first one, on the verdict line.
            ASSERT_NE(mark, nullptr) << k.line;
            // The verdict's mark must be the first item the probe recorded in the frame.
            ASSERT_EQ(test_probe::frame().front().kind, "mark");
            EXPECT_EQ(test_probe::frame().front().label, k.mark) << k.line;
        }
    });
}

TEST(VerdictBlock, MarksArePixelsOfTheirColour) {
    in_child([] {
        Canvas c;
        Disc d;
        // Verdict 1 gives a tick and verdict 3 a cross. The cross is checked in kCaution, even
        // though verdict 3's line is kFailed.
        for (int verdict : {1, 3}) {
            d.choose(verdict);
            c.frame([&] { draw_verdict_block(&d.m, c.theme, 400); }, 2);
            const test_probe::Item& mark = test_probe::frame().front();
            ASSERT_EQ(mark.kind, "mark");
            // The mark is a square of side h; the sample points below are fractions of h from its
            // top-left.
            const float h = mark.max.y - mark.min.y, x = mark.min.x, y = mark.min.y;
            EXPECT_FLOAT_EQ(mark.max.x - mark.min.x, h) << "one line-height square";
            if (verdict == 1) {
                // The tick's corners and the middles of its two strokes.
                for (auto [fx, fy] : {std::pair{0.16f, 0.5f}, {0.40f, 0.76f}, {0.84f, 0.24f}, {0.28f, 0.63f},
                                      {0.62f, 0.5f}}) {
                    // nearest_around looks at the 3 x 3 pixels around each point, and a tolerance
                    // of 40 allows for anti-aliased strokes.
                    const Rgb got = nearest_around(&c.platform, x + fx * h, y + fy * h, kGood);
                    EXPECT_TRUE(near(got, kGood, 40)) << "tick at " << fx << "," << fy << ": " << text(got);
                }
                // Off the strokes: the top-left and bottom-right of the square.
                EXPECT_TRUE(near(c.pixel(int(x + 0.1f * h), int(y + 0.1f * h)), c.background(), 3));
                EXPECT_TRUE(near(c.pixel(int(x + 0.8f * h), int(y + 0.85f * h)), c.background(), 3));
            } else {
                for (auto [fx, fy] : {std::pair{0.5f, 0.5f}, {0.3f, 0.33f}, {0.7f, 0.33f}, {0.3f, 0.67f}}) {
                    const Rgb got = nearest_around(&c.platform, x + fx * h, y + fy * h, kCaution);
                    EXPECT_TRUE(near(got, kCaution, 40)) << "cross at " << fx << "," << fy << ": " << text(got);
                }
                // The top middle of the square falls between the cross's arms.
                EXPECT_TRUE(near(c.pixel(int(x + 0.5f * h), int(y + 0.1f * h)), c.background(), 3));
            }
        }
    });
}

TEST(VerdictBlock, WideLineMovesLeftByHalfTheOverflow) {
    in_child([] {
        Canvas c;
        Disc d;
        d.choose(3);
        // The 60 px column is far narrower than the verdict line, so the line must overflow it.
        const float x = 200, column = 60;
        c.frame(
            [&] {
                ImGui::SetCursorScreenPos(ImVec2(x, 40));
                draw_verdict_block(&d.m, c.theme, column);
            },
            2);
        const float h = ImGui::GetTextLineHeight();
        // Line width is the mark (1.35h), a 6 px gap and the text. For example, with h = 13 and
        // 150 px of text the line is 173.55 px. That is 113.55 over the column, so the mark starts
        // 56.775 px left of x.
        const float line = 1.35f * h + 6 + ImGui::CalcTextSize("Disc verification failed").x;
        ASSERT_GT(line, column);
        const test_probe::Item& mark = test_probe::frame().front();
        EXPECT_NEAR(mark.min.x, x - (line - column) / 2, 0.01f);
        const test_probe::Item* words = test_probe::find_text("Disc verification failed");
        ASSERT_NE(words, nullptr);
        // The words begin 6 px after the mark's right edge.
        EXPECT_NEAR(words->min.x, mark.max.x + 6, 0.01f);
    });
}

TEST(VerdictBlock, ChecklistRows) {
    in_child([] {
        Canvas c;
        // The em dash is the value drawn for anything not found.
        const std::string none = "—";
        struct Case {
            const char* what;
            bool disc, netplay;
            const char *serial, *region;
            int identified, tracks, netplay_ok;
            const char* detail;
            std::vector<Row> rows;
            const char* message; // the caution line after the table, or null
            // Cases that leave the verdict out get 1, a verified disc.
            int verdict = 1;
        } const cases[] = {
            {"no disc", false, true, "", "", 0, 0, 0, "", {{"Serial", none, ""}, {"Region", none, ""}, {"ISO header", none, ""}}, nullptr},
            {"all found", true, false, "SLUS-99901", "NTSC-U", 1, 2, 1, "",
             {{"Serial", "SLUS-99901", "tick"}, {"Region", "NTSC-U", "tick"}, {"ISO header", "OK", "tick"}}, nullptr},
            {"nothing found", true, false, "", "", 0, 0, 0, "",
             {{"Serial", none, "cross"}, {"Region", none, "cross"}, {"ISO header", "Mismatch", "cross"}}, nullptr},
            {"tracks hidden without netplay", true, false, "SLUS-99901", "NTSC-U", 1, 5, 0, "Needs the full cue sheet.",
             {{"Serial", "SLUS-99901", "tick"}, {"Region", "NTSC-U", "tick"}, {"ISO header", "OK", "tick"}}, nullptr},
            {"netplay, tracks counted", true, true, "SLUS-99901", "NTSC-U", 1, 3, 1, "",
             {{"Serial", "SLUS-99901", "tick"}, {"Region", "NTSC-U", "tick"}, {"ISO header", "OK", "tick"},
              {"Tracks", "3", "tick"}},
             nullptr},
            {"netplay, no count nor message", true, true, "SLUS-99901", "NTSC-U", 1, 0, 0, "",
             {{"Serial", "SLUS-99901", "tick"}, {"Region", "NTSC-U", "tick"}, {"ISO header", "OK", "tick"}}, nullptr},
            {"netplay, count 0 with a message", true, true, "SLUS-99901", "NTSC-U", 1, 0, 0, "Single-track image.",
             {{"Serial", "SLUS-99901", "tick"}, {"Region", "NTSC-U", "tick"}, {"ISO header", "OK", "tick"},
              {"Tracks", none, "cross"}},
             "Single-track image."},
            {"netplay ready keeps its message to itself", true, true, "SLUS-99901", "NTSC-U", 1, 2, 1, "All good.",
             {{"Serial", "SLUS-99901", "tick"}, {"Region", "NTSC-U", "tick"}, {"ISO header", "OK", "tick"},
              {"Tracks", "2", "tick"}},
             nullptr},
            // A failed verdict names its check: with the three rows passed,
            // it is the boot executable's name.
            {"failed with the three rows passed", true, false, "SLUS-00001", "NTSC-U", 1, 0, 0, "",
             {{"Serial", "SLUS-00001", "tick"}, {"Region", "NTSC-U", "tick"}, {"ISO header", "OK", "tick"},
              {"Boot file", "Not this game's", "cross"}},
             nullptr, 3},
            {"failed on a row of its own", true, false, "SLUS-99901", "NTSC-U", 0, 0, 0, "",
             {{"Serial", "SLUS-99901", "tick"}, {"Region", "NTSC-U", "tick"}, {"ISO header", "Mismatch", "cross"}},
             nullptr, 3},
        };
        // The cases pin when rows appear. Tracks shows only with netplay, and then only with a
        // count above 0 or a detail message. The message is drawn only when netplay is not ready.
        // A failed verdict whose three rows passed adds the Boot file row.
        for (const Case& k : cases) {
            // A fresh Disc for each case, so no ROM or host record carries over.
            Disc d;
            if (k.disc)
                d.choose(k.verdict, k.serial, k.region, k.identified, k.tracks, k.netplay_ok, k.detail);
            // Netplay is switched on the model directly, after choose(), before the frame is
            // drawn.
            d.m.netplay_enabled = k.netplay;
            c.frame([&] { draw_verdict_block(&d.m, c.theme, 300); }, 2);
            EXPECT_EQ(checklist(), k.rows) << k.what;
            // Every check name, whichever case, is drawn in the muted text colour.
            for (const test_probe::Item& i : test_probe::frame())
                if (i.label == "Serial" || i.label == "Region" || i.label == "ISO header" || i.label == "Tracks" ||
                    i.label == "Boot file") {
                    EXPECT_TRUE(near(rgb(i.color), rgb(c.theme.text_muted), 1)) << k.what << ": " << i.label;
                }
            // The message is looked for only when the case has detail text; otherwise it is taken
            // as absent.
            const test_probe::Item* message = k.detail[0] ? test_probe::find_text(k.detail) : nullptr;
            if (k.message) {
                ASSERT_NE(message, nullptr) << k.what;
                EXPECT_TRUE(near(rgb(message->color), kCaution, 1)) << k.what;
            } else {
                EXPECT_EQ(message, nullptr) << k.what;
            }
            // With one disc, or none, neither the chooser combo nor its heading is drawn.
            EXPECT_EQ(test_probe::find("##disc_selection", "combo"), nullptr) << "one disc: no chooser";
            EXPECT_EQ(test_probe::find_text("Disc Selection"), nullptr);
        }
    });
}

TEST(VerdictBlock, TwoDiscsChooseThroughTheCombo) {
    in_child([] {
        Canvas c;
        // Two roster discs, which brings up the chooser.
        Disc d(2);
        // Index 0 is the first disc, so the combo starts on "Disc 1".
        launcher_model_select_disc(&d.m, 0);
        auto draw = [&] { draw_verdict_block(&d.m, c.theme, 300); };
        c.frame(draw, 2);
        ASSERT_NE(test_probe::find_text("Disc Selection"), nullptr);
        const test_probe::Item* combo = test_probe::find("##disc_selection", "combo");
        ASSERT_NE(combo, nullptr);
        // The combo spans the whole 300 px column passed to draw_verdict_block.
        EXPECT_FLOAT_EQ(combo->max.x - combo->min.x, 300.0f);
        // The first click opens the list, whose entries the probe records as "selectable" items.
        c.click(draw, centre(*combo));
        const test_probe::Item* second = test_probe::find("Disc 2", "selectable");
        ASSERT_NE(second, nullptr) << "the list opens on a click";
        EXPECT_NE(test_probe::find("Disc 1", "selectable"), nullptr);
        c.click(draw, centre(*second));
        // Choosing "Disc 2" selects index 1.
        EXPECT_EQ(launcher_model_disc_selected(&d.m), 1);
        EXPECT_EQ(test_probe::find("Disc 2", "selectable"), nullptr) << "the list closes";
    });
}

// ---- the game panel in the launcher ----------------------------------------------------------

// The launcher's entry over a psx configuration; `on_frame` runs after each
// frame is drawn, before it is shown.
struct Launcher {
    SelkaLauncherCConfig config = model_test::psx_config();
    SelkaLauncherCSettings settings = model_test::sane_settings();
    SelkaLauncherCDisc roster[2] = {{1, nullptr, "/discs/disc1.cue"}, {2, nullptr, "/discs/disc2.cue"}};
    // Called with the platform, the model and the frame number, counting from 1.
    std::function<void(LauncherPlatform*, LauncherModel*, int)> on_frame;
    int frames = 0;

    // `usable` is passed as WxH in LNG_FORCE_USABLE_BOUNDS. The ArtHeight cases use it to fix the
    // window's size.
    explicit Launcher(const char* usable = "1280x1024") {
        host() = model_test::Host{};
        config.disc_verify = model_test::fake_disc_verify;
        // By default the host reports an identified disc with a serial and verdict 1.
        snprintf(host().disc.serial, sizeof host().disc.serial, "SLUS-99901");
        host().disc.identified = 1;
        host().disc.verdict = 1;
        setenv("LNG_FORCE_USABLE_BOUNDS", usable, 1);
    }
    // The hook is a plain function with no user data, so the running Launcher is reached through
    // this function-local static.
    static Launcher*& current() {
        static Launcher* l;
        return l;
    }
    static void hook(LauncherPlatform* p, LauncherModel* m) {
        Launcher* l = current();
        // The count goes up before on_frame runs, so the first call sees frame 1.
        l->frames++;
        if (l->on_frame)
            l->on_frame(p, m, l->frames);
        // Setting result to 2 ends the run; a case normally does this itself from on_frame.
        if (l->frames > 600)
            m->result = 2; // a case that never finishes ends anyway
    }
    // current() must point at this Launcher before the hook can be called, so it is set first. The
    // probe is then armed and the hook installed before the window starts.
    int run(const char* disc = nullptr) {
        current() = this;
        test_probe::arm(true);
        test_probe::set_frame_hook(hook);
        char out[512] = "";
        // Returns whatever selka_launcher_run_window returns. `disc`, when given, is passed
        // straight to it.
        return selka_launcher_run_window("Launcher test", &settings, &config, nullptr, disc, out, sizeof out);
    }
};

const test_probe::Item* art() {
    // The placeholder is preferred when both are present; otherwise the box art item is used, or
    // null.
    const test_probe::Item* i = test_probe::find("placeholder", "image");
    return i ? i : test_probe::find("boxart", "image");
}

// Usable screen 900 x 500 fits the window to 540 x 440; 1280 x 1024 leaves
// it at 1100 x 880; the tall case then makes it 1200 high. Without box art
// the placeholder shows the art's size.
TEST(GamePanel, ArtHeightFollowsTheWindow) {
    struct Case {
        const char* usable;
        int resize_to; // 0: as opened
        float low, high;
    } const cases[] = {{"900x500", 0, 248, 248}, {"1280x1024", 0, 249, 367}, {"1280x1024", 1200, 368, 368}};
    for (const Case& k : cases) {
        in_child([&k] {
            Launcher l(k.usable);
            float height = -1, width = -1;
            int window_height = -1;
            l.on_frame = [&](LauncherPlatform* p, LauncherModel* m, int frame) {
                // Freeing the box art on frame 1 makes the placeholder appear from then on.
                if (frame == 1)
                    launcher_texture_free(&g_boxart);
                // On frame 2 the window is resized to the wanted height, keeping its width.
                if (frame == 2 && k.resize_to)
                    SDL_SetWindowSize(p->window, p->width, k.resize_to);
                const test_probe::Item* a = art();
                // Every frame must show some art item.
                ASSERT_NE(a, nullptr);
                // Measurement waits until frame 8, and for a resizing case until the window really
                // has the new height. After that, setting result to 2 ends the run.
                if (frame >= 8 && (!k.resize_to || p->height == k.resize_to)) {
                    height = a->max.y - a->min.y;
                    width = a->max.x - a->min.x;
                    window_height = p->height;
                    m->result = 2;
                }
            };
            l.run();
            EXPECT_GE(height, k.low) << "window height " << window_height;
            EXPECT_LE(height, k.high) << "window height " << window_height;
            // The placeholder case is 0.72 of the art height wide.
            EXPECT_NEAR(width, 0.72f * height, 0.01f);
        });
    }
}

TEST(GamePanel, PlaceholderCaseAndWideBoxArt) {
    in_child([] {
        Launcher l;
        // A 1000 x 250 picture, four times as wide as it is high.
        write_solid_tga("boxart.tga", 1000, 250, {200, 40, 160});
        float panel_width = -1;
        ImVec2 placeholder_min, placeholder_max, box_min, box_max;
        Rgb inside_placeholder{}, case_body{}, inside_art{};
        l.on_frame = [&](LauncherPlatform* p, LauncherModel* m, int frame) {
            if (frame == 1)
                launcher_texture_free(&g_boxart);
            // On frame 5 the placeholder is measured and sampled, and then box art is loaded. By
            // frame 8 the panel shows the box art instead.
            if (frame == 5) {
                const test_probe::Item* a = test_probe::find("placeholder", "image");
                ASSERT_NE(a, nullptr);
                placeholder_min = a->min;
                placeholder_max = a->max;
                // Four pixels in from the placeholder's top-left corner.
                inside_placeholder = window_test::pixel(p, int(a->min.x) + 4, int(a->min.y) + 4);
                // The sample sits below the centre by 0.4 x 0.52 of the placeholder's width. For
                // example, a 200 px wide placeholder is sampled 41.6 px below its middle.
                case_body = window_test::pixel(p, int((a->min.x + a->max.x) / 2),
                                               int((a->min.y + a->max.y) / 2 + 0.4f * 0.52f * (a->max.x - a->min.x)));
                // Whatever texture is held is freed before the new one is loaded into the same
                // global.
                launcher_texture_free(&g_boxart);
                g_boxart = launcher_texture_load("boxart.tga");
            }
            if (frame == 8) {
                const test_probe::Item* a = test_probe::find("boxart", "image");
                ASSERT_NE(a, nullptr);
                box_min = a->min;
                box_max = a->max;
                inside_art = window_test::pixel(p, int((a->min.x + a->max.x) / 2), int((a->min.y + a->max.y) / 2));
                const test_probe::Item* browse = test_probe::find("Browse For Disc", "button");
                ASSERT_NE(browse, nullptr);
                // The browse button's width is taken as the panel's width.
                panel_width = browse->max.x - browse->min.x;
                m->result = 2;
            }
        };
        l.run();
        const LauncherTheme theme = launcher_theme_for("psx");
        EXPECT_TRUE(near(inside_placeholder, rgb(theme.panel_bg_raised), 3)) << text(inside_placeholder);
        EXPECT_TRUE(near(case_body, rgb(theme.accent_pressed), 3)) << text(case_body);
        // The wide art takes the panel's width and keeps its 4:1 shape.
        ASSERT_GT(panel_width, 0);
        EXPECT_NEAR(box_max.x - box_min.x, panel_width, 0.01f);
        EXPECT_NEAR(box_max.y - box_min.y, panel_width / 4, 0.01f);
        EXPECT_TRUE(near(inside_art, {200, 40, 160}, 3)) << text(inside_art);
        // Centred: the placeholder sits in the middle of the same width.
        EXPECT_NEAR((placeholder_min.x + placeholder_max.x) / 2, (box_min.x + box_max.x) / 2, 0.51f);
    });
}

// Clicks go to widgets that have held still for a frame, once the window
// has the focus (window_test::focused), and a click that had no effect after
// a few frames is made again: the first click of a run can land before ImGui
// knows which window is under the pointer.
struct Clicker {
    // Starts at (-1, -1) with an empty label, so the first sighting of any item never counts as
    // still.
    ImVec2 last_min{-1, -1};
    std::string last_label;
    int last_click = -100;
    bool click(LauncherPlatform* p, const test_probe::Item* item, int frame) {
        if (!item || !window_test::focused(p))
            return false;
        // Still means the same label at the same top-left corner as on the previous call. The
        // record is updated on every call.
        const bool still = item->label == last_label && item->min.x == last_min.x && item->min.y == last_min.y;
        last_label = item->label;
        last_min = item->min;
        // Needs stillness and at least 6 frames since the last click. For example, after a click
        // on frame 10, the next can come on frame 16 at the earliest.
        if (!still || frame - last_click < 6)
            return false;
        synth_click(p, centre(*item).x, centre(*item).y);
        last_click = frame;
        return true;
    }
};

TEST(GamePanel, SecondDiscOfTwoBrowsesForDisc2) {
    // Runs once with the in-window browser and once with the native dialog double.
    for (bool native : {false, true}) {
        in_child([native] {
            // Set before the launcher runs, so the availability query gives the chosen answer.
            g_dialog.available = native;
            Launcher l;
            l.config.discs = l.roster;
            l.config.disc_count = 2;
            Clicker clicker;
            std::string caption_before, caption_after, picker_title, picker_shown;
            l.on_frame = [&](LauncherPlatform* p, LauncherModel* m, int frame) {
                const test_probe::Item* first = test_probe::find("Browse For Disc 1", "button");
                const test_probe::Item* second = test_probe::find("Browse For Disc 2", "button");
                // The caption is taken only once, from the first frame that shows the Disc 1
                // button.
                if (first && caption_before.empty())
                    caption_before = first->label;
                // A request counts as made once the native double has recorded a title, or once
                // the in-window browser is open.
                const bool asked = native ? !g_dialog.titles.empty() : g_rom_picker.open;
                if (asked) {
                    // The browser's heading shows from the frame after the request.
                    picker_title = g_rom_picker.open ? g_rom_picker.title : "";
                    if (const test_probe::Item* t = test_probe::find_text("Select Disc 2"))
                        picker_shown = t->label;
                    // The native case ends as soon as it is asked. The in-window case waits until
                    // the browser's heading has been drawn.
                    if (native || !picker_shown.empty())
                        m->result = 2;
                } else if (launcher_model_disc_selected(m) == 1 && second) {
                    caption_after = second->label;
                    clicker.click(p, second, frame);
                } else if (const test_probe::Item* item = test_probe::find("Disc 2", "selectable")) {
                    clicker.click(p, item, frame);
                } else {
                    clicker.click(p, test_probe::find("##disc_selection", "combo"), frame);
                }
            };
            l.run();
            EXPECT_EQ(caption_before, "Browse For Disc 1");
            EXPECT_EQ(caption_after, "Browse For Disc 2");
            if (native) {
                // Exactly one native dialog call, with Disc 2's title.
                EXPECT_EQ(g_dialog.titles, std::vector<std::string>{"Select Disc 2"});
                EXPECT_EQ(picker_title, "") << "a cancelled dialog opens nothing";
            } else {
                EXPECT_EQ(picker_title, "Select Disc 2");
                EXPECT_EQ(picker_shown, "Select Disc 2") << "the in-window browser's heading";
            }
        });
    }
}

TEST(GamePanel, OneDiscHasNoChooserAndBrowsesForDisc) {
    in_child([] {
        Launcher l;
        std::string caption, file;
        bool chooser = true;
        l.on_frame = [&](LauncherPlatform*, LauncherModel* m, int frame) {
            if (frame == 5) {
                // The caption is taken from whichever button's label starts with "Browse For".
                for (const test_probe::Item& i : test_probe::frame())
                    if (i.kind == "button" && i.label.rfind("Browse For", 0) == 0)
                        caption = i.label;
                // Either the chooser's heading or its combo would count as a chooser.
                chooser = test_probe::find_text("Disc Selection") || test_probe::find("##disc_selection", "combo");
                const test_probe::Item* name = test_probe::find_text("game.cue");
                file = name ? name->label : "";
                m->result = 2;
            }
        };
        // The disc file is written into the working directory and passed as a full path. The panel
        // is expected to show only "game.cue".
        const std::string disc = std::filesystem::current_path().string() + "/game.cue";
        main_run::write_text(disc, "x");
        l.run(disc.c_str());
        EXPECT_EQ(caption, "Browse For Disc");
        EXPECT_FALSE(chooser);
        EXPECT_EQ(file, "game.cue");
    });
}

} // namespace
