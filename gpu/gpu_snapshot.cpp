// The GPU's snapshot section: the register file and the GP0 port's assembly
// state as 288 little-endian bytes in a fixed order, so that a state saved in
// the middle of a command or a transfer continues after loading. VRAM is not
// part of it; the container saves VRAM itself (see vram_dirty.h).
//
// One field table drives the writer, the reader and the text dump. The
// reader decodes into a copy of the state and commits only when every value
// is one the GP0 port can continue from: savestates are user files, and a
// bad count would otherwise index past the command or staging buffers.
#include "gpu/gpu.h"
#include "gpu/gpu_core.h"
#include "gpu/renderer.h"
#include "gpu/widescreen/ws_state.h"
#include "snapshot/pst_writer.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

namespace {

// Describes one saved value: where it lives in GpuState and how many bytes it takes in the
// section. offset is a uint16_t, so every listed member must start within the first 65535 bytes of
// GpuState.
struct SectionField {
    const char* name;
    uint16_t offset; // in GpuState
    uint8_t size;    // 4 (i32/u32) or 2 (u16)
    int8_t index;    // element of gp0_cmd_buf, -1 otherwise
    bool dumped;     // printed by gpu_cosim_dump
};

#define FIELD4(f)                                                                                                      \
    { #f, offsetof(GpuState, f), 4, -1, true }
#define FIELD2(f)                                                                                                      \
    { #f, offsetof(GpuState, f), 2, -1, true }
// Each gp0_cmd_buf element gets its own row carrying its index, so the text dump can label it even
// though all sixteen rows share one name.
#define CMD(i)                                                                                                         \
    { "gp0_cmd_buf", offsetof(GpuState, gp0_cmd_buf) + 4 * (i), 4, i, true }

// The order of this table is the byte order of the section, written and read front to back. The
// sizes add up to 288: 36 four-byte registers (144), 16 command words (64), then the 80 bytes of
// GP0 counters, polyline, transfer and s_d24 fields. Adding, removing or reordering an entry
// changes the format and must keep kSectionBytes equal to the sum. The three s_d24 entries are
// saved and checked but left out of the text dump.
const SectionField kFields[] = {
    FIELD4(texpage_x),
    FIELD4(texpage_y),
    FIELD4(semi_transparency),
    FIELD4(texpage_colors),
    FIELD4(dither_enabled),
    FIELD4(draw_to_display),
    FIELD4(texture_disable),
    FIELD4(texture_window_value),
    FIELD4(set_mask_bit),
    FIELD4(check_mask_bit),
    FIELD4(interlace_field),
    FIELD4(reverse_flag),
    FIELD4(draw_area_left),
    FIELD4(draw_area_top),
    FIELD4(draw_area_right),
    FIELD4(draw_area_bottom),
    FIELD4(draw_offset_x),
    FIELD4(draw_offset_y),
    FIELD4(hres1),
    FIELD4(hres2),
    FIELD4(vres),
    FIELD4(video_mode),
    FIELD4(display_depth),
    FIELD4(vertical_interlace),
    FIELD4(display_disabled),
    FIELD4(irq1_flag),
    FIELD4(dma_direction),
    FIELD4(lcf),
    FIELD4(display_area_x),
    FIELD4(display_area_y),
    FIELD4(h_display_x1),
    FIELD4(h_display_x2),
    FIELD4(v_display_y1),
    FIELD4(v_display_y2),
    FIELD4(gpuread_latch),
    FIELD4(gp0_state),
    CMD(0),
    CMD(1),
    CMD(2),
    CMD(3),
    CMD(4),
    CMD(5),
    CMD(6),
    CMD(7),
    CMD(8),
    CMD(9),
    CMD(10),
    CMD(11),
    CMD(12),
    CMD(13),
    CMD(14),
    CMD(15),
    FIELD4(gp0_words_collected),
    FIELD4(gp0_words_needed),
    FIELD4(gp0_next_source_addr),
    FIELD4(gp0_cmd_source_addr),
    FIELD2(polyline_color),
    FIELD4(polyline_prev_x),
    FIELD4(polyline_prev_y),
    FIELD2(polyline_prev_c),
    FIELD4(polyline_semi_trans),
    FIELD4(polyline_has_prev),
    FIELD2(vram_write_x),
    FIELD2(vram_write_y),
    FIELD2(vram_write_w),
    FIELD2(vram_write_h),
    FIELD2(vram_write_col),
    FIELD2(vram_write_row),
    FIELD4(vram_write_remaining),
    FIELD4(vram_read_active),
    FIELD2(vram_read_x),
    FIELD2(vram_read_y),
    FIELD2(vram_read_w),
    FIELD2(vram_read_h),
    FIELD2(vram_read_col),
    FIELD2(vram_read_row),
    {"s_d24_upload_x1", offsetof(GpuState, s_d24_upload_x1), 4, -1, false},
    {"s_d24_present_hold", offsetof(GpuState, s_d24_present_hold), 4, -1, false},
    {"s_d24_prev_disp_h", offsetof(GpuState, s_d24_prev_disp_h), 4, -1, false},
};

#undef FIELD4
#undef FIELD2
#undef CMD

// gpu_snapshot_read accepts only a section of exactly this length, which is also exactly what
// decode consumes.
constexpr uint32_t kSectionBytes = 288;

// Reads through memcpy, so no alignment of the member is assumed; two-byte fields come back
// zero-extended, e.g. 0xFFFF as 0x0000FFFF.
uint32_t field_value(const GpuState& s, const SectionField& f) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&s) + f.offset;
    if (f.size == 2) {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Writes each field in table order, two-byte fields as 16 bits and the rest as 32, both
// little-endian. Stops at the first refused write, leaving the writer's count at the bytes
// accepted so far.
void emit(PstWriter* w) {
    for (const SectionField& f : kFields) {
        uint32_t v = field_value(g_gpu, f);
        // The cast to int16_t keeps the bit pattern, so a stored 0xFFFF is written as the bytes FF
        // FF.
        bool ok = f.size == 2 ? pst_w_i16(w, int16_t(uint16_t(v))) : pst_w_i32(w, int32_t(v));
        if (!ok)
            return;
    }
}

// Assembles each value from little-endian bytes, whatever the host byte order, and stores it at
// the field's offset. It consumes 288 bytes, so the caller must have checked the length; members
// not in the table keep whatever *s already held.
void decode(const uint8_t* in, GpuState* s) {
    uint8_t* base = reinterpret_cast<uint8_t*>(s);
    for (const SectionField& f : kFields) {
        if (f.size == 2) {
            uint16_t v = uint16_t(in[0] | in[1] << 8);
            memcpy(base + f.offset, &v, 2);
        } else {
            uint32_t v = uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
            memcpy(base + f.offset, &v, 4);
        }
        in += f.size;
    }
}

// True when the origin lies inside 1024x512 VRAM, the size is between 1x1 and 1024x512, and the
// column and row cursor sit strictly inside the rectangle; e.g. w = 16 allows col 0..15.
bool transfer_rect_ok(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t col, uint32_t row) {
    return x < 1024 && y < 512 && w >= 1 && w <= 1024 && h >= 1 && h <= 512 && col < w && row < h;
}

// Every value the GP0 port indexes or counts with is in range.
bool section_consistent(const GpuState& s) {
    // gp0_state must be one of the five values 0..4.
    if (s.gp0_state < 0 || s.gp0_state > 4)
        return false;
    // Collected words never exceed needed, and needed is at most 12, within the 16 saved
    // gp0_cmd_buf words.
    if (s.gp0_words_collected < 0 || s.gp0_words_collected > s.gp0_words_needed || s.gp0_words_needed > 12)
        return false;
    // In state 1 at least one word is held and at least one is still missing; e.g. needed = 4
    // allows collected 1..3.
    if (s.gp0_state == 1 && (s.gp0_words_collected < 1 || s.gp0_words_collected >= s.gp0_words_needed))
        return false;
    if (s.polyline_has_prev < 0 || s.polyline_has_prev > 2)
        return false;
    // The write rectangle is checked in every state, with the cursor allowed to sit one past the
    // last column or row; the strict check follows only in state 2.
    if (s.vram_write_x >= 1024 || s.vram_write_y >= 512 || s.vram_write_w > 1024 || s.vram_write_h > 512 ||
        s.vram_write_col > s.vram_write_w || s.vram_write_row > s.vram_write_h)
        return false;
    if (s.gp0_state == 2) {
        if (!transfer_rect_ok(s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h, s.vram_write_col,
                              s.vram_write_row))
            return false;
        // Upper bound on the words still owed: w*h halved and rounded up. E.g. w = 3, h = 3 gives
        // (9 + 1) / 2 = 5, so remaining must be 1..5. The largest product, 1024*512, fits in
        // int32_t.
        int32_t most = (int32_t(s.vram_write_w) * s.vram_write_h + 1) / 2;
        if (s.vram_write_remaining < 1 || s.vram_write_remaining > most)
            return false;
    }
    // vram_read_active is a strict 0/1 flag; when it is 1 the read rectangle and its cursor must
    // pass the same check as an active write.
    if (s.vram_read_active != 0 && s.vram_read_active != 1)
        return false;
    if (s.vram_read_active &&
        !transfer_rect_ok(s.vram_read_x, s.vram_read_y, s.vram_read_w, s.vram_read_h, s.vram_read_col, s.vram_read_row))
        return false;
    // s_d24_upload_x1 may equal 1024, one past the last VRAM column.
    return s.s_d24_upload_x1 >= 0 && s.s_d24_upload_x1 <= 1024;
}

} // namespace

extern "C" {

// Little-endian 32-bit write. A writer whose cur is null only counts, which is how
// gpu_snapshot_bytes sizes the section; otherwise the write fails without touching anything when
// fewer than 4 bytes remain before end.
bool pst_w_i32(PstWriter* w, int32_t value) {
    if (!w)
        return false;
    if (w->cur) {
        if (!w->end || w->end - w->cur < 4)
            return false;
        uint32_t v = uint32_t(value);
        w->cur[0] = uint8_t(v);
        w->cur[1] = uint8_t(v >> 8);
        w->cur[2] = uint8_t(v >> 16);
        w->cur[3] = uint8_t(v >> 24);
        w->cur += 4;
    }
    w->count += 4;
    return true;
}

// The 16-bit counterpart of pst_w_i32, with the same counting mode and room check.
bool pst_w_i16(PstWriter* w, int16_t value) {
    if (!w)
        return false;
    if (w->cur) {
        if (!w->end || w->end - w->cur < 2)
            return false;
        uint16_t v = uint16_t(value);
        w->cur[0] = uint8_t(v);
        w->cur[1] = uint8_t(v >> 8);
        w->cur += 2;
    }
    w->count += 2;
    return true;
}

bool pst_w_u8(PstWriter* w, uint8_t value) {
    return pst_w_bytes(w, &value, 1);
}

// Serialises least significant byte first, e.g. 0x0102 becomes 02 01 followed by six zero bytes.
bool pst_w_u64(PstWriter* w, uint64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; i++)
        bytes[i] = uint8_t(value >> (8 * i));
    return pst_w_bytes(w, bytes, 8);
}

// Room is checked before anything moves, so a failed write changes neither cur nor count. With a
// null data pointer the cursor still advances by size and the skipped bytes are left as they were.
bool pst_w_bytes(PstWriter* w, const void* data, uint64_t size) {
    if (!w)
        return false;
    if (w->cur) {
        if (!w->end || uint64_t(w->end - w->cur) < size)
            return false;
        if (data)
            memcpy(w->cur, data, size_t(size));
        w->cur += size;
    }
    w->count += size;
    return true;
}

// Runs emit in counting mode; with every write accepted this yields the 288-byte section length.
uint32_t gpu_snapshot_bytes(void) {
    PstWriter w = {nullptr, nullptr, 0};
    emit(&w);
    return uint32_t(w.count);
}

void gpu_snapshot_write(uint8_t* out) {
    uint32_t count = gpu_snapshot_bytes();
    // end is placed exactly count bytes past out, so out must hold gpu_snapshot_bytes() bytes;
    // with a null out the writer only counts and nothing is stored.
    PstWriter w = {out, out ? out + count : nullptr, 0};
    emit(&w);
}

// Rejects a null buffer or any length other than 288 before decoding. When the decoded state fails
// section_consistent it returns false with g_gpu and the renderer untouched.
bool gpu_snapshot_read(const uint8_t* in, uint32_t len) {
    if (!in || len != kSectionBytes)
        return false;
    // Decoding into a copy of the live state keeps every GpuState member outside the table at its
    // current value.
    GpuState loaded = g_gpu;
    decode(in, &loaded);
    if (!section_consistent(loaded))
        return false;
    g_gpu = loaded;
    const GpuState& s = g_gpu;
    // The backend keeps drawing state of its own; bring all of it in line
    // with the restored registers rather than wait for the game to re-send.
    gr_set_draw_area(s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom);
    gr_set_texture_window(s.texture_window_value);
    gr_set_mask_bits(s.set_mask_bit, s.check_mask_bit);
    gr_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
    ws_nw_sync_target();
    return true;
}

// The co-simulation view uses the same bytes as the savestate section.
uint32_t gpu_cosim_snapshot_bytes(void) {
    return gpu_snapshot_bytes();
}

void gpu_cosim_snapshot_write(uint8_t* out) {
    gpu_snapshot_write(out);
}

// Appends a space-separated name and hex value for each dumped field, command words as
// gp0_cmd_bufN with eight digits and the rest in minimal hex, then a newline. When the buffer runs
// short the text ends after the last field that fit, still terminated; an snprintf error leaves an
// empty string.
void gpu_cosim_dump(char* buf, uint32_t size) {
    if (!buf || size < 1)
        return;
    buf[0] = '\0';
    uint32_t pos = 0;
    for (const SectionField& f : kFields) {
        if (!f.dumped)
            continue;
        // With fewer than two bytes left no further pair can fit, so the text stops here.
        if (size - pos < 2)
            return;
        uint32_t v = field_value(g_gpu, f);
        int n = f.index >= 0 ? snprintf(buf + pos, size - pos, " gp0_cmd_buf%d %08x", f.index, v)
                             : snprintf(buf + pos, size - pos, " %s %llx", f.name, (unsigned long long)v);
        if (n < 0) {
            buf[0] = '\0';
            return;
        }
        if (uint32_t(n) >= size - pos)
            return; // shortened, still terminated
        pos += uint32_t(n);
    }
    // The newline goes in only when it and the terminator both fit.
    if (size - pos >= 2) {
        buf[pos] = '\n';
        buf[pos + 1] = '\0';
    }
}

} // extern "C"
