/*
 * Draws into OverlayImage buffers by storing pixels directly. put handles single pixels for the
 * circle glyph and fill_rect handles clipped rows of pixels; stroke_rect, draw_text and
 * draw_psx_button are all built from these two. Clipping uses the fixed row width kOverlayWidth
 * and the image's own height, and the button glyphs centre vertically on the image's button_row.
 */
#include "snapshot/overlay_draw.h"

#include "host/font8x8.h"

const uint8_t (*const FONT8)[8] = FONT8X8;

namespace {

constexpr uint32_t kCircleRing = 0xFFFF6B6Bu;
constexpr uint32_t kCross = 0xFF5FA8FFu;
constexpr uint32_t kSquare = 0xFFFF7EB6u;
constexpr uint32_t kPad = 0xFFD7DCE6u;

// Pixels outside the image are dropped silently, so a glyph near an edge draws only its visible
// part.
void put(const OverlayImage& image, int32_t x, int32_t y, uint32_t colour) {
    if (x >= 0 && x < kOverlayWidth && y >= 0 && y < image.height)
        image.pixels[y * kOverlayWidth + x] = colour;
}

} // namespace

void fill_rect(const OverlayImage& image, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
    if (w <= 0 || h <= 0)
        return;
    // 64-bit ends: a rectangle reaching past 2^31 still clips.
    const int64_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    // Clamps the far edge to the image: x = 600 and w = 100 give x1 = 640, so 40 columns are
    // drawn.
    const int64_t x1 = int64_t(x) + w > kOverlayWidth ? kOverlayWidth : int64_t(x) + w;
    const int64_t y1 = int64_t(y) + h > image.height ? image.height : int64_t(y) + h;
    for (int64_t row = y0; row < y1; row++) {
        uint32_t* p = image.pixels + row * kOverlayWidth;
        for (int64_t col = x0; col < x1; col++)
            p[col] = colour;
    }
}

void stroke_rect(const OverlayImage& image, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
    // The four one-pixel edges overlap at the corners; with w or h of 0 or less each fill_rect
    // returns, and nothing is drawn.
    fill_rect(image, x, y, w, 1, colour);
    fill_rect(image, x, y + h - 1, w, 1, colour);
    fill_rect(image, x, y, 1, h, colour);
    fill_rect(image, x + w - 1, y, 1, h, colour);
}

void draw_text(const OverlayImage& image, int32_t x, int32_t y, const char* text, uint32_t colour, int32_t scale) {
    if (!text || !text[0] || scale <= 0)
        return;
    int32_t pen = x;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        // Folds lower case to upper: 'a' (97) minus 32 gives 'A' (65), whose glyph is FONT8[33].
        unsigned c = *p;
        if (c >= 'a' && c <= 'z')
            c -= 32;
        if (c < 32 || c > 'Z')
            c = '?';
        // The '?' fallback keeps the index within 0 to 58, the span of the table.
        const uint8_t* glyph = FONT8[c - 32];
        for (int32_t r = 0; r < 8; r++)
            for (int32_t b = 0; b < 8; b++)
                if (glyph[r] >> b & 1)
                    fill_rect(image, pen + b * scale, y + r * scale, scale, scale, colour);
        // Fixed advance with no wrapping: at scale 2 each character takes 16 pixels, and text
        // running past the right edge is clipped.
        pen += 8 * scale;
    }
}

void draw_psx_button(const OverlayImage& image, int32_t x, char kind) {
    const int32_t cx = x + 9, cy = image.button_row;
    switch (kind) {
    // A radius-8 disc is filled and then a radius-5 disc is overdrawn in hole_colour, which leaves
    // a ring 3 pixels wide.
    case 'o':
        for (int32_t i = -8; i <= 8; i++)
            for (int32_t j = -8; j <= 8; j++)
                if (i * i + j * j <= 64)
                    put(image, cx + j, cy + i, kCircleRing);
        for (int32_t i = -5; i <= 5; i++)
            for (int32_t j = -5; j <= 5; j++)
                if (i * i + j * j <= 25)
                    put(image, cx + j, cy + i, image.hole_colour);
        break;
    case 'x':
        // Two diagonals of 11 overlapping 2x2 blocks, one running down-right from x + 3 and one
        // down-left from x + 13, covering rows cy - 6 to cy + 5.
        for (int32_t t = 0; t <= 10; t++) {
            fill_rect(image, x + 3 + t, cy - 6 + t, 2, 2, kCross);
            fill_rect(image, x + 13 - t, cy - 6 + t, 2, 2, kCross);
        }
        break;
    case 's':
        // Two nested outlines give a 2-pixel border around a 13-pixel square.
        stroke_rect(image, x + 3, cy - 6, 13, 13, kSquare);
        stroke_rect(image, x + 4, cy - 5, 11, 11, kSquare);
        break;
    default:
        // A plus sign made of a 5x15 bar and a 15x5 bar, both centred on (x + 9, cy).
        fill_rect(image, x + 7, cy - 7, 5, 15, kPad);
        fill_rect(image, x + 2, cy - 2, 15, 5, kPad);
        break;
    }
}
