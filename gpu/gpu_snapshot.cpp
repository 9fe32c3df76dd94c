// The GPU's snapshot section: the register file and the GP0 port's assembly
// state as 288 little-endian bytes in a fixed order, so that a state saved in
// the middle of a command or a transfer continues after loading. VRAM is not
// part of it; the container saves VRAM itself (see vram_dirty.h).
//
// One field table drives the writer, the reader and the text dump. The
// reader decodes into a copy of the state and commits only when every value
// is one that GP0 and GP1 writes could have left there: savestates are user
// files, and a bad count would index past the command or staging buffers, a
// bad range or offset overflow the display and drawing arithmetic, and a
// bad pending command halt the machine.
#include "gpu/gpu.h"
#include "gpu/gpu_core.h"
#include "gpu/renderer.h"
#include "gpu/widescreen/ws_state.h"
#include "snapshot/pst_writer.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

// lo..hi: the values GP0 and GP1 writes can leave in the field, compared as
// signed for 4-byte fields and unsigned for 2-byte ones; a field that any
// value can reach has the whole range.
struct SectionField {
    const char* name;
    uint16_t offset; // in GpuState
    uint8_t size;    // 4 (i32/u32) or 2 (u16)
    int8_t index;    // element of gp0_cmd_buf, -1 otherwise
    bool dumped;     // printed by gpu_cosim_dump
    int64_t lo, hi;
};

constexpr int64_t kAnyLo = INT32_MIN, kAnyHi = INT32_MAX;

#define FIELD4(f, lo, hi)                                                                                              \
    { #f, offsetof(GpuState, f), 4, -1, true, lo, hi }
#define FIELD2(f, lo, hi)                                                                                              \
    { #f, offsetof(GpuState, f), 2, -1, true, lo, hi }
#define FLAG(f) FIELD4(f, 0, 1)
#define CMD(i)                                                                                                         \
    { "gp0_cmd_buf", offsetof(GpuState, gp0_cmd_buf) + 4 * (i), 4, i, true, kAnyLo, kAnyHi }

const SectionField kFields[] = {
    FIELD4(texpage_x, 0, 15),
    FLAG(texpage_y),
    FIELD4(semi_transparency, 0, 3),
    FIELD4(texpage_colors, 0, 3),
    FLAG(dither_enabled),
    FLAG(draw_to_display),
    FLAG(texture_disable),
    FIELD4(texture_window_value, 0, 0xFFFFF),
    FLAG(set_mask_bit),
    FLAG(check_mask_bit),
    FLAG(interlace_field),
    FLAG(reverse_flag),
    FIELD4(draw_area_left, 0, 1023),
    FIELD4(draw_area_top, 0, 1023),
    FIELD4(draw_area_right, 0, 1023),
    FIELD4(draw_area_bottom, 0, 1023),
    FIELD4(draw_offset_x, -1024, 1023),
    FIELD4(draw_offset_y, -1024, 1023),
    FIELD4(hres1, 0, 3),
    FLAG(hres2),
    FLAG(vres),
    FLAG(video_mode),
    FLAG(display_depth),
    FLAG(vertical_interlace),
    FLAG(display_disabled),
    FLAG(irq1_flag),
    FIELD4(dma_direction, 0, 3),
    FLAG(lcf),
    FIELD4(display_area_x, 0, 1023),
    FIELD4(display_area_y, 0, 511),
    FIELD4(h_display_x1, 0, 0xFFF),
    FIELD4(h_display_x2, 0, 0xFFF),
    FIELD4(v_display_y1, 0, 0x3FF),
    FIELD4(v_display_y2, 0, 0x3FF),
    FIELD4(gpuread_latch, kAnyLo, kAnyHi),
    FIELD4(gp0_state, 0, 4),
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
    FIELD4(gp0_words_collected, 0, 12),
    FIELD4(gp0_words_needed, 0, 12),
    FIELD4(gp0_next_source_addr, kAnyLo, kAnyHi),
    FIELD4(gp0_cmd_source_addr, kAnyLo, kAnyHi),
    FIELD2(polyline_color, 0, 0x7FFF),
    FIELD4(polyline_prev_x, -2048, 2046),
    FIELD4(polyline_prev_y, -2048, 2046),
    FIELD2(polyline_prev_c, 0, 0x7FFF),
    FLAG(polyline_semi_trans),
    FIELD4(polyline_has_prev, 0, 2),
    FIELD2(vram_write_x, 0, 1023),
    FIELD2(vram_write_y, 0, 511),
    FIELD2(vram_write_w, 0, 1024),
    FIELD2(vram_write_h, 0, 512),
    FIELD2(vram_write_col, 0, 1024),
    FIELD2(vram_write_row, 0, 512),
    FIELD4(vram_write_remaining, 0, (1024 * 512 + 1) / 2),
    FLAG(vram_read_active),
    FIELD2(vram_read_x, 0, 1023),
    FIELD2(vram_read_y, 0, 511),
    FIELD2(vram_read_w, 0, 1024),
    FIELD2(vram_read_h, 0, 512),
    FIELD2(vram_read_col, 0, 1024),
    FIELD2(vram_read_row, 0, 512),
    {"s_d24_upload_x1", offsetof(GpuState, s_d24_upload_x1), 4, -1, false, 0, 1024},
    {"s_d24_present_hold", offsetof(GpuState, s_d24_present_hold), 4, -1, false, 0, 3},
    {"s_d24_prev_disp_h", offsetof(GpuState, s_d24_prev_disp_h), 4, -1, false, 0, 0x3FF},
};

#undef FIELD4
#undef FIELD2
#undef FLAG
#undef CMD

constexpr uint32_t kSectionBytes = 288;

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

void emit(PstWriter* w) {
    for (const SectionField& f : kFields) {
        uint32_t v = field_value(g_gpu, f);
        bool ok = f.size == 2 ? pst_w_i16(w, int16_t(uint16_t(v))) : pst_w_i32(w, int32_t(v));
        if (!ok)
            return;
    }
}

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

char s_refusal_text[128];
const char* s_refusal = ""; // why the last read was refused, "" after a success

__attribute__((format(printf, 1, 2))) bool refuse(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(s_refusal_text, sizeof s_refusal_text, format, args);
    va_end(args);
    s_refusal = s_refusal_text;
    return false;
}

// A field's value as the range check reads it: signed for 4-byte fields.
int64_t checked_value(const GpuState& s, const SectionField& f) {
    uint32_t v = field_value(s, f);
    return f.size == 2 ? int64_t(v) : int64_t(int32_t(v));
}

// A CPU->VRAM stream in progress: inside VRAM, stopped inside its rectangle
// after a whole number of words, with the words that remain for the rest.
// The stream takes two pixels a word and commits as soon as the rectangle
// is full, so no other position is reachable.
bool upload_consistent(const GpuState& s) {
    uint32_t w = s.vram_write_w, h = s.vram_write_h;
    if (w == 0 || h == 0 || s.vram_write_col >= w || s.vram_write_row >= h)
        return refuse("CPU->VRAM stream position is outside its rectangle");
    uint32_t taken = uint32_t(s.vram_write_row) * w + s.vram_write_col;
    if (taken & 1)
        return refuse("CPU->VRAM stream stopped between the two pixels of a word");
    if (uint32_t(s.vram_write_remaining) != (w * h + 1) / 2 - taken / 2)
        return refuse("CPU->VRAM stream word count does not match its position");
    return true;
}

// The GP0 port's assembly state is one the port can be in; sets the reason
// when it is not. Every field is already within its register width.
bool port_consistent(const GpuState& s) {
    uint32_t opcode = s.gp0_cmd_buf[0] >> 24;
    int32_t words = gp0_command_word_count(opcode);
    if (s.gp0_state == 1) {
        // Collecting parameters: the pending command takes more than one
        // word and some are still to come.
        if (words < 2 || s.gp0_words_needed != words)
            return refuse("pending GP0 command does not take the parameters the section waits for");
        if (s.gp0_words_collected < 1 || s.gp0_words_collected >= s.gp0_words_needed)
            return refuse("pending GP0 command has an impossible parameter count");
    } else {
        // Between commands the counts describe the last command taken,
        // or are 0 after a reset.
        if (s.gp0_words_collected != s.gp0_words_needed ||
            (s.gp0_words_needed != 0 && s.gp0_words_needed != words))
            return refuse("GP0 parameter counts do not match the last command");
    }
    if (s.gp0_state == 2) {
        if (opcode < 0xA0 || opcode > 0xBF || s.gp0_words_needed != 3)
            return refuse("CPU->VRAM stream without its transfer command");
        if (!upload_consistent(s))
            return false;
    } else {
        if (s.vram_write_remaining != 0)
            return refuse("CPU->VRAM words remain with no stream in progress");
        if (s.vram_write_col > s.vram_write_w || s.vram_write_row > s.vram_write_h)
            return refuse("CPU->VRAM position is outside its rectangle");
    }
    if (s.gp0_state == 3 && s.polyline_has_prev == 2)
        return refuse("monochrome polyline waiting for a vertex colour");
    if (s.vram_read_active) {
        if (s.vram_read_w == 0 || s.vram_read_h == 0 || s.vram_read_col >= s.vram_read_w ||
            s.vram_read_row >= s.vram_read_h)
            return refuse("VRAM->CPU read position is outside its rectangle");
    } else if (s.vram_read_col > s.vram_read_w || s.vram_read_row > s.vram_read_h) {
        return refuse("VRAM->CPU position is outside its rectangle");
    }
    return true;
}

// Every field is one that GP0 and GP1 writes can produce: register widths
// (display ranges, draw area and offset, flags), the interlace field only
// in interlaced mode, and a port state the command assembly can be in. The
// drawing and display code relies on these bounds for its arithmetic.
bool section_reachable(const GpuState& s) {
    for (const SectionField& f : kFields) {
        int64_t v = checked_value(s, f);
        if (v < f.lo || v > f.hi)
            return refuse("%s %lld is outside %lld..%lld", f.name, (long long)v, (long long)f.lo, (long long)f.hi);
    }
    if (!s.vertical_interlace && s.interlace_field)
        return refuse("interlace field set without interlaced display");
    return port_consistent(s);
}

} // namespace

extern "C" {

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

uint32_t gpu_snapshot_bytes(void) {
    PstWriter w = {nullptr, nullptr, 0};
    emit(&w);
    return uint32_t(w.count);
}

void gpu_snapshot_write(uint8_t* out) {
    uint32_t count = gpu_snapshot_bytes();
    PstWriter w = {out, out ? out + count : nullptr, 0};
    emit(&w);
}

bool gpu_snapshot_read(const uint8_t* in, uint32_t len) {
    if (!in || len != kSectionBytes)
        return refuse("section is not 288 bytes");
    GpuState loaded = g_gpu;
    decode(in, &loaded);
    if (!section_reachable(loaded))
        return false;
    s_refusal = "";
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

const char* gpu_snapshot_refusal(void) {
    return s_refusal;
}

uint32_t gpu_cosim_snapshot_bytes(void) {
    return gpu_snapshot_bytes();
}

void gpu_cosim_snapshot_write(uint8_t* out) {
    gpu_snapshot_write(out);
}

void gpu_cosim_dump(char* buf, uint32_t size) {
    if (!buf || size < 1)
        return;
    buf[0] = '\0';
    uint32_t pos = 0;
    for (const SectionField& f : kFields) {
        if (!f.dumped)
            continue;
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
    if (size - pos >= 2) {
        buf[pos] = '\n';
        buf[pos + 1] = '\0';
    }
}

} // extern "C"
