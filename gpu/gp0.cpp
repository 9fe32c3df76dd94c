// GP0, the GPU's command port: assembles words into commands (parameter
// collection, the CPU->VRAM pixel stream, polylines), counts them, runs the
// non-drawing commands (environment, fill, copy, both VRAM transfers) and
// hands primitives to gp0_draw_primitive. Every effect on VRAM goes through
// the renderer switch, except the CPU->VRAM stream, which writes the core's
// VRAM itself and hands the finished rectangle to the backend at commit.
// This is a hot path: no allocation, no locks; the staging buffer is static.
#include "core/exec_phase.h"
#include "core/fatal.h"
#include "gpu/gpu.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_diag.h"
#include "gpu/renderer.h"
#include "gpu/vram_dirty.h"
#include "gpu/widescreen/ws_state.h"
#include "host/present.h"
#include "translate/text_xlate.h"

#include <stdio.h>
#include <string.h>

namespace {

// Staging rows for gp0_commit_cpu_to_vram, packed at the rectangle's width. 1024 by 512 halfwords
// holds the largest size that size_word yields.
uint16_t vram_write_pixels[1024 * 512];
// snprintf truncates a reason longer than 96 bytes.
char s_fatal_reason[96];

uint64_t gp0_write_count, gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_env_count, gp0_copy_count;
uint32_t gp0_opcode_count[256];

// Keeps the top 5 bits of each 8-bit channel: red from bits 3-7, green from 11-15, blue from
// 19-23. For example 0x00FF0000 gives 0x7F80 & 0x7C00, which is 0x7C00.
inline uint16_t bgr555(uint32_t w) {
    return uint16_t(((w >> 3) & 0x1F) | ((w >> 6) & 0x3E0) | ((w >> 9) & 0x7C00));
}

// Bit 10 is the sign: 0x7FF gives -1 and 0x400 gives -1024.
inline int32_t sign_extend_11(uint32_t v) {
    return int32_t(v << 21) >> 21;
}

// VRAM coordinate word: x bits 0-9, y bits 16-24.
inline void coordinate_word(uint32_t w, int32_t* x, int32_t* y) {
    *x = int32_t(w & 0x3FF);
    *y = int32_t((w >> 16) & 0x1FF);
}

// Size word: width bits 0-9, height bits 16-24, 0 meaning 1024 / 512.
inline void size_word(uint32_t w, int32_t* width, int32_t* height) {
    *width = int32_t(w & 0x3FF);
    *height = int32_t((w >> 16) & 0x1FF);
    // A zero field selects the full VRAM extent, so a size word of 0 copies or transfers 1024 by
    // 512.
    if (*width == 0)
        *width = 1024;
    if (*height == 0)
        *height = 512;
}

__attribute__((noreturn)) void gp0_fatal(const char* what, uint32_t opcode, uint32_t word) {
    snprintf(s_fatal_reason, sizeof s_fatal_reason, "GPU GP0 %s command 0x%02X (word 0x%08X)", what, opcode, word);
    psx_fatal_halt(s_fatal_reason);
}

// Widescreen bookkeeping of a drawing command: the background phase and the
// polygon-overhang statistics that tell the widescreen module the game is in
// its 3D view.
void note_widescreen_frame(uint32_t word, uint32_t opcode) {
    uint32_t frame = uint32_t(s_frame_count);
    // The first drawing command of a new frame clears s_bg_phase_over.
    if (uint32_t(s_bg_phase_frame) != frame) {
        s_bg_phase_frame = int32_t(frame);
        s_bg_phase_over = 0;
    }
    // Opcodes 0x30-0x3F are the Gouraud-shaded polygons. One of them ends the background phase and
    // stamps the frame as 3D.
    if (opcode >= 0x30 && opcode <= 0x3F) {
        s_bg_phase_over = 1;
        ws_last_3d_stamp = int32_t(frame);
    }
    // The signed test returns for opcodes 0x00-0x1F and also for 0x80-0xFF, whose words are
    // negative. Only 0x20-0x7F reach the census.
    if (int32_t(word) < 0x20000000)
        return;
    gpu_census_note_primitive();
    // With only 0x20-0x7F left, the mask selects polygons (0x20-0x3F).
    if ((opcode & 0x60) != 0x20 || psx_ws_prim_is_tagged())
        return;
    // Words per vertex: the position, plus a colour when bit 28 (Gouraud) is set and a texcoord
    // when bit 26 is set. For a shaded textured triangle the stride is 3, so positions are read
    // from words 1, 4 and 7.
    int stride = 1 + ((word >> 28) & 1) + ((word >> 26) & 1);
    int vertices = (word >> 27) & 1 ? 4 : 3;
    int32_t min_x = 0, max_x = 0;
    for (int i = 0; i < vertices; i++) {
        int32_t x = sign_extend_11(g_gpu.gp0_cmd_buf[1 + i * stride]);
        if (i == 0 || x < min_x)
            min_x = x;
        if (i == 0 || x > max_x)
            max_x = x;
    }
    // No overhang when every vertex lies within 24 pixels of the displayed width.
    if (min_x >= -24 && max_x <= ws_disp_w() + 24)
        return;
    // The fourth overhanging polygon of a frame stamps ws_last_ovh_stamp. When the previous frame
    // was stamped too, the frame also becomes the sustained stamp.
    if (uint32_t(ws_ovh_frame) == frame) {
        ws_ovh_count++;
        if (ws_ovh_count >= 4 && uint32_t(ws_last_ovh_stamp) != frame) {
            if (uint32_t(ws_last_ovh_stamp) + 1 == frame)
                ws_sust_ovh_stamp = int32_t(frame);
            ws_last_ovh_stamp = int32_t(frame);
        }
    } else {
        // ws_ovh_prev keeps the last count only when that frame is the one just before this one;
        // otherwise it is 0.
        ws_ovh_prev = uint32_t(ws_ovh_frame) + 1 == frame ? ws_ovh_count : 0;
        ws_ovh_count = 1;
        ws_ovh_frame = int32_t(frame);
    }
}

void start_polyline(uint32_t word, uint32_t opcode) {
    GpuState& s = g_gpu;
    s.polyline_semi_trans = (word >> 25) & 1;
    // polyline_prev_c starts at the command colour, so the first shaded segment begins with it.
    s.polyline_color = s.polyline_prev_c = bgr555(word);
    s.polyline_has_prev = 0;
    gr_set_semi_transparency(s.polyline_semi_trans, s.semi_transparency);
    // Bit 28 picks the shaded polyline state 4; the flat polyline uses state 3. Both states end up
    // in polyline_word.
    s.gp0_state = (word >> 28) & 1 ? 4 : 3;
    // A polyline never passes through gp0_execute_command, so it is counted here and only its
    // first word goes to the ring.
    gp0_draw_count++;
    gp0_opcode_count[opcode]++;
    gp0_ring_record(&word, 1);
}

// The terminator is tested before a shaded colour word is taken, so a colour matching 0x5xxx5xxx
// also ends the line.
inline bool polyline_terminator(uint32_t word) {
    return (word & 0xF000F000) == 0x50005000;
}

// The previous vertex is close enough for the segment to be drawn.
inline bool polyline_in_reach(int32_t x, int32_t y) {
    int32_t dx = g_gpu.polyline_prev_x - x, dy = g_gpu.polyline_prev_y - y;
    // A segment longer than 1,023 in x or 511 in y is not drawn. Its end still becomes the
    // previous vertex.
    return dx >= -1023 && dx <= 1023 && dy >= -511 && dy <= 511;
}

void polyline_word(uint32_t word) {
    GpuState& s = g_gpu;
    if (polyline_terminator(word)) {
        s.gp0_state = 0;
        return;
    }
    bool shaded = s.gp0_state == 4;
    // In shaded mode a word after a vertex is that next vertex's colour. polyline_has_prev becomes
    // 2, so the following word is read as a position.
    if (shaded && s.polyline_has_prev == 1) {
        s.polyline_color = bgr555(word);
        s.polyline_has_prev = 2;
        return;
    }
    int32_t x = sign_extend_11(word) + s.draw_offset_x;
    int32_t y = sign_extend_11(word >> 16) + s.draw_offset_y;
    if (s.polyline_has_prev && polyline_in_reach(x, y)) {
        if (shaded)
            gr_draw_shaded_line(s.polyline_prev_x, s.polyline_prev_y, s.polyline_prev_c, x, y, s.polyline_color);
        else
            gr_draw_line(s.polyline_prev_x, s.polyline_prev_y, x, y, s.polyline_color);
    }
    s.polyline_prev_x = x;
    s.polyline_prev_y = y;
    // The next segment starts from this vertex's colour.
    s.polyline_prev_c = s.polyline_color;
    s.polyline_has_prev = 1;
}

// One halfword of the CPU->VRAM stream; false when the rectangle is done
// (the transfer has committed).
inline bool stream_pixel(uint16_t pixel) {
    GpuState& s = g_gpu;
    // The rectangle wraps at 1,024 columns and 512 rows.
    uint32_t x = (uint32_t(s.vram_write_col) + s.vram_write_x) & 0x3FF;
    uint32_t y = (uint32_t(s.vram_write_row) + s.vram_write_y) & 0x1FF;
    // When check_mask_bit is set, a pixel whose mask bit is set is kept. The read goes through the
    // renderer, but the write goes to the core's vram.
    if (!(s.check_mask_bit && (gr_vram_read(int32_t(x), int32_t(y)) & 0x8000))) {
        vram[y * 1024 + x] = s.set_mask_bit ? uint16_t(pixel | 0x8000) : pixel;
        if (g_psx_vram_dirty_tracking)
            gpu_vram_dirty_mark_row_impl(y);
    }
    if (++s.vram_write_col == s.vram_write_w) {
        s.vram_write_col = 0;
        // After the last pixel the transfer commits and stays closed. With an odd pixel count, the
        // high halfword of the final word is dropped.
        if (++s.vram_write_row == s.vram_write_h) {
            gp0_commit_cpu_to_vram();
            return false;
        }
    }
    return true;
}

void stream_word(uint32_t word) {
    gpu_a0_history_note_word(word);
    if (!stream_pixel(uint16_t(word)))
        return;
    if (!stream_pixel(uint16_t(word >> 16)))
        return;
    // vram_write_remaining counts words, (w * h + 1) / 2, and reaching 0 also commits.
    if (--g_gpu.vram_write_remaining <= 0)
        gp0_commit_cpu_to_vram();
}

void exec_copy() {
    int32_t sx, sy, dx, dy, w, h;
    coordinate_word(g_gpu.gp0_cmd_buf[1], &sx, &sy);
    coordinate_word(g_gpu.gp0_cmd_buf[2], &dx, &dy);
    size_word(g_gpu.gp0_cmd_buf[3], &w, &h);
    gr_copy_rect(sx, sy, dx, dy, w, h);
}

void exec_cpu_to_vram_setup() {
    GpuState& s = g_gpu;
    int32_t x, y, w, h;
    coordinate_word(s.gp0_cmd_buf[1], &x, &y);
    size_word(s.gp0_cmd_buf[2], &w, &h);
    s.vram_write_x = uint16_t(x);
    s.vram_write_y = uint16_t(y);
    s.vram_write_w = uint16_t(w);
    s.vram_write_h = uint16_t(h);
    gpu_a0_history_open(s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h);
    s.vram_write_col = s.vram_write_row = 0;
    // For example a 3 by 3 rectangle is 9 pixels, which is 5 words. State 2 sends the following
    // words to stream_word.
    s.vram_write_remaining = (w * h + 1) / 2;
    s.gp0_state = 2;
}

void exec_vram_to_cpu_setup() {
    GpuState& s = g_gpu;
    int32_t x, y, w, h;
    coordinate_word(s.gp0_cmd_buf[1], &x, &y);
    size_word(s.gp0_cmd_buf[2], &w, &h);
    s.vram_read_x = uint16_t(x);
    s.vram_read_y = uint16_t(y);
    s.vram_read_w = uint16_t(w);
    s.vram_read_h = uint16_t(h);
    gpu_c0_history_open(s.vram_read_x, s.vram_read_y, s.vram_read_w, s.vram_read_h);
    s.vram_read_col = s.vram_read_row = 0;
    // gp0_state stays 0, so the next GP0 word is decoded as a new command.
    s.vram_read_active = 1;
}

} // namespace

void gp0_reset_port(void) {
    GpuState& s = g_gpu;
    s.gp0_state = 0;
    memset(s.gp0_cmd_buf, 0, sizeof s.gp0_cmd_buf);
    s.gp0_words_collected = s.gp0_words_needed = 0;
    // -1 stands for no source address.
    s.gp0_next_source_addr = s.gp0_cmd_source_addr = -1;
    s.polyline_color = s.polyline_prev_c = 0;
    s.polyline_prev_x = s.polyline_prev_y = 0;
    s.polyline_semi_trans = s.polyline_has_prev = 0;
    s.vram_write_x = s.vram_write_y = s.vram_write_w = s.vram_write_h = 0;
    s.vram_write_col = s.vram_write_row = 0;
    s.vram_write_remaining = 0;
    s.vram_read_active = 0;
    s.vram_read_x = s.vram_read_y = s.vram_read_w = s.vram_read_h = 0;
    s.vram_read_col = s.vram_read_row = 0;
}

extern "C" {

// Returns the words to collect: 0 for opcodes 0xF0-0xFE, which are fatal, and -1 for polylines.
// Polygons subtract the Gouraud bit because the first colour shares the command word. For example
// 0x3C is 1 + 4 * 3 - 1 = 12 words and 0x20 is 4. A rectangle adds a texcoord word when bit 2 is
// set and a size word when bits 3-4 are 0, so 0x64 is 4.
int32_t gp0_command_word_count(uint32_t opcode) {
    opcode &= 0xFF;
    if (opcode == 0x02)
        return 3;
    if (opcode < 0x20)
        return 1;
    if (opcode < 0x40) {
        // Polygons: 3 or 4 vertices, plus a colour per vertex (Gouraud) and
        // a texcoord per vertex (textured).
        int vertices = (opcode & 0x08) ? 4 : 3;
        int per_vertex = 1 + ((opcode >> 4) & 1) + ((opcode >> 2) & 1);
        return 1 + vertices * per_vertex - ((opcode >> 4) & 1);
    }
    if (opcode < 0x60) {
        if (opcode & 0x08)
            return -1;
        return (opcode & 0x10) ? 4 : 3;
    }
    if (opcode < 0x80) {
        int textured = (opcode >> 2) & 1;
        int variable = ((opcode >> 3) & 3) == 0;
        return 2 + textured + variable;
    }
    if (opcode < 0xA0)
        return 4;
    if (opcode < 0xE0)
        return 3;
    if (opcode < 0xF0 || opcode == 0xFF)
        return 1;
    return 0;
}

void gpu_set_gp0_source(uint32_t addr) {
    // Latched into gp0_cmd_source_addr when the next command word arrives.
    g_gpu.gp0_next_source_addr = addr;
}

void gpu_write_gp0(uint32_t word) {
    // The phase is set to 4 for the duration of the write and restored afterwards, including when
    // the command changes gp0_state.
    int saved_phase = g_exec_phase;
    g_exec_phase = 4;
    gp0_write_count++;
    GpuState& s = g_gpu;
    switch (s.gp0_state) {
    case 0: {
        uint32_t opcode = word >> 24;
        int32_t n = gp0_command_word_count(opcode);
        if (n == 0)
            gp0_fatal("unknown", opcode, word);
        if (n < 0) {
            start_polyline(word, opcode);
            break;
        }
        s.gp0_cmd_buf[0] = word;
        s.gp0_cmd_source_addr = s.gp0_next_source_addr;
        // A one-word command runs at once and leaves gp0_state at 0.
        if (n == 1) {
            s.gp0_words_collected = s.gp0_words_needed = 1;
            gp0_execute_command();
        } else {
            s.gp0_state = 1;
            s.gp0_words_collected = 1;
            s.gp0_words_needed = n;
        }
        break;
    }
    case 1:
        s.gp0_cmd_buf[s.gp0_words_collected++] = word;
        if (s.gp0_words_collected >= s.gp0_words_needed) {
            // The state is reset before execution, because exec_cpu_to_vram_setup sets it to 2 and
            // a later reset would drop the transfer.
            s.gp0_state = 0;
            gp0_execute_command();
        }
        break;
    case 2:
        stream_word(word);
        break;
    // States 3 and 4 are the flat and shaded polyline.
    default:
        polyline_word(word);
        break;
    }
    g_exec_phase = saved_phase;
}

void gp0_execute_command(void) {
    GpuState& s = g_gpu;
    uint32_t word = s.gp0_cmd_buf[0];
    uint32_t opcode = word >> 24;
    gp0_opcode_count[opcode]++;
    gp0_ring_record(s.gp0_cmd_buf, s.gp0_words_needed);
    note_widescreen_frame(word, opcode);

    // Only 0x00 and 0x01 count as nops. 0x03-0x1F, 0xE0 and 0xE7-0xFF go into no category counter.
    if (word < 0x02000000)
        gp0_nop_count++;
    else if (opcode == 0x02)
        gp0_fill_count++;
    else if (opcode >= 0x20 && opcode < 0x80)
        gp0_draw_count++;
    else if (opcode >= 0x80 && opcode < 0xE0)
        gp0_copy_count++;
    else if (opcode >= 0xE1 && opcode <= 0xE6)
        gp0_env_count++;

    if (opcode == 0x02) {
        gp0_exec_fill_rect();
    } else if (opcode == 0x1F) {
        gp0_fatal("unimplemented", opcode, word);
    } else if (opcode >= 0x20 && opcode < 0x80) {
        gp0_draw_primitive();
    } else if (opcode >= 0x80 && opcode < 0xA0) {
        exec_copy();
    } else if (opcode >= 0xA0 && opcode < 0xC0) {
        exec_cpu_to_vram_setup();
    } else if (opcode >= 0xC0 && opcode < 0xE0) {
        exec_vram_to_cpu_setup();
    } else {
        switch (opcode) {
        case 0xE1:
            gp0_exec_draw_mode();
            break;
        case 0xE2:
            // The texture window keeps the low 20 bits.
            s.texture_window_value = int32_t(word & 0xFFFFF);
            gr_set_texture_window(s.texture_window_value);
            break;
        case 0xE3:
            gp0_exec_draw_area_tl();
            break;
        case 0xE4:
            gp0_exec_draw_area_br();
            break;
        case 0xE5:
            gp0_exec_draw_offset();
            break;
        case 0xE6:
            // Bit 0 forces the mask bit on written pixels and bit 1 protects pixels that have it.
            // The CPU->VRAM stream reads both.
            s.set_mask_bit = word & 1;
            s.check_mask_bit = (word >> 1) & 1;
            gr_set_mask_bits(s.set_mask_bit, s.check_mask_bit);
            break;
        default: // 00, 01, 03-1E, E0, E7-EF, FF: no-operations
            break;
        }
    }
}

void gp0_commit_cpu_to_vram(void) {
    GpuState& s = g_gpu;
    // Rebuilds the rectangle from the core's vram, which includes any pixels that were kept by the
    // mask check. Rows wrap at 512.
    uint32_t x = s.vram_write_x, y = s.vram_write_y, w = s.vram_write_w, h = s.vram_write_h;
    for (uint32_t row = 0; row < h; row++) {
        const uint16_t* src = vram + ((y + row) & 0x1FF) * 1024;
        uint16_t* dst = vram_write_pixels + row * w;
        // Rows that cross column 1,023 are copied pixel by pixel with wrap.
        if (x + w <= 1024) {
            memcpy(dst, src + x, w * sizeof(uint16_t));
        } else {
            for (uint32_t col = 0; col < w; col++)
                dst[col] = src[(x + col) & 0x3FF];
        }
    }
    gr_vram_transfer_in(int32_t(x), int32_t(y), int32_t(w), int32_t(h), vram_write_pixels);
    // With 24-bit display depth, an upload 256 or more wide pushes the 24-bit upload right edge
    // out to x + w, capped at 1,024, unless s_d24_present_hold is positive.
    if (w >= 256 && (s.display_depth & 1) && s.s_d24_present_hold <= 0) {
        int32_t right = int32_t(x + w < 1024 ? x + w : 1024);
        if (right > s.s_d24_upload_x1)
            s.s_d24_upload_x1 = right;
    }
    // Both paths that reach here, the finished stream and the word count, leave the port idle.
    s.gp0_state = 0;
    s.vram_write_remaining = 0;
    text_xlate_vram_upload(x, y, w, h);
}

void gp0_exec_fill_rect(void) {
    const GpuState& s = g_gpu;
    uint16_t colour = bgr555(s.gp0_cmd_buf[0]);
    // x keeps bits 4-9, so it is a multiple of 16. Width rounds up to 16: 17 gives 32, and 0 stays
    // 0 rather than meaning 1024.
    int32_t x = int32_t(s.gp0_cmd_buf[1] & 0x3F0);
    int32_t y = int32_t((s.gp0_cmd_buf[1] >> 16) & 0x1FF);
    int32_t width = int32_t(((s.gp0_cmd_buf[2] & 0x3FF) + 15) & ~15u);
    int32_t height = int32_t((s.gp0_cmd_buf[2] >> 16) & 0x1FF);
    gr_fill_rect(x, y, width, height, colour);
    // In native-wide mode a fill that clears a screen clears its wide margins too.
    if (ws_mode != 2 || gpu_ws_present_native_43())
        return;
    bool screen = false;
    // The fill counts as a screen clear when its x matches a framebuffer base or, failing that,
    // the local viewport's draw target.
    for (int32_t i = 0; i < ws_fb_n && !screen; i++)
        screen = ws_fb_base[i] == x;
    int32_t viewport_x;
    if (!screen && ws_local_viewport_draw_target(&viewport_x))
        screen = viewport_x == x;
    if (screen)
        gr_wide_clear(x, y, height, colour);
}

void gp0_exec_draw_mode(void) {
    GpuState& s = g_gpu;
    uint32_t word = s.gp0_cmd_buf[0];
    // Bits 0-3 give the texture page x, bit 4 its y, bits 5-6 semi-transparency, 7-8 colour depth,
    // then dither (9), draw to display (10) and texture disable (11).
    s.texpage_x = word & 0xF;
    s.texpage_y = (word >> 4) & 1;
    s.semi_transparency = (word >> 5) & 3;
    s.texpage_colors = (word >> 7) & 3;
    s.dither_enabled = (word >> 9) & 1;
    s.draw_to_display = (word >> 10) & 1;
    s.texture_disable = (word >> 11) & 1;
}

static void draw_area_changed() {
    const GpuState& s = g_gpu;
    split_trace_note_draw_area();
    // The split trace is noted first, then the renderer is told, then the widescreen target is
    // synced to the new area.
    gr_set_draw_area(s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom);
    ws_nw_sync_target();
}

void gp0_exec_draw_area_tl(void) {
    uint32_t word = g_gpu.gp0_cmd_buf[0];
    g_gpu.draw_area_left = word & 0x3FF;
    // Both corners take 10-bit fields: x from bits 0-9 and y from bits 10-19.
    g_gpu.draw_area_top = (word >> 10) & 0x3FF;
    draw_area_changed();
}

void gp0_exec_draw_area_br(void) {
    uint32_t word = g_gpu.gp0_cmd_buf[0];
    g_gpu.draw_area_right = word & 0x3FF;
    g_gpu.draw_area_bottom = (word >> 10) & 0x3FF;
    draw_area_changed();
}

void gp0_exec_draw_offset(void) {
    GpuState& s = g_gpu;
    uint32_t word = s.gp0_cmd_buf[0];
    // x is bits 0-10 and y is bits 11-21, each sign-extended, so 0x7FF in the low bits is an x
    // offset of -1.
    s.draw_offset_x = sign_extend_11(word);
    s.draw_offset_y = sign_extend_11(word >> 11);
    // Tracks the smallest and largest y offset and the number of offset commands in the
    // g_doff_*_this globals.
    if (s.draw_offset_y < g_doff_min_this)
        g_doff_min_this = s.draw_offset_y;
    if (s.draw_offset_y > g_doff_max_this)
        g_doff_max_this = s.draw_offset_y;
    g_doff_cnt_this++;
    gr_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
}

uint32_t gpu_get_opcode_count(uint32_t opcode) {
    // Opcodes of 256 and above give 0.
    return opcode < 256 ? gp0_opcode_count[opcode] : 0;
}

uint64_t gpu_get_gp0_count(void) {
    return gp0_write_count;
}

void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
    // Null outputs are skipped.
    if (nop)
        *nop = gp0_nop_count;
    if (fill)
        *fill = gp0_fill_count;
    if (draw)
        *draw = gp0_draw_count;
    if (env)
        *env = gp0_env_count;
    if (copy)
        *copy = gp0_copy_count;
}

} // extern "C"
