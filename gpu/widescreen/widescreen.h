// Widescreen state shared by the GPU, the GTE and the draw-time transforms.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Tells the gameplay detector that the GTE projected `count` vertices
// (1 for RTPS, 3 for RTPT).
void psx_ws_note_gte_project(int count);

// ---- modes, margins and gameplay (ws_modes.cpp) ----------------------------

// The widescreen debug record, in this order.
typedef struct GpuWsDebugInfo {
    int32_t x_scaling_configured; // ws_xnum != ws_xden
    int32_t x_scaling_engaged;    // configured and not forced to 4:3
    int32_t gameplay;
    int32_t forced_43;
    int32_t cull_margin;
    int32_t activation_margin;
    int32_t xnum, xden;
    int32_t mode;
    int32_t native_wide_extra; // twice the native-wide offset, 0 when not in use
    uint64_t frame_count;
    int32_t last_tag_stamp;
    int32_t last_3d_stamp;
    int32_t gte_prev_verts;
    int32_t sust_world3d_stamp;
    int32_t ovh_prev;
    int32_t sust_ovh_stamp;
    int32_t ui_auto_squash, ui_dense, ui_rank; // automatic UI squash; rank -1 when none
    uint64_t ui_candidates, ui_transforms;
    // Aspect cone: calls, 4:3 identity, vanilla keep, visible keep, guard
    // keep, hysteresis keep, outside reject, queue reject.
    uint64_t cone[8];
    uint32_t cone_queue_high[3];
    uint64_t angle_calls, angle_identity;
    uint32_t angle_max_in, angle_max_out;
} GpuWsDebugInfo;

// Aspect (values <= 0 give 4:3), sprite anchor address, HUD-sprite squash
// and mode (0 off, 1 GTE X scaling, 2 native wide); re-syncs the wide target.
void gpu_ws_configure(int32_t num, int32_t den, uint32_t anchor_addr, int32_t hud_sprt, int32_t mode);
void gpu_ws_set_full_2d(int32_t on);
void gpu_ws_set_gte_game_mode(int32_t on);
void gpu_ws_set_precise_nclip(int32_t on);
// Precise geometry on when texture correction, geometry correction or the
// precise-NCLIP option wants it.
void gpu_pgxp_rederive_enable(void);
// The guest word at addr means gameplay when it equals one of the values
// (at most 16 kept); count 0 removes the gate.
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const int32_t* values, int32_t count);
void gpu_ws_set_clear_reveal(int32_t on);
void gpu_ws_set_cull_guard_pixels(int32_t pixels);       // 0..256
void gpu_ws_set_activation_guard_pixels(int32_t pixels); // 0..256
// A fixed cull margin; negative restores the computed one.
void gpu_ws_set_margin_override(int32_t pixels);
// viewport 1: this player's half is the right half of a vertical split.
void gpu_ws_set_netplay_local_viewport(int32_t enabled, int32_t viewport);

int32_t ws_native_wide_active(void);
int32_t gpu_ws_precise_nclip_enabled(void);
// Twice the native-wide offset while the wide picture is shown, else 0.
int32_t ws_nw_extra(void);
int32_t gpu_ws_netplay_local_viewport_base_x(void);
int32_t gpu_ws_netplay_local_viewport_width(void);
// Fills the debug record; a null pointer does nothing.
void gpu_ws_get_debug(GpuWsDebugInfo* out);
// The cone and angle statistics of the record (ws_cone.cpp).
void ws_cone_fill_debug(GpuWsDebugInfo* out);

// ---- cull-site lists (ws_cull.cpp) ------------------------------------------
//
// Each installer replaces its list (at most 64 entries, addresses kept in
// physical form); a count <= 0 empties it.

void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int32_t n_bias, const uint32_t* slti, int32_t n_slti,
                                    const uint32_t* range, int32_t n_range);
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* sites, int32_t n);
void gpu_ws_set_negsub_cull_sites(const uint32_t* sites, int32_t n);
void gpu_ws_set_vxrange_cull_sites(const uint32_t* sites, int32_t n);
void gpu_ws_set_depth_cull_sites(const uint32_t* sites, int32_t n);
void gpu_ws_set_plane_nx_sites(const uint32_t* sites, int32_t n);
void gpu_ws_set_xclip_load_sites(const uint32_t* sites, int32_t n);
// Forced results are stored as 0 or 1.
void gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* results,
                                int32_t n);
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* expected, int32_t n);
// Screen width and height immediates (at most 8 each); a null list or a
// count <= 0 keeps that list.
void gpu_ws_set_cull_imms(const int32_t* w, int32_t n_w, const int32_t* h, int32_t n_h);
void gpu_ws_set_auto_hooks(int32_t auto_cull, int32_t auto_backdrop);
// The game's compare result, or the forced one while a margin is in force.
int32_t psx_ws_cull_keep_result(int32_t game, int32_t forced);

// ---- angles and the aspect cone (ws_cone.cpp) -------------------------------

void gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int32_t n);
// The widened Q12 half-angle for the margin in force (counted).
int32_t psx_ws_angle_widen(int32_t q);
// The pure formula: the angle whose tangent grows by (m + 160) / 160.
int32_t psx_ws_widen_angle_q12(int32_t q, int32_t m);

void gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected, const int32_t* cosines,
                            const uint8_t* object_regs, const uint8_t* x_regs, const uint8_t* z_regs,
                            const uint8_t* y_regs, const uint8_t* queue_guards, int32_t n, uint32_t forward_addr,
                            uint32_t object_type_offset, int32_t hysteresis_pixels, int32_t queue_reserve,
                            const uint32_t count_addrs[3], const uint32_t capacities[3], const uint32_t type_masks[3]);
// The cone test re-decided for the wider view: 1 cull, 0 keep.
int32_t psx_ws_aspect_cone_result(uint32_t pc, int32_t game, uint32_t object, int32_t x, int32_t z, int32_t y);
int32_t psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy, int32_t cosine,
                                    int32_t margin);

typedef struct GpuWsAspectConeSiteDebug {
    uint32_t address; // KSEG0 form
    uint64_t counters[8];
} GpuWsAspectConeSiteDebug;
int32_t gpu_ws_get_aspect_cone_site_debug(uint32_t pc, GpuWsAspectConeSiteDebug* out);

// ---- draw-time transforms that GP0 primitive drawing applies --------------

// Native-wide corner shift of a primitive whose leftmost x is x and width w.
int32_t ws_nw_hud_shift(int32_t x, int32_t w);
// Stretches a screen-spanning quad to the wide edges (x only).
void ws_nw_backdrop_stretch_quad(int32_t xs[4], const int32_t ys[4]);
// Squashes a collected UI quad around its anchor (x only).
void ws_auto_ui_transform_quad(int32_t xs[4], const int32_t ys[4]);
// 1 with the anchor x when the current primitive is sprite-tagged.
int32_t ws_tagged_anchor(int32_t* out_x);
// Widens a rectangle that covers the whole screen.
void ws_expand_fullscreen_rect(int32_t* x, int32_t y, int32_t* w, int32_t h);
// 1 when a collected UI rectangle was squashed (x and w replaced).
int32_t ws_auto_ui_transform_rect(int32_t* x, int32_t y, int32_t* w, int32_t h);
// The x around which a HUD sprite at x of width w is squashed.
int32_t ws_hud_pivot(int32_t x, int32_t w);
// Squash of a fixed-size sprite; the new width, or 0 when nothing changed.
int32_t ws_sprt_fixed_transform(int32_t* x, int32_t y, int32_t size);
// 1 when the four vertices are exactly the four corners of their bounding box.
int32_t ws_axis_aligned_quad(const int32_t xs[4], const int32_t ys[4]);
// Native-wide offset per side in pixels, 0 unless mode 2 and wider than 4:3.
int32_t ws_nw_configured_offset(void);
// Backdrop class of the current primitive: 2 textured edge, 1 backdrop, 0 not.
int32_t psx_ws_prim_in_backdrop(void);
// The native-wide flat-backdrop option.
int32_t gpu_ws_nw_flat_backdrop_enabled(void);
// Latches and resets the per-frame counters of the backdrop classification.
void psx_ws_dbg_gate_frame_snapshot(void);
// Textured-edge stretch percentage.
extern int g_ws_tex_edge_pct;
// Backdrop phase of the hardware renderers' wide replicas (on at start) and
// the slack of its bounds test in pixels (24).
extern int32_t g_ws_bd_phase_mode, g_ws_bd_phase_thresh;

// ---- ordering-table rank of a linked-list DMA ---------------------------------

// One node with its packet word count; an empty node advances the rank.
void gpu_set_gp0_linked_list_node(uint32_t addr, uint32_t words);
void gpu_ws_begin_linked_list(void);
void gpu_ws_end_linked_list(void);
// Walks the list ahead of the DMA to place its primitives.
void gpu_ws_prepass_linked_list(uint32_t first_node);
// After a snapshot load.
void gpu_ws_restore_linked_list_rank(int32_t rank);

// ---- questions the interpreter asks at the sites translated code patches ----
//
// M is the horizontal widescreen margin in guest pixels in force now (0 when
// none). Site tests take a guest PC and compare its physical address with the
// configured lists.

// Nonzero whenever any question below may answer otherwise than with no
// site and no margin. While it is 0 the interpreter asks none of them.
extern int32_t g_ws_interp_hooks;

// Set by the interpreter just before it asks psx_ws_backdrop_value, which
// clears it and then records no backdrop-ring entry of its own.
extern uint32_t g_ws_bd_from_interp;
// The backdrop table range seen last (for the debug server).
extern uint32_t g_ws_backdrop_lo;
extern uint32_t g_ws_backdrop_hi;

int32_t psx_ws_auto_cull_on(void);
// Nonzero when the automatic backdrop hooks apply now.
int32_t psx_ws_backdrop_preload(void);
// input + margin (right) or input - margin (left) while the backdrop hooks
// apply; the input unchanged otherwise.
int32_t psx_ws_backdrop_value(int32_t input, int32_t right, int32_t magnitude);
// Appends one record to the backdrop ring.
void psx_ws_backdrop_ring_note(uint32_t pc, int32_t kind, int32_t magnitude, int32_t input, int32_t output, int32_t s7,
                               int32_t scratch_hi, uint32_t s0_byte3, uint32_t s4, uint32_t s0);
int32_t psx_ws_backdrop_x(int16_t x);

// Cull tests with the margin: v < -M; v < imm + M; v < imm - M;
// (u32)(v + M) < (u32)(imm + 2M); (u16)(v + M) < (u32)(imm + 2M), with imm
// sign-extended from 16 bits.
int32_t psx_ws_cull_bltz(int32_t v);
int32_t psx_ws_cull_slti(int32_t v, uint16_t imm);
int32_t psx_ws_cull_slti_lower(int32_t v, uint16_t imm);
int32_t psx_ws_cull_sltiu(uint32_t v, uint16_t imm);
int32_t psx_ws_cull_vxrange(uint32_t v, uint16_t imm);

// Screen-cull detection over a window of guest instruction words.
int32_t psx_ws_func_has_screen_cull(const uint32_t* words, int32_t count);
int32_t psx_ws_cull_bltz_at(const uint32_t* words, int32_t count, int32_t index);
int32_t psx_ws_is_cull_w_imm(uint16_t imm);

// Sites that replace an instruction's result: nonzero with *out set when
// the PC and word match a configured entry (word 0 matches any word for the
// aspect cone, which recomputes its test from the registers).
int32_t psx_ws_aspect_cone_site(const uint32_t* gpr, uint32_t pc, uint32_t word, uint32_t result, uint32_t* out);
int32_t psx_ws_cull_keep_site(uint32_t pc, uint32_t word, uint32_t result, uint32_t* out);
int32_t psx_ws_angle_site(uint32_t pc, uint32_t word, uint32_t* out);
int32_t psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word);

int32_t psx_ws_is_cull_bias_site(uint32_t pc);
int32_t psx_ws_is_cull_slti_site(uint32_t pc);
int32_t psx_ws_is_cull_slti_lower_site(uint32_t pc);
int32_t psx_ws_is_cull_negsub_site(uint32_t pc);
int32_t psx_ws_is_cull_vxrange_site(uint32_t pc);
int32_t psx_ws_is_cull_depth_site(uint32_t pc);
int32_t psx_ws_is_cull_range_site(uint32_t pc);
int32_t psx_ws_is_cull_plane_nx_site(uint32_t pc);
int32_t psx_ws_is_cull_xclip_load_site(uint32_t pc);
int32_t psx_ws_is_backdrop_site(uint32_t pc);

// Widened values; unchanged (margins 0) without a margin.
int32_t psx_ws_depth_bound(int32_t bound);
int32_t psx_ws_plane_nx(int32_t nx);
int32_t psx_ws_xclip_bound(int32_t bound);
int32_t psx_ws_player_x_bound(int32_t bound);
int32_t psx_ws_x_margin(void);
int32_t psx_ws_activation_margin(void);

#ifdef __cplusplus
}
#endif
