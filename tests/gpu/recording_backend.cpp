/*
 * A test GpuBackend whose function pointers each append a RecordedCall holding the slot number and
 * the arguments widened to int64_t. Query slots return fixed values, mostly the slot number
 * itself, so a caller can tell which slot answered. The VRAM slots also read and write the array
 * bound by init, wrapping coordinates to 1024x512, so code above them works on real pixels. kFull
 * fills every slot, and kBare copies it and nulls the optional ones. calls, calls_of and clear
 * inspect and reset the shared log, and a substituted text_xlate_vram_upload counts its own calls.
 */
#include "recording_backend.h"

#include "translate/text_xlate.h"

#include <stddef.h>

namespace recording {

// clear resets xlate_uploads but not xlate_last, which keeps the latest rectangle until the next
// upload overwrites it.
int xlate_uploads = 0;
uint32_t xlate_last[4];

namespace {

std::vector<RecordedCall> s_calls;
uint16_t* s_vram = nullptr;

// Each argument is converted with int64_t(...), so the floats passed to perspective are truncated:
// 1.0f, 2.0f and 4.0f record as 1, 2 and 4, but 0.5f would record as 0. The pixels vector starts
// empty.
template <typename... A> void note(int slot, A... args) {
    s_calls.push_back(RecordedCall{slot, {int64_t(args)...}, {}});
}

// Masking x with 1023 and y with 511 keeps every coordinate inside the 1024x512 array, so (1025,
// 513) maps to (1, 1). s_vram is null until init binds an array, so no VRAM slot may run before
// init.
uint16_t* at(int32_t x, int32_t y) {
    return s_vram + size_t(y & 511) * 1024 + size_t(x & 1023);
}

void init(uint16_t* v) {
    s_vram = v;
    note(1);
}
void set_scale(int32_t s) {
    note(2, s);
}
// Returns 3 rather than the value given to set_scale, so a test can tell the answer came from this
// backend.
int32_t scale() {
    note(3);
    return 3;
}
void set_texture_filter(int32_t on) {
    note(4, on);
}
int32_t texture_filter() {
    note(5);
    return 5;
}
void set_semi(int32_t e, int32_t m) {
    note(6, e, m);
}
void set_mask(int32_t s, int32_t c) {
    note(7, s, c);
}
void set_tw(int32_t v) {
    note(8, v);
}
void set_mod(uint8_t r, uint8_t g, uint8_t b, int32_t raw) {
    note(9, r, g, b, raw);
}
void precise(int32_t v, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
    note(10, v, a, b, c, d, e, f);
}
void perspective(int32_t v, float a, float b, float c) {
    note(11, v, a, b, c);
}
void fill(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) {
    note(12, x, y, w, h, c);
}
void copy(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
    note(13, a, b, c, d, e, f);
}
void flat_tri(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, uint16_t col) {
    note(14, a, b, c, d, e, f, col);
}
void gouraud_tri(int32_t a, int32_t b, uint16_t c, int32_t d, int32_t e, uint16_t f, int32_t g, int32_t h, uint16_t i) {
    note(15, a, b, c, d, e, f, g, h, i);
}
void tex_tri(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h, int32_t i,
             int32_t j, int32_t k, int32_t l, int32_t m, int32_t n, int32_t o) {
    note(16, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o);
}
void shaded_tex_tri(int32_t a, int32_t b, int32_t c, int32_t d, uint32_t e, int32_t f, int32_t g, int32_t h, int32_t i,
                    uint32_t j, int32_t k, int32_t l, int32_t m, int32_t n, uint32_t o, int32_t p, int32_t q, int32_t r,
                    int32_t s) {
    note(17, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s);
}
void flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) {
    note(18, x, y, w, h, c);
}
void tex_rect(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h, int32_t i) {
    note(19, a, b, c, d, e, f, g, h, i);
}
void tex_rect_scaled(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h, int32_t i,
                     int32_t j, int32_t k) {
    note(20, a, b, c, d, e, f, g, h, i, j, k);
}
void line(int32_t a, int32_t b, int32_t c, int32_t d, uint16_t col) {
    note(21, a, b, c, d, col);
}
void shaded_line(int32_t a, int32_t b, uint16_t c, int32_t d, int32_t e, uint16_t f) {
    note(22, a, b, c, d, e, f);
}
// The output buffer is never written; only the geometry is logged, and 23 is returned as a marker.
int32_t render_display(uint32_t*, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    note(23, stride, x, y, w, h);
    return 23;
}
int32_t render_display_hires(uint32_t*, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    note(24, stride, x, y, w, h);
    return 24;
}
void vram_write(int32_t x, int32_t y, uint16_t p) {
    note(25, x, y, p);
    *at(x, y) = p;
}
uint16_t vram_read(int32_t x, int32_t y) {
    note(26, x, y);
    return *at(x, y);
}
void transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* px) {
    note(27, x, y, w, h);
    // note has just pushed this call's record, so back() is that record; the w*h source pixels are
    // kept so tests can check the transferred data.
    s_calls.back().pixels.assign(px, px + size_t(w) * h);
    // The source is row-major with stride w, and each destination goes through at, so a block that
    // crosses x 1023 continues at column 0.
    for (int32_t r = 0; r < h; r++)
        for (int32_t c = 0; c < w; c++)
            *at(x + c, y + r) = px[size_t(r) * w + c];
}
void transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out) {
    note(28, x, y, w, h);
    for (int32_t r = 0; r < h; r++)
        for (int32_t c = 0; c < w; c++)
            out[size_t(r) * w + c] = *at(x + c, y + r);
}
void set_area(int32_t l, int32_t t, int32_t r, int32_t b) {
    note(29, l, t, r, b);
}
// Always writes 1, 2, 3 and 4, whatever set_area was given, so their sum of 10 identifies this
// slot.
void get_area(int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
    note(30);
    *l = 1;
    *t = 2;
    *r = 3;
    *b = 4;
}
void set_offset(int32_t x, int32_t y) {
    note(31, x, y);
}
void wide_configure(int32_t w, int32_t m) {
    note(32, w, m);
}
void wide_set_target(int32_t x) {
    note(33, x);
}
void wide_disable_target() {
    note(34);
}
void wide_clear(int32_t x, int32_t y, int32_t h, uint16_t c) {
    note(35, x, y, h, c);
}
void wide_clear_margins(int32_t x, int32_t y, int32_t h, uint16_t c, int32_t sides) {
    note(36, x, y, h, c, sides);
}
int32_t render_wide(uint32_t*, int32_t stride, int32_t x, int32_t y, int32_t h) {
    note(37, stride, x, y, h);
    return 37;
}
// Reports a 1x1 surface and writes nothing into the buffer.
int32_t wide_dump(uint32_t*, int32_t capacity, int32_t* w, int32_t* h, int32_t x) {
    note(38, capacity, x);
    *w = 1;
    *h = 1;
    return 38;
}

// Positional aggregate initialisation, so the order must match GpuBackend's members with the name
// first. The numbers given to note run 1..38 in this same order.
const GpuBackend kFull = {
    "recording",
    init,
    set_scale,
    scale,
    set_texture_filter,
    texture_filter,
    set_semi,
    set_mask,
    set_tw,
    set_mod,
    precise,
    perspective,
    fill,
    copy,
    flat_tri,
    gouraud_tri,
    tex_tri,
    shaded_tex_tri,
    flat_rect,
    tex_rect,
    tex_rect_scaled,
    line,
    shaded_line,
    render_display,
    render_display_hires,
    vram_write,
    vram_read,
    transfer_in,
    transfer_out,
    set_area,
    get_area,
    set_offset,
    wide_configure,
    wide_set_target,
    wide_disable_target,
    wide_clear,
    wide_clear_margins,
    render_wide,
    wide_dump,
};

// Starting from kFull keeps every mandatory slot set; the nine nulled pointers are slots 10, 11
// and 32-38.
GpuBackend make_without_optional() {
    GpuBackend b = kFull;
    b.name = "recording-bare";
    b.set_precise_triangle = nullptr;
    b.set_perspective_triangle = nullptr;
    b.wide_configure = nullptr;
    b.wide_set_target = nullptr;
    b.wide_disable_target = nullptr;
    b.wide_clear = nullptr;
    b.wide_clear_margins = nullptr;
    b.render_wide_display = nullptr;
    b.wide_dump_full = nullptr;
    return b;
}

// kFull is defined earlier in this file, so it is initialised before this copy is made.
const GpuBackend kBare = make_without_optional();

} // namespace

const GpuBackend* backend() {
    return &kFull;
}

const GpuBackend* backend_without_optional() {
    return &kBare;
}

std::vector<RecordedCall>& calls() {
    return s_calls;
}

// Returns copies in log order, or an empty vector if the slot was never called.
std::vector<RecordedCall> calls_of(int slot) {
    std::vector<RecordedCall> out;
    for (const RecordedCall& c : s_calls)
        if (c.slot == slot)
            out.push_back(c);
    return out;
}

// Leaves s_vram and xlate_last untouched.
void clear() {
    s_calls.clear();
    xlate_uploads = 0;
}

} // namespace recording

// A C-linkage definition that stands in for the upload in this test binary. It keeps only the
// latest rectangle.
extern "C" void text_xlate_vram_upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    recording::xlate_uploads++;
    recording::xlate_last[0] = x;
    recording::xlate_last[1] = y;
    recording::xlate_last[2] = w;
    recording::xlate_last[3] = h;
}
