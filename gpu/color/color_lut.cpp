// Display colour lookup table. A screen model is a set of phosphor primaries,
// a gamma, a gain and a black lift; each RGB555 colour goes through the
// model's transfer curve, from the screen's primaries into the output
// primaries, and out through the sRGB curve. The table is built once per
// model change in double precision, so the per-pixel cost is one lookup.
// Not here: choosing the model (the GPU's display-pixel path does that).
#include "gpu/color/color_lut.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr unsigned ENTRIES = 32768;
constexpr unsigned PASSTHROUGH_AT = ENTRIES * 3;

struct Chroma {
    double x, y;
};

struct Primaries {
    Chroma r, g, b;
};

struct ScreenModel {
    Primaries primaries;
    double base_gamma;       // gamma at strength 0
    double gamma_per_unit;   // gamma added per unit of strength (0: strength ignored)
    double default_strength; // used when the caller passes a negative strength
    double gain;
    double black_lift;
};

constexpr Primaries SMPTE_C = {{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}};
constexpr Primaries TRINITRON = {{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}};
constexpr Primaries SRGB = {{0.64, 0.33}, {0.3, 0.6}, {0.15, 0.06}};
constexpr Primaries WIDE = {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}};
constexpr Chroma D65 = {0.3127, 0.329};

const ScreenModel MODELS[] = {
    {}, // raw: no model
    {SMPTE_C, 2.4, 0.4, 0.0, 0.92, 0.004},
    {SMPTE_C, 2.4, 0.4, 0.25, 0.9, 0.012},
    {TRINITRON, 2.35, 0.0, 0.0, 0.95, 0.002},
};

using Mat3 = double[3][3];

void xyz_of(Chroma c, double out[3]) {
    out[0] = c.x / c.y;
    out[1] = 1.0;
    out[2] = (1.0 - c.x - c.y) / c.y;
}

double det3(const Mat3 m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

void invert3(const Mat3 m, Mat3 out) {
    double inv_det = 1.0 / det3(m);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            // Cofactor of (c, r): the transpose of the cofactor matrix.
            int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
            out[r][c] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) * inv_det;
        }
}

// Linear RGB in the given primaries to CIE XYZ, scaled so that RGB white is D65.
void rgb_to_xyz(const Primaries& p, Mat3 out) {
    double cols[3][3];
    xyz_of(p.r, cols[0]);
    xyz_of(p.g, cols[1]);
    xyz_of(p.b, cols[2]);
    Mat3 m;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            m[r][c] = cols[c][r];
    Mat3 inv;
    invert3(m, inv);
    double white[3];
    xyz_of(D65, white);
    for (int c = 0; c < 3; c++) {
        double scale = inv[c][0] * white[0] + inv[c][1] * white[1] + inv[c][2] * white[2];
        for (int r = 0; r < 3; r++)
            out[r][c] = m[r][c] * scale;
    }
}

double srgb_encode(double o) {
    return o <= 0.0031308 ? 12.92 * o : 1.055 * pow(o, 1.0 / 2.4) - 0.055;
}

double clamp01(double v) {
    return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
} // NaN gives 0

uint8_t to_byte(double v) {
    return uint8_t(clamp01(v) * 255.0 + 0.5);
}

void build_raw(uint8_t* t) {
    for (unsigned c = 0; c < ENTRIES; c++)
        for (int ch = 0; ch < 3; ch++) {
            unsigned c5 = (c >> (5 * ch)) & 31;
            t[3 * c + ch] = uint8_t(c5 << 3 | c5 >> 2);
        }
    t[PASSTHROUGH_AT] = 1;
}

void build_model(uint8_t* t, const ScreenModel& model, double strength, int gamut) {
    double s = strength < 0.0 ? model.default_strength : strength;
    double gamma = model.base_gamma + model.gamma_per_unit * fmin(1.0, s);

    Mat3 src, out, out_inv, m;
    rgb_to_xyz(model.primaries, src);
    rgb_to_xyz(gamut == 1 ? WIDE : SRGB, out);
    invert3(out, out_inv);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            m[r][c] = out_inv[r][0] * src[0][c] + out_inv[r][1] * src[1][c] + out_inv[r][2] * src[2][c];

    // The 32 levels of each channel share one curve value.
    double level[32];
    for (int c5 = 0; c5 < 32; c5++)
        level[c5] = fmin(1.0, model.gain * pow(c5 / 31.0, gamma));

    for (unsigned c = 0; c < ENTRIES; c++) {
        double lin[3] = {level[c & 31], level[(c >> 5) & 31], level[(c >> 10) & 31]};
        for (int ch = 0; ch < 3; ch++) {
            double v = m[ch][0] * lin[0] + m[ch][1] * lin[1] + m[ch][2] * lin[2];
            double o = model.black_lift + (1.0 - model.black_lift) * clamp01(v);
            t[3 * c + ch] = to_byte(srgb_encode(o));
        }
    }
    t[PASSTHROUGH_AT] = 0;
}

} // namespace

extern "C" {

int screen_kind_from_name(const char* name, int* kind) {
    static const char* const names[] = {"raw", "crt", "composite", "trinitron"};
    if (!name || !kind)
        return 0;
    for (int i = 0; i < 4; i++)
        if (strcmp(name, names[i]) == 0) {
            *kind = i;
            return 1;
        }
    return 0;
}

uint8_t* color_lut_create(const ColorLutParams* params) {
    uint8_t* t = static_cast<uint8_t*>(malloc(COLOR_LUT_BYTES));
    if (!t)
        return nullptr;
    int kind = params ? params->kind : SCREEN_KIND_RAW;
    if (kind >= SCREEN_KIND_CRT && kind <= SCREEN_KIND_TRINITRON)
        build_model(t, MODELS[kind], params->strength, params->gamut);
    else
        build_raw(t);
    return t;
}

void color_lut_destroy(uint8_t* table) {
    free(table);
}

int color_lut_is_passthrough(const uint8_t* table) {
    return table ? table[PASSTHROUGH_AT] : 0;
}

void color_lut_map555(const uint8_t* table, uint32_t color, uint8_t* r, uint8_t* g, uint8_t* b) {
    const uint8_t* e = table + 3 * (color & 0x7FFF);
    *r = e[0];
    *g = e[1];
    *b = e[2];
}

} // extern "C"
