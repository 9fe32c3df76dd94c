// The runtime menu's software renderer: darkens the caller's ARGB8888 image,
// draws a framed panel with the title, the section list or the items of the
// entered section, a hint line and the toast, in a 5 x 7 bitmap font scaled
// by whole pixels. No graphics library. The hot part is the darken and
// panel blend over every pixel of up to 640 x 480: both are exact integer
// divisions by 255, tabled once per call so that a pixel is three lookups.
// Every write is clipped to the image.
#include "ui/launcher_imgui.h"
#include "ui/runtime_ui.h"
#include "ui/runtime_ui_labels.h"

#include <stdio.h>
#include <string.h>

namespace {

// Characters 32..95, seven rows each, 0x10 the leftmost column.
const uint8_t kGlyphs[64][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},
    {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04}, {0x0A, 0x1F, 0x0A, 0x0A, 0x1F, 0x0A, 0x00},
    {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04}, {0x11, 0x02, 0x04, 0x04, 0x08, 0x10, 0x11},
    {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04}, {0x04, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00},
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},
    {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04}, {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x06, 0x06, 0x04}, {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x06}, {0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10},
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x10, 0x1E, 0x01, 0x01, 0x1E},
    {0x0E, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E},
    {0x00, 0x04, 0x04, 0x00, 0x04, 0x04, 0x00}, {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04},
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}, {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}, {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},
    {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04}, {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},
    {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x07, 0x02, 0x02, 0x02, 0x12, 0x12, 0x0C}, {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},
    {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}, {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},
    {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04}, {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},
    {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},
};
// What characters without a glyph of their own draw.
const uint8_t kFallbackGlyph[7] = {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04};

// Shown on the hint line when sections are listed or the current item has no description.
const char kDefaultHint[] = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";

// Six opaque ARGB8888 colours: the panel fill, the current row's bar, the separator lines, lit and
// dim text, and the accent for the frame, title, lit value and toast.
struct Palette {
    uint32_t panel, highlight, rule, text, muted, accent;
};

// Truncates each channel times 255, so 1.0 gives 0xFF and 0.5 gives 0x7F; alpha is always 0xFF.
uint32_t to_pixel(float r, float g, float b) {
    return 0xFF000000u | (uint32_t)(r * 255.0f) << 16 | (uint32_t)(g * 255.0f) << 8 | (uint32_t)(b * 255.0f);
}

uint32_t to_pixel(const LauncherColor& c) {
    return to_pixel(c.r, c.g, c.b);
}

// The PlayStation palette is the launcher theme's; other consoles get the
// neutral one.
Palette palette_for(const char* console_id) {
    if (launcher_console_is_playstation(console_id)) {
        const LauncherTheme theme = launcher_theme_for(console_id);
        // The theme's panel background, hovered control background, border, text, muted text and
        // accent fill the six slots in that order.
        return {to_pixel(theme.panel_bg),  to_pixel(theme.control_bg_hover), to_pixel(theme.border),
                to_pixel(theme.text),      to_pixel(theme.text_muted),       to_pixel(theme.accent)};
    }
    return {to_pixel(0.078f, 0.102f, 0.157f), to_pixel(0.145f, 0.188f, 0.278f), to_pixel(0.169f, 0.208f, 0.314f),
            to_pixel(0.925f, 0.933f, 0.965f), to_pixel(0.529f, 0.565f, 0.659f), to_pixel(0.604f, 0.361f, 1.000f)};
}

struct Canvas {
    uint32_t* pixels;
    int width, height, stride;

    uint32_t* row(int y) const {
        return (uint32_t*)((uint8_t*)pixels + (size_t)y * (size_t)stride);
    }

    // Clipped to the image: negative x or y start at 0 and the far edge stops at width or height.
    // An empty or fully outside rectangle writes nothing because the loops never run.
    void fill(int x, int y, int w, int h, uint32_t colour) const {
        int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
        const int x1 = x + w > width ? width : x + w, y1 = y + h > height ? height : y + h;
        colour |= 0xFF000000u;
        for (int yy = y0; yy < y1; yy++) {
            uint32_t* p = row(yy);
            for (int xx = x0; xx < x1; xx++)
                p[xx] = colour;
        }
    }

    // Top-left at (x, y); stops before a glyph that would end past limit.
    void text(int x, int y, int s, uint32_t colour, const char* text, int limit) const {
        if (!text)
            return;
        // Bytes of 0x80 and above are skipped without advancing, as text_length skips them, so
        // alignment counts the same characters that are drawn.
        for (const unsigned char* c = (const unsigned char*)text; *c; c++) {
            if (*c >= 0x80)
                continue;
            // Checks the glyph's 5 * s width, not the 6 * s advance, so the last glyph may end
            // exactly at limit.
            if (x + 5 * s > limit)
                return;
            // Lowercase folds to uppercase because the glyph table covers only codes 32 to 95.
            const unsigned char ch = *c >= 'a' && *c <= 'z' ? (unsigned char)(*c - 32) : *c;
            const uint8_t* glyph = ch >= 32 && ch <= 95 ? kGlyphs[ch - 32] : kFallbackGlyph;
            for (int gy = 0; gy < 7; gy++)
                for (int gx = 0; gx < 5; gx++)
                    if (glyph[gy] & (0x10 >> gx))
                        fill(x + gx * s, y + gy * s, s, s, colour);
            // Five glyph columns plus one blank: with s = 2 each character advances 12 pixels.
            x += 6 * s;
        }
    }
};

// Counts the characters text draws, so callers size text as 6 * s each; null gives 0.
int64_t text_length(const char* text) {
    int64_t n = 0;
    for (const unsigned char* c = (const unsigned char*)text; c && *c; c++)
        n += *c < 0x80;
    return n;
}

// Channels of one pixel through three tables (one per channel: red, green, blue).
void map_pixels(uint32_t* p, int from, int to, const uint8_t (*lut)[256]) {
    // Rewrites pixels in [from, to) with alpha forced opaque; from >= to changes nothing.
    for (int x = from; x < to; x++) {
        const uint32_t c = p[x];
        p[x] = 0xFF000000u | (uint32_t)lut[0][(c >> 16) & 0xFF] << 16 | (uint32_t)lut[1][(c >> 8) & 0xFF] << 8 |
               lut[2][c & 0xFF];
    }
}

// Darkens everything, then blends the panel over the darkened pixels; one
// pass, as the panel's tables already hold the darkening.
void darken_and_blend_panel(const Canvas& canvas, int s, int px, int pw, uint32_t panel) {
    // The darken table maps c to c * 125 / 255, so 255 becomes 125. The blend puts the panel at
    // 238/255 over that: a black panel turns 255 into 17 * 125 / 255 = 8, a white one turns 0 into
    // 238.
    uint8_t dark[3][256], blended[3][256];
    const uint32_t panel_channel[3] = {(panel >> 16) & 0xFF, (panel >> 8) & 0xFF, panel & 0xFF};
    for (uint32_t c = 0; c < 256; c++) {
        const uint32_t d = c * 125 / 255;
        for (int k = 0; k < 3; k++) {
            dark[k][c] = (uint8_t)d;
            blended[k][c] = (uint8_t)((17 * d + 238 * panel_channel[k]) / 255);
        }
    }
    // Both ends are clamped into 0..width with x1 never below x0, so the three calls below cover
    // each pixel of a row exactly once.
    const int x0 = px < 0 ? 0 : px > canvas.width ? canvas.width : px;
    const int x1 = px + pw < x0 ? x0 : px + pw > canvas.width ? canvas.width : px + pw;
    for (int y = 0; y < canvas.height; y++) {
        uint32_t* p = canvas.row(y);
        if (y < 6 * s || y >= canvas.height - 6 * s) {
            map_pixels(p, 0, canvas.width, dark);
            continue;
        }
        map_pixels(p, 0, x0, dark);
        map_pixels(p, x0, x1, blended);
        map_pixels(p, x1, canvas.width, dark);
    }
}

// The value text of an item row (at most 95 characters).
void value_text(const SelkaRuntimeUi* ui, const SelkaRuntimeUiItem& item, char* out, size_t size) {
    // Actions show > without asking the host; a missing get_value or a false return shows ?.
    if (item.kind == SELKA_RUNTIME_UI_ACTION) {
        snprintf(out, size, ">");
        return;
    }
    int value = 0;
    if (!ui->get_value || !ui->get_value(ui->context, &item, &value)) {
        snprintf(out, size, "?");
        return;
    }
    if (item.kind == SELKA_RUNTIME_UI_BOOL) {
        snprintf(out, size, "%s", value ? "On" : "Off");
    } else if (item.kind == SELKA_RUNTIME_UI_CHOICE && item.choice_labels) {
        const char* label = runtime_ui_choice_label(item, value);
        snprintf(out, size, "%s", label ? label : "?");
    } else {
        snprintf(out, size, "%d", value);
    }
}

} // namespace

extern "C" void selka_runtime_ui_render_argb8888(SelkaRuntimeUi* ui, uint32_t* pixels, int width, int height,
                                                 int stride_bytes) {
    // The stride is compared in 64 bits so 4 * width cannot overflow; a closed menu leaves the
    // image untouched.
    if (!ui || !ui->open || !pixels || width <= 0 || height <= 0 || (int64_t)stride_bytes < 4 * (int64_t)width)
        return;
    const Canvas canvas{pixels, width, height, stride_bytes};
    const Palette pal = palette_for(ui->console_id);
    // One image pixel per font pixel up to 224 lines, then whole multiples: height 480 gives s =
    // 2.
    const int s = height < 224 ? 1 : height / 224;
    // 244 * s wide unless that leaves under 6 * s on each side. At 640 x 480, s = 2: pw = 488, px
    // = 76, right = 548.
    const int pw = 244 * s < width - 12 * s ? 244 * s : width - 12 * s;
    const int px = (width - pw) / 2;
    const int right = px + pw - 8 * s; // the text margin on the right

    darken_and_blend_panel(canvas, s, px, pw, pal.panel);
    // The frame spans 6 * s to height - 6 * s, the rows that darken_and_blend_panel blends; its
    // lines are s thick.
    const int panel_h = height - 12 * s;
    canvas.fill(px, 6 * s, pw, s, pal.accent);
    canvas.fill(px, height - 7 * s, pw, s, pal.accent);
    canvas.fill(px, 6 * s, s, panel_h, pal.accent);
    canvas.fill(px + pw - s, 6 * s, s, panel_h, pal.accent);

    const char* title = ui->title ? ui->title : "Settings";
    canvas.text(px + 8 * s, 14 * s, s, pal.accent, title, right);
    int e = 0;
    if (ui->subtitle && ui->subtitle[0]) {
        // 64 bits: a caller's text of any length must not overflow the layout.
        const int64_t length = text_length(ui->subtitle);
        // When title, a 4 * s gap and subtitle exceed the inner width pw - 16 * s, the subtitle
        // drops 10 * s, and e moves every later row down with it.
        if ((text_length(title) + length) * 6 * s + 4 * s > pw - 16 * s)
            e = 10 * s;
        // Right-aligned at the margin but never left of the title's start; text then cuts a long
        // subtitle at right.
        int64_t x = right - 6 * s * length;
        if (x < px + 8 * s)
            x = px + 8 * s;
        canvas.text((int)x, 14 * s + e, s, pal.muted, ui->subtitle, right);
    }
    canvas.fill(px + 8 * s, 30 * s + e, pw - 16 * s, s, pal.rule);

    const bool items = ui->in_section != 0;
    const uint64_t count = items ? selka_runtime_ui_section_item_count(ui, (size_t)ui->section_index) : ui->section_count;
    const uint64_t current = items ? ui->item_cursor : ui->section_index;
    // Rows are 15 * s apart and 72 * s covers header, hint and margins. At 480 lines, s = 2, e =
    // 0: (480 - 144) / 30 = 11 rows.
    int visible = (height - 72 * s - e) / (15 * s);
    if (visible < 1)
        visible = 1;
    // Scrolls only once the cursor passes the last row, then keeps it on the bottom row: current
    // 15 with 11 visible gives first 5.
    const uint64_t first = current >= (uint64_t)visible ? current - (uint64_t)visible + 1 : 0;
    const SelkaRuntimeUiItem* current_item = nullptr;
    for (int i = 0; i < visible && first + (uint64_t)i < count; i++) {
        const uint64_t index = first + (uint64_t)i;
        const int y = 38 * s + e + 15 * s * i;
        const bool is_current = index == current;
        if (is_current)
            canvas.fill(px + 4 * s, y - 3 * s, pw - 8 * s, 15 * s, pal.highlight);
        if (!items) {
            // Names stop 20 * s short of the panel edge to leave room for the > drawn at px + pw -
            // 13 * s.
            canvas.text(px + 8 * s, y, s, is_current ? pal.text : pal.muted, ui->section_names[index],
                        px + pw - 20 * s);
            canvas.text(px + pw - 13 * s, y, s, is_current ? pal.accent : pal.muted, ">", right);
            continue;
        }
        const SelkaRuntimeUiItem* item = selka_runtime_ui_section_item(ui, (size_t)ui->section_index, (size_t)index);
        // A missing item ends the list; the hint lookup below tries the current one again.
        if (!item)
            break;
        char value[96];
        value_text(ui, *item, value, sizeof value);
        // Right-aligns the value: at s = 2, "Off" is 36 pixels, so vx = 548 - 36 = 512, and the
        // label is cut 8 * s before vx.
        const int vx = right - 6 * s * (int)text_length(value);
        // Only an enabled current row is bright; a disabled one keeps the highlight bar but muted
        // text.
        const bool lit = is_current && selka_runtime_ui_item_enabled(ui, item);
        if (is_current)
            current_item = item;
        canvas.text(px + 8 * s, y, s, lit ? pal.text : pal.muted, item->label, vx - 8 * s);
        canvas.text(vx, y, s, lit ? pal.accent : pal.muted, value, right);
    }

    canvas.fill(px + 8 * s, height - 38 * s, pw - 16 * s, s, pal.rule);
    const char* hint = kDefaultHint;
    // The loop may have stopped before reaching the current row, so it is looked up directly.
    if (items && !current_item)
        current_item = selka_runtime_ui_section_item(ui, (size_t)ui->section_index, (size_t)current);
    if (items && current_item && current_item->description && current_item->description[0])
        hint = current_item->description;
    canvas.text(px + 8 * s, height - 31 * s, s, pal.muted, hint, right);

    // Counts down once per rendered frame, so toast_ticks is the number of frames the toast stays;
    // it sits right-aligned below the hint.
    if (ui->toast_ticks > 0) {
        canvas.text(right - 6 * s * (int)text_length(ui->toast_text), height - 18 * s, s, pal.accent, ui->toast_text, right);
        ui->toast_ticks--;
    }
}
