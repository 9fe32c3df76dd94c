// The runtime menu drawn with Dear ImGui in a real window on the test
// display: layout by display size, the colours read back before the swap,
// and real SDL mouse and key events through ImGui's SDL backend (hover,
// clicks on rows and step buttons, the text editor, Resume).
#include "launcher/launcher_platform.h"
#include "platform/sdl3.h"
#include "tests/launcher/window_fixture.h"
#include "ui/launcher_imgui.h"
#include "ui/runtime_ui.h"
#include "ui/runtime_ui_labels.h"

#include <GL/gl.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Holds the state the menu callbacks read and write: volume starts at 50, gyro at 150 and
// smoothing at 0, and `commits` keeps each committed text in order.
struct Host {
    std::map<std::string, int> values{{"audio.volume", 50}, {"input.gyro_sensitivity", 150}, {"video.smooth", 0}};
    std::string name = "Ada";
    std::vector<std::string> commits;
};
// The callbacks ignore their `void*` argument and reach the fixture's Host through this pointer,
// so `open()` sets it before any menu exists.
Host* g_host;

// Returns 0 for a key that is not in the map; ValueTexts erases "audio.volume" and expects
// "Unavailable" from this path.
int get_value(void*, const SelkaRuntimeUiItem* item, int* out) {
    auto it = g_host->values.find(item->key);
    if (it == g_host->values.end())
        return 0;
    *out = it->second;
    return 1;
}
int set_value(void*, const SelkaRuntimeUiItem* item, int value) {
    g_host->values[item->key] = value;
    return 1;
}
// Always reports success, even for an empty name, so an empty string reaches the menu; ValueTexts
// expects "(not set)" for that case.
int get_text(void*, const SelkaRuntimeUiItem*, char* buffer, size_t capacity) {
    snprintf(buffer, capacity, "%s", g_host->name.c_str());
    return 1;
}
// Both records and replaces the name, so the Escape check can tell a dropped edit apart by the
// commit count and the unchanged name.
int commit_text(void*, const SelkaRuntimeUiItem*, const char* text) {
    g_host->commits.push_back(text);
    g_host->name = text;
    return 1;
}

// Volume and Name share the "Audio" section, so that section has two rows, the pair `row_centre`
// walks. Volume steps by 5 within 0..100, and Gyro steps by 10 within 10..400.
const SelkaRuntimeUiItem kItems[] = {
    {"video.smooth", "Video", "Smoothing", nullptr, SELKA_RUNTIME_UI_BOOL, 0, 1, 1, nullptr, 0, nullptr},
    {"audio.volume", "Audio", "Volume", "Set the mixer volume.", SELKA_RUNTIME_UI_INT_RANGE, 0, 100, 5, nullptr, 0,
     nullptr},
    {"player.name", "Audio", "Name", nullptr, SELKA_RUNTIME_UI_TEXT, 0, 0, 0, nullptr, 0, nullptr},
    {"input.gyro_sensitivity", "Input", "Gyro", nullptr, SELKA_RUNTIME_UI_INT_RANGE, 10, 400, 10, nullptr, 0,
     nullptr},
};

class RuntimeMenuImGui : public ::testing::Test {
  protected:
    Host host;
    SelkaRuntimeUi* ui = nullptr;
    // When its x is positive, `frame` overrides ImGui's DisplaySize after the backend sets it, so
    // the layout sees that size while the real window stays 1280 x 720.
    ImVec2 forced_display{0, 0};

    LauncherPlatform platform{};

    // Opens the 1280 x 720 window with ImGui on it and the menu open. Each
    // case runs in a child of its own (the parent never opens the display):
    // the driver keeps memory past a window's end.
    void open() {
        g_host = &host;
        ASSERT_TRUE(sdl3_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        window_test::open_exact(&platform, "runtime menu", 1280, 720);
        ASSERT_NE(platform.window, nullptr) << SDL_GetError();
        // The layout expectations in DesktopLayoutAndColours assume exactly these pixel sizes.
        ASSERT_EQ(platform.pixel_width, 1280);
        ASSERT_EQ(platform.pixel_height, 720);
        ImGui::CreateContext();
        // With no ini file, no saved window positions can shift the layout between runs.
        ImGui::GetIO().IniFilename = nullptr;
        ImGui::GetIO().Fonts->AddFontDefault();
        ImGui_ImplSDL2_InitForOpenGL(platform.window, platform.gl_context);
        ImGui_ImplOpenGL3_Init("#version 330");
        // The psx theme supplies the colours that DesktopLayoutAndColours reads back.
        ImGui::GetStyle() = launcher_style_for(launcher_theme_for("psx"));
        make_menu(0);
    }
    void make_menu(uint32_t layout) {
        // Replacing the previous menu lets a test rebuild it with other layout flags, as
        // DesktopLayoutAndColours does with `make_menu(1)`.
        selka_runtime_ui_destroy(ui);
        SelkaRuntimeUiDesc d{};
        d.title = "Runtime settings";
        d.subtitle = "Paused";
        d.items = kItems;
        // Matches the four entries of kItems.
        d.item_count = 4;
        d.get_value = get_value;
        d.set_value = set_value;
        d.get_text = get_text;
        d.commit_text = commit_text;
        d.console_id = "psx";
        d.accept_hint = "Enter / Cross";
        d.back_hint = "Esc / Circle";
        // The tests pass 0 for the desktop layout and 1 for the touch layout.
        d.layout_flags = layout;
        ui = selka_runtime_ui_create(&d);
        selka_runtime_ui_open(ui);
    }
    // One frame: events to the backend, the menu over a white clear; the
    // back buffer stays readable until the next frame.
    void frame(int count = 1) {
        for (int i = 0; i < count; i++) {
            SDL_Event e;
            while (SDL_PollEvent(&e))
                ImGui_ImplSDL2_ProcessEvent(&e);
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplSDL2_NewFrame();
            float synth_x, synth_y;
            // This runs after the SDL backend's NewFrame, so a synthetic hover position wins over
            // whatever the backend set.
            if (synth_pointer(&platform, &synth_x, &synth_y))
                ImGui::GetIO().MousePos = ImVec2(synth_x, synth_y);
            if (forced_display.x > 0)
                ImGui::GetIO().DisplaySize = forced_display;
            ImGui::NewFrame();
            selka_runtime_ui_render_imgui(ui);
            ImGui::Render();
            glViewport(0, 0, platform.pixel_width, platform.pixel_height);
            glClearColor(1, 1, 1, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            // Waits for drawing to finish so a following `rgb_at` reads the completed frame.
            glFinish();
            // The last frame is never presented, which keeps its back buffer available for
            // `rgb_at`.
            if (i + 1 < count)
                launcher_platform_present(&platform);
        }
    }
    void rgb_at(int x, int y, int out[3]) {
        unsigned char p[3] = {};
        // An alignment of 1 keeps the single 3-byte RGB read from being padded.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        // GL counts rows from the bottom, so y is flipped: in a 720-high window, y 10 reads row
        // 709.
        glReadPixels(x, platform.pixel_height - 1 - y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
        for (int k = 0; k < 3; k++)
            out[k] = p[k];
    }
    // Matches on a substring so child panes such as "##items" are found by their id. Only active
    // windows count, so a pane not drawn in the last frame yields null.
    static ImGuiWindow* window(const char* part) {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && strstr(w->Name, part))
                return w;
        return nullptr;
    }
    // Input goes out once the window takes it (window_test::focused).
    void focus() {
        window_test::wait_for_focus(&platform, [this] { frame(); });
    }
    void move_to(ImVec2 p) {
        focus();
        synth_hover(&platform, p.x, p.y);
        // The frames after the move let the new pointer position take effect before the caller
        // checks the menu state.
        frame(2);
    }
    void click(ImVec2 p) {
        move_to(p);
        // Press and release are sent in separate frames, as an ImGui button click completes on
        // release.
        sdl3_push_mouse_button(SDL_GetWindowID(platform.window), p.x, p.y, SDL_BUTTON_LEFT, true, 1);
        frame();
        sdl3_push_mouse_button(SDL_GetWindowID(platform.window), p.x, p.y, SDL_BUTTON_LEFT, false, 1);
        frame(2);
    }
    void key(SDL_Keycode k) {
        focus();
        sdl3_push_key(k, SDL_GetScancodeFromKey(k, nullptr), true);
        frame();
        sdl3_push_key(k, SDL_GetScancodeFromKey(k, nullptr), false);
        frame();
    }
    void type(const char* text) {
        focus();
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = SDL_GetWindowID(platform.window);
        // The text is truncated to fit the event's fixed text buffer.
        snprintf(e.text.text, sizeof e.text.text, "%s", text);
        SDL_PushEvent(&e);
        frame();
    }
    // The centre of row `row` of the items pane (rows of `heights`), and of
    // its "-" (k 0) and "+" (k 1) buttons.
    ImVec2 row_centre(const std::vector<float>& heights, int row, float x_from_right = -1) {
        ImGuiWindow* items = window("##items");
        const float sm = 8, line = ImGui::GetTextLineHeight();
        // Rows start below a header line, 8 of padding, a 1-pixel rule and 8 more. For rows {52,
        // 44} with line height L, row 1's centre is start + L + 17 + 52 + 8 + 22 = start + L + 99.
        float y = items->DC.CursorStartPos.y + line + sm + 1 + sm;
        for (int i = 0; i < row; i++)
            y += heights[i] + sm;
        // A negative offset aims 40 px into the row, on its label. Otherwise the point is measured
        // in from the pane's right work edge: 79 for "-" and 35 for "+" in PointerInteraction.
        const float x = x_from_right < 0 ? items->DC.CursorStartPos.x + 40 : items->WorkRect.Max.x - x_from_right;
        return ImVec2(x, y + heights[row] / 2);
    }
};

TEST_F(RuntimeMenuImGui, DesktopLayoutAndColours) {
    // Each case runs in a child process of its own, so the parent never opens the display.
    window_test::in_child([&] {
        open();
        frame(3);
        ImGuiWindow* w = window("##selka-runtime-ui");
        ASSERT_NE(w, nullptr);
        // The window is centred: (1280 - 780) / 2 = 250 and (720 - 672) / 2 = 24.
        EXPECT_EQ(w->Pos.x, 250);
        EXPECT_EQ(w->Pos.y, 24);
        EXPECT_EQ(w->Size.x, 780);
        EXPECT_EQ(w->Size.y, 672);
        ImGuiWindow* sections = window("##sections");
        ASSERT_NE(sections, nullptr) << "two panes";
        EXPECT_EQ(sections->Size.x, 190);
        int c[3];
        // (10, 10) lies outside the menu window, where the dimmed backdrop over the white clear
        // reads about 105.
        rgb_at(10, 10, c);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(c[k], 105, 2) << "the dimmed backdrop";
        // x 254 is 4 px inside the window's left edge at 250.
        rgb_at(254, 360, c);
        EXPECT_NEAR(c[0], 12, 3);
        EXPECT_NEAR(c[1], 14, 3);
        EXPECT_NEAR(c[2], 22, 3) << "the window background";

        // At 600 wide only the single content pane is drawn.
        forced_display = ImVec2(600, 720);
        frame(3);
        EXPECT_EQ(window("##sections"), nullptr) << "one pane at 600 wide";
        EXPECT_NE(window("##content"), nullptr);
        forced_display = ImVec2(0, 0);

        make_menu(1);
        frame(3);
        w = window("##selka-runtime-ui");
        // In the touch layout the window leaves 20 px on each side: 1280 - 1240 and 720 - 680 give
        // 40 each way.
        EXPECT_EQ(w->Size.x, 1240);
        EXPECT_EQ(w->Size.y, 680);
        ASSERT_NE(window("##sections"), nullptr);
        EXPECT_EQ(window("##sections")->Size.x, 280) << "touch layout";
    });
}

TEST_F(RuntimeMenuImGui, PointerInteraction) {
    window_test::in_child([&] {
        open();
        frame(3);
        // Hovering the second section shows its items, without a click.
        ImGuiWindow* sections = window("##sections");
        const float line = ImGui::GetTextLineHeight();
        // Aims at the centre of the second section entry, taking entries as one line high with 8
        // between them.
        move_to(ImVec2(sections->DC.CursorStartPos.x + 20, sections->DC.CursorStartPos.y + line + 8 + line / 2));
        EXPECT_EQ(ui->section_index, 1u) << "Audio";
        EXPECT_EQ(ui->in_section, 0);

        // Volume row: 44 high plus 8 for its description; the name row 44.
        const std::vector<float> rows{52, 44};
        click(row_centre(rows, 0));
        EXPECT_EQ(ui->in_section, 1);
        EXPECT_EQ(ui->item_cursor, 0u);
        // The first click only enters the section and selects its first item; it leaves the value
        // unchanged.
        EXPECT_EQ(host.values["audio.volume"], 50) << "a click on a range row changes nothing";
        click(row_centre(rows, 0, 16 + 38 + 6 + 19)); // "-"
        // One "-" at step 5 takes 50 to 45, and the two "+" clicks then take it to 55.
        EXPECT_EQ(host.values["audio.volume"], 45);
        click(row_centre(rows, 0, 16 + 19)); // "+"
        click(row_centre(rows, 0, 16 + 19));
        EXPECT_EQ(host.values["audio.volume"], 55);

        // The text row: a click opens the editor, "abc" and Enter commit.
        click(row_centre(rows, 1));
        ASSERT_EQ(ui->text_editing, 1);
        // The extra frames let the opened editor be in place before the text event arrives.
        frame(2);
        type("abc");
        key(SDLK_RETURN);
        EXPECT_EQ(host.commits, std::vector<std::string>{"abc"});
        EXPECT_EQ(ui->text_editing, 0);
        // Escape drops an edit and leaves the menu open.
        click(row_centre(rows, 1));
        ASSERT_EQ(ui->text_editing, 1);
        frame(2);
        type("zz");
        key(SDLK_ESCAPE);
        EXPECT_EQ(ui->text_editing, 0);
        EXPECT_EQ(host.commits.size(), 1u);
        EXPECT_EQ(host.name, "abc");
        EXPECT_EQ(ui->open, 1);

        // "Resume" at the window's bottom right closes.
        ImGuiWindow* w = window("##selka-runtime-ui");
        const float text_w = ImGui::CalcTextSize("Resume").x;
        // Resume is taken as text width plus 48 wide and one frame height tall, inset 24 from the
        // window's right and bottom edges; the click lands on its centre.
        click(ImVec2(w->Pos.x + w->Size.x - 24 - (text_w + 48) / 2, w->Pos.y + w->Size.y - 24 - ImGui::GetFrameHeight() / 2));
        EXPECT_EQ(ui->open, 0);
    });
}

TEST_F(RuntimeMenuImGui, ValueTexts) {
    window_test::in_child([&] {
        open();
        char text[128];
        const struct {
            int item;
            const char* expect;
        } cases[] = {{0, "Off"}, {1, "50"}, {2, "Ada"}, {3, "1.50x"}};
        for (const auto& c : cases) {
            runtime_ui_imgui_value_text(ui, kItems[c.item], text, sizeof text);
            EXPECT_STREQ(text, c.expect) << kItems[c.item].key;
        }
        host.name.clear();
        runtime_ui_imgui_value_text(ui, kItems[2], text, sizeof text);
        EXPECT_STREQ(text, "(not set)");
        host.values.erase("audio.volume");
        runtime_ui_imgui_value_text(ui, kItems[1], text, sizeof text);
        EXPECT_STREQ(text, "Unavailable");
        SelkaRuntimeUiItem action{"a", "S", "Act", nullptr, SELKA_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr};
        runtime_ui_imgui_value_text(ui, action, text, sizeof text);
        EXPECT_STREQ(text, "OPEN");
        // Nothing is drawn without a context or for a closed menu.
        ImGuiContext* context = ImGui::GetCurrentContext();
        // Rendering with no current ImGui context must return without drawing.
        ImGui::SetCurrentContext(nullptr);
        selka_runtime_ui_render_imgui(ui);
        ImGui::SetCurrentContext(context);
        selka_runtime_ui_close(ui);
        frame();
        // Once the menu is closed its window is not active in the frame, so the lookup returns
        // null.
        EXPECT_EQ(window("##selka-runtime-ui"), nullptr);
    });
}

} // namespace
