// What the GTE commands consult around their exact arithmetic: the replay
// sandbox, the widescreen projection of RTPS, the geometry-correction record
// and the precise NCLIP sign.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Ends the current geometry timeline: precise shadows and the correction
// cache stop answering for anything recorded before.
void gte_precision_timeline_invalidate(void);

// The loader's native replay of a shadow comparison: begin (1 when started)
// suppresses GTE side effects outside its registers until end; a replay left
// by an escape ends the precision hooks' speculative state.
int gte_replay_side_effects_begin(void);
void gte_replay_side_effects_end(void);
void gte_precision_speculative_end(void);

// Precise shadow of the word at `address`; 0 when there is none. Null
// outputs are skipped.
int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* z);
int gte_geometry_correction_enabled(void);
// The calls whose far geometry the dome widening applies to: at most 32,
// each masked to its physical address.
void gte_ws_configure_dome_sites(const uint32_t* sites, int count);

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
