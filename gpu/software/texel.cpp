// Texturing beyond the plain fetch (which is inline in sw_internal.h): the
// bilinear filter and the per-primitive clamp limits that keep it from
// blending in texels outside the primitive's texture area.
#include "gpu/software/sw_internal.h"

#include <math.h>

namespace {

struct Axis {
    int32_t c0, c1; // base texel and its neighbour on the sample's side
    int32_t weight; // of the neighbour, 0..128 out of 256
};

inline Axis filter_axis(float c) {
    float floor_c = floorf(c);
    int32_t i = int32_t(floor_c);
    int32_t f = int32_t((c - floor_c) * 256.0f);
    Axis a;
    a.weight = f < 128 ? 128 - f : f - 128;
    a.c0 = i & 0xFF;
    a.c1 = (i + (f < 128 ? -1 : 1)) & 0xFF;
    return a;
}

inline int32_t clamp(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

} // namespace

uint16_t sw_texel_fetch_bilinear(int32_t texpage, int32_t clut_x, int32_t clut_y, float u, float v) {
    Axis au = filter_axis(u), av = filter_axis(v);
    // A texture window already confines the fetch; the limits only stand in
    // for it when there is none.
    if (!(g_tw_mask_x | g_tw_mask_y)) {
        au.c0 = clamp(au.c0, g_uv_lim[0], g_uv_lim[2]);
        au.c1 = clamp(au.c1, g_uv_lim[0], g_uv_lim[2]);
        av.c0 = clamp(av.c0, g_uv_lim[1], g_uv_lim[3]);
        av.c1 = clamp(av.c1, g_uv_lim[1], g_uv_lim[3]);
    }
    uint16_t texel[4];
    texel[0] = sw_texel_fetch(au.c0, av.c0, texpage, clut_x, clut_y);
    if (texel[0] == 0)
        return 0;
    texel[1] = sw_texel_fetch(au.c1, av.c0, texpage, clut_x, clut_y);
    texel[2] = sw_texel_fetch(au.c0, av.c1, texpage, clut_x, clut_y);
    texel[3] = sw_texel_fetch(au.c1, av.c1, texpage, clut_x, clut_y);
    int32_t wu = au.weight, wv = av.weight;
    int32_t weight[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
    int32_t n = 0, r = 0, g = 0, b = 0, semi = 0;
    for (int k = 0; k < 4; k++) {
        if (texel[k] == 0)
            continue;
        int32_t w = weight[k];
        n += w;
        r += w * (texel[k] & 31);
        g += w * ((texel[k] >> 5) & 31);
        b += w * ((texel[k] >> 10) & 31);
        if (texel[k] & 0x8000)
            semi += w;
    }
    return uint16_t(r / n | (g / n) << 5 | (b / n) << 10 | (2 * semi >= n ? 0x8000 : 0));
}

void sw_store_uv_limits(int axis, int32_t lo, int32_t hi) {
    if ((hi ^ lo) >= 256) {
        lo = 0;
        hi = 255;
    }
    g_uv_lim[axis] = lo & 0xFF;
    g_uv_lim[axis + 2] = hi & 0xFF;
}

// A coordinate that grows along exactly one screen axis loses its far end,
// the edge the mapping never reaches; a rotated mapping keeps its range.
void sw_tri_uv_limits(const int32_t x[3], const int32_t y[3], const int32_t u[3], const int32_t v[3]) {
    int64_t d = int64_t(x[1] - x[0]) * (y[2] - y[0]) - int64_t(x[2] - x[0]) * (y[1] - y[0]);
    for (int axis = 0; axis < 2; axis++) {
        const int32_t* c = axis == 0 ? u : v;
        int64_t nx = int64_t(c[0]) * (y[1] - y[2]) + int64_t(c[1]) * (y[2] - y[0]) + int64_t(c[2]) * (y[0] - y[1]);
        int64_t ny = int64_t(c[0]) * (x[2] - x[1]) + int64_t(c[1]) * (x[0] - x[2]) + int64_t(c[2]) * (x[1] - x[0]);
        int64_t direction = nx == 0 ? ny : ny != 0 ? 0 : nx;
        if (d < 0)
            direction = -direction;
        if (d == 0)
            direction = 0;
        int32_t lo = c[0], hi = c[0];
        for (int k = 1; k < 3; k++) {
            lo = c[k] < lo ? c[k] : lo;
            hi = c[k] > hi ? c[k] : hi;
        }
        if (hi > lo && direction > 0)
            hi--;
        if (hi > lo && direction < 0)
            lo++;
        sw_store_uv_limits(axis, lo, hi);
    }
}
