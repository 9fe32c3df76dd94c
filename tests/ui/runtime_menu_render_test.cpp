// The runtime menu's software renderer against a plain reference renderer
// written here from the drawing rules (plain divisions, one pixel at a time,
// the glyph table parsed from its printed form), on the overlay's own
// background, pixel for pixel.
#include "ui/runtime_ui.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Each snapshot pixel starts as this color. The reference's dimming turns it into 0xFF07080B,
// which is the value SpotValues expects outside the panel: per channel, 15*125/255 = 7, 17*125/255
// = 8 and 24*125/255 = 11, each truncated.
constexpr uint32_t kOverlayFill = 0xFF0F1118u; // the snapshot overlay's background

// Characters 32..95, four per line, each glyph's seven rows top to bottom.
const char* const kGlyphRows[] = {
    "00 00 00 00 00 00 00 / 04 04 04 04 04 00 04 / 0E 11 02 04 04 00 04 / 0A 1F 0A 0A 1F 0A 00",
    "0E 11 02 04 04 00 04 / 11 02 04 04 08 10 11 / 0E 11 02 04 04 00 04 / 04 04 02 00 00 00 00",
    "02 04 08 08 08 04 02 / 08 04 02 02 02 04 08 / 0E 11 02 04 04 00 04 / 00 04 04 1F 04 04 00",
    "00 00 00 00 06 06 04 / 00 00 00 1F 00 00 00 / 00 00 00 00 00 06 06 / 01 02 02 04 08 08 10",
    "0E 11 13 15 19 11 0E / 04 0C 04 04 04 04 0E / 0E 11 01 02 04 08 1F / 1E 01 01 0E 01 01 1E",
    "02 06 0A 12 1F 02 02 / 1F 10 10 1E 01 01 1E / 0E 10 10 1E 11 11 0E / 1F 01 02 04 08 08 08",
    "0E 11 11 0E 11 11 0E / 0E 11 11 0F 01 01 0E / 00 04 04 00 04 04 00 / 0E 11 02 04 04 00 04",
    "02 04 08 10 08 04 02 / 00 00 1F 00 1F 00 00 / 08 04 02 01 02 04 08 / 0E 11 01 02 04 00 04",
    "0E 11 02 04 04 00 04 / 0E 11 11 1F 11 11 11 / 1E 11 11 1E 11 11 1E / 0E 11 10 10 10 11 0E",
    "1E 11 11 11 11 11 1E / 1F 10 10 1E 10 10 1F / 1F 10 10 1E 10 10 10 / 0E 11 10 17 11 11 0F",
    "11 11 11 1F 11 11 11 / 0E 04 04 04 04 04 0E / 07 02 02 02 12 12 0C / 11 12 14 18 14 12 11",
    "10 10 10 10 10 10 1F / 11 1B 15 15 11 11 11 / 11 19 15 13 11 11 11 / 0E 11 11 11 11 11 0E",
    "1E 11 11 1E 10 10 10 / 0E 11 11 11 15 12 0D / 1E 11 11 1E 14 12 11 / 0F 10 10 0E 01 01 1E",
    "1F 04 04 04 04 04 04 / 11 11 11 11 11 11 0E / 11 11 11 11 11 0A 04 / 11 11 11 15 15 15 0A",
    "11 11 0A 04 0A 11 11 / 11 11 0A 04 04 04 04 / 1F 01 02 04 08 10 1F / 0E 08 08 08 08 08 0E",
    "0E 11 02 04 04 00 04 / 0E 02 02 02 02 02 0E / 0E 11 02 04 04 00 04 / 00 00 00 00 00 00 1F",
};

// Holds sixty-four glyphs, one per character from 32 to 95. Each glyph is seven row bytes whose
// low five bits are its pixels, with bit 4 as the leftmost column.
struct Font {
    uint8_t glyph[64][7];
    Font() {
        int g = 0;
        // There are sixteen table lines of four glyphs each, which fills all 64 slots in character
        // order.
        for (const char* line : kGlyphRows) {
            const char* p = line;
            for (int k = 0; k < 4; k++, g++)
                for (int r = 0; r < 7; r++) {
                    // Spaces and the slashes between glyphs are skipped before each number, so a
                    // line's 28 hex values land in four glyphs, seven rows apiece.
                    while (*p == ' ' || *p == '/')
                        p++;
                    // strtoul moves p past the digits it read. The cast only adapts the const
                    // pointer to strtoul's char** parameter.
                    glyph[g][r] = (uint8_t)strtoul(p, const_cast<char**>(&p), 16);
                }
        }
    }
    // Lower-case letters are raised to upper case first, so "a" draws as "A". Any other character
    // outside 32..95 gets the rows in question.
    const uint8_t* of(unsigned char c) const {
        static const uint8_t question[7] = {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04};
        if (c >= 'a' && c <= 'z')
            c = (unsigned char)toupper(c);
        return c >= 32 && c <= 95 ? glyph[c - 32] : question;
    }
};
// Built once, at static initialization, before any test reads it.
const Font kFont;

// Packs an opaque ARGB8888 value. For example, rgb(45, 124, 255) is 0xFF2D7CFF, the accent
// SpotValues checks on the psx frame.
uint32_t rgb(int r, int g, int b) {
    return 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
}

struct RefPalette {
    uint32_t panel, highlight, rule, text, muted, accent;
};

// An id whose first two letters are "p" and "s" in any case, such as "psx" or "PS2", gets the
// first palette. Any other id, including a null one, gets the second palette, whose accent
// 0xFF9A5CFF the glyph test expects.
RefPalette ref_palette(const char* id) {
    if (id && tolower((unsigned char)id[0]) == 'p' && tolower((unsigned char)id[1]) == 's')
        return {rgb(18, 23, 37), rgb(32, 44, 69), rgb(40, 49, 71), rgb(232, 235, 245), rgb(125, 137, 162),
                rgb(45, 124, 255)};
    return {rgb(19, 26, 40), rgb(36, 47, 70), rgb(43, 53, 80), rgb(235, 237, 246), rgb(134, 144, 168),
            rgb(154, 92, 255)};
}

// One pixel at a time, exactly as the rules read.
struct Reference {
    // Borrows the image's pixels, which must hold w * h entries, and draws into them in place.
    std::vector<uint32_t>& px;
    int w, h;

    // Drops any point outside the image, so shapes that cross an edge are clipped. Alpha is forced
    // to 0xFF.
    void put(int x, int y, uint32_t c) {
        if (x >= 0 && x < w && y >= 0 && y < h)
            px[(size_t)y * w + x] = c | 0xFF000000u;
    }
    void rect(int x, int y, int rw, int rh, uint32_t c) {
        for (int yy = y; yy < y + rh; yy++)
            for (int xx = x; xx < x + rw; xx++)
                put(xx, yy, c);
    }
    // Advances 6*s per glyph: five columns plus a gap. A glyph is drawn only if it ends by limit,
    // and the first one that would not stops the whole string. Bytes at or above 0x80 are skipped
    // and take no space. Example: the wrapped subtitle at scale 2 starts at x 92 with limit 548,
    // so glyph k sits at 92 + 12k while 92 + 12k + 10 <= 548. That gives k from 0 to 37, which is
    // 38 glyphs.
    void text(int x, int y, int s, uint32_t c, const char* t, int limit) {
        for (; t && *t; t++) {
            const unsigned char ch = (unsigned char)*t;
            if (ch >= 0x80)
                continue;
            if (x + 5 * s > limit)
                return;
            const uint8_t* g = kFont.of(ch);
            for (int r = 0; r < 7; r++)
                for (int col = 0; col < 5; col++)
                    if (g[r] & (0x10 >> col))
                        rect(x + col * s, y + r * s, s, s, c);
            x += 6 * s;
        }
    }
    // Counts exactly the characters that text draws. A string right-aligned by 6*s*length
    // therefore ends its advance at the margin.
    static int length(const char* t) {
        int n = 0;
        for (; t && *t; t++)
            n += (unsigned char)*t < 0x80;
        return n;
    }

    void draw(SelkaRuntimeUi* ui) {
        const RefPalette p = ref_palette(ui->console_id);
        // The scale is the number of whole 224-line units in the height, at least 1: a height of
        // 480 gives 2 and 200 gives 1.
        const int s = h < 224 ? 1 : h / 224;
        // Dims the entire existing image to 125/255 per channel, truncating, before anything is
        // drawn.
        for (uint32_t& c : px) {
            const uint32_t r = ((c >> 16) & 255) * 125 / 255, g = ((c >> 8) & 255) * 125 / 255, b = (c & 255) * 125 / 255;
            c = rgb((int)r, (int)g, (int)b);
        }
        // The panel is 244 units wide, narrowed so that 6 units remain on each side, and centred.
        // At 640 x 480, pw = min(488, 616) = 488 and x0 = 76, so the frame spans x 76..563.
        const int pw = std::min(244 * s, w - 12 * s), x0 = (w - pw) / 2;
        // Between y 6s and h - 6s, each channel becomes (17*old + 238*panel)/255. With the psx
        // panel over the dimmed fill this gives 0xFF111623; for red, (17*7 + 238*18)/255 = 17.
        for (int y = 6 * s; y < h - 6 * s; y++)
            for (int x = x0; x < x0 + pw; x++) {
                if (x < 0 || x >= w)
                    continue;
                uint32_t& c = px[(size_t)y * w + x];
                auto ch = [&](int shift) {
                    return (int)((17 * ((c >> shift) & 255) + 238 * ((p.panel >> shift) & 255)) / 255);
                };
                c = rgb(ch(16), ch(8), ch(0));
            }
        // The one-unit accent frame is drawn after the blend, so it stays pure accent.
        rect(x0, 6 * s, pw, s, p.accent);
        rect(x0, h - 7 * s, pw, s, p.accent);
        rect(x0, 6 * s, s, h - 12 * s, p.accent);
        rect(x0 + pw - s, 6 * s, s, h - 12 * s, p.accent);
        const char* title = ui->title ? ui->title : "Settings";
        text(x0 + 8 * s, 14 * s, s, p.accent, title, x0 + pw - 8 * s);
        // e is the extra drop that applies to every later row when the subtitle wraps to its own
        // line.
        int e = 0;
        if (ui->subtitle && ui->subtitle[0]) {
            const int n = length(ui->subtitle);
            // The subtitle moves down 10 units when title plus subtitle, with a 4-unit gap, do not
            // fit between the 8-unit margins. The host menu's 16 + 40 characters need 56*12 + 8 =
            // 680 pixels against 456 available, so e = 20.
            if ((length(title) + n) * 6 * s + 4 * s > pw - 16 * s)
                e = 10 * s;
            // The subtitle is right-aligned but never starts left of the title's column.
            // Right-aligned, the 40-glyph subtitle would start at 68, so it starts at 92 and is
            // cut at the margin.
            const int x = std::max(x0 + pw - 8 * s - 6 * s * n, x0 + 8 * s);
            text(x, 14 * s + e, s, p.muted, ui->subtitle, x0 + pw - 8 * s);
        }
        rect(x0 + 8 * s, 30 * s + e, pw - 16 * s, s, p.rule);
        const bool items = ui->in_section;
        const int count = items ? (int)selka_runtime_ui_section_item_count(ui, ui->section_index) : (int)ui->section_count;
        const int current = items ? (int)ui->item_cursor : (int)ui->section_index;
        // The number of rows that fit between heading and footer at the 15-unit pitch, with a
        // minimum of one. Twenty items with no subtitle at 480 give (480 - 144)/30 = 11.
        const int v = std::max(1, (h - 72 * s - e) / (15 * s));
        // Scrolls only once the cursor passes the last visible row, keeping the cursor at the
        // bottom. Cursor 14 with 11 rows starts the list at row 4.
        const int first = current >= v ? current - v + 1 : 0;
        for (int i = 0; i < v && first + i < count; i++) {
            const int y = 38 * s + e + 15 * s * i, index = first + i;
            const bool cur = index == current;
            // The highlight bar starts 3 units above the text and covers a full pitch, so the
            // first row at y 96 lights y 90..119.
            if (cur)
                rect(x0 + 4 * s, y - 3 * s, pw - 8 * s, 15 * s, p.highlight);
            // On the section list, each name is cut 12 units before the margin to leave room for
            // the ">" marker.
            if (!items) {
                text(x0 + 8 * s, y, s, cur ? p.text : p.muted, ui->section_names[index], x0 + pw - 20 * s);
                text(x0 + pw - 13 * s, y, s, cur ? p.accent : p.muted, ">", x0 + pw - 8 * s);
                continue;
            }
            const SelkaRuntimeUiItem* it = selka_runtime_ui_section_item(ui, ui->section_index, index);
            // The value stays "?" when get_value is absent or refuses. Kind 3 items show ">"
            // without asking.
            std::string value = "?";
            int val = 0;
            if (it->kind == 3)
                value = ">";
            else if (ui->get_value && ui->get_value(ui->context, it, &val)) {
                if (it->kind == 0)
                    value = val ? "On" : "Off";
                else if (it->kind == 2 && it->choice_labels) {
                    // A choice's span is its choice_count, or max - min + 1 when choice_count is
                    // zero.
                    const int n = it->choice_count ? (int)it->choice_count : it->max - it->min + 1;
                    int k = -1;
                    // With choice_values, the label is the one for the first equal value; without
                    // them, the label is chosen by the value's offset from min. Any index outside
                    // the span shows "?".
                    if (it->choice_values) {
                        for (int j = 0; j < n && k < 0; j++)
                            if (it->choice_values[j] == val)
                                k = j;
                    } else {
                        k = val - it->min;
                    }
                    value = k >= 0 && k < n ? it->choice_labels[k] : "?";
                } else {
                    value = std::to_string(val);
                }
            }
            // The value is right-aligned to the margin, and the label is cut 8 units before the
            // value starts.
            const int vx = x0 + pw - 8 * s - 6 * s * length(value.c_str());
            // Only the current row can be lit, and only if it is enabled or there is no is_enabled
            // callback. A disabled current item keeps its bar but uses muted text.
            const bool lit = cur && (!ui->is_enabled || ui->is_enabled(ui->context, it));
            text(x0 + 8 * s, y, s, lit ? p.text : p.muted, it->label, vx - 8 * s);
            text(vx, y, s, lit ? p.accent : p.muted, value.c_str(), x0 + pw - 8 * s);
        }
        rect(x0 + 8 * s, h - 38 * s, pw - 16 * s, s, p.rule);
        const char* hint = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
        // Inside a section, a non-empty description on the current item replaces the default hint.
        if (items) {
            const SelkaRuntimeUiItem* it = selka_runtime_ui_section_item(ui, ui->section_index, ui->item_cursor);
            if (it && it->description && it->description[0])
                hint = it->description;
        }
        text(x0 + 8 * s, h - 31 * s, s, p.muted, hint, x0 + pw - 8 * s);
        // The toast is drawn whenever ticks remain. This reference does not count ticks down;
        // expect_same checks the countdown on the real renderer instead.
        if (ui->toast_ticks > 0)
            text(x0 + pw - 8 * s - 6 * s * length(ui->toast_text), h - 18 * s, s, p.accent, ui->toast_text,
                 x0 + pw - 8 * s);
    }
};

// Values by key for every item; "off" items are disabled.
int get_value(void*, const SelkaRuntimeUiItem* item, int* out) {
    // The three fixed keys give known values, and "unreadable" refuses, which both renderers show
    // as "?". Any other key gets its length mod 3; for example, "item.0" gives 6 % 3 = 0.
    if (!strcmp(item->key, "audio.volume"))
        *out = 95;
    else if (!strcmp(item->key, "display.window_scale"))
        *out = 2;
    else if (!strcmp(item->key, "display.fullscreen"))
        *out = 1;
    else if (!strcmp(item->key, "unreadable"))
        return 0;
    else
        *out = (int)strlen(item->key) % 3;
    return 1;
}
int is_enabled(void*, const SelkaRuntimeUiItem* item) {
    // Any key beginning with "off" is reported disabled, such as the "off.reinsert" extra.
    return strncmp(item->key, "off", 3) != 0;
}

const char* const kRoutes[] = {"Port 1", "Port 2"};
// These entries are appended to the standard catalogue. The last one is disabled by its key, has
// an empty description, and its label holds bytes at or above 0x80 and characters beyond the glyph
// table.
const SelkaRuntimeUiItem kHostExtras[] = {
    {"psx.controller_route", "Input", "Controller 1 route", "Move host controller 1 between console ports.", 2, 0, 1,
     1, kRoutes, 2, nullptr},
    {"psx.disc_change", "Disc", "Change disc...", "Mount another disc.", 3, 0, 0, 0, nullptr, 0, nullptr},
    {"off.reinsert", "Disc", "Reinsert current disc \xC3\xA9~{a", "", 3, 0, 0, 0, nullptr, 0, nullptr},
};

// Builds a standard-catalogue menu with the three extras and opens it. The caller destroys it.
SelkaRuntimeUi* host_menu(const char* console_id) {
    SelkaRuntimeUiDesc d{};
    d.title = "Runtime settings";
    d.subtitle = "Paused - live settings and session tools";
    d.get_value = get_value;
    d.is_enabled = is_enabled;
    d.console_id = console_id;
    d.flags = 0x1863;
    d.window_scale_max = 4;
    d.extra_items = kHostExtras;
    d.extra_item_count = 3;
    SelkaRuntimeUi* ui = selka_runtime_ui_create_standard(&d);
    selka_runtime_ui_open(ui);
    return ui;
}

struct Image {
    int w, h;
    std::vector<uint32_t> px;
    // Every snapshot starts as the overlay background, because both renderers draw over existing
    // pixels.
    Image(int width, int height) : w(width), h(height), px((size_t)width * height, kOverlayFill) {}
    // Rows are stored with no padding, so the stride is w.
    uint32_t at(int x, int y) const { return px[(size_t)y * w + x]; }
};

// Renders with both renderers from the same start; the first mismatch is named.
void expect_same(SelkaRuntimeUi* ui, int w, int h, const char* what) {
    Image mine(w, h), ref(w, h);
    // Ticks are read before either render, because only the real renderer counts a visible toast
    // down, by one.
    const int ticks = ui->toast_ticks;
    Reference{ref.px, w, h}.draw(ui);
    selka_runtime_ui_render_argb8888(ui, mine.px.data(), w, h, w * 4);
    EXPECT_EQ(ui->toast_ticks, ticks > 0 ? ticks - 1 : ticks) << what;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (mine.at(x, y) != ref.at(x, y)) {
                ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << std::hex << mine.at(x, y)
                              << ", the reference " << ref.at(x, y);
                // Stops at the first mismatch, so a broken render yields one report instead of
                // thousands.
                return;
            }
}

TEST(RuntimeMenuSoftware, MatchesTheReferenceInEveryState) {
    SelkaRuntimeUi* ui = host_menu("psx");
    expect_same(ui, 640, 480, "the host's menu on the section list");
    selka_runtime_ui_enter_section(ui, 0);
    selka_runtime_ui_handle_input(ui, SELKA_RUNTIME_UI_DOWN, 1, 0);
    expect_same(ui, 640, 480, "inside Display");
    // Section 5 is "Disc", whose extras come after the standard sections. One DOWN puts the cursor
    // on "off.reinsert".
    selka_runtime_ui_enter_section(ui, 5);
    selka_runtime_ui_handle_input(ui, SELKA_RUNTIME_UI_DOWN, 1, 0);
    expect_same(ui, 640, 480, "a disabled current item with a non-ASCII label");
    // Set by hand to 90. The next render draws the toast and leaves 89.
    ui->toast_ticks = 90;
    snprintf(ui->toast_text, sizeof ui->toast_text, "Saved");
    expect_same(ui, 640, 480, "the toast's first render");
    // Eighty-nine more renders bring ticks to 0, so the following render has no toast.
    for (int i = 0; i < 89; i++)
        selka_runtime_ui_render_argb8888(ui, Image(640, 480).px.data(), 640, 480, 640 * 4);
    EXPECT_EQ(ui->toast_ticks, 0);
    expect_same(ui, 640, 480, "the 91st render, no toast");
    expect_same(ui, 320, 200, "320 x 200");
    selka_runtime_ui_leave_section(ui);
    expect_same(ui, 320, 200, "320 x 200 on the list");
    selka_runtime_ui_destroy(ui);
    // "PS2" gets the first palette by its prefix, while "snes" and null get the second. Section 4
    // holds the route choice.
    for (const char* id : {"PS2", "snes", (const char*)nullptr}) {
        ui = host_menu(id);
        selka_runtime_ui_enter_section(ui, 4);
        expect_same(ui, 640, 480, id ? id : "no console id");
        selka_runtime_ui_destroy(ui);
    }

    // Twenty items without a subtitle, the cursor on row 14: rows 4-14 shown.
    std::vector<SelkaRuntimeUiItem> many(20);
    std::vector<std::string> keys(20);
    for (int i = 0; i < 20; i++) {
        // Each key adds three more 'w's, so key lengths, and with them the mod-3 values, vary.
        // Item 3's key makes get_value refuse.
        keys[i] = i == 3 ? "unreadable" : "item." + std::to_string(i) + std::string(i * 3, 'w');
        // i % 4 cycles the kinds from 0 to 3, so booleans, numbers, choices without labels and ">"
        // items all appear.
        many[i] = SelkaRuntimeUiItem{keys[i].c_str(), "List", keys[i].c_str(), nullptr, i % 4, 0, 9, 1,
                                     nullptr, 0, nullptr};
    }
    SelkaRuntimeUiDesc d{};
    d.items = many.data();
    d.item_count = many.size();
    d.get_value = get_value;
    ui = selka_runtime_ui_create(&d);
    selka_runtime_ui_open(ui);
    selka_runtime_ui_enter_section(ui, 0);
    // Set directly, bypassing input, to force the scrolled window.
    ui->item_cursor = 14;
    expect_same(ui, 640, 480, "cursor on row 14 of 20");
    ui->item_cursor = 3;
    expect_same(ui, 640, 480, "an unreadable value");
    selka_runtime_ui_destroy(ui);
}

TEST(RuntimeMenuSoftware, SpotValues) {
    SelkaRuntimeUi* ui = host_menu("psx");
    Image image(640, 480);
    selka_runtime_ui_render_argb8888(ui, image.px.data(), 640, 480, 640 * 4);
    EXPECT_EQ(image.at(10, 100), 0xFF07080Bu) << "outside the panel";
    EXPECT_EQ(image.at(300, 240), 0xFF111623u) << "inside the panel";
    for (int x : {76, 300, 563}) {
        // At scale 2, the top frame line covers both y 12 and y 13.
        EXPECT_EQ(image.at(x, 12), 0xFF2D7CFFu) << "accent frame at x " << x;
        EXPECT_EQ(image.at(x, 13), 0xFF2D7CFFu);
    }
    EXPECT_EQ(image.at(564, 12), 0xFF07080Bu) << "the frame ends at x 563";
    // "R" of the title: its top row is 1E, so (92, 28) and (93, 29) are accent.
    EXPECT_EQ(image.at(92, 28), 0xFF2D7CFFu);
    EXPECT_EQ(image.at(93, 29), 0xFF2D7CFFu);
    // The row above the glyph is blended panel, not accent.
    EXPECT_NE(image.at(92, 27), 0xFF2D7CFFu);
    // The wrapped subtitle: 38 glyphs from x 92 at y 48, its last one ending
    // at x 537, nothing of a 39th at 548.
    const uint32_t muted = 0xFF7D89A2u;
    EXPECT_EQ(image.at(92, 50), muted) << "'P' begins the subtitle's first column";
    int last = 0;
    for (int x = 92; x < 564; x++)
        for (int y = 48; y < 62; y++)
            if (image.at(x, y) == muted)
                last = x;
    // The last muted x is the right pixel of the 38th glyph's fifth column: 92 + 37*12 + 4*2 + 1.
    EXPECT_EQ(last, 92 + 37 * 12 + 9) << "38 glyphs";
    // The first row's highlight bar: y 96 - 6 .. 96 + 24.
    EXPECT_EQ(image.at(84, 90), 0xFF202C45u);
    EXPECT_EQ(image.at(84, 89), 0xFF111623u);
    selka_runtime_ui_destroy(ui);
}

TEST(RuntimeMenuSoftware, GlyphsOfOddCharacters) {
    // A label drawn alone at scale 1: "~", "{", "?" and "a" against "A".
    struct Case {
        const char* label;
        uint8_t rows[7];
    };
    const Case cases[] = {
        {"~", {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04}},
        {"{", {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04}},
        {"?", {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
        {"a", {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
        {"\xC3\xA9" "A", {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    };
    for (const Case& c : cases) {
        SelkaRuntimeUiDesc d{};
        d.title = c.label;
        // Adds one item so the menu has content. At scale 1, x0 = (320 - 244)/2 = 38, so the title
        // begins at 46.
        SelkaRuntimeUiItem one{"k", "S", "L", nullptr, 3, 0, 0, 0, nullptr, 0, nullptr};
        d.items = &one;
        d.item_count = 1;
        SelkaRuntimeUi* ui = selka_runtime_ui_create(&d);
        selka_runtime_ui_open(ui);
        Image image(320, 200); // scale 1: the title at (46, 14)
        selka_runtime_ui_render_argb8888(ui, image.px.data(), 320, 200, 320 * 4);
        const uint32_t accent = 0xFF9A5CFFu;
        for (int r = 0; r < 7; r++)
            for (int col = 0; col < 5; col++)
                EXPECT_EQ(image.at(46 + col, 14 + r) == accent, (c.rows[r] & (0x10 >> col)) != 0)
                    << c.label << " row " << r << " column " << col;
        selka_runtime_ui_destroy(ui);
    }
}

TEST(RuntimeMenuSoftware, RefusesWithoutTouchingAByte) {
    SelkaRuntimeUi* ui = host_menu("psx");
    ui->toast_ticks = 5;
    Image image(640, 480);
    // Each of the following calls must be refused: a stride one byte short of a row, null pixels,
    // zero width, negative height, a null menu and, after close, a closed menu. None may write a
    // pixel or count down the toast.
    selka_runtime_ui_render_argb8888(ui, image.px.data(), 640, 480, 640 * 4 - 1);
    selka_runtime_ui_render_argb8888(ui, nullptr, 640, 480, 640 * 4);
    selka_runtime_ui_render_argb8888(ui, image.px.data(), 0, 480, 640 * 4);
    selka_runtime_ui_render_argb8888(ui, image.px.data(), 640, -1, 640 * 4);
    selka_runtime_ui_render_argb8888(nullptr, image.px.data(), 640, 480, 640 * 4);
    selka_runtime_ui_close(ui);
    selka_runtime_ui_render_argb8888(ui, image.px.data(), 640, 480, 640 * 4);
    for (uint32_t p : image.px)
        ASSERT_EQ(p, kOverlayFill);
    EXPECT_EQ(ui->toast_ticks, 5);
    selka_runtime_ui_destroy(ui);

    // A tiny image with a padded stride: everything clips, the padding stays.
    ui = host_menu("psx");
    std::vector<uint32_t> padded(8 * 5, 0x12345678u);
    // The stride is 32 bytes for a 5-pixel row, so only the first five words of each row belong to
    // the image. Columns 5..7 must keep their fill.
    selka_runtime_ui_render_argb8888(ui, padded.data(), 5, 5, 8 * 4);
    for (int y = 0; y < 5; y++)
        for (int x = 5; x < 8; x++)
            EXPECT_EQ(padded[(size_t)y * 8 + x], 0x12345678u);
    selka_runtime_ui_destroy(ui);
}

} // namespace
