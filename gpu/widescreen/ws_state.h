// Widescreen settings and the frame stamps that GP0 keeps for them, and the
// queries the GPU core makes of the widescreen module.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Settings (defaults: everything off, 4:3, X factor 1/1).
extern int32_t ws_mode; // 0 off, 1 GTE X scaling, 2 native wide
extern int32_t ws_cfg_num, ws_cfg_den;
extern int32_t ws_xnum, ws_xden;
extern int32_t ws_margin_override;
extern int32_t ws_cull_guard_pixels, ws_activation_guard_pixels;
extern uint32_t ws_anchor_addr;
extern int32_t ws_hud_sprt, ws_full_2d, ws_gte_game_mode_cfg, ws_precise_nclip_cfg, ws_clear_reveal;
extern uint32_t ws_gameplay_state_addr;
extern int32_t ws_gameplay_state_values[16];
extern int32_t ws_gameplay_state_count;
extern int32_t ws_local_viewport_cfg, ws_local_viewport_slot;

// VRAM x of framebuffers that GP1(05) has displayed, oldest first.
extern int32_t ws_fb_base[4];
extern int32_t ws_fb_n;

// Frame stamps, compared with the low 32 bits of s_frame_count.
extern int32_t ws_last_3d_stamp;
extern int32_t ws_ovh_frame, ws_ovh_count, ws_ovh_prev, ws_last_ovh_stamp, ws_sust_ovh_stamp;
extern int32_t s_bg_phase_frame, s_bg_phase_over;
extern int32_t s_ws_fmv_frame_cache, s_ws_fmv_cached;
// Gameplay evidence: GTE projections (ws_modes.cpp) and sprite tags.
extern int32_t ws_gte_frame, ws_gte_count, ws_gte_prev_verts;
extern int32_t ws_last_gte_stamp, ws_last_world3d_stamp, ws_sust_world3d_stamp;
extern int32_t ws_last_tag_stamp;

// 1 with the half width and the extra columns of this player's half when
// the split-screen local viewport applies.
int32_t ws_local_viewport_geometry(int32_t* half, int32_t* extra);
// The gameplay test.
int32_t ws_game_mode(void);
// Native-wide offset per side (0 unless mode 2 and wider than 4:3) and the
// width of the wide picture.
int32_t ws_nw_present_width(void);
// The cull margin M; a query widens only while it is above 0.
int32_t ws_cull_margin(void);
// Recomputes g_ws_interp_hooks after an installer ran; the cone and angle
// installers pass whether they hold sites (-1: unchanged).
void ws_interp_hooks_refresh(int32_t cone_or_angle_sites);

// The auto_backdrop switch of gpu_ws_set_auto_hooks.
int32_t ws_auto_backdrop_enabled(void);

// The game's display width: half of it under the split-screen local
// viewport, else the display width (320 when that is 0).
int32_t ws_disp_w(void);
// GPU reset drops the per-frame 4:3 fallback cache.
void gpu_ws_reset_fmv_cache(void);
int32_t gpu_last_frame_vertical_split_screen(void);
void gpu_vertical_split_debug(int32_t* split, int32_t* left_age, int32_t* right_age);

// 1 when an active widescreen mode must fall back to 4:3 this frame.
int32_t gpu_ws_present_native_43(void);
// Re-selects the wide render target after a draw-area change.
void ws_nw_sync_target(void);
// True, with the half's VRAM x, when the draw area is this player's half of
// a split screen.
int32_t ws_local_viewport_draw_target(int32_t* out_x);
// The command being executed comes from a sprite-tagged packet.
int32_t psx_ws_prim_is_tagged(void);

#ifdef __cplusplus
}
#endif
