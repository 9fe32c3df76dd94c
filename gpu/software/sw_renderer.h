// The software rasteriser: the reference backend of the renderer switch
// (record SW_BACKEND in gpu/renderer.h). It draws every primitive into the
// GPU core's VRAM and, at internal scale 2-4, re-rasterises it into a hi-res
// surface. The hardware renderers call these operations directly to keep a
// CPU copy of VRAM exact. Coordinates are VRAM pixels with the draw offset
// added; colours are BGR555 unless marked 24-bit. Emulation thread only.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- state (sw_state.cpp) ---------------------------------------------------

// Binds VRAM and resets the drawing state; scale, surfaces and the one-shot
// precise/perspective inputs stay.
void sw_renderer_init(uint16_t* vram);
// Clamped to 1..4; allocates a black hi-res surface at 2-4 (a failed
// allocation leaves scale 1) and drops the previous one.
void sw_renderer_set_scale(int32_t scale);
int32_t sw_renderer_scale(void);
void sw_set_texture_filter(int32_t on);
int32_t sw_texture_filter(void);
void sw_set_semi_transparency(int32_t enable, int32_t mode);
void sw_set_mask_bits(int32_t set, int32_t check);
void sw_set_texture_window(int32_t value); // GP0(E2) word
void sw_set_color_modulation(uint8_t r, uint8_t g, uint8_t b, int32_t raw);
// One-shot inputs of the next triangle: sub-pixel vertices (16.16) and
// perspective weights; every triangle operation consumes them.
void sw_set_precise_triangle(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void sw_set_perspective_triangle(int32_t valid, float q0, float q1, float q2);
// Valid perspective hand-overs so far.
int32_t sw_perspective_triangle_count(void);
// Corners clamped to VRAM, not reordered.
void sw_set_draw_area(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void sw_get_draw_area(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2);
void sw_set_draw_offset(int32_t x, int32_t y); // vertices arrive offset already
// The hi-res surface (null at scale 1) and its size, for tests and tools.
const uint16_t* sw_hires_surface(int32_t* width, int32_t* height);

// ---- triangles (triangle.cpp) -----------------------------------------------

void sw_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t colour);
void sw_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1, int32_t x2,
                              int32_t y2, uint16_t c2);
void sw_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                               int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t clut_x,
                               int32_t clut_y, int32_t page);
void sw_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                      int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                      int32_t u2, int32_t v2, uint32_t c2, int32_t clut_x, int32_t clut_y, int32_t page,
                                      int32_t raw);

// ---- rectangles, lines, fill, copy (rect_line.cpp) --------------------------

// Fill ignores the draw area, both mask bits and blending, and wraps.
void sw_fill_rect(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t colour);
// Width 1..1024, height 1..512; honours both mask bits; row by row, each
// source row read whole before its destination is written.
void sw_copy_rect(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t width, int32_t height);
void sw_draw_flat_rect(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t colour);
void sw_draw_textured_rect(int32_t x, int32_t y, int32_t width, int32_t height, int32_t u, int32_t v, int32_t clut_x,
                           int32_t clut_y, int32_t page);
// The texture area (u0, v0)-(u1, v1), exclusive, stretched to width x height.
void sw_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t width, int32_t height, int32_t u0, int32_t v0,
                                  int32_t u1, int32_t v1, int32_t clut_x, int32_t clut_y, int32_t page);
void sw_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour);
void sw_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1);

// ---- transfers and display output (transfer.cpp) ----------------------------

void sw_vram_write(int32_t x, int32_t y, uint16_t pixel);
uint16_t sw_vram_read(int32_t x, int32_t y);
void sw_vram_transfer_in(int32_t x, int32_t y, int32_t width, int32_t height, const uint16_t* pixels);
void sw_vram_transfer_out(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t* out);
// ARGB (0xFFRRGGBB) rows, stride bytes apart; returns the pixels written.
int32_t sw_render_display(uint32_t* out, int32_t stride_bytes, int32_t x, int32_t y, int32_t width, int32_t height);
// The same area at the internal scale: (width * s) x (height * s) pixels.
int32_t sw_render_display_hires(uint32_t* out, int32_t stride_bytes, int32_t x, int32_t y, int32_t width,
                                int32_t height);

// ---- wide surfaces (wide.cpp) ------------------------------------------------

// A width change (or a width <= 0) frees every surface; the same width only
// moves the margin.
void sw_wide_configure(int32_t width, int32_t margin);
// Selects (allocating on first use) the surface of framebuffer x; without
// one the wide pass is skipped.
void sw_wide_set_target(int32_t framebuffer_x);
void sw_wide_disable_target(void);
// Fills whole rows [y, y + height) of framebuffer x's surface.
void sw_wide_clear(int32_t framebuffer_x, int32_t y, int32_t height, uint16_t colour);
// Fills the left (bit 0) and right (bit 1) margins over rows [y, y + height).
void sw_wide_clear_margins(int32_t framebuffer_x, int32_t y, int32_t height, uint16_t colour, int32_t sides);
// ARGB rows of framebuffer x's surface ((s * width) x (s * height)), rows
// outside the surface clamped to its edge; 0 when it has no surface.
int32_t sw_render_wide_display(uint32_t* out, int32_t stride_bytes, int32_t framebuffer_x, int32_t y, int32_t height);
// The whole surface, unstrided; 0 and nothing written when the capacity (in
// pixels) is short or there is no surface.
int32_t sw_wide_dump_full(uint32_t* out, int32_t capacity, int32_t* width, int32_t* height, int32_t framebuffer_x);
int32_t sw_wide_width(void);
// One 16 x 16 textured tile into the current wide surface only, at the
// margin-adjusted position, clipped to the 240 rows from `top`. Leaves the
// modulation, raw and semi-transparency state it sets.
void sw_wide_emit_tile(int32_t top, int32_t x, int32_t y, int32_t u, int32_t v, int32_t clut_x, int32_t clut_y,
                       int32_t page, uint32_t colour, int32_t semi_enable, int32_t semi_mode, int32_t raw);

// Backdrop stretch of the wide pass: on/off and a fixed percentage (0: the
// wide width over the 4:3 width). Set by the debug server.
extern int32_t g_ws_bd_stretch_on;
extern int32_t g_ws_bd_stretch_pct;

#ifdef __cplusplus
}
#endif
