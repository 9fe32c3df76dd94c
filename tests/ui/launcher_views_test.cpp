// The launcher's pages and dialogs drawn headless and used through the
// mouse: the dashboard's columns and header, PLAY with its reasons and its
// hand-off to the mod provider, the confirmation modals, the setup progress
// modal, the first-run wizard and the in-window file browser.
#include "launcher/model_setup.h"
#include "mods/launcher_mods.h"
#include "tests/launcher/model_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "platform/sdl3.h"
#include "tests/ui/ui_fixture.h"
#include "ui/widgets.h"

#include <imgui_internal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

namespace fs = std::filesystem;
using model_test::FreshHost;
using model_test::host;
using ui_test::Frames;
using ui_test::last;

namespace {

// Each case runs in a folder of its own: the model writes sidecar files
// into the working directory and beside the executable, which an AppImage
// path in that folder stands for (not the test binary's build folder).
struct InTempDir : ::testing::Test {
    // Member order matters: `previous` reads the working directory before the constructor body
    // moves into `dir`.
    test_support::TempDir dir{"tarnis-ui"};
    std::string previous = fs::current_path().string();
    FreshHost fresh;
    // Optional, so the variable is set only after the constructor has moved into the temp folder.
    std::optional<test_support::ScopedEnv> appimage;
    InTempDir() {
        fs::current_path(dir.path);
        // APPIMAGE names a file in this folder, so files the model writes beside the executable
        // land here.
        appimage.emplace("APPIMAGE", file("runner.AppImage"));
        ui_test::reset_doubles();
        // Resets the picker's globals, which persist across tests.
        g_rom_picker = BuiltinRomPicker{};
        g_disc_slot_target = -1;
    }
    // The old directory is restored before the members are destroyed.
    ~InTempDir() override { fs::current_path(previous); }
    // Creates the parent folders and writes `text`, returning the absolute path; a name may hold
    // subfolders, e.g. "games/disc.cue".
    std::string file(const std::string& name, const std::string& text = "x") {
        const std::string path = dir.path + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        main_run::write_text(path, text);
        return path;
    }
};

// A model as this host fills it, with the fake verifiers.
struct Model {
    SelkaLauncherCConfig config = model_test::psx_config();
    SelkaLauncherCSettings settings = model_test::sane_settings();
    LauncherModel m;
    // With `setup`, the config requires setup and offers a BIOS, the state the wizard tests draw.
    explicit Model(bool setup = false, const SelkaLauncherCModCallbacks* mods = nullptr) {
        config.disc_verify = model_test::fake_disc_verify;
        config.bios_verify = model_test::fake_bios_verify;
        config.mod_provider = mods;
        if (setup) {
            config.setup_present = 1;
            config.setup_required = 1;
            config.offer_bios = 1;
        }
        settings.bios_path[0] = '\0';
        settings.skip_launcher = 0;
        // The host's BIOS is marked usable before launcher_model_init runs.
        host().bios.usable = 1;
        launcher_model_init(&m, &settings, &config, nullptr);
    }
};

// A disc the fake verifier recognises with `verdict`.
void choose_disc(LauncherModel* m, const std::string& path, int verdict) {
    // Clears the previous verification, so only serial, identified and verdict are set; tests use
    // verdict 1 for a good disc and 3 for one that fails verification.
    host().disc = SelkaLauncherCDiscVerify{};
    snprintf(host().disc.serial, sizeof host().disc.serial, "SLUS-99901");
    host().disc.identified = 1;
    host().disc.verdict = verdict;
    launcher_model_set_rom(m, path.c_str());
}


// Looks only at the items the probe recorded for the last frame drawn.
bool child_drawn(const char* id) {
    for (const test_probe::Item& i : test_probe::frame())
        if (i.kind == "child" && i.label == id)
            return true;
    return false;
}

// ---- layout -------------------------------------------------------------------------------

using LauncherLayout = InTempDir;

// A content-sized child scrolled out of its view lays nothing out; it keeps
// its height, so nothing jumps when it comes back.
TEST(ContentChild, KeepsItsHeightWhileOutOfSight) {
    // Four frames let the child settle its height. Offsetting it by 400 inside a 100-high view
    // hides it for four frames, and one frame back at offset 0 must report the settled height.
    const LauncherTheme theme = launcher_theme_for("psx");
    headless_imgui_begin(theme, 400, 300, nullptr);
    float height = -1;
    auto frame = [&](float offset) {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::BeginChild("view", ImVec2(200, 100));
        ImGui::Dummy(ImVec2(10, offset));
        ui::begin_content_child("c", 200, 10, true);
        height = ImGui::GetWindowHeight();
        ImGui::Dummy(ImVec2(100, 60));
        ui::end_content_child();
        ImGui::EndChild();
        ImGui::End();
        ImGui::Render();
    };
    for (int i = 0; i < 4; i++)
        frame(0);
    const float settled = height;
    EXPECT_GT(settled, 60.0f);
    for (int i = 0; i < 4; i++)
        frame(400);
    frame(0);
    EXPECT_FLOAT_EQ(height, settled) << "the child came back with another height";
    headless_imgui_end();
}

// At 819 wide only the stacked layout draws; at 820 the left column is 400 wide, the right starts
// at or after its right edge, and both tops match within half a unit.
TEST_F(LauncherLayout, DashboardStacksBelow820AndSplitsFrom820) {
    Model model;
    {
        Frames f(819);
        f.frame(&model.m, 2);
        EXPECT_FALSE(child_drawn("dash_l"));
    }
    Frames f(820);
    f.frame(&model.m, 2);
    const test_probe::Item* left = nullptr;
    const test_probe::Item* right = nullptr;
    for (const test_probe::Item& i : test_probe::frame()) {
        if (i.kind == "child" && i.label == "dash_l")
            left = &i;
        if (i.kind == "child" && i.label == "dash_r")
            right = &i;
    }
    ASSERT_TRUE(left && right);
    EXPECT_FLOAT_EQ(left->max.x - left->min.x, 400.0f);
    EXPECT_GE(right->min.x, left->max.x);
    EXPECT_NEAR(right->min.y, left->min.y, 0.5f);
}

// Only commit and last_error are set; every other callback stays null.
SelkaLauncherCModCallbacks fake_mods(int (*commit)(void*, const char*), const char* (*error)(void*)) {
    SelkaLauncherCModCallbacks c{};
    c.commit = commit;
    c.last_error = error;
    return c;
}

// Header buttons end at the content's right edge: 1100 - 24 = 1076. Settings is 110 by 34 and sits
// 6 left of Mods. Without a mod provider Settings takes the rightmost place, 24 + 1052 - 110 =
// 966, and no NETPLAY button draws.
TEST_F(LauncherLayout, HeaderButtonsAlignRight) {
    const SelkaLauncherCModCallbacks mods = fake_mods(nullptr, nullptr);
    Model with(false, &mods);
    Frames f;
    f.frame(&with.m, 2);
    const test_probe::Item* settings = f.find("Settings");
    const test_probe::Item* mods_button = f.find("Mods");
    ASSERT_TRUE(settings && mods_button);
    const float content_right = 1100.0f - 24.0f;
    EXPECT_FLOAT_EQ(mods_button->max.x, content_right);
    EXPECT_FLOAT_EQ(mods_button->min.x - settings->max.x, 6.0f);
    EXPECT_FLOAT_EQ(settings->max.x - settings->min.x, 110.0f);
    EXPECT_FLOAT_EQ(settings->max.y - settings->min.y, 34.0f);
    EXPECT_FLOAT_EQ(mods_button->max.x - mods_button->min.x, 110.0f);

    Model without;
    f.frame(&without.m, 2);
    ASSERT_TRUE(f.find("Settings"));
    EXPECT_EQ(f.find("Mods"), nullptr);
    EXPECT_FLOAT_EQ(f.find("Settings")->min.x, 24.0f + (1100.0f - 48.0f) - 110.0f);
    EXPECT_EQ(f.find("NETPLAY"), nullptr);
}

// Each case builds one blocker on a fresh model and reads the hover text of the disabled PLAY.
TEST_F(LauncherLayout, DisabledPlayExplainsWhy) {
    Frames f;
    {
        Model model;
        f.frame(&model.m, 2);
        EXPECT_EQ(f.hover(&model.m, "##play"), "Select a valid Disc first");
    }
    {
        Model model;
        choose_disc(&model.m, file("bad.cue"), 3);
        f.frame(&model.m, 2);
        EXPECT_EQ(f.hover(&model.m, "##play"), "Select a verified Disc first");
    }
    {
        Model model;
        model.m.offer_bios = true;
        model.m.bios_usable = false;
        f.frame(&model.m, 2);
        EXPECT_EQ(f.hover(&model.m, "##play"),
                  "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
    }
    {
        Model model;
        choose_disc(&model.m, file("good.cue"), 1);
        model.m.job_running = true;
        f.frame(&model.m, 2);
        EXPECT_EQ(f.hover(&model.m, "##play"), "Wait for the current setup job to finish");
    }
}

// Shared by the commit and last_error callbacks; each case resets it, so calls counts that case's
// commits only.
struct CommitAnswer {
    int result;
    const char* error;
    int calls;
    std::string path;
} g_commit;

int commit(void*, const char* path) {
    g_commit.calls++;
    g_commit.path = path;
    return g_commit.result;
}
const char* last_error(void*) {
    return g_commit.error;
}

// A failed commit with an empty or null error gets a generic status, and a non-empty error is
// shown as given; only success (commit 1) sets result 1 with no status. A failure's status must be
// drawn in the caution colour on the dashboard and on view 4, the Mods page.
TEST_F(LauncherLayout, PlayCommitsTheModsFirst) {
    const SelkaLauncherCModCallbacks mods = fake_mods(commit, last_error);
    const std::string disc = file("game.cue");
    struct Case {
        int result;
        const char* error;
        const char* status;
        int model_result;
    } cases[] = {{0, "", "The mod operation failed.", 0},
                 {0, nullptr, "The mod operation failed.", 0},
                 {0, "demo: the decoder is missing", "demo: the decoder is missing", 0},
                 {1, nullptr, "", 1}};
    for (const Case& c : cases) {
        Model model(false, &mods);
        choose_disc(&model.m, disc, 1);
        g_commit = {c.result, c.error, 0, ""};
        Frames f;
        f.frame(&model.m, 2);
        ASSERT_TRUE(f.click(&model.m, "##play"));
        EXPECT_EQ(g_commit.calls, 1);
        EXPECT_EQ(g_commit.path, disc);
        EXPECT_STREQ(model.m.status_text, c.status);
        EXPECT_EQ(model.m.result, c.model_result);
        if (c.model_result)
            continue;
        // The reason is drawn where the player pressed PLAY, and on the Mods page.
        f.frame(&model.m, 2);
        EXPECT_EQ(f.text_color(c.status), to_u32(f.theme.caution)) << "dashboard: " << c.status;
        launcher_model_set_view(&model.m, 4);
        f.frame(&model.m, 2);
        EXPECT_EQ(f.text_color(c.status), to_u32(f.theme.caution)) << "Mods page: " << c.status;
    }
}

// PLAY refused on any page with PLAY says why on that page, at once, and
// keeps the settings and the disc chosen at that PLAY for a close that
// follows; a later change is not part of it.
TEST_F(LauncherLayout, RefusedPlaySaysWhyOnItsPageAndKeepsTheChoices) {
    const SelkaLauncherCModCallbacks mods = fake_mods(commit, last_error);
    const std::string disc = file("game.cue");
    const char* const reason = "demo: the decoder is missing";
    const struct {
        int view;
        const char* page;
    } pages[] = {{0, "dashboard"}, {1, "Settings"}, {2, "Controller"}, {4, "Mods"}};
    // Views 0, 1, 2 and 4 are tried; the window width is 1600 at the click and changed to 1920
    // after it, so refused_settings must still hold 1600.
    for (const auto& page : pages) {
        Model model(false, &mods);
        choose_disc(&model.m, disc, 1);
        launcher_model_set_view(&model.m, page.view);
        model.m.settings.window_width = 1600;
        g_commit = {0, reason, 0, ""};
        Frames f;
        f.frame(&model.m, 2);
        // The reason must not show before PLAY is pressed.
        EXPECT_FALSE(f.has_text(reason)) << page.page;
        ASSERT_TRUE(f.click(&model.m, "##play")) << page.page;
        EXPECT_EQ(model.m.result, 0) << page.page;
        EXPECT_EQ(model.m.view, page.view) << page.page;
        EXPECT_EQ(f.text_color(reason), to_u32(f.theme.caution)) << page.page << " does not say why";
        model.m.settings.window_width = 1920;
        EXPECT_TRUE(model.m.play_refused) << page.page;
        EXPECT_EQ(model.m.refused_settings.window_width, 1600) << page.page;
        EXPECT_STREQ(model.m.refused_rom_path, disc.c_str()) << page.page;
    }
}

// A BIOS that needs generating blocks PLAY: the click opens the prompt and leaves result 0, and
// Cancel closes it.
TEST_F(LauncherLayout, PlayWithABlockingBiosAsksFirst) {
    Model model;
    choose_disc(&model.m, file("game.cue"), 1);
    model.m.offer_bios = true;
    model.m.bios_usable = true;
    model.m.bios_needs_generate = true;
    snprintf(model.m.settings.bios_path, sizeof model.m.settings.bios_path, "%s", file("retail.bin").c_str());
    ASSERT_TRUE(launcher_model_bios_blocks_play(&model.m));
    Frames f;
    f.frame(&model.m, 2);
    ASSERT_TRUE(f.click(&model.m, "##play"));
    EXPECT_EQ(model.m.result, 0);
    EXPECT_TRUE(model.m.bios_play_prompt_open);
    EXPECT_TRUE(f.has_text("The selected retail BIOS is not compiled into this build."));
    ASSERT_TRUE(f.click(&model.m, "Cancel"));
    EXPECT_FALSE(model.m.bios_play_prompt_open);
}

// Turning the option on asks first, and Cancel leaves it off. Confirming sets it to 1, and turning
// it off applies at once with no prompt.
TEST_F(LauncherLayout, SkipOnBootAsksOnlyWhenTurnedOn) {
    Model model;
    Frames f;
    f.frame(&model.m, 2);
    ASSERT_TRUE(f.click(&model.m, "Skip launcher on boot"));
    EXPECT_TRUE(model.m.skip_confirm_open);
    EXPECT_TRUE(f.has_text("skip_launcher"));
    ASSERT_TRUE(f.click(&model.m, "Cancel"));
    EXPECT_EQ(model.m.settings.skip_launcher, 0);
    EXPECT_FALSE(model.m.skip_confirm_open);
    ASSERT_TRUE(f.click(&model.m, "Skip launcher on boot"));
    ASSERT_TRUE(f.click(&model.m, "Skip on Boot"));
    EXPECT_EQ(model.m.settings.skip_launcher, 1);
    ASSERT_TRUE(f.click(&model.m, "Skip launcher on boot"));
    EXPECT_EQ(model.m.settings.skip_launcher, 0);
    EXPECT_FALSE(model.m.skip_confirm_open);
    EXPECT_FALSE(f.has_text("The launcher will no longer appear"));
}

TEST_F(LauncherLayout, RestoreDefaultsAsksAndRestores) {
    Model model;
    SelkaLauncherCSettings defaults = model_test::sane_settings();
    defaults.volume = 33;
    model.config.default_settings = &defaults;
    // The constructor already initialised the model, so it is initialised again to pick up the
    // defaults pointer.
    launcher_model_init(&model.m, &model.settings, &model.config, nullptr);
    model.m.settings.volume = 90;
    launcher_model_set_view(&model.m, 1);
    Frames f;
    f.frame(&model.m, 2);
    ASSERT_TRUE(f.click(&model.m, "Restore Defaults"));
    EXPECT_TRUE(model.m.restore_confirm_open);
    // The first click opened the modal; its own button is the last "Restore Defaults" drawn, on
    // top of the page's.
    ASSERT_TRUE(f.click_item(&model.m, last("Restore Defaults")));
    EXPECT_FALSE(model.m.restore_confirm_open);
    EXPECT_EQ(model.m.settings.volume, 33);
}

// Reports success without work; it only has to be set for the model to offer generation.
int fake_generate(const char*, char*, uint32_t, char*, uint32_t, SelkaProgressFn, void*) {
    return 1;
}

// ---- modals -------------------------------------------------------------------------------

using LauncherModals = InTempDir;

// With no disc, Generate & rebuild is drawn disabled with a reason. Use OpenBIOS ends the pending
// switch, clears the BIOS path and leaves no popup open.
TEST_F(LauncherModals, SwitchBiosWithoutADiscOffersOpenBiosOnly) {
    Model model;
    model.m.offer_bios = true;
    const std::string retail = file("retail.bin");
    model.m.setup_wizard_open = false;
    model.m.generate = fake_generate;
    model.m.bios_switch_pending = true;
    snprintf(model.m.bios_pending_path, sizeof model.m.bios_pending_path, "%s", retail.c_str());
    snprintf(model.m.settings.bios_path, sizeof model.m.settings.bios_path, "%s", retail.c_str());
    Frames f;
    f.frame(&model.m, 3);
    const test_probe::Item* generate = f.find("Generate & rebuild…");
    ASSERT_TRUE(generate);
    EXPECT_FALSE(generate->enabled);
    EXPECT_EQ(f.hover(&model.m, "Generate & rebuild…"), "Select a disc image first");
    ASSERT_TRUE(f.click(&model.m, "Use OpenBIOS"));
    EXPECT_FALSE(model.m.bios_switch_pending);
    EXPECT_STREQ(model.m.settings.bios_path, "");
    EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 0);
    EXPECT_EQ(f.find("Use OpenBIOS"), nullptr);
}

// The largest x of the draw data's vertices in one colour, or -1.
float rightmost(ImU32 colour) {
    // Scans every vertex of the last frame's draw lists; -1 stays when no vertex has that colour.
    float x = -1;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; l++)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            if (v.col == colour && v.pos.x > x)
                x = v.pos.x;
    return x;
}

// With no title the modal's heading is "Setup"; prepare_label and then job_title replace it.
TEST_F(LauncherModals, ProgressShowsTheJobAndCannotBeDismissed) {
    Model model(true);
    model.config.title = nullptr;
    launcher_model_init(&model.m, &model.settings, &model.config, nullptr);
    model.m.title = nullptr;
    model.m.job_running = true;
    Frames f;
    f.frame(&model.m, 3);
    EXPECT_TRUE(f.find("Setup"));
    EXPECT_TRUE(f.has_text("Please wait — this game is working. Do not close this window."));
    EXPECT_TRUE(f.has_text("Working…"));
    model.m.prepare_label = "Generate & rebuild…";
    f.frame(&model.m);
    EXPECT_TRUE(f.find("Generate & rebuild…"));
    snprintf(model.m.job_title, sizeof model.m.job_title, "Building the game");
    f.frame(&model.m);
    EXPECT_TRUE(f.find("Building the game"));

    const ImU32 caution = to_u32(f.theme.caution), accent = to_u32(f.theme.accent);
    struct {
        const char* status;
        ImU32 colour;
    } cases[] = {{"WARNING x", caution}, {"keep going … DO NOT stop", caution}, {"please do not close", accent}};
    for (const auto& c : cases) {
        snprintf(model.m.status_text, sizeof model.m.status_text, "%s", c.status);
        f.frame(&model.m);
        // The modal draws after the dashboard, whose game panel shows the line too.
        const test_probe::Item* shown = last(c.status);
        ASSERT_TRUE(shown) << c.status;
        EXPECT_EQ(shown->color, c.colour) << c.status;
    }
    // The modal offers no Cancel.
    EXPECT_EQ(f.find("Cancel"), nullptr);

    // At a fraction of 0.25 the bar's fill must end between 20% and 30% of the modal's content
    // width.
    model.m.job_fraction = 0.25f;
    f.frame(&model.m);
    ImGuiWindow* modal = ImGui::FindWindowByName("Setup progress");
    ASSERT_TRUE(modal);
    const float left = modal->Pos.x + modal->WindowPadding.x;
    const float width = modal->Size.x - modal->WindowPadding.x * 2;
    const float fill = rightmost(IM_COL32(230, 179, 0, 255));
    EXPECT_GE(fill, left + width * 0.20f);
    EXPECT_LT(fill, left + width * 0.30f);

    // Closed from outside, it opens again while the job runs.
    ImGui::ClosePopupToLevel(0, false);
    f.frame(&model.m, 2);
    ASSERT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1);
    EXPECT_STREQ(ImGui::GetCurrentContext()->OpenPopupStack[0].Window->Name, "Setup progress");
}

// Each confirmation opens from its flag, and its Cancel clears that flag.
TEST_F(LauncherModals, RebuildQuestionsAnswerTheirFlags) {
    Model model;
    model.m.pgo_confirm_open = true;
    Frames f;
    f.frame(&model.m, 3);
    EXPECT_TRUE(f.find("Start training"));
    EXPECT_EQ(f.text_color("Expect several minutes."), to_u32(f.theme.caution));
    ASSERT_TRUE(f.click(&model.m, "Cancel"));
    EXPECT_FALSE(model.m.pgo_confirm_open);
    model.m.fmv_timing_confirm_open = true;
    f.frame(&model.m, 3);
    EXPECT_TRUE(f.find("Generate & rebuild"));
    ASSERT_TRUE(f.click(&model.m, "Cancel"));
    EXPECT_FALSE(model.m.fmv_timing_confirm_open);
    EXPECT_EQ(f.find("Generate & rebuild"), nullptr);
}

// ---- wizard -------------------------------------------------------------------------------

using LauncherWizard = InTempDir;

// Step numbers start at 1 for the first offered step, so offering the BIOS pushes Disc image to 2
// and Generate to 3.
TEST_F(LauncherWizard, StepsAreNumberedByWhatIsOffered) {
    Model model(true);
    model.m.offer_bios = false;
    model.m.generate = fake_generate;
    model.m.build_required = true;
    Frames f;
    f.frame(&model.m, 3);
    EXPECT_TRUE(f.has_text("1. Disc image"));
    EXPECT_TRUE(f.has_text("2. Generate from disc"));
    model.m.offer_bios = true;
    f.frame(&model.m, 2);
    EXPECT_TRUE(f.has_text("1. PlayStation BIOS (optional)"));
    EXPECT_TRUE(f.has_text("2. Disc image"));
    EXPECT_TRUE(f.has_text("3. Generate from disc"));
}

// The extension is quoted as the file has it, e.g. ".IMG" stays upper case; a .cue gets no such
// line.
TEST_F(LauncherWizard, TrackImagesAreNamed) {
    struct {
        const char* name;
        const char* line;
    } cases[] = {{"x.bin", "You picked a track image (.bin)."}, {"y.IMG", "You picked a track image (.IMG)."}};
    for (const auto& c : cases) {
        Model model(true);
        choose_disc(&model.m, file(c.name), 1);
        Frames f;
        f.frame(&model.m, 3);
        EXPECT_TRUE(f.has_text(c.line)) << c.name;
    }
    Model model(true);
    choose_disc(&model.m, file("x.cue"), 1);
    Frames f;
    f.frame(&model.m, 3);
    EXPECT_FALSE(f.has_text("You picked a track image"));
}

// Both roster paths are missing. With no disc picked the finder is disabled with a reason; once
// slot 0 holds Disc 1 it finds Disc 2 in the same folder.
TEST_F(LauncherWizard, FindOtherDiscsNeedsOneDisc) {
    const std::string one = file("Game (Disc 1).cue"), two = file("Game (Disc 2).cue");
    const SelkaLauncherCDisc roster[2] = {{1, nullptr, "missing/Game (Disc 1).cue"},
                                          {2, nullptr, "missing/Game (Disc 2).cue"}};
    {
        Model model(true);
        model.config.discs = roster;
        model.config.disc_count = 2;
        launcher_model_init(&model.m, &model.settings, &model.config, nullptr);
        Frames f;
        f.frame(&model.m, 3);
        ASSERT_TRUE(f.find("Find other discs"));
        EXPECT_FALSE(f.find("Find other discs")->enabled);
        EXPECT_EQ(f.hover(&model.m, "Find other discs"), "Pick one disc first, then this looks for the rest.");
    }
    Model model(true);
    model.config.discs = roster;
    model.config.disc_count = 2;
    launcher_model_init(&model.m, &model.settings, &model.config, nullptr);
    launcher_model_set_disc_path(&model.m, 0, one.c_str());
    Frames f;
    f.frame(&model.m, 3);
    EXPECT_TRUE(f.has_text("1 of 2 located"));
    ASSERT_TRUE(f.click(&model.m, "Find other discs"));
    EXPECT_STREQ(model.m.status_text, "Located 1 more disc image(s).");
    EXPECT_STREQ(launcher_model_disc_path(&model.m, 1), two.c_str());
}

// Offering the toolchain makes step 0 the build-tools step with no disc step, and Back from step 1
// returns to it.
TEST_F(LauncherWizard, BuildToolsComeFirstWhenOffered) {
    Model model(true);
    model.m.offer_toolchain = true;
    model.m.setup_wizard_step = 0;
    Frames f;
    f.frame(&model.m, 3);
    EXPECT_TRUE(f.find("Build tools"));
    EXPECT_TRUE(f.find("Check tools##tc_next"));
    EXPECT_FALSE(f.has_text("Disc image"));
    model.m.setup_wizard_step = 1;
    f.frame(&model.m, 2);
    EXPECT_TRUE(f.find("Back"));
    ASSERT_TRUE(f.click(&model.m, "Back"));
    EXPECT_EQ(model.m.setup_wizard_step, 0);
}

TEST_F(LauncherWizard, LongPathsKeepTheirTail) {
    Model model(true);
    const std::string deep = dir.path + "/" + std::string(120, 'd') + "/bios/SCPH1001.BIN";
    host().bios.usable = 1;
    // The path handed to file() is the part after the temp folder and its slash.
    launcher_model_request_bios_path(&model.m, file(deep.substr(dir.path.size() + 1)).c_str());
    ASSERT_STREQ(model.m.settings.bios_path, deep.c_str());
    Frames f;
    f.frame(&model.m, 3);
    const test_probe::Item* shown = nullptr;
    for (const test_probe::Item& i : test_probe::frame())
        if (i.kind == "text" && i.label.rfind("…", 0) == 0 && i.label.find("SCPH1001.BIN") != std::string::npos)
            shown = &i;
    ASSERT_TRUE(shown);
    EXPECT_LE(shown->max.x - shown->min.x, 300.0f);
    EXPECT_EQ(deep.compare(deep.size() - (shown->label.size() - 3), std::string::npos, shown->label.substr(3)), 0);
}

// Quit sets result 2.
TEST_F(LauncherWizard, QuitEndsTheLauncher) {
    Model model(true);
    Frames f;
    f.frame(&model.m, 3);
    ASSERT_TRUE(f.click(&model.m, "Quit"));
    EXPECT_EQ(model.m.result, 2);
}

// Widths in bytes: each byte one unit, "…" three.
float bytes(const char* s) {
    return float(strlen(s));
}

bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; any
        // other lead byte fails. E.g. ë is C3 AB, and C3 >> 5 is 6, so 2 bytes.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; k++)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

// A width of 3 + 8 fits "…" and the 8-byte "disc.cue". Every width from 0 to 4 past the full
// length must give valid UTF-8, never splitting ë or the Japanese characters, and either the whole
// path or "…" and a tail of it.
TEST(LauncherElide, KeepsTheLongestWholeTail) {
    EXPECT_EQ(elide_left_measured("/a/short", 100, bytes), "/a/short");
    EXPECT_EQ(elide_left_measured("/home/player/games/disc.cue", 3 + 8, bytes), "…disc.cue");
    const std::string path = "/home/zoë/ゲーム/日本/disc 1.cue";
    for (float w = 0; w <= float(path.size()) + 4; w += 1) {
        const std::string shown = elide_left_measured(path.c_str(), w, bytes);
        EXPECT_TRUE(valid_utf8(shown)) << w;
        if (shown != path) {
            EXPECT_EQ(shown.rfind("…", 0), 0u) << w;
            EXPECT_EQ(path.compare(path.size() - (shown.size() - 3), std::string::npos, shown.substr(3)), 0) << w;
        }
    }
}

// ---- file browser -------------------------------------------------------------------------

using LauncherBrowser = InTempDir;

TEST_F(LauncherBrowser, PatternsMatchFileNamesWithoutCase) {
    const char* const disc[] = {"*.cue", "*.bin", "*.car"};
    // Patterns match the file name, ignoring case: "/d.cue/readme" fails because its name is
    // readme, and ".cue.bak" fails the suffix.
    request_file_picker(nullptr, Game, nullptr, disc, 3, nullptr, false);
    for (const char* yes : {"/d/GAME.CUE", "track.Bin", "x/y.car"})
        EXPECT_TRUE(builtin_picker_matches(yes)) << yes;
    for (const char* no : {"/d/game.cue.bak", "readme", "/d.cue/readme"})
        EXPECT_FALSE(builtin_picker_matches(no)) << no;
    const char* const star[] = {"*"};
    const char* const star_dot[] = {"*.*"};
    const char* const exact[] = {"gba_bios.bin"};
    // An empty list, "*" and "*.*" all match the extensionless readme, while a plain name matches
    // only a whole file name.
    request_file_picker(nullptr, Game, nullptr, nullptr, 0, nullptr, false);
    EXPECT_TRUE(builtin_picker_matches("readme"));
    request_file_picker(nullptr, Game, nullptr, star, 1, nullptr, false);
    EXPECT_TRUE(builtin_picker_matches("readme"));
    request_file_picker(nullptr, Game, nullptr, star_dot, 1, nullptr, false);
    EXPECT_TRUE(builtin_picker_matches("readme"));
    request_file_picker(nullptr, Game, nullptr, exact, 1, nullptr, false);
    EXPECT_TRUE(builtin_picker_matches("/x/GBA_BIOS.BIN"));
    EXPECT_FALSE(builtin_picker_matches("/x/a_gba_bios.bin"));
}

// Folders come first, then names compared without case, so A.bin, a.cue, b.bin; notes.txt is
// filtered out, and a missing folder sets failed.
TEST_F(LauncherBrowser, FoldersFirstThenNamesWithoutCase) {
    for (const char* name : {"b.bin", "A.bin", "a.cue", "notes.txt"})
        file(name);
    fs::create_directories(dir.path + "/zeta");
    const char* const disc[] = {"*.cue", "*.bin"};
    request_file_picker(nullptr, Game, nullptr, disc, 2, nullptr, false);
    bool failed = true;
    const std::vector<PickerEntry> list = builtin_picker_list(dir.path.c_str(), &failed);
    EXPECT_FALSE(failed);
    std::vector<std::string> names;
    for (const PickerEntry& e : list)
        names.push_back(fs::path(e.path).filename().string() + (e.is_dir ? "/" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"zeta/", "A.bin", "a.cue", "b.bin"}));
    builtin_picker_list((dir.path + "/none").c_str(), &failed);
    EXPECT_TRUE(failed);
}

// Sets the variable for its lifetime and unsets it on destruction.
struct Env {
    std::string name;
    explicit Env(const char* n, const std::string& value) : name(n) { setenv(n, value.c_str(), 1); }
    ~Env() { unsetenv(name.c_str()); }
};

// A BIOS pick opens at the saved BIOS's folder with that file selected. A game pick follows
// SELKA_DISC_HINT when it names a file. A disc slot, or a hint naming a folder, falls back to
// HOME. With no hint file, SELKA_APPIMAGE_PATH's folder is used with nothing selected.
TEST_F(LauncherBrowser, StartsWhereTheChoiceLikelyIs) {
    const std::string bios = file("bios/scph.bin"), hint = file("discs/hint.cue");
    fs::create_directories(dir.path + "/home");
    Env home("HOME", dir.path + "/home");
    Model model;
    snprintf(model.m.settings.bios_path, sizeof model.m.settings.bios_path, "%s", bios.c_str());
    request_file_picker(&model.m, Bios, nullptr, nullptr, 0, nullptr, false);
    EXPECT_EQ(std::string(g_rom_picker.directory), dir.path + "/bios");
    EXPECT_EQ(std::string(g_rom_picker.selected), bios);
    EXPECT_TRUE(g_rom_picker.focus_file);
    EXPECT_STREQ(g_rom_picker.title, "Select BIOS file");

    {
        Env disc_hint("SELKA_DISC_HINT", hint);
        request_file_picker(&model.m, Game, nullptr, nullptr, 0, nullptr, false);
        EXPECT_EQ(std::string(g_rom_picker.directory), dir.path + "/discs");
        EXPECT_EQ(std::string(g_rom_picker.selected), hint);
        // A disc slot skips the model's and the hint's files.
        request_file_picker(&model.m, DiscSlot, nullptr, nullptr, 0, nullptr, false);
        EXPECT_EQ(std::string(g_rom_picker.directory), dir.path + "/home");
        EXPECT_STREQ(g_rom_picker.selected, "");
    }
    {
        Env disc_hint("SELKA_DISC_HINT", dir.path + "/discs");
        request_file_picker(&model.m, Game, nullptr, nullptr, 0, nullptr, false);
        EXPECT_EQ(std::string(g_rom_picker.directory), dir.path + "/home");
    }
    Env appimage("SELKA_APPIMAGE_PATH", dir.path + "/discs/Game.AppImage");
    request_file_picker(&model.m, Game, nullptr, nullptr, 0, nullptr, false);
    EXPECT_EQ(std::string(g_rom_picker.directory), dir.path + "/discs");
    EXPECT_STREQ(g_rom_picker.selected, "");
}

TEST_F(LauncherBrowser, WalksChoosesAndRefuses) {
    Model model;
    const std::string cue = file("games/disc.cue");
    request_file_picker(&model.m, Game, "Select Disc", nullptr, 0, nullptr, false);
    snprintf(g_rom_picker.directory, sizeof g_rom_picker.directory, "games");
    Frames f;
    f.frame(&model.m, 3);
    // With the relative directory "games", Up leaves the directory unchanged.
    ASSERT_TRUE(f.click(&model.m, "Up"));
    EXPECT_STREQ(g_rom_picker.directory, "games");
    // A typed file that does not exist.
    snprintf(g_rom_picker.selected, sizeof g_rom_picker.selected, "%s/games/nothing.cue", dir.path.c_str());
    // A typed path to a missing file is refused with a message, and the browser stays open.
    ASSERT_TRUE(f.click(&model.m, "Use selected file"));
    EXPECT_STREQ(g_rom_picker.message, "Select an existing file matching this game's file types.");
    EXPECT_TRUE(g_rom_picker.open);
    // Clicking the folder, then the file, then using it.
    snprintf(g_rom_picker.directory, sizeof g_rom_picker.directory, "%s", dir.path.c_str());
    f.frame(&model.m, 2);
    ASSERT_TRUE(f.click(&model.m, "[Folder] games"));
    ASSERT_TRUE(f.click(&model.m, "disc.cue"));
    EXPECT_EQ(std::string(g_rom_picker.selected), cue);
    ASSERT_TRUE(f.click(&model.m, "Use selected file"));
    EXPECT_FALSE(g_rom_picker.open);
    EXPECT_STREQ(launcher_model_rom_path(&model.m), cue.c_str());
}

// A double click on a folder opens it and picks nothing, though its second
// click lands where the folder's first file shows by then. A double click on
// a file picks it, as a click does; the folder's rows take clicks after.
TEST_F(LauncherBrowser, ADoubleClickOnAFolderOpensItAndPicksNothing) {
    Model model;
    const std::string clip = file("home/Downloads/clip.bin");
    const std::string other = file("home/Downloads/other.bin");
    const char* const bios[] = {"*.bin", "*.rom"};
    request_file_picker(&model.m, Bios, nullptr, bios, 2, nullptr, false);
    snprintf(g_rom_picker.directory, sizeof g_rom_picker.directory, "%s/home", dir.path.c_str());
    g_rom_picker.selected[0] = '\0';
    Frames f;
    f.frame(&model.m, 3);
    // The folder row's position is saved so the second click's landing spot can be compared with
    // the new listing.
    const test_probe::Item* folder = f.find("[Folder] Downloads");
    ASSERT_TRUE(folder);
    const ImVec2 folder_row = folder->min;
    ASSERT_TRUE(f.double_click(&model.m, "[Folder] Downloads"));
    EXPECT_EQ(std::string(g_rom_picker.directory), dir.path + "/home/Downloads");
    const test_probe::Item* first = f.find("clip.bin");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->min.y, folder_row.y) << "the second click landed on clip.bin's row";
    EXPECT_STREQ(g_rom_picker.selected, "") << "the second click picked a file";

    // Thirty frames pass the double-click time, so the next clicks start fresh.
    f.frame(&model.m, 30); // past the double-click time
    ASSERT_TRUE(f.double_click(&model.m, "other.bin"));
    EXPECT_EQ(std::string(g_rom_picker.selected), other);
    f.frame(&model.m, 30);
    ASSERT_TRUE(f.click(&model.m, "clip.bin"));
    EXPECT_EQ(std::string(g_rom_picker.selected), clip);
}

// Cancelling a disc-slot pick closes the browser but leaves g_disc_slot_target at 1; the later
// game pick sets the rom path and leaves slot 1 empty.
TEST_F(LauncherBrowser, CancelledDiscSlotLeavesTheRosterAlone) {
    const SelkaLauncherCDisc roster[2] = {{1, nullptr, "a.cue"}, {2, nullptr, "b.cue"}};
    Model model;
    model.config.discs = roster;
    model.config.disc_count = 2;
    launcher_model_init(&model.m, &model.settings, &model.config, nullptr);
    const std::string chosen = file("game.cue");
    g_disc_slot_target = 1;
    request_file_picker(&model.m, DiscSlot, nullptr, nullptr, 0, nullptr, false);
    Frames f;
    f.frame(&model.m, 3);
    ASSERT_TRUE(f.click(&model.m, "Cancel"));
    EXPECT_FALSE(g_rom_picker.open);
    EXPECT_EQ(g_disc_slot_target, 1);
    request_file_picker(&model.m, Game, nullptr, nullptr, 0, nullptr, false);
    snprintf(g_rom_picker.selected, sizeof g_rom_picker.selected, "%s", chosen.c_str());
    f.frame(&model.m, 3);
    ASSERT_TRUE(f.click(&model.m, "Use selected file"));
    // The game choice goes to the model as a game (which files it under the
    // selected disc); the cancelled slot's target is never filled.
    EXPECT_STREQ(model.m.disc_paths[1], "");
    EXPECT_STREQ(launcher_model_rom_path(&model.m), chosen.c_str());
}

// Answer 1 applies the native path, and 0 leaves the rom empty with the built-in browser closed.
// Only -1 opens the built-in browser, and every request asked the native dialog, 3 in all.
TEST_F(LauncherBrowser, TheNativeDialogComesFirst) {
    Model model;
    const std::string cue = file("native.cue");
    ui_test::g_native_available = true;
    ui_test::g_native_path = cue;
    ui_test::g_native_answer = 1;
    request_file_picker(&model.m, Game, "Select Disc", nullptr, 0, nullptr, false);
    EXPECT_STREQ(launcher_model_rom_path(&model.m), cue.c_str());
    EXPECT_FALSE(g_rom_picker.open);

    Model other;
    ui_test::g_native_answer = 0;
    request_file_picker(&other.m, Game, "Select Disc", nullptr, 0, nullptr, false);
    EXPECT_STREQ(launcher_model_rom_path(&other.m), "");
    EXPECT_FALSE(g_rom_picker.open);

    ui_test::g_native_answer = -1;
    request_file_picker(&other.m, Game, "Select Disc", nullptr, 0, nullptr, false);
    EXPECT_TRUE(g_rom_picker.open);
    EXPECT_EQ(ui_test::g_native_asked, 3);
}

TEST(LauncherNames, CaseInsensitiveCompareAndRegistry) {
    // Compares whole strings without case; a null side compares unequal.
    EXPECT_EQ(lps_streq_ci(".BIN", ".bin"), 1);
    EXPECT_EQ(lps_streq_ci(".bin", ".bins"), 0);
    EXPECT_EQ(lps_streq_ci(".bin", nullptr), 0);
    EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
    EXPECT_EQ(launcher_panel_find("Game"), nullptr);
    // "controller_config" is the registry's last panel: the entry after it has a null id.
    const LauncherPanel* last = launcher_panel_find("controller_config");
    ASSERT_TRUE(last);
    EXPECT_EQ(last[1].id, nullptr);
    EXPECT_FALSE(launcher_panel_available(nullptr, nullptr));
}

// Backslashes become slashes, an absolute path stays as it is, and a relative one is joined to
// SDL's base path with one slash between.
TEST(LauncherAssets, PathsResolveBesideTheExecutable) {
    std::string out;
    asset(out, "C:\\x\\y.tga");
    EXPECT_EQ(out, "C:/x/y.tga");
    asset(out, "/a/b");
    EXPECT_EQ(out, "/a/b");
    asset(out, "assets\\img\\pad.tga");
    char* base = SDL_GetBasePath();
    ASSERT_TRUE(base);
    std::string expected = base;
    SDL_free(base);
    if (!expected.empty() && expected.back() != '/')
        expected += '/';
    EXPECT_EQ(out, expected + "assets/img/pad.tga");
}

} // namespace

namespace {

TEST(LauncherFonts, AtlasCarriesTheLauncherGlyphs) {
    ui_test::Frames f;
    launcher_build_fonts(f.theme, TARNIS_ASSETS_FONTS);
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    // 0x2026 is the "…" that elided paths start with.
    for (ImWchar c : {ImWchar(0x2026), ImWchar(0x3042), ImWchar(0x25B6), ImWchar('A')})
        EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    EXPECT_FLOAT_EQ(font->FontSize, 18.0f);

    // An empty fonts folder leaves a single font config, ImGui's built-in ProggyClean, which lacks
    // the 0x3042 glyph.
    test_support::TempDir empty("tarnis-fonts");
    launcher_build_fonts(f.theme, empty.path.c_str());
    ASSERT_EQ(ImGui::GetIO().Fonts->ConfigData.Size, 1);
    EXPECT_NE(std::string(ImGui::GetIO().Fonts->ConfigData[0].Name).find("ProggyClean"), std::string::npos);
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(0x3042), nullptr);
}

} // namespace
