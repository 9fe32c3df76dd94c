// The runtime menu engine over recording callbacks, the standard item
// catalogue, and the software renderer against a reference renderer of the
// test's own, pixel for pixel.
#include "ui/runtime_ui.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The host side of a menu: values by key, and every callback recorded.
struct Host {
    // Holds a value per key. operator[] inserts the key and answers 0 for one never set.
    std::map<std::string, int> values;
    // Keys mapped to true are reported disabled; absent keys count as enabled.
    std::map<std::string, bool> disabled;
    std::map<std::string, std::string> texts;
    // Logs set and run callbacks in call order, as "set key=value" and "run key".
    std::vector<std::string> calls;
    int saves = 0;
    // Records each visibility_changed argument in order: 1 when the menu opens, 0 when it closes.
    std::vector<int> visibility;
    // When true, get reports failure and leaves *out untouched.
    bool refuse_get = false;
    // Runs inside the action callback, letting a test close the menu during an action.
    std::function<void()> on_action;

    // context must be the Host that desc stored there.
    static Host& of(void* context) { return *static_cast<Host*>(context); }
    static int get(void* c, const SelkaRuntimeUiItem* item, int* out) {
        Host& h = of(c);
        if (h.refuse_get)
            return 0;
        *out = h.values[item->key];
        return 1;
    }
    static int set(void* c, const SelkaRuntimeUiItem* item, int value) {
        Host& h = of(c);
        h.calls.push_back(std::string("set ") + item->key + "=" + std::to_string(value));
        h.values[item->key] = value;
        return 1;
    }
    static int action(void* c, const SelkaRuntimeUiItem* item) {
        Host& h = of(c);
        h.calls.push_back(std::string("run ") + item->key);
        if (h.on_action)
            h.on_action();
        return 1;
    }
    static int enabled(void* c, const SelkaRuntimeUiItem* item) { return !of(c).disabled[item->key]; }
    static void save(void* c) { of(c).saves++; }
    static void shown(void* c, int visible) { of(c).visibility.push_back(visible); }
    // Fills the buffer to its end without a terminator when the text is longer.
    static int get_text(void* c, const SelkaRuntimeUiItem* item, char* buffer, size_t capacity) {
        const std::string& t = of(c).texts[item->key];
        // Copies at most capacity bytes and writes the terminator only if room remains. "hello"
        // into 8 bytes comes back terminated; into 5 bytes it fills all five and has no
        // terminator.
        const size_t n = t.size() < capacity ? t.size() : capacity;
        memcpy(buffer, t.data(), n);
        if (n < capacity)
            buffer[n] = '\0';
        return 1;
    }
    static int commit(void* c, const SelkaRuntimeUiItem* item, const char* text) {
        of(c).texts[item->key] = text;
        return 1;
    }

    // Wires every callback with this Host as context, so the Host must outlive any menu built from
    // it.
    SelkaRuntimeUiDesc desc(const SelkaRuntimeUiItem* items, size_t n) {
        SelkaRuntimeUiDesc d{};
        d.items = items;
        d.item_count = n;
        d.context = this;
        d.get_value = get;
        d.set_value = set;
        d.run_action = action;
        d.is_enabled = enabled;
        d.save = save;
        d.visibility_changed = shown;
        d.get_text = get_text;
        d.commit_text = commit;
        return d;
    }
};

// Every other field stays zero, so the choice fields are null or 0. The label is the key itself.
SelkaRuntimeUiItem item(const char* key, const char* section, int kind, int min = 0, int max = 1, int step = 1) {
    SelkaRuntimeUiItem i{};
    i.key = key;
    i.section = section;
    i.label = key;
    i.kind = kind;
    i.min = min;
    i.max = max;
    i.step = step;
    return i;
}

// A menu open inside its first section with the cursor on item `cursor`.
struct OpenMenu {
    SelkaRuntimeUi* ui;
    // TOGGLE opens the menu on the section list, ACCEPT enters the highlighted first section, and
    // each DOWN then moves the cursor one item.
    explicit OpenMenu(const SelkaRuntimeUiDesc& d, size_t cursor = 0) : ui(selka_runtime_ui_create(&d)) {
        selka_runtime_ui_handle_input(ui, SELKA_RUNTIME_UI_TOGGLE, 1, 0);
        selka_runtime_ui_handle_input(ui, SELKA_RUNTIME_UI_ACCEPT, 1, 0);
        for (size_t i = 0; i < cursor; i++)
            selka_runtime_ui_handle_input(ui, SELKA_RUNTIME_UI_DOWN, 1, 0);
    }
    ~OpenMenu() { selka_runtime_ui_destroy(ui); }
    // Always sends a press, never a release.
    void press(int action, int repeat = 0) { selka_runtime_ui_handle_input(ui, action, 1, repeat); }
};

TEST(RuntimeMenuEngine, SectionsFormInOrderOfFirstAppearance) {
    Host host;
    SelkaRuntimeUiItem items[] = {item("a", "Display", 0), item("b", "Graphics", 0), item("c", "Display", 0),
                                  item("d", nullptr, 0), item("e", "", 0)};
    // Only the first three items are passed, so "d" and "e" are never read. That gives Display
    // then Graphics, with "c" joining Display.
    SelkaRuntimeUiDesc d = host.desc(items, 3);
    SelkaRuntimeUi* ui = selka_runtime_ui_create(&d);
    ASSERT_NE(ui, nullptr);
    ASSERT_EQ(ui->section_count, 2u);
    EXPECT_STREQ(ui->section_names[0], "Display");
    EXPECT_STREQ(ui->section_names[1], "Graphics");
    EXPECT_EQ(selka_runtime_ui_section_item_count(ui, 0), 2u);
    EXPECT_EQ(selka_runtime_ui_section_item(ui, 0, 1), &items[2]);
    EXPECT_EQ(selka_runtime_ui_section_item(ui, 0, 2), nullptr);
    EXPECT_EQ(selka_runtime_ui_section_item_count(ui, 2), 0u);
    selka_runtime_ui_destroy(ui);

    SelkaRuntimeUiItem unnamed[] = {item("a", "Display", 0), item("d", nullptr, 0), item("b", "X", 0),
                                    item("e", "", 0)};
    // Null and empty section names share one section named "Settings", placed where the first of
    // them appears, between Display and X.
    d = host.desc(unnamed, 4);
    ui = selka_runtime_ui_create(&d);
    ASSERT_EQ(ui->section_count, 3u);
    EXPECT_STREQ(ui->section_names[1], "Settings") << "null and empty sections meet at the first one's place";
    EXPECT_EQ(selka_runtime_ui_section_item_count(ui, 1), 2u);
    EXPECT_EQ(selka_runtime_ui_section_item(ui, 1, 1), &unnamed[3]);
    selka_runtime_ui_destroy(ui);

    // A null desc, a zero item count or null items each yield no menu.
    EXPECT_EQ(selka_runtime_ui_create(nullptr), nullptr);
    d = host.desc(items, 0);
    EXPECT_EQ(selka_runtime_ui_create(&d), nullptr);
    d = host.desc(nullptr, 3);
    EXPECT_EQ(selka_runtime_ui_create(&d), nullptr);
}

TEST(RuntimeMenuEngine, CursorWrapsOnItemsAndSections) {
    Host host;
    SelkaRuntimeUiItem items[] = {item("a", "S1", 0), item("b", "S1", 0), item("c", "S1", 0), item("d", "S2", 0),
                                  item("e", "S3", 0)};
    SelkaRuntimeUiDesc d = host.desc(items, 5);
    OpenMenu m(d);
    // Up from item 0 of three wraps to 2, and down from 2 wraps to 0. The three sections wrap the
    // same way on the list.
    m.press(SELKA_RUNTIME_UI_UP);
    EXPECT_EQ(m.ui->item_cursor, 2u) << "up from the first item";
    m.press(SELKA_RUNTIME_UI_DOWN, 1);
    EXPECT_EQ(m.ui->item_cursor, 0u) << "down from the last item, on a repeat too";
    m.press(SELKA_RUNTIME_UI_BACK);
    EXPECT_EQ(m.ui->in_section, 0);
    m.press(SELKA_RUNTIME_UI_UP);
    EXPECT_EQ(m.ui->section_index, 2u);
    m.press(SELKA_RUNTIME_UI_DOWN);
    EXPECT_EQ(m.ui->section_index, 0u);
}

TEST(RuntimeMenuEngine, AdjustingValueItems) {
    // Sentinel meaning no set call is expected.
    constexpr int kNoSet = -987654;
    static const int32_t kTwoValues[] = {0, 2};
    static const char* const kLabels[] = {"zero", "two"};
    // Its choice values are {0, 2}, so a current value of 1 matches neither entry.
    SelkaRuntimeUiItem values = item("choice", "S", SELKA_RUNTIME_UI_CHOICE, 0, 2);
    values.choice_values = kTwoValues;
    values.choice_labels = kLabels;
    values.choice_count = 2;
    struct Case {
        const char* name;
        SelkaRuntimeUiItem item;
        int start;
        int action, repeat;
        int expect; // kNoSet: no set call
    };
    // Range steps clamp to min..max without overflow: INT_MAX - 2 + 5 stops at INT_MAX. Step 0
    // acts as 1, and with min above max, max is the bound, so 5 right gives 3. Choices without
    // values wrap over min..max using a true modulo: -11 + 1 = -10, and -10 mod 3 = 2. Booleans
    // flip on left, right or accept, treating 7 as on, but not on a repeat. A value missing from
    // choice_values becomes 2 in either direction.
    const Case cases[] = {
        {"range at max, right", item("r", "S", 1, 0, 10, 5), 10, SELKA_RUNTIME_UI_RIGHT, 0, kNoSet},
        {"range 7 left step 5", item("r", "S", 1, 0, 10, 5), 7, SELKA_RUNTIME_UI_LEFT, 0, 2},
        {"range 2 left step 5", item("r", "S", 1, 0, 10, 5), 2, SELKA_RUNTIME_UI_LEFT, 0, 0},
        {"step 0 steps by 1", item("r", "S", 1, 0, 10, 0), 4, SELKA_RUNTIME_UI_RIGHT, 0, 5},
        {"step 1 steps by 1", item("r", "S", 1, 0, 10, 1), 4, SELKA_RUNTIME_UI_LEFT, 0, 3},
        {"range repeat steps", item("r", "S", 1, 0, 10, 1), 4, SELKA_RUNTIME_UI_RIGHT, 1, 5},
        {"range at INT_MAX", item("r", "S", 1, INT_MIN, INT_MAX, 5), INT_MAX - 2, SELKA_RUNTIME_UI_RIGHT, 0, INT_MAX},
        {"range at INT_MIN", item("r", "S", 1, INT_MIN, INT_MAX, 5), INT_MIN + 2, SELKA_RUNTIME_UI_LEFT, 0, INT_MIN},
        {"min above max: max wins", item("r", "S", 1, 9, 3, 1), 5, SELKA_RUNTIME_UI_RIGHT, 0, 3},
        {"kind 9 adjusts as a range", item("r", "S", 9, 0, 10, 2), 4, SELKA_RUNTIME_UI_RIGHT, 0, 6},
        {"values, 1 missing, right", values, 1, SELKA_RUNTIME_UI_RIGHT, 0, 2},
        {"values, 1 missing, left", values, 1, SELKA_RUNTIME_UI_LEFT, 0, 2},
        {"no values, 2 right", item("c", "S", 2, 0, 2), 2, SELKA_RUNTIME_UI_RIGHT, 0, 0},
        {"no values, 0 left", item("c", "S", 2, 0, 2), 0, SELKA_RUNTIME_UI_LEFT, 0, 2},
        {"no values, -11 right: true modulo", item("c", "S", 2, 0, 2), -11, SELKA_RUNTIME_UI_RIGHT, 0, 2},
        {"choice repeat moves", item("c", "S", 2, 0, 2), 0, SELKA_RUNTIME_UI_RIGHT, 1, 1},
        {"empty choice span", item("c", "S", 2, 5, 2), 3, SELKA_RUNTIME_UI_RIGHT, 0, kNoSet},
        {"bool left", item("b", "S", 0), 0, SELKA_RUNTIME_UI_LEFT, 0, 1},
        {"bool right", item("b", "S", 0), 7, SELKA_RUNTIME_UI_RIGHT, 0, 0},
        {"bool accept", item("b", "S", 0), 1, SELKA_RUNTIME_UI_ACCEPT, 0, 0},
        {"bool repeat", item("b", "S", 0), 1, SELKA_RUNTIME_UI_RIGHT, 1, kNoSet},
    };
    for (const Case& c : cases) {
        // Uses a fresh Host per case, so calls and saves start empty.
        Host host;
        host.values[c.item.key] = c.start;
        SelkaRuntimeUiDesc d = host.desc(&c.item, 1);
        OpenMenu m(d);
        m.press(c.action, c.repeat);
        // When the value does not change, there must be no set, no save and no toast.
        if (c.expect == kNoSet) {
            EXPECT_TRUE(host.calls.empty()) << c.name;
            EXPECT_EQ(host.saves, 0) << c.name;
            EXPECT_EQ(m.ui->toast_ticks, 0) << c.name;
        } else {
            ASSERT_EQ(host.calls.size(), 1u) << c.name;
            EXPECT_EQ(host.calls[0], std::string("set ") + c.item.key + "=" + std::to_string(c.expect)) << c.name;
            EXPECT_EQ(host.saves, 1) << c.name;
            EXPECT_STREQ(m.ui->toast_text, "Saved") << c.name;
            EXPECT_EQ(m.ui->toast_ticks, 90) << c.name;
        }
    }
}

TEST(RuntimeMenuEngine, ActionsTextsAndDisabledItems) {
    Host host;
    SelkaRuntimeUiItem items[] = {item("act", "S", SELKA_RUNTIME_UI_ACTION), item("txt", "S", SELKA_RUNTIME_UI_TEXT),
                                  item("off", "S", SELKA_RUNTIME_UI_BOOL)};
    host.texts["txt"] = "hello";
    host.disabled["off"] = true;
    SelkaRuntimeUiDesc d = host.desc(items, 3);
    OpenMenu m(d);
    // The cursor is on "act" here.
    m.press(SELKA_RUNTIME_UI_ACCEPT, 1);
    EXPECT_TRUE(host.calls.empty()) << "a repeated accept runs no action";
    m.press(SELKA_RUNTIME_UI_RIGHT);
    EXPECT_TRUE(host.calls.empty()) << "only accept runs an action";
    // Closes the menu from inside the action callback.
    host.on_action = [&] { selka_runtime_ui_close(m.ui); };
    m.press(SELKA_RUNTIME_UI_ACCEPT);
    EXPECT_EQ(host.calls, std::vector<std::string>{"run act"});
    EXPECT_STREQ(m.ui->toast_text, "Done") << "an action that closes the menu still sets the toast";
    EXPECT_EQ(m.ui->toast_ticks, 90);
    EXPECT_EQ(m.ui->open, 0);

    // After reopening, these presses reach "txt", and ACCEPT on it starts the editor with the text
    // from get_text.
    selka_runtime_ui_open(m.ui);
    m.press(SELKA_RUNTIME_UI_ACCEPT);
    m.press(SELKA_RUNTIME_UI_DOWN);
    m.press(SELKA_RUNTIME_UI_ACCEPT);
    EXPECT_EQ(m.ui->text_editing, 1);
    EXPECT_STREQ(m.ui->text_buffer, "hello");
    EXPECT_EQ(selka_runtime_ui_wants_text_input(m.ui), 1);
    // Passes the text to commit_text and returns its answer. A null text returns 0 instead.
    EXPECT_EQ(selka_runtime_ui_commit_text(m.ui, &items[1], "abc"), 1);
    EXPECT_EQ(host.texts["txt"], "abc");
    EXPECT_EQ(m.ui->text_editing, 1) << "committing does not end the editor";
    EXPECT_EQ(selka_runtime_ui_commit_text(m.ui, &items[1], nullptr), 0);

    char small[1] = {'z'};
    selka_runtime_ui_current_text(m.ui, &items[1], small, 1);
    EXPECT_EQ(small[0], '\0') << "capacity 1 leaves an empty string";
    char text[8];
    // A null menu still writes an empty string into the buffer.
    selka_runtime_ui_current_text(nullptr, &items[1], text, sizeof text);
    EXPECT_STREQ(text, "");

    // Moves the cursor to "off", which host.disabled marks as disabled.
    m.press(SELKA_RUNTIME_UI_DOWN);
    // Saves are captured first, so a save from any of the ignored presses would show.
    const size_t saves = (size_t)host.saves;
    host.calls.clear();
    for (int action : {SELKA_RUNTIME_UI_LEFT, SELKA_RUNTIME_UI_RIGHT, SELKA_RUNTIME_UI_ACCEPT})
        m.press(action);
    EXPECT_TRUE(host.calls.empty()) << "a disabled item ignores left, right and accept";
    EXPECT_EQ((size_t)host.saves, saves);
    EXPECT_EQ(selka_runtime_ui_item_enabled(m.ui, &items[2]), 0);

    selka_runtime_ui_close(m.ui);
    EXPECT_EQ(m.ui->text_editing, 0) << "closing ends the editor";
    // A null menu answers 0 where the engine would have crashed.
    int out = 5;
    EXPECT_EQ(selka_runtime_ui_item_enabled(nullptr, &items[0]), 0);
    EXPECT_EQ(selka_runtime_ui_current_value(nullptr, &items[0], &out), 0);
    selka_runtime_ui_adjust_current(nullptr, 1, 1, 0);
}

TEST(RuntimeMenuEngine, OpeningClosingAndRelease) {
    Host host;
    SelkaRuntimeUiItem items[] = {item("a", "S1", 0), item("b", "S2", 0)};
    SelkaRuntimeUiDesc d = host.desc(items, 2);
    SelkaRuntimeUi* ui = selka_runtime_ui_create(&d);
    for (int action = 1; action <= 6; action++)
        EXPECT_EQ(selka_runtime_ui_handle_input(ui, action, 1, 0), 0) << "closed: action " << action;
    EXPECT_EQ(selka_runtime_ui_handle_input(ui, SELKA_RUNTIME_UI_TOGGLE, 1, 1), 0) << "a repeat does not open";
    EXPECT_EQ(selka_runtime_ui_handle_input(ui, SELKA_RUNTIME_UI_TOGGLE, 1, 0), 1);
    EXPECT_EQ(host.visibility, std::vector<int>{1});
    // While open, a release returns 1 as consumed.
    EXPECT_EQ(selka_runtime_ui_handle_input(ui, SELKA_RUNTIME_UI_DOWN, 0, 0), 1) << "a release is consumed";
    EXPECT_EQ(ui->section_index, 0u) << "and changes nothing";
    // An unknown action is also consumed while the menu is open.
    EXPECT_EQ(selka_runtime_ui_handle_input(ui, 42, 1, 0), 1);
    // DOWN highlights section 1, ACCEPT enters it, and BACK returns to the list.
    selka_runtime_ui_handle_input(ui, SELKA_RUNTIME_UI_DOWN, 1, 0);
    selka_runtime_ui_handle_input(ui, SELKA_RUNTIME_UI_ACCEPT, 1, 0);
    selka_runtime_ui_handle_input(ui, SELKA_RUNTIME_UI_BACK, 1, 0);
    EXPECT_EQ(ui->in_section, 0);
    EXPECT_EQ(ui->section_index, 1u) << "back keeps the section highlighted";
    EXPECT_EQ(ui->open, 1);
    selka_runtime_ui_handle_input(ui, SELKA_RUNTIME_UI_BACK, 1, 1);
    EXPECT_EQ(ui->open, 1) << "a repeated back does nothing";
    selka_runtime_ui_handle_input(ui, SELKA_RUNTIME_UI_BACK, 1, 0);
    EXPECT_EQ(ui->open, 0);
    EXPECT_EQ(host.visibility, (std::vector<int>{1, 0}));
    // Reopening reports 1 again, and destroying the open menu adds the final 0.
    selka_runtime_ui_open(ui);
    EXPECT_EQ(ui->section_index, 1u) << "opening keeps the last section";
    selka_runtime_ui_destroy(ui);
    EXPECT_EQ(host.visibility, (std::vector<int>{1, 0, 1, 0})) << "destroying an open menu reports the close";
}

// ---- standard items -------------------------------------------------------------------

std::vector<std::string> keys_of(const SelkaRuntimeUi* ui) {
    // Keys are listed in the menu's item order.
    std::vector<std::string> keys;
    for (uint64_t i = 0; i < ui->item_count; i++)
        keys.push_back(ui->items[i].key);
    return keys;
}

// Returns the first item with this key, or null.
const SelkaRuntimeUiItem* find(const SelkaRuntimeUi* ui, const char* key) {
    for (uint64_t i = 0; i < ui->item_count; i++)
        if (strcmp(ui->items[i].key, key) == 0)
            return &ui->items[i];
    return nullptr;
}

TEST(RuntimeMenuStandard, CatalogueSelection) {
    SelkaRuntimeUiDesc d{};
    // The expected six keys are what this flag mask selects, in catalogue order, across four
    // sections.
    d.flags = 0x1863;
    SelkaRuntimeUi* ui = selka_runtime_ui_create_standard(&d);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(keys_of(ui), (std::vector<std::string>{"display.fullscreen", "display.window_scale",
                                                     "graphics.linear_filter", "graphics.texture_filter",
                                                     "audio.volume", "system.resume"}));
    EXPECT_EQ(ui->section_count, 4u);
    selka_runtime_ui_destroy(ui);

    // Extras come after the standard items, and their new sections after the standard sections.
    const SelkaRuntimeUiItem extras[] = {item("psx.controller_route", "Input", 2), item("psx.disc_change", "Disc", 3),
                                         item("psx.disc_reinsert", "Disc", 3)};
    d.window_scale_max = 4;
    d.extra_items = extras;
    d.extra_item_count = 3;
    ui = selka_runtime_ui_create_standard(&d);
    ASSERT_EQ(ui->item_count, 9u);
    const char* sections[] = {"Display", "Graphics", "Audio", "System", "Input", "Disc"};
    ASSERT_EQ(ui->section_count, 6u);
    for (int i = 0; i < 6; i++)
        EXPECT_STREQ(ui->section_names[i], sections[i]);
    EXPECT_EQ(find(ui, "display.window_scale")->max, 4);
    selka_runtime_ui_destroy(ui);

    d = SelkaRuntimeUiDesc{};
    // Bit 40 needs the 64-bit literal. Bits 7, 16 and 40 select exactly these two items, with
    // resolution scale capped at 8.
    d.flags = (1ull << 16) | (1ull << 7) | (1ull << 40);
    ui = selka_runtime_ui_create_standard(&d);
    EXPECT_EQ(keys_of(ui), (std::vector<std::string>{"graphics.fmv_filter", "graphics.resolution_scale"}));
    EXPECT_EQ(find(ui, "graphics.resolution_scale")->max, 8);
    selka_runtime_ui_destroy(ui);

    // A window_scale_max of zero or below falls back to 8, while a positive one is kept, 12
    // included. The minimum is 1 in each case.
    for (const auto& [wanted, max] : std::vector<std::pair<int, int>>{{0, 8}, {-3, 8}, {12, 12}}) {
        d = SelkaRuntimeUiDesc{};
        d.flags = 0x2;
        d.window_scale_max = wanted;
        ui = selka_runtime_ui_create_standard(&d);
        EXPECT_EQ(ui->items[0].min, 1);
        EXPECT_EQ(ui->items[0].max, max) << "window_scale_max " << wanted;
        selka_runtime_ui_destroy(ui);
    }

    // Extras alone are enough to build a menu. With no items at all, or a null desc, the result is
    // null.
    d = SelkaRuntimeUiDesc{};
    d.extra_items = extras;
    d.extra_item_count = 2;
    ui = selka_runtime_ui_create_standard(&d);
    EXPECT_EQ(keys_of(ui), (std::vector<std::string>{"psx.controller_route", "psx.disc_change"}));
    selka_runtime_ui_destroy(ui);
    d.extra_item_count = 0;
    EXPECT_EQ(selka_runtime_ui_create_standard(&d), nullptr);
    EXPECT_EQ(selka_runtime_ui_create_standard(nullptr), nullptr);
}

TEST(RuntimeMenuStandard, ViewModes) {
    struct Case {
        int32_t mask;
        const char* labels[3];
        std::vector<std::string> expect_labels;
        std::vector<int> expect_values;
    };
    // Each case starts with "Native" at value 0. Mask bit 0x2 adds "16:9 fixed" (1) and 0x4 adds
    // "Adaptive" (2), in value order, while 0x1 adds nothing. A non-null label replaces the
    // default at its index, and a null label keeps it.
    const Case cases[] = {
        {0, {}, {"Native"}, {0}},
        {0x4, {}, {"Native", "Adaptive"}, {0, 2}},
        {0x6, {}, {"Native", "16:9 fixed", "Adaptive"}, {0, 1, 2}},
        {0x7, {"Flat", nullptr, "Live"}, {"Flat", "16:9 fixed", "Live"}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SelkaRuntimeUiDesc d{};
        // Flag 0x4 alone makes the view-mode choice the only item, at index 0.
        d.flags = 0x4;
        d.view_mode_mask = c.mask;
        for (int i = 0; i < 3; i++)
            d.view_mode_labels[i] = c.labels[i];
        SelkaRuntimeUi* ui = selka_runtime_ui_create_standard(&d);
        ASSERT_NE(ui, nullptr);
        const SelkaRuntimeUiItem& view = ui->items[0];
        ASSERT_EQ(view.choice_count, c.expect_labels.size()) << "mask " << c.mask;
        for (size_t i = 0; i < view.choice_count; i++) {
            EXPECT_EQ(view.choice_labels[i], c.expect_labels[i]) << "mask " << c.mask;
            EXPECT_EQ(view.choice_values[i], c.expect_values[i]) << "mask " << c.mask;
        }
        selka_runtime_ui_destroy(ui);
    }
}

} // namespace
