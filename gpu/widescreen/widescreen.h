// Widescreen state shared by the GPU, the GTE and the draw-time transforms.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Tells the gameplay detector that the GTE projected `count` vertices
// (1 for RTPS, 3 for RTPT).
void psx_ws_note_gte_project(int count);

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
// Native-wide offset in pixels, 0 when off.
int32_t ws_nw_configured_offset(void);
// Backdrop class of the current primitive: 2 textured edge, 1 backdrop, 0 not.
int32_t psx_ws_prim_in_backdrop(void);
// The native-wide flat-backdrop option.
int32_t gpu_ws_nw_flat_backdrop_enabled(void);
// Latches and resets the per-frame counters of the backdrop classification.
void psx_ws_dbg_gate_frame_snapshot(void);
// Textured-edge stretch percentage.
extern int g_ws_tex_edge_pct;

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
// Entries generated code calls: tags a sprite routine's packet with the frame
// and anchor; the forced result of a cull or aspect-cone compare at `pc`
// (the game's own result without a margin); a widened Q12 angle.
void psx_ws_sprite_tag(uint32_t packet_address, uint32_t anchor);
int32_t psx_ws_cull_keep_result(uint32_t pc, uint32_t result);
int32_t psx_ws_aspect_cone_result(uint32_t pc, uint32_t result);
int32_t psx_ws_angle_widen(int32_t angle);

#ifdef __cplusplus
}
#endif
