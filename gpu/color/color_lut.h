// Display colour lookup table: every RGB555 colour as a chosen screen model
// (raw, crt, composite, trinitron) would show it, as RGB888.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { SCREEN_KIND_RAW = 0, SCREEN_KIND_CRT = 1, SCREEN_KIND_COMPOSITE = 2, SCREEN_KIND_TRINITRON = 3 };

// Bytes of one table: 32,768 RGB triples indexed by the RGB555 value (red in
// bits 0-4), then the pass-through byte.
#define COLOR_LUT_BYTES 98305u

typedef struct ColorLutParams {
    int32_t kind;    // SCREEN_KIND_*
    double strength; // 0..1 (higher is clamped to 1); negative selects the model's default
    int32_t gamut;   // 1 = wide gamut (Display P3 primaries), otherwise sRGB / Rec. 709
} ColorLutParams;

// 1 and *kind for "raw", "crt", "composite" or "trinitron" (exact case);
// 0 for anything else or a null argument, leaving *kind untouched.
int screen_kind_from_name(const char* name, int* kind);

// A new table (null params mean raw), or null when it cannot be allocated.
// Kinds outside 0..3 build the raw table.
uint8_t* color_lut_create(const ColorLutParams* params);
void color_lut_destroy(uint8_t* table);

// 1 for a raw table, whose entries are plain bit expansion; 0 for null.
int color_lut_is_passthrough(const uint8_t* table);

// Looks up entry color & 0x7FFF.
void color_lut_map555(const uint8_t* table, uint32_t color, uint8_t* r, uint8_t* g, uint8_t* b);

#ifdef __cplusplus
}
#endif
