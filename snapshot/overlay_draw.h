// Software drawing into the overlay images (the rewind strip and the menu
// image): 8x8 bitmap text, filled and outlined rectangles and four pad-button
// glyphs. Every routine clips to the image and overwrites whole 0xAARRGGBB
// pixels, alpha included; nothing blends and nothing allocates.
#pragma once

#include <stdint.h>

constexpr int32_t kOverlayWidth = 640;

// Glyphs of characters 32 ('space') to 90 ('Z'), eight row bytes each, bit 0
// the leftmost pixel: the on-screen display's table.
extern const uint8_t (*const FONT8)[8];

struct OverlayImage {
    uint32_t* pixels; // kOverlayWidth a row
    int32_t height;
    int32_t button_row;   // the y the button glyphs centre on
    uint32_t hole_colour; // inside the circle button: the band behind it
};

void fill_rect(const OverlayImage& image, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
void stroke_rect(const OverlayImage& image, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
// Lower case draws as upper case and anything past 'Z' as '?'; so do the
// control bytes 1 to 31, which no overlay text holds.
void draw_text(const OverlayImage& image, int32_t x, int32_t y, const char* text, uint32_t colour, int32_t scale);
// 'o' circle, 'x' cross, 's' square, anything else the direction pad; centred
// on (x + 9, button row).
void draw_psx_button(const OverlayImage& image, int32_t x, char kind);

// Hands an overlay image to the presenter: the pixels and size while shown,
// null and 0 x 0 otherwise (null outputs are skipped). Answers 1 while shown.
inline int overlay_image_out(bool shown, const uint32_t* image, int image_width, int image_height,
                             const uint32_t** pixels, int* width, int* height) {
    if (pixels)
        *pixels = shown ? image : nullptr;
    if (width)
        *width = shown ? image_width : 0;
    if (height)
        *height = shown ? image_height : 0;
    return shown ? 1 : 0;
}
