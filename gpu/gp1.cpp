// GP1, the GPU's control port: resets, interrupt acknowledge, display enable,
// DMA direction, display area, ranges and mode, and the information queries
// answered through the GPUREAD latch. Also keeps the list of framebuffers
// that have been displayed, which native-wide widescreen uses to tell
// screens from off-screen VRAM.
#include "core/fatal.h"
#include "gpu/gpu.h"
#include "gpu/gpu_core.h"
#include "gpu/renderer.h"
#include "gpu/widescreen/ws_state.h"

#include <stdio.h>

namespace {

char s_fatal_reason[96];

void remember_framebuffer(int32_t x) {
    for (int32_t i = 0; i < ws_fb_n; i++)
        if (ws_fb_base[i] == x)
            return;
    if (ws_fb_n < 4) {
        ws_fb_base[ws_fb_n++] = x;
        return;
    }
    for (int i = 0; i < 3; i++)
        ws_fb_base[i] = ws_fb_base[i + 1];
    ws_fb_base[3] = x;
}

void display_enable(uint32_t param) {
    GpuState& s = g_gpu;
    int32_t blank = param & 1;
    // Blanking a native-wide screen with clear-reveal on: the next 2D stage
    // must not show stale margins.
    if (blank && !s.display_disabled && ws_clear_reveal && ws_mode == 2)
        for (int32_t i = 0; i < ws_fb_n; i++)
            gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
    s.display_disabled = blank;
}

void vertical_range(uint32_t param) {
    GpuState& s = g_gpu;
    int32_t y1 = param & 0x3FF, y2 = (param >> 10) & 0x3FF;
    int32_t height = y2 >= y1 ? y2 - y1 : 0;
    // A 24-bit picture changing height is a new video mode: forget what was
    // uploaded and hold the old picture while the new one arrives.
    if ((s.display_depth & 1) && s.s_d24_prev_disp_h > 0 && height != s.s_d24_prev_disp_h) {
        s.s_d24_upload_x1 = 0;
        s.s_d24_present_hold = 3;
    }
    s.v_display_y1 = y1;
    s.v_display_y2 = y2;
    if (y2 > y1)
        s.s_d24_prev_disp_h = height;
}

void display_mode(uint32_t param) {
    GpuState& s = g_gpu;
    s.hres1 = param & 3;
    s.vres = (param >> 2) & 1;
    s.video_mode = (param >> 3) & 1;
    int32_t depth = (param >> 4) & 1;
    if (depth != s.display_depth)
        s.s_d24_upload_x1 = 0;
    s.display_depth = depth;
    s.vertical_interlace = (param >> 5) & 1;
    if (!s.vertical_interlace)
        s.interlace_field = 0;
    s.hres2 = (param >> 6) & 1;
    s.reverse_flag = (param >> 7) & 1;
}

void information(uint32_t word) {
    GpuState& s = g_gpu;
    switch (word & 0xF) {
    case 2:
        s.gpuread_latch = uint32_t(s.texture_window_value);
        break;
    case 3:
        s.gpuread_latch = uint32_t(s.draw_area_top) << 10 | uint32_t(s.draw_area_left);
        break;
    case 4:
        s.gpuread_latch = uint32_t(s.draw_area_bottom) << 10 | uint32_t(s.draw_area_right);
        break;
    case 5:
        s.gpuread_latch = ((uint32_t(s.draw_offset_y) << 11) & 0x3FF800) | (uint32_t(s.draw_offset_x) & 0x7FF);
        break;
    case 7:
        s.gpuread_latch = 2; // GPU version
        break;
    case 8:
        s.gpuread_latch = 0;
        break;
    default: // 0, 1, 6, 9-F leave the latch as it was
        break;
    }
}

} // namespace

extern "C" void gpu_write_gp1(uint32_t word) {
    GpuState& s = g_gpu;
    uint32_t command = (word >> 24) & 0x3F;
    uint32_t param = word & 0xFFFFFF;
    switch (command) {
    case 0x00:
        gpu_reset_state(0);
        break;
    case 0x01:
        // An unfinished CPU->VRAM stream is abandoned: its pixels stay in the
        // core's VRAM but the backend never receives the rectangle.
        s.gp0_state = 0;
        s.gp0_words_collected = s.gp0_words_needed = 0;
        s.vram_write_remaining = 0;
        break;
    case 0x02:
        s.irq1_flag = 0;
        break;
    case 0x03:
        display_enable(param);
        break;
    case 0x04:
        s.dma_direction = param & 3;
        break;
    case 0x05:
        s.display_area_x = param & 0x3FF;
        s.display_area_y = (param >> 10) & 0x1FF;
        remember_framebuffer(s.display_area_x);
        break;
    case 0x06:
        s.h_display_x1 = param & 0xFFF;
        s.h_display_x2 = (param >> 12) & 0xFFF;
        break;
    case 0x07:
        vertical_range(param);
        break;
    case 0x08:
        display_mode(param);
        break;
    default:
        if (command >= 0x10 && command <= 0x1F) {
            information(word);
            break;
        }
        snprintf(s_fatal_reason, sizeof s_fatal_reason, "GPU GP1 unknown command 0x%02X (word 0x%08X)", command, word);
        psx_fatal_halt(s_fatal_reason);
    }
}
