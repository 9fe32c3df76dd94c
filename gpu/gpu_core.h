// Internal to the GPU core (gpu/*.cpp): the register file shared by the
// files of the core, one per service. Other modules use gpu/gpu.h.
#pragma once

#include <stdint.h>

// Raw register fields; the GP0 port's assembly state and the 24-bit
// scan-out bookkeeping. Trivially copyable, so that a snapshot can be
// decoded into a copy and committed only when it checks out.
struct GpuState {
    // Drawing environment (GP0 E1-E6).
    int32_t texpage_x, texpage_y, semi_transparency, texpage_colors;
    int32_t dither_enabled, draw_to_display, texture_disable;
    int32_t texture_window_value;
    int32_t set_mask_bit, check_mask_bit;
    int32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
    int32_t draw_offset_x, draw_offset_y;

    // Display (GP1).
    int32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace, reverse_flag;
    int32_t interlace_field, lcf;
    int32_t display_disabled, irq1_flag, dma_direction;
    int32_t display_area_x, display_area_y;
    int32_t h_display_x1, h_display_x2, v_display_y1, v_display_y2;
    uint32_t gpuread_latch;
    int32_t gpustat_poll_count;

    // GP0 port: 0 idle, 1 parameters, 2 CPU->VRAM stream, 3/4 mono/shaded polyline.
    int32_t gp0_state;
    uint32_t gp0_cmd_buf[16];
    int32_t gp0_words_collected, gp0_words_needed;
    int32_t gp0_next_source_addr, gp0_cmd_source_addr;
    uint16_t polyline_color, polyline_prev_c;
    int32_t polyline_prev_x, polyline_prev_y;
    int32_t polyline_semi_trans, polyline_has_prev;
    uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
    int32_t vram_write_remaining;
    int32_t vram_read_active;
    uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;

    // 24-bit scan-out: exclusive right edge uploaded in this mode (0 none),
    // frames of present hold, last non-empty display height.
    int32_t s_d24_upload_x1, s_d24_present_hold, s_d24_prev_disp_h;
};

extern GpuState g_gpu;
extern uint16_t vram[1024 * 512];

// Port state to idle, both source addresses -1 (reset and GP1(00)).
void gp0_reset_port(void);
// Split-screen detector back to "never seen" (reset).
void gpu_vblank_reset_split_trace(void);
// The split-screen ages, 255 = never or stale.
void gpu_vblank_split_ages(uint8_t* left, uint8_t* right);

// Primitive drawing of opcodes 20-7F over the command in gp0_cmd_buf.
void gp0_draw_primitive(void);
