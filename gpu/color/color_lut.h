// The display colour lookup table: RGB555 to RGB888 as a screen model
// (raw, crt, composite, trinitron) would show it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ColorLutParams {
    int32_t kind;    // 0 raw, 1 crt, 2 composite, 3 trinitron
    double strength; // 0..1; negative selects the model's default
    int32_t gamut;   // 1 wide gamut, otherwise sRGB primaries
} ColorLutParams;

// 1 and the kind for "raw", "crt", "composite", "trinitron"; 0 otherwise.
int screen_kind_from_name(const char* name, int* kind);
// A new table owned by the caller, or null.
uint8_t* color_lut_create(const ColorLutParams* params);
void color_lut_destroy(uint8_t* table);
int color_lut_is_passthrough(const uint8_t* table);
void color_lut_map555(const uint8_t* table, uint32_t color, uint8_t* r, uint8_t* g, uint8_t* b);

#ifdef __cplusplus
}
#endif
