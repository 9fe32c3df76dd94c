// The controller configuration page in a real launcher window: SDL's
// virtual pads and pushed mouse, key and text events drive it through the
// frame loop, over the real model and binding files in a temporary folder.
// Each case runs in a child of its own, one scripted step after another.
// Every step waits for the state it needs (the window's focus, a widget
// drawn, a flag of the model), not for a count of frames or for time, so a
// loaded machine only makes a case slower; frames are counted only to see
// that input changed nothing.
#include "launcher/launcher_binds.h"
#include "tests/input/host_input_fixture.h"
#include "tests/launcher/model_fixture.h"
#include "tests/launcher/window_fixture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/launcher_imgui.h"
#include "ui/launcher_ui.h"
#include "ui/test_probe.h"

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using input_test::VirtualPad;
using test_probe::Item;
using ui_test::find_suffix;
using window_test::in_child;

// One step of a case: what it waits for or does (named when it never
// finishes), and its body, called once per frame until it answers true.
using StepBody = std::function<bool(LauncherPlatform*, LauncherModel*)>;
struct Step {
    std::string what;
    StepBody body;
};

std::vector<Step> g_steps;
size_t g_step;
std::chrono::steady_clock::time_point g_step_deadline;
// A step that waits longer than this has failed: generous, as a step on a
// saturated machine may take many times its usual few frames.
constexpr std::chrono::seconds kStepLimit{120};

void hook(LauncherPlatform* p, LauncherModel* m) {
    const auto now = std::chrono::steady_clock::now();
    if (g_step == 0 && g_step_deadline == std::chrono::steady_clock::time_point{})
        g_step_deadline = now + kStepLimit;
    if (g_step < g_steps.size() && now > g_step_deadline) {
        ADD_FAILURE() << "step " << g_step << " (" << g_steps[g_step].what << ") did not finish within "
                      << kStepLimit.count() << " s; the mouse at " << ImGui::GetIO().MousePos.x << ","
                      << ImGui::GetIO().MousePos.y
                      << (SDL_GetKeyboardFocus() == p->window ? "" : ", the window unfocused")
                      << (ImGui::IsAnyItemHovered() ? ", an item hovered" : "") << ", SDL's video driver "
                      << SDL_GetCurrentVideoDriver();
        m->result = 2;
        return;
    }
    // No step runs before the window has the focus: SDL drops pad presses
    // while no window of the program has it, and ImGui follows the mouse
    // only in a focused window.
    if (!window_test::focused(p))
        return;
    if (g_step < g_steps.size() && g_steps[g_step].body(p, m)) {
        g_step++;
        g_step_deadline = now + kStepLimit;
    }
    if (g_step == g_steps.size())
        m->result = 2;
}

// Clicks on the widget once it is drawn, enabled and in the same place as
// in the frame before, until `done` holds: a window that has just appeared
// may not take the first click yet, so a click without effect is repeated.
Step click(std::string label, std::function<bool(LauncherModel*)> done) {
    struct State {
        ImVec2 last{-1, -1};
        int since_click = -1;
    };
    auto state = std::make_shared<State>();
    return {"click " + label, [label, done, state](LauncherPlatform* p, LauncherModel* m) {
                if (state->since_click >= 0 && done(m))
                    return true;
                if (state->since_click >= 0 && ++state->since_click < 20)
                    return false;
                const Item* i = test_probe::find(label.c_str());
                if (!i)
                    i = find_suffix(label.c_str());
                const bool still = i && i->min.x == state->last.x && i->min.y == state->last.y;
                if (i)
                    state->last = i->min;
                if (!still || !i->enabled)
                    return false;
                synth_click(p, (i->min.x + i->max.x) / 2, (i->min.y + i->max.y) / 2);
                state->since_click = 0;
                return false;
            }};
}

Step wait_for(std::string what, std::function<bool(LauncherModel*)> condition) {
    return {"wait for " + what, [condition](LauncherPlatform*, LauncherModel* m) { return condition(m); }};
}

Step check(std::string what, std::function<void(LauncherModel*)> body) {
    return {what, [body](LauncherPlatform*, LauncherModel* m) {
                body(m);
                return true;
            }};
}

// A key held for one frame and let go in the next: ImGui sees a key that
// goes down and up within one frame as never pressed.
void key(std::vector<Step>& steps, SDL_Keycode sym, SDL_Scancode code) {
    const std::string name = SDL_GetKeyName(sym);
    steps.push_back(check("press " + name, [=](LauncherModel*) { sdl3_push_key(sym, code, true); }));
    steps.push_back(check("release " + name, [=](LauncherModel*) { sdl3_push_key(sym, code, false); }));
}

Step type(std::string text) {
    return {"type \"" + text + "\"", [text](LauncherPlatform* p, LauncherModel*) {
                SDL_Event e{};
                e.type = SDL_TEXTINPUT;
                e.text.windowID = SDL_GetWindowID(p->window);
                snprintf(e.text.text, sizeof e.text.text, "%s", text.c_str());
                SDL_PushEvent(&e);
                return true;
            }};
}

// A few frames after input that must change nothing: an event pushed in one
// frame is handled in the next, so these frames show its whole effect. Only
// for such checks of an absence; a case that expects a change waits for it.
Step frames(int count) {
    auto left = std::make_shared<int>(count);
    return {std::to_string(count) + " frames", [left](LauncherPlatform*, LauncherModel*) { return --*left <= 0; }};
}

// The launcher over this program's configuration with player 1 on the
// virtual pad `pad`; its binding files in the child's folder.
struct Launcher {
    std::string dir = std::filesystem::current_path().string();
    std::string keybinds = dir + "/keybinds.ini", config_ini = dir + "/config.ini", input_ini = dir + "/input.ini";
    SelkaLauncherCConfig config = model_test::psx_config();
    SelkaLauncherCSettings settings = model_test::sane_settings();

    explicit Launcher(const VirtualPad& pad) {
        config.keybinds_path = keybinds.c_str();
        config.hotkey_config_path = config_ini.c_str();
        settings.source[0] = 2;
        snprintf(settings.pad_guid[0], sizeof settings.pad_guid[0], "%s", pad.guid().c_str());
        setenv("LNG_FORCE_USABLE_BOUNDS", "1280x1024", 1);
        selka_launcher_set_preserve_sdl(1);
    }
    void run(std::vector<Step> steps) {
        g_steps = std::move(steps);
        g_step = 0;
        g_step_deadline = {};
        test_probe::arm(true);
        test_probe::set_frame_hook(hook);
        char out[64];
        selka_launcher_run_window("Controller page test", &settings, &config, nullptr, nullptr, out, sizeof out);
        EXPECT_EQ(g_step, g_steps.size()) << "the run ended before its steps";
    }
    // The lines "key = value" of one section of input.ini.
    std::map<std::string, std::string> section(const std::string& name) const {
        std::map<std::string, std::string> out;
        std::istringstream in(model_test::read_text(input_ini));
        std::string line, current;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] == '[') {
                current = line.substr(1, line.find(']') - 1);
                continue;
            }
            const size_t eq = line.find('=');
            if (current != name || eq == std::string::npos)
                continue;
            auto trim = [](std::string s) {
                s.erase(0, s.find_first_not_of(' '));
                s.erase(s.find_last_not_of(' ') + 1);
                return s;
            };
            out[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
        }
        return out;
    }
};

// SDL started for two virtual pads and the launcher over the second one.
// SDL numbers the first pad 0, which the model reads as "no pad": the spare
// takes that number. Distinct products give the pads distinct GUIDs.
struct Rig {
    std::unique_ptr<VirtualPad> spare, pad;
    std::unique_ptr<Launcher> launcher;
    std::vector<Step> steps;
    Rig() {
        EXPECT_TRUE(SDL_Init(SDL_INIT_GAMEPAD | SDL_INIT_JOYSTICK)) << SDL_GetError();
        spare = std::make_unique<VirtualPad>(true, 0x1111);
        pad = std::make_unique<VirtualPad>(true, 0x2222);
        launcher = std::make_unique<Launcher>(*pad);
        steps.push_back(check("open the controller page", [](LauncherModel* m) { launcher_model_open_config(m, 0); }));
    }
    ~Rig() {
    }
    void run() { launcher->run(std::move(steps)); }
};

// One valid input per slot, each unlike the slot's default: buttons as SDL
// numbers them (kind 1) or axis halves (kind 2), with the name input.ini keeps.
struct Input {
    int kind, code, direction;
    const char* source;
};
const Input kMapAll[24] = {
    {1, 11, 0, "dpup"},         {1, 12, 0, "dpdown"},        {1, 13, 0, "dpleft"},      {1, 14, 0, "dpright"},
    {1, 2, 0, "x"},             {1, 0, 0, "a"},              {1, 1, 0, "b"},            {1, 3, 0, "y"},
    {1, 10, 0, "rightshoulder"}, {2, 5, 1, "righttrigger+"}, {1, 9, 0, "leftshoulder"}, {2, 4, 1, "lefttrigger+"},
    {1, 8, 0, "rightstick"},    {1, 7, 0, "leftstick"},      {1, 4, 0, "back"},         {1, 6, 0, "start"},
    {2, 1, 1, "lefty+"},        {2, 1, -1, "lefty-"},        {2, 0, 1, "leftx+"},       {2, 0, -1, "leftx-"},
    {2, 3, 1, "righty+"},       {2, 3, -1, "righty-"},       {2, 2, 1, "rightx+"},      {2, 2, -1, "rightx-"},
};
const char* const kSlotKeys[24] = {"up",    "down",    "left",    "right",    "triangle", "circle",
                                   "cross", "square",  "l1",      "l2",       "r1",       "r2",
                                   "l3",    "r3",      "start",   "select",   "ls_up",    "ls_down",
                                   "ls_left", "ls_right", "rs_up", "rs_down", "rs_left",  "rs_right"};

void hold(VirtualPad& pad, const Input& in, bool held) {
    if (in.kind == 1) {
        pad.button(in.code, held);
    } else {
        const bool trigger = in.code >= 4;
        pad.axis(in.code, held ? int16_t(in.direction < 0 ? -32768 : 32767) : int16_t(trigger ? -32768 : 0));
    }
}

TEST(ControllerPage, MapAllBindsEverySlotAndSaveProfileWritesIt) {
    in_child([] {
        Rig r;
        Launcher& l = *r.launcher;
        std::vector<Step>& steps = r.steps;
        steps.push_back(click("Map All Bindings", [](LauncherModel* m) { return m->map_all_active; }));
        for (int step = 0; step < 24; step++) {
            const int slot = kPsxGamepadBindOrder[step];
            const Input in = kMapAll[slot];
            VirtualPad* p = r.pad.get();
            // Pressed once the capture of this slot listens, let go once it moved on.
            steps.push_back(
                wait_for("slot " + std::to_string(slot) + " listening, then press " + in.source, [=](LauncherModel* m) {
                    if (!(m->capture_active && m->map_all_active && m->capture_button == slot && !m->map_all_advanced))
                        return false;
                    hold(*p, in, true);
                    return true;
                }));
            steps.push_back(wait_for("slot " + std::to_string(slot) + " taking " + in.source + ", then release it",
                                     [=](LauncherModel* m) {
                                         if (m->map_all_active && m->capture_button == slot)
                                             return false;
                                         hold(*p, in, false);
                                         return true;
                                     }));
        }
        steps.push_back(
            wait_for("the end of Map All", [](LauncherModel* m) { return !m->capture_active && !m->map_all_active; }));
        steps.push_back(wait_for("every slot's new binding drawn", [](LauncherModel*) {
            for (int slot = 0; slot < 24; slot++) {
                const std::string label = std::string(kMapAll[slot].source) + "##pad" + std::to_string(slot);
                if (!test_probe::find(label.c_str()))
                    return false;
            }
            return true;
        }));
        steps.push_back(check("the bindings as mapped", [](LauncherModel* m) {
            for (int slot = 0; slot < 24; slot++) {
                EXPECT_STREQ(m->pad_labels[0][slot], kMapAll[slot].source) << "slot " << slot;
                const std::string label = std::string(kMapAll[slot].source) + "##pad" + std::to_string(slot);
                EXPECT_NE(test_probe::find(label.c_str()), nullptr) << label;
            }
            EXPECT_FALSE(test_probe::find_text("Input Profile Saved!"));
        }));
        steps.push_back(
            click("Save Profile", [](LauncherModel*) { return test_probe::find_text("Input Profile Saved!"); }));
        steps.push_back(check("the saved notice", [](LauncherModel* m) {
            const Item* saved = test_probe::find_text("Input Profile Saved!");
            EXPECT_EQ(saved->color, to_u32(launcher_theme_for("psx").link));
            EXPECT_STREQ(m->pad_name[0], "Virtual Pad");
        }));
        r.run();

        const std::string guid = r.pad->guid();
        const auto mapping = l.section("mapping." + guid);
        ASSERT_FALSE(mapping.empty()) << model_test::read_text(l.input_ini);
        for (int slot = 0; slot < 24; slot++)
            EXPECT_EQ(mapping.at(kSlotKeys[slot]), kMapAll[slot].source) << kSlotKeys[slot];
        EXPECT_EQ(mapping.at("deadzone"), "10");
        EXPECT_EQ(l.section("gamepads").at(guid), "Virtual Pad");
    });
}

TEST(ControllerPage, ABindingClickedWhileHeldWaitsForRelease) {
    in_child([] {
        Rig r;
        std::vector<Step>& steps = r.steps;
        VirtualPad* p = r.pad.get();
        // Back, as no other button, neither navigates nor moves the focus;
        // held once the page shows Cross's binding.
        steps.push_back(wait_for("Cross's binding drawn, then hold Back", [p](LauncherModel*) {
            if (!find_suffix("##pad6"))
                return false;
            p->button(SDL_CONTROLLER_BUTTON_BACK, true);
            return true;
        }));
        steps.push_back(wait_for("the pad to show Back held", [p](LauncherModel* m) {
            return !launcher_input_gamepad_at_rest(uint32_t(m->pad_sdl_id[0]));
        }));
        steps.push_back(click("##pad6", [](LauncherModel* m) { return m->capture_active; }));
        // The capture goes on waiting while Back stays held, frame after frame.
        for (int i = 0; i < 3; i++)
            steps.push_back(check("the capture waiting for the release", [](LauncherModel* m) {
                EXPECT_TRUE(m->capture_active);
                const Item* b = find_suffix("##pad6");
                ASSERT_NE(b, nullptr);
                EXPECT_EQ(b->visible(), "[ release button... ]");
                EXPECT_TRUE(test_probe::find_text("Release Button (Esc cancels)"));
            }));
        steps.push_back(check("release Back", [p](LauncherModel*) { p->button(SDL_CONTROLLER_BUTTON_BACK, false); }));
        steps.push_back(wait_for("the capture to listen", [](LauncherModel*) {
            const Item* b = find_suffix("##pad6");
            return b && b->visible() == "[ press a button... ]";
        }));
        steps.push_back(check("the capture listening", [](LauncherModel* m) {
            EXPECT_TRUE(m->capture_active);
            EXPECT_EQ(find_suffix("##pad6")->visible(), "[ press a button... ]");
            EXPECT_TRUE(test_probe::find_text("Map an input to Cross (Esc cancels)"));
            // The held button was not taken.
            EXPECT_STREQ(m->pad_labels[0][6], "a");
        }));
        steps.push_back(check("press Y", [p](LauncherModel*) { p->button(SDL_CONTROLLER_BUTTON_Y, true); }));
        steps.push_back(wait_for("the capture to take Y", [](LauncherModel* m) { return !m->capture_active; }));
        steps.push_back(check("Cross bound to Y", [p](LauncherModel* m) {
            EXPECT_STREQ(m->pad_labels[0][6], "y");
            p->button(SDL_CONTROLLER_BUTTON_Y, false);
        }));
        r.run();
    });
}

TEST(ControllerPage, RenameNeedsANameAndStoresIt) {
    in_child([] {
        Rig r;
        Launcher& l = *r.launcher;
        std::vector<Step>& steps = r.steps;
        steps.push_back(click("Rename Gamepad", [](LauncherModel*) { return test_probe::find("##rename_pad"); }));
        steps.push_back(click("##rename_pad", [](LauncherModel*) { return ImGui::GetIO().WantTextInput; }));
        key(steps, SDLK_HOME, SDL_SCANCODE_HOME);
        for (size_t i = 0; i < strlen("Virtual Pad"); i++)
            key(steps, SDLK_DELETE, SDL_SCANCODE_DELETE);
        // The emptied name leaves OK disabled.
        steps.push_back(wait_for("OK disabled", [](LauncherModel*) {
            const Item* ok = test_probe::find("OK");
            return ok && !ok->enabled;
        }));
        key(steps, SDLK_RETURN, SDL_SCANCODE_RETURN);
        steps.push_back(frames(3));
        steps.push_back(check("the dialog still open", [](LauncherModel* m) {
            EXPECT_NE(test_probe::find("##rename_pad"), nullptr) << "Enter with no name closed the dialog";
            EXPECT_STREQ(m->pad_name[0], "Virtual Pad");
        }));
        steps.push_back(click("##rename_pad", [](LauncherModel*) { return ImGui::GetIO().WantTextInput; }));
        steps.push_back(type("Arcade Stick"));
        // A name typed enables OK.
        steps.push_back(wait_for("OK enabled", [](LauncherModel*) {
            const Item* ok = test_probe::find("OK");
            return ok && ok->enabled;
        }));
        key(steps, SDLK_RETURN, SDL_SCANCODE_RETURN);
        steps.push_back(
            wait_for("the dialog to close", [](LauncherModel*) { return !test_probe::find("##rename_pad"); }));
        steps.push_back(check("the new name", [](LauncherModel* m) { EXPECT_STREQ(m->pad_name[0], "Arcade Stick"); }));
        r.run();
        const std::string guid = r.pad->guid();
        EXPECT_EQ(l.section("gamepads").at(guid), "Arcade Stick");
        EXPECT_EQ(l.section("mapping." + guid).at("name_custom"), "1");
    });
}

// "Delete Gamepad" (130 pixels) and "Save Profile" (120) keep their widths
// and show their whole captions: a clipped caption runs into the right
// padding, a fitted one is centred with a clear margin on each side.
TEST(ControllerPage, FixedWidthCaptionsFitTheirButtons) {
    in_child([] {
        Rig r;
        // The captions are read once both buttons are drawn, enabled and in
        // the place they had in the frame before: a page's first frame lays
        // out what its second draws.
        auto last = std::make_shared<std::map<std::string, ImVec2>>();
        r.steps.push_back(
            {"the two buttons drawn, enabled and still, then their captions",
             [last](LauncherPlatform* p, LauncherModel*) {
                 const struct {
                     const char* caption;
                     float width;
                 } buttons[] = {{"Delete Gamepad", 130}, {"Save Profile", 120}};
                 bool settled = true;
                 for (const auto& b : buttons) {
                     const Item* i = test_probe::find(b.caption);
                     const ImVec2 at = i ? i->min : ImVec2(-1, -1);
                     const auto before = last->find(b.caption);
                     settled = settled && i && i->enabled && before != last->end() && before->second.x == at.x &&
                               before->second.y == at.y;
                     (*last)[b.caption] = at;
                 }
                 if (!settled)
                     return false;
                 for (const auto& b : buttons) {
                     const Item* button = test_probe::find(b.caption);
                     EXPECT_FLOAT_EQ(button->max.x - button->min.x, b.width) << b.caption;
                     const int left = int(button->min.x), right = int(button->max.x) - 1;
                     const int middle = int((button->min.y + button->max.y) * 0.5f);
                     const int half_line = int(ImGui::GetTextLineHeight() * 0.5f);
                     const window_test::Rgb ground = window_test::pixel(p, (left + right) / 2, int(button->min.y) + 2);
                     int first = -1, last = -1;
                     // Inside the 1-pixel border on both sides.
                     for (int x = left + 2; x <= right - 2; x++)
                         for (int y = middle - half_line; y <= middle + half_line; y++)
                             if (!window_test::near(window_test::pixel(p, x, y), ground, 60)) {
                                 first = first < 0 ? x : first;
                                 last = x;
                                 break;
                             }
                     const std::string where = std::string(b.caption) + ": ink " + std::to_string(first) + ".." +
                                               std::to_string(last) + " in a button " + std::to_string(left) + ".." +
                                               std::to_string(right);
                     EXPECT_GE(first, 0) << "no caption drawn: " << where;
                     EXPECT_GE(right - last, 4) << "the last glyph ends at the border: " << where;
                     EXPECT_GE(first - left, 4) << "the caption starts at the border: " << where;
                     EXPECT_LE(abs((first - left) - (right - last)), 2) << "the caption is not centred: " << where;
                     const float caption = ImGui::CalcTextSize(launcher_i18n_text(b.caption)).x;
                     EXPECT_GE(float(last - first + 1), 0.8f * caption) << "drawn too small to read: " << where;
                 }
                 return true;
             }});
        r.run();
    });
}

} // namespace
