// Sprite tags, native-wide options and the backdrop classification's debug
// match (the draw-time transforms GP0 applies are declared in widescreen.h).
#pragma once

#include "core/cpu_state.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Tags the packet whose address is in a0 with the anchor the game keeps at
// ws_anchor_addr; generated code calls it from the listed sprite routines.
void psx_ws_sprite_tag(CPUState* cpu);
// The frame's backdrop phase, as GP0 updates it for a drawing opcode.
void ws_bg_phase_note(uint32_t opcode);

void gpu_ws_set_nw_hud_corners(int32_t on);
void gpu_ws_set_nw_hud_tag_rects(int32_t on);
// Packet addresses lo <= a < hi (physical) get the corner shift.
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
void gpu_ws_set_nw_backdrop(int32_t on);
void gpu_ws_set_nw_flat_backdrop(int32_t on);
void gpu_ws_set_nw_phase_backdrop(int32_t on);
// percent 0 (the renderer's choice) or 100..400.
void gpu_ws_set_nw_textured_edges(int32_t on, int32_t percent);

// Debug match of the backdrop class: mode 0 off, 1 source range lo..hi,
// 2 CLUT, 3 texture page, 4 tagged, 5 textured untagged, 6 textured, 7 all,
// 8 untextured.
void gpu_ws_set_backdrop_debug_match(int32_t mode, uint32_t lo, uint32_t hi, uint32_t value);

typedef struct GpuWsBackdropDebug {
    int32_t mode;
    uint64_t matches, tagged;               // running
    uint64_t snap_matches, snap_tagged;     // at the last snapshot
    uint32_t lowest_source, highest_source; // this frame, 0xFFFFFFFF none
} GpuWsBackdropDebug;
void gpu_ws_backdrop_debug_counts(GpuWsBackdropDebug* out);

#ifdef __cplusplus
}
#endif
