// What the GTE commands consult around their exact arithmetic: the replay
// sandbox, the widescreen projection of RTPS, the geometry-correction record
// and the precise NCLIP sign.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Replay, speculation and timeline ----
// The loader's verification replays run inside the sandbox: 1 when it
// opened, 0 when it was already open (sandboxes do not nest). The end
// returns what ending the precise-geometry suppression returned, 0 outside.
int gte_replay_side_effects_begin(void);
int gte_replay_side_effects_end(void);
// Speculative sections nest; invalidations inside are applied once, when
// the outermost section ends.
int gte_precision_speculative_begin(void);
void gte_precision_speculative_end(void);
// Ends the current geometry timeline: precise shadows and the correction
// cache stop answering for anything recorded before.
void gte_precision_timeline_invalidate(void);
void gte_precision_tracking_set(int on);
// Precise shadow of the word at `address`; 0 when there is none or inside a
// speculative section. Null outputs are skipped.
int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* z);
void gte_precision_invalidate_word(void);

// ---- Geometry correction ----
// Turning on allocates the 64 MiB grid once (failure leaves it off); every
// call retires all cells and zeroes the counters.
void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled(void);
uint32_t gte_geometry_correction_hits(void);
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrecorded,
                                   uint32_t* miss_ambiguous);
// The 16.16 position behind the packed screen word `sxy`: 1 when one
// unambiguous vertex of the current generation produced it.
int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y);

// ---- Widescreen projection of RTPS ----
// Near geometry is squashed by 4h:3w (16:9 gives 3/4); 1/1 unless both are
// positive.
void gte_set_display_aspect(int w, int h);
void gte_get_display_aspect(int32_t* num, int32_t* den);
// Far vertices (SZ3 at or above the threshold) keep their 4:3 width.
int gte_ws_set_suppress(int on);
void gte_ws_set_far_threshold(int threshold);
int gte_ws_get_far_threshold(void);
// Reads and resets the SZ statistics; min is 0 when nothing was counted.
void gte_ws_get_sz_stats(uint32_t* min, uint32_t* max, uint32_t* count, uint32_t* far);
// Far geometry of a dome widened by 3w:4h when wider than 4:3, else 1/1.
void gte_ws_set_dome_expand(int on, int w, int h);
void gte_ws_get_dome_expand(int32_t* num, int32_t* den);
// The calls whose far geometry the dome widening applies to: at most 32,
// each masked to its physical address.
void gte_ws_configure_dome_sites(const uint32_t* sites, int count);
int gte_ws_dome_sites(uint32_t* out, int capacity);
// Counts far vertices at or above `threshold` (kept when not positive);
// turning on clears the table.
void gte_dome_probe(int on, int threshold);
int gte_dome_probe_dump(uint32_t* keys, uint32_t* counts, uint32_t* max_sz, int capacity);

// ---- Precise NCLIP ----
// The back-face branch after NCLIP: the precise sign when `m` is the MAC0
// that NCLIP left and a precise sign was found, else m < 0.
int gte_nclip_precise_bltz(uint32_t m);
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);

// ---- Diagnostics: nothing is recorded; dumps write an empty string ----
uint64_t gte_get_exec_count(void);
uint64_t gte_rtp_ring_total(void);
uint64_t gte_latch_total(void);
uint64_t gte_intpl_ring_total(void);
int gte_rtp_ring_dump_json(char* out, int capacity, int max);
int gte_latch_dump_json(char* out, int capacity, int max);
int gte_intpl_ring_dump_json(char* out, int capacity, int max);
int gte_fstat_dump_json(char* out, int capacity);

#ifdef __cplusplus
}

namespace Tarnis::GTE {

// Set while the loader replays native code for verification: results stay
// the same, every side effect outside the GTE registers is suppressed.
extern uint8_t s_gte_replay_sandbox;

// RTPS step 5: the screen X term n * IR1 after the widescreen projection;
// `sz3` is the vertex's new SZ3.
int64_t gte_ws_project_x(int64_t x, uint16_t sz3);

// RTPS step 8: remembers the sub-pixel position (`sx`, `sy`, 16.16) behind
// the saturated screen position (`sx2`, `sy2`).
void gte_geometry_record(int64_t sx, int64_t sy, int32_t sx2, int32_t sy2);

// After NCLIP: compares the sign of `mac0` with the sign the precise
// positions of the three SXY words give. Never changes MAC0.
void gte_nclip_precise_note(int32_t mac0, uint32_t sxy0, uint32_t sxy1, uint32_t sxy2);

} // namespace Tarnis::GTE
#endif
