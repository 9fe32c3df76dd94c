// The player's panels: controller cards with their input-source chooser,
// the memory-card slots and the system panel. Layout, texts and colours are
// read from frames drawn without a window (a panel alone in an ImGui window
// of a chosen size); the pixels, real SDL clicks and hovers, and the file
// dialogs (doubles defined here) run the whole launcher in a real window,
// each case in a child. The model is always the real one over binding files
// in a fresh folder.
#include "launcher/launcher_binds.h"
#include "launcher/launcher_platform.h"
#include "platform/sdl3.h"
#include "tests/launcher/model_fixture.h"
#include "tests/launcher/window_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/headless_imgui.h"
#include "ui/launcher_imgui.h"
#include "ui/test_probe.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// ---- file dialog doubles ------------------------------------------------------------------

namespace {

// Records what the launcher passed to one file dialog and hands back a scripted answer; g_open
// serves the open dialog and g_save the save dialog, and a case may reset either to a fresh Dialog
// to zero its counts.
struct Dialog {
    std::string title;
    // Stays at -1 until the dialog is first asked, so a check against a real count also shows that
    // the dialog was reached.
    int pattern_count = -1;
    std::string answer; // "" cancels
    // Counts every call, including cancelled ones: the replace test expects 3 from three presses
    // of New.
    int asked = 0;
};
Dialog g_open, g_save;
// An empty answer makes launcher_try_pick_file report a cancel.
std::string g_native_answer; // the BIOS choice of the system panel's picker
// A case may clear this to make launcher_native_file_picker_available report 0; each window case
// runs in its own child, so the change does not carry into later cases.
bool g_dialog_installed = true;

// Shared body of both file-dialog doubles: it logs the call, copies the scripted answer into the
// caller's buffer, cut to size by snprintf, and returns 1 for a choice or 0 for a cancel when the
// answer is empty.
int answer(Dialog& d, const char* title, int count, char* out, int size) {
    d.asked++;
    // A null title is logged as an empty string, so the later comparisons never read through null.
    d.title = title ? title : "";
    d.pattern_count = count;
    snprintf(out, size_t(size), "%s", d.answer.c_str());
    return d.answer.empty() ? 0 : 1;
}

} // namespace

extern "C" {

// The open-file double: the filter list and the starting path are ignored, and only the title and
// the pattern count are logged in g_open.
int launcher_pick_file(const char* title, const char* const*, int count, const char*, char* out, int size) {
    return answer(g_open, title, count, out, size);
}
// The save-file double, logged in g_save; New on the memory-card panel goes through here.
int launcher_pick_save_file(const char* title, const char* const*, int count, const char*, char* out, int size) {
    return answer(g_save, title, count, out, size);
}
// The folder double always cancels and leaves an empty string in the buffer when there is room for
// one.
int launcher_pick_folder(const char*, char* out, int size) {
    if (out && size > 0)
        out[0] = '\0';
    return 0;
}
int launcher_native_file_picker_available(void) {
    return g_dialog_installed ? 1 : 0;
}
// The picker that the system panel's BIOS Browse uses: it returns g_native_answer whatever the
// title or filters, and counts nothing.
int launcher_try_pick_file(const char*, const char* const*, int, const char*, char* out, int size) {
    snprintf(out, size_t(size), "%s", g_native_answer.c_str());
    return g_native_answer.empty() ? 0 : 1;
}

} // extern "C"

namespace {

using window_test::near;
using window_test::Rgb;
using window_test::text;
using Draw = void (*)(LauncherModel*, const LauncherTheme&);

// ---- the real model over binding files in a fresh folder ----------------------------------

struct Model {
    // Declared first so the folder exists before the paths below are built from it, and is
    // destroyed after the model.
    test_support::TempDir dir{"panel-player"};
    SelkaLauncherCConfig config = model_test::psx_config();
    SelkaLauncherCSettings settings = model_test::sane_settings();
    // Held by pointer so the model has a fixed address for the whole case, whatever a fixture copy
    // would do.
    std::unique_ptr<LauncherModel> m{new LauncherModel};
    std::string config_ini, keybinds_ini, input_ini;

    Model() {
        config_ini = dir.path + "/config.ini";
        keybinds_ini = dir.path + "/keybinds.ini";
        input_ini = dir.path + "/input.ini";
        // g_pads and g_pad_count are global, so a fresh Model starts with no connected pads even
        // if an earlier case left some listed.
        g_pad_count = 0;
    }
    // Fills the model from the block and configuration as they stand now.
    LauncherModel* init() {
        // The model is filled before the binding files are loaded; setup code changes settings and
        // config before calling init, because the shown cases make no later change to those
        // copies.
        launcher_model_init(m.get(), &settings, &config, nullptr);
        launcher_binds_load(m.get(), config_ini.c_str(), keybinds_ini.c_str());
        return m.get();
    }
};

// ---- panels drawn without a window ----------------------------------------------------------

struct Frames {
    // Every headless case checks colours against this same psx theme, which is also the one passed
    // to each draw.
    LauncherTheme theme = launcher_theme_for("psx");
    ImVec2 size;
    Draw draw;

    Frames(Draw d, float width, float height) : size(width, height), draw(d) {
        // Opens a windowless ImGui context of the given size; the probe is armed afterwards so it
        // records items from the first frame on.
        headless_imgui_begin(theme, width, height, nullptr);
        test_probe::arm(true);
        // Parks the mouse one pixel inside the window's corner so nothing is hovered until a click
        // or hover moves it.
        ImGui::GetIO().MousePos = ImVec2(1, 1);
    }
    // Disarms the probe before the context goes away, the reverse of the constructor's order.
    ~Frames() {
        test_probe::arm(false);
        headless_imgui_end();
    }

    // Draws the panel alone in a borderless window filling the whole display, several times by
    // default so sizes measured in one frame can settle the next frame's layout; after the call,
    // test_probe::frame() holds the last frame's items.
    void frame(LauncherModel* m, int count = 3) {
        for (int i = 0; i < count; i++) {
            // ImGui needs a positive time step on every frame; 1/60 s is used each time.
            ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
            ImGui::NewFrame();
            test_probe::begin_frame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(size);
            ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            draw(m, theme);
            ImGui::End();
            ImGui::Render();
            test_probe::end_frame();
        }
    }
    // Every finished item of `kind` whose visible text is `label`, in drawing order.
    static std::vector<test_probe::Item> all(const char* kind, const char* label) {
        std::vector<test_probe::Item> out;
        for (const test_probe::Item& i : test_probe::frame())
            if (i.kind == kind && i.visible() == label)
                out.push_back(i);
        return out;
    }
    // Disabled items get " [disabled]" appended, so one list comparison checks both the text and
    // the state of every entry.
    static std::vector<std::string> selectables() {
        std::vector<std::string> out;
        for (const test_probe::Item& i : test_probe::frame())
            if (i.kind == "selectable")
                out.push_back(i.visible() + (i.enabled ? "" : " [disabled]"));
        return out;
    }
    // A click takes four frames with the mouse on the item's centre: one so it is hovered, one
    // with the button down, then two after the release so the panel both sees the click and
    // redraws with its result.
    void click_at(LauncherModel* m, const test_probe::Item& item) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2((item.min.x + item.max.x) * 0.5f, (item.min.y + item.max.y) * 0.5f);
        frame(m, 1);
        io.MouseDown[0] = true;
        frame(m, 1);
        io.MouseDown[0] = false;
        frame(m, 2);
    }
    // Rests the mouse on the item's centre for three frames, enough for the panel to show its
    // tooltip, then returns the first tooltip's text, or an empty string if none was drawn.
    std::string hover(LauncherModel* m, const test_probe::Item& item) {
        ImGui::GetIO().MousePos = ImVec2((item.min.x + item.max.x) * 0.5f, (item.min.y + item.max.y) * 0.5f);
        frame(m, 3);
        for (const test_probe::Item& i : test_probe::frame())
            if (i.kind == "tooltip")
                return i.label;
        return "";
    }
};

// ---- the whole launcher in a real window ----------------------------------------------------

std::function<void(LauncherPlatform*, LauncherModel*, int)> g_on_frame;
// Counts only frames drawn while the window has the focus, so scripted frame numbers start at 1
// once input can arrive.
int g_frame;

// The probe calls this once per launcher frame; with no case callback installed it does nothing.
void hook(LauncherPlatform* p, LauncherModel* m) {
    if (g_on_frame)
        g_on_frame(p, m, g_frame);
}

// Runs the launcher's frame loop on `model` in a window of the given size
// until the case sets the model's result (or 600 frames pass). The case sees
// only frames drawn with the window focused, numbered from 1: no click or
// hover goes out before the window takes input (window_test::focused), and
// a window that never gets the focus fails the case after two minutes.
void run_window(LauncherModel* m, int width, int height, std::function<void(LauncherPlatform*, LauncherModel*, int)> f) {
    // Set before the platform opens so it is already in place when the window is created; 1
    // overwrites any value already in the environment.
    setenv("LNG_FORCE_USABLE_BOUNDS", "2000x2000", 1);
    // The model writes its BIOS and disc choices beside the executable: here
    // that is the case's own folder.
    const std::string runner = std::filesystem::current_path().string() + "/runner";
    // An empty file is enough for APPIMAGE to name a real path in the case's folder.
    model_test::write_text(runner, "");
    setenv("APPIMAGE", runner.c_str(), 1);
    LauncherPlatform p;
    // The ASSERT returns from run_window at once if the window cannot open, so the loop never
    // runs.
    ASSERT_EQ(launcher_platform_open(&p, "Panels", width, height), 1);
    g_frame = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Wraps the case's callback: unfocused frames are skipped without counting, and setting result
    // to 2 is what makes launcher_backend_run return.
    g_on_frame = [f, give_up](LauncherPlatform* pl, LauncherModel* model, int) {
        if (!window_test::focused(pl)) {
            if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "the window never got the focus (SDL's video driver " << SDL_GetCurrentVideoDriver()
                              << ")";
                // Ending the loop here keeps a window that never gets the focus from hanging the
                // case; the failure has already been recorded.
                model->result = 2;
            }
            return;
        }
        const int frame = ++g_frame;
        f(pl, model, frame);
        // A cap of 600 counted frames ends the loop even if a script never sets the result itself.
        if (frame > 600)
            model->result = 2;
    };
    test_probe::arm(true);
    // The hook reaches the case through g_on_frame, which was set just above, so the first frame
    // already sees this case's callback.
    test_probe::set_frame_hook(hook);
    const LauncherTheme theme = launcher_theme_for("psx");
    launcher_backend_run(&p, m, &theme);
    launcher_platform_close(&p);
}

// Reads one pixel of the drawn window, truncating the item coordinates to whole pixels.
Rgb pixel(LauncherPlatform* p, float x, float y) {
    return window_test::pixel(p, int(x), int(y));
}

// Turns a theme colour with 0..1 channels into 0..255 by rounding to nearest, e.g. 0.5 gives 128.
Rgb rgb(const LauncherColor& c) {
    return {int(c.r * 255 + 0.5f), int(c.g * 255 + 0.5f), int(c.b * 255 + 0.5f)};
}

ImVec2 centre(const test_probe::Item& i) {
    return ImVec2((i.min.x + i.max.x) * 0.5f, (i.min.y + i.max.y) * 0.5f);
}

// A step of a scripted window case: clicks wait until the layout holds still.
struct Script {
    // The first step waits until frame 5; each later one waits 8 frames by default, so steps fall
    // on frames 5, 13, 21 and so on.
    int next_frame = 5;
    int step = 0;
    bool due(int frame) { return frame >= next_frame; }
    // Advances to the next step and sets when it falls due, counted from the frame that ran this
    // one.
    void then(int frame, int wait = 8) {
        step++;
        next_frame = frame + wait;
    }
};

// Runs the launcher window over `m`, one step every few frames, and closes
// it after the last.
using ScriptStep = std::function<void(LauncherPlatform*, LauncherModel*)>;
// Step k runs on its due frame; once every step has run, the next due frame ends the loop, so the
// last step's effects get a full wait to show before the checks after the call.
void run_script(LauncherModel* m, const std::vector<ScriptStep>& steps) {
    Script s;
    run_window(m, 1100, 880, [&](LauncherPlatform* p, LauncherModel* model, int frame) {
        if (!s.due(frame))
            return;
        if (size_t(s.step) < steps.size())
            steps[size_t(s.step)](p, model);
        else
            model->result = 2;
        s.then(frame);
    });
}

// Looks the item up in the latest probed frame and clicks its centre with a real SDL event; a
// missing or disabled item sends nothing and returns false, so a disabled button shows up as a
// failed ASSERT.
bool click(LauncherPlatform* p, const char* label, const char* kind = nullptr) {
    const test_probe::Item* i = test_probe::find(label, kind);
    if (!i || !i->enabled)
        return false;
    const ImVec2 c = centre(*i);
    synth_click(p, c.x, c.y);
    return true;
}

// A missing file reads as "<missing>", so a comparison with the expected contents fails with a
// readable value.
std::string read(const std::string& path) {
    return model_test::exists(path) ? model_test::read_text(path) : std::string("<missing>");
}

// ---- controller cards -----------------------------------------------------------------------

// Player cards need 300 pixels each, memory cards at most 300: two share a
// row only when both fit, and a narrow column stacks them at its own width.
TEST(PanelGrid, CardsStackOrShareARow) {
    // For the controller panel, 500 pixels is less than two 300-pixel cards and stacks them, while
    // 700 holds both; the save panel stacks at 250, below one 300-pixel card, and shares at 700.
    struct Case {
        const char* panel;
        Draw draw;
        const char* button; // one per card
        float column;
        bool stacked;
    } const cases[] = {{"controller", panel_controller_draw, "Configure", 500, true},
                       {"controller", panel_controller_draw, "Configure", 700, false},
                       {"save", panel_save_draw, "Browse", 250, true},
                       {"save", panel_save_draw, "Browse", 700, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.panel) + " in " + std::to_string(int(c.column)) + " px");
        Model f;
        LauncherModel* m = f.init();
        // The window is 48 pixels wider than the column, and the checks assume a 24-pixel padding
        // on each side.
        Frames frames(c.draw, c.column + 48, 1200);
        frames.frame(m);
        const auto cards = Frames::all("button", c.button);
        ASSERT_EQ(cards.size(), 2u);
        if (c.stacked) {
            EXPECT_GT(cards[1].min.y, cards[0].max.y) << "the second card is not under the first";
            EXPECT_EQ(cards[1].min.x, cards[0].min.x);
            // Allows one pixel over the column's right edge at 24 + column for rounding.
            EXPECT_LE(cards[0].max.x, 24 + c.column + 1) << "a card is wider than the column";
        } else {
            EXPECT_EQ(cards[1].min.y, cards[0].min.y) << "the cards do not share the row";
            EXPECT_GT(cards[1].min.x, cards[0].max.x);
        }
    }
}

TEST(ControllerPanel, KeyboardPlayerIsADigitalPad) {
    Model f;
    // Source codes as these cases use them: 0 none, 1 keyboard, 2 gamepad; pad_mode 1 is analog
    // and 2 is digital.
    f.settings.source[0] = 1; // keyboard
    f.settings.source[1] = 2; // gamepad, analog
    f.settings.pad_mode[1] = 1;
    LauncherModel* m = f.init();
    Frames frames(panel_controller_draw, 748, 1200);
    frames.frame(m);
    std::vector<std::string> pictures;
    for (const test_probe::Item& i : test_probe::frame())
        if (i.kind == "image")
            pictures.push_back(i.label);
    // Player 1 had no pad mode set, but a keyboard source still draws the digital picture.
    EXPECT_EQ(pictures, (std::vector<std::string>{"pad_digital", "pad_analog"}));
    const auto analog = Frames::all("button", "Analog");
    const auto digital = Frames::all("button", "D-Pad");
    ASSERT_EQ(analog.size(), 2u);
    ASSERT_EQ(digital.size(), 2u);
    EXPECT_FALSE(analog[0].enabled) << "a keyboard cannot be an analog pad";
    EXPECT_TRUE(digital[0].enabled);
    EXPECT_TRUE(analog[1].enabled);
    // The disabled button does nothing; the second player's D-Pad is one model call.
    frames.click_at(m, analog[0]);
    EXPECT_EQ(m->settings.pad_mode[0], 2);
    // Player 2 starts analog (1); its D-Pad button switches it to 2.
    frames.click_at(m, digital[1]);
    EXPECT_EQ(m->settings.pad_mode[1], 2);
}

TEST(ControllerPanel, StatusFollowsTheSource) {
    Model f;
    f.settings.source[0] = 1;
    f.settings.source[1] = 0;
    LauncherModel* m = f.init();
    const LauncherTheme theme = launcher_theme_for("psx");
    Frames frames(panel_controller_draw, 748, 1200);
    frames.frame(m);
    const test_probe::Item* on = test_probe::find_text("connected");
    const test_probe::Item* off = test_probe::find_text("not assigned");
    ASSERT_TRUE(on && off);
    // A keyboard player counts as connected and uses the good colour with a filled dot; an
    // unassigned one uses the muted colour with an outline dot.
    EXPECT_EQ(on->color, to_u32(theme.good));
    EXPECT_EQ(off->color, to_u32(theme.text_muted));
    EXPECT_TRUE(test_probe::find("filled", "dot"));
    EXPECT_TRUE(test_probe::find("outline", "dot"));
}

// Opens player `player`'s (0-based) source list and returns its items.
std::vector<std::string> open_sources(Frames& frames, LauncherModel* m, int player) {
    // Draws first so the combo positions come from the current layout before the click.
    frames.frame(m);
    // The source combos draw with no visible label, so the empty string matches them, in drawing
    // order: index 0 is player 1.
    const auto combos = Frames::all("combo", "");
    EXPECT_GT(int(combos.size()), player);
    // Returns an empty list after the failure is recorded, so a missing combo is never indexed.
    if (int(combos.size()) <= player)
        return {};
    frames.click_at(m, combos[size_t(player)]);
    return Frames::selectables();
}

// Each case: what is known and connected, whose list opens, what it shows,
// and what choosing one item does.
TEST(SourceChooser, ListsAndChoices) {
    struct Case {
        const char* what;
        std::function<void(Model&)> setup;
        int player;
        std::vector<std::string> items;
        const char* choose;
        std::function<void(const LauncherModel*)> check;
    } const cases[] = {
        {"a known pad unplugged, player 1 on the connected one",
         [](Model& f) {
             // Saves a profile for a pad that is not connected, which gives it a name the list can
             // show as known.
             sui_psx_pad_binds_save_profile(f.input_ini.c_str(), "0300aaaa", "Old Pad", 0, 10);
             f.settings.source[0] = 2;
             snprintf(f.settings.pad_guid[0], sizeof f.settings.pad_guid[0], "0300bbbb");
             f.settings.source[1] = 1;
             // Pad B is the only connected pad and is already player 1's, so player 2's list shows
             // it disabled.
             g_pads[0] = LauncherGamepadInfo{7, "Pad B", "0300bbbb", 0, 0};
             g_pad_count = 1;
         },
         1, {"None", "Keyboard", "Old Pad (disconnected)", "Pad B [disabled]"}, "Old Pad (disconnected)",
         [](const LauncherModel* m) {
             // Choosing the disconnected known pad makes player 2 a gamepad player bound to that
             // pad's id, and its label drops the "(disconnected)" suffix.
             EXPECT_EQ(m->settings.source[1], 2);
             EXPECT_STREQ(m->settings.pad_guid[1], "0300aaaa");
             EXPECT_STREQ(launcher_model_player_src_label(m, 1), "Old Pad");
         }},
        {"nothing known or connected", [](Model& f) { f.settings.source[1] = 2; }, 1,
         {"None", "Keyboard", "(no gamepad connected) [disabled]"}, "Keyboard",
         [](const LauncherModel* m) {
             EXPECT_EQ(m->settings.source[1], 1);
             // Choosing Keyboard switches the pad mode too, not just the source.
             EXPECT_EQ(m->settings.pad_mode[1], 2) << "a keyboard player is a digital pad";
         }},
        {"player 1 with the mouse offered",
         [](Model& f) {
             // "Keyboard + Mouse" appears only in player 1's list and only when the configuration
             // offers the mouse.
             f.config.offer_mouse = 1;
             f.settings.source[0] = 0;
         },
         0, {"None", "Keyboard + Mouse", "Keyboard", "(no gamepad connected) [disabled]"}, "Keyboard + Mouse",
         [](const LauncherModel* m) {
             // The mouse entry is stored as a keyboard source plus a separate mouse flag, not as a
             // source of its own.
             EXPECT_EQ(m->settings.source[0], 1);
             EXPECT_EQ(m->settings.mouse_enabled, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model f;
        c.setup(f);
        LauncherModel* m = f.init();
        Frames frames(panel_controller_draw, 748, 1200);
        EXPECT_EQ(open_sources(frames, m, c.player), c.items);
        // Looked up in the frame left by open_sources, where the list is still open.
        const test_probe::Item* item = test_probe::find(c.choose, "selectable");
        ASSERT_TRUE(item);
        frames.click_at(m, *item);
        c.check(m);
        // The pad list is global and a case's setup may fill it; it is emptied after every case so
        // it cannot leak into the next.
        g_pad_count = 0;
    }
}

// In a real window: the status dots as drawn, and a source chosen with real clicks.
TEST(ControllerPanelWindow, DotsAndARealChoice) {
    // Real windows and real SDL input run in a separate child, so this case's globals and window
    // cannot affect the others.
    window_test::in_child([] {
        Model f;
        f.settings.source[0] = 1;
        f.settings.source[1] = 0;
        LauncherModel* m = f.init();
        const LauncherTheme theme = launcher_theme_for("psx");
        Rgb filled{}, outline{}, beside{};
        bool seen = false;
        Script s;
        run_window(m, 1100, 880, [&](LauncherPlatform* p, LauncherModel* model, int frame) {
            if (!s.due(frame))
                return;
            if (s.step == 0) {
                const test_probe::Item* on = test_probe::find("filled", "dot");
                const test_probe::Item* off = test_probe::find("outline", "dot");
                ASSERT_TRUE(on && off);
                // Sampled on the first due frame, when the layout has had time to settle.
                filled = pixel(p, centre(*on).x, centre(*on).y);
                outline = pixel(p, centre(*off).x, centre(*off).y);
                // A pixel three to the left of the outline dot's box gives the panel's background
                // to compare with the outline's empty centre.
                beside = pixel(p, off->min.x - 3, centre(*off).y);
                seen = true;
                // Player 2's drop-down: the second one drawn.
                int n = 0;
                // Combos have no visible label, so player 2's is found by counting combo items in
                // drawing order.
                for (const test_probe::Item& i : test_probe::frame())
                    if (i.kind == "combo" && ++n == 2) {
                        synth_click(p, centre(i).x, centre(i).y);
                        break;
                    }
                s.then(frame);
            } else if (s.step == 1) {
                // One step later the drop-down has had frames to open; a failed lookup means the
                // earlier click did not open it.
                ASSERT_TRUE(click(p, "Keyboard", "selectable")) << "the list did not open";
                s.then(frame);
            } else {
                model->result = 2;
            }
        });
        ASSERT_TRUE(seen);
        // The tolerances of 6 and 4 allow for the rounding of the drawn colours.
        EXPECT_TRUE(near(filled, rgb(theme.good), 6)) << text(filled);
        EXPECT_TRUE(near(outline, beside, 4)) << "the outline's centre is not empty: " << text(outline);
        EXPECT_EQ(m->settings.source[1], 1);
    });
}

// ---- memory cards ---------------------------------------------------------------------------

std::vector<int> lit_blocks(int card, const LauncherTheme& t) {
    // A block counts as lit only when its probed colour equals the theme's accent exactly, so a
    // dimmed or other colour leaves it out.
    std::vector<int> lit;
    // Blocks are numbered 1 to 15 on each card; a missing block item is counted as unlit.
    for (int b = 1; b <= 15; b++) {
        const std::string label = "card " + std::to_string(card) + " block " + std::to_string(b);
        const test_probe::Item* i = test_probe::find(label.c_str(), "block");
        if (i && i->color == to_u32(t.accent))
            lit.push_back(b);
    }
    return lit;
}

TEST(SavePanel, BlockUsageBeforeAndAfterInspection) {
    Model f;
    LauncherModel* m = f.init();
    Frames frames(panel_save_draw, 748, 900);
    frames.frame(m);
    // Nothing looked at yet: the example usage.
    const auto counts = Frames::all("text", "3 / 15");
    EXPECT_EQ(counts.size(), 1u);
    EXPECT_EQ(Frames::all("text", "2 / 15").size(), 1u);
    EXPECT_EQ(lit_blocks(1, frames.theme), (std::vector<int>{1, 3, 6}));
    EXPECT_EQ(lit_blocks(2, frames.theme), (std::vector<int>{1, 4}));
    // A valid status shows the card's own usage; an invalid one none.
    m->memcard_valid[0] = m->memcard_inspected[0] = true;
    // Bit b-1 marks block b: 0x40F0 sets bits 4 to 7 and bit 14, so blocks 5, 6, 7, 8 and 15 are
    // lit, 5 in all.
    m->memcard_blocks[0] = 0x40F0;
    // Inspected but not valid: card 2 then shows no blocks and a count of 0 / 15.
    m->memcard_valid[1] = false;
    m->memcard_inspected[1] = true;
    frames.frame(m);
    EXPECT_EQ(lit_blocks(1, frames.theme), (std::vector<int>{5, 6, 7, 8, 15}));
    EXPECT_EQ(Frames::all("text", "5 / 15").size(), 1u);
    EXPECT_EQ(lit_blocks(2, frames.theme), std::vector<int>{});
    EXPECT_EQ(Frames::all("text", "0 / 15").size(), 1u);
}

TEST(SavePanel, CardNamesAndTheirColours) {
    struct Case {
        const char* path;
        int enabled;
        const char* name;
    } const cases[] = {{"/home/p/cards/card1.mcd", 1, "card1.mcd"},
                       {"", 1, "Memory Card 1"},
                       {"C:\\saves\\slot.mcr", 0, "slot.mcr"},
                       {"", 0, "Memory Card 1"}};
    // The name is the file's base name after either slash or backslash; an empty path falls back
    // to "Memory Card 1". An enabled slot draws it in the accent colour, a disabled one muted.
    for (const Case& c : cases) {
        Model f;
        snprintf(f.settings.memcard_path[0], sizeof f.settings.memcard_path[0], "%s", c.path);
        LauncherModel* m = f.init();
        // A slot starts enabled here; one toggle turns it off.
        if (!c.enabled)
            launcher_model_toggle_memcard(m, 0);
        Frames frames(panel_save_draw, 748, 900);
        frames.frame(m);
        const test_probe::Item* name = test_probe::find_text(c.name);
        ASSERT_TRUE(name) << c.name;
        EXPECT_EQ(name->color, to_u32(c.enabled ? frames.theme.accent : frames.theme.text_muted)) << c.name;
        // The block strip's enabled flag follows the slot's switch.
        EXPECT_EQ(test_probe::find("card 1 block 1", "block")->enabled, c.enabled != 0);
    }
}

// The layout asks for the full height; the panel keeps it only with more
// than 180 pixels to fill (the picture then follows the height, and the
// buttons sit at the card's foot), and drops the request after every draw.
TEST(SavePanel, FillModeNeedsRoom) {
    struct Case {
        float available;
        float picture;
        bool fills;
    } const cases[] = {{180, 108, false}, {181, 92, true}, {600, 166, true}};
    for (const Case& c : cases) {
        Model f;
        LauncherModel* m = f.init();
        Frames frames(
            [](LauncherModel* model, const LauncherTheme& t) {
                g_save_fill_h = true;
                panel_save_draw(model, t);
                EXPECT_FALSE(g_save_fill_h);
            },
            1100, c.available + 48);
        frames.frame(m);
        const auto browse = Frames::all("button", "Browse");
        const test_probe::Item* enabled = test_probe::find("Enabled", "checkbox");
        const test_probe::Item* strip = test_probe::find("card 1 block 1", "block");
        ASSERT_TRUE(browse.size() == 2 && enabled && strip);
        // The strip starts 14 pixels under the picture, whose top the switch shares.
        EXPECT_NEAR(strip->min.y - enabled->min.y - 14, c.picture, 1.5f) << c.available;
        if (c.fills && c.available > 400) {
            // When filling with plenty of room, the buttons end near the card's foot: about 32
            // pixels above the bottom of the space given, within 10.
            EXPECT_NEAR(24 + c.available - browse[0].max.y, 24 + 8, 10) << c.available;
        } else if (!c.fills) {
            // Without fill, the buttons follow the strip with a fixed gap of 8 + 16 + 8 pixels,
            // within 4.
            EXPECT_NEAR(browse[0].min.y - strip->max.y, 8 + 16 + 8, 4) << c.available;
        }
    }
}

// In a real window: the disabled slot's strip is drawn at 40 %.
TEST(SavePanelWindow, DisabledStripAtFortyPercent) {
    window_test::in_child([] {
        Model f;
        LauncherModel* m = f.init();
        // Index 1 is the second slot, so card 2's strip is the dimmed one and card 1's stays at
        // full accent.
        launcher_model_toggle_memcard(m, 1);
        const LauncherTheme theme = launcher_theme_for("psx");
        Rgb on{}, off{}, ground{};
        run_window(m, 1100, 880, [&](LauncherPlatform* p, LauncherModel* model, int frame) {
            // Waits a few focused frames so the layout has settled before any pixel is read.
            if (frame < 6)
                return;
            const test_probe::Item* a = test_probe::find("card 1 block 1", "block");
            const test_probe::Item* b = test_probe::find("card 2 block 1", "block");
            ASSERT_TRUE(a && b);
            on = pixel(p, centre(*a).x, centre(*a).y);
            off = pixel(p, centre(*b).x, centre(*b).y);
            // Two pixels right of block 1 lies the gap before block 2, which gives the colour the
            // dimmed block is blended over.
            ground = pixel(p, b->max.x + 2, centre(*b).y); // the gap to block 2
            model->result = 2;
        });
        const Rgb accent = rgb(theme.accent);
        EXPECT_TRUE(near(on, accent, 4)) << text(on);
        Rgb want;
        for (int i = 0; i < 3; i++)
            want[i] = int(ground[i] + 0.4f * float(accent[i] - ground[i]) + 0.5f);
        EXPECT_TRUE(near(off, want, 5)) << "got " << text(off) << ", want " << text(want) << " over " << text(ground);
    });
}

// Browse and New reach the model through the dialogs; New over a card that
// holds data asks first, and "Cancel" leaves the file as it was.
TEST(SavePanelWindow, BrowseNewAndReplace) {
    window_test::in_child([] {
        Model f;
        LauncherModel* m = f.init();
        const std::string chosen = f.dir.path + "/chosen.mcd", fresh = f.dir.path + "/fresh.mcd",
                          precious = f.dir.path + "/precious.mcd";
        // A blank 131072-byte image for Browse to pick; the later checks expect a formatted card
        // at this same size.
        model_test::write_text(chosen, std::string(131072, '\0'));
        // A short file starting "MC" and holding other bytes counts as a card with data, so New
        // over it must ask before replacing it.
        const std::string saves = "MC" + std::string(1000, 'S');
        model_test::write_text(precious, saves);
        std::string asked_while_open, after_cancel;
        bool asked_first = false;
        run_script(m, {[&](LauncherPlatform* p, LauncherModel*) {
                           g_open.answer = chosen;
                           ASSERT_TRUE(click(p, "Browse"));
                       },
                       [&](LauncherPlatform* p, LauncherModel*) {
                           g_save.answer = fresh;
                           // fresh.mcd does not exist yet, so New formats it without asking.
                           ASSERT_TRUE(click(p, "New"));
                       },
                       [&](LauncherPlatform* p, LauncherModel*) {
                           g_save.answer = precious;
                           ASSERT_TRUE(click(p, "New"));
                       },
                       [&](LauncherPlatform* p, LauncherModel*) {
                           // The question is read one step after New, when it has had frames to
                           // open; the file is read while it is still open.
                           asked_first = test_probe::find("Replace", "button") != nullptr;
                           asked_while_open = read(precious);
                           ASSERT_TRUE(click(p, "Cancel", "button"));
                       },
                       [&](LauncherPlatform* p, LauncherModel*) {
                           after_cancel = read(precious);
                           EXPECT_FALSE(test_probe::find("Replace", "button")) << "the question stayed open";
                           // The same New a second time must ask again; the next step answers
                           // Replace.
                           ASSERT_TRUE(click(p, "New"));
                       },
                       [&](LauncherPlatform* p, LauncherModel*) { ASSERT_TRUE(click(p, "Replace", "button")); }});
        EXPECT_EQ(g_open.title, "Select memory card image");
        // Both dialogs are offered three filter patterns.
        EXPECT_EQ(g_open.pattern_count, 3);
        EXPECT_EQ(g_save.title, "Create new memory card");
        EXPECT_EQ(g_save.pattern_count, 3);
        // Three presses of New: fresh, precious cancelled, then precious replaced.
        EXPECT_EQ(g_save.asked, 3);
        EXPECT_TRUE(asked_first) << "New over a card with saves did not ask";
        EXPECT_EQ(asked_while_open, saves) << "the file changed before the answer";
        EXPECT_EQ(after_cancel, saves) << "Cancel changed the file";
        EXPECT_EQ(read(fresh).size(), 131072u) << "New did not format a fresh card";
        EXPECT_EQ(read(precious).size(), 131072u) << "Replace did not format the card";
        // After Replace, slot 1 points at the replaced file.
        EXPECT_STREQ(m->settings.memcard_path[0], precious.c_str());
    });
}

// Without a desktop dialog, Browse and New ask nothing and say why where
// the player looks.
TEST(SavePanelWindow, WithoutADialogBrowseAndNewSaySo) {
    window_test::in_child([] {
        Model f;
        LauncherModel* m = f.init();
        g_dialog_installed = false;
        // Zeroes the call counts and answers so any call in this case shows up in the check below.
        g_open = Dialog{};
        g_save = Dialog{};
        bool shown_after_browse = false;
        run_script(m, {[&](LauncherPlatform* p, LauncherModel*) { ASSERT_TRUE(click(p, "Browse")); },
                       [&](LauncherPlatform* p, LauncherModel* model) {
                           // Browse's message is looked for on screen, then the status is cleared
                           // so the check after New cannot be met by Browse's text.
                           shown_after_browse = test_probe::find_text(LAUNCHER_NO_FILE_DIALOG_TEXT) != nullptr;
                           model->status_text[0] = '\0';
                           ASSERT_TRUE(click(p, "New"));
                       }});
        EXPECT_EQ(g_open.asked + g_save.asked, 0) << "no dialog program to ask";
        EXPECT_TRUE(shown_after_browse) << "Browse said nothing on screen";
        // This exact text is compared with the status New leaves behind.
        EXPECT_STREQ(m->status_text, "No file dialog available: install zenity or kdialog") << "New said nothing";
    });
}

// ---- system panel ---------------------------------------------------------------------------

extern "C" int step_ok(const char*, char*, uint32_t, char*, uint32_t, SelkaProgressFn, void*) {
    // Has the callback signature that pgo_optimize takes and returns 1 without doing anything;
    // setting it is what makes the optimise button appear.
    return 1;
}

TEST(SystemPanel, OpenBiosRow) {
    Model f;
    LauncherModel* m = f.init();
    Frames frames(panel_system_draw, 560, 600);
    frames.frame(m);
    // With no BIOS path set, the row shows OpenBIOS in the muted colour and the Use OpenBIOS
    // button is disabled, with a tooltip saying why.
    const test_probe::Item* value = test_probe::find_text("OpenBIOS");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->color, to_u32(frames.theme.text_muted));
    const test_probe::Item* use = test_probe::find("Use OpenBIOS", "button");
    ASSERT_TRUE(use);
    EXPECT_FALSE(use->enabled);
    EXPECT_EQ(frames.hover(m, *use), "OpenBIOS is already selected.");

    // A chosen BIOS path is shown in the normal text colour and enables the switch back to
    // OpenBIOS.
    snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/bios/scph1001.bin");
    frames.frame(m);
    value = test_probe::find_text("/bios/scph1001.bin");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->color, to_u32(frames.theme.text));
    use = test_probe::find("Use OpenBIOS", "button");
    ASSERT_TRUE(use && use->enabled);
    EXPECT_EQ(frames.hover(m, *use), "Switch to bundled OpenBIOS (no rebuild).");
}

TEST(SystemPanel, LongPathElidesBeforeBrowse) {
    Model f;
    LauncherModel* m = f.init();
    // Repeats the folder name until the path passes 300 characters, then adds the file name, so it
    // cannot fit either panel width.
    std::string path = "/home/player/";
    while (path.size() < 300)
        path += "bios-archive/";
    path += "SCPH-1001.bin";
    snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "%s", path.c_str());
    for (float width : {360.0f, 560.0f}) {
        Frames frames(panel_system_draw, width, 600);
        frames.frame(m);
        const test_probe::Item* browse = test_probe::find("Browse", "button");
        const test_probe::Item* value = test_probe::find_text("SCPH-1001.bin");
        ASSERT_TRUE(browse && value) << width;
        // The elided value starts with "…", which takes 3 bytes in UTF-8.
        EXPECT_EQ(value->visible().rfind("…", 0), 0u) << value->visible();
        // The rest must be the path's tail: for "…SCPH-1001.bin", 16 bytes, the last 13 bytes of
        // the path are compared with the 13 after the ellipsis.
        EXPECT_EQ(path.compare(path.size() - (value->visible().size() - 3), std::string::npos,
                               value->visible().substr(3)),
                  0)
            << "not the path's tail: " << value->visible();
        // The elided text must end before the Browse button starts at both widths.
        EXPECT_LE(value->max.x, browse->min.x) << width;
    }
}

TEST(SystemPanel, OptimizeButtonSaysWhyItWaits) {
    Model f;
    LauncherModel* m = f.init();
    Frames frames(panel_system_draw, 560, 600);
    frames.frame(m);
    // Without a pgo_optimize callback neither the button nor its explaining text is drawn.
    EXPECT_FALSE(test_probe::find("Optimize FMV Playback")) << "no optimisation without the host's callback";
    EXPECT_FALSE(test_probe::find_text("profile-guided"));

    m->pgo_optimize = step_ok;
    frames.frame(m);
    ASSERT_TRUE(test_probe::find_text("profile-guided"));
    const test_probe::Item* button = test_probe::find("Optimize FMV Playback", "button");
    ASSERT_TRUE(button);
    // With the callback but no disc, the button is disabled and its tooltip names the missing
    // disc.
    EXPECT_FALSE(button->enabled);
    EXPECT_EQ(frames.hover(m, *button), "Select a disc image first.");

    m->has_rom = true;
    snprintf(m->rom_path, sizeof m->rom_path, "/discs/game.cue");
    snprintf(m->rom_size_text, sizeof m->rom_size_text, "700 MB");
    // With a disc chosen but a job running, the button stays disabled with a different reason.
    m->job_running = true;
    frames.frame(m);
    button = test_probe::find("Optimize FMV Playback", "button");
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->enabled);
    EXPECT_EQ(frames.hover(m, *button), "A build job is already running.");

    m->job_running = false;
    frames.frame(m);
    button = test_probe::find("Optimize FMV Playback", "button");
    ASSERT_TRUE(button && button->enabled);
    // Only with a disc and no running job is the button enabled; its tooltip then starts with
    // "Instrument", and a click opens the confirmation instead of starting the job.
    EXPECT_EQ(frames.hover(m, *button).rfind("Instrument", 0), 0u);
    frames.click_at(m, *button);
    EXPECT_TRUE(m->pgo_confirm_open);
}

// In a real window: the settings page's system panel answers a real hover,
// and "Browse" hands the dialog's choice to the model.
TEST(SystemPanelWindow, HoverAndBrowse) {
    window_test::in_child([] {
        Model f;
        // The configuration offers the BIOS choice, so the settings page shows the system panel
        // with a BIOS row.
        f.config.offer_bios = 1;
        LauncherModel* m = f.init();
        const std::string bios = f.dir.path + "/scph1001.bin";
        // The BIOS file must exist on disk for the model to take it from the picker's answer.
        model_test::write_text(bios, std::string(524288, 'B'));
        std::string tip;
        Script s;
        run_window(m, 1100, 880, [&](LauncherPlatform* p, LauncherModel* model, int frame) {
            if (!s.due(frame))
                return;
            if (s.step == 0) {
                // View 1 is the settings page; the next step comes ten frames later, once the page
                // has been drawn.
                launcher_model_set_view(model, 1);
            } else if (s.step == 1) {
                const test_probe::Item* use = test_probe::find("Use OpenBIOS", "button");
                ASSERT_TRUE(use);
                const ImVec2 c = centre(*use);
                // Rests the real mouse on the button; the tooltip is read in the next step, after
                // it has had frames to appear.
                synth_hover(p, c.x, c.y);
            } else if (s.step == 2) {
                for (const test_probe::Item& i : test_probe::frame())
                    if (i.kind == "tooltip")
                        tip = i.label;
                // Set just before the click, so the Browse path takes this answer from
                // launcher_try_pick_file.
                g_native_answer = bios;
                ASSERT_TRUE(click(p, "Browse", "button"));
            } else {
                model->result = 2;
            }
            // Steps here wait ten frames, so they fall on frames 5, 15, 25 and 35.
            s.then(frame, 10);
        });
        // Without a BIOS path set, the disabled button's tooltip says OpenBIOS is already in use.
        EXPECT_EQ(tip, "OpenBIOS is already selected.");
        EXPECT_STREQ(m->settings.bios_path, bios.c_str());
    });
}

} // namespace
