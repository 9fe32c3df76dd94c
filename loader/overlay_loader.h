// Generated-code loader: native libraries compiled from captured guest code.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Pending-cycle flush of the generated library executing now; null when none.
extern void (*g_overlay_flush_pending_cycles)(void);
// Set while a candidate library runs in a shadow run; the bus sums it per I/O access.
extern int32_t g_shadow_mmio_watch;

// A guest store hit a watched page: negative lazy-load answers are stale.
void overlay_loader_note_code_write(void);
// Blacklists an executing candidate whose code range the store hits; returns
// the nesting depth of executing candidates.
int32_t overlay_loader_active_write_check(uint32_t address, uint32_t width);

// Guest address of the generated-library function currently executing,
// 0 when no native overlay function runs.
uint32_t overlay_loader_get_inprogress(void);

#ifdef __cplusplus
}
#endif
