// The automatic UI squash: the linked-list pre-pass that finds a frame's
// interface groups, the grouping step, and their diagnostics. The GP0
// transforms and the linked-list rank hooks are declared in widescreen.h.
#pragma once

#include "gpu/widescreen/widescreen.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One box handed to the grouping step; anchor and root are filled in.
typedef struct WsUiGroupRecord {
    uint32_t key;
    int32_t x, w, y, h;
    int32_t anchor;
    int32_t root;
} WsUiGroupRecord;

// Sets the switch (configuration key auto_ui_squash) and forgets the
// current groups and both counters.
void gpu_ws_set_auto_ui_squash(int32_t flag);
// Anchors each record at 0, width / 2 or width by its group's extent
// (dense: all at width / 2).
void ws_ui_group_assign(WsUiGroupRecord* records, int32_t n, int32_t width, int32_t dense);
// The anchor of one box by the same rule.
int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t width);
// The squash state as JSON members; never writes past size, always
// terminated; the bytes in buf.
int32_t psx_ws_ui_groups_json(char* buf, int32_t size);
// The UI-squash fields of the widescreen debug record.
void ws_ui_fill_debug(GpuWsDebugInfo* out);

#ifdef __cplusplus
}
#endif
