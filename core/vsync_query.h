// Native vsync-query routine and event horizons. While the game loads it
// spins calling its vsync-query routine; in query mode that routine is run
// here natively, with the translated routine's effects and cycle cost, and
// during CD-ROM reads a call from a registered site may move guest time
// forward to the next device event at once.
#pragma once

#include "core/cpu_state.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Guest addresses of the routine's entry, its vertical-blank counter word,
// the two pointer words (which must hold the GPU status port and root
// counter 1's count) and its cached counter-1 word; 0 = not configured.
void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                                   uint32_t timer1_cache);
// Entry for translated code at `pc`: 0 unless `pc` is the configured entry,
// else psx_vsync_query_hle_enter with the configured addresses.
int psx_vsync_query_hle_try(CPUState* cpu, uint32_t pc);
// 1: the routine ran and the CPU record resumes at its return address.
// 0: declined (disabled, wait mode, precise mode or an unexpected data
// layout); nothing changed but the counters.
int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t pc, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                              uint32_t timer1_cache);

void psx_vsync_query_hle_set_enabled(int flag);
void psx_vsync_query_hle_set_horizon_enabled(int flag);
void psx_vsync_query_hle_set_extra_horizon_enabled(int flag);
// Horizon at every call site; returns flag != 0.
int psx_vsync_query_hle_set_horizon_any(int flag);

// Up to 48 return addresses per list; 0 and duplicates are ignored.
#define PSX_VSYNC_QUERY_MAX_SITES 48
void psx_vsync_query_hle_add_event_horizon_site(uint32_t return_address);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t return_address);

// The statistics as JSON members without braces, with snprintf's contract
// (the result is the full length, even when it was cut to fit `size`).
int psx_vsync_query_hle_stats_json(char* buf, int size);
// Hits and skipped cycles over both site lists; null pointers are skipped.
void psx_vsync_query_hle_horizon_totals(uint64_t* hits_out, uint64_t* cycles_out);

#ifdef __cplusplus
}
#endif
