// The public-domain 8 × 8 "basic" bitmap font for printable ASCII 32..126,
// used by the on-screen display (the runtime menu draws with a 5 × 7 font of
// its own). Eight row bytes per
// glyph, top row first; bit 0 of a row is its leftmost pixel.
#pragma once

#include <stdint.h>

extern const uint8_t FONT8X8[95][8];

// The glyph of `c`, '?' for characters outside 32..126.
inline const uint8_t* font8x8_glyph(unsigned char c) {
    return FONT8X8[(c < 32 || c > 126 ? '?' : c) - 32];
}
