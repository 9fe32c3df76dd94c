// Draw-time widescreen transforms that GP0 primitive drawing consults. For
// now only the pure shape test that decides which flat quads are drawn as
// rectangles; the transforms themselves come with the widescreen modes.
#include "gpu/widescreen/widescreen.h"

extern "C" int32_t ws_axis_aligned_quad(const int32_t xs[4], const int32_t ys[4]) {
    int32_t min_x = xs[0], max_x = xs[0], min_y = ys[0], max_y = ys[0];
    for (int k = 1; k < 4; k++) {
        min_x = xs[k] < min_x ? xs[k] : min_x;
        max_x = xs[k] > max_x ? xs[k] : max_x;
        min_y = ys[k] < min_y ? ys[k] : min_y;
        max_y = ys[k] > max_y ? ys[k] : max_y;
    }
    // Classes tested in the order top-left, top-right, bottom-left,
    // bottom-right; a zero-sized box lands every vertex in the first one.
    int seen = 0;
    for (int k = 0; k < 4; k++) {
        int corner;
        if (xs[k] == min_x && ys[k] == min_y)
            corner = 1;
        else if (xs[k] == max_x && ys[k] == min_y)
            corner = 2;
        else if (xs[k] == min_x && ys[k] == max_y)
            corner = 4;
        else if (xs[k] == max_x && ys[k] == max_y)
            corner = 8;
        else
            return 0;
        seen |= corner;
    }
    return seen == 15;
}
