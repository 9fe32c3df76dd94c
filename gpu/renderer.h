// The renderer switch: the GPU core never calls a rasteriser directly. Each
// gr_ operation forwards to the same slot of the current backend record
// (software, OpenGL or Vulkan), so a draw costs one indirect call.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A backend: a name and 38 operations in this fixed order. Coordinates are
// VRAM pixels with the draw offset already added; colours are BGR555 unless
// marked as 24-bit. Slots 10, 11 and 32-38 are optional (may be null).
typedef struct GpuBackend {
    // Counting init as slot 1, the gr_ forwarders call slots 1-9 and 12-31 with no null test, so
    // every record must fill those. A null optional slot makes its forwarder do nothing, or return
    // 0 for slots 37 and 38.
    const char* name;             // "software", "opengl" or "vulkan"
    void (*init)(uint16_t* vram); // bind the GPU core's VRAM, reset drawing state
    void (*set_scale)(int32_t scale);
    int32_t (*scale)(void);
    void (*set_texture_filter)(int32_t on);
    int32_t (*texture_filter)(void);
    void (*set_semi_transparency)(int32_t enable, int32_t mode);
    void (*set_mask_bits)(int32_t set, int32_t check);
    void (*set_texture_window)(int32_t value); // GP0(E2) bits 0-19
    void (*set_color_modulation)(uint8_t r, uint8_t g, uint8_t b, int32_t raw);
    // Optional slot: when it is null, gr_set_precise_triangle returns without a call, and valid
    // and the six positions are dropped.
    void (*set_precise_triangle)(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                 int32_t y2); // 16.16 positions
    // Optional like slot 10: a null slot drops valid and the three q values.
    void (*set_perspective_triangle)(int32_t valid, float q0, float q1, float q2);
    void (*fill_rect)(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t colour);
    void (*copy_rect)(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t width, int32_t height);
    void (*draw_flat_triangle)(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t colour);
    void (*draw_gouraud_triangle)(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1, int32_t x2,
                                  int32_t y2, uint16_t c2);
    void (*draw_textured_triangle)(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                                   int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t clut_x,
                                   int32_t clut_y, int32_t page);
    void (*draw_shaded_textured_triangle)(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                          int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                          int32_t u2, int32_t v2, uint32_t c2, int32_t clut_x, int32_t clut_y,
                                          int32_t page, int32_t raw); // 24-bit colours
    void (*draw_flat_rect)(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t colour);
    void (*draw_textured_rect)(int32_t x, int32_t y, int32_t width, int32_t height, int32_t u, int32_t v,
                               int32_t clut_x, int32_t clut_y, int32_t page);
    void (*draw_textured_rect_scaled)(int32_t x, int32_t y, int32_t width, int32_t height, int32_t u0, int32_t v0,
                                      int32_t u1, int32_t v1, int32_t clut_x, int32_t clut_y, int32_t page);
    void (*draw_line)(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour);
    // c0 and c1 are the BGR555 colours of the two ends; the software line walk blends between them
    // point by point.
    void (*draw_shaded_line)(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1);
    // ARGB out at 1x / at the internal scale; returns the pixels written.
    int32_t (*render_display)(uint32_t* out, int32_t stride_bytes, int32_t x, int32_t y, int32_t width, int32_t height);
    int32_t (*render_display_hires)(uint32_t* out, int32_t stride_bytes, int32_t x, int32_t y, int32_t width,
                                    int32_t height);
    // One pixel at VRAM coordinates; vram_read returns the 16-bit value stored there.
    void (*vram_write)(int32_t x, int32_t y, uint16_t pixel);
    uint16_t (*vram_read)(int32_t x, int32_t y);
    // Block copies between VRAM and a caller buffer of width x height 16-bit pixels.
    void (*vram_transfer_in)(int32_t x, int32_t y, int32_t width, int32_t height, const uint16_t* pixels);
    void (*vram_transfer_out)(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t* out);
    void (*set_draw_area)(int32_t left, int32_t top, int32_t right, int32_t bottom); // inclusive
    void (*get_draw_area)(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
    void (*set_draw_offset)(int32_t x, int32_t y); // informational
    // Slots 32-36 configure and clear the wide surface. Each gr_ forwarder skips its call when the
    // record leaves the slot null, so a backend without a wide display ignores them.
    void (*wide_configure)(int32_t wide_width, int32_t margin);
    void (*wide_set_target)(int32_t framebuffer_x);
    void (*wide_disable_target)(void);
    void (*wide_clear)(int32_t x, int32_t y, int32_t height, uint16_t colour);
    void (*wide_clear_margins)(int32_t framebuffer_x, int32_t y, int32_t height, uint16_t colour,
                               int32_t sides); // bit 0 left, bit 1 right
    // gr_wide_supported tests this slot. A record with it null reports no wide display even if
    // other wide slots are set, and gr_render_wide_display then returns 0.
    int32_t (*render_wide_display)(uint32_t* out, int32_t stride_bytes, int32_t framebuffer_x, int32_t y,
                                   int32_t height);
    // When this slot is null, gr_wide_dump_full returns 0 and leaves out, width and height
    // untouched.
    int32_t (*wide_dump_full)(uint32_t* out, int32_t capacity, int32_t* width, int32_t* height, int32_t framebuffer_x);
} GpuBackend;

// The record g_b starts at. gr_set_backend falls back to it whenever a requested renderer's getter
// returns null or n is neither 1 nor 2.
extern const GpuBackend SW_BACKEND;

// 1 OpenGL, 2 Vulkan; anything else, or an unavailable renderer, software.
void gr_set_backend(int32_t n);
// The backend in effect: 0 software, 1 OpenGL, 2 Vulkan.
int32_t gr_backend(void);
// The current record offers a wide display.
bool gr_wide_supported(void);

// Reaches only the record that is current at the call. gr_set_backend never calls init, so a newly
// chosen record gets VRAM only from a gr_init made after the switch.
void gr_init(uint16_t* vram);
// Each gr_ function from here on forwards its arguments unchanged to the slot of the same name in
// the current record and returns its result.
void gr_set_scale(int32_t scale);
// Returns whatever the current record's slot reports, and gr_texture_filter does the same. After a
// backend switch this is the new record's value, not one set earlier on another record.
int32_t gr_scale(void);
void gr_set_texture_filter(int32_t on);
int32_t gr_texture_filter(void);
void gr_set_semi_transparency(int32_t enable, int32_t mode);
void gr_set_mask_bits(int32_t set, int32_t check);
void gr_set_texture_window(int32_t value);
void gr_set_color_modulation(uint8_t r, uint8_t g, uint8_t b, int32_t raw);
// Does nothing when the current record's slot 10 is null; gr_set_perspective_triangle does the
// same for slot 11.
void gr_set_precise_triangle(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void gr_set_perspective_triangle(int32_t valid, float q0, float q1, float q2);
void gr_fill_rect(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t colour);
void gr_copy_rect(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t width, int32_t height);
void gr_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t colour);
void gr_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1, int32_t x2,
                              int32_t y2, uint16_t c2);
void gr_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                               int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t clut_x,
                               int32_t clut_y, int32_t page);
// raw is forwarded untouched next to the 24-bit colours; nothing here converts them.
void gr_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                      int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                      int32_t u2, int32_t v2, uint32_t c2, int32_t clut_x, int32_t clut_y, int32_t page,
                                      int32_t raw);
void gr_draw_flat_rect(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t colour);
void gr_draw_textured_rect(int32_t x, int32_t y, int32_t width, int32_t height, int32_t u, int32_t v, int32_t clut_x,
                           int32_t clut_y, int32_t page);
void gr_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t width, int32_t height, int32_t u0, int32_t v0,
                                  int32_t u1, int32_t v1, int32_t clut_x, int32_t clut_y, int32_t page);
void gr_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour);
void gr_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1);
int32_t gr_render_display(uint32_t* out, int32_t stride_bytes, int32_t x, int32_t y, int32_t width, int32_t height);
int32_t gr_render_display_hires(uint32_t* out, int32_t stride_bytes, int32_t x, int32_t y, int32_t width,
                                int32_t height);
void gr_vram_write(int32_t x, int32_t y, uint16_t pixel);
uint16_t gr_vram_read(int32_t x, int32_t y);
void gr_vram_transfer_in(int32_t x, int32_t y, int32_t width, int32_t height, const uint16_t* pixels);
void gr_vram_transfer_out(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t* out);
void gr_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom);
// Forwarded with no check; the four pointers are handed to the record as given.
void gr_get_draw_area(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
void gr_set_draw_offset(int32_t x, int32_t y);
void gr_wide_configure(int32_t wide_width, int32_t margin);
void gr_wide_set_target(int32_t framebuffer_x);
void gr_wide_disable_target(void);
void gr_wide_clear(int32_t x, int32_t y, int32_t height, uint16_t colour);
void gr_wide_clear_margins(int32_t framebuffer_x, int32_t y, int32_t height, uint16_t colour, int32_t sides);
// Returns 0 when the record has no wide display, the same test that gr_wide_supported makes.
int32_t gr_render_wide_display(uint32_t* out, int32_t stride_bytes, int32_t framebuffer_x, int32_t y, int32_t height);
// Returns 0 when there is no dump slot; width and height are then left as they were.
int32_t gr_wide_dump_full(uint32_t* out, int32_t capacity, int32_t* width, int32_t* height, int32_t framebuffer_x);

#ifdef __cplusplus
}
#endif
