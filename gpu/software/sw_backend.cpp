// The software backend record. It draws into the GPU core's own VRAM array,
// bound at init. For now it serves VRAM access (pixel read and write,
// rectangle transfers in and out) and keeps the drawing state it is given;
// the drawing slots do nothing until the rasteriser lands.
#include "gpu/renderer.h"
#include "gpu/vram_dirty.h"

#include <stddef.h>

namespace {

uint16_t* s_vram = nullptr;
int32_t s_scale = 1;
int32_t s_texture_filter = 0;
int32_t s_area_left = 0, s_area_top = 0, s_area_right = 1023, s_area_bottom = 511;

inline uint16_t* at(int32_t x, int32_t y) {
    return s_vram + size_t(y & 511) * 1024 + size_t(x & 1023);
}

void sw_init(uint16_t* vram) {
    s_vram = vram;
    s_area_left = s_area_top = 0;
    s_area_right = 1023;
    s_area_bottom = 511;
}

void sw_set_scale(int32_t scale) {
    s_scale = scale < 1 ? 1 : scale;
}
int32_t sw_scale(void) {
    return s_scale;
}
void sw_set_texture_filter(int32_t on) {
    s_texture_filter = on ? 1 : 0;
}
int32_t sw_texture_filter(void) {
    return s_texture_filter;
}
void sw_set_semi_transparency(int32_t, int32_t) {}
void sw_set_mask_bits(int32_t, int32_t) {}
void sw_set_texture_window(int32_t) {}
void sw_set_color_modulation(uint8_t, uint8_t, uint8_t, int32_t) {}
void sw_set_precise_triangle(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void sw_set_perspective_triangle(int32_t, float, float, float) {}
void sw_fill_rect(int32_t, int32_t, int32_t, int32_t, uint16_t) {}
void sw_copy_rect(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void sw_draw_flat_triangle(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint16_t) {}
void sw_draw_gouraud_triangle(int32_t, int32_t, uint16_t, int32_t, int32_t, uint16_t, int32_t, int32_t, uint16_t) {}
void sw_draw_textured_triangle(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                               int32_t, int32_t, int32_t, int32_t, int32_t) {}
void sw_draw_shaded_textured_triangle(int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t,
                                      uint32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t,
                                      int32_t) {}
void sw_draw_flat_rect(int32_t, int32_t, int32_t, int32_t, uint16_t) {}
void sw_draw_textured_rect(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void sw_draw_textured_rect_scaled(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, int32_t) {}
void sw_draw_line(int32_t, int32_t, int32_t, int32_t, uint16_t) {}
void sw_draw_shaded_line(int32_t, int32_t, uint16_t, int32_t, int32_t, uint16_t) {}
int32_t sw_render_display(uint32_t*, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return 0;
}
int32_t sw_render_display_hires(uint32_t*, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return 0;
}

void sw_vram_write(int32_t x, int32_t y, uint16_t pixel) {
    *at(x, y) = pixel;
    if (g_psx_vram_dirty_tracking)
        gpu_vram_dirty_mark_row_impl(uint32_t(y));
}

uint16_t sw_vram_read(int32_t x, int32_t y) {
    return *at(x, y);
}

// Rectangles wrap at the VRAM edges, like every VRAM access of the GPU.
void sw_vram_transfer_in(int32_t x, int32_t y, int32_t width, int32_t height, const uint16_t* pixels) {
    for (int32_t row = 0; row < height; row++)
        for (int32_t col = 0; col < width; col++)
            *at(x + col, y + row) = pixels[size_t(row) * width + col];
    gpu_vram_dirty_mark_rect(x, y, width, height);
}

void sw_vram_transfer_out(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t* out) {
    for (int32_t row = 0; row < height; row++)
        for (int32_t col = 0; col < width; col++)
            out[size_t(row) * width + col] = *at(x + col, y + row);
}

void sw_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    s_area_left = left;
    s_area_top = top;
    s_area_right = right;
    s_area_bottom = bottom;
}

void sw_get_draw_area(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
    *left = s_area_left;
    *top = s_area_top;
    *right = s_area_right;
    *bottom = s_area_bottom;
}

void sw_set_draw_offset(int32_t, int32_t) {}
void sw_wide_configure(int32_t, int32_t) {}
void sw_wide_set_target(int32_t) {}
void sw_wide_disable_target(void) {}
void sw_wide_clear(int32_t, int32_t, int32_t, uint16_t) {}
void sw_wide_clear_margins(int32_t, int32_t, int32_t, uint16_t, int32_t) {}
int32_t sw_render_wide_display(uint32_t*, int32_t, int32_t, int32_t, int32_t) {
    return 0;
}
int32_t sw_wide_dump_full(uint32_t*, int32_t, int32_t*, int32_t*, int32_t) {
    return 0;
}

} // namespace

extern "C" const GpuBackend SW_BACKEND = {
    "software",
    sw_init,
    sw_set_scale,
    sw_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
};
