// The settings page's audio and input panels and the controller page's
// shortcut and source blocks, drawn headless by the whole page (draw_ui)
// over the real launcher model; and the texts of gamepad input codes.
#include "launcher/launcher_binds.h"
#include "tests/launcher/model_fixture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/settings_views.h"

#include <imgui_internal.h>

#include <string.h>

#include <string>

namespace {

using test_probe::Item;
using ui_test::find_suffix;

// The button `label` on the row of the text `row`: right of it, overlapping it vertically.
const Item* on_row(const char* row, const char* label) {
    const Item* text = test_probe::find_text(row);
    if (!text)
        return nullptr;
    for (const Item& i : test_probe::frame())
        if (i.kind == "button" && i.label == label && i.min.x > text->max.x && i.min.y < text->max.y &&
            i.max.y > text->min.y)
            return &i;
    return nullptr;
}

// The real model over this program's psx configuration, on one page.
struct Page : ::testing::Test {
    SelkaLauncherCConfig config = model_test::psx_config();
    SelkaLauncherCSettings settings = model_test::sane_settings();
    LauncherModel m;
    std::unique_ptr<ui_test::Frames> f;

    // Rebuilds the model from the current `settings` and `config`, so a test edits those fields
    // before each `open` and changes take effect only at the next call; `view` 1 is the settings
    // page and 2 the controller page in these tests.
    void open(int view, float width = 1100, float height = 880) {
        launcher_model_init(&m, &settings, &config, nullptr);
        launcher_model_set_view(&m, view);
        // The old Frames is destroyed before the new one is built, so two never exist at once.
        f.reset();
        f = std::make_unique<ui_test::Frames>(width, height);
        // Three frames are drawn before any lookup, so the probe holds a finished frame for the
        // test to search.
        f->frame(&m, 3);
    }
    bool click_on_row(const char* row, const char* label) { return f->click_item(&m, on_row(row, label)); }
    // Rests the mouse on `item` for `frames` frames; the tooltip shown, or "".
    std::string rest_on(const Item* item, int frames) {
        // A distinct text, so a missing item is not mistaken for "no tooltip shown" ("").
        if (!item)
            return "<no item>";
        // The mouse stays at this position across calls, so two calls on the same item add up
        // their hover time.
        ImGui::GetIO().MousePos = ui_test::Frames::centre(*item);
        f->frame(&m, frames);
        for (const Item& i : test_probe::frame())
            if (i.kind == "tooltip")
                return i.label;
        return "";
    }
    // How many vertices of the open drop-down carry the colour of a selected entry.
    static int selected_marks() {
        // "##Combo_00" is Dear ImGui's window for the first open combo popup; -1 means no list is
        // open, which keeps "not open" apart from "open with nothing selected" (0).
        const ImGuiWindow* list = ImGui::FindWindowByName("##Combo_00");
        if (!list || !list->Active)
            return -1;
        // The selected entry's background is drawn in the exact Header colour, while a hovered
        // entry uses HeaderHovered; counting vertices of that colour therefore tells whether any
        // entry is marked.
        const ImU32 header = ImGui::GetColorU32(ImGuiCol_Header);
        int marks = 0;
        for (const ImDrawVert& v : list->DrawList->VtxBuffer)
            marks += v.col == header;
        return marks;
    }
};

// ---- audio -----------------------------------------------------------------------------

TEST_F(Page, VolumeStepsByFiveAndStaysWithinRange) {
    struct Case {
        int start;
        const char* button;
        int want;
    } const cases[] = {{100, "+", 100}, {3, "-", 0}, {50, "+", 55}, {50, "-", 45}, {0, "-", 0}};
    for (const Case& c : cases) {
        settings.volume = c.start;
        open(1);
        std::string shown = std::to_string(c.start) + "%";
        EXPECT_TRUE(f->has_text(shown.c_str())) << c.start;
        ASSERT_TRUE(click_on_row("Volume", c.button)) << c.start << " " << c.button;
        EXPECT_EQ(m.settings.volume, c.want) << c.start << " " << c.button;
        shown = std::to_string(c.want) + "%";
        EXPECT_TRUE(f->has_text(shown.c_str())) << c.start << " " << c.button;
    }
}

// Starting from 32040, each click advances one rate: 32000, 44100, 48000, then back to 32040.
TEST_F(Page, RateButtonStepsThroughTheFourRates) {
    settings.audio_rate = 32040;
    open(1);
    for (int want : {32000, 44100, 48000, 32040}) {
        // The item is looked up again after each click, because every click draws new frames and
        // the label changes with the rate.
        ASSERT_TRUE(f->click_item(&m, find_suffix("##rate")));
        EXPECT_EQ(m.settings.audio_rate, want);
        const std::string label = std::to_string(want) + " Hz##rate";
        ASSERT_NE(find_suffix("##rate"), nullptr);
        EXPECT_EQ(find_suffix("##rate")->label, label);
    }
}

// With no device labels, the row is absent. With labels, the preview shows the stored name even
// when it is unlisted, but only a listed name or "" (the system default) marks an entry.
TEST_F(Page, OutputDeviceRowOnlyWithDevicesAndAnUnlistedChoiceSelectsNothing) {
    open(1);
    EXPECT_TRUE(f->has_text("Volume"));
    EXPECT_FALSE(f->has_text("Output device"));
    EXPECT_EQ(f->find("##audiodev"), nullptr);

    // Static storage, so the pointers kept in `config` stay valid across every `open`.
    static const char* const kDevices[] = {"Speakers", "", "Headphones"};
    config.audio_device_labels = kDevices;
    config.audio_device_count = 3;
    struct Case {
        const char* chosen;
        const char* preview;
        bool marked;
    } const cases[] = {{"", "(system default)", true}, {"Headphones", "Headphones", true}, {"USB DAC", "USB DAC", false}};
    for (const Case& c : cases) {
        // snprintf always terminates and cuts a name that is too long to fit the fixed array.
        snprintf(settings.audio_device, sizeof settings.audio_device, "%s", c.chosen);
        open(1);
        EXPECT_TRUE(f->has_text("Output device"));
        const Item* combo = f->find("##audiodev");
        ASSERT_NE(combo, nullptr);
        EXPECT_NE(test_probe::find(c.preview, "preview"), nullptr) << c.chosen;
        ASSERT_TRUE(f->click_item(&m, combo));
        // The empty name is not listed; the mouse rests outside the list.
        EXPECT_NE(f->find("Speakers"), nullptr);
        EXPECT_NE(f->find("Headphones"), nullptr);
        EXPECT_NE(f->find("(system default)"), nullptr);
        const int marks = selected_marks();
        ASSERT_GE(marks, 0) << "the list did not open";
        EXPECT_EQ(marks > 0, c.marked) << c.chosen;
    }
    // Choosing an entry stores it; "(system default)" clears it.
    const Item* headphones = f->find("Headphones");
    ASSERT_TRUE(f->click_item(&m, headphones));
    EXPECT_STREQ(m.settings.audio_device, "Headphones");
    ASSERT_TRUE(f->click(&m, "##audiodev"));
    ASSERT_TRUE(f->click(&m, "(system default)"));
    EXPECT_STREQ(m.settings.audio_device, "");
}

// The row appears only once `language_count` is nonzero; its button shows the current label, and a
// click advances to the next one.
TEST_F(Page, LanguageRowOnlyWithLanguages) {
    open(1);
    EXPECT_FALSE(f->has_text("Language"));
    static const char* const kLanguages[] = {"English", "Deutsch"};
    config.language_labels = kLanguages;
    config.language_count = 2;
    open(1);
    EXPECT_TRUE(f->has_text("Language"));
    ASSERT_NE(find_suffix("##language"), nullptr);
    EXPECT_EQ(find_suffix("##language")->visible(), "English");
    ASSERT_TRUE(f->click_item(&m, find_suffix("##language")));
    EXPECT_EQ(find_suffix("##language")->visible(), "Deutsch");
}

// The row is drawn only when the configuration offers it; a click flips `spu_hq` from 0 to 1.
TEST_F(Page, HighQualitySpuFollowsTheOffer) {
    config.offer_spu_hq = 0;
    open(1);
    EXPECT_FALSE(f->has_text("High-quality SPU"));
    config.offer_spu_hq = 1;
    settings.spu_hq = 0;
    open(1);
    EXPECT_TRUE(f->has_text("High-quality SPU"));
    ASSERT_TRUE(f->click(&m, "##spuhq"));
    EXPECT_EQ(m.settings.spu_hq, 1);
}

// ---- input -----------------------------------------------------------------------------

TEST_F(Page, InputPanelOnlyWithMultitapSupport) {
    // With two players, neither checkbox is drawn, and the input panel reports itself unavailable.
    config.players = 2;
    open(1);
    EXPECT_EQ(f->find("Multitap"), nullptr);
    EXPECT_EQ(f->find("Multitap analog (hack)"), nullptr);
    EXPECT_FALSE(launcher_panel_available(launcher_panel_find("input"), &m));
}

TEST_F(Page, MultitapTogglesOncePerClick) {
    config.players = 4;
    settings.multitap = 0;
    open(1);
    ASSERT_NE(f->find("Multitap analog (hack)"), nullptr);
    // Expecting 1, 0, 1 over three clicks catches a checkbox that toggles twice per click.
    for (int want : {1, 0, 1}) {
        ASSERT_TRUE(f->click(&m, "Multitap"));
        EXPECT_EQ(launcher_model_multitap_enabled(&m), want);
    }
    const int analog = launcher_model_multitap_analog_enabled(&m);
    ASSERT_TRUE(f->click(&m, "Multitap analog (hack)"));
    EXPECT_EQ(launcher_model_multitap_analog_enabled(&m), !analog);
}

TEST_F(Page, MultitapTooltipWaitsForTheHoverDelay) {
    config.players = 4;
    open(1);
    // 60 frames a second: 0.25 s is too early, 0.5 s shows it.
    EXPECT_EQ(rest_on(f->find("Multitap"), 15), "");
    const std::string tip = rest_on(f->find("Multitap"), 15);
    // rfind at position 0 tests that the tooltip starts with this text.
    EXPECT_EQ(tip.rfind("Enable SCPH-1070 multitap for 3+ player seats.", 0), 0u) << tip;
    // Moving to another item restarts the hover timer, so one frame there shows no tooltip.
    EXPECT_EQ(rest_on(f->find("Multitap analog (hack)"), 1), "");
}

// ---- controller page -------------------------------------------------------------------

TEST_F(Page, KeyboardPlayerHasNoGamepadActions) {
    settings.source[0] = 1;
    open(2);
    // Initialisation caps the first two players at 50; the stepper goes to 100.
    m.settings.deadzone_pct[0] = 100;
    f->frame(&m);
    for (const char* label : {"Rename Gamepad", "Delete Gamepad"}) {
        const Item* b = f->find(label);
        ASSERT_NE(b, nullptr) << label;
        EXPECT_FALSE(b->enabled) << label;
    }
    EXPECT_TRUE(f->has_text("Select a gamepad as Input source to configure bindings."));
    EXPECT_EQ(f->find("Map All Bindings"), nullptr);
    EXPECT_EQ(find_suffix("##pad6"), nullptr);
    // "+" at 100 stays at 100, and "-" then steps down by 5 to 95.
    ASSERT_TRUE(click_on_row("Deadzone", "+"));
    EXPECT_EQ(m.settings.deadzone_pct[0], 100);
    EXPECT_TRUE(f->has_text("100%"));
    ASSERT_TRUE(click_on_row("Deadzone", "-"));
    EXPECT_EQ(m.settings.deadzone_pct[0], 95);
}

TEST_F(Page, ShortcutChordsShareOneRow) {
    // A chord code is 1000 plus one bit per button, with bit n meaning button code n+1; bit 4 is
    // select (code 5) and bit 9 is l1 (code 10).
    settings.assist_pad[0] = 1000 + (1 << 4) + (1 << 9); // select + l1
    settings.assist_pad[1] = 0;
    open(2);
    const Item* rewind = test_probe::find_text("Rewind");
    const Item* states = test_probe::find_text("Save states");
    const Item* chord1 = f->find("select + l1##chord");
    const Item* chord2 = f->find("(unbound)##chord");
    ASSERT_TRUE(rewind && states && chord1 && chord2);
    // Both labels share one line, and chord1's 170-wide button ends before the second label
    // starts.
    EXPECT_FLOAT_EQ(rewind->min.y, states->min.y);
    EXPECT_FLOAT_EQ(chord1->min.y, chord2->min.y);
    EXPECT_LT(chord1->max.x, states->min.x);
    EXPECT_FLOAT_EQ(chord1->max.x - chord1->min.x, 170);
    // A click listens for the chord of that row.
    ASSERT_TRUE(f->click_item(&m, chord2));
    EXPECT_TRUE(m.capture_active && m.capture_assist && m.capture_pad);
    EXPECT_EQ(m.capture_button, 1);
    EXPECT_NE(f->find("[ button... ]##chord"), nullptr);
    EXPECT_TRUE(f->has_text("Listening... (Esc cancels)"));
}

// ---- pad labels ------------------------------------------------------------------------

TEST(PadLabel, CodesReadAsButtonsAxesAndChords) {
    // Codes ≤0 read as unbound, codes 1..12 as buttons, and codes from 100 up as axes, two codes
    // per axis with even codes negative: 108 is axis 4 with "-". Unnamed codes fall back to
    // "button" (99) or "axis-" (130), and 1000 with no bits set reads as unbound.
    struct Case {
        int code;
        const char* want;
    } const cases[] = {
        {0, "(unbound)"},   {-3, "(unbound)"},  {1, "a"},         {5, "select"},         {8, "l3"},
        {9, "r3"},          {10, "l1"},         {11, "r1"},       {12, "dpup"},          {100, "leftx-"},
        {101, "leftx+"},    {103, "lefty+"},    {108, "lefttrigger-"}, {1000, "(unbound)"}, {1000 + 0b101, "a + x"},
        {1000 + (1 << 4) + (1 << 6), "select + start"}, {99, "button"}, {130, "axis-"},
    };
    for (const Case& c : cases) {
        char out[48];
        // Prefilled with 'Z', so a missing terminator shows up as a failed comparison.
        memset(out, 'Z', sizeof out);
        settings_pad_label(c.code, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.code;
    }
    // This function takes a zero-based button index: 4 is select, the same button as code 5.
    EXPECT_STREQ(settings_pad_button_label(4), "select");
    EXPECT_STREQ(settings_pad_button_label(-1), "button");
}

TEST(PadLabel, LongChordsAreCutToTheBufferAndFortySevenCharacters) {
    // 0x7FFF sets bits 0..14, so every one of the first 15 buttons appears in the chord.
    const int all = 1000 + 0x7FFF; // the first 15 buttons
    const std::string whole =
        "a + b + x + y + select + guide + start + l3 + r3 + l1 + r1 + dpup + dpdown + dpleft + dpright";
    struct Case {
        size_t capacity;
        size_t length;
    } const cases[] = {{48, 47}, {96, 47}, {8, 7}, {2, 1}, {1, 0}};
    for (const Case& c : cases) {
        // Four extra 'Z' bytes past `capacity` reveal any write beyond the stated size.
        std::vector<char> out(c.capacity + 4, 'Z');
        settings_pad_label(all, out.data(), c.capacity);
        EXPECT_EQ(std::string(out.data()), whole.substr(0, c.length)) << c.capacity;
        for (size_t i = c.capacity; i < out.size(); i++)
            EXPECT_EQ(out[i], 'Z') << "written past " << c.capacity;
    }
    char untouched = 'Z';
    // A capacity of 0 must leave the byte untouched; the null-buffer call that follows only has to
    // return.
    settings_pad_label(1, &untouched, 0);
    EXPECT_EQ(untouched, 'Z');
    settings_pad_label(1, nullptr, 48);
}

} // namespace
