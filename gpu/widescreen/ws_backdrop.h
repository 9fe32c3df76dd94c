// Backdrop site list, backdrop ring and the 2D background column streaming
// that generated code calls at the sites the game configuration lists. The
// value hooks the interpreter asks are declared in widescreen.h.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// At most 16 sites, kept in physical form.
void psx_ws_set_backdrop_sites(const uint32_t* sites, int32_t n);
// The backdrop ring as JSON members (the caller wraps them in an object);
// never writes past size, always terminated; the bytes in buf.
int32_t psx_ws_backdrop_ring_json(char* buf, int32_t size);
// Debug backdrop margin: added to upper bounds and taken from lower ones;
// negative opens both fully.
void gpu_ws_set_backdrop_margin(int32_t margin);
int32_t gpu_ws_backdrop_margin(void);

// Layout of the game's 2D background layers (widescreen.bg2d).
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, int32_t layer_count, uint32_t layer_struct_stride, int32_t packet_cap);
int32_t gpu_ws_bg2d_set_parent_links(int32_t flag);

// Each returns what the game uses instead of its own value: widened by C
// extra 16-pixel columns per side in native wide at a display of at most
// 384 pixels, else the game's own. The count and start-column queries also
// run the column refill once per frame.
int32_t psx_ws_bg2d_cols(int32_t n);
int32_t psx_ws_bg2d_startcol(int32_t col, int32_t mask);
int32_t psx_ws_bg2d_startx(int32_t x);
int32_t psx_ws_bg2d_stream_left(int32_t x);
int32_t psx_ws_bg2d_stream_right(int32_t x);
int32_t psx_ws_bg2d_undercap(int32_t count, int32_t cap);

// The same for the layout with a 64-column ring and a packet cap of 1000.
int32_t psx_ws_qvt6_bg_cols(int32_t n);
int32_t psx_ws_qvt6_bg_startcol(int32_t col);
int32_t psx_ws_qvt6_bg_startx(int32_t x);
int32_t psx_ws_qvt6_bg_stream_left(int32_t x);
int32_t psx_ws_qvt6_bg_stream_right(int32_t x);
int32_t psx_ws_qvt6_bg_undercap(int32_t count);
uint32_t psx_ws_qvt6_bg_bufbase(uint32_t address);
// Clears the wide margins of every displayed framebuffer, once per frame.
void psx_ws_qvt6_bg_stage_init(void);
// Refills the ring columns the wider view shows from the block map.
void psx_ws_qvt6_bg_refill_all(void);
void gpu_ws_qvt6_set_freshfix(int32_t flag);
int32_t gpu_ws_qvt6_freshfix_get(void);
uint64_t gpu_ws_qvt6_refill_cols(void);
uint32_t gpu_ws_qvt6_stage_generation(void);
// Rows of the native columns compared with the block map; mismatches in
// out_bad when not null.
int32_t gpu_ws_qvt6_validate(int32_t* out_bad);

#ifdef __cplusplus
}
#endif
