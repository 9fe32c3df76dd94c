// LNG_SCRIPT driving a launcher frame loop in a real window: one child per
// script, since the script's position lives for the whole process. The test
// loop clears the frame, paints its top 8 rows red, runs one automation
// step and presents, and logs what each frame saw.
#include "tests/launcher/model_fixture.h"
#include "tests/launcher/window_fixture.h"

#include <GL/gl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <stb_image.h>

#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <vector>

namespace {

using window_test::in_child;

struct Frame {
    int view, player, result;
    bool shot; // shot.png exists after the step
    std::vector<std::string> events;
    bool clicked;
};

// The button of the ImGui loop: its top-left corner and size in the window.
constexpr float kButtonX = 60, kButtonY = 80, kButtonW = 100, kButtonH = 40;

// Runs frames until the script sets a result (or `frames` frames pass) and
// writes one line per frame to frames.log in the child's folder.
void run_script(const std::string& script, int frames = 120, bool imgui = false) {
    // The script is set before the platform, the model and launcher_debug_init start; the
    // overwrite flag 1 replaces any value the process already had.
    setenv("LNG_SCRIPT", script.c_str(), 1);
    LauncherPlatform p;
    // ASSERT_EQ returns from run_script when the window fails to open, so nothing below runs
    // without a GL context. The 320x240 size is what the shot test expects in the PNG.
    ASSERT_EQ(launcher_platform_open(&p, "Script", 320, 240), 1) << SDL_GetError();
    SelkaLauncherCConfig config = model_test::psx_config();
    LauncherModel m;
    launcher_model_init(&m, nullptr, &config, nullptr);
    if (imgui) {
        ImGui::CreateContext();
        // A null IniFilename keeps ImGui from reading or writing an imgui.ini in the child's
        // folder.
        ImGui::GetIO().IniFilename = nullptr;
        ImGui_ImplSDL2_InitForOpenGL(p.window, p.gl_context);
        ImGui_ImplOpenGL3_Init("#version 330");
    }
    launcher_debug_init();
    FILE* log = fopen("frames.log", "w");
    // This header line becomes frames[0] in ScriptRun, so the line for frame n is frames[n].
    fprintf(log, "active %d size %dx%d\n", launcher_debug_active(), p.pixel_width, p.pixel_height);
    // The loop stops after `frames` frames or after the first frame whose step leaves m.result
    // non-zero. That frame is still logged, so the last line shows the result, such as "result 2"
    // after quit.
    for (int frame = 1; frame <= frames && m.result == 0; frame++) {
        std::string events;
        SDL_Event e;
        // Events are drained before the step, so a key the step injects in frame n is logged in
        // frame n+1. For example, key:Escape as the first command shows up in frame 2's events.
        while (SDL_PollEvent(&e)) {
            if (imgui)
                ImGui_ImplSDL2_ProcessEvent(&e);
            // Only key events are recorded, each as key code and scancode, which gives the "
            // down:27/41 up:27/41" text that the key test looks for.
            if (e.type == SDL_EVENT_KEY_DOWN || e.type == SDL_EVENT_KEY_UP)
                events += std::string(e.type == SDL_EVENT_KEY_DOWN ? " down:" : " up:") +
                          std::to_string(sdl3_event_key(e)) + "/" + std::to_string(sdl3_event_scancode(e));
        }
        bool clicked = false;
        if (imgui) {
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplSDL2_NewFrame();
            float synth_x, synth_y;
            // The synthetic pointer is applied after the backend's NewFrame, so that the backend's
            // own mouse update does not overwrite it before ImGui::NewFrame reads it.
            if (synth_pointer(&p, &synth_x, &synth_y))
                ImGui::GetIO().MousePos = ImVec2(synth_x, synth_y);
            ImGui::NewFrame();
            // The page window fills the 320x240 window with no decoration and cannot move, so the
            // button's screen coordinates are exactly kButtonX and kButtonY.
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(320, 240));
            ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
            ImGui::SetCursorScreenPos(ImVec2(kButtonX, kButtonY));
            // ImGui::Button returns true only in the frame in which a press and release over it
            // complete; that frame logs "clicked 1".
            clicked = ImGui::Button("Go", ImVec2(kButtonW, kButtonH));
            ImGui::End();
            ImGui::Render();
        }
        glViewport(0, 0, p.pixel_width, p.pixel_height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // The ImGui draw data is rendered after the black clear and before the red strip, so the
        // strip stays on top.
        if (imgui)
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glEnable(GL_SCISSOR_TEST);
        // GL scissor coordinates start at the bottom-left. With a height of 240, y = 232 and a
        // height of 8 cover the window's top 8 rows, which are rows 0 to 7 of the saved PNG.
        glScissor(0, p.pixel_height - 8, p.pixel_width, 8);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        // The step runs after all drawing and before present, so a shot taken in this step
        // captures this frame. The shot.png check on the log line below sees a file written in
        // this same frame.
        launcher_debug_step(&p, &m);
        // The header logs the pixel size, while this line logs p.width and p.height, the values
        // that a size: command changes.
        fprintf(
            log,
            "frame %d view %d player %d result %d shot %d clicked %d size %dx%d capture %d:%d hotkey %d:%d events%s\n",
            frame, m.view, m.config_player, m.result, access("shot.png", F_OK) == 0, clicked, p.width, p.height,
            m.capture_active, m.capture_button, m.hotkey_capture_active, m.hotkey_capture_index, events.c_str());
        launcher_platform_present(&p);
    }
    // The ImGui backends shut down before the platform closes, while their GL context and window
    // still exist.
    fclose(log);
    if (imgui) {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
    }
    launcher_platform_close(&p);
}

// A script's run; the child's folder stays until the run is dropped.
struct ScriptRun {
    ScriptRun() = default;
    // The moved-from run loses its directory, so only the new owner's destructor removes the
    // child's folder. Declaring this constructor also removes the implicit copy, so the folder can
    // never have two owners.
    ScriptRun(ScriptRun&& other) noexcept : child(std::move(other.child)), frames(std::move(other.frames)) {
        other.child.directory.clear();
    }
    ~ScriptRun() {
        // The error_code overload of remove_all reports failure through ec instead of throwing
        // from a destructor.
        std::error_code ec;
        if (!child.directory.empty())
            std::filesystem::remove_all(child.directory, ec);
    }
    child::Result child;
    std::vector<std::string> frames; // frames.log, line 0 the header
    // A missing frame returns readable text rather than indexing past the end, so a failing EXPECT
    // prints "(no frame n)".
    std::string frame(int n) const {
        return n < int(frames.size()) ? frames[size_t(n)] : "(no frame " + std::to_string(n) + ")";
    }
    // The frame a line containing `text` first appears in, 0 when none.
    int first_frame_with(const std::string& text) const {
        // The search starts after the header, so the returned index is the frame number itself; 0
        // can mean "none" because no frame is numbered 0.
        for (size_t i = 1; i < frames.size(); i++)
            if (frames[i].find(text) != std::string::npos)
                return int(i);
        return 0;
    }
};

ScriptRun script_run(const std::string& script, int frames = 120, bool imgui = false) {
    ScriptRun r;
    // The script runs in a child process. Its relative frames.log and shot.png end up in
    // r.child.directory, where the next line reads the log.
    r.child = in_child([&] { run_script(script, frames, imgui); }, true);
    std::istringstream log(child::read_file(r.child.directory + "/frames.log"));
    for (std::string line; std::getline(log, line);)
        r.frames.push_back(line);
    return r;
}

TEST(LauncherScript, PagesWaitsAShotAndQuit) {
    const ScriptRun r = script_run("view:settings;wait:3;shot:shot.png;quit");
    // 7 frame lines plus the header: the shot file first appears in frame 6, and quit sets result
    // 2 in frame 7, which ends the loop.
    ASSERT_EQ(r.frames.size(), 8u) << r.child.stderr_text;
    EXPECT_NE(r.frame(1).find("view 1 "), std::string::npos) << r.frame(1);
    EXPECT_NE(r.frame(5).find("shot 0"), std::string::npos) << r.frame(5);
    EXPECT_NE(r.frame(6).find("shot 1"), std::string::npos) << r.frame(6);
    EXPECT_NE(r.frame(6).find("result 0"), std::string::npos);
    EXPECT_NE(r.frame(7).find("result 2"), std::string::npos) << r.frame(7);
    EXPECT_NE(r.child.stderr_text.find("[dbg] script: 4 commands\n"), std::string::npos) << r.child.stderr_text;
    EXPECT_NE(r.child.stderr_text.find("[dbg] shot -> shot.png (320x240)\n"), std::string::npos) << r.child.stderr_text;

    int w = 0, h = 0, channels = 0;
    // The last argument, 3, forces RGB, so `at` steps 3 bytes per pixel. Row 0 is the image's top,
    // which matches the scissored red strip.
    stbi_uc* png = stbi_load((r.child.directory + "/shot.png").c_str(), &w, &h, &channels, 3);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    auto at = [&](int x, int y) { return png + (size_t(y) * size_t(w) + size_t(x)) * 3; };
    EXPECT_EQ(at(10, 0)[0], 255) << "red rows on top";
    EXPECT_EQ(at(10, 7)[0], 255);
    EXPECT_EQ(at(10, 7)[1], 0);
    EXPECT_EQ(at(10, 8)[0], 0) << "the rest is the cleared frame";
    EXPECT_EQ(at(10, 239)[0], 0);
    stbi_image_free(png);
}

TEST(LauncherScript, CommandsAndTheirArguments) {
    const struct {
        const char* script;
        std::vector<std::string> in_frame1;
    } cases[] = {
        {"player:9", {"player 7 "}},         {"player:x", {"player 0 "}},       {"player:-2", {"player 0 "}},
        {"size:200x150", {"size 200x150 "}}, {"size:0x150", {"size 320x240 "}}, {"view:credits", {"view 6 "}},
        {"capbtn:6", {"capture 1:6 "}},      {"caphk:3", {"hotkey 1:3 "}},
    };
    for (const auto& c : cases) {
        const ScriptRun r = script_run(c.script);
        for (const std::string& text : c.in_frame1)
            EXPECT_NE(r.frame(1).find(text), std::string::npos) << c.script << ": " << r.frame(1);
    }
    // One command per frame: wait:-5 takes frame 1, player:3 frame 2, the padded view name frame
    // 3, bogus frame 4, and the end of the script quits in frame 5.
    const ScriptRun r = script_run("wait:-5;player:3;view:settings ;bogus");
    EXPECT_NE(r.frame(2).find("player 3 "), std::string::npos) << "a negative wait skips no frame";
    EXPECT_NE(r.frame(3).find("view 0 "), std::string::npos) << "a trailing blank names no page";
    EXPECT_NE(r.child.stderr_text.find("[dbg] unknown command: bogus\n"), std::string::npos) << r.child.stderr_text;
    EXPECT_NE(r.frame(5).find("result 2"), std::string::npos) << "the script's end quits";
}

TEST(LauncherScript, CommandListLimits) {
    std::string seventy;
    for (int i = 0; i < 70; i++)
        seventy += i ? ";wait:0" : "wait:0";
    const ScriptRun many = script_run(seventy);
    EXPECT_NE(many.child.stderr_text.find("[dbg] script: 64 commands\n"), std::string::npos) << many.child.stderr_text;
    // Only 64 commands are kept. Each wait:0 takes one frame (frames 1 to 64), so the end of the
    // script quits in frame 65.
    EXPECT_EQ(many.first_frame_with("result 2"), 65);

    // Only empty commands: the debug hooks stay inactive, all 5 frames run without a quit, and the
    // log holds the header plus 5 lines.
    const ScriptRun none = script_run(";;;", 5);
    EXPECT_EQ(none.frame(0).substr(0, 8), "active 0");
    EXPECT_EQ(none.frames.size(), 6u) << "the launcher is left alone";
    EXPECT_EQ(none.child.stderr_text.find("[dbg]"), std::string::npos) << none.child.stderr_text;
}

TEST(LauncherScript, KeysAndFailedShots) {
    const std::string escape = " down:27/41 up:27/41";
    // Key names match in either case (Escape and escape give the same events in frames 2 and 3).
    // An unknown key and a shot into a missing folder are reported, and the player command in
    // frame 5 still runs.
    const ScriptRun r = script_run("key:Escape;key:escape;key:Nope;shot:missing/x.png;player:4");
    EXPECT_NE(r.frame(2).find("events" + escape), std::string::npos) << r.frame(2);
    EXPECT_NE(r.frame(3).find("events" + escape), std::string::npos) << r.frame(3);
    EXPECT_NE(r.child.stderr_text.find("[dbg] unknown key: Nope\n"), std::string::npos) << r.child.stderr_text;
    EXPECT_NE(r.child.stderr_text.find("[dbg] shot FAILED -> missing/x.png\n"), std::string::npos)
        << r.child.stderr_text;
    EXPECT_NE(r.frame(5).find("player 4 "), std::string::npos) << "the script goes on";
}

TEST(LauncherScript, AClickReachesAnImGuiButton) {
    // The button's centre: 60 + 50 and 80 + 20, giving the string "110,100".
    const std::string centre =
        std::to_string(int(kButtonX + kButtonW / 2)) + "," + std::to_string(int(kButtonY + kButtonH / 2));
    const ScriptRun r = script_run("wait:2;click:" + centre + ";wait:3;quit", 120, true);
    const int clicked = r.first_frame_with("clicked 1");
    // The window of 5 to 7 follows from the script: two waits, then the click, with the press and
    // release possibly landing over a few frames. A click at 5,5 lies outside the 60..160 by
    // 80..120 button and must never register.
    EXPECT_GE(clicked, 5) << "not before the click was injected";
    EXPECT_LE(clicked, 7);
    const ScriptRun away = script_run("wait:2;click:5,5;wait:3;quit", 120, true);
    EXPECT_EQ(away.first_frame_with("clicked 1"), 0) << "a click beside the button";
}

} // namespace
