// Widescreen state shared by the GPU core and the widescreen Parts: the
// settings with their defaults, the frame stamps that GP0 writes, the game
// display width and the split-screen readers.
#include "gpu/widescreen/ws_state.h"

#include "gpu/gpu.h"
#include "gpu/gpu_core.h"

extern "C" {

int32_t ws_mode = 0;
int32_t ws_cfg_num = 4, ws_cfg_den = 3;
int32_t ws_xnum = 1, ws_xden = 1;
int32_t ws_margin_override = -1;
int32_t ws_cull_guard_pixels = 0, ws_activation_guard_pixels = 0;
uint32_t ws_anchor_addr = 0;
int32_t ws_hud_sprt = 0, ws_full_2d = 0, ws_gte_game_mode_cfg = 0, ws_precise_nclip_cfg = 0, ws_clear_reveal = 0;
uint32_t ws_gameplay_state_addr = 0;
int32_t ws_gameplay_state_values[16];
int32_t ws_gameplay_state_count = 0;
int32_t ws_local_viewport_cfg = 0, ws_local_viewport_slot = 0;

int32_t ws_fb_base[4];
int32_t ws_fb_n = 0;

int32_t ws_last_3d_stamp = -1000;
int32_t ws_ovh_frame = -1, ws_ovh_count = 0, ws_ovh_prev = 0, ws_last_ovh_stamp = -1000, ws_sust_ovh_stamp = -1000;
int32_t s_bg_phase_frame = -1, s_bg_phase_over = 0;
// Backdrop phase of the hardware renderers' wide replicas: the pipeline's
// classification when on, else a bounds test with this slack in pixels.
int32_t g_ws_bd_phase_mode = 1, g_ws_bd_phase_thresh = 24;
int32_t s_ws_fmv_frame_cache = -1, s_ws_fmv_cached = 0;

} // extern "C"

// The split-screen local viewport applies: the half width and the extra
// columns this player's half gains.
extern "C" int32_t ws_local_viewport_geometry(int32_t* half_out, int32_t* extra_out) {
    if (!ws_local_viewport_cfg || ws_mode != 2 || !(3 * ws_cfg_num > 4 * ws_cfg_den))
        return 0;
    uint8_t left, right;
    gpu_vblank_split_ages(&left, &right);
    if (left > 8 || right > 8)
        return 0;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.is24 || info.disabled || info.height == 0 || info.width < 2 || (info.width & 1))
        return 0;
    int32_t half = info.width / 2;
    int32_t target = (info.height * ws_cfg_num + ws_cfg_den / 2) / ws_cfg_den;
    int32_t extra = (target > half ? target : half) - half;
    if (extra <= 1)
        return 0;
    *half_out = half;
    *extra_out = extra;
    return 1;
}

extern "C" {

int32_t ws_disp_w(void) {
    int32_t half, extra;
    if (ws_local_viewport_geometry(&half, &extra))
        return half;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.width ? info.width : 320;
}

void gpu_ws_reset_fmv_cache(void) {
    s_ws_fmv_frame_cache = -1;
    s_ws_fmv_cached = 0;
}

int32_t gpu_last_frame_vertical_split_screen(void) {
    uint8_t left, right;
    gpu_vblank_split_ages(&left, &right);
    return left < 9 && right < 9;
}

void gpu_vertical_split_debug(int32_t* split, int32_t* left_age, int32_t* right_age) {
    uint8_t left, right;
    gpu_vblank_split_ages(&left, &right);
    if (split)
        *split = left < 9 && right < 9;
    if (left_age)
        *left_age = left;
    if (right_age)
        *right_age = right;
}

} // extern "C"
