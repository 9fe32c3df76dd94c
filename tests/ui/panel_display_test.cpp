// The settings page's video and hotkeys panels, the shader preset row and
// the other consoles' panels, over the real launcher model. Window cases run
// the launcher in a real window (each in a child) with SDL mouse and key
// events and read the back buffer; headless cases draw frames into an ImGui
// context whose clock steps 1/60 s per frame. The native dialogs are this
// file's doubles.
#include "launcher/launcher_binds.h"
#include "tests/host/main_run.h"
#include "tests/launcher/model_fixture.h"
#include "tests/launcher/window_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_fixture.h"
#include "tests/ui/window_frames.h"
#include "ui/launcher_imgui.h"
#include "ui/launcher_ui.h"
#include "ui/test_probe.h"

#include <GL/gl.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

// ---- dialog doubles ----------------------------------------------------------------------

namespace {
std::string g_picked;       // what the next dialog answers; empty = cancelled
std::string g_dialog_title; // the title of the last dialog opened
} // namespace

extern "C" int launcher_pick_file(const char* title, const char* const*, int, const char*, char* out, int size) {
    g_dialog_title = title ? title : "";
    snprintf(out, size_t(size), "%s", g_picked.c_str());
    return g_picked.empty() ? 0 : 1;
}

extern "C" int launcher_pick_folder(const char* title, char* out, int size) {
    g_dialog_title = title ? title : "";
    snprintf(out, size_t(size), "%s", g_picked.c_str());
    return g_picked.empty() ? 0 : 1;
}

namespace {

using test_probe::Item;
using window_test::pixel;
using window_test::Rgb;

// The full list's row labels, every one the panel can draw.
const char* const kVideoLabels[] = {"Window size",
                                    "Window scale",
                                    "Integer scaling",
                                    "Renderer",
                                    "Supersampling",
                                    "Fullscreen",
                                    "Screen layout",
                                    "Scaling filter",
                                    "Texture filtering",
                                    "Linear filtering",
                                    "Antialiasing",
                                    "FMV filtering",
                                    "Affine background smoothing",
                                    "Shader",
                                    "Perspective textures",
                                    "Screen model",
                                    "Frame interpolation",
                                    "Presentation target",
                                    "VSync",
                                    "Skip FMVs",
                                    "Rewind",
                                    "Rewind buffer",
                                    "Rewind interval"};

bool is_video_label(const std::string& s) {
    for (const char* l : kVideoLabels)
        if (s == l)
            return true;
    return false;
}

// The row labels of the finished frame, in drawing order. The hotkeys
// panel's names (followed by a key button 130 px wide) are not among them.
std::vector<std::string> video_rows() {
    const std::vector<Item>& items = test_probe::frame();
    std::vector<std::string> rows;
    for (size_t i = 0; i < items.size(); i++) {
        if (items[i].kind != "text" || !is_video_label(items[i].label))
            continue;
        const bool hotkey =
            i + 1 < items.size() && items[i + 1].kind == "button" && items[i + 1].max.x - items[i + 1].min.x == 130;
        if (hotkey)
            continue;
        rows.push_back(items[i].label);
    }
    return rows;
}

// The control drawn right after a row's label (the first label match whose
// next item has `kind`, when given).
const Item* control_of(const char* label, const char* kind = nullptr) {
    const std::vector<Item>& items = test_probe::frame();
    for (size_t i = 0; i + 1 < items.size(); i++)
        if (items[i].kind == "text" && items[i].label == label && (!kind || items[i + 1].kind == kind))
            return &items[i + 1];
    return nullptr;
}

// The key button of a hotkey: its name is followed by a 130 px button.
const Item* hotkey_button(const char* name) {
    const std::vector<Item>& items = test_probe::frame();
    for (size_t i = 0; i + 1 < items.size(); i++)
        if (items[i].kind == "text" && items[i].label == name && items[i + 1].kind == "button" &&
            items[i + 1].max.x - items[i + 1].min.x == 130)
            return &items[i + 1];
    return nullptr;
}

std::string tooltip() {
    for (const Item& i : test_probe::frame())
        if (i.kind == "tooltip")
            return i.label;
    return "";
}

const std::vector<std::string> kPsxRows = {"Window size",       "Renderer",     "Supersampling", "Fullscreen",
                                           "Texture filtering", "Antialiasing", "FMV filtering", "Perspective textures",
                                           "Screen model",      "VSync",        "Rewind",        "Rewind buffer",
                                           "Rewind interval"};

// ---- in a real window ------------------------------------------------------------------------

// Runs the launcher with this host's configuration until the frame hook
// ends it (or 600 frames pass); the hotkeys go to `config_ini`. The hook
// sees only frames drawn with the window focused: its clicks and keys go
// out once the window takes them.
void run_launcher(const std::string& config_ini, std::function<void(LauncherPlatform*, LauncherModel*, int)> on_frame) {
    SelkaLauncherCConfig config = model_test::psx_config();
    config.hotkey_config_path = config_ini.c_str();
    const std::string keybinds = std::filesystem::path(config_ini).parent_path().string() + "/keybinds.ini";
    config.keybinds_path = keybinds.c_str();
    SelkaLauncherCSettings settings = model_test::sane_settings();
    setenv("LNG_FORCE_USABLE_BOUNDS", "1280x1024", 1);
    window_frames::watch_focused([on_frame](LauncherPlatform* p, LauncherModel* m, int frame) {
        on_frame(p, m, frame);
        if (frame > 600)
            m->result = 2;
    });
    char out[512];
    selka_launcher_run_window("Panels", &settings, &config, nullptr, nullptr, out, sizeof out);
}

ImVec2 centre(const Item& i) {
    return ImVec2((i.min.x + i.max.x) / 2, (i.min.y + i.max.y) / 2);
}

// Pixels of the item's rectangle within `tolerance` of `want` on every channel.
int pixels_near(LauncherPlatform* p, const Item& i, Rgb want, int tolerance) {
    int n = 0;
    for (int y = int(i.min.y); y < int(i.max.y); y++)
        for (int x = int(i.min.x); x < int(i.max.x); x++) {
            const Rgb c = pixel(p, x, y);
            if (abs(c[0] - want[0]) <= tolerance && abs(c[1] - want[1]) <= tolerance &&
                abs(c[2] - want[2]) <= tolerance)
                n++;
        }
    return n;
}

// Frames are driven by a script of steps. Each frame the current step's
// `done` looks at the finished frame; until it answers true, `act` (when
// given) runs again every 20 frames, since an event can be lost while the
// window is still being mapped. `act` answers false when its widget is not
// drawn yet, and then runs again on the next frame.
struct Step {
    std::function<bool(LauncherPlatform*, LauncherModel*)> act;
    std::function<bool(LauncherPlatform*, LauncherModel*)> done;
};

struct Script {
    std::vector<Step> steps;
    size_t at = 0;
    int wait = 0;
    void operator()(LauncherPlatform* p, LauncherModel* m, int) {
        if (at < steps.size()) {
            if (steps[at].done(p, m)) {
                at++;
                wait = 0;
            } else if (--wait <= 0 && steps[at].act) {
                wait = steps[at].act(p, m) ? 20 : 1;
            }
        }
        if (at == steps.size())
            m->result = 2;
    }
};

// Clicks the item when it is drawn.
bool click_on(LauncherPlatform* p, const Item* item) {
    if (!item)
        return false;
    const ImVec2 c = centre(*item);
    synth_click(p, c.x, c.y);
    return true;
}

bool click_settings(LauncherPlatform* p, LauncherModel*) {
    return click_on(p, test_probe::find("Settings", "button"));
}

TEST(VideoPanelWindow, ThisHostsRowsAndRewindDimsItsRowsInTheSameFrame) {
    window_test::in_child([] {
        std::vector<std::string> rows;
        bool fmv_nearest_disabled = false;
        int dim_checks = 0;
        bool previous = false;
        auto click_rewind = [&](LauncherPlatform* p, LauncherModel* m) {
            previous = m->settings.rewind_enabled != 0;
            return click_on(p, control_of("Rewind", "checkbox"));
        };
        // Whenever the value changed in this frame, the two rows of this
        // very frame follow it.
        auto rows_follow = [&](LauncherPlatform*, LauncherModel* m) {
            const bool on = m->settings.rewind_enabled != 0;
            if (on == previous)
                return false;
            const Item* depth = control_of("Rewind buffer");
            const Item* interval = control_of("Rewind interval");
            EXPECT_TRUE(depth && depth->enabled == on) << "rewind " << on;
            EXPECT_TRUE(interval && interval->enabled == on) << "rewind " << on;
            dim_checks++;
            return true;
        };
        Script script;
        script.steps = {
            {click_settings,
             [&](LauncherPlatform*, LauncherModel* m) {
                 if (m->view != 1)
                     return false;
                 rows = video_rows();
                 const Item* fmv = control_of("FMV filtering");
                 fmv_nearest_disabled = fmv && fmv->visible() == "Nearest" && !fmv->enabled;
                 return !rows.empty();
             }},
            {click_rewind, rows_follow}, // on
            {click_rewind, rows_follow}, // and off again
        };
        run_launcher(std::filesystem::current_path().string() + "/config.ini", std::ref(script));
        EXPECT_EQ(rows, kPsxRows);
        EXPECT_TRUE(fmv_nearest_disabled);
        EXPECT_EQ(dim_checks, 2);
    });
}

TEST(HotkeysPanelWindow, CapturingRewindThenF9WritesTheKeyMap) {
    window_test::in_child([] {
        const std::string ini = std::filesystem::current_path().string() + "/config.ini";
        main_run::write_text(ini, "[Video]\nScale = 2\n");
        const Rgb accent = {46, 125, 255};
        std::vector<std::string> names;
        std::string others_while_capturing, rewind_caption, after;
        int accent_pixels = -1, accent_pixels_before = -1, capturing_frames = 0;
        Script script;
        script.steps = {
            {click_settings,
             [&](LauncherPlatform* p, LauncherModel* m) {
                 const Item* rewind = hotkey_button("Rewind");
                 if (m->view != 1 || !rewind)
                     return false;
                 const std::vector<Item>& items = test_probe::frame();
                 for (size_t i = 0; i + 1 < items.size(); i++)
                     if (hotkey_button(items[i].label.c_str()) == &items[i + 1])
                         names.push_back(items[i].label);
                 accent_pixels_before = pixels_near(p, *rewind, accent, 40);
                 return true;
             }},
            // The press starts the capture while the button is drawn; the
            // next frame shows it capturing.
            {[](LauncherPlatform* p, LauncherModel*) { return click_on(p, hotkey_button("Rewind")); },
             [&](LauncherPlatform* p, LauncherModel* m) {
                 if (!m->hotkey_capture_active || ++capturing_frames < 2)
                     return false;
                 const Item* rewind = hotkey_button("Rewind");
                 rewind_caption = rewind ? rewind->label : "";
                 accent_pixels = rewind ? pixels_near(p, *rewind, accent, 40) : -1;
                 const Item* full = hotkey_button("Fullscreen");
                 const Item* turbo = hotkey_button("Fast-forward");
                 others_while_capturing = (full ? full->label : "") + "|" + (turbo ? turbo->label : "");
                 return true;
             }},
            {[](LauncherPlatform*, LauncherModel*) {
                 synth_key(SDLK_F9);
                 return true;
             },
             [&](LauncherPlatform*, LauncherModel* m) {
                 if (m->hotkey_capture_active)
                     return false;
                 const Item* rewind = hotkey_button("Rewind");
                 after = rewind ? rewind->label : "";
                 return true;
             }},
        };
        run_launcher(ini, std::ref(script));
        EXPECT_EQ(names, (std::vector<std::string>{"Fullscreen", "Fast-forward", "Volume up", "Volume down",
                                                   "FPS readout", "Rewind", "Save states menu"}));
        EXPECT_EQ(rewind_caption, "[ press... ]");
        EXPECT_EQ(accent_pixels_before, 0);
        EXPECT_GT(accent_pixels, 5) << "the capturing caption is drawn in the accent colour";
        EXPECT_EQ(others_while_capturing, "Alt+Return|Tab");
        EXPECT_EQ(after, "F9");
        EXPECT_EQ(main_run::read_text(ini), "[Video]\nScale = 2\n\n[KeyMap]\nRewind = F9\n");
    });
}

// ---- headless -----------------------------------------------------------------------------------

struct Headless : ::testing::Test {
    SelkaLauncherCConfig config = model_test::psx_config();
    SelkaLauncherCSettings settings = model_test::sane_settings();
    LauncherModel m;
    Headless() {
        g_picked.clear();
        g_dialog_title.clear();
    }
    void init() {
        launcher_model_init(&m, &settings, &config, nullptr);
        m.view = 1;
    }
    // A host that offers only the window and its filtering.
    void window_only() {
        SelkaLauncherCConfig c;
        memset(&c, 0, sizeof c);
        c.title = "Window only";
        c.players = 1;
        c.console_id = "psx";
        c.system_name = "PLAYSTATION";
        config = c;
    }
};

using Frames = ui_test::Frames;

// Rests the mouse on the item and draws `count` frames.
void rest_on(Frames& f, LauncherModel* m, const Item* item, int count) {
    ASSERT_NE(item, nullptr);
    ImGui::GetIO().MousePos = Frames::centre(*item);
    f.frame(m, count);
}

TEST_F(Headless, TooltipsWaitForTheStandardDelayExceptPerspective) {
    init();
    Frames f;
    f.frame(&m, 4);
    EXPECT_EQ(video_rows(), kPsxRows);

    // Perspective textures: on the first frame the pointer rests on it.
    rest_on(f, &m, control_of("Perspective textures"), 1);
    EXPECT_NE(tooltip().find("Interpolates textures with perspective"), std::string::npos);

    // VSync: nothing at 0.38 s, the text from 0.40 s.
    rest_on(f, &m, control_of("VSync"), 24);
    EXPECT_EQ(tooltip(), "");
    f.frame(&m, 2);
    EXPECT_EQ(tooltip().rfind("On: the swap waits for the panel", 0), 0u) << tooltip();

    // FMV filtering without antialiasing: "Nearest", disabled, and explains itself.
    const Item* fmv = control_of("FMV filtering");
    ASSERT_NE(fmv, nullptr);
    EXPECT_EQ(fmv->visible(), "Nearest");
    EXPECT_FALSE(fmv->enabled);
    rest_on(f, &m, fmv, 30);
    EXPECT_EQ(tooltip(), "Antialiasing is off, so video is presented with hard pixels.");
    // Antialiasing on brings the model's label back.
    EXPECT_TRUE(f.click_item(&m, control_of("Antialiasing")));
    EXPECT_NE(m.settings.antialiasing, 0);
    fmv = control_of("FMV filtering");
    EXPECT_EQ(fmv->visible(), launcher_model_fmv_filter_label(&m));
    EXPECT_TRUE(fmv->enabled);
}

TEST_F(Headless, FrameInterpolationNeedsARendererBeyondTheFirst) {
    config.offer_frame_interp = 1;
    settings.renderer = 0;
    init();
    Frames f;
    f.frame(&m, 2);
    auto has = [](const char* row) {
        const std::vector<std::string> rows = video_rows();
        return std::find(rows.begin(), rows.end(), row) != rows.end();
    };
    EXPECT_FALSE(has("Frame interpolation"));
    m.settings.renderer = 1;
    m.settings.frame_interp = 0;
    f.frame(&m);
    EXPECT_TRUE(has("Frame interpolation"));
    EXPECT_FALSE(has("Presentation target"));
    EXPECT_TRUE(f.click_item(&m, control_of("Frame interpolation")));
    EXPECT_EQ(m.settings.frame_interp, 1);
    EXPECT_TRUE(has("Presentation target"));
}

TEST_F(Headless, CompactListWithTheHdPackRow) {
    window_only();
    config.offer_hdpack = 1;
    init();
    Frames f;
    f.frame(&m, 2);
    EXPECT_EQ(video_rows(), (std::vector<std::string>{"Window scale", "Fullscreen", "Linear filtering"}));
    // Controls start one label column (the widest label + 18) from the row's start.
    const Item* label = test_probe::find("Linear filtering", "text");
    const Item* scale = control_of("Window scale");
    ASSERT_TRUE(label && scale);
    EXPECT_NEAR(scale->min.x - label->min.x, ImGui::CalcTextSize("Linear filtering").x + 18, 0.5f);
    EXPECT_TRUE(f.has_text("(not set)"));

    // A folder too long for the row: "…" and its tail, right of the checkbox, left of "Browse".
    const std::string dir = "/media/library/hd-packs/" + std::string(200, 'x') + "/Moonvale Tales HD";
    g_picked = dir;
    EXPECT_TRUE(f.click(&m, "Browse"));
    EXPECT_EQ(g_dialog_title, "Select HD pack folder (contains hires.txt)");
    EXPECT_STREQ(m.settings.hdpack_dir, dir.c_str());
    f.frame(&m);
    const Item* box = test_probe::find("HD texture pack", "checkbox");
    const Item* browse = test_probe::find("Browse", "button");
    ASSERT_TRUE(box && browse);
    const Item* path = nullptr;
    for (const Item& i : test_probe::frame())
        if (i.kind == "text" && i.label.rfind("…", 0) == 0)
            path = &i;
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(dir.substr(dir.size() - (path->label.size() - 3)), path->label.substr(3));
    EXPECT_GT(path->min.x, box->max.x);
    EXPECT_LE(path->max.x, browse->min.x);

    // The checkbox toggles the model once per click.
    EXPECT_TRUE(f.click(&m, "HD texture pack"));
    EXPECT_EQ(m.settings.hdpack_enabled, 1);
}

TEST_F(Headless, FullListHdRowShowsTheFoldersLastPart) {
    config.offer_hdpack = 1;
    init();
    Frames f;
    f.frame(&m, 2);
    EXPECT_TRUE(f.has_text("(none selected)"));
    snprintf(m.settings.hdpack_dir, sizeof m.settings.hdpack_dir, "%s", "/packs/Moonvale HD");
    f.frame(&m);
    EXPECT_NE(test_probe::find("Moonvale HD", "text"), nullptr);
    rest_on(f, &m, test_probe::find("Moonvale HD", "text"), 30);
    EXPECT_EQ(tooltip(), "/packs/Moonvale HD");
}

TEST(PanelHasRows, FollowsTheOfferFlags) {
    SelkaLauncherCConfig none;
    memset(&none, 0, sizeof none);
    none.console_id = "psx";
    const char* const layouts[] = {"Stacked"};
    const char* const languages[] = {"English"};
    struct Case {
        const char* what;
        std::function<void(SelkaLauncherCConfig&)> set;
        bool video, audio;
    };
    const Case cases[] = {
        {"nothing", [](SelkaLauncherCConfig&) {}, false, false},
        {"this host", [](SelkaLauncherCConfig& c) { c = model_test::psx_config(); }, true, true},
        {"vsync only", [](SelkaLauncherCConfig& c) { c.offer_vsync = 1; }, true, false},
        {"shader only", [](SelkaLauncherCConfig& c) { c.offer_shader = 1; }, true, false},
        {"layouts", [&](SelkaLauncherCConfig& c) { c.layout_labels = layouts, c.layout_count = 1; }, true, false},
        {"languages", [&](SelkaLauncherCConfig& c) { c.language_labels = languages, c.language_count = 1; }, false,
         true},
        {"high-quality SPU", [](SelkaLauncherCConfig& c) { c.offer_spu_hq = 1; }, false, true},
    };
    for (const Case& c : cases) {
        SelkaLauncherCConfig config = none;
        c.set(config);
        LauncherModel m;
        launcher_model_init(&m, nullptr, &config, nullptr);
        EXPECT_EQ(panel_has_rows("video", &m), c.video) << c.what;
        EXPECT_EQ(panel_has_rows("audio", &m), c.audio) << c.what;
        EXPECT_FALSE(panel_has_rows("hotkeys", &m)) << c.what;
        EXPECT_FALSE(panel_has_rows(nullptr, &m)) << c.what;
    }
}

// ---- shader presets ---------------------------------------------------------------------------------

// A working directory of the test's own, with a presets folder.
struct InTempDir {
    test_support::TempDir dir{"shader-presets"};
    std::filesystem::path previous = std::filesystem::current_path();
    InTempDir() { std::filesystem::current_path(dir.path); }
    ~InTempDir() { std::filesystem::current_path(previous); }
    void file(const std::string& relative) {
        std::filesystem::create_directories(std::filesystem::path(relative).parent_path());
        main_run::write_text(relative, "void main() {}\n");
    }
};

TEST(ShaderPresets, ScanNamesFiltersAndSorts) {
    InTempDir here;
    refresh_shader_presets();
    EXPECT_TRUE(g_shader_presets.empty()) << "no folder, no presets";
    for (const char* f : {"assets/shaders/crt/royale-hq_w2.glslp", "assets/shaders/_private/x.glsl",
                          "assets/shaders/.hidden.glsl", "assets/shaders/readme.txt", "assets/shaders/a.glsl",
                          "assets/shaders/A.glsl", "assets/shaders/.git/y.glsl", "assets/shaders/Sharp.GLSL"})
        here.file(f);
    // A link to a shader outside the folder is not one of its presets.
    here.file("elsewhere/outside.glsl");
    std::filesystem::create_symlink(std::filesystem::absolute("elsewhere/outside.glsl"), "assets/shaders/outside.glsl");
    refresh_shader_presets();
    std::vector<std::string> names, paths;
    for (const ShaderPresetEntry& e : g_shader_presets) {
        names.push_back(e.name);
        paths.push_back(e.path);
    }
    // a.glsl is named "A" too: the paths' byte order puts A.glsl first.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "A", "Crt Royale Hq W2", "Sharp"}));
    EXPECT_EQ(paths, (std::vector<std::string>{"assets/shaders/A.glsl", "assets/shaders/a.glsl",
                                               "assets/shaders/crt/royale-hq_w2.glslp", "assets/shaders/Sharp.GLSL"}));
}

TEST_F(Headless, ShaderRowPreviewsChoosesAndClears) {
    InTempDir here;
    here.file("assets/shaders/crt/royale-hq_w2.glslp");
    here.file("assets/shaders/A.glsl");
    window_only();
    config.offer_shader = 1;
    init();
    Frames f;
    f.frame(&m, 2);
    EXPECT_EQ(video_rows(), (std::vector<std::string>{"Window scale", "Fullscreen", "Linear filtering", "Shader"}));
    EXPECT_NE(test_probe::find("None", "combo"), nullptr);
    ASSERT_NE(test_probe::find("Clear", "button"), nullptr);
    EXPECT_FALSE(test_probe::find("Clear", "button")->enabled);

    // A shader from elsewhere: "Custom", and a disabled, selected last item.
    g_picked = "/opt/shaders/mine.glsl";
    EXPECT_TRUE(f.click(&m, "Browse"));
    EXPECT_EQ(g_dialog_title, "Select GLSL shader");
    EXPECT_STREQ(m.settings.shader_path, "/opt/shaders/mine.glsl");
    ASSERT_TRUE(f.click_item(&m, test_probe::find("Custom", "combo")));
    const std::vector<Item>& items = test_probe::frame();
    std::vector<std::string> listed;
    const Item* custom = nullptr;
    for (const Item& i : items)
        if (i.kind == "selectable") {
            listed.push_back(i.label);
            custom = &i;
        }
    EXPECT_EQ(listed, (std::vector<std::string>{"None", "A", "Crt Royale Hq W2", "Custom"}));
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->label, "Custom");
    EXPECT_FALSE(custom->enabled);
    // Selected: the header colour fills its row (dimmed, as it is disabled).
    const ImU32 header = ImGui::GetColorU32(ImGuiCol_Header) & 0x00FFFFFF;
    bool filled = false;
    const ImDrawData* draw = ImGui::GetDrawData();
    for (int l = 0; l < draw->CmdListsCount; l++)
        for (const ImDrawVert& v : draw->CmdLists[l]->VtxBuffer)
            if ((v.col & 0x00FFFFFF) == header && v.pos.x >= custom->min.x - 1 && v.pos.x <= custom->max.x + 1 &&
                v.pos.y >= custom->min.y - 1 && v.pos.y <= custom->max.y + 1)
                filled = true;
    EXPECT_TRUE(filled);

    // Choosing a preset stores its walked path; the preview shows its name.
    EXPECT_TRUE(f.click_item(&m, test_probe::find("Crt Royale Hq W2", "selectable")));
    EXPECT_STREQ(m.settings.shader_path, "assets/shaders/crt/royale-hq_w2.glslp");
    EXPECT_NE(test_probe::find("Crt Royale Hq W2", "combo"), nullptr);
    EXPECT_TRUE(f.click(&m, "Clear"));
    EXPECT_STREQ(m.settings.shader_path, "");
    EXPECT_NE(test_probe::find("None", "combo"), nullptr);
}

// ---- hotkeys ----------------------------------------------------------------------------------------

// Draws only the hotkeys panel, given `width` pixels.
void draw_hotkeys_at(Frames& f, LauncherModel* m, float width) {
    for (int n = 0; n < 3; n++) {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        test_probe::begin_frame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width, 600));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PopStyleVar();
        panel_hotkeys_draw(m, f.theme);
        ImGui::End();
        ImGui::Render();
        test_probe::end_frame();
    }
}

TEST_F(Headless, HotkeyColumnsFollowThePanelWidth) {
    init();
    Frames f;
    for (auto [width, columns] : {std::pair{559.0f, 1}, {560.0f, 2}, {839.0f, 2}, {840.0f, 3}, {1200.0f, 3}}) {
        draw_hotkeys_at(f, &m, width);
        std::vector<float> xs;
        for (const Item& i : test_probe::frame())
            if (i.kind == "button" && std::find(xs.begin(), xs.end(), i.min.x) == xs.end())
                xs.push_back(i.min.x);
        EXPECT_EQ(int(xs.size()), columns) << width;
    }
}

TEST_F(Headless, HotkeyLabelsUnboundAndTheSolarKeys) {
    init();
    Frames f;
    m.hotkey_labels[7][0] = '\0';
    draw_hotkeys_at(f, &m, 600);
    const Item* up = control_of("Volume up");
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->label, "(unbound)");
    // Buttons start one label column (widest name + 16) into their cell.
    const Item* name = test_probe::find("Save states menu", "text");
    ASSERT_NE(name, nullptr);
    EXPECT_NEAR(control_of("Save states menu")->min.x - name->min.x, ImGui::CalcTextSize("Save states menu").x + 16,
                0.5f);
    EXPECT_EQ(test_probe::find("Solar level up", "text"), nullptr);
    EXPECT_EQ(test_probe::find("Reset", "text"), nullptr);
    m.offer_solar = true;
    draw_hotkeys_at(f, &m, 600);
    EXPECT_NE(test_probe::find("Solar level up", "text"), nullptr);
    EXPECT_NE(test_probe::find("Resume live solar", "text"), nullptr);
    // Without a profile the first eleven show.
    m.offer_solar = false;
    m.profile = nullptr;
    draw_hotkeys_at(f, &m, 600);
    EXPECT_NE(test_probe::find("Toggle renderer", "text"), nullptr);
    EXPECT_EQ(test_probe::find("Rewind", "text"), nullptr);
}

TEST_F(Headless, AHotkeyButtonStartsItsCapture) {
    init();
    snprintf(m.hotkey_labels[7], sizeof m.hotkey_labels[7], "Keypad +");
    Frames f;
    f.frame(&m, 4);
    EXPECT_TRUE(f.click_item(&m, hotkey_button("Volume down")));
    EXPECT_TRUE(m.hotkey_capture_active);
    EXPECT_EQ(m.hotkey_capture_index, 8);
    EXPECT_EQ(hotkey_button("Volume down")->label, "[ press... ]");
    EXPECT_EQ(hotkey_button("Volume up")->label, "Keypad +");
}

// ---- panels of other consoles ---------------------------------------------------------------------

// Draws one panel alone in a window of the given width.
void draw_panel_alone(Frames& f, LauncherModel* m, void (*panel)(LauncherModel*, const LauncherTheme&)) {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    test_probe::begin_frame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 700));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    panel(m, f.theme);
    ImGui::End();
    ImGui::Render();
    test_probe::end_frame();
}

TEST_F(Headless, OtherConsolesPanelsAreAbsentHereAndWorkWhereOffered) {
    init();
    for (const char* id : {"identity", "tpak", "solar"})
        EXPECT_FALSE(launcher_panel_available(launcher_panel_find(id), &m)) << id;

    config.offer_solar = 1;
    config.offer_identity = 1;
    settings.solar_source = 1;
    settings.solar_manual_step = 3;
    settings.solar_full_sun = 800;
    init();
    m.tpak_count = 2;
    Frames f;
    for (int n = 0; n < 2; n++)
        draw_panel_alone(f, &m, panel_solar_draw);
    EXPECT_TRUE(f.has_text("Postal code"));
    const Item* fixed = test_probe::find("Fixed", "selectable");
    ASSERT_NE(fixed, nullptr);
    ImGui::GetIO().MousePos = Frames::centre(*fixed);
    draw_panel_alone(f, &m, panel_solar_draw);
    ImGui::GetIO().MouseDown[0] = true;
    draw_panel_alone(f, &m, panel_solar_draw);
    ImGui::GetIO().MouseDown[0] = false;
    draw_panel_alone(f, &m, panel_solar_draw);
    draw_panel_alone(f, &m, panel_solar_draw);
    EXPECT_EQ(m.settings.solar_source, 0);
    EXPECT_FALSE(f.has_text("Postal code"));

    draw_panel_alone(f, &m, panel_tpak_draw);
    draw_panel_alone(f, &m, panel_tpak_draw);
    int inserts = 0;
    for (const Item& i : test_probe::frame())
        inserts += i.kind == "button" && i.label == "Insert...";
    EXPECT_EQ(inserts, 2);

    draw_panel_alone(f, &m, panel_identity_draw);
    EXPECT_TRUE(f.has_text("Player name"));
}

} // namespace
