// The renderer switch: the current backend record and one forwarder per
// slot. Only the optional slots (10, 11, 32-38) are tested for null; the
// others are called unchecked so that a draw stays one indirect call.
#include "gpu/renderer.h"

#include "render/backends.h"

#include <stdio.h>

namespace {

// Every gr_ forwarder reads this record. Starting at SW_BACKEND means calls made before any
// gr_set_backend reach the software renderer.
const GpuBackend* g_b = &SW_BACKEND;
// The number gr_backend reports. gr_set_backend keeps it in step with g_b: it is 1 or 2 only when
// that renderer's record was obtained, else 0.
int32_t g_effective = 0;

} // namespace

extern "C" {

// A getter that returns null means the renderer is unavailable. For example, n = 1 with
// gl_backend_get giving null leaves label "opengl" set, prints the unavailable message and selects
// software with g_effective 0. n = 5 sets no label and falls back silently.
void gr_set_backend(int32_t n) {
    const GpuBackend* record = nullptr;
    const char* label = nullptr;
    // Only 1 and 2 look anything up; any other value leaves both record and label null.
    if (n == 2) {
        record = vk_backend_get();
        label = "vulkan";
    } else if (n == 1) {
        record = gl_backend_get();
        label = "opengl";
    }
    // On success both the record and the requested number are kept, so gr_backend returns n while
    // the message shows the record's own name.
    if (record) {
        g_b = record;
        g_effective = n;
        printf("tarnis: renderer = %s (%s)\n", label, record->name);
        return;
    }
    // Only a named renderer that could not be obtained is reported.
    if (label)
        printf("tarnis: renderer = %s requested but unavailable \xE2\x80\x94 falling back to software\n", label);
    // Reached for an unknown n or a null getter result, so a failed request also replaces any
    // record chosen earlier.
    g_b = &SW_BACKEND;
    g_effective = 0;
}

// Reports the number stored by the last gr_set_backend; it does not compare g_b against the
// records.
int32_t gr_backend(void) {
    return g_effective;
}

// Only this slot is tested, so true does not promise the other wide slots; their forwarders test
// them one by one.
bool gr_wide_supported(void) {
    return g_b->render_wide_display != nullptr;
}

// Nothing checks that init ran: a record's draw slots are reached whether or not gr_init was
// called for it.
void gr_init(uint16_t* vram) {
    g_b->init(vram);
}
void gr_set_scale(int32_t scale) {
    g_b->set_scale(scale);
}
// Returns the current record's value directly; no copy is cached here.
int32_t gr_scale(void) {
    return g_b->scale();
}
void gr_set_texture_filter(int32_t on) {
    g_b->set_texture_filter(on);
}
int32_t gr_texture_filter(void) {
    return g_b->texture_filter();
}
void gr_set_semi_transparency(int32_t enable, int32_t mode) {
    g_b->set_semi_transparency(enable, mode);
}
void gr_set_mask_bits(int32_t set, int32_t check) {
    g_b->set_mask_bits(set, check);
}
void gr_set_texture_window(int32_t value) {
    g_b->set_texture_window(value);
}
void gr_set_color_modulation(uint8_t r, uint8_t g, uint8_t b, int32_t raw) {
    g_b->set_color_modulation(r, g, b, raw);
}
// Optional slot: when it is null, the arguments are dropped with no effect here.
void gr_set_precise_triangle(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (g_b->set_precise_triangle)
        g_b->set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}
void gr_set_perspective_triangle(int32_t valid, float q0, float q1, float q2) {
    if (g_b->set_perspective_triangle)
        g_b->set_perspective_triangle(valid, q0, q1, q2);
}
void gr_fill_rect(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t colour) {
    g_b->fill_rect(x, y, width, height, colour);
}
void gr_copy_rect(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t width, int32_t height) {
    g_b->copy_rect(src_x, src_y, dst_x, dst_y, width, height);
}
void gr_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t colour) {
    g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
}
void gr_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1, int32_t x2,
                              int32_t y2, uint16_t c2) {
    g_b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void gr_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                               int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t clut_x,
                               int32_t clut_y, int32_t page) {
    g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page);
}
void gr_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                      int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                      int32_t u2, int32_t v2, uint32_t c2, int32_t clut_x, int32_t clut_y, int32_t page,
                                      int32_t raw) {
    g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y, page,
                                       raw);
}
void gr_draw_flat_rect(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t colour) {
    g_b->draw_flat_rect(x, y, width, height, colour);
}
void gr_draw_textured_rect(int32_t x, int32_t y, int32_t width, int32_t height, int32_t u, int32_t v, int32_t clut_x,
                           int32_t clut_y, int32_t page) {
    g_b->draw_textured_rect(x, y, width, height, u, v, clut_x, clut_y, page);
}
void gr_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t width, int32_t height, int32_t u0, int32_t v0,
                                  int32_t u1, int32_t v1, int32_t clut_x, int32_t clut_y, int32_t page) {
    g_b->draw_textured_rect_scaled(x, y, width, height, u0, v0, u1, v1, clut_x, clut_y, page);
}
void gr_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour) {
    g_b->draw_line(x0, y0, x1, y1, colour);
}
void gr_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1) {
    g_b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
}
int32_t gr_render_display(uint32_t* out, int32_t stride_bytes, int32_t x, int32_t y, int32_t width, int32_t height) {
    return g_b->render_display(out, stride_bytes, x, y, width, height);
}
int32_t gr_render_display_hires(uint32_t* out, int32_t stride_bytes, int32_t x, int32_t y, int32_t width,
                                int32_t height) {
    return g_b->render_display_hires(out, stride_bytes, x, y, width, height);
}
void gr_vram_write(int32_t x, int32_t y, uint16_t pixel) {
    g_b->vram_write(x, y, pixel);
}
uint16_t gr_vram_read(int32_t x, int32_t y) {
    return g_b->vram_read(x, y);
}
void gr_vram_transfer_in(int32_t x, int32_t y, int32_t width, int32_t height, const uint16_t* pixels) {
    g_b->vram_transfer_in(x, y, width, height, pixels);
}
void gr_vram_transfer_out(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t* out) {
    g_b->vram_transfer_out(x, y, width, height, out);
}
void gr_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    g_b->set_draw_area(left, top, right, bottom);
}
void gr_get_draw_area(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
    g_b->get_draw_area(left, top, right, bottom);
}
void gr_set_draw_offset(int32_t x, int32_t y) {
    g_b->set_draw_offset(x, y);
}
// The five wide setup forwarders from here each return early when the record leaves their slot
// null, so a backend without a wide surface ignores them.
void gr_wide_configure(int32_t wide_width, int32_t margin) {
    if (g_b->wide_configure)
        g_b->wide_configure(wide_width, margin);
}
void gr_wide_set_target(int32_t framebuffer_x) {
    if (g_b->wide_set_target)
        g_b->wide_set_target(framebuffer_x);
}
void gr_wide_disable_target(void) {
    if (g_b->wide_disable_target)
        g_b->wide_disable_target();
}
void gr_wide_clear(int32_t x, int32_t y, int32_t height, uint16_t colour) {
    if (g_b->wide_clear)
        g_b->wide_clear(x, y, height, colour);
}
void gr_wide_clear_margins(int32_t framebuffer_x, int32_t y, int32_t height, uint16_t colour, int32_t sides) {
    if (g_b->wide_clear_margins)
        g_b->wide_clear_margins(framebuffer_x, y, height, colour, sides);
}
// Returns 0, meaning no pixels written, when the record has no wide display.
int32_t gr_render_wide_display(uint32_t* out, int32_t stride_bytes, int32_t framebuffer_x, int32_t y, int32_t height) {
    return g_b->render_wide_display ? g_b->render_wide_display(out, stride_bytes, framebuffer_x, y, height) : 0;
}
// Like the wide display, returns 0 when the slot is null; width and height are then not written.
int32_t gr_wide_dump_full(uint32_t* out, int32_t capacity, int32_t* width, int32_t* height, int32_t framebuffer_x) {
    return g_b->wide_dump_full ? g_b->wide_dump_full(out, capacity, width, height, framebuffer_x) : 0;
}

} // extern "C"
