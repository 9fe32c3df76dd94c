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

// ---- linked-list DMA: the GP0 ordering-table rank ---------------------------

// A linked-list node with `packet_words` words; empty nodes advance the rank.
void gpu_set_gp0_linked_list_node(uint32_t node, uint32_t packet_words);
// A linked-list DMA starts (rank reset), ends or is cancelled (rank reset).
void gpu_ws_begin_linked_list(void);
void gpu_ws_end_linked_list(void);
// Walks the list ahead of the DMA to place its primitives.
void gpu_ws_prepass_linked_list(uint32_t first_node);
// The rank after a snapshot load.
void gpu_ws_restore_linked_list_rank(int32_t rank);

#ifdef __cplusplus
}
#endif
