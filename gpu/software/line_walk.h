// The console's line pixels: an all-octant Bresenham walk with both ends
// drawn, and the colour of each point of a shaded line. The software
// rasteriser plots them; the hardware renderers draw the same pixels as
// quads, so that a line covers what the console's covers.
#pragma once

#include <stdint.h>
#include <stdlib.h>

// Calls point(x, y, k) for the k-th point from (x0, y0) to (x1, y1).
template <typename Point> void sw_walk_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Point point) {
    int32_t dx = abs(x1 - x0), dy = abs(y1 - y0);
    int32_t sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
    int32_t err = dx - dy;
    for (int32_t k = 0;; k++) {
        point(x0, y0, k);
        if (x0 == x1 && y0 == y1)
            return;
        int32_t e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// The points a shaded line's colour steps over: its longer axis, at least 1.
inline int32_t sw_line_span(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t dx = abs(x1 - x0), dy = abs(y1 - y0);
    const int32_t n = dx > dy ? dx : dy;
    return n ? n : 1;
}

// The BGR555 colour of point k of a shaded line from c0 to c1 over `span`
// points: each channel a + k (b - a) / span, truncated towards zero.
inline uint16_t sw_line_colour(uint16_t c0, uint16_t c1, int32_t k, int32_t span) {
    int32_t colour = 0;
    for (int shift = 0; shift < 15; shift += 5) {
        const int32_t a = (c0 >> shift) & 31, b = (c1 >> shift) & 31;
        colour |= (a + k * (b - a) / span) << shift;
    }
    return uint16_t(colour);
}
