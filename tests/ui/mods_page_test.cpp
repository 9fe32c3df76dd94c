// The Mods page, its option editors and author links, and the assist tools
// and credits pages, drawn headless over a recording mod provider and used
// through ImGui's mouse and text input. The native file dialog is a
// recording double.
#include "tests/launcher/model_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/headless_imgui.h"
#include "tests/ui/mods_fake.h"
#include "platform/sdl3.h"
#include "ui/mods_page.h"
#include "ui/test_probe.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <stdint.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using mods_fake::FakeMods;
using mods_fake::put;

namespace {

// ---- the native dialog double -------------------------------------------------------------

struct PickCall {
    std::string title;
    std::vector<std::string> patterns;
    // True when the caller passed no pattern list at all; folder picks always record true.
    bool patterns_null;
    std::string description; // "<none>" for a null one
    // Set only by `launcher_pick_folder`.
    bool folder;
};
// Every dialog request in call order; the fixture constructor empties it before each case.
std::vector<PickCall> g_picks;
std::string g_pick_answer; // empty: cancelled

} // namespace

// The desktop has a dialog, so the launcher's own browser stays closed.
extern "C" int launcher_native_file_picker_available(void) {
    return 1;
}

// Records the request, then copies the prepared answer into `out`, truncated to `size`. The result
// is 1 only for a non-empty answer, so clearing `g_pick_answer` acts as a cancel.
extern "C" int launcher_try_pick_file(const char* title, const char* const* patterns, int count,
                                      const char* description, char* out, int size) {
    PickCall call{title ? title : "", {}, patterns == nullptr, description ? description : "<none>", false};
    // A null list records no patterns and sets `patterns_null`, so cases can tell "no filter" from
    // an empty one.
    for (int i = 0; patterns && i < count; i++)
        call.patterns.push_back(patterns[i]);
    g_picks.push_back(call);
    snprintf(out, size_t(size), "%s", g_pick_answer.c_str());
    return g_pick_answer.empty() ? 0 : 1;
}

// Forwards to the non-blocking variant, so either entry point records the same way.
extern "C" int launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                                  char* out, int size) {
    return launcher_try_pick_file(title, patterns, count, description, out, size);
}

extern "C" int launcher_pick_folder(const char* title, char* out, int size) {
    g_picks.push_back({title ? title : "", {}, true, "<none>", true});
    snprintf(out, size_t(size), "%s", g_pick_answer.c_str());
    return g_pick_answer.empty() ? 0 : 1;
}

namespace {

// ---- a page drawn headless ----------------------------------------------------------------

struct Page : ::testing::Test {
    // The constructor moves the working directory into this temporary directory, so any file the
    // page writes lands there; `previous` restores it in the destructor.
    test_support::TempDir dir{"tarnis-mods-page"};
    // Members are initialised before the constructor body changes directory, so this captures the
    // directory the run started in.
    std::string previous = fs::current_path().string();
    LauncherTheme theme = launcher_theme_for("psx");
    SelkaLauncherCConfig config = model_test::psx_config();
    SelkaLauncherCSettings settings = model_test::sane_settings();
    LauncherModel m;
    FakeMods mods;
    // Derived fixtures replace this to draw another page with the same helpers.
    void (*draw)(LauncherModel*, const LauncherTheme&) = draw_mods;

    // The order matters: change directory, clear the dialog double, start the headless context at
    // 1100x880 and arm the probe before any frame. The mouse starts in the top-left corner, away
    // from any widget.
    Page() {
        fs::current_path(dir.path);
        g_picks.clear();
        g_pick_answer.clear();
        headless_imgui_begin(theme, 1100, 880, nullptr);
        test_probe::arm(true);
        ImGui::GetIO().MousePos = ImVec2(1, 1);
    }
    // Undoes the constructor in reverse order.
    ~Page() override {
        test_probe::arm(false);
        headless_imgui_end();
        fs::current_path(previous);
    }
    // The model as launcher_model_init fills it, with `provider` as the table.
    void init(const SelkaLauncherCModCallbacks* provider) {
        // The page keeps the table pointer, so a local table copy must stay in scope for every
        // frame drawn after this. A second call re-initialises the whole model.
        config.mod_provider = provider;
        launcher_model_init(&m, &settings, &config, nullptr);
    }
    void init() { init(mods.provider()); }

    // Each frame draws the page into one undecorated window covering the display, between the
    // probe's frame markers. The probe's item list therefore describes the last frame drawn. The
    // fixed 1/60 s step keeps timing the same in every run.
    void frame(int count = 1) {
        for (int i = 0; i < count; i++) {
            ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
            ImGui::NewFrame();
            test_probe::begin_frame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("##page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            draw(&m, theme);
            ImGui::End();
            ImGui::Render();
            test_probe::end_frame();
        }
    }
    const test_probe::Item* find(const char* label, const char* kind = nullptr) {
        return test_probe::find(label, kind);
    }
    // Moving, pressing and releasing each take their own frame, because ImGui reads a click from
    // the change in mouse state between frames. The two frames after the release let the page draw
    // the result of the click.
    void click_at(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame(2);
    }
    // Returns false for a missing or disabled item, so `ASSERT_TRUE(click(...))` fails on a
    // greyed-out button instead of clicking nothing.
    bool click(const char* label, const char* kind = nullptr) {
        const test_probe::Item* item = find(label, kind);
        if (!item || !item->enabled)
            return false;
        click_at(ImVec2((item->min.x + item->max.x) * 0.5f, (item->min.y + item->max.y) * 0.5f));
        return true;
    }
    // Clicks into a field, types `text` over what it shows and clicks away.
    bool type_into(const char* label, const char* text, int nth = 0) {
        const test_probe::Item* item = nth_item(label, nth);
        if (!item)
            return false;
        // The click lands 12 px inside the left edge, inside the text area rather than on any side
        // buttons.
        click_at(ImVec2(item->min.x + 12, (item->min.y + item->max.y) * 0.5f));
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frame(2);
        // Clicking the bottom-right corner of the 1100x880 display leaves the field, which is when
        // editors commit.
        click_at(ImVec2(1090, 875));
        return true;
    }
    // The nth item with that label; a label "##x" also finds "shown##x".
    const test_probe::Item* nth_item(const char* label, int nth) {
        const std::string id = label;
        for (const test_probe::Item& item : test_probe::frame()) {
            const bool suffix = id.rfind("##", 0) == 0 && item.label.size() >= id.size() &&
                                item.label.compare(item.label.size() - id.size(), id.size(), id) == 0;
            // Post-decrement: with nth = 1, the first match compares 1, the second compares 0 and
            // is returned.
            if ((item.label == id || item.visible() == id || suffix) && nth-- == 0)
                return &item;
        }
        return nullptr;
    }
    // A missing item returns a "<no ...>" marker rather than "", so an expected-empty tooltip
    // check cannot pass by accident. Otherwise it returns the first tooltip's label after
    // hovering, or "" when none is drawn.
    std::string hover(const char* label) {
        const test_probe::Item* item = find(label);
        if (!item)
            return std::string("<no ") + label + ">";
        ImGui::GetIO().MousePos = ImVec2((item->min.x + item->max.x) * 0.5f, (item->min.y + item->max.y) * 0.5f);
        frame(3);
        for (const test_probe::Item& i : test_probe::frame())
            if (i.kind == "tooltip")
                return i.label;
        return "";
    }
    // The visible labels of the frame's items of one kind, in drawing order.
    std::vector<std::string> labels(const char* kind) {
        std::vector<std::string> out;
        for (const test_probe::Item& item : test_probe::frame())
            if (item.kind == kind)
                out.push_back(item.visible());
        return out;
    }
    // The names of the listed features (the first line of each row).
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (const std::string& label : labels("selectable"))
            out.push_back(label.substr(0, label.find('\n')));
        return out;
    }
};

using V = std::vector<std::string>;

// ---- entry and view choice ----------------------------------------------------------------

using ModsPage = Page;

TEST_F(ModsPage, DrawsNothingWithoutProviderOrRomPatch) {
    init(nullptr);
    frame(2);
    // The probe recorded not a single item: with neither a provider nor the ROM patch offer, the
    // page draws nothing.
    EXPECT_TRUE(test_probe::frame().empty());
    draw_mods(nullptr, theme); // no model: nothing, no crash
}

TEST_F(ModsPage, RomPatchWithoutProviderDrawsOnlyItsBlock) {
    config.offer_rom_patch = 1;
    init(nullptr);
    frame(2);
    ASSERT_NE(find("##rom_patch", "child"), nullptr);
    EXPECT_NE(find("Enable ROM patch"), nullptr);
    EXPECT_NE(test_probe::find_text("No patch selected"), nullptr);
    // `find` has no null check here, so the button must exist; only its enabled state is under
    // test.
    EXPECT_FALSE(find("Clear")->enabled) << "no path to clear";
    EXPECT_EQ(find("Features"), nullptr);
    EXPECT_EQ(find("##mod_search"), nullptr);
}

TEST_F(ModsPage, AProviderLackingAFeatureSlotShowsPackagesForGood) {
    // Each entry removes one of the five feature slots from a copy of the table, so every slot is
    // shown to be required on its own.
    const std::vector<std::function<void(SelkaLauncherCModCallbacks&)>> drop = {
        [](SelkaLauncherCModCallbacks& t) { t.feature_count = nullptr; },
        [](SelkaLauncherCModCallbacks& t) { t.feature_get = nullptr; },
        [](SelkaLauncherCModCallbacks& t) { t.feature_option_get = nullptr; },
        [](SelkaLauncherCModCallbacks& t) { t.feature_enable = nullptr; },
        [](SelkaLauncherCModCallbacks& t) { t.feature_set_option = nullptr; },
    };
    mods.add_package("p", "Package P");
    for (size_t i = 0; i < drop.size(); i++) {
        // A copy per case keeps the fake's own table complete for the `init()` after the loop.
        SelkaLauncherCModCallbacks table = *mods.provider();
        drop[i](table);
        init(&table);
        frame(2);
        EXPECT_EQ(find("Features"), nullptr) << "slot " << i;
        EXPECT_EQ(find("Installed packages"), nullptr) << "slot " << i;
        EXPECT_TRUE(m.mod_show_packages) << "slot " << i;
        // The package record's `enabled` field is 0 from `add_package`, hence the "[disabled]" tag
        // in the package-only view.
        EXPECT_NE(find("Package P\n1.0  [disabled]"), nullptr) << "slot " << i;
        EXPECT_NE(find("Enabled", "checkbox"), nullptr) << "slot " << i;
    }
    // With all five the radio buttons choose.
    init();
    frame(2);
    EXPECT_FALSE(m.mod_show_packages);
    ASSERT_TRUE(click("Installed packages"));
    EXPECT_TRUE(m.mod_show_packages);
    EXPECT_NE(find("Package P\n1.0"), nullptr) << "no [enabled] tags for a feature provider";
    EXPECT_EQ(find("Enabled", "checkbox"), nullptr);
    ASSERT_TRUE(click("Features"));
    EXPECT_FALSE(m.mod_show_packages);
}

// A package the provider marks as unreadable is named with its reason in the
// features view (it has no features to list) and tagged in the package list,
// where it offers removal but no switch.
TEST_F(ModsPage, ABrokenPackageIsShownWithItsReason) {
    mods.add_package("p", "Package P");
    SelkaLauncherCModPackage& broken = mods.add_package("b", "b", "2.0");
    // `reserved` marks the package as unreadable and `reserved_text` carries the reason shown for
    // it.
    broken.reserved = 1;
    broken.removable = 1;
    snprintf(broken.reserved_text, sizeof broken.reserved_text, "Cannot be read: no manifest");
    init();
    frame(2);
    EXPECT_NE(test_probe::find_text("b 2.0: Cannot be read: no manifest"), nullptr) << "features view";
    ASSERT_TRUE(click("Installed packages"));
    EXPECT_NE(test_probe::find_text("Cannot be read: no manifest"), nullptr) << "package list";

    SelkaLauncherCModCallbacks table = *mods.provider();
    table.feature_count = nullptr;
    init(&table);
    // Index 1 is the broken "b" record, so the buttons drawn belong to it.
    m.mod_package_selected = 1;
    frame(2);
    EXPECT_NE(find("b\n2.0  [broken]"), nullptr);
    EXPECT_NE(find("Package P\n1.0  [disabled]"), nullptr);
    EXPECT_EQ(find("Enabled", "checkbox"), nullptr) << "a broken package has no switch";
    EXPECT_NE(find("Remove"), nullptr);
}

// A broken version beside a readable version of its package is a record of
// its own: named with its reason in the features view, and in the package
// list offering its removal but no version to switch to.
TEST_F(ModsPage, ABrokenVersionIsShownBesideTheReadableOne) {
    mods.add_package("b", "Package B", "1.0.0");
    // Both records share the id "b"; only the version tells them apart.
    SelkaLauncherCModPackage& broken = mods.add_package("b", "b", "2.0.0");
    broken.reserved = 1;
    broken.removable = 1;
    snprintf(broken.reserved_text, sizeof broken.reserved_text, "Cannot be read: id = [");
    SelkaLauncherCModCallbacks table = *mods.provider();
    // Two readable versions: the readable record offers a choice of them.
    table.version_count = [](void*, const char*) { return 2; };
    table.version_get = [](void*, const char*, int i, SelkaLauncherCModVersion* out) {
        if (i < 0 || i > 1)
            return 0;
        *out = SelkaLauncherCModVersion{};
        snprintf(out->version, sizeof out->version, "%s", i == 0 ? "0.9.0" : "1.0.0");
        // `selected = i` marks the second entry, 1.0.0, as the current one, which becomes the
        // combo's preview.
        out->selected = i;
        return 1;
    };
    table.select = [](void* u, const char* id, const char* version) {
        mods_fake::self(u)->calls.push_back(std::string("select ") + id + " " + version);
        return 1;
    };
    init(&table);
    frame(2);
    EXPECT_NE(test_probe::find_text("b 2.0.0: Cannot be read: id = ["), nullptr) << "features view";

    m.mod_show_packages = true;
    frame(2);
    EXPECT_NE(find("Package B\n1.0.0"), nullptr);
    EXPECT_NE(find("b\n2.0.0"), nullptr);
    EXPECT_NE(find("1.0.0##mod_version", "combo"), nullptr) << "the readable version offers the others";
    // Selecting the broken record, index 1 in provider order.
    m.mod_package_selected = 1;
    frame(2);
    EXPECT_EQ(find("2.0.0##mod_version", "combo"), nullptr) << "a broken version is no version to switch to";
    ASSERT_TRUE(click("Remove"));
    EXPECT_NE(test_probe::find_text("Remove b 2.0.0 from this installation?"), nullptr);
    ASSERT_TRUE(click("Remove##confirm"));
    // The page passes the broken record's own version, 2.0.0, not the readable one's.
    EXPECT_EQ(mods.calls.back(), "remove b 2.0.0");
}

// ---- the feature list -----------------------------------------------------------------------

TEST_F(ModsPage, HiddenDisabledFeaturesAreListedOnceEnabled) {
    mods.add_feature("p", "seen", "Seen");
    mods.add_feature("p", "ghost", "Ghost").hidden = 1;
    init();
    frame(2);
    EXPECT_EQ(rows(), (V{"Seen"}));
    // The calls run in provider order (seen, then ghost), while the rows that follow are sorted by
    // name, so Ghost comes before Seen.
    ASSERT_TRUE(click("Enable all"));
    EXPECT_EQ(rows(), (V{"Ghost", "Seen"}));
    EXPECT_EQ(std::string(m.mod_status), "All mod features enabled. Changes apply on PLAY.");
    EXPECT_EQ(mods.calls, (V{"feature_enable p seen 1", "feature_enable p ghost 1"}));
}

TEST_F(ModsPage, SearchIgnoresCaseAndOpensEveryGroup) {
    // "CAM" appears in Free look's description and in Orbit's diagnostic, so the search matches
    // both regardless of case, while Hud matches nothing.
    put(mods.add_feature("p", "look", "Free look", "View").description, "A camera you steer");
    mods.add_feature("p", "hud", "Hud", "Display");
    mods.add_feature("p", "orbit", "Orbit", "Display");
    put(mods.features.back().diagnostic, "needs the CAMERA file");
    init();
    frame(2);
    ASSERT_TRUE(click("View", "header"));
    ASSERT_TRUE(click("Display", "header"));
    EXPECT_TRUE(rows().empty()) << "both groups closed";
    put(m.mod_search, "CAM");
    frame(2);
    // Groups sort by name, so Orbit (Display) is listed before Free look (View), even though the
    // headers were closed before the search.
    EXPECT_EQ(rows(), (V{"Orbit", "Free look"}));
    put(m.mod_search, "zzz");
    frame(2);
    EXPECT_TRUE(rows().empty());
    EXPECT_NE(test_probe::find_text("No matching features."), nullptr);
}

TEST_F(ModsPage, ListOrderIsGroupNamePackageIdThenProviderOrder) {
    // Provider order, then the order expected: group "" first as "General".
    mods.add_feature("b", "x", "Same", "Z");
    mods.add_feature("a", "y", "Same", "Z");
    mods.add_feature("a", "x", "Same", "Z");
    mods.add_feature("q", "1", "Alpha", "");
    // Same package, id and name as the previous record; only the package name differs, so the two
    // Alpha rows show the tie rule.
    put(mods.add_feature("q", "1", "Alpha", "").package_name, "second twin");
    mods.add_feature("c", "c", "Mid", "M");
    init();
    frame(2);
    // The empty group is drawn as "General" and comes first, then groups by name.
    EXPECT_EQ(labels("header"), (V{"General", "M", "Z"}));
    const V shown = labels("selectable");
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[0], "Alpha\nq pack");
    EXPECT_EQ(shown[1], "Alpha\nsecond twin") << "equal keys keep provider order";
    EXPECT_EQ(shown[2], "Mid\nc pack");
    EXPECT_EQ(shown[3], "Same\na pack") << "package a, feature x";
    EXPECT_EQ(shown[4], "Same\na pack");
    EXPECT_EQ(shown[5], "Same\nb pack");
    // Rows 3 and 4 differ by feature id only: x before y.
    ModFeatureListItem ax{2, mods.features[2]}, ay{1, mods.features[1]};
    EXPECT_TRUE(mod_feature_less(ax, ay));
    EXPECT_FALSE(mod_feature_less(ay, ax));
}

TEST_F(ModsPage, LongListsDrawTheRowsInViewAndScrollToTheRest) {
    // Eight bytes hold "F59" with room to spare.
    char name[8];
    for (int i = 0; i < 60; i++) {
        snprintf(name, sizeof name, "F%02d", i);
        mods.add_feature("p", name, name);
    }
    init();
    frame(2);
    V shown = rows();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "F00");
    EXPECT_LT(shown.size(), 60u) << "rows out of view are not drawn";
    const test_probe::Item* row = find("F00\np pack");
    ASSERT_NE(row, nullptr);
    // The wheel scrolls the window under the mouse, so the pointer is placed over the first row
    // first.
    ImGui::GetIO().MousePos = ImVec2(row->min.x + 5, row->min.y + 5);
    for (int i = 0; i < 20; i++) {
        ImGui::GetIO().MouseWheel = -20.0f;
        frame();
    }
    shown = rows();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "F59");
    EXPECT_NE(shown.front(), "F00");
}

TEST_F(ModsPage, SelectionsFollowShrinkingListsAndRemovals) {
    for (const char* id : {"a", "b", "c"})
        mods.add_feature("p", id, id);
    init();
    // The selection starts on the last feature. After one feature is removed it is clamped to the
    // new last index, 1; after all are gone it is 0.
    m.mod_feature_selected = 2;
    mods.features.pop_back();
    frame();
    EXPECT_EQ(m.mod_feature_selected, 1);
    mods.features.clear();
    frame();
    EXPECT_EQ(m.mod_feature_selected, 0);
    EXPECT_NE(test_probe::find_text("No mod features installed."), nullptr);
    EXPECT_NE(test_probe::find_text("Install or select a feature to configure it."), nullptr);

    // Removing the last package moves the selection up; at 0 it stays.
    mods.add_package("p0", "Zero");
    mods.add_package("p1", "One", "2.5");
    m.mod_show_packages = true;
    m.mod_package_selected = 1;
    frame(2);
    ASSERT_TRUE(click("Remove"));
    EXPECT_NE(test_probe::find_text("Remove One 2.5 from this installation?"), nullptr);
    ASSERT_TRUE(click("Remove##confirm"));
    EXPECT_EQ(mods.calls.back(), "remove p1 2.5");
    EXPECT_EQ(m.mod_package_selected, 0);
    ASSERT_TRUE(click("Remove"));
    ASSERT_TRUE(click("Remove##confirm"));
    EXPECT_EQ(mods.calls.back(), "remove p0 1.0");
    EXPECT_EQ(m.mod_package_selected, 0);
    EXPECT_NE(test_probe::find_text("No matching packages."), nullptr);
}

TEST_F(ModsPage, EnableAllUndoesItsChangesWhenOneFails) {
    init();
    frame(2);
    ASSERT_TRUE(click("Enable all"));
    // With no features, Enable all makes no calls yet still reports success.
    EXPECT_EQ(std::string(m.mod_status), "All mod features enabled. Changes apply on PLAY.") << "none installed";

    for (const char* id : {"a", "b", "c", "d"})
        mods.add_feature("p", id, id);
    mods.features[1].enabled = 1; // already on: not switched
    // `enable_calls` is still 0 here because the empty run made no calls. The changes go a (1), c
    // (2), d (3), so d fails, and a and c are switched back in reverse order.
    mods.fail_enable_call = 3;    // the third change ("d") fails
    mods.fail_error = "d refused";
    mods.calls.clear();
    // One frame so the page sees the four new features before the button is clicked.
    frame();
    ASSERT_TRUE(click("Enable all"));
    EXPECT_EQ(mods.calls, (V{"feature_enable p a 1", "feature_enable p c 1", "feature_enable p d 1",
                             "feature_enable p c 0", "feature_enable p a 0"}));
    // The provider's text is read before switching back, because each successful switch-back
    // clears `error` in the fake.
    EXPECT_EQ(std::string(m.mod_status), "d refused") << "the text captured before switching back";
    EXPECT_EQ(mods.error, "") << "switching back replaced the provider's text";
}

// ---- install, owner files, errors -----------------------------------------------------------

TEST_F(ModsPage, InstallAsksForThePackageTypeAndReports) {
    init();
    frame(2);
    // The answer is set before the click, so the dialog double returns it as the chosen file.
    g_pick_answer = "/tmp/x.psxmod";
    ASSERT_TRUE(click("Install .psxmod"));
    ASSERT_EQ(g_picks.size(), 1u);
    EXPECT_EQ(g_picks[0].title, "Install Mod Package");
    EXPECT_EQ(g_picks[0].patterns, (V{"*.psxmod"}));
    EXPECT_EQ(g_picks[0].description, "Tarnis mod package (.psxmod)");
    EXPECT_EQ(mods.calls.back(), "install /tmp/x.psxmod");
    EXPECT_EQ(std::string(m.mod_status), "Package installed. Changes apply when you press PLAY.");

    // A failure with provider text shows that text; a failure with no text shows the generic
    // message; a missing install slot also shows the generic message, even though `install_result`
    // is 1.
    struct Case {
        int result;
        const char* error;
        bool null_slot;
        const char* status;
    } cases[] = {{0, "bad archive", false, "bad archive"},
                 {0, "", false, "The mod operation failed."},
                 {1, "", true, "The mod operation failed."}};
    for (const Case& c : cases) {
        SelkaLauncherCModCallbacks table = *mods.provider();
        if (c.null_slot)
            table.install = nullptr;
        // `install_result` is left at the last case's value, 1, so the later installs in this case
        // succeed.
        mods.install_result = c.result;
        mods.error = c.error;
        init(&table);
        frame(2);
        ASSERT_TRUE(click("Install .psxmod"));
        EXPECT_EQ(std::string(m.mod_status), c.status);
    }
    // A cancelled dialog changes nothing.
    init();
    frame(2);
    // An empty answer makes the dialog report a cancel, so the page must neither install nor set a
    // status.
    g_pick_answer.clear();
    const size_t calls = mods.calls.size();
    ASSERT_TRUE(click("Install .psxmod"));
    EXPECT_EQ(mods.calls.size(), calls);
    EXPECT_EQ(std::string(m.mod_status), "");

    // A host's own package type.
    SelkaLauncherCModCallbacks table = *mods.provider();
    table.install_extension = ".zip";
    table.install_description = "Zipped mod";
    init(&table);
    frame(2);
    ASSERT_TRUE(click("Install .zip"));
    EXPECT_EQ(g_picks.back().patterns, (V{"*.zip"}));
    EXPECT_EQ(g_picks.back().description, "Zipped mod");
}

TEST_F(ModsPage, OwnerFilesSplitTheirPatterns) {
    // Empty pieces between commas are dropped, but spaces around a pattern are kept as they are.
    EXPECT_EQ(mod_split_patterns("*.a,,*.b"), (V{"*.a", "*.b"}));
    EXPECT_EQ(mod_split_patterns(" *.a ,"), (V{" *.a "}));
    EXPECT_TRUE(mod_split_patterns("").empty());

    mods.add_feature("p", "f", "Feature");
    auto resource = [](const char* id, const char* patterns, const char* format) {
        SelkaLauncherCModResource r{};
        put(r.id, id);
        put(r.label, std::string(id) + " label");
        put(r.file_patterns, patterns);
        put(r.format, format);
        return r;
    };
    // The resource callbacks return this list for every feature: one file resource with two
    // patterns, one with none, and one folder.
    mods.resources = {resource("two", "*.a,,*.b", "file"), resource("none", "", "file"),
                      resource("dir", "", "folder")};
    put(mods.resources[0].file_description, "A or B");
    init();
    frame(2);
    g_pick_answer = "/data/owner.a";
    ASSERT_TRUE(click("Select file"));
    // `click` would hit the first "Select file" again, so the second one is found by index and
    // clicked by position. It is copied because clicking redraws the probe's item list.
    ASSERT_TRUE(nth_item("Select file", 1));
    const test_probe::Item second = *nth_item("Select file", 1);
    click_at(ImVec2((second.min.x + second.max.x) / 2, (second.min.y + second.max.y) / 2));
    ASSERT_TRUE(click("Select folder"));
    ASSERT_EQ(g_picks.size(), 3u);
    EXPECT_EQ(g_picks[0].title, "two label");
    EXPECT_EQ(g_picks[0].patterns, (V{"*.a", "*.b"}));
    EXPECT_EQ(g_picks[0].description, "A or B");
    // A resource with no patterns reaches the dialog as a null list with no description.
    EXPECT_TRUE(g_picks[1].patterns_null);
    EXPECT_EQ(g_picks[1].description, "<none>");
    EXPECT_TRUE(g_picks[2].folder);
    EXPECT_EQ(mods.calls[0], "resource p f two /data/owner.a");
    // The status reflects the last action, the folder pick.
    EXPECT_EQ(std::string(m.mod_status), "dir label verified. Changes apply on PLAY.");
}

TEST_F(ModsPage, PackageViewEditsPackageOptions) {
    SelkaLauncherCModCallbacks table = *mods.provider();
    // A null feature slot forces the package view, where package options are edited.
    table.feature_count = nullptr;
    mods.add_package("p", "Package");
    // `min` stays 0 from `add_option`, so 42 falls inside 0..100 and is written unchanged.
    mods.add_option("p", "", "speed", 2, "10").max = 100;
    SelkaLauncherCModOption& mode = mods.add_option("p", "", "mode", 1, "b");
    mode.choice_count = 2;
    mods.options.back().choices = {{"a", "Alpha"}, {"b", "Beta"}};
    init(&table);
    frame(2);
    EXPECT_NE(find("Beta##choice", "combo"), nullptr);
    ASSERT_TRUE(type_into("##integer", "42"));
    EXPECT_EQ(mods.calls.back(), "set_option p speed 42");
    ASSERT_TRUE(click("Enabled", "checkbox"));
    EXPECT_EQ(mods.calls.back(), "enable p 1");
    // A search hides options whose label, description and group miss it.
    put(m.mod_search, "MODE");
    // The package description is emptied so that "MODE" can only match through option text.
    mods.packages[0].description[0] = '\0';
    frame(2);
    EXPECT_EQ(nth_item("##integer", 0), nullptr);
    EXPECT_NE(find("Beta##choice", "combo"), nullptr);
}

// ---- option editors -------------------------------------------------------------------------

using ModOptions = Page;

TEST_F(ModOptions, IntegerCommitsClampAndSnapToTheGrid) {
    struct Case {
        int64_t min, max, step;
        const char* typed;
        const char* committed;
    } cases[] = {
        {0, 100, 5, "43", "40"}, {0, 100, 5, "250", "100"}, {0, 100, 5, "-7", "0"},
        {3, 20, 4, "12", "11"},  {-10, 10, 4, "-3", "-6"},  {0, 9, 0, "7", "7"},
    };
    for (const Case& c : cases) {
        // A fresh fake per case resets `calls` and the option list; `init()` then re-points the
        // table at the new object.
        mods = FakeMods();
        mods.add_feature("p", "f", "Feature");
        SelkaLauncherCModOption& o = mods.add_option("p", "f", "n", 2, "1");
        o.min = c.min, o.max = c.max, o.step = c.step;
        init();
        frame(2);
        ASSERT_TRUE(type_into("##integer", c.typed)) << c.typed;
        ASSERT_FALSE(mods.calls.empty()) << c.typed;
        EXPECT_EQ(mods.calls.back(), std::string("feature_set_option p f n ") + c.committed) << c.typed;
        EXPECT_EQ(mods.calls.size(), 1u) << c.typed << ": one commit per edit";
        EXPECT_NE(find((std::string(c.committed) + "##integer").c_str(), "input"), nullptr) << c.typed;
    }
}

TEST_F(ModOptions, StepButtonsCommitAtOnceAndStepOneBelowTwo) {
    // Steps 0 and 1 both move 5 to 6; step 5 moves 5 to 10.
    for (int64_t step : {0, 1, 5}) {
        mods = FakeMods();
        mods.add_feature("p", "f", "Feature");
        SelkaLauncherCModOption& o = mods.add_option("p", "f", "n", 2, "5");
        o.max = 100, o.step = step;
        init();
        frame(2);
        ASSERT_TRUE(click("+##integer"));
        EXPECT_EQ(mods.calls, (V{"feature_set_option p f n " + std::to_string(step < 2 ? 6 : 10)})) << step;
    }
}

TEST_F(ModOptions, SnapIsExactAcrossTheWholeRange) {
    struct Case {
        int64_t value, min, max, step, want;
    } cases[] = {
        {5, INT64_MIN, INT64_MAX, 10, 2},
        {INT64_MAX, INT64_MIN, INT64_MAX, 10, INT64_MAX - 5},
        {INT64_MIN, INT64_MIN, 0, 3, INT64_MIN},
        {-7, -10, 10, 4, -10},
        {50, 20, 3, 4, 20}, // reversed pair: min
        {7, 0, 9, -5, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mod_snap_integer(c.value, c.min, c.max, c.step), c.want) << c.value << " " << c.min;
}

TEST_F(ModOptions, MalformedStoredIntegerShowsMinAndWritesNothing) {
    mods.add_feature("p", "f", "Feature");
    SelkaLauncherCModOption& o = mods.add_option("p", "f", "n", 2, "abc");
    o.min = 3, o.max = 50, o.step = 1;
    init();
    // Several frames are drawn to show the page does not write min back on its own.
    frame(5);
    EXPECT_NE(find("3##integer", "input"), nullptr) << "the field shows min";
    EXPECT_TRUE(mods.calls.empty());
    ASSERT_TRUE(click("+##integer"));
    EXPECT_EQ(mods.calls, (V{"feature_set_option p f n 4"})) << "the field held min";
}

TEST_F(ModOptions, BooleanTicksOnlyTrue) {
    struct Case {
        const char* stored;
        const char* after_click;
    } cases[] = {{"true", "false"}, {"TRUE", "true"}, {"1", "true"}, {"false", "true"}};
    for (const Case& c : cases) {
        mods = FakeMods();
        mods.add_feature("p", "f", "Feature");
        mods.add_option("p", "f", "b", 0, c.stored);
        init();
        frame(2);
        ASSERT_TRUE(click("b label", "checkbox"));
        EXPECT_EQ(mods.calls, (V{std::string("feature_set_option p f b ") + c.after_click})) << c.stored;
    }
}

TEST_F(ModOptions, ChoicePreviewIsTheLabelOrTheRawValue) {
    mods.add_feature("p", "f", "Feature");
    for (const char* value : {"b", "c", "zz"}) {
        // Each option's id equals its stored value, so the combos can be told apart by their
        // preview: b, c and zz.
        SelkaLauncherCModOption& o = mods.add_option("p", "f", value, 1, value);
        o.choice_count = 3;
        mods.options.back().choices = {{"a", "Alpha"}, {"b", "Beta"}, {"c", ""}};
    }
    init();
    frame(2);
    EXPECT_NE(find("Beta##choice", "combo"), nullptr);
    EXPECT_NE(find("c##choice", "combo"), nullptr) << "an empty label previews the value";
    EXPECT_NE(find("zz##choice", "combo"), nullptr) << "an unknown value shows raw";
    ASSERT_TRUE(click("Beta##choice", "combo"));
    ASSERT_TRUE(click("Alpha", "selectable"));
    EXPECT_EQ(mods.calls, (V{"feature_set_option p f b a"}));
}

TEST_F(ModOptions, TextCommitsOnLeavingWhileOtherFieldsFollowTheStore) {
    mods.add_feature("p", "f", "Feature");
    mods.add_option("p", "f", "one", 3, "first");
    mods.add_option("p", "f", "two", 3, "second");
    init();
    frame(2);
    const test_probe::Item one = *nth_item("##text", 0);
    // Clicking near the right end places the cursor after the text, so "X" is appended to "first".
    click_at(ImVec2(one.max.x - 4, (one.min.y + one.max.y) / 2));
    ImGui::GetIO().AddInputCharactersUTF8("X");
    frame(2);
    EXPECT_TRUE(mods.calls.empty()) << "typing alone commits nothing";
    // Both stored values change while the first is edited.
    put(mods.option("p", "f", "one")->record.value, "outside");
    put(mods.option("p", "f", "two")->record.value, "moved");
    frame(2);
    // Into the second field: the first commits what was typed, the second
    // starts from its new stored value.
    const test_probe::Item two = *nth_item("##text", 1);
    click_at(ImVec2(two.max.x - 4, (two.min.y + two.max.y) / 2));
    EXPECT_EQ(mods.calls, (V{"feature_set_option p f one firstX"}));
    // The active field is now the second one; its edit buffer must hold the store's latest value.
    ImGuiInputTextState* state = ImGui::GetInputTextState(ImGui::GetActiveID());
    ASSERT_NE(state, nullptr);
    EXPECT_STREQ(state->TextA.Data, "moved");
}

TEST_F(ModOptions, DisabledOptionsShowNoTooltipAndNeverCommit) {
    mods.add_feature("p", "f", "Feature");
    SelkaLauncherCModOption& on = mods.add_option("p", "f", "on", 0, "false");
    put(on.description, "Live option");
    SelkaLauncherCModOption& off = mods.add_option("p", "f", "off", 0, "false");
    put(off.description, "Dead option");
    off.disabled = 1;
    init();
    frame(2);
    EXPECT_EQ(hover("on label"), "Live option");
    EXPECT_EQ(hover("off label"), "");
    // The result is ignored: a disabled checkbox may not be clickable at all, and either way
    // nothing may be written.
    click("off label", "checkbox");
    EXPECT_TRUE(mods.calls.empty());
}

// ---- author line and links ------------------------------------------------------------------

TEST_F(ModOptions, AuthorLinksSplitTheAuthorText) {
    struct Case {
        const char* author;
        std::vector<std::pair<const char*, const char*>> links;
        V pieces; // kind:text
    } cases[] = {
        {"Ann and Bo",
         {{"Bo", "https://bo.example"}, {"Ann", "https://ann.example"}},
         {"text:by: ", "link:Ann", "text: and ", "link:Bo"}},
        {"Ann, Ann", {{"Ann", "http://ann.example"}}, {"text:by: ", "link:Ann", "text:, ", "link:Ann"}},
        {"Cy", {{"Cy", ""}, {"", "https://x.example"}}, {"text:by: ", "text:Cy"}},
        {"Di!", {{"Di", "file:///etc/passwd"}}, {"text:by: ", "text:Di", "text:!"}},
    };
    for (const Case& c : cases) {
        mods = FakeMods();
        SelkaLauncherCModFeature& f = mods.add_feature("p", "f", "Feature");
        put(f.author, c.author);
        for (const auto& [name, url] : c.links) {
            put(f.author_links[f.author_link_count].name, name);
            put(f.author_links[f.author_link_count].url, url);
            f.author_link_count++;
        }
        init();
        frame(2);
        V got;
        bool in_line = false;
        // Pieces are collected from the "by: " text onward, and only as many as expected, so later
        // text on the page is not compared.
        for (const test_probe::Item& item : test_probe::frame()) {
            if (item.kind == "text" && item.label == "by: ")
                in_line = true;
            if (in_line && (item.kind == "text" || item.kind == "link"))
                got.push_back(item.kind + ":" + item.label);
            if (in_line && got.size() == c.pieces.size())
                break;
        }
        EXPECT_EQ(got, c.pieces) << c.author;
    }
}

TEST_F(ModOptions, OnlyWebAddressesBecomeLinks) {
    struct Case {
        const char* url;
        bool link;
    } cases[] = {{"https://mods.example/x", true}, {"HTTP://mods.example", true}, {"ftp://mods.example", false},
                 {"javascript:alert(1)", false},   {"/usr/bin/xterm", false}};
    for (const Case& c : cases) {
        mods = FakeMods();
        SelkaLauncherCModFeature& f = mods.add_feature("p", "f", "Feature");
        put(f.source_url, c.url);
        init();
        frame(2);
        const test_probe::Item* link = find("Project page");
        ASSERT_NE(link, nullptr) << c.url;
        EXPECT_EQ(link->kind, c.link ? "link" : "text") << c.url;
        EXPECT_EQ(hover("Project page"), c.link ? c.url : "") << c.url;
    }
}

// ---- assist tools and credits ---------------------------------------------------------------

struct AssistPage : Page {
    // `aux_flag` is set so the page draws the assist tools rather than the host's shortcuts.
    AssistPage() {
        draw = draw_assist_page;
        config.aux_flag = 1;
    }
};

TEST_F(AssistPage, SpeedSliderOnlyForARealRange) {
    init(nullptr);
    frame(2);
    // With no provider or range configured, the model holds min and max at 2, and an empty range
    // draws no slider.
    EXPECT_EQ(m.fast_forward_min, 2);
    EXPECT_EQ(m.fast_forward_max, 2);
    EXPECT_EQ(find("##assist_fast_forward_speed"), nullptr);
    EXPECT_NE(test_probe::find_text("This optional host mode enables"), nullptr);
    m.fast_forward_max = 8;
    m.assist_description = "Moon jump";
    frame(2);
    EXPECT_NE(find("##assist_fast_forward_speed"), nullptr);
    EXPECT_NE(test_probe::find_text("Moon jump"), nullptr);
    ASSERT_TRUE(click("Enable Assist Tools / Cheats"));
    EXPECT_EQ(m.assist_enabled, 1);
}

TEST_F(AssistPage, KeyNamesAndTheCaptureThatEscapeCancels) {
    settings.assist_key[0] = SDL_SCANCODE_F5;
    settings.assist_key[1] = 1; // a scancode SDL names ""
    init(nullptr);
    frame(2);
    EXPECT_NE(test_probe::find_text("ASSIST CONTROLS"), nullptr);
    EXPECT_NE(find("F5##key"), nullptr);
    EXPECT_NE(nth_item("(unbound)##key", 0), nullptr);
    ASSERT_TRUE(click("F5##key"));
    EXPECT_NE(find("[ press a key... ]##key"), nullptr);
    EXPECT_NE(test_probe::find_text("Listening... (Esc cancels)"), nullptr);
    SDL_Event escape{};
    escape.type = SDL_EVENT_KEY_DOWN;
    escape.key.keysym.sym = SDLK_ESCAPE;
    escape.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    // Escape is consumed by the capture (the call returns true), which ends listening and keeps
    // the F5 binding.
    EXPECT_TRUE(launcher_route_capture_event(&m, escape, nullptr));
    frame(2);
    EXPECT_FALSE(m.capture_active);
    EXPECT_EQ(m.settings.assist_key[0], SDL_SCANCODE_F5);
    EXPECT_NE(find("F5##key"), nullptr);
    // Without assist tools the table is the host's shortcuts.
    config.aux_flag = 0;
    init(nullptr);
    frame(2);
    EXPECT_NE(test_probe::find_text("HOST SHORTCUTS"), nullptr);
    EXPECT_NE(find("Reset Host Shortcuts"), nullptr);
}

TEST_F(AssistPage, CreditsShowTheirTextOrSayThereIsNone) {
    draw = draw_credits_page;
    init(nullptr);
    frame(2);
    // With no `aux_text`, the page shows its fallback sentence instead of an empty block.
    EXPECT_NE(test_probe::find_text("Credits have not been supplied for this title."), nullptr);
    config.aux_text = "Made by the moon crew";
    init(nullptr);
    frame(2);
    EXPECT_NE(test_probe::find_text("Made by the moon crew"), nullptr);
}

} // namespace
