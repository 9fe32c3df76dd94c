// Stand-ins for graphics-pipeline services whose modules are not built yet:
// the widescreen layer, the GTE's precision hooks and precise geometry. Each
// gives the answer of a feature that is switched off, and is deleted when its
// module lands.
#include "gpu/gte/gte_precision.h"
#include "gpu/gte/pgxp.h"
#include "gpu/widescreen/widescreen.h"

namespace Tarnis::GTE {

uint8_t s_gte_replay_sandbox = 0;

// No widescreen squash is configured: both factors are 1.
int64_t gte_ws_project_x(int64_t x, uint16_t) {
    return x;
}

void gte_geometry_record(int64_t, int64_t, int32_t, int32_t) {}

void gte_nclip_precise_note(int32_t, uint32_t, uint32_t, uint32_t) {}

} // namespace Tarnis::GTE

extern "C" {

void psx_ws_note_gte_project(int) {}

void gte_precision_timeline_invalidate(void) {}

void pgxp_gte_push_sxy(int32_t, int32_t, uint16_t, uint32_t) {}

void pgxp_gte_reg_written(uint32_t, uint32_t) {}

void pgxp_invalidate_all(void) {}

} // extern "C"
