// Stand-ins for the GPU-side services that later work builds: diagnostics
// recorders, primitive drawing, the widescreen queries beyond the shared
// state, and the colour table. Each answers as its module does when switched
// off (widescreen mode 0, nothing recorded, no colour model) and is deleted
// when the real module lands.
#include "gpu/color/color_lut.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_diag.h"
#include "gpu/widescreen/ws_state.h"

extern "C" {

void gp0_ring_record(const uint32_t*, int32_t) {}
void gpu_census_note_primitive(void) {}
void gpu_a0_history_open(uint16_t, uint16_t, uint16_t, uint16_t) {}
void gpu_a0_history_note_word(uint32_t) {}
void gpu_c0_history_open(uint16_t, uint16_t, uint16_t, uint16_t) {}
void gpu_c0_history_note_read(uint32_t) {}
void gpu_c0_history_close(void) {}

int32_t gpu_ws_present_native_43(void) {
    return 0;
}

void ws_nw_sync_target(void) {}

int32_t ws_local_viewport_draw_target(int32_t*) {
    return 0;
}

int32_t psx_ws_prim_is_tagged(void) {
    return 0;
}

int screen_kind_from_name(const char*, int*) {
    return 0;
}

uint8_t* color_lut_create(const ColorLutParams*) {
    return nullptr;
}

void color_lut_destroy(uint8_t*) {}

int color_lut_is_passthrough(const uint8_t*) {
    return 0;
}

void color_lut_map555(const uint8_t*, uint32_t color, uint8_t* r, uint8_t* g, uint8_t* b) {
    *r = uint8_t((color << 3) & 0xF8);
    *g = uint8_t((color >> 2) & 0xF8);
    *b = uint8_t((color >> 7) & 0xF8);
}

} // extern "C"

// Primitives (opcodes 20-7F) are decoded by the primitive-drawing module.
void gp0_draw_primitive(void) {}
